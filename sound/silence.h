// The one line that says why the clips are silent, wherever the silence comes from: the sound
// module that did not load (sound/soundmodule.h) or the output that failed (sound/sinkoutput.h).
#pragma once

#include <QString>
#include <functional>

namespace vh {

// Hears the line; any thread may say it.
using SilenceNote = std::function<void(const QString& line)>;
// Writes the line on standard error, in the system's 8-bit encoding.
void NoteOnStandardError(const QString& line);
// "Som desligado: " and why.
QString SilenceLine(const QString& why);

}  // namespace vh
