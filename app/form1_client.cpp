// The client's side of the lobby and the program-wide error handler.
#include <QLineEdit>

#include "app/form1.h"
#include "app/lobbycompletion.h"
#include "app/programservices.h"
#include "app/qtext.h"
#include "base/text.h"
#include "lobby/socketlink.h"
#include "lobby/transport.h"
#include "settings/checks.h"

namespace vh {

void TForm1::BOTJOINClick() {
  if (!GameExeExists()) return;
  const std::optional<JoinTarget> target = ParseJoinTarget(B(IPtoJOIN->text()));
  if (!target) {
    ShowMessage(W("IP inválido."));
    return;
  }
  ClientSocket1->setAddress(target->address);
  ClientSocket1->setPort(target->port.value_or(lobbyPort_));
  if (services_->JoinThroughServer(*target, lobbyPort_)) {
    ClientSocket1->Abort();
    session_->JoinStarted();
    return;
  }
  if (auto error = ClientSocket1->Activate()) {
    ApplicationEvents1Exception(*error);
    return;
  }
  session_->JoinStarted();
}

void TForm1::IPtoJOINEnter() {
  if (completion_) {
    // Enter on an entry the player went down to only takes it into the box, as before.
    if (completion_->choosing()) return;
    completion_->Close();
  }
  BOTJOINClick();
}

void TForm1::ClientSocket1Connect() {
  session_->Connected();
}

void TForm1::ClientSocket1Read() {
  link_->ReadFromHost(*session_);
}

void TForm1::ClientSocket1Disconnect() {
  services_->JoinEnded();
  session_->Disconnected();
}

void TForm1::ApplicationEvents1Exception(const std::string& error) {
  session_->Failed(error);
}

}  // namespace vh
