// Start-up, shutdown and the menu of the main window, with the settings file in a folder of the
// test's own and every dialog answered by the test.
#include <gtest/gtest.h>
#include <functional>

#include <QDir>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <cerrno>
#include <cstring>

#include "app/form1.h"
#include "app/form2.h"
#include "app/qtext.h"
#include "base/game.h"
#include "lobby/transport.h"
#include "platform/localip.h"
#include "settings/password.h"
#include "settings/programsettings.h"
#include "support/fixture.h"

namespace vh::test {
namespace {

using Step = std::function<void(TForm2&)>;

// Answers the settings dialog each time it is shown, with the next step of a script. Past the
// script's end it fails the test, fills both settings and closes, so no loop runs forever.
class DialogScript : public QObject {
 public:
  explicit DialogScript(TForm2& dialog) : dialog_(dialog) { dialog.installEventFilter(this); }
  std::vector<Step> steps;
  int shown = 0;

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Show) {
      ++shown;
      QMetaObject::invokeMethod(
          this, [this] { Next(); }, Qt::QueuedConnection);
    }
    return false;
  }

 private:
  void Next() {
    if (!dialog_.isVisible()) return;
    if (static_cast<std::size_t>(shown) <= steps.size()) {
      steps[shown - 1](dialog_);
      return;
    }
    ADD_FAILURE() << "the settings dialog was shown " << shown << " times";
    dialog_.Pasta->setText("/");
    dialog_.Nick->setText("Fim");
    dialog_.Button2->click();
  }
  TForm2& dialog_;
};

class StartUp : public ::testing::Test {
 protected:
  void SetUp() override {
    SetSettingsLocation(SettingsLocation{settingsPath().toStdU16String(), {}});
    QFile exe(gameDir.filePath(Q(kGameExecutable)));
    exe.open(QIODevice::WriteOnly);
    QFile(gameDir.filePath("E1L1.MAP")).open(QIODevice::WriteOnly);
    form1 = std::make_unique<TForm1>();
    form2 = new TForm2(form1.get(), form1.get());  // the main window owns it
    form1->AttachSettingsDialog(form2);
    script = std::make_unique<DialogScript>(*form2);
  }
  void TearDown() override {
    script.reset();
    form1.reset();
  }

  QString settingsPath() const { return settingsDir.filePath("ruzazezu.ini"); }
  QString game() const { return QDir::toNativeSeparators(gameDir.path()); }
  void WriteSettings(const std::string& text) {
    QFile f(settingsPath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text.data(), static_cast<qint64>(text.size()));
  }
  std::string Settings() const {
    QFile f(settingsPath());
    if (!f.open(QIODevice::ReadOnly)) return "(no file)";
    return f.readAll().toStdString();
  }
  // The first activation runs the start-up, with the dialog loop inside it.
  void Activate() {
    form1->show();
    form1->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form1.get()));
  }
  bool MapListed() const {
    return !form1->Mapas->findItems("E1L1.MAP", Qt::MatchExactly).isEmpty();
  }

  QTemporaryDir settingsDir;
  QTemporaryDir gameDir;
  FakeDialogs dialogs;
  NoSleep sleeps;
  std::unique_ptr<TForm1> form1;
  TForm2* form2 = nullptr;
  std::unique_ptr<DialogScript> script;
};

TEST_F(StartUp, AFirstRunInsistsOnBothSettingsAndWritesThemOnlyAtTheClose) {
  script->steps = {
      [](TForm2& d) { d.Button2->click(); },  // nothing filled in: shown again
      [&](TForm2& d) {
        dialogs.folderAnswers = {game()};
        d.Button1->click();
        d.Button2->click();  // only the folder: shown again
      },
      [](TForm2& d) {
        QTest::keyClicks(d.Nick, "Ana");
        d.Button2->click();
      },
  };
  Activate();
  EXPECT_EQ(dialogs.messages, QStringList{QStringLiteral("Caminho do jogo não configurado!")});
  EXPECT_EQ(script->shown, 3);
  EXPECT_EQ(form1->Nick(), "Ana");
  EXPECT_EQ(form1->Pasta(), B(game()));
  EXPECT_TRUE(MapListed());  // from "Procurar"
  EXPECT_EQ(Settings(), "(no file)");
  EXPECT_TRUE(form1->Panel1->isVisible());
  EXPECT_EQ(form1->Panel1->pos(), QPoint(0, 0));

  EXPECT_TRUE(form1->close());
  EXPECT_EQ(Settings(), "[Principal]\r\nNick=Ana\r\nPasta=" + B(game()) + "\r\n");
}

TEST_F(StartUp, BothSettingsStoredStartStraightIntoTheStartPanel) {
  WriteSettings("; minhas notas\n[principal]\nPASTA = " + B(game()) + "\nnick=Z\xE9\n[Outra]\nX=1");
  Activate();
  EXPECT_EQ(script->shown, 0);
  EXPECT_TRUE(dialogs.messages.isEmpty());
  EXPECT_EQ(form1->Nick(), "Z\xE9");
  EXPECT_EQ(form1->Pasta(), B(game()));
  EXPECT_TRUE(MapListed());
  EXPECT_FALSE(form1->Jogadores->isVisible());
  EXPECT_FALSE(form1->HostIP->isVisible());
  const auto ip = GetLocalIP();
  EXPECT_EQ(form1->HostIP->text(), ip ? Q(*ip) : QStringLiteral("IP não detectado"));

  form1->SetNick("Bia");
  form1->Sair1Click();
  EXPECT_FALSE(form1->isVisible());
  EXPECT_EQ(Settings(),
            "; minhas notas\n[principal]\nPASTA=" + B(game()) + "\r\nnick=Bia\r\n[Outra]\nX=1");
}

TEST_F(StartUp, OnlyTheFolderStoredOpensTheDialogForTheNickname) {
  WriteSettings("[Principal]\r\nPasta=" + B(game()) + "\r\n");
  script->steps = {[&](TForm2& d) {
    EXPECT_EQ(d.Pasta->text(), game());
    EXPECT_EQ(d.Nick->text(), "");
    d.Nick->setText("Ana");
    d.Button2->click();
  }};
  Activate();
  EXPECT_EQ(script->shown, 1);
  EXPECT_TRUE(dialogs.messages.isEmpty());
  EXPECT_TRUE(MapListed());
}

TEST_F(StartUp, AStoredReservedNicknameMeetsThePassword) {
  WriteSettings("[Principal]\r\nNick=DUKE\r\nPasta=" + B(game()) +
                "\r\n[Senha]\r\nHash=" + HashPassword("segredo", kMinPasswordIterations) + "\r\n");
  dialogs.passwordAnswers = {QStringLiteral("errada")};
  Activate();
  EXPECT_EQ(dialogs.prompts, QStringList{"Digite a senha|Senha"});
  EXPECT_EQ(dialogs.messages, QStringList{QStringLiteral("Você não pode usar este nickname!")});
  const std::string replacement = form1->Nick();
  EXPECT_EQ(replacement.rfind("Bastard", 0), 0u) << replacement;
  EXPECT_EQ(script->shown, 0);
  form1->close();
  EXPECT_NE(Settings().find("Nick=" + replacement + "\r\n"), std::string::npos);
  EXPECT_NE(Settings().find("[Senha]"), std::string::npos);
}

TEST_F(StartUp, RunsOncePerRun) {
  WriteSettings("[Principal]\r\nNick=Ana\r\nPasta=" + B(game()) + "\r\n");
  Activate();
  ASSERT_EQ(form1->Nick(), "Ana");
  // Whatever happens later, the settings are not read again and the views are left alone.
  WriteSettings("[Principal]\r\nNick=Outra\r\nPasta=/\r\n");
  form1->ShowLobby(true);
  form1->Panel1->hide();
  script->steps = {[](TForm2& d) { d.Button2->click(); }};
  form1->Configurar1Click();  // the dialog comes and goes over the window
  QWidget other;
  other.show();
  other.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  form1->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form1.get()));
  EXPECT_EQ(script->shown, 1);
  EXPECT_EQ(form1->Nick(), "Ana");
  EXPECT_TRUE(form1->Jogadores->isVisible());
  EXPECT_FALSE(form1->Panel1->isVisible());
}

TEST_F(StartUp, ConfigurarOnlyWithoutALobby) {
  // Each step takes the session on from the one before, as a player could.
  const struct Case {
    const char* phase;
    std::function<void(Session&)> reach;
    int shown;
  } cases[] = {{"start panel", [](Session&) {}, 1},
               {"joining", [](Session& s) { s.JoinStarted(); }, 1},
               {"hosting", [](Session& s) { s.Hosted(); }, 0},
               {"joined", [](Session& s) { s.Connected(); }, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.phase);
    script->shown = 0;
    script->steps = {[](TForm2& d) { d.Button2->click(); }};
    c.reach(form1->session());
    form1->Configurar1Click();
    EXPECT_EQ(script->shown, c.shown);
  }
}

TEST_F(StartUp, SobreShowsTheAboutTextLineByLine) {
  form1->Sobre1Click();
  ASSERT_EQ(dialogs.messages.size(), 1);
  const QStringList lines = dialogs.messages[0].split('\r');
  ASSERT_EQ(lines.size(), 10);  // nine lines, each ended by a carriage return
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], "Vesk Holvane v1.0");
  EXPECT_EQ(lines[3], "");
  EXPECT_TRUE(lines[6].contains("Duke Nukem 3D"));
  EXPECT_EQ(lines[7], "");
  EXPECT_EQ(lines[8], form1->Label6->text());
  EXPECT_EQ(lines[9], "");
}

class Closing : public StartUp {
 protected:
  // A raw host: the main window joins it through its own client socket.
  void Connect() {
    ASSERT_TRUE(host.listen(QHostAddress::LocalHost, 0));
    form1->setLobbyPort(host.serverPort());
    form1->IPtoJOIN->setText("127.0.0.1");
    form1->BOTJOINClick();
    ASSERT_TRUE(
        WaitFor([&] { return form1->session().connected() && host.hasPendingConnections(); }));
    peer = host.nextPendingConnection();
  }
  std::string Received() {
    received += peer->readAll().toStdString();
    return received;
  }
  QTcpServer host;
  QTcpSocket* peer = nullptr;
  std::string received;
};

TEST_F(Closing, AConnectedClientSaysGoodbyeEvenIfTheProgramEndsAtOnce) {
  form2->Pasta->setText(game());
  form2->Nick->setText("Ana");
  Connect();
  ASSERT_TRUE(form1->close());
  form1.reset();  // the program ends without another turn of its event loop
  ASSERT_TRUE(WaitFor([&] { return Received().find("QUIT:Ana\xFF") != std::string::npos; }));
  EXPECT_EQ(Settings(), "[Principal]\r\nNick=Ana\r\nPasta=" + B(game()) + "\r\n");
}

TEST_F(Closing, AFileThatCannotBeWrittenIsReportedAndTheProgramStillCloses) {
  QDir().mkpath(settingsPath());  // a folder where the file should be
  form2->Pasta->setText(game());
  form2->Nick->setText("Ana");
  Connect();
  std::string atTheMessage;
  dialogs.whileOpen = [&](const QString&) {
    peer->waitForReadyRead(2000);
    atTheMessage = Received();
  };
  EXPECT_TRUE(form1->close());
  EXPECT_FALSE(form1->isVisible());
  ASSERT_EQ(dialogs.messages.size(), 1);
  EXPECT_TRUE(dialogs.messages[0].contains(settingsPath())) << dialogs.messages[0].toStdString();
  EXPECT_TRUE(dialogs.messages[0].contains(QString::fromLocal8Bit(std::strerror(EISDIR))));
  // The host heard the goodbye before the file was tried.
  EXPECT_NE(atTheMessage.find("QUIT:Ana\xFF"), std::string::npos);
}

TEST_F(Closing, FromTheStartPanelOrAsHostNothingIsSent) {
  form2->Pasta->setText(game());
  form2->Nick->setText("Ana");
  Connect();
  form1->session().Disconnected();  // as after the host dropped it
  form1->close();
  form1.reset();
  // Everything the window sent has arrived once its connection is gone.
  ASSERT_TRUE(WaitFor([&] {
    Received();
    return peer->state() == QAbstractSocket::UnconnectedState;
  }));
  EXPECT_EQ(Received().find("QUIT:"), std::string::npos);
}

}  // namespace
}  // namespace vh::test
