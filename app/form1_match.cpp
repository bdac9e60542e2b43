// Match options, the launch screen and the return to the lobby.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QToolButton>

#include "app/form1.h"
#include "app/qtext.h"
#include "game/maplist.h"
#include "platform/maplisting.h"

namespace vh {

// --- Match options ---------------------------------------------------------------------------

void TForm1::RefreshMapList() {
  const MapList list = BuildMapList(ListMapFiles(Pasta()));
  Mapas->clear();
  for (const std::string& entry : list.entries) Mapas->addItem(Q(entry));
  Mapas->setCurrentRow(list.selected);
  if (list.selected < 0) Mapas->clearSelection();
}

void TForm1::Button2Click() {
  const QList<QListWidgetItem*> selected = Mapas->selectedItems();
  if (selected.isEmpty()) return;
  session_->ChooseMap(B(selected.front()->text()));
}

void TForm1::MonstrosClick() {
  session_->SetMonsters(Monstros->isChecked());
}

// Clicking an entry only moves the selection; "Seleciona mapa" is what chooses.
void TForm1::MapasClick() {}

void TForm1::ShowMap(const std::string& map) {
  Mapa->setText(Q(map));
  Mapa->adjustSize();
}

void TForm1::ShowMonsters(bool on) {
  Monstros->setChecked(on);
}

bool TForm1::HasMap(const std::string& map) const {
  for (int i = 0; i < Mapas->count(); ++i) {
    if (B(Mapas->item(i)->text()) == map) return true;
  }
  return false;
}

// --- Game launch and return ------------------------------------------------------------------

void TForm1::SpeedButton1Click() {
  session_->StartMatch();
}

void TForm1::ShowLaunchScreen() {
  Mensagem->setFocus();
  BringToFront(Image1);
  ShowLobby(false);
  LETSROCK->show();
  BringToFront(LETSROCK);
  VOLTAR->show();
  BringToFront(VOLTAR);
  // The launch screen must be on screen before the file is written and the game starts.
  RepaintNow();
}

void TForm1::VOLTARClick() {
  session_->ReturnFromMatch();
}

void TForm1::ShowLobbyAgain() {
  VOLTAR->hide();
  SendToBack(Image1);
  ShowLobby(true);
  LETSROCK->hide();
  SendToBack(LETSROCK);
  RepaintNow();
}

}  // namespace vh
