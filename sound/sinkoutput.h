// The clip list's sound output: the clips decoded into memory at start-up and mixed into one
// QAudioSink of an audio output device.
//
// The sink runs on a thread of its own. The user-interface thread blocks on purpose (the
// greeting's pause, message boxes) and a sink fed from it would fall silent meanwhile. One
// stream serves every copy: a stream per copy, as QSoundEffect makes, runs into the sound
// server's limit of streams per sink under a flood of chat lines (see README, Sound).
#pragma once

#include <QAudioDevice>
#include <QObject>
#include <QString>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "sound/clipplayer.h"

class QThread;

namespace vh {

class Mixer;

class SinkOutput : public QObject, public ClipOutput {
  Q_OBJECT
 public:
  // `files` are the clips' resource paths in index order; `device` is the output to open,
  // nullopt for the system's default one. A missing device leaves the output closed.
  explicit SinkOutput(const std::vector<QString>& files,
                      std::optional<QAudioDevice> device = std::nullopt);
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
  // Cleared by the sink's thread when the device fails to open or is lost.
  std::shared_ptr<std::atomic<bool>> open_;
  QThread* thread_ = nullptr;
  QObject* worker_ = nullptr;  // lives in thread_ and owns the sink
};

// The twenty clips' resource paths (":/assets/clips/..."), in index order.
std::vector<QString> ClipResources();

}  // namespace vh
