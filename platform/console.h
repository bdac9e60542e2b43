// The terminal of a command-line tool.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vh {

// Shows `prompt` on the standard error and reads one line from the standard input without
// showing what is typed (when the input is a terminal). The line comes as UTF-8, without its line
// ending; nullopt when the input has ended.
std::optional<std::string> ReadSecretLine(std::string_view prompt);

}  // namespace vh
