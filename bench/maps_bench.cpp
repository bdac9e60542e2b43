// A 2 MiB map sent by the host to one player over loopback while another player's chat lines
// flow through the host to that player: the transfer's time, and the chat lines' latency during
// the transfer beside the same lines without one (the reference, measured in the same run).
//
// The host is the real main window in this process's main thread; the two players are raw lobby
// connections driven from a second thread: the receiver announces MAPI:, asks for the file when
// the host describes it and reads the pieces; the chatter sends a TEXT: line every kChatEveryMs.
//
//   QT_QPA_PLATFORM=offscreen vh-bench-maps [ROUNDS]
#include <poll.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/application.h"
#include "app/form1.h"
#include "base/sha256.h"
#include "bench/hostwindow.h"
#include "bench/loopback.h"
#include "bench/orphan.h"
#include "bench/stats.h"
#include "lobby/mapshare.h"
#include "lobby/wire.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kMapBytes = 2 * 1024 * 1024;
constexpr int kChatEveryMs = 2;
constexpr int kReferenceLines = 300;

// The map the host offers, in its game folder.
bool WriteMap(const QString& folder, const std::string& map) {
  QFile m(QDir(folder).filePath("BENCH.MAP"));
  if (!m.open(QIODevice::WriteOnly)) return false;
  return m.write(map.data(), static_cast<qint64>(map.size())) == static_cast<qint64>(map.size());
}

// The raw players: frames read from the receiver's connection, chat lines sent by the chatter.
class Players {
 public:
  Players(int port, vh::TForm1& host) : host_(host) {
    receiver_ = vh::bench::Connect(vh::bench::PeerAddress(0), port);
    chatter_ = vh::bench::Connect(vh::bench::PeerAddress(1), port);
  }
  ~Players() {
    if (receiver_ >= 0) close(receiver_);
    if (chatter_ >= 0) close(chatter_);
  }
  bool ok() const { return receiver_ >= 0 && chatter_ >= 0; }

  void Run(int rounds) {
    Send(receiver_, vh::MakeFrame(vh::tag::kNick, "recv"));
    Send(receiver_, vh::MakeFrame(vh::tag::kMapInfo, vh::mapshare::kAnnouncement));
    Send(chatter_, vh::MakeFrame(vh::tag::kNick, "chat"));
    // Until both are in the roster (the chatter's ENTR: reaches the receiver).
    Pump([&] { return entered_; }, std::chrono::seconds(5));

    std::vector<double> reference, during, transfers;
    for (int round = 0; round < rounds; ++round) {
      // The reference: chat lines alone.
      Chat(kReferenceLines, reference);
      // The host chooses the map; the receiver asks for it at once and the chat goes on.
      QMetaObject::invokeMethod(&host_, [this] {
        host_.RefreshMapList();
        host_.session().ChooseMap("BENCH.MAP");
      });
      asked_.reset();
      bytes_.clear();
      Pump([&] { return asked_.has_value(); }, std::chrono::seconds(5));
      const std::size_t before = during.size();
      const auto start = Clock::now();
      ChatUntil([&] { return bytes_.size() >= size_; }, during);
      transfers.push_back(std::chrono::duration<double, std::milli>(done_ - start).count());
      if (vh::Sha256Hex(bytes_) != digest_) std::fprintf(stderr, "the file arrived damaged\n");
      std::fprintf(stderr, "# round %d: %zu bytes in %.1f ms, %zu chat lines during it\n", round,
                   bytes_.size(), transfers.back(), during.size() - before);
    }
    using vh::bench::Print, vh::bench::PrintRatio, vh::bench::Median, vh::bench::Percentile;
    Print("maps_transfer_2mib", Median(transfers), "ms");
    Print("maps_transfer_rate", kMapBytes / 1048576.0 / (Median(transfers) / 1000), "MiB/s");
    Print("maps_chat_alone_p50", Median(reference) * 1000, "us");
    Print("maps_chat_alone_p99", Percentile(reference, 0.99) * 1000, "us");
    Print("maps_chat_during_p50", Median(during) * 1000, "us");
    Print("maps_chat_during_p99", Percentile(during, 0.99) * 1000, "us");
    Print("maps_chat_during_max", Percentile(during, 1.0) * 1000, "us");
    Print("maps_chat_added_p50", (Median(during) - Median(reference)) * 1000, "us");
    Print("maps_chat_added_p99", (Percentile(during, 0.99) - Percentile(reference, 0.99)) * 1000,
          "us");
    PrintRatio("maps_chat_p50", Median(during), Median(reference));
    PrintRatio("maps_chat_p99", Percentile(during, 0.99), Percentile(reference, 0.99));
  }

 private:
  static void Send(int fd, const std::string& frame) {
    vh::bench::SendAll(fd, vh::Terminated(frame));
  }

  // `lines` chat lines, one every kChatEveryMs; each one's latency in ms into `latencies`.
  void Chat(int lines, std::vector<double>& latencies) {
    int sent = 0;
    ChatUntil([&] { return sent >= lines && pendingChat_.empty(); }, latencies, &sent, lines);
  }
  void ChatUntil(const std::function<bool()>& done, std::vector<double>& latencies,
                 int* sent = nullptr, int limit = -1) {
    auto next = Clock::now();
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!done() && Clock::now() < deadline) {
      if (Clock::now() >= next && (limit < 0 || *sent < limit)) {
        pendingChat_.push_back(Clock::now());
        Send(chatter_, vh::MakeFrame(vh::tag::kText, "chat: " + std::to_string(serial_++)));
        if (sent) ++*sent;
        next += std::chrono::milliseconds(kChatEveryMs);
      }
      ReadFor(std::chrono::milliseconds(1), &latencies);
    }
    // Lines still on their way count where they arrive, not in this phase.
    Pump([&] { return pendingChat_.empty(); }, std::chrono::seconds(5), &latencies);
  }
  void Pump(const std::function<bool()>& done, std::chrono::milliseconds limit,
            std::vector<double>* latencies = nullptr) {
    const auto deadline = Clock::now() + limit;
    while (!done() && Clock::now() < deadline) ReadFor(std::chrono::milliseconds(1), latencies);
  }
  void ReadFor(std::chrono::milliseconds wait, std::vector<double>* latencies) {
    pollfd p{receiver_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) return;
    char buffer[65536];
    const ssize_t n = read(receiver_, buffer, sizeof buffer);
    if (n <= 0) return;
    splitter_.SplitFrames(std::string_view(buffer, static_cast<std::size_t>(n)),
                          [&](std::string_view frame) { Frame(frame, latencies); });
  }
  void Frame(std::string_view frame, std::vector<double>* latencies) {
    const vh::Frame f = vh::ReadFrame(frame);
    if (f.tag == vh::tag::kEntered) entered_ = true;
    if (f.tag == vh::tag::kText && f.payload.starts_with("chat: ") && !pendingChat_.empty()) {
      const auto at = Clock::now();
      if (latencies) {
        latencies->push_back(
            std::chrono::duration<double, std::milli>(at - pendingChat_.front()).count());
      }
      pendingChat_.erase(pendingChat_.begin());
    } else if (f.tag == vh::tag::kMapInfo) {
      const auto info = vh::mapshare::ParseInfo(f.payload);
      if (!info) return;
      size_ = info->size;
      digest_ = info->digest;
      Send(receiver_, vh::MakeFrame(vh::tag::kMapCheck,
                                    vh::mapshare::CheckPayload(
                                        {info->digest, vh::mapshare::State::Missing, true})));
      asked_ = Clock::now();
    } else if (f.tag == vh::tag::kMapPiece) {
      if (const auto piece = vh::mapshare::ParsePiece(f.payload)) {
        const std::size_t before = bytes_.size();
        bytes_ += piece->bytes;
        // As the program does: the bytes taken, every kAckBytes.
        if (bytes_.size() / vh::mapshare::kAckBytes != before / vh::mapshare::kAckBytes) {
          Send(receiver_,
               vh::MakeFrame(vh::tag::kMapAck, vh::mapshare::AckPayload({digest_, bytes_.size()})));
        }
        if (bytes_.size() >= size_) done_ = Clock::now();
      }
    }
  }

  vh::TForm1& host_;
  int receiver_ = -1;
  int chatter_ = -1;
  vh::FrameSplitter splitter_;
  bool entered_ = false;
  std::vector<Clock::time_point> pendingChat_;
  int serial_ = 0;
  std::optional<Clock::time_point> asked_;
  Clock::time_point done_;
  std::uint64_t size_ = 0;
  std::string digest_;
  std::string bytes_;
};

}  // namespace

int main(int argc, char* argv[]) {
  vh::bench::EndWithParent();
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  vh::Application app(argc, argv);
  std::mt19937 random(7);
  std::string map(kMapBytes, '\0');
  for (char& c : map) c = static_cast<char>(random());
  const vh::bench::HostSetting setting;
  if (!setting.ok() || !WriteMap(setting.folder(), map)) return 1;

  vh::TForm1 form1;
  const int port = vh::bench::FreePort();
  if (!vh::bench::HostOn(form1, app, port)) return 1;
  Players players(port, form1);
  if (!players.ok()) return 1;
  std::thread driver([&] {
    players.Run(rounds);
    QMetaObject::invokeMethod(&app, [] { QCoreApplication::quit(); });
  });
  const int rc = app.exec();
  driver.join();
  return rc;
}
