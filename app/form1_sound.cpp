// Sound cues of the main window.
#include "app/form1.h"
#include "base/text.h"
#include "platform/clock.h"
#include "sound/clipplayer.h"
#include "sound/clips.h"
#include "sound/cues.h"
#include "sound/soundmodule.h"

namespace vh {

namespace {

// The sound output, opened at the first clip: loading the sound module (Qt Multimedia and the
// sound system's libraries), reaching the sound server and decoding the clips are no part of the
// program's start. The start panel plays nothing; the lobby's first clip is the greeting, and it
// plays during the greeting's own pause.
class DeferredOutput : public ClipOutput {
 public:
  bool IsOpen() const override { return Get().IsOpen(); }
  std::optional<std::int64_t> LengthMs(int clip) const override { return Get().LengthMs(clip); }
  std::int64_t NowMs() const override { return Get().NowMs(); }
  void Start(int clip) override { Get().Start(clip); }

 private:
  ClipOutput& Get() const {
    if (!output_) output_ = OpenSoundModule();
    return *output_;
  }
  mutable std::unique_ptr<ClipOutput> output_;
};

}  // namespace

void TForm1::CreateSound() {
  DXWaveList1 = new ClipPlayer(std::make_unique<DeferredOutput>());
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

void TForm1::PlayCue(Cue cue) {
  switch (cue) {
    case Cue::ReservedNick:
      PlayClip(kReservedNickClip);
      break;
    case Cue::PlayerLeft:
      PlayClip(kPlayerLeftClip);
      break;
    case Cue::Return:
      PlayClip(kReturnClip);
      break;
  }
}

void TForm1::PlaySoundCues(const std::string& line) {
  for (int clip : CueClips(line)) PlayClip(clip);
}

}  // namespace vh
