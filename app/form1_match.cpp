// Match options, game launch and the return to the lobby.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QToolButton>

#include "app/form1.h"
#include "app/qtext.h"
#include "game/arguments.h"
#include "game/closewindows.h"
#include "game/maplist.h"
#include "game/netconfig.h"
#include "lobby/wire.h"
#include "platform/clock.h"
#include "platform/gamewindows.h"
#include "platform/launch.h"
#include "platform/maplisting.h"

namespace vh {
namespace {

// The host's game starts at once; a client's this long after it is told, so the host's game is
// already up when the others look for it.
constexpr int kClientLaunchDelayMs = 4000;
constexpr std::string_view kStartBanner = " ***** O JOGO FOI INICIADO! ***** ";
constexpr std::string_view kStartPayload = "JOGO";
constexpr std::string_view kReturnLine = "voltou ao chat.";
constexpr int kReturnClip = 17;

std::string TagAnd(std::string_view tag, std::string_view payload) {
  return std::string(tag) + std::string(payload);
}

}  // namespace

// --- Match options ---------------------------------------------------------------------------

void TForm1::RefreshMapList() {
  const MapList list = BuildMapList(ListMapFiles(Pasta()));
  Mapas->clear();
  for (const std::string& entry : list.entries) Mapas->addItem(Q(entry));
  Mapas->setCurrentRow(list.selected);
  if (list.selected < 0) Mapas->clearSelection();
}

void TForm1::Button2Click() {
  if (!IsHost) return;
  const QList<QListWidgetItem*> selected = Mapas->selectedItems();
  if (selected.isEmpty()) return;
  const std::string map = B(selected.front()->text());
  Mapa->setText(Q(map));
  Mapa->adjustSize();
  Broadcast(TagAnd(tag::kMap, map), "");
}

void TForm1::MonstrosClick() {
  Broadcast(TagAnd(tag::kMonsters, Monstros->isChecked() ? "1" : "0"), "");
}

// Clicking an entry only moves the selection; "Seleciona mapa" is what chooses.
void TForm1::MapasClick() {}

// --- Game launch and return ------------------------------------------------------------------

void TForm1::SpeedButton1Click() {
  if (!IsHost) return;
  AddChatLine(std::string(kStartBanner));
  Mensagem->setFocus();
  Broadcast(TagAnd(tag::kInit, kStartPayload), "");
  LaunchGame();
}

void TForm1::GameStartedByHost() {
  if (!IsConnected) return;
  AddChatLine(std::string(kStartBanner));
  BlockingSleep(kClientLaunchDelayMs);
  LaunchGame();
}

void TForm1::LaunchGame() {
  BringToFront(Image1);
  ShowLobby(false);
  LETSROCK->show();
  BringToFront(LETSROCK);
  VOLTAR->show();
  BringToFront(VOLTAR);
  // The launch screen must be on screen before the file is written and the game starts.
  RepaintNow();

  const std::string folder = Pasta();
  EnterFolder(folder);  // a vanished folder is not reported: the game's start fails on its own
  WriteNetConfig();
  const std::string arguments = BuildGameArguments();
  StartGame(GameExecutablePath(folder), arguments);
}

void TForm1::WriteNetConfig() {
  // Relative: it lands in the current directory, which the launch has made the game folder.
  WriteNetConfigFile(std::string(kNetConfigFile), roster.addresses());
}

std::string TForm1::BuildGameArguments() const {
  return GameArguments(Nick(), Monstros->isChecked(), B(Mapa->text()));
}

void TForm1::CloseGameWindows() {
  const std::unique_ptr<GameWindows> windows = OpenGameWindows();
  AskGameWindowsToClose(*windows, kGameWindowTitle,
                        ExecutableWindowTitles(GameExecutablePath(Pasta())));
}

void TForm1::VOLTARClick() {
  CloseGameWindows();
  PlayClip(kReturnClip);
  VOLTAR->hide();
  SendToBack(Image1);
  ShowLobby(true);
  LETSROCK->hide();
  SendToBack(LETSROCK);
  RepaintNow();
  const std::string line = Nick() + " " + std::string(kReturnLine);
  AddChatLine(line);
  if (IsHost) {
    Broadcast(TagAnd(tag::kText, line), "");
  } else {
    SendToHost(TagAnd(tag::kText, line));
  }
}

}  // namespace vh
