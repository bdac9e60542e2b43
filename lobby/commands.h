// What a line typed into the chat box asks for.
//
//   line     = chat / "/" command      ; a line that does not start with '/' is chat, as typed
//   command  = "showip" / "cls" / "clrscr" / "ping"     ; whole text, A-Z folded
//            / "changeip" argument                      ; first 8 characters, folded
//            / "kick " nickname                         ; first 5 characters, folded
//
// The tests run in this order on the text as the earlier ones left it, so "/changeip kick bob"
// is a rejected address and then a kick of "bob". Who may run what (host, connected client) is
// the window's business; this only reads the text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vh {

struct ChatInput {
  bool empty = false;   // nothing typed: nothing happens
  bool isChat = false;  // a chat line: `text` as typed
  std::string text;
  bool showIp = false;
  bool clearLog = false;
  bool ping = false;
  std::optional<std::string> changeIp;  // the trimmed argument, not yet checked
  std::optional<std::string> kick;      // the trimmed nickname
};

ChatInput ParseChatInput(std::string_view typed);

}  // namespace vh
