/*
 * The Winsock side of the bound socket: Bind starts the library, creates the socket and claims the
 * port, and Listen later opens it to connections. The SOCKET is held as an intptr_t, and a
 * moved-from or released object holds kInvalid, so it closes nothing.
 */
#include "platform/listensocket.h"

#include <winsock2.h>

#include <utility>

#include "platform/netsession.h"

namespace vh {
namespace {
std::string ErrorText(int code) {
  return "Winsock error " + std::to_string(code);
}

// The socket library stays started for the life of the process once a listener was made.
void StartWinsock() {
  static const NetworkSession session;
}
}  // namespace

BoundSocket BoundSocket::Bind(int port, std::string* error) {
  // Must come first, since socket() fails until Winsock has been started.
  StartWinsock();
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) {
    // Winsock reports errors through WSAGetLastError, not errno; below it is read before
    // closesocket, which may replace it.
    if (error) *error = ErrorText(WSAGetLastError());
    return BoundSocket(kInvalid);
  }
  // Windows lets SO_REUSEADDR steal a port in use; exclusive use refuses that instead.
  BOOL yes = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(static_cast<u_short>(port));
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (error) *error = ErrorText(WSAGetLastError());
    ::closesocket(s);
    return BoundSocket(kInvalid);
  }
  return BoundSocket(static_cast<std::intptr_t>(s));
}

BoundSocket::BoundSocket(BoundSocket&& other) noexcept : fd_(std::exchange(other.fd_, kInvalid)) {}

BoundSocket& BoundSocket::operator=(BoundSocket&& other) noexcept {
  if (this != &other) {
    // The socket held so far is closed before the new one is taken over, otherwise it would leak.
    if (valid()) ::closesocket(static_cast<SOCKET>(fd_));
    fd_ = std::exchange(other.fd_, kInvalid);
  }
  return *this;
}

BoundSocket::~BoundSocket() {
  if (valid()) ::closesocket(static_cast<SOCKET>(fd_));
}

std::optional<std::string> BoundSocket::Listen() {
  if (::listen(static_cast<SOCKET>(fd_), SOMAXCONN) != 0) return ErrorText(WSAGetLastError());
  return std::nullopt;
}

// The caller now has to close the socket with closesocket.
std::intptr_t BoundSocket::Release() {
  return std::exchange(fd_, kInvalid);
}

}  // namespace vh
