// The main window: the start panel, the lobby and the launch screen.
//
// The window holds the controls under their Portuguese names and the handlers named after the
// control and event. The handlers keep the order of steps that peers rely on and call the plain
// C++ pieces (wire, roster, commands, cues, network file, arguments) for everything else. Their
// bodies are split by subject over the form1_*.cpp files.
#pragma once

#include <QMainWindow>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/chatlog.h"
#include "lobby/eventqueue.h"
#include "lobby/roster.h"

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
  QLabel* Image1;
  QToolButton* VOLTAR;
  QLabel* Label1;
  QLabel* Label2;
  QLabel* Label3;
  QToolButton* BotIniciar;
  QLabel* LETSROCK;
  QLabel* Label5;
  QLabel* Label6;
  ChatLog* Memo1;
  QLineEdit* HostIP;
  QPushButton* Button2;
  QPushButton* Button1;
  QGroupBox* GroupBox1;
  QLabel* Label4;
  QLabel* Mapa;
  QCheckBox* Monstros;
  QLineEdit* Mensagem;
  QListWidget* Jogadores;
  QListWidget* Mapas;
  QListWidget* IPS;
  QFrame* Panel1;
  QPushButton* BOTHOST;
  QPushButton* BOTJOIN;
  QLineEdit* IPtoJOIN;

  QMenu* Arquivo1;
  QAction* Configurar1;
  QAction* N1;
  QAction* Sair1;
  QAction* Sobre1;

  ServerSocket* ServerSocket1;
  ClientSocket* ClientSocket1;
  ClipPlayer* DXWaveList1 = nullptr;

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
  void PlayerEntered(const std::string& nick, const std::string& address);
  void PlayerLeft(const std::string& nick);
  void AddChatLine(const std::string& line);
  // Every change of `roster` ends here, so the two list boxes follow it.
  void RosterChanged();
  // A CGIP: from the network: the first player from index 1 with that nickname gets the address.
  void ChangeAddressOf(const std::string& nick, const std::string& address);

  // --- Transport ----------------------------------------------------------------------------
  void Broadcast(std::string_view frame, std::string_view exceptAddress);
  void SendToHost(std::string_view frame);
  // Port used by both sockets: 8501; tests move it to a free one.
  void setLobbyPort(int port);

  // --- Host session -------------------------------------------------------------------------
  void BOTHOSTClick();
  void ServerSocket1Listen();
  void ServerSocket1ClientConnect(Connection* socket);
  void ServerSocket1ClientRead(Connection* socket);
  void HandleClientFrame(std::string_view frame, const std::string& address, Connection* socket);
  void ServerSocket1ClientError(Connection* socket);

  // --- Client session -----------------------------------------------------------------------
  void BOTJOINClick();
  void ClientSocket1Connect();
  void ClientSocket1Read();
  void HandleHostFrame(std::string_view frame);
  void ClientSocket1Disconnect();
  void ApplicationEvents1Exception(const std::string& error);

  // --- Chat input and commands --------------------------------------------------------------
  void MensagemKeyUp(int key);
  void Button1Click();
  // The host's /kick: every connection at the player's address is told and closed.
  void Kick(const std::string& nick);

  // --- Match options ------------------------------------------------------------------------
  void RefreshMapList();
  void Button2Click();
  void MonstrosClick();
  void MapasClick();

  // --- Game launch and return ---------------------------------------------------------------
  void SpeedButton1Click();
  void GameStartedByHost();
  void LaunchGame();
  void WriteNetConfig();
  std::string BuildGameArguments() const;
  void CloseGameWindows();
  void VOLTARClick();

  // --- Start-up, shutdown, menu -------------------------------------------------------------
  void FormActivate();
  // Returns whether the close may go ahead.
  bool FormCloseQuery();
  void Configurar1Click();
  void Sair1Click();
  void Sobre1Click();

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

  // --- The taskbar's nudge ------------------------------------------------------------------
  // "[Janela] Alerta" of the settings file: "0" turns it off.
  bool Alerta = true;
  // While this window is not the active one, the taskbar entry asks for attention.
  void AskForAttention();
  // A line from another player that names this player's nickname nudges.
  void AttentionForLine(const std::string& line);
  // How many times attention was asked for; tests read it, as offscreen has no taskbar.
  int attentionAsked = 0;

  // --- Checks -------------------------------------------------------------------------------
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
  bool closing_ = false;
  std::unique_ptr<LobbySearch> search_;
  std::unique_ptr<LobbyResponder> responder_;
  LobbyCompletion* completion_ = nullptr;  // a child of IPtoJOIN
  // Declared last: destroyed first, taking back the router's forwards while the window is whole.
  std::unique_ptr<router::PortMapper> router_;
};

}  // namespace vh
