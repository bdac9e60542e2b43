// The client's frame handling, fed arbitrary bytes from a host that is the fuzzer itself.
//
// The input is written as it is on the host's side of a real loopback connection, followed by a
// map announcement that only this run knows; once the client has reported that it lacks that map,
// it has handled everything before it. Roster, log and options start afresh for every input.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTcpServer>
#include <QTcpSocket>
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/form1.h"
#include "lobby/transport.h"
#include "window_fuzz.h"

namespace {

using vh::fuzz::Check;

struct Client {
  Client() : window("Ana", vh::test::FreePort()) {
    Check(server.listen(QHostAddress::LocalHost,
                        static_cast<quint16>(window->ServerSocket1->port())));
    window->Mapas->addItems({"(none)", "E1L1.MAP", "E2L3.MAP"});
    window->HostIP->setText("192.0.2.2");
    window->ClientSocket1->setLocalAddress(QHostAddress("127.0.0.2"));
    window->IPtoJOIN->setText("127.0.0.1");
    window->BOTJOINClick();
    Check(server.waitForNewConnection(3000));
    link = server.nextPendingConnection();
    Check(vh::test::WaitFor([&] { return window->session().connected(); }));
  }

  void Reset() {
    window->ClientSocket1->splitter().clear();
    // What the host's frames set is set back by frames of its own.
    window->session().FrameFromHost("MAPA:(none)");
    window->session().FrameFromHost("MONS:0");
    window->session().FrameFromHost("PONG:");
    window->ClientSocket1Connect();  // the roster anew, as when the connection opened
    link->readAll();
    window->Memo1->clear();
    session.dialogs.messages.clear();
  }

  vh::fuzz::Session session;
  vh::test::Window window;
  QTcpServer server;
  QTcpSocket* link = nullptr;
  unsigned long run = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Never torn down, as in host_fuzz.cpp.
  static Client& client = *new Client;
  ++client.run;
  const std::string mark = "sync" + std::to_string(client.run) + ".MAP";
  std::string bytes(reinterpret_cast<const char*>(data), size);
  bytes += "\xFFMAPA:" + mark + "\xFF";
  client.link->write(bytes.data(), static_cast<qint64>(bytes.size()));
  QByteArray answer;
  const bool handled = vh::fuzz::Until(
      [&] {
        answer += client.link->readAll();
        return answer.contains(QByteArray::fromStdString(mark + "!\xFF"));
      },
      10000);
  Check(handled);  // the client stopped following its host
  Check(client.window->session().connected());
  Check(client.window->session().roster().at(0).nick == "Ana");
  Check(client.window->Jogadores->count() == client.window->IPS->count());
  client.Reset();
  return 0;
}
