// A plain blocking TCP socket for the raw lobby peers of the socket tests, with Winsock on Windows
// and POSIX sockets elsewhere. It does what QTcpSocket does not: it runs on a thread of the
// test's own, takes a tiny receive buffer, and can end its connection with a reset.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vh::test {

class RawSocket {
 public:
#ifdef _WIN32
  using Handle = std::uintptr_t;               // SOCKET
  static constexpr Handle kNone = ~Handle{0};  // INVALID_SOCKET
#else
  using Handle = int;
  static constexpr Handle kNone = -1;
#endif

  // Connects from `local` to 127.0.0.1:`port`. Every send and receive gives up after 5 s. A
  // `receiveBuffer` above 0 sets the system's receive buffer first, before the window is agreed.
  static RawSocket Dial(const std::string& local, int port, int receiveBuffer = 0);

  RawSocket() = default;
  RawSocket(RawSocket&& other) noexcept;
  RawSocket& operator=(RawSocket&& other) noexcept;
  RawSocket(const RawSocket&) = delete;
  RawSocket& operator=(const RawSocket&) = delete;
  ~RawSocket();

  bool valid() const;
  // Whether every byte was taken by the system.
  bool SendAll(std::string_view bytes);
  // The next frame, without its terminator; nothing on a timeout, an error or a close. `buffer`
  // keeps what arrived after it, for the next call.
  std::optional<std::string> ReadFrame(std::string& buffer);
  // Appends what has arrived by now to `buffer`, without waiting, so that the test's own thread
  // can keep a window's event loop running meanwhile. False once the peer has closed the
  // connection or it has broken (what came before is appended all the same).
  bool ReceiveWaiting(std::string& buffer);
  // The close becomes a reset (a linger of zero) instead of an orderly end.
  void ResetOnClose();
  void Close();

 private:
  explicit RawSocket(Handle handle) : handle_(handle) {}
  Handle handle_ = kNone;
};

}  // namespace vh::test
