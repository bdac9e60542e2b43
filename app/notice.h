#pragma once

#include <QString>

#include "app/version.h"

namespace vh {
// The main window's title and the About box's first line.
inline const QString kTitle = QStringLiteral("Vesk Holvane v" VH_VERSION);
// The line under the lobby (with its shadow) and at the end of the About box.
inline const QString kNoticeLine = QStringLiteral("Bom jogo! Vesk Holvane");
}  // namespace vh
