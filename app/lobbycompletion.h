// The lobbies found on the local network, offered by the start panel's address box.
//
// A QCompleter on the existing box, no control of its own: the drop-down opens when the box is
// clicked or Down is pressed in it, and narrows as the player types, as any completion does;
// typing an address works as before. Each entry shows the address, the host's nickname and how
// many play; choosing one puts the address alone in the box. JOIN stays the one way to join.
#pragma once

#include <QObject>
#include <vector>

#include "lobby/discovery.h"

class QCompleter;
class QLineEdit;
class QStandardItemModel;

namespace vh {

class LobbyCompletion : public QObject {
 public:
  explicit LobbyCompletion(QLineEdit* box);
  void Show(const std::vector<LobbyAnswer>& lobbies);
  // The entries' lines as shown (UTF-8), in order; for the tests.
  QStringList lines() const;
  // Opens the drop-down with every entry, as a click in the box does.
  void Open();
  QCompleter* completer() const { return completer_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  QLineEdit* box_;
  QStandardItemModel* model_;
  QCompleter* completer_;
};

}  // namespace vh
