/*
 * Converts the messages of the map exchange to and from comma-separated text, vets file names,
 * assembles a map from its pieces and plans the names for putting it in place. Builders and
 * parsers agree on field order, and a field that may hold commas goes last. Receiver carries the
 * state of one transfer: Begin opens it, Take appends and hashes pieces in order, and TakeBytes
 * hands over the result after Done. The placement functions work on a list of names and touch no
 * file.
 */
#include "lobby/mapshare.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "base/filenames.h"
#include "base/text.h"
#include "lobby/tunnel.h"

namespace vh::mapshare {
namespace {

// Only its length is used here; the match itself is left to MatchesMapPattern.
constexpr std::string_view kMapSuffix = ".MAP";
constexpr std::size_t kDigestDigits = 64;

bool IsControl(unsigned char c) {
  return c < 0x20 || c == 0x7F;
}

// The five bytes Windows-1252 leaves undefined: no name on the wire or on a disk spells them.
bool IsUndefined(unsigned char c) {
  return c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D;
}

// Changes ASCII letters alone, whatever the locale, so bytes above 0x7F reach the superscript test
// in IsDeviceName intact.
std::string Upper(std::string_view text) {
  std::string up;
  for (char c : text) up.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c);
  return up;
}

// Windows takes these for devices whatever follows the first dot, and blanks before it too.
bool IsDeviceName(std::string_view name) {
  // For "NUL .x.MAP" this gives "NUL ", and the loop below trims it to "NUL". Without a dot the
  // whole name is the base.
  std::string_view base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  const std::string up = Upper(base);
  if (up == "CON" || up == "PRN" || up == "AUX" || up == "NUL" || up == "CONIN$" ||
      up == "CONOUT$") {
    return true;
  }
  // The length must be exactly four: "COM1.MAP" is a device, "COM10.MAP" is not.
  if (up.size() != 4 || (up.substr(0, 3) != "COM" && up.substr(0, 3) != "LPT")) return false;
  // COM1-9 and LPT1-9, and the superscript digits ¹ ² ³ Windows counts among them.
  const unsigned char digit = static_cast<unsigned char>(up[3]);
  return (digit >= '1' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
}

// Lower case only, because digests are compared as plain strings and need one spelling per hash.
bool IsDigest(std::string_view text) {
  return text.size() == kDigestDigits && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// Plain decimal without sign or leading zero, at most kMaxBytes * 2 (larger is no size of ours).
std::optional<std::uint64_t> ParseSize(std::string_view text) {
  // Twelve digits reach at most 999,999,999,999, so the value cannot overflow 64 bits. "0" passes;
  // "00" and "07" do not.
  if (text.empty() || text.size() > 12 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first non-digit without an error, so "12x" is caught only by the check
  // on `end`.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Splits at the first `n` commas; the last part keeps any further ones.
std::optional<std::vector<std::string_view>> SplitFirst(std::string_view payload, std::size_t n) {
  // The parts are views into the caller's text and must not outlive it; the parsers copy what they
  // keep. With n = 2, "5,ab,x,y.MAP" gives "5", "ab" and "x,y.MAP".
  std::vector<std::string_view> parts;
  for (std::size_t i = 0; i < n; ++i) {
    const auto comma = payload.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    parts.push_back(payload.substr(0, comma));
    payload.remove_prefix(comma + 1);
  }
  parts.push_back(payload);
  return parts;
}

// The order must follow State's numeric values: StateWord indexes with the enum and ParseState
// casts the index back.
constexpr std::array<std::string_view, 5> kStateWords = {"tem", "falta", "outro", "recebeu",
                                                         "falhou"};

}  // namespace

bool IsPlainMapName(std::string_view name) {
  // Also guarantees a non-empty name, which the front() calls on the next line rely on.
  if (name.size() <= kMapSuffix.size() || name.size() > kMaxNameBytes) return false;
  if (!MatchesMapPattern(name) || name.front() == '.' || name.front() == ' ') return false;
  if (name.find("..") != std::string_view::npos) return false;
  for (char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsControl(c) || IsUndefined(c)) return false;
    // Separators and the colon could lead out of the folder or into a stream of another file;
    // Windows refuses the rest in names.
    if (std::string_view("\\/:*?\"<>|").find(ch) != std::string_view::npos) return false;
  }
  return !IsDeviceName(name);
}

// Makes a name fit for display even if IsPlainMapName would refuse it: bad bytes become '?' one
// for one, and a long name is cut and marked with "...".
std::string Shown(std::string_view name) {
  std::string shown = "\"";
  for (char ch : name.substr(0, kMaxNameBytes)) {
    const auto c = static_cast<unsigned char>(ch);
    shown.push_back(IsControl(c) || IsUndefined(c) || c == 0xFF ? '?' : ch);
  }
  if (name.size() > kMaxNameBytes) shown += "...";
  return shown + "\"";
}

std::string_view StateWord(State state) {
  return kStateWords[static_cast<std::size_t>(state)];
}

std::optional<State> ParseState(std::string_view word) {
  for (std::size_t i = 0; i < kStateWords.size(); ++i) {
    if (kStateWords[i] == word) return static_cast<State>(i);
  }
  return std::nullopt;
}

std::string InfoPayload(const MapInfo& info) {
  return std::to_string(info.size) + "," + info.digest + "," + info.name;
}

std::optional<MapInfo> ParseInfo(std::string_view payload) {
  const auto parts = SplitFirst(payload, 2);
  if (!parts) return std::nullopt;
  const auto size = ParseSize((*parts)[0]);
  // The name is checked here only for being present. IsPlainMapName is a separate step, needed
  // before the name is used in a folder.
  if (!size || !IsDigest((*parts)[1]) || (*parts)[2].empty()) return std::nullopt;
  return MapInfo{std::string((*parts)[2]), *size, std::string((*parts)[1])};
}

std::string CheckPayload(const Check& check) {
  return check.digest + "," + std::string(StateWord(check.state)) + "," + (check.want ? "1" : "0");
}

std::optional<Check> ParseCheck(std::string_view payload) {
  const auto parts = SplitFirst(payload, 2);
  if (!parts || !IsDigest((*parts)[0])) return std::nullopt;
  const auto state = ParseState((*parts)[1]);
  // The last part keeps further commas, so "1,x" is refused along with other words.
  if (!state || ((*parts)[2] != "0" && (*parts)[2] != "1")) return std::nullopt;
  return Check{std::string((*parts)[0]), *state, (*parts)[2] == "1"};
}

std::string StatusPayload(const Status& status) {
  return std::string(StateWord(status.state)) + "," + status.nick + "," + status.name;
}

std::optional<Status> ParseStatus(std::string_view payload) {
  const auto parts = SplitFirst(payload, 2);
  if (!parts) return std::nullopt;
  const auto state = ParseState((*parts)[0]);
  if (!state) return std::nullopt;
  return Status{*state, std::string((*parts)[1]), std::string((*parts)[2])};
}

std::string PiecePayload(std::string_view digest, std::uint64_t offset, std::string_view bytes) {
  return std::string(digest) + "," + std::to_string(offset) + "," + tunnel::Escape(bytes);
}

std::optional<Piece> ParsePiece(std::string_view payload) {
  const auto parts = SplitFirst(payload, 2);
  if (!parts || !IsDigest((*parts)[0])) return std::nullopt;
  const auto offset = ParseSize((*parts)[1]);
  if (!offset) return std::nullopt;
  auto bytes = tunnel::Unescape((*parts)[2], kPieceBytes);
  if (!bytes) return std::nullopt;
  return Piece{std::string((*parts)[0]), *offset, std::move(*bytes)};
}

std::string AckPayload(const Ack& ack) {
  return ack.digest + "," + std::to_string(ack.received);
}

std::optional<Ack> ParseAck(std::string_view payload) {
  const auto parts = SplitFirst(payload, 1);
  if (!parts || !IsDigest((*parts)[0])) return std::nullopt;
  // With a single split, a surplus comma lands in the number and ParseSize refuses it.
  const auto received = ParseSize((*parts)[1]);
  if (!received) return std::nullopt;
  return Ack{std::string((*parts)[0]), *received};
}

std::string StatusLine(const Status& status) {
  // A host's word: no control byte of it reaches the log, where it could fake a line.
  std::string who = status.nick.substr(0, 64);
  for (char& c : who) {
    if (IsControl(static_cast<unsigned char>(c))) c = '?';
  }
  std::string what;
  switch (status.state) {
    case State::Same:
      what = W(" tem o mesmo arquivo do host.");
      break;
    case State::Missing:
      what = W(" não tem o arquivo.");
      break;
    case State::Differs:
      what = W(" tem outro arquivo com esse nome.");
      break;
    case State::Received:
      what = W(" recebeu o arquivo do host.");
      break;
    case State::Failed:
      what = W(" não conseguiu receber o arquivo do host.");
      break;
  }
  return "Mapa " + Shown(status.name) + ": " + who + what;
}

void Receiver::Begin(const MapInfo& info) {
  // Starts from nothing, so bytes and hash state of an unfinished transfer cannot mix with the new
  // one.
  Cancel();
  info_ = info;
  active_ = true;
  // The size is the sender's claim, so the memory set aside up front is capped at kMaxBytes.
  bytes_.reserve(static_cast<std::size_t>(std::min(info.size, kMaxBytes)));
}

// Resets the progress, the hash and the failure reason but leaves info_, which percent() still
// reads.
void Receiver::Cancel() {
  active_ = false;
  bytes_.clear();
  bytes_.shrink_to_fit();
  sha_ = Sha256();
  quarters_ = 0;
  why_.clear();
}

int Receiver::percent() const {
  // Avoids a division by zero; an empty map counts as complete.
  if (info_.size == 0) return 100;
  return static_cast<int>(bytes_.size() * 100 / info_.size);
}

Receiver::Step Receiver::Fail(std::string why) {
  // Must precede setting why_, since Cancel clears it.
  Cancel();
  why_ = std::move(why);
  return Step::Failed;
}

Receiver::Step Receiver::Take(const Piece& piece) {
  // Pieces of another map, or ones arriving after the transfer ended, are passed over without
  // failing anything.
  if (!active_ || piece.digest != info_.digest) return Step::Ignored;
  // The offset must equal the bytes already held, so a gap and a repeated piece both end the
  // transfer.
  if (piece.offset != bytes_.size()) return Fail(W("um pedaço veio fora de ordem"));
  // While active, bytes_ never exceeds info_.size, so the subtraction cannot wrap. With 90 of 100
  // bytes held, a piece of 11 fails.
  if (piece.bytes.size() > info_.size - bytes_.size()) {
    return Fail(W("vieram mais bytes do que o tamanho anunciado"));
  }
  bytes_ += piece.bytes;
  sha_.Update(piece.bytes);
  // A map of size 0 also gets here, through an empty piece at offset 0.
  if (bytes_.size() == info_.size) {
    if (HexOf(sha_.Final()) != info_.digest) {
      Cancel();
      why_ = W("o arquivo recebido não tem o resumo (SHA-256) que o host anunciou");
      return Step::Failed;
    }
    // Later pieces are now ignored, while bytes_ stays in place for TakeBytes.
    active_ = false;
    return Step::Done;
  }
  // Progress is reported once per quarter newly reached: a piece that goes from 20% to 55% gives 2
  // and a single report. The full size has already returned above.
  const int quarters = percent() / 25;
  if (quarters > quarters_) {
    quarters_ = quarters;
    return Step::Progress;
  }
  return Step::Continue;
}

std::string Receiver::TakeBytes() {
  std::string bytes = std::move(bytes_);
  // Brings the moved-from string and the hash back to a known empty state. Called before Done,
  // this hands out the partial bytes and ends the transfer.
  Cancel();
  return bytes;
}

std::vector<std::string> NamesLike(std::string_view name,
                                   const std::vector<std::string>& folderNames) {
  std::vector<std::string> like;
  for (const std::string& n : folderNames) {
    if (SameFileName(n, name)) like.push_back(n);
  }
  // Puts an exact match first, which MapFolder::Compare relies on when it takes front(); the
  // others keep their order.
  std::stable_partition(like.begin(), like.end(), [&](const std::string& n) { return n == name; });
  return like;
}

Placement PlanPlacement(std::string_view name, const std::vector<std::string>& folderNames) {
  // Grows with each name chosen below, so two existing files are never given the same one.
  std::vector<std::string> taken = folderNames;
  const auto free = [&](const std::string& candidate) {
    return std::none_of(taken.begin(), taken.end(),
                        [&](const std::string& n) { return SameFileName(n, candidate); });
  };
  // "E1L1.MAP" is kept as "E1L1.seu.MAP", then "E1L1.seu2.MAP": still a map of the list, which
  // the player may play, with the extension in the case the host gave.
  const std::string_view stem = name.substr(0, name.size() - kMapSuffix.size());
  const std::string_view extension = name.substr(stem.size());
  Placement plan;
  // If "E1L1.MAP" and "e1l1.map" both exist, the exact name is planned first as "E1L1.seu.MAP" and
  // the other becomes "E1L1.seu2.MAP".
  for (const std::string& existing : NamesLike(name, folderNames)) {
    for (int n = 1;; ++n) {
      const std::string candidate = std::string(stem) + ".seu" +
                                    (n > 1 ? std::to_string(n) : std::string()) +
                                    std::string(extension);
      if (free(candidate)) {
        plan.kept.emplace_back(existing, candidate);
        taken.push_back(candidate);
        break;
      }
    }
  }
  // The suffix goes after the extension, so a file still being written does not end in ".MAP".
  // MapFolder::Compare borrows this name for its two-step rename.
  for (int n = 1;; ++n) {
    const std::string candidate =
        std::string(name) + ".recebendo" + (n > 1 ? std::to_string(n) : std::string());
    if (free(candidate)) {
      plan.temporary = candidate;
      break;
    }
  }
  return plan;
}

}  // namespace vh::mapshare
