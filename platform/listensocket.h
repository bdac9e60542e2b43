// A TCP socket bound to a port on every local IPv4 address that does not listen yet: until
// Listen(), the system refuses connections to the port instead of queueing them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vh {

class BoundSocket {
 public:
  static constexpr std::intptr_t kInvalid = -1;

  // An invalid socket, with the reason in `error`, when the port cannot be bound.
  static BoundSocket Bind(int port, std::string* error);

  BoundSocket(BoundSocket&& other) noexcept;
  BoundSocket& operator=(BoundSocket&& other) noexcept;
  BoundSocket(const BoundSocket&) = delete;
  BoundSocket& operator=(const BoundSocket&) = delete;
  ~BoundSocket();

  bool valid() const { return fd_ != kInvalid; }
  // Starts listening; the reason when it cannot.
  [[nodiscard]] std::optional<std::string> Listen();
  // Hands the descriptor to its new owner.
  std::intptr_t Release();

 private:
  explicit BoundSocket(std::intptr_t fd) : fd_(fd) {}
  std::intptr_t fd_ = kInvalid;
};

}  // namespace vh
