// Match options, game launch and the return to the lobby.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QToolButton>

#include "app/form1.h"
#include "app/qtext.h"
#include "base/text.h"
#include "game/arguments.h"
#include "game/closewindows.h"
#include "game/maplist.h"
#include "game/netconfig.h"
#include "lobby/wire.h"
#include "platform/clock.h"
#include "platform/gamewindows.h"
#include "platform/interfaces.h"
#include "platform/launch.h"
#include "platform/maplisting.h"
#include "sound/clips.h"

namespace vh {
namespace {

// The host's game starts at once; a client's this long after it is told, so the host's game is
// already up when the others look for it.
constexpr int kClientLaunchDelayMs = 4000;
constexpr std::string_view kStartBanner = " ***** O JOGO FOI INICIADO! ***** ";
constexpr std::string_view kStartPayload = "JOGO";
constexpr std::string_view kReturnLine = "voltou ao chat.";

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
  Broadcast(MakeFrame(tag::kMap, map), "");
}

void TForm1::MonstrosClick() {
  Broadcast(MakeFrame(tag::kMonsters, Monstros->isChecked() ? "1" : "0"), "");
}

// Clicking an entry only moves the selection; "Seleciona mapa" is what chooses.
void TForm1::MapasClick() {}

// --- Game launch and return ------------------------------------------------------------------

void TForm1::SpeedButton1Click() {
  if (!IsHost) return;
  AddChatLine(std::string(kStartBanner));
  Mensagem->setFocus();
  OfferTunnel();
  Broadcast(MakeFrame(tag::kInit, kStartPayload), "");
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

  // Each step goes ahead whatever the one before it gave, as the player sees only the launch
  // screen: a failure leaves its line in the log instead.
  const std::string folder = Pasta();
  if (const auto error = EnterFolder(folder)) {
    LogFailure(W("entrar na pasta do jogo ") + folder, *error);
  }
  const bool tunnelled = StartTunnel();
  if (const auto error = WriteNetConfig(tunnelled)) {
    LogFailure(W("gravar ") + std::string(kNetConfigFile), *error);
  }
  const std::string exe = GameExecutablePath(folder);
  if (const auto error = StartGame(exe, BuildGameArguments())) {
    LogFailure("iniciar " + exe, *error);
  }
}

std::optional<std::string> TForm1::WriteNetConfig(bool tunnelled) {
  std::vector<std::string> addresses = roster.addresses();
  if (tunnelled) {
    for (std::size_t i = 0; i < addresses.size(); ++i)
      addresses[i] = GameTunnel::StandInAddress(i, tunnelPlace);
  } else if (!addresses.empty()) {
    std::vector<std::uint32_t> own;
    for (const Ipv4Interface& i : UpIpv4Interfaces()) own.push_back(i.address);
    addresses.front() = GameInterfaceAddress(addresses.front(), B(HostIP->text()), own);
  }
  // Relative: it lands in the current directory, which the launch has made the game folder.
  return WriteNetConfigFile(std::string(kNetConfigFile), addresses);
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
  StopTunnel();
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
    Broadcast(MakeFrame(tag::kText, line), "");
  } else {
    SendToHost(MakeFrame(tag::kText, line));
  }
}

}  // namespace vh
