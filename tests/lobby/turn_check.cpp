// vh-turn-check: one side of a lobby connection through a relay server, for tools/test-turn.sh,
// which runs it in network namespaces against Debian's coturn. Linux only (it watches its
// standard input with a socket notifier); the codec under it is tested under Wine in core_tests.
//
//   vh-turn-check host SERVER PORT USER PASSWORD [--permit IP] [--timeout-ms N]
//   vh-turn-check join SERVER PORT USER PASSWORD --peer IP:PORT [--timeout-ms N]
// With --secret SECRET, the credentials are coturn's REST form for the name USER, valid for an
// hour (PASSWORD is not used).
//
// A line per event on standard output, each with the milliseconds since the start:
//   allocated MS relayed=IP:PORT mapped=IP:PORT lifetime=S
//   permitted MS                     (host)
//   peer MS IP:PORT                  (host: a bound peer, greeted with "hello from the host")
//   connected MS IP:PORT             (joiner: greets with "hello from the joiner")
//   got MS LINE                      (a line from the other side; the host answers "echo LINE")
//   failed MS REASON                 (the allocation, failed or lost)
//   connect-failed MS REASON, peer-failed MS REASON
// It closes the client and exits 0 when its standard input ends, and only then. The password comes
// in as an argument because the test's server is its own; it is never printed.
#include <unistd.h>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <cstdio>
#include <iostream>
#include <string>

#include "base/ipv4.h"
#include "lobby/turnclient.h"

namespace {

QElapsedTimer clock_;

void Say(const std::string& what, const std::string& rest = {}) {
  std::cout << what << ' ' << clock_.elapsed() << (rest.empty() ? "" : " " + rest) << std::endl;
}

// Reads the other side's lines; the host answers each.
void Serve(QTcpSocket* socket, bool host) {
  socket->setParent(QCoreApplication::instance());
  auto read = [socket, host] {
    while (socket->canReadLine()) {
      const std::string line = socket->readLine().trimmed().toStdString();
      Say("got", line);
      if (host) socket->write(QByteArray::fromStdString("echo " + line + "\n"));
    }
  };
  QObject::connect(socket, &QTcpSocket::readyRead, socket, read);
  QObject::connect(socket, &QTcpSocket::disconnected, socket, [] { Say("peer-closed"); });
  socket->write(host ? "hello from the host\n" : "hello from the joiner\n");
  read();  // bytes that came with the binding's answer
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  clock_.start();
  const QStringList args = app.arguments();
  if (args.size() < 6 || (args[1] != "host" && args[1] != "join")) {
    std::cerr << "usage: vh-turn-check host|join SERVER PORT USER PASSWORD [options]\n";
    return 2;
  }
  const bool host = args[1] == "host";
  std::optional<std::uint32_t> permit;
  std::optional<vh::stun::Address> peer;
  int timeoutMs = 10000;
  vh::TurnClient::Credentials credentials{args[4].toStdString(), args[5].toStdString()};
  for (int i = 6; i + 1 < args.size(); i += 2) {
    if (args[i] == "--permit") permit = vh::ParsePlainIPv4(args[i + 1].toStdString());
    if (args[i] == "--peer") peer = vh::stun::ParseAddress(args[i + 1].toStdString());
    if (args[i] == "--timeout-ms") timeoutMs = args[i + 1].toInt();
    if (args[i] == "--secret")
      credentials =
          vh::TurnClient::FromSharedSecret(args[i + 1].toStdString(), credentials.username,
                                           QDateTime::currentSecsSinceEpoch() + 3600);
  }
  if (!host && !peer) {
    std::cerr << "join needs --peer IP:PORT\n";
    return 2;
  }
  vh::TurnClient client(QHostAddress(args[2]), static_cast<quint16>(args[3].toUInt()), credentials);
  client.timeout = std::chrono::milliseconds(timeoutMs);
  client.onAllocated = [&] {
    Say("allocated", "relayed=" + vh::stun::ToString(client.relayed()) +
                         " mapped=" + vh::stun::ToString(client.mapped()) +
                         " lifetime=" + std::to_string(client.lifetime()));
    if (host && permit) client.Permit(*permit);
    if (!host) client.Connect(*peer);
  };
  client.onPermitted = [] { Say("permitted"); };
  client.onFailed = [](const std::string& reason) { Say("failed", reason); };
  client.onPeer = [](QTcpSocket* socket, const vh::stun::Address& from) {
    Say("peer", vh::stun::ToString(from));
    Serve(socket, true);
  };
  client.onPeerFailed = [](const std::string& reason) { Say("peer-failed", reason); };
  client.onConnected = [](QTcpSocket* socket, const vh::stun::Address& to) {
    Say("connected", vh::stun::ToString(to));
    Serve(socket, false);
  };
  client.onConnectFailed = [](const vh::stun::Address&, const std::string& reason) {
    Say("connect-failed", reason);
  };

  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
    char buffer[256];
    if (read(STDIN_FILENO, buffer, sizeof buffer) > 0) return;
    input.setEnabled(false);
    client.Close();
    Say("closed");
    // The give-back leaves before the process does.
    QTimer::singleShot(200, &app, [] { QCoreApplication::exit(0); });
  });
  client.Allocate();
  return app.exec();
}
