// Windows command lines, for the systems that start a program from an argument vector.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vh {

// Cuts an unquoted Windows command line into its arguments: runs of blanks and tabs separate them,
// and every other byte, quotes included, belongs to an argument. Where the game is started without
// a command line (an argument vector instead), this gives it the arguments Windows would.
std::vector<std::string> SplitArguments(std::string_view commandLine);

}  // namespace vh
