// The host's frame handling, fed arbitrary bytes on three connections of real loopback peers.
//
// The input is a list of records: a byte that picks the peer, a length byte, then that many bytes
// (the last record takes what is left). The peers write their records in that order, then each
// sends a chat line of its own that only this run knows; once the host has shown all three, it
// has handled everything before them. The roster and the log start afresh for every input, so an
// input means the same whenever it runs.
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/form1.h"
#include "lobby/transport.h"
#include "window_fuzz.h"

namespace {

using vh::fuzz::Check;

struct Host {
  Host() : window("Hana", vh::test::FreePort()) {
    window->HostIP->setText("192.0.2.1");
    window->BOTHOSTClick();
    Check(window->session().hosting());
    Connect();
  }

  // Each run starts from three fresh connections, so that nothing a run's frames said about who
  // is who lasts into the next one.
  void Connect() {
    const int port = window->ServerSocket1->port();
    for (std::size_t i = 0; i < peers.size(); ++i) {
      peers[i] = std::make_unique<vh::test::Peer>(QString("127.0.0.%1").arg(i + 2), port);
    }
    // Looked at on every event, not every 10 ms as the tests' waits do: this runs once per input.
    Check(vh::fuzz::Until([&] {
      const auto& all = window->ServerSocket1->connections();
      return all.size() == peers.size() &&
             std::all_of(all.begin(), all.end(),
                         [](const vh::Connection* c) { return c->welcomed(); });
    }));
  }

  void Reset() {
    for (auto& p : peers) p.reset();
    Check(vh::fuzz::Until([&] { return window->ServerSocket1->connections().empty(); }));
    window->ServerSocket1Listen();  // the lobby anew, with the host alone
    window->Memo1->clear();
    session.dialogs.messages.clear();
    Connect();
  }

  vh::fuzz::Session session;
  vh::test::Window window;
  std::array<std::unique_ptr<vh::test::Peer>, 3> peers;
  unsigned long run = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Never torn down: libFuzzer ends the process with exit(), and windows, sockets and the
  // application object must not be destroyed from its exit handlers.
  static Host& host = *new Host;
  ++host.run;
  std::size_t at = 0;
  while (at < size) {
    const std::size_t peer = data[at++] % host.peers.size();
    std::size_t length = at < size ? data[at++] : 0;
    if (length > size - at || at + length == size) length = size - at;
    host.peers[peer]->SendRaw(std::string(reinterpret_cast<const char*>(data + at), length));
    at += length;
  }
  std::array<QString, 3> marks;
  for (std::size_t i = 0; i < host.peers.size(); ++i) {
    marks[i] = QString("sync %1 %2").arg(host.run).arg(i);
    host.peers[i]->SendRaw("\xFFTEXT:" + marks[i].toStdString() + "\xFF");
  }
  const bool handled = vh::fuzz::Until(
      [&] {
        const QString log = host.window->Memo1->toPlainText();
        for (const QString& m : marks) {
          if (!log.contains(m)) return false;
        }
        return true;
      },
      10000);
  Check(handled);  // the host stopped serving
  // Nothing a client sends changes the host's own entry or parts the two lists.
  Check(host.window->session().roster().at(0).nick == "Hana");
  Check(host.window->Jogadores->count() == host.window->IPS->count());
  Check(host.window->ServerSocket1->connections().size() == 3);
  host.Reset();
  return 0;
}
