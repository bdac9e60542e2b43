/*
 * Looks up and edits entries in INI text held in memory, with thin wrappers that load and replace
 * a file. The text is cut into lines of offsets, each line is classified on its own, and a section
 * runs from its header to the next one. Reading and writing share this path, so an edit lands on
 * the very line that a lookup would find. An edit builds a new string from slices of the old text
 * around one entry.
 */
#include "settings/ini.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include "base/text.h"
#include "platform/files.h"

namespace vh::ini {
namespace {

// Counts '\r' as blank, so the one that a CRLF line keeps after the split at '\n' falls away in
// Trim.
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && FoldAscii(a) == FoldAscii(b);
}

// One line of the text: [begin, end) is its content, `next` where the line after it starts.
struct Line {
  std::size_t begin;
  std::size_t end;
  std::size_t next;
};

// "a\r\nb" gives {0, 2, 3} and {3, 4, 4}. A final line break adds no empty line after it, and
// empty text gives no lines.
std::vector<Line> SplitLines(std::string_view text) {
  std::vector<Line> lines;
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t newline = text.find('\n', begin);
    const std::size_t end = newline == std::string_view::npos ? text.size() : newline;
    lines.push_back({begin, end, newline == std::string_view::npos ? text.size() : newline + 1});
    begin = lines.back().next;
  }
  return lines;
}

// What a line means, read the way the profile functions read it.
struct Parsed {
  enum Kind { kBlank, kSection, kEntry } kind = kBlank;
  // Both views point into the parsed text and must not outlive it.
  std::string_view name;   // the section's or the key's
  std::string_view value;  // entries only
};

Parsed Parse(std::string_view line) {
  const std::string_view content = Trim(line);
  if (content.empty()) return {};
  if (content.front() == '[') {
    // The last ']' closes the name: "[a]b] x" names the section "a]b", and blanks inside the
    // brackets stay part of it. Without a ']' the line is read as an entry.
    const std::size_t close = content.rfind(']');
    if (close != std::string_view::npos)
      return {Parsed::kSection, content.substr(1, close - 1), {}};
  }
  // Only the first '=' splits, so "a=b=c" has the value "b=c". A line without one, even "; note",
  // becomes a key with an empty value and so counts as filled when SetValue looks for the last
  // filled line.
  const std::size_t equals = content.find('=');
  if (equals == std::string_view::npos) return {Parsed::kEntry, content, {}};
  return {Parsed::kEntry, Trim(content.substr(0, equals)), Trim(content.substr(equals + 1))};
}

// Where a section's lines are, as indices into the lines: the header, then its body up to the
// next header.
struct SectionSpan {
  std::size_t header;
  // One past the last body line; equal to header + 1 when the section is empty.
  std::size_t bodyEnd;
};

std::optional<SectionSpan> FindSection(std::string_view text, const std::vector<Line>& lines,
                                       std::string_view section) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Parsed p = Parse(text.substr(lines[i].begin, lines[i].end - lines[i].begin));
    if (p.kind != Parsed::kSection || !SameName(p.name, section)) continue;
    // The first matching header decides: a later section of the same name is not searched, even if
    // only that one holds the key.
    std::size_t end = i + 1;
    while (end < lines.size() &&
           Parse(text.substr(lines[end].begin, lines[end].end - lines[end].begin)).kind !=
               Parsed::kSection) {
      ++end;
    }
    return SectionSpan{i, end};
  }
  return std::nullopt;
}

std::string WithoutLineBreaks(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c != '\r' && c != '\n') out.push_back(c);
  }
  return out;
}

std::string_view LineText(std::string_view text, const Line& line) {
  return text.substr(line.begin, line.end - line.begin);
}

}  // namespace

std::string GetValue(std::string_view text, std::string_view section, std::string_view key) {
  const std::vector<Line> lines = SplitLines(text);
  const auto span = FindSection(text, lines, section);
  if (!span) return {};
  for (std::size_t i = span->header + 1; i < span->bodyEnd; ++i) {
    const Parsed p = Parse(LineText(text, lines[i]));
    if (p.kind == Parsed::kEntry && SameName(p.name, key)) {
      return std::string(p.value.substr(0, kMaxValueLength));
    }
  }
  return {};
}

std::string SetValue(std::string_view text, std::string_view section, std::string_view key,
                     std::string_view value) {
  const std::string keyText = WithoutLineBreaks(key);
  const std::string entry = keyText + "=" + WithoutLineBreaks(value) + "\r\n";
  const std::vector<Line> lines = SplitLines(text);
  const auto span = FindSection(text, lines, section);

  std::string out;
  const auto terminated = [&] {
    // A last line without its line break gets one before anything follows it.
    if (!out.empty() && out.back() != '\n') out += "\r\n";
  };
  if (!span) {
    out.assign(text);
    terminated();
    out += "[" + WithoutLineBreaks(section) + "]\r\n" + entry;
    return out;
  }
  // Starting at the header puts the first key of an empty section directly below it.
  std::size_t lastFilled = span->header;
  for (std::size_t i = span->header + 1; i < span->bodyEnd; ++i) {
    const Parsed p = Parse(LineText(text, lines[i]));
    if (p.kind == Parsed::kEntry && SameName(p.name, key)) {
      // The key keeps the spelling that the file gave it.
      out.assign(text.substr(0, lines[i].begin));
      out += std::string(p.name) + "=" + WithoutLineBreaks(value) + "\r\n";
      // Resumes after the old line's break, since the new entry brings its own CRLF.
      out.append(text.substr(lines[i].next));
      return out;
    }
    if (p.kind != Parsed::kBlank) lastFilled = i;
  }
  // Blank lines that close the section stay below the new entry, still parting it from the next
  // header. Adding y=2 to "[a]\r\nx=1" first ends the open line, giving "[a]\r\nx=1\r\ny=2\r\n".
  out.assign(text.substr(0, lines[lastFilled].next));
  terminated();
  out += entry;
  out.append(text.substr(lines[lastFilled].next));
  return out;
}

std::string SetValues(std::string_view text, const std::vector<Change>& changes) {
  std::string out(text);
  // Each change works on the result of the one before, so of two changes to one key the later
  // stays.
  for (const Change& c : changes) out = SetValue(out, c.section, c.key, c.value);
  return out;
}

std::optional<std::string> ReadFile(const std::filesystem::path& file, std::string* error) {
  std::error_code ignored;
  // A missing file leaves `error` untouched; WriteFileValue relies on this to tell it from an
  // unreadable one.
  if (!std::filesystem::is_regular_file(file, ignored)) return std::nullopt;
  // Cleared so that a code left by some earlier call is not reported as the reason here.
  errno = 0;
  std::ifstream in(file, std::ios::binary);
  std::string bytes;
  if (in) bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (!in || in.bad()) {
    if (error) *error = errno ? std::strerror(errno) : "the file cannot be read";
    return std::nullopt;
  }
  return bytes;
}

std::string ReadFileValue(const std::filesystem::path& file, std::string_view section,
                          std::string_view key) {
  const auto text = ReadFile(file);
  return text ? GetValue(*text, section, key) : std::string();
}

std::optional<std::string> WriteFileValue(const std::filesystem::path& file,
                                          std::string_view section, std::string_view key,
                                          std::string_view value) {
  // A file that is there but cannot be read is not replaced: its other lines would be lost.
  std::string error;
  // A missing file counts as empty text, so SetValue starts it with the section and its entry.
  const std::string text = ReadFile(file, &error).value_or(std::string());
  if (!error.empty()) return error;
  return ReplaceFileContents(file, SetValue(text, section, key, value));
}

}  // namespace vh::ini
