// Order statistics and the one output format of every benchmark.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace vh::bench {

// The value below which `fraction` of the samples lie (nearest rank); 0 for no samples.
inline double Percentile(std::vector<double> samples, double fraction) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  const auto rank = static_cast<std::size_t>(std::ceil(fraction * samples.size()));
  return samples[std::clamp<std::size_t>(rank, 1, samples.size()) - 1];
}

inline double Median(const std::vector<double>& samples) {
  return Percentile(samples, 0.5);
}

// "name: value unit", one figure a line.
inline void Print(const std::string& name, double value, const std::string& unit,
                  int decimals = 1) {
  std::printf("%s: %.*f %s\n", name.c_str(), decimals, value, unit.c_str());
  std::fflush(stdout);
}

// "name_ratio: X", ours divided by the reference measured in the same run.
inline void PrintRatio(const std::string& name, double ours, double reference) {
  std::printf("%s_ratio: %.2f\n", name.c_str(), reference > 0 ? ours / reference : 0.0);
  std::fflush(stdout);
}

}  // namespace vh::bench
