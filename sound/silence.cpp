/*
 * Builds the line that says why sound is off, and writes such lines to standard error, flushed at
 * once.
 */
#include "sound/silence.h"

#include <cstdio>

namespace vh {

void NoteOnStandardError(const QString& line) {
  std::fputs((line + QLatin1Char('\n')).toLocal8Bit().constData(), stderr);
  std::fflush(stderr);
}

QString SilenceLine(const QString& why) {
  return QStringLiteral("Som desligado: ") + why;
}

}  // namespace vh
