/*
 * Checks how a host's map travels to a player and lands in the game folder. The first half works
 * in memory: which map names are accepted, how names are shown, how the payloads are written and
 * parsed, how a receiver joins pieces into a file, and which names a placement plan picks. The
 * second half runs the folder code on real temporary directories and reads back what is on disk.
 * The two halves meet in the size and digest that describe a map: the receiver and the folder code
 * both measure bytes against them.
 */
#include "lobby/mapshare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>

#include "base/filenames.h"
#include "base/sha256.h"
#include "lobby/mapfolder.h"
#include "platform/mapfiles.h"

namespace vh::mapshare {
namespace {

TEST(MapShare, TakesOnlyPlainMapNames) {
  const struct {
    std::string name;
    bool plain;
  } cases[] = {
      {"E1L1.MAP", true},
      {"e1l1.map", true},
      {"Mapa do Z\xE9.Map", true},  // Windows-1252, as the lobby's text
      {"a,b.MAP", true},            // the name goes last in the frames: commas are fine
      {"x.y.MAP", true},
      {"CONTROL.MAP", true},
      {"COM10.MAP", true},
      {"LPT0.MAP", true},
      {std::string(60, 'a') + ".MAP", true},  // 64 bytes
      {std::string(61, 'a') + ".MAP", false},
      {"", false},
      {".MAP", false},
      {"E1L1.MAPX", false},
      {"E1L1.MAP.txt", false},
      {"E1L1", false},
      {"../E1L1.MAP", false},
      {"..\\E1L1.MAP", false},
      {"E1L1..MAP", false},
      {"..MAP", false},
      {"a/b.MAP", false},
      {"a\\b.MAP", false},
      {"/tmp/E1L1.MAP", false},
      {"C:\\GAMES\\E1L1.MAP", false},
      {"C:E1L1.MAP", false},
      {"\\\\server\\share\\E1L1.MAP", false},
      {"E1L1.MAP:x.MAP", false},
      {".hidden.MAP", false},
      {" E1L1.MAP", false},
      {"CON.MAP", false},
      {"con.map", false},
      {"Nul.MAP", false},
      {"NUL.x.MAP", false},
      {"AUX .MAP", false},
      {"PRN.MAP", false},
      {"COM1.MAP", false},
      {"lpt9.map", false},
      {"COM\xB9.MAP", false},  // COM¹
      {"CONIN$.MAP", false},
      {std::string("E1\0L1.MAP", 9), false},
      {"E1\x01L1.MAP", false},
      {"E1\nL1.MAP", false},
      {"E1L1\x7F.MAP", false},
      {"tab\t.MAP", false},
      {"\x81.MAP", false},
      {"a*.MAP", false},
      {"a?.MAP", false},
      {"a\".MAP", false},
      {"a<.MAP", false},
      {"a>.MAP", false},
      {"a|.MAP", false},
  };
  // A failure prints the name through Shown, since several of the names hold a NUL, a line break
  // or other bytes that would garble the log.
  for (const auto& c : cases) EXPECT_EQ(IsPlainMapName(c.name), c.plain) << Shown(c.name);
}

TEST(MapShare, ShownNamesCarryNoControlBytes) {
  EXPECT_EQ(StatusLine({State::Same, "Bob\r\nHana: oi", "E1L1.MAP"}),
            "Mapa \"E1L1.MAP\": Bob??Hana: oi tem o mesmo arquivo do host.");
  EXPECT_EQ(Shown("E1L1.MAP"), "\"E1L1.MAP\"");
  EXPECT_EQ(Shown("a\r\nb\xFF\x81.MAP"), "\"a??b??.MAP\"");
  // A long name is cut to kMaxNameBytes, and the dots are added beyond that limit but inside the
  // quotes.
  EXPECT_EQ(Shown(std::string(100, 'x')), "\"" + std::string(kMaxNameBytes, 'x') + "...\"");
}

// Lowercase hex, the one spelling the parsers take; RefusesBrokenPayloads builds its bad digests
// by altering this one.
const std::string kDigest = Sha256Hex("host's map");

TEST(MapShare, PayloadsGoAndComeBack) {
  // The comma in the name is the point of this value: the name is the last field, so a parser may
  // split at the commas before it but must leave the rest whole.
  const MapInfo info{"a,b.MAP", 2097152, kDigest};
  EXPECT_EQ(InfoPayload(info), "2097152," + kDigest + ",a,b.MAP");
  EXPECT_EQ(ParseInfo(InfoPayload(info)), info);
  for (State s : {State::Same, State::Missing, State::Differs, State::Received, State::Failed}) {
    const auto check = ParseCheck(CheckPayload({kDigest, s, true}));
    ASSERT_TRUE(check);
    EXPECT_EQ(check->state, s);
    EXPECT_TRUE(check->want);
    const auto status = ParseStatus(StatusPayload({s, "Bob", "a,b.MAP"}));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->state, s);
    EXPECT_EQ(status->nick, "Bob");
    EXPECT_EQ(status->name, "a,b.MAP");
  }
  const auto ack = ParseAck(AckPayload({kDigest, 8192}));
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->digest, kDigest);
  EXPECT_EQ(ack->received, 8192u);
  // A count is digits only, so a minus sign is refused rather than wrapped to a huge unsigned
  // number.
  EXPECT_FALSE(ParseAck(kDigest + ",-1"));
  EXPECT_FALSE(ParseAck("8192"));
  // Every byte value, 0xFE and 0xFF among them, goes in a piece without a 0xFF on the wire.
  std::string bytes;
  // Runs from 255 down to 0 sixteen times over, so the piece starts with the very byte that must
  // not appear on the wire.
  for (int i = 0; i < 4096; ++i) bytes.push_back(static_cast<char>(255 - i % 256));
  const std::string payload = PiecePayload(kDigest, 8192, bytes);
  EXPECT_EQ(payload.find('\xFF'), std::string::npos);
  const auto piece = ParsePiece(payload);
  ASSERT_TRUE(piece);
  EXPECT_EQ(piece->digest, kDigest);
  EXPECT_EQ(piece->offset, 8192u);
  EXPECT_EQ(piece->bytes, bytes);
}

TEST(MapShare, RefusesBrokenPayloads) {
  const std::string upper = [] {
    std::string d = kDigest;
    std::transform(d.begin(), d.end(), d.begin(), ::toupper);
    return d;
  }();
  // In order: a size alone, nothing, no name field, a size with a leading zero, a negative size,
  // an uppercase digest, a digest of 63 digits, an empty name, and a size that is no number. One
  // value has one spelling, which is why "012" fails although it could be read as 12.
  for (const std::string& p : {std::string("1"), std::string(""), "12," + kDigest,
                               "012," + kDigest + ",E1L1.MAP", "-1," + kDigest + ",E1L1.MAP",
                               "1," + upper + ",E1L1.MAP", "1," + kDigest.substr(1) + ",E1L1.MAP",
                               "1," + kDigest + ",", "x," + kDigest + ",E1L1.MAP"}) {
    EXPECT_FALSE(ParseInfo(p)) << p;
  }
  EXPECT_FALSE(ParseCheck(kDigest + ",tem,2"));
  EXPECT_FALSE(ParseCheck(kDigest + ",talvez,1"));
  EXPECT_FALSE(ParseCheck("tem,1"));
  EXPECT_FALSE(ParseStatus("talvez,Bob,E1L1.MAP"));
  // The limit counts the bytes after the escapes are undone. 4097 plain bytes are refused here,
  // while the last check of this test passes a full piece of 0xFF, which is longer than that on
  // the wire.
  EXPECT_FALSE(ParsePiece(kDigest + ",0," + std::string(4097, 'a')));  // more than a piece
  EXPECT_FALSE(ParsePiece(kDigest + ",0,ab\xFE"));                     // a cut escape
  EXPECT_FALSE(ParsePiece(kDigest + ",0,ab\xFE\x03"));                 // not an escape
  EXPECT_FALSE(ParsePiece(kDigest + ",x,ab"));
  // A whole piece of bytes that all need the escape still fits.
  EXPECT_TRUE(ParsePiece(PiecePayload(kDigest, 0, std::string(kPieceBytes, '\xFF'))));
}

// The pieces of `file` from `from`, kPieceBytes each.
std::vector<Piece> PiecesOf(const std::string& file, const std::string& digest) {
  std::vector<Piece> pieces;
  // The second half of the condition lets an empty file in once, giving a single empty piece at
  // offset 0. Otherwise a file of 2 * kPieceBytes + 1 bytes gives offsets 0, kPieceBytes and 2 *
  // kPieceBytes, and substr clips the last piece to one byte.
  for (std::size_t at = 0; at < file.size() || (at == 0 && pieces.empty()); at += kPieceBytes) {
    pieces.push_back({digest, at, file.substr(at, kPieceBytes)});
    if (file.empty()) break;
  }
  return pieces;
}

TEST(MapShare, ReceiverTakesTheHostsFileInOrderAndNothingElse) {
  std::string file;
  // The pattern repeats every 256 bytes, as 31 is odd. Pieces whose size is a multiple of 256
  // therefore hold equal bytes, and only their offsets tell two swapped ones apart.
  for (std::size_t i = 0; i < 16 * kPieceBytes; ++i) file.push_back(static_cast<char>(i * 31));
  const MapInfo info{"E1L1.MAP", file.size(), Sha256Hex(file)};
  using Step = Receiver::Step;
  // Each run has a receiver of its own, so a failed transfer leaves nothing to the next. The bytes
  // are taken after the last piece, whatever the steps were.
  const auto run = [&](const MapInfo& offered, std::vector<Piece> pieces) {
    Receiver r;
    r.Begin(offered);
    std::vector<Step> steps;
    for (const Piece& p : pieces) steps.push_back(r.Take(p));
    return std::pair{steps, r.TakeBytes()};
  };
  const std::vector<Piece> whole = PiecesOf(file, info.digest);
  {
    const auto [steps, bytes] = run(info, whole);
    // Sixteen pieces make a quarter of every four: Progress comes three times, and the end of the
    // last quarter is reported as Done instead.
    EXPECT_EQ(std::count(steps.begin(), steps.end(), Step::Progress), 3);  // 25, 50, 75 %
    EXPECT_EQ(steps.back(), Step::Done);
    EXPECT_EQ(bytes, file);
  }
  // A host that announces one digest and sends other bytes.
  {
    std::vector<Piece> lied = whole;
    // One flipped bit leaves every offset and the total size right, so only the digest can show
    // it. That is known when the file is complete, hence Failed on the last step and not on piece
    // 5.
    lied[5].bytes[7] ^= 1;
    EXPECT_EQ(run(info, lied).first.back(), Step::Failed);
  }
  // A piece out of order, a piece twice, a gap, more than the size: dropped at once, and every
  // piece after it is ignored.
  for (const auto& change : std::vector<std::function<void(std::vector<Piece>&)>>{
           [](auto& p) { std::swap(p[3], p[4]); },
           [](auto& p) { p.insert(p.begin() + 2, p[1]); },
           [](auto& p) { p.erase(p.begin() + 6); },
           [](auto& p) { p.back().bytes += "x"; },
       }) {
    std::vector<Piece> pieces = whole;
    change(pieces);
    const auto [steps, bytes] = run(info, pieces);
    const auto failed = std::find(steps.begin(), steps.end(), Step::Failed);
    // Must stop the test here: the next check starts at failed + 1, which would be past the end if
    // no step had failed. When the last piece is the bad one, that range is empty and the check
    // holds.
    ASSERT_NE(failed, steps.end());
    EXPECT_TRUE(std::all_of(failed + 1, steps.end(), [](Step s) { return s == Step::Ignored; }));
    // Pieces accepted before the failure are not handed out either, so a caller cannot install
    // half a map.
    EXPECT_TRUE(bytes.empty());
  }
  // Pieces of another map, or with no transfer under way, change nothing.
  {
    Receiver r;
    EXPECT_EQ(r.Take(whole[0]), Step::Ignored);
    r.Begin(info);
    Piece other = whole[0];
    other.digest = Sha256Hex("other");
    // Ignored and not Failed: a stray piece at the right offset but with another digest must not
    // end the transfer under way.
    EXPECT_EQ(r.Take(other), Step::Ignored);
    EXPECT_EQ(r.received(), 0u);
  }
  // An empty map is one empty piece.
  {
    const MapInfo empty{"E.MAP", 0, Sha256Hex("")};
    EXPECT_EQ(run(empty, PiecesOf("", empty.digest)).first, std::vector<Step>{Step::Done});
  }
}

TEST(MapShare, PlacementKeepsEveryFileOfThatNameUnderAFreeName) {
  const struct {
    std::vector<std::string> folder;
    std::vector<std::pair<std::string, std::string>> kept;
    std::string temporary;
  } cases[] = {
      {{}, {}, "E1L1.MAP.recebendo"},
      {{"DUKE3D.GRP", "E1L2.MAP"}, {}, "E1L1.MAP.recebendo"},
      {{"E1L1.MAP"}, {{"E1L1.MAP", "E1L1.seu.MAP"}}, "E1L1.MAP.recebendo"},
      {{"e1l1.map"}, {{"e1l1.map", "E1L1.seu.MAP"}}, "E1L1.MAP.recebendo"},
      // On Linux, names that differ only in case: each is kept, the exact one first.
      {{"e1l1.map", "E1L1.MAP"},
       {{"E1L1.MAP", "E1L1.seu.MAP"}, {"e1l1.map", "E1L1.seu2.MAP"}},
       "E1L1.MAP.recebendo"},
      {{"E1L1.MAP", "e1l1.SEU.map", "E1L1.MAP.RECEBENDO"},
       {{"E1L1.MAP", "E1L1.seu2.MAP"}},
       "E1L1.MAP.recebendo2"},
  };
  for (const auto& c : cases) {
    // Names count as taken whatever their case. In the last row "e1l1.SEU.map" uses up
    // E1L1.seu.MAP, so the kept file gets seu2, and "E1L1.MAP.RECEBENDO" pushes the temporary name
    // to recebendo2.
    const Placement plan = PlanPlacement("E1L1.MAP", c.folder);
    EXPECT_EQ(plan.kept, c.kept);
    EXPECT_EQ(plan.temporary, c.temporary);
  }
}

// --- The game folder itself ---------------------------------------------------------------

class Folder {
 public:
  Folder() {
    static std::atomic<unsigned> serial{0};
    // The random number keeps apart test processes that run at once, the serial the folders within
    // one process.
    path_ = std::filesystem::temp_directory_path() /
            ("vh-maps-" + std::to_string(std::random_device()()) + "-" + std::to_string(serial++));
    // The game folder sits one level down, so that a file written beside it by mistake still shows
    // up in Everything and is removed with the rest.
    std::filesystem::create_directories(path_ / "game");
  }
  ~Folder() {
    std::error_code ec;
    // With an error code, remove_all reports a failure instead of throwing from the destructor. It
    // removes links themselves, not what they point to.
    std::filesystem::remove_all(path_, ec);
  }
  std::string game() const { return (path_ / "game").string(); }
  void Put(const std::string& name, const std::string& bytes) const {
    // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
    // before Put returns. An existing file is replaced.
    std::ofstream(path_ / "game" / name, std::ios::binary) << bytes;
  }
  std::string Get(const std::string& name) const {
    std::ifstream in(path_ / "game" / name, std::ios::binary);
    // A file that cannot be opened reads as an empty string, so Get alone does not tell a missing
    // file from an empty one.
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Every file under the folder that holds the game folder, by its path from there.
  std::vector<std::string> Everything() const {
    std::vector<std::string> all;
    for (const auto& e : std::filesystem::recursive_directory_iterator(path_)) {
      // relative resolves links, so a link would be listed under its target's path and not its
      // own.
      all.push_back(std::filesystem::relative(e.path(), path_).generic_string());
    }
    // Directory order is unspecified; sorting lets the tests compare whole lists.
    std::sort(all.begin(), all.end());
    return all;
  }

 private:
  std::filesystem::path path_;
};

TEST(MapFolder, ComparesThePlayersOwnFile) {
  const Folder f;
  const std::string host = "the host's map";
  const MapInfo info{"E1L1.MAP", host.size(), Sha256Hex(host)};
  MapFolder folder;
  // No folder set, a folder that does not exist and a folder without the map all give the same
  // answer, Missing.
  EXPECT_EQ(folder.Compare("", info).state, State::Missing);
  EXPECT_EQ(folder.Compare(f.game() + "-none", info).state, State::Missing);
  EXPECT_EQ(folder.Compare(f.game(), info).state, State::Missing);
  f.Put("E1L1.MAP", "another map");
  EXPECT_EQ(MapFolder().Compare(f.game(), info).state, State::Differs);
  f.Put("E1L1.MAP", host);
  EXPECT_EQ(MapFolder().Compare(f.game(), info).state, State::Same);
}

TEST(MapFolder, ASameFileInAnotherCaseTakesTheHostsName) {
  const Folder f;
  const std::string host = "the host's map";
  f.Put("e1l1.map", host);
  // Compare is not read-only: when the contents match but the case of the name differs, it renames
  // the file and returns one line about it.
  const auto compared = MapFolder().Compare(f.game(), {"E1L1.MAP", host.size(), Sha256Hex(host)});
  EXPECT_EQ(compared.state, State::Same);
  EXPECT_EQ(compared.lines.size(), 1u);
  EXPECT_EQ(f.Everything(), (std::vector<std::string>{"game", "game/E1L1.MAP"}));
}

TEST(MapFolder, InstallsTheHostsFileAndKeepsThePlayersOwn) {
  const Folder f;
  const std::string host = "the host's map";
  const MapInfo info{"E1L1.MAP", host.size(), Sha256Hex(host)};
  f.Put("e1l1.Map", "the player's own map");
  MapFolder folder;
  const auto installed = folder.Install(f.game(), info, host);
  EXPECT_TRUE(installed.ok);
  ASSERT_EQ(installed.lines.size(), 1u);
  EXPECT_NE(installed.lines[0].find("E1L1.seu.MAP"), std::string::npos);
  EXPECT_EQ(f.Everything(),
            (std::vector<std::string>{"game", "game/E1L1.MAP", "game/E1L1.seu.MAP"}));
  EXPECT_EQ(f.Get("E1L1.MAP"), host);
  EXPECT_EQ(f.Get("E1L1.seu.MAP"), "the player's own map");
  // No two names Windows takes for one file.
  const auto names = *FolderNames(f.game());
  // Checks every pair once, since on Linux two names differing only in case could lie side by side
  // unnoticed.
  for (std::size_t a = 0; a < names.size(); ++a) {
    for (std::size_t b = a + 1; b < names.size(); ++b)
      EXPECT_FALSE(SameFileName(names[a], names[b]));
  }
  EXPECT_EQ(folder.Compare(f.game(), info).state, State::Same);
  // Again with a third file: the player's kept one stays; the host's earlier one, which this
  // program received, goes, and no line says it was kept.
  const std::string third = "a third map";
  // Has to be the same MapFolder as in the first Install, because the memory of what was received
  // lives in that object.
  const auto again = folder.Install(f.game(), {"E1L1.MAP", third.size(), Sha256Hex(third)}, third);
  EXPECT_TRUE(again.ok);
  EXPECT_TRUE(again.lines.empty());
  EXPECT_EQ(f.Get("E1L1.seu.MAP"), "the player's own map");
  EXPECT_EQ(f.Get("E1L1.MAP"), third);
  EXPECT_EQ(f.Everything(),
            (std::vector<std::string>{"game", "game/E1L1.MAP", "game/E1L1.seu.MAP"}));
  // A new program (a new lobby session) knows nothing it received: the file is kept.
  const std::string fourth = "a fourth map";
  EXPECT_TRUE(
      MapFolder().Install(f.game(), {"E1L1.MAP", fourth.size(), Sha256Hex(fourth)}, fourth).ok);
  // E1L1.seu.MAP is still held by the player's first map, so the third one moves to the next free
  // name.
  EXPECT_EQ(f.Get("E1L1.seu2.MAP"), third);
}

// Links in the game folder that lead outside it: the map's own name, and the temporary name the
// bytes go to first. Neither is written through; the outside files stay as they were.
TEST(MapFolder, WritesNothingThroughALinkOutOfTheFolder) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links need an administrator or developer mode on Windows";
#else
  const Folder f;
  const std::filesystem::path outside = std::filesystem::path(f.game()).parent_path();
  std::ofstream(outside / "target.txt") << "outside";
  std::filesystem::create_symlink(outside / "target.txt",
                                  std::filesystem::path(f.game()) / "E1L1.MAP");
  // This link points to a file that does not exist. An existence check that follows links would
  // call the name free, and opening it for writing would create new.txt outside the folder.
  std::filesystem::create_symlink(outside / "new.txt",
                                  std::filesystem::path(f.game()) / "E1L1.MAP.recebendo");
  const std::string host = "the host's map";
  const MapInfo info{"E1L1.MAP", host.size(), Sha256Hex(host)};
  MapFolder folder;
  EXPECT_EQ(folder.Compare(f.game(), info).state, State::Differs);
  EXPECT_TRUE(folder.Install(f.game(), info, host).ok);
  EXPECT_EQ(f.Get("E1L1.MAP"), host);
  EXPECT_FALSE(std::filesystem::is_symlink(std::filesystem::path(f.game()) / "E1L1.MAP"));
  // The link itself was moved aside as the player's file, still a link, while the map's name now
  // belongs to a regular file.
  EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::path(f.game()) / "E1L1.seu.MAP"));
  std::ifstream in(outside / "target.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "outside");
  EXPECT_FALSE(std::filesystem::exists(outside / "new.txt"));
#endif
}

TEST(MapFolder, WritesNothingWithoutAFolder) {
  const Folder f;
  const std::string host = "the host's map";
  const MapInfo info{"E1L1.MAP", host.size(), Sha256Hex(host)};
  EXPECT_FALSE(MapFolder().Install("", info, host).ok);
  EXPECT_FALSE(MapFolder().Install(f.game() + "-none", info, host).ok);
  // The "-none" folder would lie beside the game folder and be listed here, so this also shows
  // that Install does not create a folder it was not given.
  EXPECT_EQ(f.Everything(), std::vector<std::string>{"game"});
}

}  // namespace
}  // namespace vh::mapshare
