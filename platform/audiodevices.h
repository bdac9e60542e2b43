// Whether the system's list of audio devices can be asked for at all.
#pragma once

#include <optional>
#include <string>

namespace vh {

// Why the audio device list cannot be had, or nullopt when it can. On Windows the list comes
// from the multimedia device enumerator: under Wine with its PulseAudio driver and no sound
// server, creating one fails with E_FAIL (0x80004005), and Qt Multimedia 6.4 keeps the null
// enumerator and reads through it as soon as it is asked for a device. Elsewhere Qt asks the
// sound server itself and lists nothing when there is none, so the answer is always nullopt.
std::optional<std::string> AudioDeviceListUnavailable();

}  // namespace vh
