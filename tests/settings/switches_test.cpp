/*
 * Checks how the switches and the relay server are read from settings text, and how the Secret
 * that holds the relay's password behaves. Each relay case is wrapped in a whole settings text and
 * read twice, with and without a list for problem lines. A bad entry must give no relay and one
 * line that names the section without repeating the credentials. The other switches must stay on
 * whatever the relay entry holds.
 */
#include "settings/switches.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/text.h"

namespace vh {

// A failure's output shows the user and the length of the password, never the password.
void PrintTo(const RelayServer& relay, std::ostream* out) {
  *out << relay.address << ":" << relay.port << " user '" << relay.user << "', a password of "
       << relay.password.size() << " bytes";
}

namespace {

// Distinctive words, so that a search of the problem lines finds them if a credential ever leaks
// into one.
constexpr char kUser[] = "jogadorUsuario";
constexpr char kPassword[] = "senhaSecreta";

// The expected relay, with the password as plain text to compare against what reveal() gives.
struct Relay {
  std::string address;
  std::uint16_t port;
  std::string user;
  std::string password;
};

// The server must be a dotted IPv4 address, with a port from 1 to 65535 written without leading
// zeros, or 3478 when none is given. User and password must both be there. The user's limit of 512
// bytes counts UTF-8: 300 times \xE9 is 300 bytes in the file but 600 once converted, so it is
// refused. An empty server with no credentials counts as no relay and is no problem, while
// credentials without a server are one.
TEST(ReadSwitches, TheRelayServerWithItsCredentialsOrALineThatNamesTheKeyAlone) {
  const std::string credentials =
      std::string("Usuario=") + kUser + "\r\nSenha=" + kPassword + "\r\n";
  struct Case {
    const char* what;
    std::string rede;  // the [Rede] section's lines
    std::optional<Relay> relay;
    bool problem;
  } cases[] = {
      {"nothing", "", std::nullopt, false},
      {"the default port", "Servidor=203.0.113.7\r\n" + credentials,
       Relay{"203.0.113.7", 3478, kUser, kPassword}, false},
      {"a port", "Servidor=203.0.113.7:5349\r\n" + credentials,
       Relay{"203.0.113.7", 5349, kUser, kPassword}, false},
      {"blanks and case as Windows reads them",
       std::string("servidor = 203.0.113.7:3479 \r\nUSUARIO= ") + kUser +
           "\r\nsenha =" + kPassword + "\r\n",
       Relay{"203.0.113.7", 3479, kUser, kPassword}, false},
      {"a password with = ; # and a user with : inside",
       "Servidor=203.0.113.7\r\nUsuario=1767225600:ana\r\nSenha=a=b;c#d\r\n",
       Relay{"203.0.113.7", 3478, "1767225600:ana", "a=b;c#d"}, false},
      {"a user of 512 bytes",
       "Servidor=203.0.113.7\r\nUsuario=" + std::string(512, 'u') + "\r\nSenha=" + kPassword +
           "\r\n",
       Relay{"203.0.113.7", 3478, std::string(512, 'u'), kPassword}, false},
      {"a user of 513 bytes",
       "Servidor=203.0.113.7\r\nUsuario=" + std::string(513, 'u') + "\r\nSenha=" + kPassword +
           "\r\n",
       std::nullopt, true},
      {"a user of 300 letters, 600 bytes of UTF-8",
       "Servidor=203.0.113.7\r\nUsuario=" + std::string(300, '\xE9') + "\r\nSenha=" + kPassword +
           "\r\n",
       std::nullopt, true},
      {"a name", "Servidor=relay.example.org\r\n" + credentials, std::nullopt, true},
      {"IPv6", "Servidor=[2001:db8::1]:3478\r\n" + credentials, std::nullopt, true},
      {"port 0", "Servidor=203.0.113.7:0\r\n" + credentials, std::nullopt, true},
      {"port 65536", "Servidor=203.0.113.7:65536\r\n" + credentials, std::nullopt, true},
      {"an empty port", "Servidor=203.0.113.7:\r\n" + credentials, std::nullopt, true},
      {"a leading zero", "Servidor=203.0.113.7:03478\r\n" + credentials, std::nullopt, true},
      {"out of range", "Servidor=203.0.113.256\r\n" + credentials, std::nullopt, true},
      {"credentials in the address",
       std::string("Servidor=") + kUser + ":" + kPassword + "@203.0.113.7\r\n" + credentials,
       std::nullopt, true},
      {"no password", std::string("Servidor=203.0.113.7\r\nUsuario=") + kUser + "\r\n",
       std::nullopt, true},
      {"no user", std::string("Servidor=203.0.113.7\r\nSenha=") + kPassword + "\r\n", std::nullopt,
       true},
      {"credentials without a server", credentials, std::nullopt, true},
      {"an empty server", "Servidor=\r\n", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Sections stand before and after [Rede], so its keys must be found in the middle of a text
    // and end at [Janela]. This relies on each case's lines ending in a line break.
    const std::string text = "[Principal]\r\nNick=Ana\r\n[Rede]\r\n" + c.rede + "[Janela]\r\n";
    std::vector<std::string> problems;
    const Switches s = ReadSwitches(text, &problems);
    // Ends the test on a mismatch, before the checks below read through an empty optional.
    ASSERT_EQ(s.relay.has_value(), c.relay.has_value());
    if (c.relay) {
      EXPECT_EQ(s.relay->address, c.relay->address);
      EXPECT_EQ(s.relay->port, c.relay->port);
      EXPECT_EQ(s.relay->user, c.relay->user);
      EXPECT_EQ(s.relay->password.reveal(), c.relay->password);
    }
    // A refused entry gives exactly one line, even when the server and the credentials could both
    // be blamed.
    ASSERT_EQ(problems.size(), c.problem ? 1u : 0u);
    for (const std::string& line : problems) {
      // Which key and why, never what the credentials hold.
      EXPECT_NE(line.find("[Rede] "), std::string::npos) << line;
      EXPECT_EQ(line.find(kUser), std::string::npos) << line;
      EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
      // Part of the overlong user name of the 513-byte case, which a line must not quote either.
      EXPECT_EQ(line.find("uuuu"), std::string::npos) << line;
    }
    // The switches beside it are read as ever.
    EXPECT_TRUE(s.router && s.discovery && s.tunnel && s.alert && s.log);
    // Without anywhere for the lines, the same reading.
    EXPECT_EQ(ReadSwitches(text).relay.has_value(), c.relay.has_value());
  }
}

// Covers copy and move, by constructor and by assignment. The source of a move must end up empty,
// so the password does not stay behind in a second place.
TEST(Secret, CopiesAndMovesKeepTheTextAndAMovedOneIsEmpty) {
  Secret a(kPassword);
  Secret b = a;
  EXPECT_EQ(b.reveal(), kPassword);
  Secret c = std::move(a);
  EXPECT_EQ(c.reveal(), kPassword);
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): it is wiped, as said
  // b already holds text here, so this move has to replace it as well as empty c.
  b = std::move(c);
  EXPECT_EQ(b.reveal(), kPassword);
  EXPECT_TRUE(c.empty());  // NOLINT(bugprone-use-after-move)
  Secret d;
  d = b;
  EXPECT_EQ(d.reveal(), kPassword);
  // Through the reference, d is assigned to itself. An assignment that wiped its target before
  // copying would lose the text here.
  const Secret& same = d;
  d = same;
  EXPECT_EQ(d.reveal(), kPassword);
}

// Each switch is on unless its key says "0"; ReceberMapas lives in [Jogo].
TEST(Switches, ReceivingMapsIsOnUnlessTheGameSectionSaysZero) {
  // The value must be exactly "0" to switch receiving off: "no" leaves it on, and so does a "0"
  // under [Rede].
  const struct {
    const char* text;
    bool receiveMaps;
  } cases[] = {
      {"", true},
      {"[Jogo]\r\nReceberMapas=1\r\n", true},
      {"[Jogo]\r\nReceberMapas=0\r\n", false},
      {"[Rede]\r\nReceberMapas=0\r\n", true},  // another section's key
      {"[Jogo]\r\nReceberMapas=no\r\n", true},
  };
  for (const auto& c : cases) {
    const Switches s = ReadSwitches(c.text);
    EXPECT_EQ(s.receiveMaps, c.receiveMaps) << c.text;
    // ReceberMapas=0 must not reach a neighbouring switch, not even when it stands in [Rede].
    EXPECT_TRUE(s.router);
  }
}

}  // namespace
}  // namespace vh
