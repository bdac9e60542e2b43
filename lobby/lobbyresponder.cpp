#include "lobby/lobbyresponder.h"

#include <QNetworkDatagram>
#include <cstdio>

#include "lobby/udpreader.h"

namespace vh {

LobbyResponder::LobbyResponder(quint16 port, Presence presence, Interfaces interfaces,
                               QObject* parent)
    : QObject(parent), presence_(std::move(presence)), interfaces_(std::move(interfaces)) {
  clock_.start();
  // ShareAddress: a second program on this machine (a test, a player's second copy) may answer
  // too; broadcasts reach both.
  if (!socket_.bind(QHostAddress::AnyIPv4, port, QAbstractSocket::ShareAddress)) {
    std::fprintf(stderr, "vesk-holvane: lobbies on the local network: UDP port %u: %s\n",
                 unsigned{port}, socket_.errorString().toLocal8Bit().constData());
    return;
  }
  connect(&socket_, &QUdpSocket::readyRead, this, &LobbyResponder::Read);
}

void LobbyResponder::Read() {
  // One byte more than a query: anything longer is read as too long and dropped.
  for (const QNetworkDatagram& datagram : ReadPass(socket_, kQuerySize + 1)) {
    const QByteArray& data = datagram.data();
    if (!IsQuery(std::string_view(data.constData(), static_cast<std::size_t>(data.size())))) {
      continue;
    }
    if (datagram.senderPort() <= 0 || !budget_.Take(clock_.elapsed())) continue;
    Answer(datagram);
  }
}

void LobbyResponder::Answer(const QNetworkDatagram& query) {
  bool ipv4 = false;
  const quint32 sender = query.senderAddress().toIPv4Address(&ipv4);
  if (!ipv4) return;
  std::optional<std::uint32_t> address = AddressFacing(interfaces_(), sender);
  if (!address) {
    // A querier off every subnet of ours asked our address directly: that address is ours.
    bool direct = false;
    const quint32 destination = query.destinationAddress().toIPv4Address(&direct);
    if (!direct || destination == 0xFFFFFFFFu || destination == 0) return;
    address = destination;
  }
  LobbyAnswer answer = presence_();
  answer.address = DottedIPv4(*address);
  const std::string bytes = MakeAnswer(answer);
  if (socket_.writeDatagram(bytes.data(), static_cast<qint64>(bytes.size()), query.senderAddress(),
                            static_cast<quint16>(query.senderPort())) ==
      static_cast<qint64>(bytes.size())) {
    ++answered_;
  }
}

}  // namespace vh
