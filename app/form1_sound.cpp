// Sound cues of the main window.
#include <QEvent>
#include <QTimer>

#include "app/form1.h"
#include "base/text.h"
#include "platform/clock.h"
#include "sound/clipplayer.h"
#include "sound/cues.h"
#include "sound/sinkoutput.h"

namespace vh {

namespace {

// The sound output, opened at the first clip or once the window has first been drawn, whichever
// comes first: reaching the sound server and decoding the clips must not hold up the first
// paint, and no clip can play before the lobby opens anyway.
class DeferredOutput : public ClipOutput {
 public:
  bool IsOpen() const override { return Get().IsOpen(); }
  std::optional<std::int64_t> LengthMs(int clip) const override { return Get().LengthMs(clip); }
  std::int64_t NowMs() const override { return Get().NowMs(); }
  void Start(int clip) override { Get().Start(clip); }
  void Open() const { Get(); }

 private:
  ClipOutput& Get() const {
    if (!output_) output_ = std::make_unique<SinkOutput>(ClipResources());
    return *output_;
  }
  mutable std::unique_ptr<SinkOutput> output_;
};

// Opens the output right after the window's first paint has been handled.
class OpenAfterFirstPaint : public QObject {
 public:
  OpenAfterFirstPaint(QWidget* window, const DeferredOutput* output)
      : QObject(window), output_(output) {
    window->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == QEvent::Paint) {
      watched->removeEventFilter(this);
      QTimer::singleShot(0, this, [this] {
        output_->Open();
        deleteLater();
      });
    }
    return false;
  }

 private:
  const DeferredOutput* output_;
};

}  // namespace

void TForm1::CreateSound() {
  auto output = std::make_unique<DeferredOutput>();
  new OpenAfterFirstPaint(this, output.get());
  DXWaveList1 = new ClipPlayer(std::move(output));
  // The clip list goes with the window; the lambda needs nothing of the window itself.
  connect(this, &QObject::destroyed, [player = DXWaveList1] { delete player; });
}

void TForm1::PlayClip(int index) {
  if (onPlayClip) onPlayClip(index);
  if (DXWaveList1) DXWaveList1->PlayClip(index);
}

void TForm1::PlayGreeting() {
  ReseedRandomFromClock();
  PlayClip(RandomUpTo(6));
  // Not a wait for the clip: a longer one plays on after the pause.
  BlockingSleep(1500);
}

void TForm1::PlaySoundCues(const std::string& line) {
  for (int clip : CueClips(line)) PlayClip(clip);
}

}  // namespace vh
