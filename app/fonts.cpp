#include "app/fonts.h"

#include <QStringList>

namespace vh {
namespace {

// On Linux, right after the face the layout was drawn with: the look stays what it was where that
// face is missing. Then the Windows faces, for a Windows without the named face.
const QStringList kProportionalStandIns = {QStringLiteral("DejaVu Sans"),
                                           QStringLiteral("Microsoft Sans Serif"),
                                           QStringLiteral("Tahoma")};
const QStringList kFixedPitchStandIns = {QStringLiteral("DejaVu Sans Mono"),
                                         QStringLiteral("Lucida Console"),
                                         QStringLiteral("Courier New")};

QFont Face(const QString& family, const QStringList& standIns, QFont::StyleHint hint, int pixels) {
  QFont f;
  f.setFamilies(QStringList{family} + standIns);
  f.setStyleHint(hint);
  f.setPixelSize(pixels);
  return f;
}

}  // namespace

QFont DialogFont() {
  return Face(QStringLiteral("MS Sans Serif"), kProportionalStandIns, QFont::SansSerif, 11);
}

QFont VerdanaFont(int pixels, bool bold) {
  QFont f = Face(QStringLiteral("Verdana"), kProportionalStandIns, QFont::SansSerif, pixels);
  f.setBold(bold);
  return f;
}

QFont FixedsysFont() {
  QFont f = Face(QStringLiteral("Fixedsys"), kFixedPitchStandIns, QFont::TypeWriter, 11);
  f.setFixedPitch(true);
  return f;
}

QFont WithStandIns(QFont systemFont) {
  QStringList families = systemFont.families();
  for (const QString& f : kProportionalStandIns)
    if (!families.contains(f)) families.append(f);
  systemFont.setFamilies(families);
  return systemFont;
}

}  // namespace vh
