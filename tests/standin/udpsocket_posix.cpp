/*
 * Carries the UDP socket on POSIX sockets: dotted text becomes a sockaddr_in on the way to the
 * system, and a sender's sockaddr_in becomes dotted text on the way back. The socket is opened on
 * construction, but a failure there is first told by Bind. Bind and SendTo return a reason or
 * nothing, while Receive gives nothing for a timeout and for an error alike.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "udpsocket.h"

namespace vh::standin {
namespace {

std::optional<sockaddr_in> Address(const Endpoint& e) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(e.port);
  if (::inet_pton(AF_INET, e.address.c_str(), &a.sin_addr) != 1) return std::nullopt;
  return a;
}

}  // namespace

std::string Text(const Endpoint& e) {
  return e.address + ":" + std::to_string(e.port);
}

UdpSocket::UdpSocket() : handle_(::socket(AF_INET, SOCK_DGRAM, 0)) {}

UdpSocket::~UdpSocket() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

std::optional<std::string> UdpSocket::Bind(const Endpoint& local) {
  // The constructor keeps no reason, so errno must still be the one socket() left: call nothing
  // between construction and Bind that may change it.
  if (handle_ < 0) return std::strerror(errno);
  const auto a = Address(local);
  if (!a) return "not an IPv4 address";
  if (::bind(static_cast<int>(handle_), reinterpret_cast<const sockaddr*>(&*a), sizeof *a) != 0) {
    return std::strerror(errno);
  }
  return std::nullopt;
}

std::optional<std::string> UdpSocket::SendTo(const Endpoint& to, const std::string& bytes) {
  const auto a = Address(to);
  if (!a) return "not an IPv4 address";
  if (::sendto(static_cast<int>(handle_), bytes.data(), bytes.size(), 0,
               reinterpret_cast<const sockaddr*>(&*a), sizeof *a) < 0) {
    return std::strerror(errno);
  }
  return std::nullopt;
}

std::optional<Datagram> UdpSocket::Receive(int ms) {
  pollfd p{static_cast<int>(handle_), POLLIN, 0};
  // A timeout gives 0 and an interrupted wait -1, so nullopt can come before ms has passed.
  if (::poll(&p, 1, ms) <= 0) return std::nullopt;
  char buffer[1500];
  sockaddr_in from{};
  socklen_t size = sizeof from;
  const ssize_t n = ::recvfrom(static_cast<int>(handle_), buffer, sizeof buffer, 0,
                               reinterpret_cast<sockaddr*>(&from), &size);
  // An ICMP error of an earlier send surfaces here (ECONNREFUSED): nothing arrived.
  if (n < 0) return std::nullopt;
  char dotted[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &from.sin_addr, dotted, sizeof dotted);
  // The length is explicit, so zero bytes survive and an empty datagram is still a Datagram.
  return Datagram{{dotted, ntohs(from.sin_port)}, std::string(buffer, static_cast<size_t>(n))};
}

}  // namespace vh::standin
