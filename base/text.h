// 8-bit text. Everything that travels or is stored is Windows-1252 bytes held in std::string;
// these helpers convert only where text meets UTF-8 (sources, the screen, the file system).
#pragma once

#include <string>
#include <string_view>

namespace vh {

// A-Z to a-z; every other byte unchanged.
std::string FoldAscii(std::string_view text);

// Removes leading and trailing bytes 0x00-0x20 (blanks and control characters).
std::string_view TrimControl(std::string_view text);

// Windows-1252 -> UTF-8. The five bytes that code page leaves undefined map to U+0081 etc.
std::string Utf8FromCp1252(std::string_view cp1252);
// UTF-8 -> Windows-1252; a character the code page lacks becomes '?'.
std::string Cp1252FromUtf8(std::string_view utf8);

// For literals written in UTF-8 in the sources: W("Você") is the Windows-1252 text.
inline std::string W(std::string_view utf8) {
  return Cp1252FromUtf8(utf8);
}

}  // namespace vh
