// What a nickname, a map name or an address holds must not reach a shell, add lines to the
// game's network file, or choose a file the player does not have.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>

#include "support/gamerecord.h"
#else
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <algorithm>

#include "app/form1.h"
#include "app/form2.h"
#include "app/qtext.h"
#include "base/game.h"
#include "lobby/transport.h"
#include "support/fixture.h"

namespace vh::test {
namespace {

// Every way a shell would run "touch pwned" from inside one argument.
const std::vector<std::string> kShellTricks = {
    "a;touch${IFS}pwned",
    "$(touch${IFS}pwned)",
    "`touch${IFS}pwned`",
    "a|touch${IFS}pwned",
    "a&&touch${IFS}pwned",
    "a>pwned",
    "'\"\\*?",
};

// Whether a shell ran anything: it would have made "pwned" in the game folder, where the game
// starts, or in the test's own folder.
bool ShellRanIn(const QString& gameFolder) {
  return QFile::exists(QDir(gameFolder).filePath("pwned")) || QFile::exists("pwned");
}

#ifdef _WIN32
// A stand-in for the game in the window's game folder: the launch tests' duke3d_w32.exe, which
// writes its process id and command line beside itself and quits. No shell stands between
// WinExec and the game: the arguments are the command line after the quoted program path, which
// the game splits at its blanks (none of the texts tried here holds one).
class RecordingGame {
 public:
  explicit RecordingGame(const QString& folder) : folder_(folder) {
    const QString exe = QDir(folder).filePath(Q(kGameExecutable));
    QFile::remove(exe);
    EXPECT_TRUE(QFile::copy(VH_FAKE_GAME, exe)) << "cannot copy " << VH_FAKE_GAME;
  }

  // The arguments of the next start, once that game has ended.
  std::optional<QStringList> NextArguments() {
    // Events are handled meanwhile: the start may be a frame that the window has yet to read.
    const QString written = QDir(folder_).filePath(kGameRecordName);
    if (!WaitFor([&] { return QFile::exists(written); })) return std::nullopt;
    const std::string native = QDir::toNativeSeparators(folder_).toStdString();
    const auto record = AwaitGameRecord({native}, 5000);
    QFile::remove(QDir(folder_).filePath(kGameRecordName));
    if (!record) return std::nullopt;
    const std::string& line = record->commandLine;
    const std::size_t pathEnd = line.rfind('"', 0) == 0 ? line.find("\" ", 1) : std::string::npos;
    if (pathEnd == std::string::npos) return std::nullopt;
    return Q(std::string_view(line).substr(pathEnd + 2)).split(' ');
  }

  bool ShellRan() const { return ShellRanIn(folder_); }

 private:
  QString folder_;
};
#else
// A stand-in for the game in the window's game folder: it writes its process id and its
// arguments, one a line, to a file of the test's own. The test adopts the detached game, so it
// reaps it by that id.
class RecordingGame {
 public:
  explicit RecordingGame(const QString& folder) : folder_(folder) {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    record_ = records_.filePath("run");
    qputenv("VH_RECORD", QFile::encodeName(record_));
    QFile exe(QDir(folder).filePath(Q(kGameExecutable)));
    exe.open(QIODevice::WriteOnly | QIODevice::Truncate);
    exe.write(
        "#!/bin/sh\n"
        "{ echo $$; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$VH_RECORD.tmp\"\n"
        "mv \"$VH_RECORD.tmp\" \"$VH_RECORD\"\n");
    exe.close();
    exe.setPermissions(exe.permissions() | QFileDevice::ExeOwner);
  }

  // The arguments of the next start, once that game has ended.
  std::optional<QStringList> NextArguments() {
    if (!WaitFor([&] { return QFile::exists(record_); })) return std::nullopt;
    QFile f(record_);
    f.open(QIODevice::ReadOnly);
    QStringList lines = QString::fromUtf8(f.readAll()).split('\n');
    f.close();
    QFile::remove(record_);
    lines.removeLast();  // after the last line break
    const pid_t pid = static_cast<pid_t>(lines.takeFirst().toInt());
    if (!WaitFor([&] { return waitpid(pid, nullptr, WNOHANG) == pid; })) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    return lines;
  }

  bool ShellRan() const { return ShellRanIn(folder_); }

 private:
  QString folder_;
  QTemporaryDir records_;
  QString record_;
};

#endif

// A client window joined to a host that is the test itself.
class ClientOfTheTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(host_.listening()); }
  void Join() { ASSERT_TRUE(host_.Join(w_, "192.0.2.2")); }
  void Send(const std::string& frames) { host_.Send(frames); }
  // Everything the client has sent so far.
  QByteArray Heard() { return host_.Heard(); }

  FakeDialogs dialogs_;
  NoSleep sleeps_;
  int port_ = FreePort();
  RawHost host_{port_};
  Window w_{"Ana", port_};
  RecordingGame game_{w_.gameDir.path()};
};

TEST_F(ClientOfTheTest, TheGameStartsWithoutAShellWhateverTheNicknameHolds) {
  Join();
  for (const std::string& nick : kShellTricks) {
    SCOPED_TRACE(nick);
    w_.form2->Nick->setText(Q(nick));
    ASSERT_EQ(w_->Nick(), nick);
    w_->session().FrameFromHost("INIT:JOGO");
    const auto args = game_.NextArguments();
    ASSERT_TRUE(args);
    EXPECT_EQ(*args, (QStringList{"/c1", "/i1", "-name", Q(nick), "/m", "-net", "holvanenet.txt"}));
    EXPECT_FALSE(game_.ShellRan());
  }
}

TEST_F(ClientOfTheTest, AMapNameFromTheNetworkIsTakenOnlyWhenItIsInThePlayersOwnList) {
  const std::string trick = kShellTricks.front() + ".MAP";
  for (const std::string& map : {std::string("E1L1.MAP"), trick}) {
    QFile file(QDir(w_.gameDir.path()).filePath(Q(map)));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  w_->RefreshMapList();
  Join();
  struct Case {
    std::string announced;
    std::string shown;  // what Mapa shows afterwards
  };
  const Case cases[] = {
      {"E1L1.MAP", "E1L1.MAP"},
      {"e1l1.map", "E1L1.MAP"},  // names are compared with regard to case
      {"E1L1.MAP ", "E1L1.MAP"},
      {"../E1L1.MAP", "E1L1.MAP"},
      {w_.gameDir.filePath("E1L1.MAP").toStdString(), "E1L1.MAP"},
      {"E1L1.MAP\r\n-net other.txt", "E1L1.MAP"},
      {"(none)", "(none)"},
      {"E1L1", "(none)"},
      {"E1L1.MAP -name X", "(none)"},
      {trick, trick},  // in the player's own folder: taken, and still no shell
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.announced);
    const bool taken = c.announced == c.shown;
    Send("MAPA:" + c.announced + "\xFF" + "TEXT: depois\xFF");
    ASSERT_TRUE(WaitFor([&] { return w_.log().endsWith(" depois"); }));
    EXPECT_EQ(B(w_->Mapa->text()), c.shown);
    const QByteArray report = Bytes("TEXT:Ana: " + W("Não tem o mapa ") + c.announced + "!\xFF");
    if (!taken) {
      ASSERT_TRUE(WaitFor([&] { return Heard().endsWith(report); }));
    }
    EXPECT_EQ(Heard().contains(report), !taken);
    w_->Memo1->clear();
  }
  Send("INIT:JOGO\xFF");
  const auto args = game_.NextArguments();
  ASSERT_TRUE(args);
  EXPECT_EQ(*args, (QStringList{"/c1", "/i1", "-name", "Ana", "/m", "-map", Q(trick), "-net",
                                "holvanenet.txt"}));
  EXPECT_FALSE(game_.ShellRan());
}

// The file's lines without their CR LF; each must be one the game knows, with an address free of
// control characters.
QList<QByteArray> NetFileLines(const QByteArray& file) {
  QList<QByteArray> lines = file.split('\n');
  EXPECT_TRUE(lines.takeLast().isEmpty()) << "the last line ends with CR LF";
  for (QByteArray& line : lines) {
    SCOPED_TRACE(line.toStdString());
    EXPECT_TRUE(line.endsWith('\r'));
    line.chop(1);
    for (char c : line) EXPECT_GE(static_cast<unsigned char>(c), 0x20);
    EXPECT_TRUE(
        line == "mode peer" ||
        ((line.startsWith("interface ") || line.startsWith("allow ")) && line.endsWith(":8500")));
  }
  return lines;
}

qsizetype AllowLines(const QList<QByteArray>& lines) {
  return std::count_if(lines.begin(), lines.end(),
                       [](const QByteArray& line) { return line.startsWith("allow "); });
}

QByteArray ReadNetFile(const QString& folder) {
  QFile f(QDir(folder).filePath("holvanenet.txt"));
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST_F(ClientOfTheTest, AddressesFromTheNetworkReachTheNetworkFileWithoutControlCharacters) {
  Join();
  // Every way the host's frames put an address into the roster, each carrying line breaks and
  // other control bytes, and an "allow" of its own after them.
  Send(std::string("LIST:Hana,Bob,\xFF") +
       "IPLS:192.0.2.1\r\nallow 203.0.113.1,\t192.0.2.3\x1B,\xFF" +
       "ENTR:Zed,192.0.2.4\nallow 203.0.113.2\xFF" + "CGIP:Bob,192.0.2.5\r\nallow 203.0.113.3\xFF" +
       "INIT:JOGO\xFF");
  ASSERT_TRUE(game_.NextArguments());
  ASSERT_EQ(w_->session().roster().size(), 4u);
  EXPECT_EQ(AllowLines(NetFileLines(ReadNetFile(w_.gameDir.path()))), 3);
  EXPECT_FALSE(game_.ShellRan());
}

TEST(HostileAddresses, APlayersNewAddressReachesTheHostsNetworkFileWithoutControlCharacters) {
  FakeDialogs dialogs;
  NoSleep sleeps;
  const int port = FreePort();
  Window host("Hana", port);
  RecordingGame game(host.gameDir.path());
  host->HostIP->setText("192.0.2.1");
  host->BOTHOSTClick();
  ASSERT_TRUE(host->session().hosting());
  Peer p("127.0.0.2", port);
  ASSERT_TRUE(p.WaitFrames(2));
  p.Send("NICK:Ana");
  p.Send("CGIP:Ana,10.0.0.2\r\nallow 203.0.113.9\x07");
  ASSERT_TRUE(WaitFor([&] { return dialogs.messages.size() == 1; }));
  host->SpeedButton1Click();
  ASSERT_TRUE(game.NextArguments());
  EXPECT_EQ(AllowLines(NetFileLines(ReadNetFile(host.gameDir.path()))), 1);
}

}  // namespace
}  // namespace vh::test
