// Start-up time and memory: from the start of the process until its main window has first been
// painted, offscreen, with a complete settings file; and its peak resident memory over that and
// the second that follows (so work put off until after the first paint counts too). Against a
// bare Qt Widgets program with one 640 by 319 window, run alternately in the same run; against
// the same window with one label, which shows what loading the fonts alone costs (any window
// with text pays it, so the targets are set against it); and against that labelled window over
// the program's background picture, which shows what the picture adds.
//
//   vh-bench-startup [runs]
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/child.h"
#include "bench/stats.h"

namespace vh::bench {
namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// A game folder with the executable and a few maps, and the settings file that names it.
fs::path MakeSettings() {
  const fs::path folder =
      fs::temp_directory_path() / ("vh-bench-startup-" + std::to_string(getpid()));
  fs::create_directories(folder);
  std::ofstream(folder / "duke3d_w32.exe") << "MZ";
  for (const char* map : {"E1L1.MAP", "E1L2.MAP", "E2L1.MAP", "DM1.MAP", "DM2.MAP"}) {
    std::ofstream(folder / map) << "map";
  }
  std::ofstream(folder / "ruzazezu.ini", std::ios::binary)
      << "[Principal]\r\nNick=Ana\r\nPasta=" << folder.string() << "\r\n";
  return folder;
}

struct Start {
  double ms;
  double peakMiB;
};

Start Measure(const std::vector<std::string>& argv) {
  const auto t0 = Clock::now();
  Child child(argv, {"QT_QPA_PLATFORM=offscreen"});
  const auto line = child.ReadLine(std::chrono::seconds(30));
  const auto t1 = Clock::now();
  if (!line || *line != "painted") throw std::runtime_error(argv[0] + " reported no paint");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const std::int64_t peak = child.Stop();
  // What it left running elsewhere (the sound server's side of its stream) settles before the
  // next start is timed.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  return {std::chrono::duration<double, std::milli>(t1 - t0).count(),
          static_cast<double>(peak) / (1024.0 * 1024.0)};
}

}  // namespace
}  // namespace vh::bench

int main(int argc, char** argv) {
  using namespace vh::bench;
  const int runs = argc > 1 ? std::atoi(argv[1]) : 10;
  try {
    const auto folder = MakeSettings();
    const std::string self = SelfFolder();
    const std::vector<std::string> app = {self + "/vh-bench-startup-app", folder.string()};
    const std::vector<std::string> bare = {self + "/vh-bench-startup-bare"};
    const std::vector<std::string> label = {self + "/vh-bench-startup-bare", "label"};
    const std::vector<std::string> picture = {self + "/vh-bench-startup-bare", "picture"};
    // One start of each first, unmeasured, so that both find the libraries in the page cache.
    Measure(app);
    Measure(bare);
    std::vector<double> appMs, appMiB, bareMs, bareMiB, labelMs, labelMiB, pictureMs, pictureMiB;
    for (int i = 0; i < runs; ++i) {
      const Start a = Measure(app);
      const Start b = Measure(bare);
      appMs.push_back(a.ms);
      appMiB.push_back(a.peakMiB);
      bareMs.push_back(b.ms);
      bareMiB.push_back(b.peakMiB);
      const Start l = Measure(label);
      labelMs.push_back(l.ms);
      labelMiB.push_back(l.peakMiB);
      const Start p = Measure(picture);
      pictureMs.push_back(p.ms);
      pictureMiB.push_back(p.peakMiB);
    }
    std::filesystem::remove_all(folder);
    Print("startup_time", Median(appMs), "ms");
    Print("startup_ref_time", Median(bareMs), "ms");
    PrintRatio("startup_time", Median(appMs), Median(bareMs));
    Print("startup_ref_label_time", Median(labelMs), "ms");
    PrintRatio("startup_time_to_label", Median(appMs), Median(labelMs));
    Print("startup_ref_picture_time", Median(pictureMs), "ms");
    PrintRatio("startup_time_to_picture", Median(appMs), Median(pictureMs));
    Print("startup_peak_rss", Median(appMiB), "MiB");
    Print("startup_ref_peak_rss", Median(bareMiB), "MiB");
    PrintRatio("startup_peak_rss", Median(appMiB), Median(bareMiB));
    Print("startup_ref_label_peak_rss", Median(labelMiB), "MiB");
    PrintRatio("startup_peak_rss_to_label", Median(appMiB), Median(labelMiB));
    Print("startup_ref_picture_peak_rss", Median(pictureMiB), "MiB");
    PrintRatio("startup_peak_rss_to_picture", Median(appMiB), Median(pictureMiB));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vh-bench-startup: %s\n", e.what());
    return 1;
  }
  return 0;
}
