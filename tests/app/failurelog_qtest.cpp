// The failure log of a real window: a launch that fails, and an error that nothing handled, each
// leave their line in vesk-holvane.log beside the settings file, with the reason, and show nothing.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QToolButton>
#include <functional>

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

}  // namespace
}  // namespace vh::test
