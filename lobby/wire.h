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
//
// There is no length field and no escaping: 0xFF inside a text ends the frame there.
// Client to host:  NICK: QUIT: TEXT: PING: PONG: CGIP:
// Host to client:  LIST: IPLS: ENTR: SAIU: TEXT: MONS: MAPA: INIT: PONG: CGIP:
// Both ways, only between programs that announced them: TUNL: TDGR: (lobby/tunnel.h)
// Both ways, only between programs that announced them: MAPI: MAPC:; host to client MAPP:;
//   client to host MAPK:
//   (lobby/mapshare.h: the host's map file compared and sent)
// A frame whose tag is not known is ignored.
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
inline constexpr std::string_view kNick = "NICK:", kQuit = "QUIT:", kPing = "PING:";
// Both ways.
inline constexpr std::string_view kText = "TEXT:", kPong = "PONG:", kChangeIp = "CGIP:";
// Host to client only.
inline constexpr std::string_view kList = "LIST:", kAddressList = "IPLS:", kEntered = "ENTR:",
                                  kLeft = "SAIU:", kMonsters = "MONS:", kMap = "MAPA:",
                                  kInit = "INIT:";
// Both ways, only between programs that announced them (lobby/tunnel.h).
inline constexpr std::string_view kTunnel = "TUNL:", kTunnelDatagram = "TDGR:";
// Only between programs that announced them (lobby/mapshare.h).
inline constexpr std::string_view kMapInfo = "MAPI:", kMapCheck = "MAPC:", kMapPiece = "MAPP:",
                                  kMapAck = "MAPK:";
}  // namespace tag

// The payload of the client's PING: and of the host's PONG: answer; nobody reads it.
inline constexpr std::string_view kServerPayload = "SERVER";
// INIT:'s payload; nobody reads it either.
inline constexpr std::string_view kStartPayload = "JOGO";
// MONS: carries "1" for monsters on, "0" for off; anything but "0" reads as on.
std::string_view MonstersPayload(bool on);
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
