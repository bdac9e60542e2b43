// The clip list under load: what a play of an already-loaded clip costs, that it allocates
// nothing and opens no file, and what a flood of chat cues costs the player and the mixer.
//
// Plays through the default audio output when there is one (PULSE_SERVER names the server),
// otherwise through the same mixer without a device, so the figures exist on any machine.
// Prints "name: value unit" lines.
#include <dlfcn.h>
#include <fcntl.h>

#include <QGuiApplication>
#include <QThread>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "sound/clipplayer.h"
#include "sound/cues.h"
#include "sound/mixer.h"
#include "sound/sinkoutput.h"

// --- Counting on the measuring thread only (the sound server's threads go their own way) ----

namespace {
thread_local bool counting = false;
std::atomic<long> allocations{0};
std::atomic<long> fileOpens{0};

void CountOpen() {
  if (counting) ++fileOpens;
}
}  // namespace

void* operator new(std::size_t size) {
  if (counting) ++allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

// Every way a file is opened here or in the libraries comes through one of these.
extern "C" {
int open(const char* path, int flags, ...) {
  CountOpen();
  va_list args;
  va_start(args, flags);
  const auto mode = static_cast<mode_t>(va_arg(args, int));
  va_end(args);
  using Fn = int (*)(const char*, int, ...);
  static const auto real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "open"));
  return real(path, flags, mode);
}
int open64(const char* path, int flags, ...) {
  CountOpen();
  va_list args;
  va_start(args, flags);
  const auto mode = static_cast<mode_t>(va_arg(args, int));
  va_end(args);
  using Fn = int (*)(const char*, int, ...);
  static const auto real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "open64"));
  return real(path, flags, mode);
}
int openat(int dir, const char* path, int flags, ...) {
  CountOpen();
  va_list args;
  va_start(args, flags);
  const auto mode = static_cast<mode_t>(va_arg(args, int));
  va_end(args);
  using Fn = int (*)(int, const char*, int, ...);
  static const auto real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "openat"));
  return real(dir, path, flags, mode);
}
FILE* fopen(const char* path, const char* mode) {
  CountOpen();
  using Fn = FILE* (*)(const char*, const char*);
  static const auto real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "fopen"));
  return real(path, mode);
}
}

namespace {

using Clock = std::chrono::steady_clock;

// Resident memory of this process, from /proc.
long RssKiB() {
  long kib = 0;
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
      if (std::sscanf(line, "VmRSS: %ld", &kib) == 1) break;
    }
    std::fclose(f);
  }
  return kib;
}

double NsSince(Clock::time_point start, long calls) {
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
         static_cast<double>(calls);
}

// The mixer without a device: what SinkOutput does on a machine that has one.
class DeviceLessOutput : public vh::ClipOutput {
 public:
  explicit DeviceLessOutput(vh::Mixer& mixer) : mixer_(mixer) {}
  bool IsOpen() const override { return true; }
  std::optional<std::int64_t> LengthMs(int) const override { return 1200; }
  std::int64_t NowMs() const override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
        .count();
  }
  void Start(int clip) override { mixer_.Start(clip); }

 private:
  vh::Mixer& mixer_;
};

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);

  // Set-up, as the main window does it.
  auto start = Clock::now();
  auto output = std::make_unique<vh::SinkOutput>(vh::ClipResources());
  std::printf("sound_setup: %.2f ms\n", NsSince(start, 1) / 1e6);
  const bool device = output->IsOpen();
  std::printf("audio_device: %d present\n", device ? 1 : 0);

  vh::Mixer spare(std::vector<vh::MonoPcm>(vh::kClipCount, vh::MonoPcm{{0.5f}, 11025}), 11025);
  vh::ClipPlayer player(device ? std::unique_ptr<vh::ClipOutput>(std::move(output))
                               : std::make_unique<DeviceLessOutput>(spare));
  const int clip = 8;  // "cool", 0.85 s
  const std::int64_t length = player.output().LengthMs(clip).value_or(1200);

  // A burst makes the copies; once they have ended, the same burst only reuses them.
  constexpr long kBurst = 200;
  for (long i = 0; i < kBurst; ++i) player.PlayClip(clip);
  QThread::msleep(static_cast<unsigned long>(length + 200));

  allocations = 0;
  fileOpens = 0;
  counting = true;
  start = Clock::now();
  for (long i = 0; i < kBurst; ++i) player.PlayClip(clip);
  const double perRepeat = NsSince(start, kBurst);
  counting = false;
  std::printf("clip_repeat_play: %.0f ns/call\n", perRepeat);
  std::printf("clip_repeat_play_allocations: %ld count\n", allocations.load());
  std::printf("clip_repeat_play_file_opens: %ld count\n", fileOpens.load());
  std::printf("clip_copies_after_repeat: %zu count\n", player.CopyCount(clip));

  // A flood: 20,000 chat lines full of trigger phrases at full speed, each play a new copy
  // while the earlier ones still sound.
  constexpr long kLines = 20000;
  const std::string line =
      "Ana: go ready rock cool shake sob arg see you time to kick what a mess where are you";
  long plays = 0;
  const long rssBefore = RssKiB();
  start = Clock::now();
  for (long i = 0; i < kLines; ++i) {
    for (int c : vh::CueClips(line)) {
      player.PlayClip(c);
      ++plays;
    }
  }
  std::printf("flood_play: %.0f ns/call\n", NsSince(start, plays));
  std::size_t copies = 0;
  for (int c = 0; c < vh::kClipCount; ++c) copies += player.CopyCount(c);
  std::printf("flood_copies: %zu count\n", copies);
  std::printf("flood_copy_bookkeeping: %.0f KiB\n", copies * sizeof(std::int64_t) / 1024.0);
  std::printf("flood_rss_growth: %ld KiB\n", RssKiB() - rssBefore);
  // The output plays the flood out; a second flood then reuses the copies the first made.
  QThread::msleep(static_cast<unsigned long>(5000));
  for (long i = 0; i < kLines; ++i) {
    for (int c : vh::CueClips(line)) player.PlayClip(c);
  }
  std::printf("second_flood_rss_growth: %ld KiB\n", RssKiB() - rssBefore);

  // The mixer's side of such a flood: every clip sounding with the most voices it keeps.
  std::vector<vh::MonoPcm> long_clips(vh::kClipCount,
                                      vh::MonoPcm{std::vector<float>(11025 * 4, 0.01f), 11025});
  vh::Mixer mixer(std::move(long_clips), 11025);
  std::vector<float> period(110);  // 10 ms
  for (std::size_t v = 0; v < vh::Mixer::kVoicesPerClip; ++v) {
    for (int c = 0; c < vh::kClipCount; ++c) mixer.Start(c);
    mixer.Render(period.data(), 1);
  }
  constexpr long kPeriods = 200;
  start = Clock::now();
  for (long i = 0; i < kPeriods; ++i) mixer.Render(period.data(), period.size());
  std::printf("mixer_voices: %zu count\n", mixer.ActiveVoices());
  std::printf("mixer_render_10ms_at_most_voices: %.1f us\n", NsSince(start, kPeriods) / 1e3);
  return 0;
}
