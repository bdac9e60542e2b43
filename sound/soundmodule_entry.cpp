// The sound module's entry (sound/soundmodule.h): the one symbol the program looks up in it.
#include <QtGlobal>

#include "sound/sinkoutput.h"
#include "sound/soundmodule.h"

extern "C" Q_DECL_EXPORT vh::ClipOutput* vh_open_sound_output(const vh::SilenceNote* note) {
  return new vh::SinkOutput(vh::ClipResources(), std::nullopt,
                            note ? *note : vh::SilenceNote(vh::NoteOnStandardError));
}

// The entry's type is the one the program casts it to.
static_assert(std::is_same_v<decltype(&vh_open_sound_output), vh::SoundModuleEntry>);
