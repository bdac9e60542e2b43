// The lobby's listening socket on Winsock: the port is this program's alone, connections are
// refused until it listens, and a released socket outlives its BoundSocket.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "platform/listensocket.h"

namespace vh::test {
namespace {

class WinsockHeld {
 public:
  WinsockHeld() {
    WSADATA data;
    started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  WinsockHeld(const WinsockHeld&) = delete;
  WinsockHeld& operator=(const WinsockHeld&) = delete;
  ~WinsockHeld() {
    if (started_) WSACleanup();
  }

 private:
  bool started_ = false;
};

class Socket {
 public:
  explicit Socket(SOCKET s = INVALID_SOCKET) : s_(s) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (s_ != INVALID_SOCKET) closesocket(s_);
  }
  SOCKET get() const { return s_; }

 private:
  SOCKET s_;
};

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<u_short>(port));
  return address;
}

// A port that nothing uses at the moment: the system picks it, and it is given back at once.
int FreePort() {
  Socket probe(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  sockaddr_in address = Loopback(0);
  if (bind(probe.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 0;
  int size = sizeof address;
  getsockname(probe.get(), reinterpret_cast<sockaddr*>(&address), &size);
  return ntohs(address.sin_port);
}

// Whether a blocking connection to the port on this machine is accepted (queued by a listener).
bool Connects(int port) {
  Socket client(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  const sockaddr_in address = Loopback(port);
  return connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

class ListenSocket : public testing::Test {
 protected:
  void SetUp() override {
    port_ = FreePort();
    ASSERT_NE(port_, 0);
  }
  WinsockHeld winsock_;
  int port_ = 0;
};

TEST_F(ListenSocket, RefusesConnectionsUntilItListens) {
  std::string error;
  BoundSocket bound = BoundSocket::Bind(port_, &error);
  ASSERT_TRUE(bound.valid()) << error;
  EXPECT_FALSE(Connects(port_));
  ASSERT_EQ(bound.Listen(), std::nullopt);
  EXPECT_TRUE(Connects(port_));
}

// On Windows a second socket with SO_REUSEADDR could take over a port in use, which the exclusive
// option prevents. Wine keeps Linux's rule, where a listening port is never shared, so there this
// holds with or without the option and only Windows itself tells them apart.
TEST_F(ListenSocket, ThePortCannotBeTakenTwice) {
  std::string error;
  BoundSocket first = BoundSocket::Bind(port_, &error);
  ASSERT_TRUE(first.valid()) << error;
  ASSERT_EQ(first.Listen(), std::nullopt);

  std::string secondError;
  const BoundSocket second = BoundSocket::Bind(port_, &secondError);
  EXPECT_FALSE(second.valid());
  EXPECT_FALSE(secondError.empty());
  EXPECT_TRUE(Connects(port_)) << "the first one still listens";
}

TEST_F(ListenSocket, ThePortIsFreeAgainOnceTheSocketIsGone) {
  std::string error;
  { const BoundSocket first = BoundSocket::Bind(port_, &error); }
  const BoundSocket again = BoundSocket::Bind(port_, &error);
  EXPECT_TRUE(again.valid()) << error;
}

TEST_F(ListenSocket, AReleasedSocketStaysOpenForItsNewOwner) {
  std::string error;
  std::optional<Socket> owner;
  {
    BoundSocket bound = BoundSocket::Bind(port_, &error);
    ASSERT_TRUE(bound.valid()) << error;
    ASSERT_EQ(bound.Listen(), std::nullopt);
    BoundSocket moved = std::move(bound);
    EXPECT_FALSE(bound.valid());
    owner.emplace(static_cast<SOCKET>(moved.Release()));
    EXPECT_FALSE(moved.valid());
  }
  EXPECT_TRUE(Connects(port_));
}

}  // namespace
}  // namespace vh::test
