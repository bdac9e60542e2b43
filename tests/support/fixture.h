// What the window tests share: dialogs answered by the test, sleeps that do not wait, a window
// pair with its settings filled in, and raw lobby peers on loopback addresses.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/dialogs.h"
#include "platform/clock.h"

namespace vh {
class ServerSocket;
class TForm1;
class TForm2;
}  // namespace vh

class QListWidget;

namespace vh::test {

// Answers every dialog at once and remembers what was shown.
class FakeDialogs : public Dialogs {
 public:
  FakeDialogs();
  ~FakeDialogs() override;

  void Message(QWidget* parent, const QString& text) override;
  std::optional<QString> AskPassword(QWidget* parent, const QString& caption,
                                     const QString& prompt) override;
  std::optional<QString> ChooseFolder(QWidget* parent, const QString& text) override;

  QStringList messages;
  QStringList prompts;  // caption + "|" + prompt of each password box
  std::deque<std::optional<QString>> passwordAnswers;
  std::deque<std::optional<QString>> folderAnswers;
  // Runs while a message box is "open", as the nested event loop of a real box would.
  std::function<void(const QString& text)> whileOpen;
  int depth = 0;
  int maxDepth = 0;

 private:
  Dialogs* previous_;
};

// Sleeps return at once; the asked durations are kept.
class NoSleep {
 public:
  NoSleep();
  ~NoSleep();
  std::vector<int> calls;

 private:
  SleepHook previous_;
};

// The texts of a list box's entries, in order.
QStringList Items(const QListWidget* box);

// Waits, handling events, until `done` holds or `ms` has passed; returns `done()`.
bool WaitFor(const std::function<bool()>& done, int ms = 5000);
// Handles events for `ms` milliseconds.
void Pump(int ms);
// A TCP port that nothing listens on right now.
int FreePort();
// Waits until `server` holds `n` connections whose welcome has begun: a connection takes part in
// broadcasts only from then on, a turn of the event loop after its accept.
bool WaitWelcomed(const ServerSocket& server, std::size_t n, int ms = 5000);

// Whether this system binds UDP sockets to two loopback addresses on one port apart, as the
// game's tunnel needs (the game on 127.0.0.1, the stand-ins beside it). Linux and Windows do;
// Wine does not: it binds a UDP socket told one address to the whole interface.
bool LoopbackAddressesBindApart();

// A main window with its settings dialog, a game folder holding duke3d_w32.exe, a nickname.
struct Window {
  explicit Window(const std::string& nick, int port);
  ~Window();
  std::unique_ptr<TForm2> form2;
  std::unique_ptr<TForm1> form1;
  QTemporaryDir gameDir;
  TForm1* operator->() const { return form1.get(); }
  // The chat log as lines, in UTF-8.
  QStringList log() const;
};

// A raw lobby peer, bound to its own loopback address.
class Peer {
 public:
  Peer(const QString& localAddress, int port);
  bool connected() const { return socket_.state() == QAbstractSocket::ConnectedState; }
  void Send(const std::string& frameWithoutTerminator);
  void SendRaw(const std::string& bytes);
  // Frames received so far (without terminators), in order.
  std::vector<std::string> frames();
  // Waits until at least `n` frames have arrived.
  bool WaitFrames(std::size_t n, int ms = 5000);
  void Abort() { socket_.abort(); }
  void Close() { socket_.disconnectFromHost(); }
  QTcpSocket& socket() { return socket_; }

 private:
  QTcpSocket socket_;
  std::string buffer_;
};

// The host a window joins, played by the test: a listening socket on 127.0.0.1 and the one
// connection the window makes to it, read and written as raw bytes.
class RawHost {
 public:
  // Listens on `port` (listening() says whether it could).
  explicit RawHost(int port);
  bool listening() const { return server_.isListening(); }
  // The window, at this machine's address `ownAddress`, joins from 127.0.0.2 by JOIN, and the
  // connection is taken; true once the window is connected.
  [[nodiscard]] bool Join(Window& window, const QString& ownAddress);
  // Written and flushed as they are: the test adds the terminators.
  void Send(const std::string& bytes);
  // Everything the window has sent so far.
  QByteArray Heard();
  QTcpSocket* link() const { return link_; }

 private:
  QTcpServer server_;
  QTcpSocket* link_ = nullptr;
  QByteArray heard_;
};

// The bytes of a string, for the sockets.
QByteArray Bytes(const std::string& s);

}  // namespace vh::test
