#include "settings/nickname.h"

namespace vh {

std::string WithoutNickSeparators(std::string_view nick) {
  std::string out;
  for (char c : nick) {
    if (c != '-' && c != ',' && c != ' ' && c != ':' && c != '\xFF') out.push_back(c);
  }
  return out;
}

}  // namespace vh
