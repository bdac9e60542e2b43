/*
 * Lets tests drive the real windows without a user, and play the other end of their lobby
 * connections over loopback sockets. FakeDialogs and NoSleep install themselves as process-wide
 * hooks and put the previous ones back when destroyed, so nested ones must end in reverse order.
 * Window builds the two forms around a temporary game folder. Peer connects to a listening lobby,
 * while RawHost listens and has a Window join it; the waits run the Qt event loop, which the forms
 * need to make progress.
 */
#include "support/fixture.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTcpServer>
#include <QTest>
#include <algorithm>

#include "app/form1.h"
#include "app/form2.h"
#include "app/qtext.h"
#include "base/game.h"
#include "lobby/transport.h"

namespace vh::test {

FakeDialogs::FakeDialogs() : previous_(SetDialogs(this)) {}
FakeDialogs::~FakeDialogs() {
  SetDialogs(previous_);
}

// The text is stored before whileOpen runs, so the callback already finds it in messages. If the
// callback leads to another message box, this method is entered again and maxDepth becomes 2.
void FakeDialogs::Message(QWidget*, const QString& text) {
  messages << text;
  ++depth;
  maxDepth = std::max(maxDepth, depth);
  if (whileOpen) whileOpen(text);
  --depth;
}

// Answers are used up in order. An empty queue gives nullopt, the same result as a queued nullopt.
std::optional<QString> FakeDialogs::AskPassword(QWidget*, const QString& caption,
                                                const QString& prompt) {
  prompts << caption + "|" + prompt;
  if (passwordAnswers.empty()) return std::nullopt;
  auto answer = passwordAnswers.front();
  passwordAnswers.pop_front();
  return answer;
}

std::optional<QString> FakeDialogs::ChooseFolder(QWidget*, const QString&) {
  if (folderAnswers.empty()) return std::nullopt;
  auto answer = folderAnswers.front();
  folderAnswers.pop_front();
  return answer;
}

NoSleep::NoSleep() : previous_(SetSleepHook([this](int ms) { calls.push_back(ms); })) {}
NoSleep::~NoSleep() {
  SetSleepHook(previous_);
}

QStringList Items(const QListWidget* box) {
  QStringList out;
  for (int i = 0; i < box->count(); ++i) out << box->item(i)->text();
  return out;
}

bool WaitFor(const std::function<bool()>& done, int ms) {
  return QTest::qWaitFor(done, ms);
}

// The 1 ms sleep keeps the loop from spinning when no events are waiting.
void Pump(int ms) {
  QDeadlineTimer deadline(ms);
  while (!deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QTest::qSleep(1);
  }
}

// Port 0 makes the system pick a free port. The probe stops listening on return, so the number is
// not reserved for the caller.
int FreePort() {
  QTcpServer probe;
  probe.listen(QHostAddress::AnyIPv4, 0);
  return probe.serverPort();
}

bool LoopbackAddressesBindApart() {
  const auto port = static_cast<quint16>(FreePort());
  QUdpSocket first;
  QUdpSocket second;
  return first.bind(QHostAddress("127.0.0.1"), port) &&
         second.bind(QHostAddress("127.0.0.2"), port);
}

bool WaitWelcomed(const ServerSocket& server, std::size_t n, int ms) {
  return WaitFor(
      [&] {
        const auto& all = server.connections();
        // The count must match exactly: a surplus connection keeps the wait going until it drops
        // or time runs out.
        return all.size() == n && std::all_of(all.begin(), all.end(),
                                              [](const Connection* c) { return c->welcomed(); });
      },
      ms);
}

Window::Window(const std::string& nick, int port) {
  form1 = std::make_unique<TForm1>();
  form2 = std::make_unique<TForm2>(form1.get(), form1.get());
  form1->AttachSettingsDialog(form2.get());
  form1->setLobbyPort(port);
  QFile exe(gameDir.filePath(Q(kGameExecutable)));
  exe.open(QIODevice::WriteOnly);
  // A script, not a Windows program: a test that reaches a launch must not start wine.
  exe.write("#!/bin/sh\nexit 0\n");
  exe.close();
  exe.setPermissions(exe.permissions() | QFileDevice::ExeOwner);
  form2->Pasta->setText(gameDir.path());
  form2->Nick->setText(Q(nick));
}

Window::~Window() {
  // The dialog belongs to the window as its Qt parent; release it first so it dies once.
  form2.release();
}

// Empty lines are dropped, so indexes count only lines with text.
QStringList Window::log() const {
  return form1->Memo1->toPlainText().split('\n', Qt::SkipEmptyParts);
}

// Binding before connecting fixes the source address, by which the lobby can tell peers on one
// machine apart. A failed connection shows only through connected().
Peer::Peer(const QString& localAddress, int port) {
  socket_.bind(QHostAddress(localAddress));
  socket_.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
  socket_.waitForConnected(3000);
}

void Peer::Send(const std::string& frame) {
  SendRaw(frame + '\xFF');
}

void Peer::SendRaw(const std::string& bytes) {
  socket_.write(bytes.data(), static_cast<qint64>(bytes.size()));
  socket_.flush();
}

// The buffer is never trimmed, so each call returns the frames from the start of the connection.
// With "a", 0xFF, "b" received, the result is "a" alone; "b" appears once its terminator arrives.
std::vector<std::string> Peer::frames() {
  const QByteArray more = socket_.readAll();
  buffer_.append(more.constData(), more.size());
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < buffer_.size(); ++i) {
    if (buffer_[i] == '\xFF') {
      out.push_back(buffer_.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

// Since frames() is cumulative, `n` is the total since connecting, not the number of new frames.
bool Peer::WaitFrames(std::size_t n, int ms) {
  return WaitFor([&] { return frames().size() >= n; }, ms);
}

RawHost::RawHost(int port) {
  server_.listen(QHostAddress::LocalHost, static_cast<quint16>(port));
}

// The local address must be set before the click that starts the connection. The accepted socket
// stays owned by server_, and link_ is null until this succeeds in taking it, so Send and Heard
// need a Join first.
bool RawHost::Join(Window& window, const QString& ownAddress) {
  window->HostIP->setText(ownAddress);
  window->ClientSocket1->setLocalAddress(QHostAddress("127.0.0.2"));
  window->IPtoJOIN->setText("127.0.0.1");
  window->BOTJOINClick();
  if (!server_.waitForNewConnection(3000)) return false;
  link_ = server_.nextPendingConnection();
  return WaitFor([&] { return window->session().connected(); });
}

void RawHost::Send(const std::string& bytes) {
  link_->write(Bytes(bytes));
  link_->flush();
}

// Adds the newly read bytes to those kept earlier, so a test can compare the whole stream at any
// time.
QByteArray RawHost::Heard() {
  return heard_ += link_->readAll();
}

QByteArray Bytes(const std::string& s) {
  return QByteArray(s.data(), static_cast<int>(s.size()));
}

}  // namespace vh::test
