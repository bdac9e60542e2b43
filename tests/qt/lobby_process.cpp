// A host or a client window in a process of its own, offscreen, for the tests that kill one.
//
//   vh-lobby-process host PORT [--router]
//   vh-lobby-process client PORT LOCAL-ADDRESS NICK [--router]
//   vh-lobby-process seek PORT NICK [--lan]
//
// Says "ready" on standard output once it hosts or is connected, and "box " and the text (UTF-8)
// for every message box, which is answered at once. Every new chat-log line is said as "log ",
// the milliseconds since HOST or JOIN was clicked, a blank and the line (UTF-8). With --router
// the window asks the real router of its network for port forwards, as the program does. A line
// "raw " and hexadecimal bytes on standard input sends those bytes as they are: a client to its
// host, a host to every connection; "sent" confirms it. "show" prints "player " and each roster
// name, "chat " and each chat-log line (UTF-8), then "shown". "start" clicks "Iniciar o jogo!" and
// says "started". The end of standard input ends the process.
//
// With --lan the window looks for lobbies on the local network and answers such looks as the
// program does (UDP 8502, every interface). A host says "host-clicked " and the clock's
// milliseconds since 1970 as it clicks HOST. "seek" stays on the start panel: it says "ready" at
// once and "offer " with the clock's milliseconds since 1970 and the line, for every line the
// address box's completion gains. "choose ADDRESS" clicks the box, goes down to that entry and
// presses Enter, then says "box " and the box's text; "join" clicks JOIN and says "joined" once
// connected, or "not-joined" after 5 s.
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <QAbstractItemView>
#include <QCompleter>
#include <QDateTime>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "app/application.h"
#include "app/chatlog.h"
#include "app/discoveryhook.h"
#include "app/form1.h"
#include "app/lobbycompletion.h"
#include "app/routerhook.h"
#include "lobby/transport.h"
#include "qt/fixture.h"
#include "settings/programsettings.h"

namespace {

void Say(const std::string& line) {
  std::cout << line << std::endl;
}

void SendRaw(vh::TForm1& w, const std::string& hex) {
  const QByteArray bytes = QByteArray::fromHex(QByteArray::fromStdString(hex));
  const std::string_view view(bytes.constData(), bytes.size());
  if (w.IsHost) {
    for (vh::Connection* c : w.ServerSocket1->connections()) c->SendText(view);
  } else {
    w.ClientSocket1->SendText(view);
  }
  Say("sent");
}

}  // namespace

int Run(int& argc, char** argv) {
#ifdef _WIN32
  // Lines end with "\n" alone on both systems: Windows' text mode would write "\r\n".
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  if (argc < 3) return 2;
  const std::string role = argv[1];
  const int port = std::atoi(argv[2]);
  if (role == "client" && argc < 5) return 2;
  if (role == "seek" && argc < 4) return 2;
  bool router = false;
  bool lan = false;
  for (int i = 3; i < argc; ++i) {
    router = router || std::string(argv[i]) == "--router";
    lan = lan || std::string(argv[i]) == "--lan";
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  vh::Application app(argc, argv);
  QTemporaryDir settings;
  vh::SetSettingsLocation(
      vh::SettingsLocation{settings.filePath("ruzazezu.ini").toStdU16String(), {}});
  vh::test::FakeDialogs dialogs;
  dialogs.whileOpen = [](const QString& text) { Say("box " + text.toStdString()); };
  vh::test::NoSleep sleeps;

  const char* nick = role == "host" ? "Hana" : role == "seek" ? argv[3] : argv[4];
  vh::test::Window window(nick, port);
  vh::TForm1& w = *window.form1;
  if (router) vh::UseRouterGateways(vh::router::RealGateways);
  if (lan) vh::UseLanDiscovery(vh::RealLanDiscovery());
  QElapsedTimer clicked;
  std::size_t said = 0;
  QTimer logLines;
  QObject::connect(&logLines, &QTimer::timeout, [&] {
    const QStringList lines = w.Memo1->toPlainText().split('\n');
    for (; said < w.Memo1->lineCount(); ++said) {
      Say("log " + std::to_string(clicked.elapsed()) + " " + lines[said].toStdString());
    }
  });
  logLines.start(10);
  clicked.start();
  if (role == "host") {
    w.HostIP->setText("192.0.2.50");
    Say("host-clicked " + std::to_string(QDateTime::currentMSecsSinceEpoch()));
    w.BOTHOSTClick();
    if (!w.IsHost) return 1;
    Say("ready");
  } else if (role == "seek") {
    w.HostIP->setText("192.0.2.60");
    w.SearchLobbies();
    Say("ready");
  } else {
    w.HostIP->setText("192.0.2.60");
    w.ClientSocket1->setLocalAddress(QHostAddress(QString::fromLatin1(argv[3])));
    w.IPtoJOIN->setText("127.0.0.1");
    w.BOTJOINClick();
    if (!vh::test::WaitFor([&] { return w.IsConnected; })) return 1;
    Say("ready");
  }

  QStringList offered;
  QTimer offers;
  QObject::connect(&offers, &QTimer::timeout, [&] {
    if (!w.lobbyCompletion()) return;
    for (const QString& line : w.lobbyCompletion()->lines()) {
      if (offered.contains(line)) continue;
      offered << line;
      Say("offer " + std::to_string(QDateTime::currentMSecsSinceEpoch()) + " " +
          line.toStdString());
    }
  });
  offers.start(10);

  const auto handle = [&](const std::string& line) {
    if (line.starts_with("raw ")) SendRaw(w, line.substr(4));
    if (line == "show") {
      for (const QString& name : vh::test::Items(w.Jogadores)) Say("player " + name.toStdString());
      for (const QString& chat : window.log()) Say("chat " + chat.toStdString());
      Say("shown");
    }
    if (line.starts_with("choose ") && w.lobbyCompletion()) {
      // As a player does it: a click opens the drop-down, Down and Enter choose.
      const QString address = QString::fromStdString(line.substr(7));
      // The box takes the completion's choice only while it has the focus, as it has once clicked.
      w.show();
      w.activateWindow();
      QTest::qWaitForWindowActive(&w);
      w.IPtoJOIN->clear();
      QTest::mouseClick(w.IPtoJOIN, Qt::LeftButton);
      QAbstractItemView* popup = w.lobbyCompletion()->completer()->popup();
      const QStringList lines = w.lobbyCompletion()->lines();
      for (const QString& l : lines) {
        QTest::keyClick(popup, Qt::Key_Down);
        if (l.startsWith(address + " ")) break;
      }
      QTest::keyClick(popup, Qt::Key_Return);
      Say("box " + w.IPtoJOIN->text().toStdString());
    }
    if (line == "join") {
      w.BOTJOINClick();
      Say(vh::test::WaitFor([&] { return w.IsConnected; }) ? "joined" : "not-joined");
    }
    if (line == "start") {
      w.SpeedButton1Click();
      Say("started");
    }
  };
  // Standard input is read on a thread of its own and each line handled on the window's: on
  // Windows it is a pipe, which the event loop cannot watch (a socket notifier takes sockets only).
  // The thread is left blocked in its read when the process ends.
  std::thread([&logLines, &handle] {
    std::string line;
    while (std::getline(std::cin, line)) {
      QMetaObject::invokeMethod(
          &logLines, [&handle, line] { handle(line); }, Qt::QueuedConnection);
    }
    QMetaObject::invokeMethod(
        &logLines, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
  }).detach();
  return app.exec();
}

int main(int argc, char** argv) {
  vh::EndProcess(Run(argc, argv));
}
