#include "lobby/gametunnel.h"

#include <QNetworkDatagram>
#include <algorithm>

#include "base/game.h"
#include "base/ipv4.h"
#include "lobby/udpreader.h"

namespace vh {
namespace {

std::string_view View(const QByteArray& bytes) {
  return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

QByteArray Bytes(std::string_view bytes) {
  return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

std::string BindFailure(const std::string& address, quint16 port, const QUdpSocket& socket) {
  return address + ":" + std::to_string(port) + ": " +
         socket.errorString().toLocal8Bit().toStdString();
}

}  // namespace

std::string GameTunnel::StandInAddress(std::size_t rosterIndex, const Place& place) {
  return DottedIPv4(place.loopback + static_cast<std::uint32_t>(rosterIndex));
}

QHostAddress GameTunnel::GameAddress() const {
  return QHostAddress(place_.loopback);
}

GameTunnel::GameTunnel(std::shared_ptr<const tunnel::Table> table, std::vector<std::size_t> slotOf,
                       const std::string& localAddress, RelaySend relay, PathReport report,
                       Place place, QObject* parent)
    : QObject(parent),
      table_(std::move(table)),
      place_(place),
      localAddress_(localAddress),
      relay_(std::move(relay)),
      report_(std::move(report)) {
  for (std::size_t i = 1; i < slotOf.size(); ++i) {
    Peer peer;
    peer.rosterIndex = i;
    peer.slot = slotOf[i];
    if (peer.slot < table_->keys.size()) peer.key = table_->keys[peer.slot];
    std::vector<std::string> where;
    if (peer.slot < table_->seen.size()) where.push_back(table_->seen[peer.slot]);
    where.push_back(table_->members[peer.slot].address);
    for (const std::string& text : where) {
      const auto plain = ParsePlainIPv4(text);
      if (!plain) continue;
      const QHostAddress address(*plain);
      if (std::find(peer.candidates.begin(), peer.candidates.end(), address) ==
          peer.candidates.end()) {
        peer.candidates.push_back(address);
      }
    }
    peer.port = place_.port;
    peers_.push_back(std::move(peer));
  }
  probe_.setInterval(kProbeInterval);
  connect(&probe_, &QTimer::timeout, this, [this] { Probe(); });
  connect(&direct_, &QUdpSocket::readyRead, this, [this] { ReadDirect(); });
}

GameTunnel::~GameTunnel() = default;

std::vector<GameTunnel::Failure> GameTunnel::Start() {
  std::vector<Failure> failures;
  const auto local = ParsePlainIPv4(localAddress_);
  // Not an address the game or a stand-in binds (a machine whose only address is loopback).
  if (local && (*local < place_.loopback || *local > place_.loopback + peers_.size())) {
    if (!direct_.bind(QHostAddress(*local), place_.port)) {
      failures.push_back({0, BindFailure(localAddress_, place_.port, direct_)});
    }
  }
  for (Peer& peer : peers_) {
    peer.standIn = std::make_unique<QUdpSocket>();
    const std::string address = StandInAddress(peer.rosterIndex, place_);
    if (!peer.standIn->bind(QHostAddress(QString::fromStdString(address)), place_.port)) {
      failures.push_back({peer.rosterIndex, BindFailure(address, place_.port, *peer.standIn)});
      // Nothing reaches that player's game from here, nor comes back: "direct" would be a lie.
      peer.standIn.reset();
      peer.reported = true;
      continue;
    }
    QUdpSocket* socket = peer.standIn.get();
    const std::size_t index = peer.rosterIndex;
    connect(socket, &QUdpSocket::readyRead, this, [this, index] {
      for (Peer& p : peers_) {
        if (p.rosterIndex == index) ReadGame(p);
      }
    });
  }
  Probe();
  probe_.start();
  return failures;
}

GameTunnel::Peer* GameTunnel::PeerAtSlot(std::size_t slot) {
  for (Peer& p : peers_) {
    if (p.slot == slot) return &p;
  }
  return nullptr;
}

void GameTunnel::ReadGame(Peer& peer) {
  const QHostAddress game = GameAddress();
  for (const QNetworkDatagram& d : ReadPass(*peer.standIn, tunnel::kMaxDatagram + 1)) {
    // Only this machine's game speaks to a stand-in; nothing it sends is ever empty.
    if (d.senderAddress() != game || d.data().isEmpty() ||
        static_cast<std::size_t>(d.data().size()) > tunnel::kMaxDatagram) {
      continue;
    }
    Send(peer, View(d.data()));
  }
}

void GameTunnel::Send(Peer& peer, std::string_view datagram) {
  const auto now = tunnel::Clock::now();
  tunnel::Packet packet;
  packet.token = table_->token;
  packet.slot = static_cast<std::uint8_t>(table_->ownSlot);
  packet.flags = peer.path.Flags(now);
  packet.sequence = peer.path.NextSequence();
  packet.datagram.assign(datagram);
  const QByteArray bytes = Bytes(tunnel::WrapPacket(packet, peer.key));
  if (direct_.state() == QAbstractSocket::BoundState) {
    if (!peer.address.isNull()) {
      direct_.writeDatagram(bytes, peer.address, peer.port);
    } else {
      for (const QHostAddress& to : peer.candidates) direct_.writeDatagram(bytes, to, peer.port);
    }
  }
  if (!peer.path.Relay(now)) return;
  // Through the server while the other side does not hear the direct packets; through the host
  // too until packets come back that way (or when one cannot go through the server).
  const bool throughServer =
      peer.atServer && server_.send && server_.send(*peer.atServer, View(bytes));
  if (relay_ && !(throughServer && peer.ServerAlive(now))) relay_(peer.slot, View(bytes));
}

void GameTunnel::PeerAtServer(std::size_t slot, const stun::Address& relayed) {
  Peer* peer = PeerAtSlot(slot);
  if (!peer || peer->atServer == relayed) return;
  peer->atServer = relayed;
  if (server_.bind) server_.bind(relayed);
}

void GameTunnel::FromServer(const stun::Address& from, std::string_view bytes) {
  const auto packet = tunnel::UnwrapPacket(bytes);
  Peer* peer = SignedBy(bytes, packet);
  // Only from where that player's allocation is.
  if (peer && peer->atServer == from) Accept(*peer, *packet, std::nullopt, true);
}

GameTunnel::Peer* GameTunnel::SignedBy(std::string_view bytes,
                                       const std::optional<tunnel::Packet>& packet) {
  if (!packet || packet->token != table_->token) return nullptr;
  Peer* peer = PeerAtSlot(packet->slot);
  // Another member of the match has the token too, but not this pair's key.
  return peer && tunnel::Signed(bytes, peer->key) ? peer : nullptr;
}

void GameTunnel::ReadDirect() {
  for (const QNetworkDatagram& d : ReadPass(direct_, 2048)) {
    const auto packet = tunnel::UnwrapPacket(View(d.data()));
    Peer* peer = SignedBy(View(d.data()), packet);
    if (!peer) continue;
    Accept(*peer, *packet, Sender{d.senderAddress(), static_cast<quint16>(d.senderPort())});
  }
}

void GameTunnel::Relayed(std::size_t slot, std::string_view bytes) {
  const auto packet = tunnel::UnwrapPacket(bytes);
  if (!packet || packet->slot != slot) return;
  if (Peer* peer = SignedBy(bytes, packet)) Accept(*peer, *packet, std::nullopt);
}

void GameTunnel::Accept(Peer& peer, const tunnel::Packet& packet,
                        const std::optional<Sender>& direct, bool viaServer) {
  const auto now = tunnel::Clock::now();
  if (viaServer) peer.heardServer = now;
  if (direct) {
    // A copy of an older packet, sent again from anywhere, says nothing of where the player is.
    if (!peer.path.Newest(packet.sequence)) {
      Deliver(peer, packet);
      return;
    }
    // Its router may have given it another outside port, or another address: answer where it
    // came from.
    peer.address = direct->address;
    peer.port = direct->port;
    peer.path.HeardDirect(now);
  }
  if (!peer.firstHeard) peer.firstHeard = now;
  peer.path.HeardFlags(packet.flags, now);
  if (!peer.reported && !peer.path.Relay(now)) {
    peer.reported = true;
    if (report_) report_(peer.rosterIndex, Path::kDirect);
  }
  Deliver(peer, packet);
}

void GameTunnel::Deliver(Peer& peer, const tunnel::Packet& packet) {
  if (packet.datagram.empty() || !peer.standIn || !peer.path.Fresh(packet.sequence)) return;
  peer.standIn->writeDatagram(Bytes(packet.datagram), GameAddress(), place_.port);
}

void GameTunnel::Probe() {
  const auto now = tunnel::Clock::now();
  for (Peer& peer : peers_) {
    // A probe carries this side's kHearsYou; through the host it goes only while the direct
    // path is not known to work, so that the other side learns it all the same.
    Send(peer, {});
    if (!peer.reported && peer.firstHeard && now - *peer.firstHeard >= kSettle) {
      peer.reported = true;
      if (report_) report_(peer.rosterIndex, peer.ServerAlive(now) ? Path::kServer : Path::kHost);
    }
  }
}

}  // namespace vh
