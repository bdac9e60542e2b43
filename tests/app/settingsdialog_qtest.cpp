// The settings dialog: its look, "Procurar", "OK" and the reserved-nickname password.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include "app/form1.h"
#include "app/form2.h"
#include "app/qtext.h"
#include "settings/ini.h"
#include "settings/password.h"
#include "settings/programsettings.h"
#include "support/fixture.h"

namespace vh::test {
namespace {

// Drives the real settings dialog of a main window through its fields and buttons, with
// FakeDialogs standing in for the user. A test queues password or folder answers first, then
// changes a text or clicks, and afterwards compares the recorded prompts and messages with what
// the dialog now shows. Reserved nicknames are checked as the text changes, against a digest read
// from a settings file in a temporary folder. A second fixture runs the password tool as a
// separate process on such a file, to show that the digest it writes is one the dialog accepts.
class SettingsDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    // The members, the window among them, are already built when this runs; what the test body
    // stores or checks later uses this file.
    SetSettingsLocation(
        SettingsLocation{settingsDir.filePath("ruzazezu.ini").toStdU16String(), {}});
  }

  void ConfigurePassword(const std::string& password) {
    ASSERT_EQ(
        ProgramSettingsFile().Store({{std::string(kPasswordSection), std::string(kPasswordKey),
                                      HashPassword(password, kMinPasswordIterations)}}),
        std::nullopt);
  }

  // What the dialog's two draws give after SeedRandom(seed).
  static QString Bastard(unsigned seed) {
    // Seeding again after the two draws rewinds the sequence, so the dialog's next two draws
    // repeat them: 12 and 345 would give "Bastard12345". Call this right before the action under
    // test, since a draw in between would shift the numbers.
    SeedRandom(seed);
    const int first = RandomUpTo(998);
    const int second = RandomUpTo(998);
    SeedRandom(seed);
    return QStringLiteral("Bastard%1%2").arg(first).arg(second);
  }

  QTemporaryDir settingsDir;
  FakeDialogs dialogs;
  NoSleep sleeps;
  // Declared after the fakes, so it is built once they exist and destroyed before them; the
  // reference below needs it built first.
  Window w{"Ana", FreePort()};
  TForm2& dialog = *w.form2;
};

TEST_F(SettingsDialog, LooksAsItShould) {
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Configurações"));
  EXPECT_EQ(dialog.minimumSize(), QSize(272, 97));
  // Equal minimum and maximum sizes keep the user from resizing the dialog.
  EXPECT_EQ(dialog.maximumSize(), QSize(272, 97));
  const Qt::WindowFlags flags = dialog.windowFlags();
  for (Qt::WindowType button :
       {Qt::WindowSystemMenuHint, Qt::WindowCloseButtonHint, Qt::WindowMinimizeButtonHint,
        Qt::WindowMaximizeButtonHint, Qt::WindowContextHelpButtonHint}) {
    EXPECT_FALSE(flags.testFlag(button)) << button;
  }
  EXPECT_TRUE(dialog.Pasta->isReadOnly());
  EXPECT_FALSE(dialog.Button2->isDefault());

  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  EXPECT_EQ(dialog.focusWidget(), dialog.Pasta);
  std::vector<QWidget*> chain;
  QWidget* next = dialog.Pasta;
  // The focus chain is a ring that also holds widgets Tab skips, so those are filtered out, and
  // the step limit ends the walk if too few accept Tab.
  for (int steps = 0; chain.size() < 4 && steps < 50; ++steps, next = next->nextInFocusChain()) {
    if (next->focusPolicy() & Qt::TabFocus) chain.push_back(next);
  }
  EXPECT_EQ(chain,
            (std::vector<QWidget*>{dialog.Pasta, dialog.Button1, dialog.Button2, dialog.Nick}));

  // Neither Escape nor Enter in the nickname closes it; only "OK" does.
  QSignalSpy finished(&dialog, &QDialog::finished);
  QTest::keyClick(&dialog, Qt::Key_Escape);
  dialog.Nick->setFocus();
  QTest::keyClick(dialog.Nick, Qt::Key_Return);
  // Closing a QDialog normally rejects it, as Escape does; the zero count below shows that neither
  // route finishes this one.
  dialog.close();
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(finished.count(), 0);
  dialog.Button2->click();
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(finished.count(), 1);
}

TEST_F(SettingsDialog, OkLeavesOutTheSeparators) {
  // The text keeps its separators until OK is clicked. "a-b,c d:" loses the hyphen, comma, space
  // and colon; "---" becomes empty and is still accepted; U+00FF is dropped while the accented e
  // stays.
  struct Case {
    QString typed, kept;
  } cases[] = {
      {"a-b,c d:", "abcd"},
      {"---", ""},
      {QString::fromUtf8("Zé\u00FF"), QString::fromUtf8("Zé")},
  };
  for (const auto& c : cases) {
    dialog.Nick->setText(c.typed);
    // The previous case's OK hid the dialog, so it is opened again each time.
    dialog.open();
    dialog.Button2->click();
    EXPECT_EQ(dialog.Nick->text(), c.kept) << c.typed.toStdString();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.isVisible());
  }
  EXPECT_TRUE(dialogs.prompts.isEmpty());
}

TEST_F(SettingsDialog, ACleanNicknameIsNotCheckedAgain) {
  ConfigurePassword("segredo");
  dialogs.passwordAnswers = {QStringLiteral("segredo")};
  dialog.Nick->setText("Duke");
  ASSERT_EQ(dialogs.prompts.size(), 1);
  // Watching starts after the nickname is set, so the count covers the click alone. With nothing
  // to strip, OK must not change the text, which would bring a second prompt.
  QSignalSpy changed(dialog.Nick, &QLineEdit::textChanged);
  dialog.Button2->click();
  EXPECT_EQ(changed.count(), 0);
  EXPECT_EQ(dialogs.prompts.size(), 1);
  EXPECT_EQ(dialog.Nick->text(), "Duke");
}

TEST_F(SettingsDialog, AReservedNicknameHiddenBySeparatorsIsCaughtByOk) {
  ConfigurePassword("segredo");
  const QString bastard = Bastard(5);
  // With hyphens the text matches no reserved name, so nothing is asked yet. OK strips it to
  // "duke", and that change brings the prompt during the click.
  dialog.Nick->setText("d-u-k-e");
  EXPECT_TRUE(dialogs.prompts.isEmpty());
  dialogs.passwordAnswers = {QStringLiteral("errada")};
  dialog.Button2->click();
  EXPECT_EQ(dialogs.prompts, QStringList{"Digite a senha|Senha"});
  EXPECT_EQ(dialog.Nick->text(), bastard);
  EXPECT_EQ(dialogs.messages, QStringList{QStringLiteral("Você não pode usar este nickname!")});
  // A refused nickname does not hold the dialog open: OK still accepts, with the replacement name
  // in the field.
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST_F(SettingsDialog, OnlyTheRightPasswordKeepsAReservedNickname) {
  const std::string digest = HashPassword("segredo", kMinPasswordIterations);
  std::string tampered = digest;
  // Flips the lowest bit of one character, as 'a' (0x61) to '`' (0x60), so the length and the rest
  // of the digest stay intact.
  tampered[tampered.size() - 3] ^= 1;
  struct Case {
    const char* what;
    std::string stored;  // the settings file's digest
    QString nick;
    // No value means the prompt was cancelled, which differs from answering with an empty string.
    std::optional<QString> answer;
    bool kept;
  } cases[] = {
      {"right", digest, "Duke", QStringLiteral("segredo"), true},
      {"any case of the nickname", digest, "dUKEnUKEM", QStringLiteral("segredo"), true},
      {"wrong case", digest, "vesk", QStringLiteral("Segredo"), false},
      {"longer", digest, "VESK", QStringLiteral("segredo "), false},
      {"cancelled", digest, "duke", std::nullopt, false},
      {"none configured", "", "duke", QStringLiteral(""), false},
      {"none configured, any answer", "", "duke", QStringLiteral("segredo"), false},
      {"a digest of too few rounds", HashPassword("segredo", 1000), "duke",
       QStringLiteral("segredo"), false},
      {"a damaged digest", tampered, "duke", QStringLiteral("segredo"), false},
      {"not a digest", "segredo", "duke", QStringLiteral("segredo"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(ProgramSettingsFile().Store(
                  {{std::string(kPasswordSection), std::string(kPasswordKey), c.stored}}),
              std::nullopt);
    // Starts each case from an unreserved name, so that setting the nickname is a real change; the
    // records are cleared afterwards and hold this case alone.
    dialog.Nick->setText("Ana");
    dialogs.prompts.clear();
    dialogs.messages.clear();
    dialogs.passwordAnswers = {c.answer};
    const QString bastard = Bastard(11);
    dialog.Nick->setText(c.nick);
    // The question is put even when the stored digest is empty or unusable, so the prompt does not
    // reveal which case applies.
    EXPECT_EQ(dialogs.prompts, QStringList{"Digite a senha|Senha"});
    if (c.kept) {
      EXPECT_EQ(dialog.Nick->text(), c.nick);
      EXPECT_TRUE(dialogs.messages.isEmpty());
    } else {
      EXPECT_EQ(dialog.Nick->text(), bastard);
      EXPECT_EQ(dialogs.messages, QStringList{QStringLiteral("Você não pode usar este nickname!")});
    }
  }
}

// Each key changes the text, so the check runs at "Duke" and again at "DukeNukem". The first right
// answer keeps the letters already typed; a refusal would replace them midway.
TEST_F(SettingsDialog, TypingDukeNukemAsksTwice) {
  ConfigurePassword("segredo");
  dialog.Nick->clear();
  dialogs.passwordAnswers = {QStringLiteral("segredo"), QStringLiteral("segredo")};
  dialog.show();
  dialog.Nick->setFocus();
  QTest::keyClicks(dialog.Nick, "DukeNukem");
  EXPECT_EQ(dialogs.prompts.size(), 2);
  EXPECT_EQ(dialog.Nick->text(), "DukeNukem");
}

TEST_F(SettingsDialog, ProcurarKeepsTheMapListInStepWithTheFolder) {
  QTemporaryDir noGame;
  // Empty files will do, as the list shows names. This map lies in a folder without the game, so
  // it must never be listed.
  QFile(noGame.filePath("E1L1.MAP")).open(QIODevice::WriteOnly);
  QFile(w.gameDir.filePath("E2L1.MAP")).open(QIODevice::WriteOnly);
  const QString game = QDir::toNativeSeparators(w.gameDir.path());
  dialog.Pasta->setText("antes");
  w->Mapas->addItem("antes");

  dialogs.folderAnswers = {std::nullopt};  // cancelled: nothing changes
  dialog.Button1->click();
  EXPECT_EQ(dialog.Pasta->text(), "antes");
  EXPECT_EQ(w->Mapas->item(w->Mapas->count() - 1)->text(), "antes");

  dialogs.folderAnswers = {game};
  dialog.Button1->click();
  EXPECT_EQ(dialog.Pasta->text(), game);
  EXPECT_TRUE(dialogs.messages.isEmpty());
  EXPECT_FALSE(w->Mapas->findItems("E2L1.MAP", Qt::MatchExactly).isEmpty());

  dialogs.folderAnswers = {QDir::toNativeSeparators(noGame.path())};
  dialog.Button1->click();
  EXPECT_EQ(dialog.Pasta->text(), "");
  EXPECT_EQ(dialogs.messages,
            QStringList{QStringLiteral("Arquivo \\duke3d_w32.exe não encontrado.")});
  // Stops here if the list is empty, because item(0) would then be null.
  ASSERT_EQ(w->Mapas->count(), 1);
  EXPECT_EQ(w->Mapas->item(0)->text(), "(none)");
}

// vesk-holvane-senha, run from a copy in a folder of its own so that it finds the settings file
// there, beside itself.
class PasswordTool : public SettingsDialog {
 protected:
  void SetUp() override {
    tool = toolDir.filePath("vesk-holvane-senha");
    ASSERT_TRUE(QFile::copy(VH_SENHA_TOOL, tool));
    QFile::setPermissions(tool, QFile::permissions(VH_SENHA_TOOL));
    // The dialog must read the same file that the copied tool writes beside itself.
    SetSettingsLocation(SettingsLocation{toolDir.filePath("ruzazezu.ini").toStdU16String(), {}});
  }
  int Run(const QByteArray& input) {
    QProcess process;
    process.start(tool, {});
    process.write(input);
    // Ends the tool's input, so that it cannot wait for another line until the time limit.
    process.closeWriteChannel();
    EXPECT_TRUE(process.waitForFinished(30000));
    // A crash gives -1, which cannot pass for the exit code 1 of a refusal.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  }
  std::string Settings() const {
    return ini::ReadFile(toolDir.filePath("ruzazezu.ini").toStdU16String()).value_or("(none)");
  }
  QTemporaryDir toolDir;
  QString tool;
};

TEST_F(PasswordTool, StoresOnlyADigestThatTheDialogAccepts) {
  ASSERT_EQ(ProgramSettingsFile().Store({{"Principal", "Nick", "Ana"}}), std::nullopt);
  ASSERT_EQ(Run("segredo\nsegredo\n"), 0);
  const std::string text = Settings();
  // A reverse search limited to position 0 tests for a prefix: the earlier entry must survive,
  // ahead of the new section.
  EXPECT_EQ(text.rfind("[Principal]\r\nNick=Ana\r\n[Senha]\r\nHash=pbkdf2-sha256$", 0), 0u) << text;
  EXPECT_EQ(text.find("segredo"), std::string::npos);

  // Answers are used in order: the first keeps "duke", the second has the wrong case and loses
  // "vesk".
  dialogs.passwordAnswers = {QStringLiteral("segredo"), QStringLiteral("Segredo")};
  dialog.Nick->setText("duke");
  EXPECT_EQ(dialog.Nick->text(), "duke");
  dialog.Nick->setText("vesk");
  EXPECT_TRUE(dialog.Nick->text().startsWith("Bastard"));
}

TEST_F(PasswordTool, RefusesWhatCouldNotBeTypedBack) {
  ASSERT_EQ(ProgramSettingsFile().Store({{"Principal", "Nick", "Ana"}}), std::nullopt);
  // Storing a nickname first gives a real file to compare, so a refusal must leave existing
  // settings as they were.
  const std::string before = Settings();
  // In turn: two entries that differ, two empty ones, 256 characters, characters beyond Latin-1
  // (U+20AC and U+1F600), and no input at all. The third and fourth repeat the same entry, so a
  // mismatch cannot be why they are refused.
  for (const QByteArray& input :
       {QByteArray("um\ndois\n"), QByteArray("\n\n"),
        QByteArray(256, 'x') + "\n" + QByteArray(256, 'x') + "\n",
        QByteArray("x\xE2\x82\xAC\xF0\x9F\x98\x80\nx\xE2\x82\xAC\xF0\x9F\x98\x80\n"),
        QByteArray()}) {
    EXPECT_EQ(Run(input), 1) << input.toStdString();
    EXPECT_EQ(Settings(), before);
  }
}

}  // namespace
}  // namespace vh::test
