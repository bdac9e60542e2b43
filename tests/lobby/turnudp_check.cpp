// vh-turnudp-check: one player's datagrams through a relay server's UDP allocation, for
// tools/test-turn.sh, which runs it in network namespaces against Debian's coturn. Linux only (it
// watches its standard input with a socket notifier); the codec under it is tested under Wine in
// core_tests.
//
//   vh-turnudp-check SERVER PORT USER PASSWORD [--timeout-ms N] [--echo]
// It allocates at once, then takes commands on standard input, a line each:
//   bind IP:PORT            a peer's relayed address
//   send IP:PORT TEXT       one datagram
//   burst IP:PORT N         N datagrams of 100 bytes at once, "burst 0" to "burst N-1"
//   big IP:PORT SIZE        one datagram of SIZE bytes
// A line per event on standard output, each with the milliseconds since the start:
//   allocated MS relayed=IP:PORT mapped=IP:PORT lifetime=S
//   bound MS IP:PORT, bind-failed MS IP:PORT REASON
//   sent MS N (datagrams Send took), refused MS (one it did not)
//   got MS IP:PORT bytes=N TEXT   (up to 60 bytes of it; with --echo answered "echo TEXT",
//                                  but for burst datagrams)
//   failed MS REASON
// It closes the client and exits 0 when its standard input ends, and only then. The password comes
// in as an argument because the test's server is its own; it is never printed.
#include <unistd.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <iostream>
#include <sstream>
#include <string>

#include "lobby/turnudp.h"

namespace {

QElapsedTimer clock_;

void Say(const std::string& what, const std::string& rest = {}) {
  std::cout << what << ' ' << clock_.elapsed() << (rest.empty() ? "" : " " + rest) << std::endl;
}

void Command(vh::TurnUdp& client, const std::string& line) {
  std::istringstream words(line);
  std::string verb, address;
  words >> verb >> address;
  const std::optional<vh::stun::Address> peer = vh::stun::ParseAddress(address);
  if (!peer) {
    std::cerr << "not a command: " << line << "\n";
    return;
  }
  if (verb == "bind") {
    client.Bind(*peer);
  } else if (verb == "send") {
    std::string text;
    std::getline(words >> std::ws, text);
    if (client.Send(*peer, text)) {
      Say("sent", "1");
    } else {
      Say("refused");
    }
  } else if (verb == "burst" || verb == "big") {
    std::size_t count = 0;
    words >> count;
    int sent = 0;
    if (verb == "big") {
      sent = client.Send(*peer, std::string(count, 'x')) ? 1 : 0;
    } else {
      for (std::size_t i = 0; i < count; ++i) {
        std::string datagram = "burst " + std::to_string(i);
        datagram.resize(100, '.');
        sent += client.Send(*peer, datagram) ? 1 : 0;
      }
    }
    if (sent > 0) Say("sent", std::to_string(sent));
    if (sent == 0) Say("refused");
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  clock_.start();
  const QStringList args = app.arguments();
  if (args.size() < 5) {
    std::cerr << "usage: vh-turnudp-check SERVER PORT USER PASSWORD [options]\n";
    return 2;
  }
  int timeoutMs = 10000;
  bool echo = false;
  for (int i = 5; i < args.size(); ++i) {
    if (args[i] == "--timeout-ms" && i + 1 < args.size()) timeoutMs = args[++i].toInt();
    if (args[i] == "--echo") echo = true;
  }
  vh::TurnUdp client(QHostAddress(args[1]), static_cast<quint16>(args[2].toUInt()),
                     {args[3].toStdString(), args[4].toStdString()});
  client.timeout = std::chrono::milliseconds(timeoutMs);
  client.onAllocated = [&] {
    Say("allocated", "relayed=" + vh::stun::ToString(client.relayed()) +
                         " mapped=" + vh::stun::ToString(client.mapped()) +
                         " lifetime=" + std::to_string(client.lifetime()));
  };
  client.onFailed = [](const std::string& reason) { Say("failed", reason); };
  client.onBound = [](const vh::stun::Address& peer) { Say("bound", vh::stun::ToString(peer)); };
  client.onBindFailed = [](const vh::stun::Address& peer, const std::string& reason) {
    Say("bind-failed", vh::stun::ToString(peer) + " " + reason);
  };
  client.onDatagram = [&](const vh::stun::Address& peer, std::string_view datagram) {
    // Up to the filler of a burst's datagram, and a line's length at most.
    const std::string text(datagram.substr(0, std::min<std::size_t>(datagram.find('.'), 60)));
    Say("got", vh::stun::ToString(peer) + " bytes=" + std::to_string(datagram.size()) + " " + text);
    if (echo && text.rfind("burst ", 0) != 0) client.Send(peer, "echo " + text);
  };

  std::string input;
  QSocketNotifier notifier(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&] {
    char buffer[512];
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n > 0) {
      input.append(buffer, static_cast<std::size_t>(n));
      for (auto end = input.find('\n'); end != std::string::npos; end = input.find('\n')) {
        const std::string line = input.substr(0, end);
        input.erase(0, end + 1);
        Command(client, line);
      }
      return;
    }
    notifier.setEnabled(false);
    client.Close();
    Say("closed");
    QTimer::singleShot(200, &app, [] { QCoreApplication::exit(0); });
  });
  client.Allocate();
  return app.exec();
}
