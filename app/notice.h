#pragma once

#include <QString>

namespace vh {
// The line under the lobby (with its shadow) and at the end of the About box.
inline const QString kNoticeLine = QStringLiteral("Bom jogo! Vesk Holvane");
}  // namespace vh
