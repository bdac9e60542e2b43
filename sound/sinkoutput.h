// The clip list's sound output: the clips decoded into memory at start-up and mixed into one
// QAudioSink of an audio output device.
//
// The sink runs on a thread of its own. The user-interface thread blocks on purpose (the
// greeting's pause, message boxes) and a sink fed from it would fall silent meanwhile. One
// stream serves every copy: a stream per copy, as QSoundEffect makes, runs into the sound
// server's limit of streams per sink under a flood of chat lines (see README, Sound).
//
// Every failure of the output ends in silence, never in a message box: no device list, no
// device, a device that does not open (or never finishes opening), a sound server that goes away.
// The output then stays closed, every play returns at once, and one line says why.
#pragma once

#include <QAudioDevice>
#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "sound/clipplayer.h"
#include "sound/silence.h"

class QThread;

namespace vh {

class Mixer;

// Open until the output fails; then closed for good, and the failure noted once.
class OutputState {
 public:
  explicit OutputState(SilenceNote note) : note_(std::move(note)) {}
  bool open() const { return open_.load(); }
  void Opened() { open_.store(true); }
  // Any thread; only the first failure is noted.
  void Fail(const QString& why);
  // The output's thread, once the sink's start has returned.
  void Started() { started_.store(true); }
  bool started() const { return started_.load(); }

 private:
  std::atomic<bool> open_{false};
  std::atomic<bool> started_{false};
  std::atomic<bool> failed_{false};
  SilenceNote note_;
};

class SinkOutput : public QObject, public ClipOutput {
  Q_OBJECT
 public:
  // `files` are the clips' resource paths in index order; `device` is the output to open,
  // nullopt for the system's default one. A missing device leaves the output closed. `note`
  // hears the one line that says why the output is or went silent.
  explicit SinkOutput(const std::vector<QString>& files,
                      std::optional<QAudioDevice> device = std::nullopt,
                      SilenceNote note = NoteOnStandardError);
  ~SinkOutput() override;

  bool IsOpen() const override;
  std::optional<std::int64_t> LengthMs(int clip) const override;
  std::int64_t NowMs() const override;
  void Start(int clip) override;

  // Clips are heard only while the application is the active one.
  bool muted() const;

 private:
  std::vector<std::optional<std::int64_t>> lengths_;
  std::shared_ptr<Mixer> mixer_;
  // Shared with the sink's thread, which may outlive this object when the sound system hangs.
  std::shared_ptr<OutputState> state_;
  QThread* thread_ = nullptr;
  QObject* worker_ = nullptr;  // lives in thread_ and owns the sink
};

// The twenty clips' resource paths (":/assets/clips/..."), in index order.
std::vector<QString> ClipResources();

}  // namespace vh
