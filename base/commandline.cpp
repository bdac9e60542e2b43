/*
 * One pass over the bytes gathers an argument until a blank or tab closes it.
 */
#include "base/commandline.h"

namespace vh {

std::vector<std::string> SplitArguments(std::string_view commandLine) {
  std::vector<std::string> out;
  std::string current;
  bool inArgument = false;
  for (char c : commandLine) {
    if (c == ' ' || c == '\t') {
      if (inArgument) out.push_back(std::move(current));
      // The move leaves current in an unspecified state, hence the clear.
      current.clear();
      inArgument = false;
    } else {
      current.push_back(c);
      inArgument = true;
    }
  }
  if (inArgument) out.push_back(std::move(current));
  return out;
}

}  // namespace vh
