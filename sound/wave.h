// Reading a RIFF WAVE file held in memory.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace vh {

// One channel of samples in -1..1 at the rate they were recorded at.
struct MonoPcm {
  std::vector<float> samples;
  int rate = 0;
};

// Uncompressed PCM of 8 bits (unsigned) or 16 bits (signed), one or two channels; two are
// averaged. nullopt for anything else, for a truncated file, or for one without samples.
std::optional<MonoPcm> DecodeWave(std::string_view file);

}  // namespace vh
