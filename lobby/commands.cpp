/*
 * Sorts a typed line into nothing, chat or a command, matching on a folded copy so that arguments
 * keep their typed case. An unknown command returns with every field unset.
 */
#include "lobby/commands.h"

#include "base/text.h"

namespace vh {

ChatInput ParseChatInput(std::string_view typed) {
  ChatInput in;
  if (typed.empty()) {
    in.empty = true;
    return in;
  }
  if (typed.front() != '/') {
    in.isChat = true;
    in.text = std::string(typed);
    return in;
  }
  std::string c(typed.substr(1));
  const std::string folded = FoldAscii(c);
  in.showIp = folded == "showip";
  in.clearLog = folded == "cls" || folded == "clrscr";
  in.ping = folded == "ping";
  if (folded.starts_with("changeip")) {
    c = std::string(TrimControl(std::string_view(c).substr(8)));
    in.changeIp = c;
  }
  if (FoldAscii(c).starts_with("kick ")) {
    in.kick = std::string(TrimControl(std::string_view(c).substr(5)));
  }
  return in;
}

}  // namespace vh
