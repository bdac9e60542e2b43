// The main window: the start panel, the lobby and the launch screen, a view of the lobby session
// (lobby/session.h).
//
// The window holds the controls under their Portuguese names and the handlers named after the
// control and event. A handler tells the session what the player or a socket did; the session
// answers through the SessionView this window implements (what to show) and through the
// program's services (app/programservices.h: the router, the LAN answers, the log, the game). The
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
#include "lobby/session.h"
#include "settings/switches.h"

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

namespace vh {

class ClientSocket;
class LobbyCompletion;
class LobbySearch;
class ClipPlayer;
class Connection;
class ProgramServices;
class ServerSocket;
class SocketLink;
class TForm2;

class TForm1 : public QMainWindow, public SessionView {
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

  // The lobby session this window shows.
  Session& session() { return *session_; }
  const Session& session() const { return *session_; }

  // --- Settings (they live in the dialog's two edit boxes), as Windows-1252 text ------------
  std::string Nick() const override;
  std::string Pasta() const;
  void SetNick(const std::string& nick) override;
  // This machine's address, as HostIP shows it.
  std::string OwnAddress() const override;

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

  // --- The session's view (lobby/session.h) -------------------------------------------------
  // The chat log: a line with its sound cues; a line of the program's own, never sent, and not
  // scanned for sound cues.
  void AddChatLine(const std::string& line) override;
  void AddNotice(const std::string& line) override;
  // Jogadores and IPS follow the roster; most changes append or remove one entry at the end.
  void ShowRoster(const Roster& roster) override;
  void ShowMap(const std::string& map) override;
  void ShowMonsters(bool on) override;
  bool HasMap(const std::string& map) const override;
  void MapListChanged() override { RefreshMapList(); }
  void ShowLobbyControls(bool hosting) override;
  void ShowGreeting() override;
  void ShowDisconnected() override;
  void ShowLaunchScreen() override;
  void ShowLobbyAgain() override;
  void PlayCue(Cue cue) override;

  // --- Transport ----------------------------------------------------------------------------
  // The lobby's port: where HOST listens, and where JOIN connects when the address box names
  // no port; 8501, tests move it to a free one.
  void setLobbyPort(int port);

  // --- Host session -------------------------------------------------------------------------
  void BOTHOSTClick();  // "HOST"
  void ServerSocket1Listen();
  void ServerSocket1ClientConnect(Connection* socket);
  void ServerSocket1ClientRead(Connection* socket);
  void ServerSocket1ClientError(Connection* socket);

  // --- Client session -----------------------------------------------------------------------
  void BOTJOINClick();   // "JOIN"
  void IPtoJOINEnter();  // Enter in the address box joins, as JOIN does
  void ClientSocket1Connect();
  void ClientSocket1Read();
  void ClientSocket1Disconnect();
  void ApplicationEvents1Exception(const std::string& error);

  // --- Chat input and commands --------------------------------------------------------------
  // The Windows key code of Enter (VK_RETURN), which the chat box's key-up hands on for both
  // Enter keys.
  static constexpr int kReturnKey = 13;
  void MensagemKeyUp(int key);  // Enter sends the line, as Button1 does
  void Button1Click();          // "Enviar": a chat line or a command

  // --- Match options ------------------------------------------------------------------------
  void RefreshMapList();
  void Button2Click();   // "Seleciona mapa"
  void MonstrosClick();  // "Ativar monstros" ticked or cleared
  void MapasClick();     // an entry of the map list clicked

  // --- Game launch and return ---------------------------------------------------------------
  void SpeedButton1Click();  // "Iniciar o jogo!" (BotIniciar)
  void VOLTARClick();        // "Voltar ao chat"

  // --- Start-up, shutdown, menu -------------------------------------------------------------
  void FormActivate();
  // Returns whether the close may go ahead.
  bool FormCloseQuery();
  void Configurar1Click();  // menu Arquivo, "Configurar"
  void Sair1Click();        // menu Arquivo, "Sair"
  void Sobre1Click();       // menu "Sobre..."

  // --- Settings file switches -------------------------------------------------------------
  // Read once when the window first shows (settings/switches.h); tests set them before.
  Switches switches;

  // The router, the LAN search's answers, the failure log and the game, as the session asks them.
  ProgramServices& services() { return *services_; }

  // --- Lobbies on the local network --------------------------------------------------------
  // The start panel asks around; the address box offers what answers.
  void SearchLobbies();
  LobbyCompletion* lobbyCompletion() const { return completion_; }

  // --- The taskbar's nudge ------------------------------------------------------------------
  // While this window is not the active one, the taskbar entry asks for attention.
  void AskForAttention() override;
  // How many times attention was asked for; tests read it, as offscreen has no taskbar.
  int attentionAsked = 0;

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
  void ShowMessage(const std::string& text) override;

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
  LobbyCompletion* completion_ = nullptr;  // a child of IPtoJOIN
  int lobbyPort_ = kLobbyPort;
  std::unique_ptr<SocketLink> link_;
  std::unique_ptr<Session> session_;
  // Declared last: destroyed first, taking back the router's forwards while the window is whole.
  std::unique_ptr<ProgramServices> services_;
};

}  // namespace vh
