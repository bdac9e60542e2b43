/*
 * Carries the same UDP socket on Winsock, which has to be started before the first socket is made.
 * The constructor sees to that and then sets the socket up, and Bind and SendTo convert the
 * address before they call the system. Their failures come back as a numbered text, while Receive
 * gives nothing for a timeout and for an error alike.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <string>

#include "udpsocket.h"

namespace vh::standin {
namespace {

std::string LastError() {
  // Read first, since FormatMessageA may set the thread's error code itself.
  const int code = WSAGetLastError();
  char text[256] = {};
  // Inserts are ignored because no arguments are passed for placeholders such as %1. If no message
  // is found, text stays empty and only the number is returned, as in "error 10049".
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 static_cast<DWORD>(code), 0, text, sizeof text, nullptr);
  // System messages end in a line break, which would split the caller's one-line record entry.
  std::string s(text);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return "error " + std::to_string(code) + (s.empty() ? "" : ": " + s);
}

std::optional<sockaddr_in> Address(const Endpoint& e) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(e.port);
  if (inet_pton(AF_INET, e.address.c_str(), &a.sin_addr) != 1) return std::nullopt;
  return a;
}

// Winsock is started once per process and left to the process's end.
bool Started() {
  // A function's static is initialised once even with several threads, so a failed start is
  // remembered and not tried again.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

}  // namespace

std::string Text(const Endpoint& e) {
  return e.address + ":" + std::to_string(e.port);
}

UdpSocket::UdpSocket()
    : handle_(Started() ? static_cast<std::intptr_t>(socket(AF_INET, SOCK_DGRAM, 0))
                        : static_cast<std::intptr_t>(INVALID_SOCKET)) {
  // Windows reports an ICMP "port unreachable" of an earlier send as a failed receive
  // (WSAECONNRESET) and would end every later receive too; games switch that off.
  if (handle_ != static_cast<std::intptr_t>(INVALID_SOCKET)) {
    BOOL off = FALSE;
    DWORD returned = 0;
    WSAIoctl(static_cast<SOCKET>(handle_), _WSAIOW(IOC_VENDOR, 12), &off, sizeof off, nullptr, 0,
             &returned, nullptr, nullptr);
  }
}

UdpSocket::~UdpSocket() {
  // SOCKET is unsigned and handle_ signed, so the invalid value is cast the same way wherever it
  // is compared.
  if (handle_ != static_cast<std::intptr_t>(INVALID_SOCKET))
    closesocket(static_cast<SOCKET>(handle_));
}

std::optional<std::string> UdpSocket::Bind(const Endpoint& local) {
  if (handle_ == static_cast<std::intptr_t>(INVALID_SOCKET)) return LastError();
  const auto a = Address(local);
  if (!a) return "not an IPv4 address";
  if (bind(static_cast<SOCKET>(handle_), reinterpret_cast<const sockaddr*>(&*a), sizeof *a) != 0) {
    return LastError();
  }
  return std::nullopt;
}

std::optional<std::string> UdpSocket::SendTo(const Endpoint& to, const std::string& bytes) {
  const auto a = Address(to);
  if (!a) return "not an IPv4 address";
  if (sendto(static_cast<SOCKET>(handle_), bytes.data(), static_cast<int>(bytes.size()), 0,
             reinterpret_cast<const sockaddr*>(&*a), sizeof *a) == SOCKET_ERROR) {
    return LastError();
  }
  return std::nullopt;
}

std::optional<Datagram> UdpSocket::Receive(int ms) {
  WSAPOLLFD p{static_cast<SOCKET>(handle_), POLLRDNORM, 0};
  if (WSAPoll(&p, 1, ms) <= 0) return std::nullopt;
  // A datagram longer than this makes recvfrom fail with WSAEMSGSIZE, so it is dropped whole and
  // not returned cut short.
  char buffer[1500];
  sockaddr_in from{};
  int size = sizeof from;
  const int n = recvfrom(static_cast<SOCKET>(handle_), buffer, sizeof buffer, 0,
                         reinterpret_cast<sockaddr*>(&from), &size);
  if (n == SOCKET_ERROR) return std::nullopt;
  char dotted[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &from.sin_addr, dotted, sizeof dotted);
  // inet_ntop writes the plain dotted form and ntohs restores the port's byte order, so the
  // endpoint can be compared as text with one read from a file.
  return Datagram{{dotted, ntohs(from.sin_port)}, std::string(buffer, static_cast<size_t>(n))};
}

}  // namespace vh::standin
