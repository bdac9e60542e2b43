// The same map for everyone: the host's map file described (name, size, SHA-256), each player's
// file of that name compared with it, and the host's file sent to a player who lacks it or has
// another, in pieces, over the lobby connection. Only between programs that announce it, as the
// tunnel (lobby/tunnel.h): a program without it never sees one of these frames.
//
//   MAPI: "1"                                  ; client to host, after NICK:: this program
//                                              ; compares maps (and may ask for the file)
//   MAPI: size "," digest "," name             ; host to client: the host's chosen map
//   MAPC: digest "," state "," want            ; client to host: its file against that digest;
//                                              ; want "1": send it the file
//   MAPC: state "," nick "," name              ; host to client: one player's file, for the log
//   MAPP: digest "," offset "," escaped-bytes  ; host to client: a piece of the file, in order
//   MAPK: digest "," received                  ; client to host: the bytes it has taken so far
//
//   size, offset = 1*DIGIT                     ; bytes, decimal
//   digest       = 64HEXDIG                    ; lower case
//   state        = "tem" / "falta" / "outro" / "recebeu" / "falhou"
//   escaped-bytes: lobby/tunnel.h's escape (0xFE -> FE 01, 0xFF -> FE 02)
//
// The name comes last as it may hold commas; a name is taken only when it is a plain map file's
// name (IsPlainMapName), so a file received lands in the game folder and nowhere else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/sha256.h"

namespace vh::mapshare {

inline constexpr std::string_view kAnnouncement = "1";
// The largest map file sent or taken. The game's own maps are well under 1 MiB.
inline constexpr std::uint64_t kMaxBytes = 16 * 1024 * 1024;
// A piece's bytes before the escape. Small enough that a chat frame behind one waits for at
// most a few of them (4 KiB is 0.03 ms on loopback, 3 ms at 10 Mbit/s), large enough that a
// 2 MiB map is 512 frames.
inline constexpr std::size_t kPieceBytes = 4096;
// The host sends at most kWindowBytes beyond what the player has said it took (MAPK:), which it
// says every kAckBytes: however slowly the player's program reads, a chat frame from the host
// waits behind at most this much of the file, wherever the system's buffers would hold more.
inline constexpr std::uint64_t kWindowBytes = 8 * kPieceBytes;
inline constexpr std::uint64_t kAckBytes = 2 * kPieceBytes;
// The longest map name taken: the game's command line and Windows' paths stay well within
// their limits.
inline constexpr std::size_t kMaxNameBytes = 64;

// A plain "*.MAP" file name (the extension in any case) of at most kMaxNameBytes: no folder
// separator, drive or stream colon, "..", leading dot, control byte or character Windows refuses
// in a name, nor a byte Windows-1252 leaves undefined; and not one of Windows' device names (CON,
// PRN, AUX, NUL, COM1-9, LPT1-9, with any extension: "NUL.MAP" is the device, not a file).
bool IsPlainMapName(std::string_view name);
// The name, with control bytes and undefined bytes as '?', cut to kMaxNameBytes, quoted: fit for
// a chat line whatever a host sent.
std::string Shown(std::string_view name);

enum class State : std::uint8_t { Same, Missing, Differs, Received, Failed };
std::string_view StateWord(State state);
std::optional<State> ParseState(std::string_view word);

struct MapInfo {
  std::string name;
  std::uint64_t size = 0;
  std::string digest;  // 64 lower-case hex digits
  bool operator==(const MapInfo&) const = default;
};
// The host's MAPI: payload; ParseInfo gives nullopt for anything else (the announcement too). It
// does not judge the name or the size: the receiver says why it takes neither.
std::string InfoPayload(const MapInfo& info);
std::optional<MapInfo> ParseInfo(std::string_view payload);

struct Check {
  std::string digest;
  State state = State::Missing;
  bool want = false;
};
std::string CheckPayload(const Check& check);
std::optional<Check> ParseCheck(std::string_view payload);

struct Status {
  State state = State::Missing;
  std::string nick;
  std::string name;
};
std::string StatusPayload(const Status& status);
std::optional<Status> ParseStatus(std::string_view payload);

struct Piece {
  std::string digest;
  std::uint64_t offset = 0;
  std::string bytes;
};
std::string PiecePayload(std::string_view digest, std::uint64_t offset, std::string_view bytes);
// nullopt unless the payload is whole and the piece holds at most kPieceBytes.
std::optional<Piece> ParsePiece(std::string_view payload);

struct Ack {
  std::string digest;
  std::uint64_t received = 0;
};
std::string AckPayload(const Ack& ack);
std::optional<Ack> ParseAck(std::string_view payload);

// The chat line for one player's file ("Bob" or "Você").
std::string StatusLine(const Status& status);

// One file coming from the host: the pieces in order, the digest taken as they arrive. Pure: the
// bytes stay in memory (at most kMaxBytes) until the whole file has the host's digest.
class Receiver {
 public:
  enum class Step : std::uint8_t {
    Ignored,   // no transfer, or a piece of another map: nothing changes
    Continue,  // taken
    Progress,  // taken, and a quarter more of the file has come (percent())
    Done,      // the whole file, with the host's digest: bytes() holds it
    Failed,    // dropped; why() says why
  };

  // Starts over with this map (any transfer under way is dropped).
  void Begin(const MapInfo& info);
  void Cancel();
  Step Take(const Piece& piece);

  bool active() const { return active_; }
  const MapInfo& info() const { return info_; }
  std::uint64_t received() const { return bytes_.size(); }
  int percent() const;
  const std::string& why() const { return why_; }
  std::string TakeBytes();

 private:
  Step Fail(std::string why);

  MapInfo info_;
  bool active_ = false;
  std::string bytes_;
  Sha256 sha_;
  int quarters_ = 0;
  std::string why_;
};

// What becomes of the folder's files when the host's file lands under `name`: each file already
// there whose name Windows takes for the same (one, or on Linux several differing in case) is
// kept under a new name, which no file of the folder has in any case; `temporary` is where the
// received bytes are written first, also a name nobody has.
struct Placement {
  std::vector<std::pair<std::string, std::string>> kept;  // {existing name, kept name}
  std::string temporary;
};
Placement PlanPlacement(std::string_view name, const std::vector<std::string>& folderNames);
// The names in the folder that Windows takes for `name`, the exact one first.
std::vector<std::string> NamesLike(std::string_view name,
                                   const std::vector<std::string>& folderNames);

}  // namespace vh::mapshare
