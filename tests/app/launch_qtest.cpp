// Real launches on Linux: a stand-in for the game records what it was started with.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QToolButton>

#include "app/form1.h"
#include "app/form2.h"
#include "app/qtext.h"
#include "base/game.h"
#include "lobby/transport.h"
#include "support/fixture.h"

namespace vh::test {
namespace {

// Writes its process id, its working directory and its arguments, one a line, then exits.
constexpr char kRecorder[] =
    "#!/bin/sh\n"
    "{ echo $$; pwd -P; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$VH_RECORD.tmp\"\n"
    "mv \"$VH_RECORD.tmp\" \"$VH_RECORD\"\n";

struct Run {
  pid_t pid = 0;
  QString cwd;
  QStringList args;
};

// A game folder whose path holds a blank and letters beyond ASCII, and a record of each start.
// The test process adopts the started games (they are detached from the window's process), so it
// can reap them by their ids.
class GameFolder {
 public:
  GameFolder() : dir_(QDir::tempPath() + QStringLiteral("/vh jogo ção XXXXXX")) {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    record_ = records_.filePath("run");
    qputenv("VH_RECORD", QFile::encodeName(record_));
  }
  QString path() const { return dir_.path(); }
  QString file(const QString& name) const { return QDir(dir_.path()).filePath(name); }
  void Write(const QString& path, const QByteArray& bytes, bool executable) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    f.close();
    if (executable) f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
  }
  QByteArray Read(const QString& name) const {
    QFile f(file(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
  }

  // Waits for the next start to be recorded, then for that process to end.
  std::optional<Run> NextRun() {
    if (!WaitFor([&] { return QFile::exists(record_); })) return std::nullopt;
    QFile f(record_);
    f.open(QIODevice::ReadOnly);
    QStringList lines = QString::fromUtf8(f.readAll()).split('\n');
    f.close();
    QFile::remove(record_);
    if (lines.size() < 2) return std::nullopt;
    lines.removeLast();  // after the last line break
    Run run{static_cast<pid_t>(lines.takeFirst().toInt()), lines.takeFirst(), lines};
    Reap(run.pid);
    return run;
  }

 private:
  static void Reap(pid_t pid) {
    const bool ended = WaitFor([&] { return waitpid(pid, nullptr, WNOHANG) == pid; }, 5000);
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  QTemporaryDir dir_;
  QTemporaryDir records_;
  QString record_;
};

QString Canonical(const QString& path) {
  return QFileInfo(path).canonicalFilePath();
}

// Anything the launcher started and left unreaped would be a child of this process now.
bool NoChildLeft() {
  return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

class Launch : public ::testing::Test {
 protected:
  void SetUp() override {
    w_.form2->Pasta->setText(game_.path());
    game_.Write(game_.file(Q(kGameExecutable)), kRecorder, true);
  }
  TForm1& f() { return *w_.form1; }
  void SetRoster(const std::string& own, const std::vector<std::string>& others) {
    f().HostIP->setText(Q(own));
    f().session().roster().Reset(f().Nick(), own);
    for (const std::string& a : others) f().session().roster().Append("P" + a, a);
  }
  // The lobby opens as after HOST, with these players listed; "Iniciar o jogo!" then launches.
  void Host(const std::string& own, const std::vector<std::string>& others) {
    f().HostIP->setText(Q(own));
    f().ServerSocket1Listen();
    SetRoster(own, others);
  }

  FakeDialogs dialogs_;
  NoSleep sleeps_;
  GameFolder game_;
  Window w_{"Ana", FreePort()};
};

TEST_F(Launch, StartsTheGameInItsFolderWithItsArgumentsAndRewritesTheFileEachTime) {
  Host("192.0.2.10", {"192.0.2.11", "192.0.2.12"});
  // A map name comes from the network; no shell ever reads it.
  const QString hostile = QStringLiteral("x;touch${IFS}pwned|$(touch${IFS}pwned)`touch`>'\"");
  f().session().ChooseMap(B(hostile));
  f().SpeedButton1Click();
  auto run = game_.NextRun();
  ASSERT_TRUE(run);
  EXPECT_EQ(run->cwd, Canonical(game_.path()));
  EXPECT_EQ(run->args, (QStringList{"/c1", "/i1", "-name", "Ana", "/m", "-map", hostile, "-net",
                                    "holvanenet.txt"}));
  EXPECT_EQ(game_.Read("holvanenet.txt"),
            "interface 192.0.2.10:8500\r\nmode peer\r\nallow 192.0.2.11:8500\r\n"
            "allow 192.0.2.12:8500\r\n");
  EXPECT_FALSE(QFile::exists(game_.file("pwned")));
  EXPECT_FALSE(f().LETSROCK->isHidden());
  EXPECT_FALSE(f().VOLTAR->isHidden());
  EXPECT_TRUE(f().Jogadores->isHidden());

  f().VOLTARClick();
  SetRoster("192.0.2.20", {});
  f().Monstros->setChecked(true);
  f().session().ChooseMap("E1L2.MAP");
  f().SpeedButton1Click();
  run = game_.NextRun();
  ASSERT_TRUE(run);
  EXPECT_EQ(run->args, (QStringList{"/c1", "/i1", "-name", "Ana", "-map", "E1L2.MAP", "-net",
                                    "holvanenet.txt"}));
  EXPECT_EQ(game_.Read("holvanenet.txt"), "interface 192.0.2.20:8500\r\nmode peer\r\n");
  EXPECT_TRUE(NoChildLeft());
}

// The router line tells a host behind a router to type "/changeip <outside address>" so that the
// others' files name the address they reach it by; its own game must still bind an address this
// machine has, or it fails at once and the match never starts for the host.
TEST_F(Launch, AfterChangeipToTheRoutersAddressTheGameStillBindsThisMachinesOwn) {
  Host("127.0.0.1", {"192.0.2.11"});
  f().Mensagem->setText("/changeip 203.0.113.7");
  f().MensagemKeyUp(TForm1::kReturnKey);
  ASSERT_EQ(f().session().roster().addresses().front(), "203.0.113.7");

  f().SpeedButton1Click();
  ASSERT_TRUE(game_.NextRun());
  EXPECT_EQ(game_.Read("holvanenet.txt"),
            "interface 127.0.0.1:8500\r\nmode peer\r\nallow 192.0.2.11:8500\r\n");
}

TEST_F(Launch, AWindowsExecutableRunsThroughWineFromThePath) {
  QTemporaryDir bin;
  game_.Write(QDir(bin.path()).filePath("wine"), kRecorder, true);
  qputenv("PATH", QFile::encodeName(bin.path()) + ":" + qgetenv("PATH"));
  game_.Write(game_.file(Q(kGameExecutable)), QByteArray("MZ\x90\x00", 4), false);
  // The network file cannot be made (a folder holds its name): the game starts all the same.
  ASSERT_TRUE(QDir(game_.path()).mkdir("holvanenet.txt"));
  Host("192.0.2.10", {});

  f().SpeedButton1Click();
  const auto run = game_.NextRun();
  ASSERT_TRUE(run);
  EXPECT_EQ(run->cwd, Canonical(game_.path()));
  EXPECT_EQ(run->args, (QStringList{game_.file("duke3d_w32.exe"), "/c1", "/i1", "-name", "Ana",
                                    "/m", "-net", "holvanenet.txt"}));
  EXPECT_TRUE(NoChildLeft());
}

TEST_F(Launch, TheHostStartsAtOnceAndTellsEveryone) {
  const int port = w_->ServerSocket1->port();
  ASSERT_FALSE(f().ServerSocket1->Activate([] {}).has_value());
  Peer peer("127.0.0.2", port);
  ASSERT_TRUE(WaitWelcomed(*f().ServerSocket1, 1));
  SetRoster("192.0.2.10", {});

  f().SpeedButton1Click();  // not the host: nothing
  EXPECT_TRUE(w_.log().isEmpty());
  EXPECT_TRUE(f().VOLTAR->isHidden());

  // The lobby opens as after HOST, on the socket that already listens.
  f().ServerSocket1Listen();
  SetRoster("192.0.2.10", {});
  f().SpeedButton1Click();
  ASSERT_TRUE(game_.NextRun());
  EXPECT_EQ(w_.log(), QStringList{" ***** O JOGO FOI INICIADO! ***** "});
  EXPECT_EQ(std::count(sleeps_.calls.begin(), sleeps_.calls.end(), 4000), 0);
  ASSERT_TRUE(WaitFor([&] {
    const auto frames = peer.frames();
    return std::find(frames.begin(), frames.end(), "INIT:JOGO") != frames.end();
  }));
}

TEST_F(Launch, AClientStartsFourSecondsAfterItIsTold) {
  SetRoster("192.0.2.11", {"192.0.2.10"});
  const QStringList before = w_.log();
  f().session().FrameFromHost("INIT:JOGO");  // not connected: nothing
  EXPECT_EQ(w_.log(), before);
  EXPECT_TRUE(sleeps_.calls.empty());

  // As when the connection to the host opens (its NICK: goes nowhere here).
  f().ClientSocket1Connect();
  SetRoster("192.0.2.11", {"192.0.2.10"});
  sleeps_.calls.clear();
  f().session().FrameFromHost("INIT:JOGO");
  EXPECT_EQ(sleeps_.calls, std::vector<int>{4000});
  EXPECT_EQ(w_.log(), before + QStringList{" ***** O JOGO FOI INICIADO! ***** "});
  EXPECT_FALSE(f().VOLTAR->isHidden());
  ASSERT_TRUE(game_.NextRun());
}

TEST_F(Launch, BackToTheLobbyWithTheReturnLineForEveryone) {
  qunsetenv("DISPLAY");  // no window system: no game windows to ask
  const int port = w_->ServerSocket1->port();
  ASSERT_FALSE(f().ServerSocket1->Activate([] {}).has_value());
  Peer peer("127.0.0.2", port);
  ASSERT_TRUE(WaitWelcomed(*f().ServerSocket1, 1));
  f().ServerSocket1Listen();
  SetRoster("192.0.2.10", {});
  f().SpeedButton1Click();
  ASSERT_TRUE(game_.NextRun());
  std::vector<int> clips;
  f().onPlayClip = [&](int i) { clips.push_back(i); };

  f().VOLTARClick();
  EXPECT_TRUE(f().VOLTAR->isHidden());
  EXPECT_TRUE(f().LETSROCK->isHidden());
  EXPECT_FALSE(f().Jogadores->isHidden());
  EXPECT_FALSE(f().Memo1->isHidden());
  EXPECT_TRUE(f().IPS->isHidden());
  ASSERT_FALSE(clips.empty());
  EXPECT_EQ(clips.front(), 17);
  EXPECT_EQ(w_.log().back(), "Ana voltou ao chat.");
  ASSERT_TRUE(WaitFor([&] {
    const auto frames = peer.frames();
    return std::find(frames.begin(), frames.end(), "TEXT:Ana voltou ao chat.") != frames.end();
  }));
}

}  // namespace
}  // namespace vh::test
