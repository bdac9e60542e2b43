// The lobby's wire format.
//
// A frame is a five-byte tag, a payload and the terminator byte 0xFF:
//
//   frame    = tag payload %xFF
//   tag      = 4UPPER ":"            ; compared by position, the ':' is never checked
//   payload  = *(%x00-FE)            ; Windows-1252 text, never 0xFF
//
// Payload grammars:
//   comma list = *(item ",")         ; every item, the last too, is followed by ','
//   pair       = nickname "," address
//   address    = dotted IPv4 text ("10.0.0.7")
//
// There is no length field and no escaping: 0xFF inside a text ends the frame there.
//
// Client to host:
//   NICK: nickname             ; the client's first frame: this player joins
//   QUIT: nickname             ; this player leaves; taken only with the connection's own NICK:
//   TEXT: line                 ; a chat line ("Ana: oi", "Ana voltou ao chat."), which the host
//                              ; shows and passes on to the others as it came
//   PING: "SERVER"             ; /ping; the payload is never read
//   PONG: 1*DIGIT              ; the delay /ping measured, in milliseconds, for the host's chat
//   CGIP: pair                 ; /changeip; taken only with the connection's own NICK:
//   VIAS: address              ; before NICK:, from a program that came through the relay
//                              ; server: its own address as the server sees it; taken only on
//                              ; a connection from the server's relay address, before NICK:
// Host to client:
//   LIST: comma list           ; the welcome: every nickname, the host's first
//   IPLS: comma list           ; the welcome, right after LIST:: their addresses in that order
//   ENTR: pair                 ; a player joined; a pair without its comma is ignored
//   SAIU: nickname             ; a player left, dropped out or was kicked
//   TEXT: line                 ; a player's chat line, or a notice that begins with a blank
//                              ; (" Ana caiu. (timeout)", " Ana foi expulso do chat!")
//   MONS: "1" / "0"            ; the monsters option, kMonstersOn / kMonstersOff; anything but
//                              ; "0" is read as on (MonstersOn)
//   MAPA: map                  ; the map's file name; taken only if the client's list has it
//   INIT: "JOGO"               ; kInitPayload: the match starts; the payload is never read
//   PONG: "SERVER"             ; the answer to PING:, on that connection only
//   CGIP: pair                 ; a player's new address (/changeip)
// Both ways, only between programs that announced them (their payloads in lobby/tunnel.h):
//   TUNL: "2" / table          ; the client's announcement; the host's table for a match
//   TDGR: slot "," packet      ; a game's packet through the host, escaped
//   TSRV: address ":" port     ; client to host, once it has the match's table: its relayed
//                              ; address on the relay server, which announces it
//   TSRV: slot "," address ":" port
//                              ; host to a client that announced it: another player's
// Both ways, only between programs that announced them (their payloads in lobby/mapshare.h: the
// host's map file compared and sent):
//   MAPI: "1" / description    ; the client's announcement; the host's chosen map
//   MAPC: state                ; a client's state for that map; the host's line of one player's
// Host to client, then: MAPP: (a piece of the file); client to host: MAPK: (what it took).
// A frame whose tag is not known is ignored, and so is a known one from the side that never
// sends it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vh {

inline constexpr char kTerminator = '\xFF';
inline constexpr std::size_t kTagSize = 5;
inline constexpr int kLobbyPort = 8501;

// The tags of the lists above, grouped by who sends them.
namespace tag {
// Client to host only.
inline constexpr std::string_view kNick = "NICK:", kQuit = "QUIT:", kPing = "PING:",
                                  kOwnAddress = "VIAS:";
// Both ways.
inline constexpr std::string_view kText = "TEXT:", kPong = "PONG:", kChangeIp = "CGIP:";
// Host to client only.
inline constexpr std::string_view kList = "LIST:", kAddressList = "IPLS:", kEntered = "ENTR:",
                                  kLeft = "SAIU:", kMonsters = "MONS:", kMap = "MAPA:",
                                  kInit = "INIT:";
// Both ways, only between programs that announced them (lobby/tunnel.h).
inline constexpr std::string_view kTunnel = "TUNL:", kTunnelDatagram = "TDGR:",
                                  kTunnelServer = "TSRV:";
// Only between programs that announced them (lobby/mapshare.h).
inline constexpr std::string_view kMapInfo = "MAPI:", kMapCheck = "MAPC:", kMapPiece = "MAPP:",
                                  kMapAck = "MAPK:";
}  // namespace tag

// The payload of the client's PING: and of the host's PONG: answer; nobody reads it.
inline constexpr std::string_view kServerPayload = "SERVER";
// The payload of INIT:; a client starts on the tag alone.
inline constexpr std::string_view kInitPayload = "JOGO";
// The payloads of MONS:, the host's "Ativar monstros".
inline constexpr std::string_view kMonstersOn = "1", kMonstersOff = "0";
std::string_view MonstersPayload(bool on);
// Whether a MONS: payload turns the monsters on: anything but kMonstersOff does, as it always
// has (an empty or garbled payload included).
bool MonstersOn(std::string_view payload);

// A received frame, read by position: the first five bytes are the tag, the rest the payload.
// Fewer than five bytes give an empty tag and an empty payload, which match nothing.
struct Frame {
  std::string_view tag;
  std::string_view payload;
};
Frame ReadFrame(std::string_view frame);

// tag + payload: the one way an outgoing frame is built. A frame travels without its terminator,
// as FrameSplitter hands received ones on; the sending adds it (the transport's Broadcast, the
// window's SendToHost, Terminated for a direct send on one connection).
std::string MakeFrame(std::string_view tag, std::string_view payload);
// Appends 0xFF: `frame` becomes its bytes on the wire. The one place that writes the
// terminator; those who build the bytes in place (tunnel::RelayFrameBytes) call it at the end.
void Terminate(std::string& frame);
// frame + 0xFF: the bytes of a frame on the wire.
std::string Terminated(std::string_view frame);

// "a,b,c," -> {a, b, c}; an item that no comma follows is dropped.
std::vector<std::string> SplitCommaList(std::string_view payload);
// {a, b, c} -> "a,b,c,"
std::string JoinCommaList(const std::vector<std::string>& items);

// "nick,address" -> {nick, address}; without a comma everything is the nickname.
struct Pair {
  std::string_view nick;
  std::string_view address;
};
Pair SplitPair(std::string_view payload);
// {nick, address} -> "nick,address"
std::string JoinPair(std::string_view nick, std::string_view address);

// Cuts a byte stream into frames. Unlike a plain split per read, it keeps the unterminated tail
// of one read and puts it in front of the next, so a frame split anywhere by TCP arrives whole.
// The tail is bounded: a peer that never sends 0xFF cannot grow it past kMaxPending; the oversized
// frame is dropped up to its terminator and the frames after it are read as usual.
class FrameSplitter {
 public:
  static constexpr std::size_t kMaxPending = 64 * 1024;
  using Handler = std::function<void(std::string_view frame)>;

  // Hands every whole frame in `received` (after what earlier calls left over) to `onFrame`,
  // without its terminator, in order.
  void SplitFrames(std::string_view received, const Handler& onFrame);

  std::size_t pendingBytes() const { return pending_.size(); }
  void clear();

 private:
  std::string pending_;
  bool discarding_ = false;  // inside an oversized frame: skip up to its terminator
};

}  // namespace vh
