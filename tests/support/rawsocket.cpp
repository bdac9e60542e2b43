/*
 * Wraps one blocking TCP socket behind the same few helpers on Winsock and POSIX. Dial yields
 * either a connected socket or one holding kNone, and the sending and receiving methods check for
 * that before touching the system. ReadFrame and ReceiveWaiting both append to a buffer the caller
 * owns, so bytes gathered by one can be parsed by the other if the same buffer is passed.
 */
#include "support/rawsocket.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <utility>

#include "lobby/wire.h"

namespace vh::test {
namespace {

constexpr int kTimeoutMs = 5000;

#ifdef _WIN32
constexpr int kNoSignal = 0;  // Winsock raises no signal for a closed peer

// Winsock is usable from the first Dial until the test program ends.
void UseWinsock() {
  struct Winsock {
    Winsock() {
      WSADATA data;
      if (WSAStartup(MAKEWORD(2, 2), &data) != 0) std::fprintf(stderr, "WSAStartup failed\n");
    }
    ~Winsock() { WSACleanup(); }
  };
  // A function-local static is built once, on the first call, even when several threads dial
  // together.
  static const Winsock winsock;
}

void CloseSocket(RawSocket::Handle h) {
  closesocket(static_cast<SOCKET>(h));
}

bool SetTimeouts(RawSocket::Handle h) {
  // Winsock takes these timeouts as a DWORD of milliseconds, where POSIX takes a timeval.
  const DWORD ms = kTimeoutMs;
  const auto* value = reinterpret_cast<const char*>(&ms);
  return setsockopt(h, SOL_SOCKET, SO_RCVTIMEO, value, sizeof ms) == 0 &&
         setsockopt(h, SOL_SOCKET, SO_SNDTIMEO, value, sizeof ms) == 0;
}

int LastError() {
  return WSAGetLastError();
}
#else
constexpr int kNoSignal = MSG_NOSIGNAL;  // a send to a peer that has gone must not end the test

void UseWinsock() {}

void CloseSocket(RawSocket::Handle h) {
  ::close(h);
}

bool SetTimeouts(RawSocket::Handle h) {
  // 5000 ms splits into 5 s and 0 µs.
  const timeval limit{kTimeoutMs / 1000, (kTimeoutMs % 1000) * 1000};
  return ::setsockopt(h, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) == 0 &&
         ::setsockopt(h, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) == 0;
}

int LastError() {
  return errno;
}
#endif

sockaddr_in Loopback(const std::string& address, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, address.c_str(), &a.sin_addr);
  return a;
}

}  // namespace

RawSocket RawSocket::Dial(const std::string& local, int port, int receiveBuffer) {
  UseWinsock();
  RawSocket s(socket(AF_INET, SOCK_STREAM, 0));
  if (!s.valid()) {
    std::fprintf(stderr, "raw socket: socket() failed (%d)\n", LastError());
    return s;
  }
  // Port 0 lets the system pick a free source port; only the local address is fixed.
  const sockaddr_in from = Loopback(local, 0);
  const sockaddr_in to = Loopback("127.0.0.1", port);
  // The chain stops at the first step that fails, so LastError below belongs to that step.
  const bool ready =
      SetTimeouts(s.handle_) &&
      (receiveBuffer <= 0 ||
       setsockopt(s.handle_, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receiveBuffer),
                  sizeof receiveBuffer) == 0) &&
      bind(s.handle_, reinterpret_cast<const sockaddr*>(&from), sizeof from) == 0 &&
      connect(s.handle_, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
  if (!ready) {
    std::fprintf(stderr, "raw socket: %s to port %d failed (%d)\n", local.c_str(), port,
                 LastError());
    // Closed only after the error is printed, since closing may overwrite the error code.
    s.Close();
  }
  return s;
}

RawSocket::RawSocket(RawSocket&& other) noexcept : handle_(std::exchange(other.handle_, kNone)) {}

RawSocket& RawSocket::operator=(RawSocket&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, kNone);
  }
  return *this;
}

RawSocket::~RawSocket() {
  Close();
}

bool RawSocket::valid() const {
  return handle_ != kNone;
}

bool RawSocket::SendAll(std::string_view bytes) {
  while (valid() && !bytes.empty()) {
    // The system may take only part of the bytes; the loop sends the rest.
    const auto n = send(handle_, bytes.data(), static_cast<int>(bytes.size()), kNoSignal);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return bytes.empty();
}

std::optional<std::string> RawSocket::ReadFrame(std::string& buffer) {
  while (valid()) {
    const std::size_t end = buffer.find(kTerminator);
    if (end != std::string::npos) {
      std::string frame = buffer.substr(0, end);
      // Skips one byte past the frame, so the terminator must stay a single character.
      buffer.erase(0, end + 1);
      return frame;
    }
    char chunk[4096];
    const auto n = recv(handle_, chunk, static_cast<int>(sizeof chunk), 0);
    // An incomplete frame stays in the buffer, so a later call can finish it after a timeout.
    if (n <= 0) return std::nullopt;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

bool RawSocket::ReceiveWaiting(std::string& buffer) {
  while (valid()) {
    fd_set readable;
    // select overwrites the set, so it is filled afresh on every pass.
    FD_ZERO(&readable);
#ifdef _WIN32
    FD_SET(static_cast<SOCKET>(handle_), &readable);
#else
    FD_SET(handle_, &readable);
#endif
    timeval now{0, 0};
    const int ready = select(static_cast<int>(handle_) + 1, &readable, nullptr, nullptr, &now);
    if (ready < 0) return false;
    if (ready == 0) return true;
    char chunk[4096];
    const auto n = recv(handle_, chunk, static_cast<int>(sizeof chunk), 0);
    // A peer's orderly close also counts as readable, and recv then returns 0.
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
  return false;
}

void RawSocket::ResetOnClose() {
  if (!valid()) return;
  // Linger on with zero seconds. This only sets the option, so it has to come before Close.
  const linger hard{1, 0};
  setsockopt(handle_, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof hard);
}

void RawSocket::Close() {
  // The handle becomes kNone as it is closed, so a second Close or the destructor does nothing.
  if (valid()) CloseSocket(std::exchange(handle_, kNone));
}

}  // namespace vh::test
