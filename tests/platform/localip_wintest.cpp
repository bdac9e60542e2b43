// This machine's address through Winsock: a dotted address or nothing, and the socket library
// left as it was found.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <regex>
#include <string>

#include "platform/localip.h"

namespace vh::test {
namespace {

// Four numbers 0-255 without leading zeros.
bool IsDottedAddress(const std::string& text) {
  static const std::regex dotted(
      R"(((25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])\.){3}(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9]))");
  return std::regex_match(text, dotted);
}

// How many Winsock sessions this process holds: each WSAStartup needs its own WSACleanup.
// Counted by ending them all and starting them again (sockets would not survive that, and this
// program keeps none open between tests).
int WinsockSessions() {
  int sessions = 0;
  while (WSACleanup() == 0) ++sessions;
  for (int i = 0; i < sessions; ++i) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  }
  return sessions;
}

// The test's own Winsock session, as the listening socket keeps one for the whole program.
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
  bool started() const { return started_; }

 private:
  bool started_ = false;
};

// The classic Winsock way: gethostname, gethostbyname, the first address of the entry.
std::optional<std::string> ReferenceLocalIP() {
  WinsockHeld held;
  char name[256] = {};
  if (!held.started() || gethostname(name, sizeof name - 1) != 0) return std::nullopt;
  const hostent* entry = gethostbyname(name);
  if (!entry || entry->h_addrtype != AF_INET || !entry->h_addr_list[0]) return std::nullopt;
  in_addr first;
  std::memcpy(&first, entry->h_addr_list[0], sizeof first);
  return std::string(inet_ntoa(first));
}

TEST(GetLocalIP, ADottedAddressOrNothing) {
  const std::optional<std::string> address = GetLocalIP();
  RecordProperty("address", address.value_or("none"));
  if (address) {
    EXPECT_TRUE(IsDottedAddress(*address)) << *address;
  }
}

TEST(GetLocalIP, TheFirstAddressOfTheHostNameLookup) {
  EXPECT_EQ(GetLocalIP(), ReferenceLocalIP());
}

TEST(GetLocalIP, ShutsDownTheWinsockSessionThatItStarts) {
  const int before = WinsockSessions();
  GetLocalIP();
  EXPECT_EQ(WinsockSessions(), before);
  // A session that the program holds elsewhere outlives the lookup's own.
  WinsockHeld held;
  ASSERT_TRUE(held.started());
  GetLocalIP();
  GetLocalIP();
  EXPECT_EQ(WinsockSessions(), before + 1);
}

TEST(FirstIPv4Of, NamesAndNumbers) {
  const struct {
    std::string name;
    std::optional<std::string> address;
  } cases[] = {
      {"localhost", "127.0.0.1"},
      {"192.0.2.7", "192.0.2.7"},
      {"10.0.0.1", "10.0.0.1"},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(FirstIPv4Of(c.name), c.address) << c.name;
}

}  // namespace
}  // namespace vh::test
