// Reads what waits on a UDP socket, a slice at a time; every UDP socket of the program reads here.
//
// Call it from the socket's readyRead and from nowhere else: Qt's socket notifier is level-
// triggered, so datagrams left for later raise readyRead again on the next turn of the event loop,
// after the timers, the window and the other sockets have had theirs. A read from anywhere else
// (a zero timer, say) may take the datagrams of a readyRead Qt has already decided to emit; that
// readyRead then finds nothing, and Qt, which arms its notifier again only when the socket is
// read, stops watching the socket for good: every later datagram waits unread in the system's
// queue (212,992 bytes on Linux) until it overflows.
#pragma once

#include <QNetworkDatagram>
#include <QUdpSocket>
#include <vector>

namespace vh {

// Datagrams taken per readyRead: a pass of 64 takes about 0.1 ms here, and under a flood of
// 230,000 datagrams a second a 5 ms timer beside the reader still fired every 5 ms.
inline constexpr int kDatagramsPerPass = 64;

// At most kDatagramsPerPass datagrams, in order, each cut to `maxSize` bytes (a longer one then
// shows as longer than what it may be, and its owner drops it).
std::vector<QNetworkDatagram> ReadPass(QUdpSocket& socket, qint64 maxSize);

}  // namespace vh
