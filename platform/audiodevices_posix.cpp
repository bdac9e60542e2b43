/*
 * Answers nullopt at once, without asking the system anything.
 */
#include "platform/audiodevices.h"

namespace vh {

std::optional<std::string> AudioDeviceListUnavailable() {
  return std::nullopt;
}

}  // namespace vh
