// The one OS service the stand-in game needs: a UDP socket bound to an IPv4 address and port,
// sending to and receiving from dotted addresses. One source per system (udpsocket_posix.cpp,
// udpsocket_win.cpp); the socket is closed with its object.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vh::standin {

struct Endpoint {
  std::string address;  // dotted IPv4
  std::uint16_t port = 0;
  bool operator==(const Endpoint&) const = default;
};

std::string Text(const Endpoint& e);

struct Datagram {
  Endpoint from;
  std::string bytes;
};

class UdpSocket {
 public:
  UdpSocket();
  ~UdpSocket();
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  // The system's reason ("Cannot assign requested address") when it cannot be bound.
  std::optional<std::string> Bind(const Endpoint& local);
  // The reason when the send failed (a router's "unreachable" among them).
  std::optional<std::string> SendTo(const Endpoint& to, const std::string& bytes);
  // Waits at most `ms` for one datagram.
  std::optional<Datagram> Receive(int ms);

 private:
  std::intptr_t handle_;
};

}  // namespace vh::standin
