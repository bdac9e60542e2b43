// The failure log of a real window: a launch that fails, and an error that nothing handled, each
// leave their line in vesk-holvane.log beside the settings file, with the reason, and show nothing.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <cstdio>
#include <functional>
#include <iostream>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "app/form1.h"
#include "app/form2.h"
#include "app/qtext.h"
#include "base/game.h"
#include "base/text.h"
#include "platform/launch.h"
#include "settings/programsettings.h"
#include "settings/settingsfile.h"
#include "support/fixture.h"

namespace vh::test {
namespace {

// What this process writes to standard error while it lives, read back from a file.
class StderrCapture {
 public:
  explicit StderrCapture(const QString& file) : path_(file) {
    std::cerr.flush();
    std::fflush(stderr);
    saved_ = dup(2);
    FILE* f = std::fopen(file.toLocal8Bit().constData(), "wb");
    if (f) {
      dup2(fileno(f), 2);
      std::fclose(f);
    }
  }
  ~StderrCapture() { Stop(); }
  QString Stop() {
    if (saved_ >= 0) {
      std::cerr.flush();
      std::fflush(stderr);
      dup2(saved_, 2);
      close(saved_);
      saved_ = -1;
    }
    QFile file(path_);
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()) : QString();
  }

 private:
  QString path_;
  int saved_ = -1;
};

class FailureLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(settings_.isValid());
    ASSERT_TRUE(work_.isValid());
    SetSettingsLocation(SettingsLocation{settings_.filePath("ruzazezu.ini").toStdU16String(), {}});
    // A launch whose folder is missing writes the network file where the process stands.
    previousFolder_ = QDir::currentPath();
    QDir::setCurrent(work_.path());
  }
  void TearDown() override {
    QDir::setCurrent(previousFolder_);
    SetSettingsLocation(std::nullopt);
  }
  QString LogText() const {
    QFile file(settings_.filePath("vesk-holvane.log"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromLatin1(file.readAll());
  }

  QTemporaryDir settings_;
  QTemporaryDir work_;
  QString previousFolder_;
  FakeDialogs dialogs_;
  NoSleep noSleep_;
};

TEST_F(FailureLogTest, EachFailedStepOfALaunchLeavesItsLineAndTheLaunchGoesOn) {
  struct Case {
    const char* what;
    // Turns the window's good game folder into the broken one; returns the folder to use.
    std::function<QString(const QString& good)> breakIt;
    QStringList expected;  // fragments of the log, each on a line of its own
  } cases[] = {
      {"no such folder",
       [](const QString& good) { return good + QStringLiteral("/sumiu"); },
       {QStringLiteral("entrar na pasta do jogo "), QStringLiteral("iniciar ")}},
      {"no executable in the folder",
       [](const QString& good) {
         QFile::remove(good + "/" + Q(kGameExecutable));
         return good;
       },
       {QStringLiteral("iniciar ")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QFile::remove(settings_.filePath("vesk-holvane.log"));
    Window w("Ana", FreePort());
    const QString folder = c.breakIt(w.gameDir.path());
    w.form2->Pasta->setText(folder);
    const QString exe = Q(GameExecutablePath(B(folder)));

    w->ServerSocket1Listen();
    w->SpeedButton1Click();

    const QStringList lines = LogText().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), c.expected.size()) << LogText().toStdString();
    for (int i = 0; i < lines.size(); ++i) {
      // "2026-12-16 15:36:56 <what>: <reason>"
      EXPECT_TRUE(lines[i].contains(
          QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d "))))
          << lines[i].toStdString();
      EXPECT_TRUE(lines[i].contains(c.expected[i])) << lines[i].toStdString();
      // A reason follows what failed.
      EXPECT_GT(lines[i].size(), lines[i].lastIndexOf(QStringLiteral(": ")) + 2);
    }
    EXPECT_TRUE(lines.last().contains(exe)) << lines.last().toStdString();
    // Nothing was shown, and the launch screen is up as after any launch.
    EXPECT_TRUE(dialogs_.messages.isEmpty());
    EXPECT_TRUE(w->VOLTAR->isVisibleTo(w.form1.get()));
  }
}

TEST_F(FailureLogTest, AnErrorNothingHandledIsLoggedAndOnlyAJoinShowsABox) {
  Window w("Ana", FreePort());
  w->ApplicationEvents1Exception("socket error 10054");
  EXPECT_TRUE(dialogs_.messages.isEmpty());
  w->session().JoinStarted();
  w->ApplicationEvents1Exception("Connection refused");
  EXPECT_EQ(dialogs_.messages.size(), 1);

  const QStringList lines = LogText().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 2) << LogText().toStdString();
  EXPECT_TRUE(lines[0].endsWith(QStringLiteral("socket error 10054"))) << lines[0].toStdString();
  EXPECT_TRUE(lines[1].endsWith(QStringLiteral("entrar no lobby: Connection refused")))
      << lines[1].toStdString();
}

TEST_F(FailureLogTest, RegistroZeroKeepsTheLineOffTheFile) {
  Window w("Ana", FreePort());
  w->switches.log = false;
  w.form2->Pasta->setText(w.gameDir.path() + QStringLiteral("/sumiu"));
  w->ServerSocket1Listen();
  w->SpeedButton1Click();
  EXPECT_FALSE(QFile::exists(settings_.filePath("vesk-holvane.log")));
}

// The relay server's settings that cannot be used each leave a line that names the key, and
// neither the log file nor standard error ever holds the user or the password; nothing is shown.
// The file keeps its lines: they are only read.
TEST_F(FailureLogTest, AnUnusableRelayServerIsLoggedWithoutItsCredentials) {
  const std::string user = "usuarioDaComunidade";
  const std::string password = W("senhaSecretaçã");
  const std::string credentials = "Usuario=" + user + "\r\nSenha=" + password + "\r\n";
  const struct {
    const char* what;
    std::string rede;
    bool usable;
  } cases[] = {
      {"a name", "Servidor=relay.example.org\r\n" + credentials, false},
      {"port 0", "Servidor=203.0.113.7:0\r\n" + credentials, false},
      {"credentials in the address",
       "Servidor=" + user + ":" + password + "@203.0.113.7\r\n" + credentials, false},
      {"no password", "Servidor=203.0.113.7\r\nUsuario=" + user + "\r\n", false},
      {"no server", credentials, false},
      {"usable", "Servidor=203.0.113.7:3478\r\n" + credentials, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QFile::remove(settings_.filePath("vesk-holvane.log"));
    Window w("Ana", FreePort());
    const std::string text = "[Principal]\r\nNick=Ana\r\nPasta=" + w->Pasta() + "\r\n[Rede]\r\n" +
                             c.rede + "Roteador=0\r\n";
    {
      QFile file(settings_.filePath("ruzazezu.ini"));
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(text.data(), static_cast<qint64>(text.size()));
    }
    StderrCapture capture(work_.filePath("stderr.txt"));
    // The first activation reads the file, as at start-up.
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.form1.get()));
    ASSERT_TRUE(WaitFor([&] { return w->switches.relay.has_value() || !LogText().isEmpty(); }));
    // A failure that follows, with its own line, while the settings are held.
    w->ApplicationEvents1Exception("socket error 10054");
    ASSERT_TRUE(w->FormCloseQuery());
    const QString err = capture.Stop();

    EXPECT_EQ(w->switches.relay.has_value(), c.usable);
    if (c.usable) {
      EXPECT_EQ(w->switches.relay->address, "203.0.113.7");
      EXPECT_EQ(w->switches.relay->password.reveal(), password);
    }
    const QString log = LogText();
    const QStringList lines = log.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), c.usable ? 1 : 2) << log.toStdString();
    if (!c.usable) {
      EXPECT_TRUE(lines[0].contains(QStringLiteral("[Rede] "))) << log.toStdString();
    }
    EXPECT_TRUE(err.contains(QStringLiteral("socket error 10054"))) << err.toStdString();
    for (const QString& where : {log, err}) {
      EXPECT_FALSE(where.contains(QString::fromLatin1(user.c_str()))) << where.toStdString();
      EXPECT_FALSE(where.contains(QString::fromLatin1(password.c_str()))) << where.toStdString();
      EXPECT_FALSE(where.contains(QStringLiteral("senhaSecreta"))) << where.toStdString();
    }
    for (const QString& message : dialogs_.messages) {
      EXPECT_FALSE(message.contains(QStringLiteral("senhaSecreta"))) << message.toStdString();
    }
    EXPECT_FALSE(w->Memo1->toPlainText().contains(QStringLiteral("senhaSecreta")));
    // Only read: the file is as it was, but for the nickname and folder it always stores.
    QFile file(settings_.filePath("ruzazezu.ini"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().toStdString(), text);
  }
}

}  // namespace
}  // namespace vh::test
