// The sound output lives in a module of its own, vesk-holvane-som (.so or .dll), loaded the first
// time a clip is played. Qt Multimedia and the sound system's libraries it brings (on Linux 13 more
// libraries and about 3 MiB, PulseAudio's among them; Media Foundation on Windows) are then no part
// of the program's start: the start panel plays nothing, and the lobby's first clip, the host's
// greeting, plays during the greeting's own pause of 1.5 s.
#pragma once

#include <QString>
#include <memory>

#include "sound/clipplayer.h"
#include "sound/silence.h"

namespace vh {

// The module's one entry, resolved by name: the output of the twenty clips (sound/sinkoutput.h),
// made with `note`, which it keeps a copy of.
inline constexpr const char* kSoundModuleEntry = "vh_open_sound_output";
using SoundModuleEntry = ClipOutput* (*)(const SilenceNote* note);

// Loads the module and opens its output. When the module cannot be loaded the output stays closed
// (every play returns at once) and `note` hears why, once.
std::unique_ptr<ClipOutput> OpenSoundModule(SilenceNote note = NoteOnStandardError);

// The module is looked for beside the executable, then where the Debian package installs it
// (/usr/lib/x86_64-linux-gnu/vesk-holvane, VH_SOUND_MODULE_DIR in CMakeLists.txt). Tests and
// benchmarks, whose executables live in folders of their own, name the build folder with this.
void SetSoundModuleFolder(const QString& folder);

}  // namespace vh
