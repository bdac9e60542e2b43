/*
 * Pins how a typed line is sorted into nothing, chat or a command, and what a command carries.
 * Only a slash as the very first character makes a command; names match in any case, and arguments
 * lose the blanks around them but keep their own case.
 */
#include "lobby/commands.h"

#include <gtest/gtest.h>

namespace vh {
namespace {

TEST(ParseChatInput, ChatLinesAreTakenAsTyped) {
  EXPECT_TRUE(ParseChatInput("").empty);
  // A blank or a letter before the slash leaves the line as chat, with its text untouched.
  for (const char* line : {"oi", " /cls", "a/cls", "ÿ"}) {
    const ChatInput in = ParseChatInput(line);
    EXPECT_TRUE(in.isChat) << line;
    EXPECT_EQ(in.text, line);
  }
}

TEST(ParseChatInput, CommandsTable) {
  struct Case {
    const char* typed;
    bool showIp, clearLog, ping;
    // No value and an empty one differ: "/kick" sets nothing, while "/kick " is a kick with an
    // empty name.
    std::optional<std::string> changeIp, kick;
  };
  // "/changeip" needs no blank before its argument, but "/kick" does, so "/kickBob" sets nothing.
  // One line can fill two fields: "/changeip kick bob" gives both "kick bob" and "bob".
  const Case cases[] = {
      {"/showip", true, false, false, {}, {}},
      {"/SHOWIP", true, false, false, {}, {}},
      {"/showip ", false, false, false, {}, {}},  // the whole text is compared
      {"/cls", false, true, false, {}, {}},
      {"/Cls", false, true, false, {}, {}},
      {"/CLRSCR", false, true, false, {}, {}},
      {"/cls ", false, false, false, {}, {}},
      {"/ping", false, false, true, {}, {}},
      {"/ping now", false, false, false, {}, {}},
      {"/changeip 1.2.3.4", false, false, false, "1.2.3.4", {}},
      {"/changeip1.2.3.4", false, false, false, "1.2.3.4", {}},
      {"/ChangeIP \t 10.0.0.9 \r", false, false, false, "10.0.0.9", {}},
      {"/changeip", false, false, false, "", {}},
      {"/changeip kick bob", false, false, false, "kick bob", "bob"},
      {"/kick Bob", false, false, false, {}, "Bob"},
      {"/KICK Bob", false, false, false, {}, "Bob"},
      {"/kick   Bob  ", false, false, false, {}, "Bob"},
      {"/kick", false, false, false, {}, {}},
      {"/kickBob", false, false, false, {}, {}},
      {"/kick ", false, false, false, {}, ""},
      {"/", false, false, false, {}, {}},
      {"/who", false, false, false, {}, {}},
  };
  for (const auto& c : cases) {
    const ChatInput in = ParseChatInput(c.typed);
    // An unknown command such as "/who" sets no field, yet it must not count as chat either.
    EXPECT_FALSE(in.isChat) << c.typed;
    EXPECT_EQ(in.showIp, c.showIp) << c.typed;
    EXPECT_EQ(in.clearLog, c.clearLog) << c.typed;
    EXPECT_EQ(in.ping, c.ping) << c.typed;
    EXPECT_EQ(in.changeIp, c.changeIp) << c.typed;
    EXPECT_EQ(in.kick, c.kick) << c.typed;
  }
}

}  // namespace
}  // namespace vh
