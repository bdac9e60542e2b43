// The lobby session: the role and the phase, the roster with each player's connection, the match
// options, the ping, the host's relay and the tunnel's table. Every frame in or out goes through
// here; nothing here is a widget.
//
// The session is told what happened (a frame from a connection, a connection that broke, what
// the player did) and answers with frames through a SessionLink and with what to show through a
// SessionView. The window implements the view and forwards its controls' events; the sockets
// (lobby/transport.h, lobby/socketlink.h) implement the link. Tests implement both and drive the
// session with frames and actions alone.
//
// The order of the steps in each handler is the order peers see: a host's welcome, for instance,
// is LIST: then IPLS: on the new connection, then MAPA: to everyone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/game.h"
#include "lobby/gametunnel.h"
#include "lobby/mapfolder.h"
#include "lobby/mapshare.h"
#include "lobby/roster.h"
#include "lobby/tunnel.h"
#include "lobby/wire.h"

class QTimer;

namespace vh {

// One enum for where the session is; the start panel shows in Idle and Joining.
enum class Phase : std::uint8_t {
  Idle,         // the start panel
  Joining,      // a connection to a host under way
  Joined,       // in a host's lobby
  Hosting,      // this program's lobby is open
  JoinedMatch,  // in a host's lobby, its match running (the launch screen)
  HostedMatch,  // this program's lobby, its match running
};

// The session's own sound cues; the chat lines' cues go with AddChatLine.
enum class Cue : std::uint8_t { ReservedNick, PlayerLeft, Return };

// The host's connections, or the one to the host, as the session sends through them.
class SessionLink {
 public:
  virtual ~SessionLink() = default;
  // The frame, terminated, on that connection; nothing once it is closed.
  virtual void SendTo(PeerId peer, std::string_view frame) = 0;
  // Bytes as they are (already terminated frames) on that connection.
  virtual void SendBytesTo(PeerId peer, std::string_view bytes) = 0;
  // The frame to every open, welcomed connection but `except` (players behind one router share
  // its address: they get it).
  virtual void SendToAll(std::string_view frame, std::optional<PeerId> except) = 0;
  virtual bool IsOpen(PeerId peer) const = 0;
  // Where that connection comes from while it is open, "" after.
  virtual std::string AddressOf(PeerId peer) const = 0;
  // It came through the relay server from the server's relay address: its player's own address
  // is what its program reports (VIAS:), which SetAddress then makes the connection's.
  virtual bool ThroughServer(PeerId) const { return false; }
  virtual void SetAddress(PeerId, const std::string&) {}
  // Its welcome has begun: from then on it takes part in broadcasts.
  virtual bool IsWelcomed(PeerId peer) const = 0;
  // Flushes what was sent and closes from this side, without a drop-out.
  virtual void Close(PeerId peer) = 0;
  // The frame, terminated, to the host, while connected to one.
  virtual void SendToHost(std::string_view frame) = 0;
  // The address the player typed to join: how this player reaches the host.
  virtual std::string HostAddress() const = 0;
  // Bytes sent on that connection that the system has not taken yet: a map's pieces go only
  // while none wait, so a chat frame never queues behind many of them.
  virtual std::size_t Waiting(PeerId) const { return 0; }
};

// What the session shows; the main window implements it.
class SessionView {
 public:
  virtual ~SessionView() = default;
  // The settings the player keeps in the settings dialog, and this machine's address.
  virtual std::string Nick() const = 0;
  virtual void SetNick(const std::string& nick) = 0;
  virtual std::string OwnAddress() const = 0;
  // A line of the chat log, with its sound cues; a notice of the program's own (no cues).
  virtual void AddChatLine(const std::string& line) = 0;
  virtual void AddNotice(const std::string& line) = 0;
  virtual void ShowRoster(const Roster& roster) = 0;
  virtual void ShowMap(const std::string& map) = 0;
  virtual void ShowMonsters(bool on) = 0;
  // Whether the player's own map list has this name: only such a name is taken from the host.
  virtual bool HasMap(const std::string& map) const = 0;
  // A map file came into the game folder (or was renamed): the map list is read again.
  virtual void MapListChanged() {}
  // A modal box: it runs an event loop, and frames are handled while it is open.
  virtual void ShowMessage(const std::string& text) = 0;
  // The start panel gives way to the lobby's controls, the host's or a joined player's; then the
  // greeting (a clip and a pause) opens the lobby.
  virtual void ShowLobbyControls(bool hosting) = 0;
  virtual void ShowGreeting() = 0;
  // The host has gone: back to the start panel.
  virtual void ShowDisconnected() = 0;
  // The launch screen, painted before the game starts; the lobby again on the way back.
  virtual void ShowLaunchScreen() = 0;
  virtual void ShowLobbyAgain() = 0;
  virtual void PlayCue(Cue cue) = 0;
  // Someone arrived or named this player: the taskbar asks for attention.
  virtual void AskForAttention() = 0;
};

// What the session needs of the program around it besides the view: the router, the answers to
// the LAN search, chance, the log and the game. Waits and the clock are platform/clock.h's.
struct SessionServices {
  // Asks the home router for the ports this role needs; the answer comes later as a notice.
  std::function<void(bool hosting)> openRouter;
  // A host answers the others' start panels.
  std::function<void()> answerSearches;
  // Whether a nickname is one of the reserved ones, whose arrival has a clip of its own.
  std::function<bool(std::string_view nick)> reservedNick;
  // The launch's first step: into the game's folder, where the network file goes.
  std::function<void()> enterGameFolder;
  // 64 random bits from the system's source (the tunnel's token and pair keys); the session
  // takes them from Qt when this is empty.
  std::function<std::uint64_t()> random;
  // One line in the failure log: what failed and why; nothing is shown.
  std::function<void(std::string_view what, std::string_view reason)> logFailure;
  // The network file written and the game started (game/launch.h); the launch screen is up.
  // `addresses` in roster order; `tunnelled`: they are the tunnel's loopback stand-ins.
  std::function<void(const std::vector<std::string>& addresses, bool tunnelled,
                     const MatchOptions& options)>
      launchGame;
  // The game's windows asked to close, on the way back to the lobby.
  std::function<void()> closeGame;
  // The game folder, where the maps are read and received ("" when there is none).
  std::function<std::string()> gameFolder;
  // This player's allocation on the relay server for the game's datagrams ([Rede] Servidor): made
  // on entering a lobby (openGameRelay); its relayed address once it has one; the tunnel's way
  // through it; and where what comes from the server goes (nothing: dropped).
  std::function<void()> openGameRelay;
  std::function<std::optional<stun::Address>()> gameRelayAddress;
  GameTunnel::ServerPath gameRelay;
  std::function<void(std::function<void(const stun::Address&, std::string_view)>)>
      receiveFromGameRelay;
};

class Session {
 public:
  Session(SessionLink& link, SessionView& view, SessionServices services);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  Phase phase() const { return phase_; }
  bool hosting() const { return phase_ == Phase::Hosting || phase_ == Phase::HostedMatch; }
  bool connected() const { return phase_ == Phase::Joined || phase_ == Phase::JoinedMatch; }
  bool joining() const { return phase_ == Phase::Joining; }
  bool matchRunning() const { return phase_ == Phase::JoinedMatch || phase_ == Phase::HostedMatch; }
  // In a lobby, as its host or a joined player.
  bool inLobby() const { return hosting() || connected(); }
  const Roster& roster() const { return roster_; }
  // Tests and the screenshots fill the roster directly; the program changes it only here.
  Roster& roster() { return roster_; }
  const MatchOptions& options() const { return options_; }
  bool pingPending() const { return pingPending_; }

  // "[Rede] Tunel": off, the program neither says TUNL: nor takes a table.
  void setTunnel(bool on) { tunnelOn_ = on; }
  // Where this player's game and the stand-ins are; tests move it.
  TunnelPlace tunnelPlace;
  GameTunnel* gameTunnel() const { return tunnel_.get(); }
  // "[Jogo] ReceberMapas": off, this player still compares the host's map with its own but never
  // asks for the file.
  void setReceiveMaps(bool on) { receiveMaps_ = on; }

  // --- The host ------------------------------------------------------------------------------
  // The listening socket is bound: the lobby opens with this player alone.
  void Hosted();
  // A connection accepted: its welcome.
  void PeerConnected(PeerId peer);
  // One frame from that connection, whose address is `address` (where it comes from).
  void FrameFromPeer(PeerId peer, const std::string& address, std::string_view frame);
  // The peer closed or broke the connection: its own player drops out.
  void PeerDropped(PeerId peer);
  // The host's /kick: the player's own connection is told and closed; the others, those behind
  // the same router included, hear that the player was kicked.
  void Kick(const std::string& nick);

  // --- A joined player ------------------------------------------------------------------------
  // JOIN with an address that passed the check; the attempt is under way.
  void JoinStarted();
  // The connection about to be made goes through the relay server, which sees this player at
  // `ownAddress`: the host is told so before the nickname.
  void ReachedThroughServer(const std::string& ownAddress) { ownThroughServer_ = ownAddress; }
  void Connected();
  void FrameFromHost(std::string_view frame);
  void Disconnected();

  // --- The player -----------------------------------------------------------------------------
  // A connection or the program failed; told in a box only while joining.
  void Failed(const std::string& error);
  // A chat line the player typed (without the nickname).
  void Say(const std::string& text);
  void Ping();
  // A /changeip the player typed; the address has passed the check.
  void ChangeOwnAddress(const std::string& address);
  void ChooseMap(const std::string& map);
  void SetMonsters(bool on);
  // "Iniciar o jogo!"
  void StartMatch();
  // "Voltar ao chat"
  void ReturnFromMatch();
  // The window closes: a joined player says goodbye.
  void Leave();

 public:
  // What the host knows of each connection besides its player's entry.
  struct Guest {
    // The nickname of the first NICK: on it.
    std::optional<std::string> nick;
    // Its player said goodbye (an honoured QUIT:); closing it afterwards is no drop-out.
    bool left = false;
    // Its program said TUNL:: the game's traffic may go through it.
    bool tunnel = false;
    // Its program said MAPI:: it is told the host's map and may ask for the file.
    bool maps = false;
    // What it said of its file of the host's current map, and how many times that file was sent
    // to it.
    std::optional<mapshare::State> mapState;
    int mapSends = 0;
  };
  // The host's: what it knows of that connection, while it is open.
  std::optional<Guest> guest(PeerId peer) const {
    const auto it = guests_.find(peer);
    return it == guests_.end() ? std::nullopt : std::optional<Guest>(it->second);
  }

 private:
  void ResetRoster();
  Roster::Key PlayerEntered(const std::string& nick, const std::string& address,
                            std::optional<PeerId> peer = std::nullopt);
  void PlayerLeftAt(std::size_t index);
  void RosterChanged();
  void ChatLine(const std::string& line);
  // Whether a line from another player names this player.
  bool NamesPlayer(const std::string& line) const;
  // To every other player: all of the host's connections, or the host.
  void SendToLobby(std::string_view frame);
  // The connection's own player's roster index, while listed.
  std::optional<std::size_t> OwnEntry(PeerId peer) const;
  Guest* GuestOf(PeerId peer);

  void OfferTunnel();
  // The match's table slot of that connection's player; 0 (the host's) for none.
  std::size_t SlotOf(PeerId peer) const;
  // TSRV:, both ways: the players' relayed addresses on the server, passed on by the host.
  void ServerFrameFromHost(std::string_view payload);
  void ServerFrameFromPeer(std::string_view payload, PeerId peer);
  void PlayerAtServer(std::size_t slot, const stun::Address& relayed);
  void TunnelFrameFromHost(const Frame& frame);
  void TunnelFrameFromPeer(const Frame& frame, PeerId peer);
  bool StartTunnel();
  void StopTunnel();
  void Launch();

  std::string GameFolder() const;
  // The frame to every open connection whose program said MAPI:, but `except`.
  void SendToMapTakers(std::string_view frame, std::optional<PeerId> except);
  void OfferMap(const std::string& map);
  void MapFrameFromPeer(const Frame& frame, PeerId peer);
  void MapFrameFromHost(const Frame& frame);
  void MapChecked(const mapshare::MapInfo& info);
  void MapPieceFromHost(std::string_view payload);
  // The host's map is in the game folder now: the list is read again and the map taken.
  void MapInPlace(const std::string& name);
  void SendMapPieces();
  void TellMissingMaps();

  SessionLink& link_;
  SessionView& view_;
  SessionServices services_;
  Phase phase_ = Phase::Idle;
  Roster roster_;
  std::map<PeerId, Guest> guests_;
  MatchOptions options_;
  bool pingPending_ = false;
  std::uint32_t pingStart_ = 0;
  // A joined player's, through the relay server: its address as the server sees it.
  std::string ownThroughServer_;
  bool tunnelOn_ = true;
  // The match's table: the host's own copy with each slot's connection, or the one the host gave
  // this player. Shared with the tunnel once it runs, never copied.
  std::shared_ptr<tunnel::Table> table_;
  // The host's: each slot's connection (slot 0, the host, has none), and what each may relay.
  std::vector<std::optional<PeerId>> tunnelPeers_;
  std::vector<tunnel::RelayGate> tunnelGates_;
  // By slot of the match's table: each player's relayed address on the server, as it became
  // known; the host's, too, which clients said TSRV: (they take the others').
  std::vector<std::optional<stun::Address>> atServer_;
  std::vector<bool> serverTakers_;
  std::unique_ptr<GameTunnel> tunnel_;

  // The host's map file as it is offered, and each connection's transfer: the next offset.
  struct OfferedMap {
    mapshare::MapInfo info;
    std::shared_ptr<const std::string> bytes;
  };
  std::optional<OfferedMap> offered_;
  struct Sending {
    std::uint64_t offset = 0;
    std::uint64_t acked = 0;  // what the player said it took (MAPK:)
    bool started = false;
  };
  std::map<PeerId, Sending> sending_;
  // A joined player's: the host's last MAPA:, the map it described, the transfer, the folder.
  bool receiveMaps_ = true;
  std::string hostMap_;
  mapshare::Receiver receiver_;
  mapshare::MapFolder mapFolder_;
  // Last, so it stops before anything it reaches goes.
  std::unique_ptr<QTimer> mapTimer_;
};

}  // namespace vh
