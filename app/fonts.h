// The faces the windows are drawn with, each named with the faces that stand in for it.
//
// A face that is missing is not left to the toolkit's own choice: Qt's Windows font database
// (GDI; the Windows build has no DirectWrite) then tries Windows' fall-backs ("MS Shell Dlg 2",
// Arial, the East Asian faces) and, when those are missing too, takes the first face of its list
// that covers the script. Wine 8 as Debian 12 installs it lists only the system's fontconfig faces
// (not those of fonts-wine: no "MS Sans Serif", no Tahoma), and that first face was "DejaVu Math
// TeX Gyre": a math face whose Windows line metrics are 4.27 em tall, 46 pixels at 11, which a
// single-line edit centres in its 21-pixel box, so that its text and caret were drawn above the
// box and never showed. Each list below ends in faces that Windows has (Tahoma and
// Microsoft Sans Serif since Windows 2000, Lucida Console, Courier New) and in the ones this
// program's package list installs on Linux (fonts-dejavu-core), which Wine sees too.
#pragma once

#include <QFont>

namespace vh {

// The settings dialog's "MS Sans Serif", 11 pixels.
QFont DialogFont();
// The main window's "Verdana" at PIXELS pixels.
QFont VerdanaFont(int pixels, bool bold = false);
// The chat's fixed-pitch "Fixedsys", 11 pixels.
QFont FixedsysFont();
// The system's default font (message boxes, input boxes) with the proportional stand-ins after
// its own faces: where the system's face is there, nothing changes.
QFont WithStandIns(QFont systemFont);

}  // namespace vh
