/*
 * Converts between Windows-1252 and UTF-8 by way of code points: Decode and AppendUtf8 lead one
 * way, a small UTF-8 reader and Encode the other. Both directions share the kHigh table, so each
 * single byte, even an undefined one, survives the trip to UTF-8 and back. The way from UTF-8 can
 * lose text, since what has no byte becomes '?'.
 */
#include "base/text.h"

#include <array>
#include <cstdint>

namespace vh {
namespace {

// 0x80-0x9F of Windows-1252; the rest of the code page is Latin-1.
constexpr std::array<char32_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char32_t Decode(unsigned char b) {
  return (b >= 0x80 && b < 0xA0) ? kHigh[b - 0x80] : b;
}

int Encode(char32_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<int>(c);
  // U+20AC sits at index 0 and gives 0x80; U+0080 is not in the table and gives -1.
  for (int i = 0; i < 32; ++i) {
    if (kHigh[i] == c) return 0x80 + i;
  }
  return -1;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    // Three bytes are enough, as no entry of kHigh exceeds U+2122. Byte 0x80 becomes U+20AC,
    // written E2 82 AC.
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

std::string FoldAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The result points into the caller's bytes and must not outlive them.
std::string_view TrimControl(std::string_view text) {
  // Without the cast, a signed char would make accented letters negative and trim them as control
  // characters.
  auto low = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!text.empty() && low(text.front())) text.remove_prefix(1);
  while (!text.empty() && low(text.back())) text.remove_suffix(1);
  return text;
}

std::string Utf8FromCp1252(std::string_view cp1252) {
  std::string out;
  out.reserve(cp1252.size());
  for (char ch : cp1252) AppendUtf8(out, Decode(static_cast<unsigned char>(ch)));
  return out;
}

std::string Cp1252FromUtf8(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    char32_t c = b;
    std::size_t len = 1;
    // The lead byte gives the length and the top bits of the character: C3 89 starts with 3, and
    // (3 << 6) | 9 is 0xC9, É.
    if (b >= 0xF0) {
      len = 4;
      c = b & 0x07;
    } else if (b >= 0xE0) {
      len = 3;
      c = b & 0x0F;
    } else if (b >= 0xC0) {
      len = 2;
      c = b & 0x1F;
    } else if (b >= 0x80) {
      out.push_back('?');  // a stray continuation byte
      ++i;
      continue;
    }
    // A sequence cut off by the end of the text becomes a single '?'.
    if (i + len > utf8.size()) {
      out.push_back('?');
      break;
    }
    for (std::size_t k = 1; k < len; ++k)
      c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    const int e = Encode(c);
    out.push_back(e < 0 ? '?' : static_cast<char>(e));
    i += len;
  }
  return out;
}

}  // namespace vh
