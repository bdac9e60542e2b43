// The lobbies found on the local network, offered by the start panel's address box.
//
// A QCompleter on the existing box, no control of its own: the drop-down opens when the box is
// clicked or Down is pressed in it, and narrows as the player types, as any completion does;
// typing an address works as before. Each entry shows the address, the host's nickname and how
// many play; choosing one puts the address alone in the box. JOIN stays the one way to join, and
// a click on it while the drop-down is open reaches it: the drop-down closes and passes the
// click on, as it does for every click outside it in the window.
#pragma once

#include <QObject>
#include <vector>

#include "lobby/discovery.h"

class QCompleter;
class QFontMetrics;
class QLineEdit;
class QMouseEvent;
class QStandardItemModel;

namespace vh {

// The line an entry shows for a lobby, at most `width` pixels wide in `metrics`: the nickname
// gives way (elided), so that the address and the player count stay whole.
QString LobbyLine(const LobbyAnswer& lobby, const QFontMetrics& metrics, int width);

class LobbyCompletion : public QObject {
 public:
  explicit LobbyCompletion(QLineEdit* box);
  void Show(const std::vector<LobbyAnswer>& lobbies);
  // The entries' lines as shown (UTF-8), in order; for the tests.
  QStringList lines() const;
  // Opens the drop-down with every entry, as a click in the box does.
  void Open();
  void Close();
  // Whether the drop-down is open on an entry the player went to: Enter then takes that entry
  // into the box, rather than joining what the box holds.
  bool choosing() const;
  QCompleter* completer() const { return completer_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  // A press outside the open drop-down: it closes, and the press goes to what lies beneath in
  // the box's window.
  void PassOn(const QMouseEvent& press);
  // Within the screen's available geometry, wherever the completer placed it.
  void KeepOnScreen();

  QLineEdit* box_;
  QStandardItemModel* model_;
  QCompleter* completer_;
};

}  // namespace vh
