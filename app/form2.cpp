#include "app/form2.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <string>

#include "app/captions.h"
#include "app/dialogs.h"
#include "app/fonts.h"
#include "app/form1.h"
#include "app/qtext.h"
#include "platform/clock.h"
#include "settings/nickname.h"
#include "settings/password.h"
#include "settings/programsettings.h"

namespace vh {

TForm2::TForm2(TForm1* form1, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      Form1(form1) {
  setWindowTitle(QStringLiteral("Configurações"));
  setModal(true);
  setFixedSize(272, 97);
  setFont(DialogFont());

  auto place = [](QWidget* w, int x, int y, int width, int height) {
    w->setGeometry(x, y, width, height);
  };
  Label1 = new QLabel(QStringLiteral("Pasta do jogo:"), this);
  place(Label1, 8, 8, 68, 13);
  Pasta = new QLineEdit(this);
  Pasta->setReadOnly(true);
  place(Pasta, 8, 24, 185, 21);
  Button1 = new QPushButton(QStringLiteral("Procurar"), this);
  place(Button1, 200, 24, 67, 21);
  Button2 = new QPushButton(QStringLiteral("OK"), this);
  Button2->setAutoDefault(false);
  Button2->setDefault(false);
  place(Button2, 200, 65, 67, 21);
  Label2 = new QLabel(QStringLiteral("Seu nickname:"), this);
  place(Label2, 8, 48, 71, 13);
  Nick = new QLineEdit(this);
  place(Nick, 8, 64, 185, 21);
  GrowToText(Label1);
  GrowToText(Label2);
  Button1->setAutoDefault(false);

  // Tab order: Pasta, Procurar, OK, Nick; the focus starts on Pasta.
  setTabOrder(Pasta, Button1);
  setTabOrder(Button1, Button2);
  setTabOrder(Button2, Nick);
  Pasta->setFocus();

  connect(Button1, &QPushButton::clicked, this, &TForm2::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &TForm2::Button2Click);
  connect(Nick, &QLineEdit::textChanged, this, [this] { NickChange(); });
}

void TForm2::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // Centred on the screen rather than over the main window, and always opening on Pasta.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    move(area.center() - QPoint(width() / 2, height() / 2));
  }
  Pasta->setFocus();
}

void TForm2::keyPressEvent(QKeyEvent* e) {
  // No cancel: Escape does nothing, and Enter presses no default button.
  if (e->key() == Qt::Key_Escape || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
    e->accept();
    return;
  }
  QDialog::keyPressEvent(e);
}

// "OK" is the only way out.
void TForm2::reject() {}

void TForm2::Button1Click() {
  const auto folder =
      CurrentDialogs().ChooseFolder(this, QStringLiteral("Selecione a pasta onde está o jogo:"));
  if (!folder) return;
  Pasta->setText(*folder);
  if (!Form1->GameExeExists()) Pasta->clear();
  // Also after clearing it: the map list always matches the folder.
  Form1->RefreshMapList();
}

void TForm2::Button2Click() {
  // setText runs NickChange only when the text changes, so a reserved nickname hidden by
  // separators is caught before the dialog closes.
  Nick->setText(Q(WithoutNickSeparators(B(Nick->text()))));
  accept();
}

void TForm2::NickChange() {
  ReseedRandomFromClock();
  if (!IsReservedNick(B(Nick->text()))) return;
  const auto answer =
      CurrentDialogs().AskPassword(this, QStringLiteral("Digite a senha"), QStringLiteral("Senha"));
  const std::string stored = StoredPasswordHash(ProgramSettingsFile());
  if (answer && PasswordMatches(stored, B(*answer))) return;
  const int first = RandomUpTo(998);
  const int second = RandomUpTo(998);
  Nick->setText(Q("Bastard" + std::to_string(first) + std::to_string(second)));
  CurrentDialogs().Message(this, QStringLiteral("Você não pode usar este nickname!"));
}

}  // namespace vh
