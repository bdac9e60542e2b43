// The main window: the start panel, the lobby and the launch screen.
//
// The window holds the controls under their Portuguese names and the handlers named after the
// control and event. The handlers keep the order of steps that peers rely on and call the plain
// C++ pieces (wire, roster, commands, cues, network file, arguments) for everything else. Their
// bodies are split by subject over the form1_*.cpp files.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/chatlog.h"
#include "lobby/eventqueue.h"
#include "lobby/gametunnel.h"
#include "lobby/roster.h"
#include "lobby/tunnel.h"
#include "lobby/wire.h"

class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;
class QToolButton;
class QAction;

namespace vh::router {
class PortMapper;
struct Outcome;
}  // namespace vh::router

namespace vh {

class ClientSocket;
class LobbyCompletion;
class LobbyResponder;
class LobbySearch;
class ClipPlayer;
class Connection;
class ServerSocket;
class TForm2;

class TForm1 : public QMainWindow {
  Q_OBJECT
 public:
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  // The settings dialog is created right after this window; the two reach each other by name.
  void AttachSettingsDialog(TForm2* form2);
  TForm2* Form2 = nullptr;

  // --- Controls, in creation order ---------------------------------------------------------
  QLabel* Image1;           // the background picture
  QToolButton* VOLTAR;      // "Voltar ao chat", on the launch screen
  QLabel* Label1;           // "Jogadores", over the player list
  QLabel* Label2;           // "Chat", over the chat log
  QLabel* Label3;           // "Mapas", over the map list
  QToolButton* BotIniciar;  // "Iniciar o jogo!" (SpeedButton1Click), the host's start
  QLabel* LETSROCK;         // "Let's rock!", the launch screen's title
  QLabel* Label5;           // "Bom jogo! Vesk Holvane", the bottom line's black shadow
  QLabel* Label6;           // "Bom jogo! Vesk Holvane", the bottom line itself
  ChatLog* Memo1;           // the chat log (AddChatLine)
  QLineEdit* HostIP;        // this machine's address, bottom right, read-only
  QPushButton* Button2;     // "Seleciona mapa", the host's map choice
  QPushButton* Button1;     // "Enviar" (Alt+E), sends the chat line
  QGroupBox* GroupBox1;     // "Opções": the match options below
  QLabel* Label4;           // "Mapa:"
  QLabel* Mapa;             // the chosen map, "(none)" for none
  QCheckBox* Monstros;      // "Ativar monstros"
  QLineEdit* Mensagem;      // the chat input line
  QListWidget* Jogadores;   // the players' nicknames, this player first
  QListWidget* Mapas;       // the game folder's maps
  QListWidget* IPS;         // the players' addresses, over Jogadores (/showip)
  QFrame* Panel1;           // the start panel, over everything until a lobby opens
  QPushButton* BOTHOST;     // "HOST"
  QPushButton* BOTJOIN;     // "JOIN"
  QLineEdit* IPtoJOIN;      // the host's address to join, beside JOIN

  QMenu* Arquivo1;       // menu "Arquivo"
  QAction* Configurar1;  // "Configurar" (Alt+C): the settings dialog
  QAction* N1;           // the separator above "Sair"
  QAction* Sair1;        // "Sair" (Alt+X)
  QAction* Sobre1;       // "Sobre...": the About box

  ServerSocket* ServerSocket1;        // the host's listening socket and its connections
  ClientSocket* ClientSocket1;        // a joined player's connection to the host
  ClipPlayer* DXWaveList1 = nullptr;  // the twenty clips (PlayClip)

  // --- Session flags ------------------------------------------------------------------------
  bool IsHost = false;
  bool Joining = false;
  bool IsConnected = false;
  bool PingPending = false;
  std::uint32_t PingStart = 0;

  // --- Settings (they live in the dialog's two edit boxes), as Windows-1252 text ------------
  std::string Nick() const;
  std::string Pasta() const;
  void SetNick(std::string_view nick);

  // --- Views and stacking -----------------------------------------------------------------
  void FormCreate();
  void ShowLobby(bool visible);
  void HideStartPanel();
  // Non-windowed items (the picture, the labels, the speed buttons) stack among themselves,
  // always beneath every windowed control.
  void BringToFront(QWidget* item);
  void SendToBack(QWidget* item);
  void RepaintNow();
  // The lobby opening on either side: the bare picture during the greeting, then the lobby.
  void GreetIntoLobby();

  // --- Roster and chat log ------------------------------------------------------------------
  // Jogadores and IPS show this; change it, then call RosterChanged().
  Roster roster;
  void ResetRoster();
  // Appends both columns at once (entry line and clip first), so they never differ in length.
  // Returns the new entry's key.
  Roster::Key PlayerEntered(const std::string& nick, const std::string& address);
  // The first entry from index 1 on with that nickname leaves (a SAIU: from the host).
  void PlayerLeft(const std::string& nick);
  // The entry at `index` (from 1 on) leaves, with its leaving line and clip: the host's way, as
  // it knows which entry is whose.
  void PlayerLeftAt(std::size_t index);
  void AddChatLine(const std::string& line);
  // Every change of `roster` ends here, so the two list boxes follow it.
  void RosterChanged();
  // A CGIP: from the network: the first player from index 1 with that nickname gets the address.
  void ChangeAddressOf(const std::string& nick, const std::string& address);

  // --- Transport ----------------------------------------------------------------------------
  void Broadcast(std::string_view frame, std::string_view exceptAddress);
  // To every connection but the sender's own (players behind one router share its address).
  void BroadcastFrom(std::string_view frame, const Connection* sender);
  void SendToHost(std::string_view frame);
  // Port used by both sockets: 8501; tests move it to a free one.
  void setLobbyPort(int port);

  // --- Host session -------------------------------------------------------------------------
  void BOTHOSTClick();  // "HOST"
  void ServerSocket1Listen();
  void ServerSocket1ClientConnect(Connection* socket);
  void ServerSocket1ClientRead(Connection* socket);
  void HandleClientFrame(std::string_view frame, const std::string& address, Connection* socket);
  void ServerSocket1ClientError(Connection* socket);

  // --- Client session -----------------------------------------------------------------------
  void BOTJOINClick();   // "JOIN"
  void IPtoJOINEnter();  // Enter in the address box joins, as JOIN does
  void ClientSocket1Connect();
  void ClientSocket1Read();
  void HandleHostFrame(std::string_view frame);
  void ClientSocket1Disconnect();
  void ApplicationEvents1Exception(const std::string& error);

  // --- Chat input and commands --------------------------------------------------------------
  // The Windows key code of Enter (VK_RETURN), which the chat box's key-up hands on for both
  // Enter keys.
  static constexpr int kReturnKey = 13;
  void MensagemKeyUp(int key);  // Enter sends the line, as Button1 does
  void Button1Click();          // "Enviar": a chat line or a command
  // The host's /kick: the player's own connection is told and closed; the others, those behind
  // the same router included, hear that the player was kicked.
  void Kick(const std::string& nick);

  // --- Match options ------------------------------------------------------------------------
  void RefreshMapList();
  void Button2Click();   // "Seleciona mapa"
  void MonstrosClick();  // "Ativar monstros" ticked or cleared
  void MapasClick();     // an entry of the map list clicked

  // --- Game launch and return ---------------------------------------------------------------
  void SpeedButton1Click();  // "Iniciar o jogo!" (BotIniciar)
  void GameStartedByHost();
  void LaunchGame();
  // The reason when the file could not be written. `tunnelled`: the game talks to the tunnel
  // (loopback addresses).
  [[nodiscard]] std::optional<std::string> WriteNetConfig(bool tunnelled = false);
  std::string BuildGameArguments() const;
  void CloseGameWindows();
  void VOLTARClick();  // "Voltar ao chat"

  // --- Start-up, shutdown, menu -------------------------------------------------------------
  void FormActivate();
  // Returns whether the close may go ahead.
  bool FormCloseQuery();
  void Configurar1Click();  // menu Arquivo, "Configurar"
  void Sair1Click();        // menu Arquivo, "Sair"
  void Sobre1Click();       // menu "Sobre..."

  // --- Router --------------------------------------------------------------------------------
  // "[Rede] Roteador" of the settings file: "0" turns the router's port forwards off.
  bool Roteador = true;
  // Asks the home router, off this thread, to forward the ports this role needs; the outcome
  // comes back as one notice line. A joined player who then hosts gets the lobby port added.
  void OpenRouterPorts(bool hosting);
  void ShowRouterOutcome(const router::Outcome& outcome, bool hosting);
  // A line of the program's own in the chat log: never sent, and not scanned for sound cues.
  void AddNotice(const std::string& line);

  // --- Lobbies on the local network --------------------------------------------------------
  // "[Rede] Descoberta" of the settings file: "0" turns both the search and the answers off.
  bool Descoberta = true;
  // The start panel asks around; the address box offers what answers.
  void SearchLobbies();
  // A host answers the others' start panels.
  void AnswerLobbySearches();
  LobbyCompletion* lobbyCompletion() const { return completion_; }
  LobbyResponder* lobbyResponder() const { return responder_.get(); }

  // --- The game's traffic through the programs (lobby/tunnel.h) -----------------------------
  // "[Rede] Tunel" of the settings file: "0" turns it off; the program then neither says TUNL:
  // nor takes a table, and its matches go as without it.
  bool Tunel = true;
  // Where this player's game and the stand-ins are; tests move it.
  TunnelPlace tunnelPlace;
  // The host, as it starts a match: when every player's program said TUNL:, gives each its
  // table, just before INIT:.
  void OfferTunnel();
  // A TUNL: or TDGR: from the host, or from a client's connection.
  void TunnelFrameFromHost(const Frame& frame);
  void TunnelFrameFromClient(const Frame& frame, Connection* socket);
  // At the launch: the tunnel of this match, when there is a table that fits the roster. Returns
  // whether the game then talks to it (and the network file names loopback addresses).
  bool StartTunnel();
  void StopTunnel();
  GameTunnel* gameTunnel() const { return tunnel_.get(); }

  // --- The taskbar's nudge ------------------------------------------------------------------
  // "[Janela] Alerta" of the settings file: "0" turns it off.
  bool Alerta = true;
  // While this window is not the active one, the taskbar entry asks for attention.
  void AskForAttention();
  // A line from another player that names this player's nickname nudges.
  void AttentionForLine(const std::string& line);
  // How many times attention was asked for; tests read it, as offscreen has no taskbar.
  int attentionAsked = 0;

  // --- Failures -------------------------------------------------------------------------------
  // "[Diagnostico] Registro" of the settings file: "0" keeps the failure log off the file.
  bool Registro = true;
  // One line in the failure log (vesk-holvane.log beside the settings file, and standard error):
  // what failed and the reason, both Windows-1252. Nothing is shown.
  void LogFailure(std::string_view what, std::string_view reason) const;

  // --- Checks (form1_checks.cpp) --------------------------------------------------------------
  // Whether the game folder holds duke3d_w32.exe; when not, says so in a box.
  bool GameExeExists();

  // --- Sound --------------------------------------------------------------------------------
  void PlayClip(int index);
  // Told of every clip index PlayClip is asked for, before it plays; lets tests see the cues.
  std::function<void(int index)> onPlayClip;
  void PlayGreeting();
  void PlaySoundCues(const std::string& line);

  // A modal box with kAppTitle; the text is Windows-1252 and shown as plain text.
  void ShowMessage(std::string_view text);

 protected:
  bool event(QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void CreateControls();
  void CreateMenu();
  void CreateSound();  // the clip list and its output, made with the window
  void ApplyStacking();

  EventQueue events_;
  std::vector<QWidget*> nonWindowed_;  // bottom to top
  std::vector<QWidget*> windowed_;     // bottom to top
  bool activated_ = false;
  std::unique_ptr<LobbySearch> search_;
  std::unique_ptr<LobbyResponder> responder_;
  LobbyCompletion* completion_ = nullptr;  // a child of IPtoJOIN
  std::optional<tunnel::Table> tunnelTable_;
  // The host's: each slot's connection (0, the host, has none), and what each may relay.
  std::vector<QPointer<Connection>> tunnelConnections_;
  std::vector<tunnel::RelayGate> tunnelGates_;
  std::unique_ptr<GameTunnel> tunnel_;
  // Declared last: destroyed first, taking back the router's forwards while the window is whole.
  std::unique_ptr<router::PortMapper> router_;
};

}  // namespace vh
