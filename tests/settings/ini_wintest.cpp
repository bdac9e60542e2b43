// The settings file's INI module against the profile functions of Windows itself: the same
// writes give the same lines, and both read the same values from either file.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/text.h"
#include "settings/ini.h"
#include "support/profileapi.h"
#include "support/tempfolder.h"

namespace vh::test {
namespace {

struct Query {
  std::string section;
  std::string key;
};

// As the program would read it: a value of up to 2,047 characters and its terminating NUL.
std::string Win32Read(const std::string& file, const Query& q) {
  return ProfileRead(file, q.section, q.key, ini::kMaxValueLength + 1);
}

std::filesystem::path PathOf(const std::string& cp1252) {
  const std::string utf8 = Utf8FromCp1252(cp1252);
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string OurRead(const std::string& file, const Query& q) {
  return ini::ReadFileValue(PathOf(file), q.section, q.key);
}

// Wine rewrites a whole file in its own form when it changes one value: blank lines dropped,
// blanks around "=" and at the ends of lines taken out, LF line ends made CRLF. The lines are
// compared in that form.
std::vector<std::string> NormalLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    std::string line(TrimControl(std::string_view(text).substr(begin, end - begin)));
    if (const auto equals = line.find('='); equals != std::string::npos && line[0] != ';') {
      line = std::string(TrimControl(line.substr(0, equals))) + "=" +
             std::string(TrimControl(line.substr(equals + 1)));
    }
    if (!line.empty()) lines.push_back(line);
    begin = end + 1;
  }
  return lines;
}

struct IniCase {
  const char* what;
  std::optional<std::string> start;  // the file before the writes; none: no file
  std::vector<ini::Change> writes;
  std::vector<Query> reads;  // besides the settings' two keys
};
// Failures name the case rather than dumping its bytes.
void PrintTo(const IniCase& c, std::ostream* out) {
  *out << c.what;
}

class IniAgainstProfileApi : public testing::TestWithParam<IniCase> {};

TEST_P(IniAgainstProfileApi, SameLinesAndSameValues) {
  const IniCase& c = GetParam();
  TempFolder folder;
  const std::string theirs = folder / W("referência.ini");
  const std::string ours = folder / W("nossa versão.ini");
  if (c.start) {
    ASSERT_TRUE(WriteBytes(theirs, *c.start));
    ASSERT_TRUE(WriteBytes(ours, *c.start));
  }
  for (const auto& w : c.writes) {
    ASSERT_TRUE(ProfileWrite(theirs, w.section, w.key, w.value));
    const auto failure = ini::WriteFileValue(PathOf(ours), w.section, w.key, w.value);
    ASSERT_FALSE(failure.has_value()) << *failure;
  }

  const std::string theirText = ReadBytes(theirs);
  const std::string ourText = ReadBytes(ours);
  EXPECT_EQ(NormalLines(ourText), NormalLines(theirText)) << "ours:\n"
                                                          << ourText << "\ntheirs:\n"
                                                          << theirText;

  std::vector<Query> reads = {{"Principal", "Nick"}, {"Principal", "Pasta"}};
  reads.insert(reads.end(), c.reads.begin(), c.reads.end());
  for (const Query& q : reads) {
    const std::string expected = Win32Read(theirs, q);
    EXPECT_EQ(OurRead(theirs, q), expected) << "[" << q.section << "] " << q.key;
    EXPECT_EQ(OurRead(ours, q), expected) << "[" << q.section << "] " << q.key;
    EXPECT_EQ(Win32Read(ours, q), expected) << "[" << q.section << "] " << q.key;
  }
}

const std::string kLong(3000, 'x');

INSTANTIATE_TEST_SUITE_P(
    Files, IniAgainstProfileApi,
    testing::Values(
        IniCase{"NoFileYet",
                std::nullopt,
                {{"Principal", "Nick", "Ana"}, {"Principal", "Pasta", "C:\\Jogos\\Duke Nukem 3D"}},
                {}},
        IniCase{"EightBitValues",
                std::nullopt,
                {{"Principal", "Nick", W("João")},
                 {"Principal", "Pasta", W("C:\\Jogos\\Ação € Aventura")}},
                {}},
        IniCase{"EmptyValues",
                std::nullopt,
                {{"Principal", "Nick", ""}, {"Principal", "Pasta", ""}},
                {}},
        IniCase{"KeysReplacedInPlaceAmongOthers",
                "; configuração\r\n[Outra]\r\nNick=outro\r\n\r\n[Principal]\r\nPasta=velha\r\n"
                "Extra=1\r\nNick=velho\r\n\r\n[Fim]\r\nchave=valor\r\n",
                {{"Principal", "Nick", "Ana"}, {"Principal", "Pasta", "D:\\Duke"}},
                {{"Outra", "Nick"}, {"Principal", "Extra"}, {"Fim", "chave"}}},
        IniCase{"MissingKeyAddedToItsSection",
                "[Principal]\r\nPasta=C:\\Duke\r\n\r\n[Outra]\r\na=b\r\n",
                {{"Principal", "Nick", "Ana"}},
                {{"Outra", "a"}}},
        IniCase{"MissingSectionAddedAtTheEnd",
                "[Outra]\r\na=b",  // no line break at the end
                {{"Principal", "Nick", "Ana"}, {"Principal", "Pasta", "C:\\Duke"}},
                {{"Outra", "a"}}},
        IniCase{"NamesFoundWithoutRegardToCase",
                "[PRINCIPAL]\r\nNICK=velho\r\npasta=C:\\Duke\r\n",
                {{"principal", "nick", "Ana"}},
                {{"PRINCIPAL", "PASTA"}, {"principal", "nick"}}},
        IniCase{"BlanksAroundNamesAndValues",
                "[Principal]\r\n  Nick  =   Ana Maria   \r\nPasta=\t C:\\Duke Nukem \t\r\n",
                {},
                {}},
        IniCase{"BlanksAroundAWrittenValue", std::nullopt, {{"Principal", "Nick", "  Ana  "}}, {}},
        IniCase{"LineFeedsOnly",
                "[Principal]\nNick=velho\nPasta=C:\\Duke\n[Outra]\na=b\n",
                {{"Principal", "Nick", "Ana"}},
                {{"Outra", "a"}}},
        IniCase{"AValueIsReadUpTo2047Characters", "[Principal]\r\nNick=" + kLong + "\r\n", {}, {}},
        IniCase{"MissingSectionsAndKeysReadEmpty",
                "[Principal]\r\nNick=Ana\r\n",
                {},
                {{"Nada", "Nick"}, {"Principal", "Nada"}, {"", "Nick"}}}),
    [](const testing::TestParamInfo<IniCase>& info) { return info.param.what; });

}  // namespace
}  // namespace vh::test
