#include "lobby/udpreader.h"

namespace vh {

std::vector<QNetworkDatagram> ReadPass(QUdpSocket& socket, qint64 maxSize) {
  std::vector<QNetworkDatagram> datagrams;
  if (!socket.hasPendingDatagrams()) {
    // A readyRead with nothing waiting: read all the same (the system says "nothing"), since
    // that read is what arms Qt's notifier again.
    socket.readDatagram(nullptr, 0);
    return datagrams;
  }
  while (static_cast<int>(datagrams.size()) < kDatagramsPerPass && socket.hasPendingDatagrams()) {
    datagrams.push_back(socket.receiveDatagram(maxSize));
  }
  return datagrams;
}

}  // namespace vh
