// The game's datagrams through a relay server's UDP allocations (lobby/turnudp.*), against the
// same datagrams through a bare UDP forwarder (vh-bench-udpforward), in one run: the round trip of
// a 100-byte datagram from one player to another and back. bench/turnudp.sh runs it in network
// namespaces against Debian's coturn, the forwarder beside the server; the two players are both
// in this process (one event loop, as the game's tunnel has it), so the paths differ only by the
// server and the channels.
//
//   vh-bench-turnudp SERVER PORT USER PASSWORD FORWARDER-IP FORWARDER-PORT [--count N] [--rounds R]
//                    [--first-address IP] [--name NAME] [--samples FILE]
// N × R round trips over each path (1,000 × 4 by default), one at a time, 2 ms apart, the paths
// in turn. The first player's sockets, both paths', are bound to IP if given (bench/turnudp.sh
// --lossy routes that address over a link with delay and loss). Prints, as "name: value unit"
// (bench/stats.h), each name starting with NAME (turnudp by default):
//   turnudp_bare_p50, _p95, _p99 and turnudp_turn_p50, _p95, _p99 (µs); turnudp_added_p50 (ms);
//   turnudp_p50_ratio, _p95_ratio, _p99_ratio (the relay server's over the forwarder's), over the
//   round trips answered; turnudp_lost_bare, turnudp_lost_turn (round trips without an answer
//   within 200 ms) and the same as a share of those sent (_lost_bare_share, _lost_turn_share).
// FILE gets each round trip, a line: the path, its number, when it was sent (ms), µs or -1.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QUdpSocket>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/stats.h"
#include "lobby/turnudp.h"

namespace {

constexpr std::size_t kDatagramSize = 100;
constexpr int kGapMs = 2;
constexpr int kLostMs = 200;

// One way from the first player to the second and back: how the first sends, what it measured.
struct Path {
  const char* name;
  std::function<void(const std::string&)> send;
  std::vector<double> roundTrips;  // µs
  int lost = 0;
};

class Run : public QObject {
 public:
  Run(int count, int rounds) : count_(count), rounds_(rounds) { clock_.start(); }

  Path bare{"bare", {}, {}, 0};
  Path turn{"turn", {}, {}, 0};

  // The first player got its echo back: the round trip of the datagram with this sequence number.
  void Answered(const std::string& datagram) {
    std::uint32_t sequence = 0;
    if (datagram.size() < 6) return;
    std::memcpy(&sequence, datagram.data() + 2, sizeof sequence);
    if (sequence != sequence_ || current_ == nullptr) return;
    current_->roundTrips.push_back(static_cast<double>(clock_.nsecsElapsed() - sentAt_) / 1000.0);
    Sample(current_->roundTrips.back());
    Next();
  }

  // Each round trip, a line: path, sequence number, ms since the start when sent, µs (-1 lost).
  std::FILE* samples = nullptr;

  void Start() {
    QTimer::singleShot(kGapMs, Qt::PreciseTimer, this, [this] { Next(); });
  }

 private:
  void Sample(double roundTrip) {
    if (samples == nullptr) return;
    std::fprintf(samples, "%s %u %.3f %.1f\n", current_->name, sequence_,
                 static_cast<double>(sentAt_) / 1e6, roundTrip);
  }

  void Next() {
    ++sequence_;
    if (sent_ == 2 * count_ * rounds_) {
      current_ = nullptr;
      QCoreApplication::exit(0);
      return;
    }
    // The paths in turn, round trip by round trip: whatever the machine does meanwhile, each
    // path gets its share of it.
    current_ = (sent_ % 2 == 0) ? &bare : &turn;
    const std::uint32_t sequence = sequence_;
    QTimer::singleShot(kGapMs, Qt::PreciseTimer, this, [this, sequence] {
      if (sequence != sequence_) return;
      std::string datagram(kDatagramSize, '.');
      datagram[0] = 2;  // to the second player, from the first (the forwarder's header)
      datagram[1] = 1;
      std::memcpy(datagram.data() + 2, &sequence, sizeof sequence);
      ++sent_;
      sentAt_ = clock_.nsecsElapsed();
      current_->send(datagram);
      QTimer::singleShot(kLostMs, Qt::PreciseTimer, this, [this, sequence] {
        if (sequence != sequence_ || current_ == nullptr) return;
        ++current_->lost;
        Sample(-1);
        Next();
      });
    });
  }

  const int count_;
  const int rounds_;
  QElapsedTimer clock_;
  Path* current_ = nullptr;
  std::uint32_t sequence_ = 0;
  qint64 sentAt_ = 0;
  int sent_ = 0;
};

std::string Echo(std::string datagram) {
  std::swap(datagram[0], datagram[1]);
  return datagram;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() < 7) {
    std::fprintf(stderr,
                 "usage: vh-bench-turnudp SERVER PORT USER PASSWORD FORWARDER-IP FORWARDER-PORT "
                 "[--count N] [--rounds R]\n");
    return 2;
  }
  int count = 1000;
  int rounds = 4;
  QHostAddress firstAddress = QHostAddress::AnyIPv4;
  std::string name = "turnudp";
  std::string samplesPath;
  for (int i = 7; i + 1 < args.size(); i += 2) {
    if (args[i] == "--count") count = args[i + 1].toInt();
    if (args[i] == "--rounds") rounds = args[i + 1].toInt();
    if (args[i] == "--first-address") firstAddress = QHostAddress(args[i + 1]);
    if (args[i] == "--name") name = args[i + 1].toStdString();
    if (args[i] == "--samples") samplesPath = args[i + 1].toStdString();
  }
  if (firstAddress.isNull()) {
    std::fprintf(stderr, "vh-bench-turnudp: --first-address takes an IPv4 address\n");
    return 2;
  }
  Run run(count, rounds);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> samples(
      samplesPath.empty() ? nullptr : std::fopen(samplesPath.c_str(), "w"), &std::fclose);
  run.samples = samples.get();

  // Through the forwarder: a socket for each player, each known to it by its first datagram.
  const QHostAddress forwarder(args[5]);
  const quint16 forwarderPort = static_cast<quint16>(args[6].toUInt());
  QUdpSocket first;
  QUdpSocket second;
  first.bind(firstAddress, 0);
  second.bind(QHostAddress::AnyIPv4, 0);
  for (QUdpSocket* socket : {&first, &second}) socket->connectToHost(forwarder, forwarderPort);
  const auto receive = [](QUdpSocket& socket, const std::function<void(std::string)>& take) {
    while (socket.hasPendingDatagrams()) {
      std::string datagram(2048, '\0');
      const qint64 size = socket.readDatagram(datagram.data(), 2048);
      if (size <= 0) continue;
      datagram.resize(static_cast<std::size_t>(size));
      take(std::move(datagram));
    }
  };
  QObject::connect(&second, &QUdpSocket::readyRead, [&] {
    receive(second, [&](std::string datagram) {
      const std::string echo = Echo(std::move(datagram));
      second.write(echo.data(), static_cast<qint64>(echo.size()));
    });
  });
  QObject::connect(&first, &QUdpSocket::readyRead,
                   [&] { receive(first, [&](std::string datagram) { run.Answered(datagram); }); });
  run.bare.send = [&](const std::string& datagram) {
    first.write(datagram.data(), static_cast<qint64>(datagram.size()));
  };

  // Through the relay server: an allocation for each player, each bound to the other's.
  const QHostAddress server(args[1]);
  const quint16 port = static_cast<quint16>(args[2].toUInt());
  const vh::TurnCredentials credentials{args[3].toStdString(), args[4].toStdString()};
  vh::TurnUdp one(server, port, credentials, firstAddress);
  vh::TurnUdp two(server, port, credentials);
  int allocated = 0;
  int bound = 0;
  const auto failed = [](const std::string& reason) {
    std::fprintf(stderr, "vh-bench-turnudp: %s\n", reason.c_str());
    QCoreApplication::exit(1);
  };
  for (vh::TurnUdp* client : {&one, &two}) {
    client->onFailed = failed;
    client->onBindFailed = [&](const vh::stun::Address&, const std::string& reason) {
      failed(reason);
    };
    client->onAllocated = [&] {
      if (++allocated < 2) return;
      one.Bind(two.relayed());
      two.Bind(one.relayed());
    };
    client->onBound = [&](const vh::stun::Address&) {
      if (++bound < 2) return;
      // Each player registered with the forwarder (to nobody: player 0 is never known).
      const char hello[2][2] = {{0, 1}, {0, 2}};
      first.write(hello[0], 2);
      second.write(hello[1], 2);
      run.Start();
    };
  }
  two.onDatagram = [&](const vh::stun::Address& from, std::string_view datagram) {
    two.Send(from, Echo(std::string(datagram)));
  };
  one.onDatagram = [&](const vh::stun::Address&, std::string_view datagram) {
    run.Answered(std::string(datagram));
  };
  run.turn.send = [&](const std::string& datagram) { one.Send(two.relayed(), datagram); };
  one.Allocate();
  two.Allocate();
  QTimer::singleShot(10000, [&] {
    if (bound < 2) failed("not allocated and bound within 10 s");
  });

  const int status = app.exec();
  one.Close();
  two.Close();
  if (status != 0) return status;

  using vh::bench::Percentile;
  using vh::bench::Print;
  using vh::bench::PrintRatio;
  const auto figure = [&name](const char* what) { return name + "_" + what; };
  double percentiles[2][3] = {};
  const double fractions[3] = {0.5, 0.95, 0.99};
  const char* names[2][3] = {{"bare_p50", "bare_p95", "bare_p99"},
                             {"turn_p50", "turn_p95", "turn_p99"}};
  const Path* paths[2] = {&run.bare, &run.turn};
  for (int p = 0; p < 2; ++p) {
    for (int f = 0; f < 3; ++f) {
      percentiles[p][f] = Percentile(paths[p]->roundTrips, fractions[f]);
      Print(figure(names[p][f]), percentiles[p][f], "us");
    }
  }
  Print(figure("added_p50"), (percentiles[1][0] - percentiles[0][0]) / 1000.0, "ms", 3);
  PrintRatio(figure("p50"), percentiles[1][0], percentiles[0][0]);
  PrintRatio(figure("p95"), percentiles[1][1], percentiles[0][1]);
  PrintRatio(figure("p99"), percentiles[1][2], percentiles[0][2]);
  for (const Path* path : paths) {
    const double sent = static_cast<double>(path->roundTrips.size()) + path->lost;
    Print(figure("lost_") + path->name, path->lost, "round trips", 0);
    Print(figure("lost_") + path->name + "_share", sent > 0 ? 100.0 * path->lost / sent : 0, "%",
          2);
  }
  Print(figure("round_trips"), static_cast<double>(count) * rounds, "each path", 0);
  return 0;
}
