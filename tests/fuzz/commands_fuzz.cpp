// The chat command parser, fed any typed line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lobby/commands.h"

namespace {
void Check(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view typed(reinterpret_cast<const char*>(data), size);
  const vh::ChatInput in = vh::ParseChatInput(typed);
  Check(in.empty == typed.empty());
  Check(in.isChat == (!typed.empty() && typed.front() != '/'));
  if (in.isChat) Check(in.text == typed);
  const bool command = in.showIp || in.clearLog || in.ping || in.changeIp || in.kick;
  if (in.empty || in.isChat) Check(!command);
  // Whatever a command carries was typed after the slash.
  if (in.changeIp) Check(typed.find(*in.changeIp) != std::string_view::npos);
  if (in.kick) Check(typed.find(*in.kick) != std::string_view::npos);
  return 0;
}
