// Where Windows-1252 text meets Qt's strings (the screen, file names).
#pragma once

#include <QString>
#include <string>
#include <string_view>

#include "base/text.h"

namespace vh {

inline QString Q(std::string_view cp1252) {
  const std::string utf8 = Utf8FromCp1252(cp1252);
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

inline std::string B(const QString& text) {
  return Cp1252FromUtf8(text.toStdString());
}

}  // namespace vh
