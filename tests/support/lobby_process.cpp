// A host or a client window in a process of its own, offscreen, for the tests that kill one.
//
//   vh-lobby-process host PORT [--router] [MATCH OPTIONS]
//   vh-lobby-process client PORT LOCAL-ADDRESS NICK [--router] [--join ADDRESS] [MATCH OPTIONS]
//   vh-lobby-process seek PORT NICK [--lan | --lan-port UDP-PORT] [--on-screen]
//
// Says "ready" on standard output once it hosts or is connected, and "box " and the text (UTF-8)
// for every message box, which is answered at once. Every new chat-log line is said as "log ",
// the milliseconds since HOST or JOIN was clicked, a blank and the line (UTF-8). With --router
// the window asks the real router of its network for port forwards, as the program does. A line
// "raw " and hexadecimal bytes on standard input sends those bytes as they are: a client to its
// host, a host to every connection; "sent" confirms it. "show" prints "player " and each roster
// name, "entry " with each roster entry's nickname and address, "chat " and each chat-log line
// (UTF-8), then "shown". "start" clicks "Iniciar o jogo!" and
// says "started". The end of standard input ends the process.
//
// With --lan the window looks for lobbies on the local network and answers such looks as the
// program does (UDP 8502, every interface). A host says "host-clicked " and the clock's
// milliseconds since 1970 as it clicks HOST. "seek" stays on the start panel: it says "ready" at
// once and "offer " with the clock's milliseconds since 1970 and the line, for every line the
// address box's completion gains. "choose ADDRESS" clicks the box, goes down to that entry and
// presses Enter, then says "box " and the box's text; "join" clicks JOIN and says "joined" once
// connected, or "not-joined" after 5 s.
//
// --lan-port asks 127.0.0.1 on that UDP port instead, and answers there naming 127.0.0.5, as
// tests/app/discovery_qtest.cpp does in its own process. --on-screen draws the window on the real
// display (xcb, or Windows' own under Wine) rather than offscreen, shows it, and says what a
// player's clicks there change: "list open" and "list closed" as the address box's drop-down
// opens and closes, "connected" once joined, "hosting" once hosting. "where" then says "where"
// and the screen's centres of the address box, JOIN and HOST ("box X Y", "join X Y", "host X
// Y"), the box's text ("text TEXT"), the drop-down ("popup X Y W H", the frame's outer edges), the
// screen's available geometry ("screen X Y W H"), the width the entries have inside the drop-down
// ("viewport W"), each entry's centre, width, the width of its line in the drop-down's font, and
// the line ("entry X Y W TEXT-W LINE", UTF-8), then "placed".
//
// For matches played to the end (tools/test-nat.sh), the match options: --game-dir DIR makes DIR
// the game folder (its duke3d_w32.exe is what "start" launches); --own-address leaves the address
// display as the program finds it (else a documentation address stands there); --real-sleeps
// lets the program's own pauses wait as they do for a player (the greeting's 1.5 s, a client's
// 4 s before its launch). A client joins 127.0.0.1 unless --join names the address. "say TEXT"
// on standard input types TEXT into the chat line and presses Enter, then says "said".
// --relay SERVER:PORT USER PASSWORD sets [Rede] Servidor, Usuario and Senha (the tests' own server,
// so the password may stand on the command line).
// "map NAME" has the host choose the map NAME of its game folder ("chosen", or "no-map").
// "close" closes the window as the player does, and says "closed".
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <QAbstractItemView>
#include <QCompleter>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "app/application.h"
#include "app/chatlog.h"
#include "app/discoveryhook.h"
#include "app/form1.h"
#include "app/form2.h"
#include "app/lobbycompletion.h"
#include "app/routerhook.h"
#include "lobby/transport.h"
#include "platform/localip.h"
#include "settings/programsettings.h"
#include "sound/soundmodule.h"
#include "support/fixture.h"

namespace {

void Say(const std::string& line) {
  std::cout << line << std::endl;
}

void SendRaw(vh::TForm1& w, const std::string& hex) {
  const QByteArray bytes = QByteArray::fromHex(QByteArray::fromStdString(hex));
  const std::string_view view(bytes.constData(), bytes.size());
  if (w.session().hosting()) {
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
  bool ownAddress = false;
  bool realSleeps = false;
  bool onScreen = false;
  int lanPort = 0;
  QString joinAddress = QStringLiteral("127.0.0.1");
  QString gameDir;
  std::optional<vh::RelayServer> relay;
  for (int i = 3; i < argc; ++i) {
    const std::string arg = argv[i];
    router = router || arg == "--router";
    lan = lan || arg == "--lan";
    ownAddress = ownAddress || arg == "--own-address";
    realSleeps = realSleeps || arg == "--real-sleeps";
    onScreen = onScreen || arg == "--on-screen";
    if (arg == "--lan-port" && i + 1 < argc) lanPort = std::atoi(argv[++i]);
    if (arg == "--join" && i + 1 < argc) joinAddress = QString::fromLocal8Bit(argv[++i]);
    if (arg == "--game-dir" && i + 1 < argc) gameDir = QString::fromLocal8Bit(argv[++i]);
    if (arg == "--relay" && i + 3 < argc) {
      const std::string server = argv[++i];
      const auto colon = server.find(':');
      relay.emplace();
      relay->address = server.substr(0, colon);
      if (colon != std::string::npos)
        relay->port = static_cast<std::uint16_t>(std::atoi(server.c_str() + colon + 1));
      relay->user = argv[++i];
      relay->password = vh::Secret(argv[++i]);
    }
  }
#ifdef _WIN32
  qputenv("QT_QPA_PLATFORM", onScreen ? "windows" : "offscreen");
#else
  qputenv("QT_QPA_PLATFORM", onScreen ? "xcb" : "offscreen");
#endif
  vh::Application app(argc, argv);
  // The sound module is at the top of the build folder, above this program's own folder.
  vh::SetSoundModuleFolder(QCoreApplication::applicationDirPath() + QStringLiteral("/.."));
  QTemporaryDir settings;
  vh::SetSettingsLocation(
      vh::SettingsLocation{settings.filePath("ruzazezu.ini").toStdU16String(), {}});
  vh::test::FakeDialogs dialogs;
  dialogs.whileOpen = [](const QString& text) { Say("box " + text.toStdString()); };
  std::optional<vh::test::NoSleep> sleeps;
  if (!realSleeps) sleeps.emplace();

  const char* nick = role == "host" ? "Hana" : role == "seek" ? argv[3] : argv[4];
  vh::test::Window window(nick, port);
  vh::TForm1& w = *window.form1;
  if (!gameDir.isEmpty()) window.form2->Pasta->setText(gameDir);
  w.switches.relay = relay;
  // The address as the program finds it at start-up, or one no test network has.
  const std::optional<std::string> localIp = ownAddress ? vh::GetLocalIP() : std::nullopt;
  const auto shownAddress = [&](const char* documentation) {
    return localIp ? QString::fromStdString(*localIp) : QString::fromLatin1(documentation);
  };
  if (router) vh::UseRouterGateways(vh::router::RealGateways);
  if (lan) vh::UseLanDiscovery(vh::RealLanDiscovery());
  if (lanPort > 0) {
    vh::UseLanDiscovery(
        {static_cast<quint16>(lanPort), [] { return std::vector<std::uint32_t>{0x7F000001u}; },
         [] {
           return std::vector<vh::Ipv4Interface>{{"lo", 0x7F000005u, 0xFF000000u, true, false}};
         }});
  }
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
    w.HostIP->setText(shownAddress("192.0.2.50"));
    Say("host-clicked " + std::to_string(QDateTime::currentMSecsSinceEpoch()));
    w.BOTHOSTClick();
    if (!w.session().hosting()) return 1;
    Say("ready");
  } else if (role == "seek") {
    w.HostIP->setText("192.0.2.60");
    w.SearchLobbies();
    if (onScreen) {
      // The settings file a player has, read as the window first becomes active.
      QFile file(settings.filePath("ruzazezu.ini"));
      if (!file.open(QIODevice::WriteOnly)) Say("no-settings");
      file.write(("[Principal]\r\nNick=" + w.Nick() + "\r\nPasta=" + w.Pasta() + "\r\n").c_str());
      file.close();
      w.show();
      w.activateWindow();
      if (!QTest::qWaitForWindowExposed(&w)) Say("not-exposed");
    }
    Say("ready");
  } else {
    w.HostIP->setText(shownAddress("192.0.2.60"));
    w.ClientSocket1->setLocalAddress(QHostAddress(QString::fromLatin1(argv[3])));
    w.IPtoJOIN->setText(joinAddress);
    w.BOTJOINClick();
    if (!vh::test::WaitFor([&] { return w.session().connected(); })) return 1;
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

  // What the player's clicks on the display change, as it changes.
  bool listOpen = false;
  bool connected = false;
  bool hosting = false;
  QTimer changes;
  QObject::connect(&changes, &QTimer::timeout, [&] {
    const bool open = w.lobbyCompletion() && w.lobbyCompletion()->completer()->popup()->isVisible();
    if (open != listOpen) Say(open ? "list open" : "list closed");
    listOpen = open;
    if (w.session().connected() && !connected) Say("connected");
    connected = connected || w.session().connected();
    if (w.session().hosting() && !hosting) Say("hosting");
    hosting = hosting || w.session().hosting();
  });
  if (onScreen) changes.start(10);
  const auto centre = [](const QWidget* c) {
    const QPoint p = c->mapToGlobal(c->rect().center());
    return std::to_string(p.x()) + " " + std::to_string(p.y());
  };
  const auto rect = [](const QRect& r) {
    return std::to_string(r.x()) + " " + std::to_string(r.y()) + " " + std::to_string(r.width()) +
           " " + std::to_string(r.height());
  };

  const auto command = [&](const std::string& line) {
    if (line.starts_with("raw ")) SendRaw(w, line.substr(4));
    if (line == "show") {
      for (const QString& name : vh::test::Items(w.Jogadores)) Say("player " + name.toStdString());
      const vh::Roster& roster = w.session().roster();
      for (std::size_t i = 0; i < roster.size(); ++i)
        Say("entry " + roster.at(i).nick + " " + roster.at(i).address);
      for (const QString& chat : window.log()) Say("chat " + chat.toStdString());
      Say("shown");
    }
    if (line.starts_with("choose ") && w.lobbyCompletion()) {
      // As a player does it: a click opens the drop-down, Down and Enter choose.
      const QString address = QString::fromStdString(line.substr(7));
      // The box takes the completion's choice only while it has the focus, as it has once clicked.
      w.show();
      w.activateWindow();
      if (!QTest::qWaitForWindowActive(&w)) Say("not-active");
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
    if (line == "where") {
      Say("where");
      Say("box " + centre(w.IPtoJOIN));
      Say("join " + centre(w.BOTJOIN));
      Say("host " + centre(w.BOTHOST));
      Say("text " + w.IPtoJOIN->text().toStdString());
      Say("screen " + rect(w.IPtoJOIN->screen()->availableGeometry()));
      if (w.lobbyCompletion()) {
        QAbstractItemView* popup = w.lobbyCompletion()->completer()->popup();
        Say("popup " + rect(popup->frameGeometry()));
        Say("viewport " + std::to_string(popup->viewport()->width()));
        for (int row = 0; row < popup->model()->rowCount(); ++row) {
          const QModelIndex index = popup->model()->index(row, 0);
          const QString shown = index.data().toString();
          const QRect place = popup->visualRect(index);
          const QPoint middle = popup->viewport()->mapToGlobal(place.center());
          Say("entry " + std::to_string(middle.x()) + " " + std::to_string(middle.y()) + " " +
              std::to_string(popup->visualRect(index).width()) + " " +
              std::to_string(popup->fontMetrics().horizontalAdvance(shown)) + " " +
              shown.toStdString());
        }
      }
      Say("placed");
    }
    if (line == "join") {
      w.BOTJOINClick();
      Say(vh::test::WaitFor([&] { return w.session().connected(); }) ? "joined" : "not-joined");
    }
    if (line.starts_with("say ")) {
      w.Mensagem->setText(QString::fromStdString(line.substr(4)));
      w.Button1Click();
      Say("said");
    }
    if (line == "close") {
      // As the player closes the window: a joined player says goodbye.
      w.close();
      Say("closed");
    }
    if (line == "start") {
      w.SpeedButton1Click();
      Say("started");
    }
    if (line.starts_with("map ")) {
      // The host reads its folder's maps again, selects that one and clicks "Seleciona mapa".
      w.RefreshMapList();
      const auto found =
          w.Mapas->findItems(QString::fromStdString(line.substr(4)), Qt::MatchExactly);
      if (!found.isEmpty()) {
        w.Mapas->setCurrentItem(found.front());
        w.Button2Click();
      }
      Say(found.isEmpty() ? "no-map" : "chosen");
    }
  };
  // One command at a time, in order: "choose" and "join" wait in event loops of their own, where
  // the next line would otherwise be run halfway through them. nullopt is the end of the input.
  std::deque<std::optional<std::string>> pending;
  bool busy = false;
  const auto take = [&](std::optional<std::string> line) {
    pending.push_back(std::move(line));
    if (busy) return;
    busy = true;
    while (!pending.empty()) {
      const std::optional<std::string> next = std::move(pending.front());
      pending.pop_front();
      if (!next) {
        QCoreApplication::quit();
        break;
      }
      command(*next);
    }
    busy = false;
  };
  // Standard input is read on a thread of its own: on Windows a notifier watches sockets only,
  // and a pipe's handle never signals it (under Wine the commands went unread for 40 s). Each
  // line is handed to the window's thread; the end of the input ends the process.
  std::thread([&app, take] {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      QMetaObject::invokeMethod(
          &app, [take, line] { take(line); }, Qt::QueuedConnection);
    }
    QMetaObject::invokeMethod(
        &app, [take] { take(std::nullopt); }, Qt::QueuedConnection);
  }).detach();  // ends with the process (EndProcess), which follows the event loop's end
  return app.exec();
}

int main(int argc, char** argv) {
  vh::EndProcess(Run(argc, argv));
}
