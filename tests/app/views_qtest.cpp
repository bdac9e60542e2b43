// The main window's controls and its three views, offscreen: what the player sees, and what lies
// in front, in the start panel, the lobby and the launch screen.
//
// The window is never shown here (its first activation runs the start-up), so visibility is read
// with isHidden()/isVisibleTo() and what is in front with childAt(), which honours both the
// stacking order and visibility.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFontInfo>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>
#include <algorithm>
#include <string>
#include <vector>

#include "app/form1.h"
#include "app/form2.h"
#include "lobby/transport.h"
#include "support/fixture.h"

namespace vh {
namespace {

// Builds a real main window for each test, drives it through the form's own view methods and reads
// back what would be seen and clicked. Two kinds of question are asked: whether a control is shown
// at all, through ExpectShown, and which control lies in front at a point, through InFront and
// StackIndex. StartPanel, Lobby, LaunchScreen and BackToLobby compose the views; Lobby starts from
// StartPanel and LaunchScreen from Lobby, while BackToLobby expects LaunchScreen to have run. One
// test also connects a raw peer, to see through the network whether a click took place.
class ViewsTest : public ::testing::Test {
 protected:
  // Declaration order matters: members are built from top to bottom, so the fake dialogs exist
  // before the window and outlive it, and the reference below binds to a form that has already
  // been made.
  test::FakeDialogs dialogs;
  test::Window window{"Zeca", test::FreePort()};
  TForm1& form = *window.form1;
  QWidget* client() const { return form.centralWidget(); }

  // The item that a click at `p` (client coordinates) would reach, lifted to the control that
  // owns it (a list box's viewport belongs to the list box).
  QWidget* InFront(QPoint p) const {
    // childAt() gives the deepest visible child, which may be an inner part of a control, so the
    // loop climbs the parents until it meets a listed control. The result is null when the point
    // hits nothing or the climb runs out of parents.
    QWidget* w = client()->childAt(p);
    const std::vector<QWidget*> controls = AllControls();
    while (w && std::find(controls.begin(), controls.end(), w) == controls.end()) {
      w = w->parentWidget();
    }
    return w;
  }
  // Asks what lies over the middle of a control. The geometry is relative to the parent, so the
  // centre is mapped first: Monstros at (504, 19), 113 by 17, has its centre at (560, 27) in
  // GroupBox1, which lies at (8, 242), so the point tried is (568, 269). The control itself may be
  // hidden; only its place is used.
  QWidget* InFrontOf(QWidget* control) const {
    const QRect r = control->geometry();
    return InFront(control->parentWidget()->mapTo(client(), r.center()));
  }
  // Qt keeps a parent's children in stacking order, the last one on top, and raising or lowering a
  // widget moves it in that list. Indexes can be compared only between controls of the same
  // parent.
  int StackIndex(QWidget* w) const { return w->parentWidget()->children().indexOf(w); }

  // Includes the children of GroupBox1 and Panel1 as well as the direct children of the client
  // area. A control missing from this list would be passed over by InFront, which would report an
  // ancestor or null, and ExpectShown would not check it.
  std::vector<QWidget*> AllControls() const {
    return {form.Image1,     form.VOLTAR,   form.Label1,   form.Label2,    form.Label3,
            form.BotIniciar, form.LETSROCK, form.Label5,   form.Label6,    form.Memo1,
            form.HostIP,     form.Button2,  form.Button1,  form.GroupBox1, form.Label4,
            form.Mapa,       form.Monstros, form.Mensagem, form.Jogadores, form.Mapas,
            form.IPS,        form.Panel1,   form.BOTHOST,  form.BOTJOIN,   form.IPtoJOIN};
  }
  // The order is part of the test: the stacking test expects each item to lie above the one before
  // it when the window has just been created.
  std::vector<QWidget*> NonWindowed() const {
    return {form.Image1,     form.VOLTAR,   form.Label1, form.Label2, form.Label3,
            form.BotIniciar, form.LETSROCK, form.Label5, form.Label6};
  }
  // Listed from bottom to top. The stacking test compares neighbours in this list, both at
  // creation and after each move of a non-windowed item, so a new control has to be entered at its
  // place in the stack.
  std::vector<QWidget*> Windowed() const {
    return {form.Memo1,    form.HostIP,    form.Button2, form.Button1, form.GroupBox1,
            form.Mensagem, form.Jogadores, form.Mapas,   form.IPS,     form.Panel1};
  }
  // Jogadores, Memo1, Mensagem, Button1, Mapas, Button2, GroupBox1, BotIniciar, HostIP.
  std::vector<QWidget*> LobbyControls() const {
    return {form.Jogadores, form.Memo1,     form.Mensagem,   form.Button1, form.Mapas,
            form.Button2,   form.GroupBox1, form.BotIniciar, form.HostIP};
  }

  // The three views, composed by the window's own steps in the order that the transitions take.
  void StartPanel() {
    form.ShowLobby(false);
    form.Panel1->move(0, 0);
  }
  // HideStartPanel is needed because ShowLobby leaves Panel1 as it is, and the panel would go on
  // covering everything. The picture is in front only while the controls change; sending it back
  // at the end uncovers the labels, which are not hidden at any step.
  void Lobby() {
    StartPanel();
    form.HideStartPanel();
    form.BringToFront(form.Image1);
    form.ShowLobby(false);
    form.ShowLobby(true);
    form.SendToBack(form.Image1);
  }
  // Raising the picture covers the labels. LETSROCK and VOLTAR have to be raised after it, or they
  // would stay behind it, and VOLTAR comes last so that it ends on top of the two.
  void LaunchScreen() {
    Lobby();
    form.BringToFront(form.Image1);
    form.ShowLobby(false);
    form.LETSROCK->show();
    form.BringToFront(form.LETSROCK);
    form.VOLTAR->show();
    form.BringToFront(form.VOLTAR);
  }
  // LETSROCK is sent back after the picture and so ends below it, hidden from view twice over: by
  // its own flag and by the picture.
  void BackToLobby() {
    form.VOLTAR->hide();
    form.SendToBack(form.Image1);
    form.ShowLobby(true);
    form.LETSROCK->hide();
    form.SendToBack(form.LETSROCK);
  }

  // Checks both directions, so a control that is shown but not listed fails too. isVisibleTo()
  // also looks at the parents up to the form: Mapa, whose own flag is not hidden, counts as not
  // shown while GroupBox1 is hidden. A control that is merely covered by another still counts as
  // shown.
  void ExpectShown(const std::vector<QWidget*>& shown, const char* view) {
    for (QWidget* w : AllControls()) {
      const bool expected = std::find(shown.begin(), shown.end(), w) != shown.end();
      // The name in the message is empty unless the test has called Name() first.
      EXPECT_EQ(w->isVisibleTo(&form), expected) << view << ": " << w->objectName().toStdString();
    }
  }
};

// Names the controls after their members, so that failures say which one.
void Name(TForm1& f) {
  const std::pair<QWidget*, const char*> names[] = {
      {f.Image1, "Image1"},       {f.VOLTAR, "VOLTAR"},       {f.Label1, "Label1"},
      {f.Label2, "Label2"},       {f.Label3, "Label3"},       {f.BotIniciar, "BotIniciar"},
      {f.LETSROCK, "LETSROCK"},   {f.Label5, "Label5"},       {f.Label6, "Label6"},
      {f.Memo1, "Memo1"},         {f.HostIP, "HostIP"},       {f.Button2, "Button2"},
      {f.Button1, "Button1"},     {f.GroupBox1, "GroupBox1"}, {f.Label4, "Label4"},
      {f.Mapa, "Mapa"},           {f.Monstros, "Monstros"},   {f.Mensagem, "Mensagem"},
      {f.Jogadores, "Jogadores"}, {f.Mapas, "Mapas"},         {f.IPS, "IPS"},
      {f.Panel1, "Panel1"},       {f.BOTHOST, "BOTHOST"},     {f.BOTJOIN, "BOTJOIN"},
      {f.IPtoJOIN, "IPtoJOIN"}};
  for (auto [w, name] : names) w->setObjectName(QString::fromLatin1(name));
}

// The button case covers push buttons, tool buttons and check boxes alike, through their common
// base class. A control of any other kind, such as a list box, gives a null string.
QString TextOf(QWidget* w) {
  if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
  if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
  if (auto* g = qobject_cast<QGroupBox*>(w)) return g->title();
  if (auto* m = qobject_cast<QPlainTextEdit*>(w)) return m->toPlainText();
  return {};
}

TEST_F(ViewsTest, ControlsAtCreationFollowTheLayout) {
  Name(form);
  // A null text, written {}, means that the text is not compared, while "" demands that the
  // control be empty.
  struct Row {
    QWidget* control;
    QWidget* parent;
    QRect geometry;
    bool shown;
    QString text;
  };
  QWidget* c = client();
  const Row rows[] = {
      {form.Image1, c, {0, 0, 640, 320}, true, {}},
      {form.VOLTAR, c, {259, 189, 121, 22}, false, "Voltar ao chat"},
      {form.Label1, c, {8, 8, 67, 13}, true, "Jogadores"},
      {form.Label2, c, {128, 8, 29, 13}, true, "Chat"},
      {form.Label3, c, {512, 8, 41, 13}, true, "Mapas"},
      {form.BotIniciar, c, {263, 296, 113, 21}, true, "Iniciar o jogo!"},
      {form.LETSROCK, c, {218, 138, 205, 42}, false, "Let's rock!"},
      {form.Label5, c, {11, 301, 180, 13}, true, form.Label6->text()},
      {form.Label6, c, {9, 299, 180, 13}, true, form.Label5->text()},
      {form.Memo1, c, {128, 24, 377, 185}, false, ""},
      {form.HostIP, c, {528, 296, 105, 18}, true, "IP não detectado"},
      {form.Button2, c, {512, 188, 121, 21}, false, "Seleciona mapa"},
      {form.Button1, c, {568, 216, 65, 23}, false, "&Enviar"},
      {form.GroupBox1, c, {8, 242, 625, 49}, false, "Opções"},
      {form.Label4, form.GroupBox1, {16, 24, 35, 13}, true, "Mapa:"},
      {form.Monstros, form.GroupBox1, {504, 19, 113, 17}, true, "Ativar monstros"},
      {form.Mensagem, c, {8, 216, 553, 23}, false, ""},
      {form.Jogadores, c, {8, 24, 113, 185}, false, {}},
      {form.Mapas, c, {512, 24, 121, 160}, false, {}},
      {form.IPS, c, {8, 112, 113, 97}, false, {}},
      {form.Panel1, c, {0, 0, 640, 320}, true, {}},
      {form.BOTHOST, form.Panel1, {216, 126, 208, 38}, true, "HOST"},
      {form.BOTJOIN, form.Panel1, {347, 181, 75, 21}, true, "JOIN"},
      {form.IPtoJOIN, form.Panel1, {219, 181, 121, 21}, true, "127.0.0.1"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.control->objectName().toStdString());
    EXPECT_EQ(r.control->parentWidget(), r.parent);
    // A label grows to its text from where it was placed, as labels that size themselves do;
    // everything else keeps the layout's geometry exactly.
    QRect expected = r.geometry;
    // Image1 is a label too, but shows the picture and has to keep its exact size. For the others
    // the larger value is taken for width and height separately: a layout size of 67 by 13 with a
    // size hint of 70 by 12 gives 70 by 13.
    if (const auto* label = qobject_cast<QLabel*>(r.control); label && label != form.Image1) {
      expected.setSize(r.geometry.size().expandedTo(label->sizeHint()));
    }
    EXPECT_EQ(r.control->geometry(), expected);
    // isHidden() reads the control's own flag and not its parents', which is why Label4 and
    // Monstros are expected as shown although GroupBox1 around them is hidden.
    EXPECT_EQ(!r.control->isHidden(), r.shown);
    EXPECT_TRUE(r.control->isEnabled());
    if (!r.text.isNull()) {
      EXPECT_EQ(TextOf(r.control), r.text);
    }
  }
  // The rows compare Label5 and Label6 only with each other, which two empty captions would also
  // satisfy; this rules that out.
  EXPECT_FALSE(form.Label5->text().isEmpty());
  EXPECT_FALSE(form.Monstros->isChecked());
  // Mapa has no row because its width follows its text, so only its parent and position are
  // checked.
  EXPECT_EQ(form.Mapa->parentWidget(), form.GroupBox1);
  EXPECT_EQ(form.Mapa->pos(), QPoint(58, 24));
  EXPECT_EQ(form.BOTHOST->toolTip(), "Clique aqui para criar um jogo");
  EXPECT_EQ(form.BOTJOIN->toolTip(), "Clique aqui para entrar em um jogo");
  EXPECT_EQ(form.Button1->shortcut(), QKeySequence(Qt::ALT | Qt::Key_E));
  EXPECT_TRUE(form.Memo1->isReadOnly());
  EXPECT_TRUE(form.HostIP->isReadOnly());
}

TEST_F(ViewsTest, FormCreateSetsTitleMapaAndFlags) {
  EXPECT_EQ(form.windowTitle(), "Vesk Holvane v1.0");
  EXPECT_EQ(form.Mapa->text(), "(none)");
  // Wide enough for the whole caption of a long map name.
  form.Mapa->setText(QStringLiteral("A_VERY_LONG_MAP_NAME_FROM_THE_FOLDER.MAP"));
  EXPECT_GE(form.Mapa->width(), form.Mapa->sizeHint().width());
  EXPECT_FALSE(form.session().hosting());
  EXPECT_FALSE(form.session().joining());
  EXPECT_FALSE(form.session().connected());
  EXPECT_FALSE(form.session().pingPending());
}

TEST_F(ViewsTest, FixedClientAreaUnderTheMenuBar) {
  // One row less than the height of the picture and of Panel1, which are both 320 high.
  EXPECT_EQ(client()->size(), QSize(640, 319));
  // QRect's bottom() is the last row inside the rectangle, so adding 1 gives the first row below
  // the menu bar: no gap and no overlap.
  EXPECT_EQ(client()->geometry().top(), form.menuBar()->geometry().bottom() + 1);
  // Equal minimum and maximum sizes are what keeps the user from resizing the window.
  EXPECT_EQ(form.minimumSize(), form.maximumSize());
  EXPECT_EQ(form.size(), QSize(640, 319 + form.menuBar()->height()));
  EXPECT_FALSE(form.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(form.windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_TRUE(form.windowFlags() & Qt::WindowCloseButtonHint);
  // The picture is one row taller than the client area: its last row is cut off.
  EXPECT_EQ(form.Image1->pixmap().size(), QSize(640, 320));
}

TEST_F(ViewsTest, BothWindowsCarryTheProgramIcon) {
  const QImage icon(QStringLiteral(":/assets/icon.png"));
  ASSERT_EQ(icon.size(), QSize(32, 32));
  EXPECT_EQ(icon.depth(), 32);  // loaded as RGB32 from a 24-bit file
  // Images of different formats compare as unequal whatever their pixels, so both sides are
  // brought to RGB32, where the alpha byte plays no part in the comparison.
  const auto shown = [](QWidget* w) {
    return w->windowIcon().pixmap(32, 32).toImage().convertToFormat(QImage::Format_RGB32);
  };
  EXPECT_EQ(shown(&form), icon.convertToFormat(QImage::Format_RGB32));
  EXPECT_EQ(shown(window.form2.get()), icon.convertToFormat(QImage::Format_RGB32));
}

TEST_F(ViewsTest, BackgroundIsAn8BitPalettedPicture) {
  const QImage picture(QStringLiteral(":/assets/background.bmp"));
  EXPECT_EQ(picture.size(), QSize(640, 320));
  // An image keeps the format of the file it was read from, so this fails if the resource is saved
  // again in true colour.
  EXPECT_EQ(picture.format(), QImage::Format_Indexed8);
  EXPECT_EQ(picture.colorCount(), 256);
}

TEST_F(ViewsTest, MenuWithItsShortcuts) {
  const QList<QAction*> bar = form.menuBar()->actions();
  // Stops the test here if the count is wrong, because the lines below index into the list.
  ASSERT_EQ(bar.size(), 2);
  EXPECT_EQ(bar[0]->text(), "&Arquivo");
  EXPECT_EQ(bar[0]->menu(), form.Arquivo1);
  // This entry is an action placed straight in the bar, with no menu under it.
  EXPECT_EQ(bar[1], form.Sobre1);
  EXPECT_EQ(form.Sobre1->text(), "Sobre...");
  const QList<QAction*> items = form.Arquivo1->actions();
  ASSERT_EQ(items.size(), 3);
  EXPECT_EQ(items[0], form.Configurar1);
  EXPECT_TRUE(items[1]->isSeparator());
  EXPECT_EQ(items[2], form.Sair1);
  EXPECT_EQ(form.Configurar1->text(), "Configurar");
  EXPECT_EQ(form.Sair1->text(), "&Sair");
  EXPECT_EQ(form.Configurar1->shortcut(), QKeySequence(QStringLiteral("Alt+C")));
  EXPECT_EQ(form.Sair1->shortcut(), QKeySequence(QStringLiteral("Alt+X")));
}

TEST_F(ViewsTest, FontsAndColours) {
  const QColor white(Qt::white), black(Qt::black);
  struct Row {
    QWidget* control;
    int pixels;
    bool bold;
    bool fixedPitch;
    QColor text;        // invalid: not checked
    QColor background;  // invalid: not checked
  };
  const QPalette system = QApplication::palette();
  const Row rows[] = {
      {form.Label1, 11, true, false, white, {}},
      {form.Label2, 11, true, false, white, {}},
      {form.Label3, 11, true, false, white, {}},
      {form.Label6, 11, true, false, white, {}},
      {form.Label5, 11, true, false, black, {}},
      {form.LETSROCK, 35, true, false, white, {}},
      {form.VOLTAR, 11, false, false, black, {}},
      {form.BotIniciar, 11, false, false, black, {}},
      {form.Memo1, 11, false, true, white, black},
      {form.Mensagem, 11, false, true, white, black},
      {form.HostIP, 11, false, false, white, black},
      {form.Jogadores, 11, false, false, white, black},
      {form.Mapas, 11, false, false, white, black},
      {form.IPS, 11, false, false, black, system.color(QPalette::Base)},
      {form.GroupBox1, 11, false, false, white, black},
      {form.Label4, 11, false, false, white, {}},
      {form.Mapa, 11, true, false, white, {}},
      {form.IPtoJOIN, 11, false, false, black, system.color(QPalette::Base)},
  };
  for (const Row& r : rows) {
    // The trace gives the class, since Name() is not called in this test; rows of the same class
    // have to be told apart by their values.
    SCOPED_TRACE(r.control->metaObject()->className());
    const QFont f = r.control->font();
    // pixelSize() is -1 for a font set in points, so this also checks that the size was given in
    // pixels and does not change with the screen's resolution.
    EXPECT_EQ(f.pixelSize(), r.pixels);
    EXPECT_EQ(f.bold(), r.bold);
    // QFontInfo describes the font that was really found on the system, whereas the QFont only
    // holds what was asked for. The family is printed because a missing font is the likely cause
    // of a failure.
    EXPECT_EQ(QFontInfo(f).fixedPitch(), r.fixedPitch) << QFontInfo(f).family().toStdString();
    const QPalette p = r.control->palette();
    const bool isLabelOrButton = qobject_cast<QLabel*>(r.control) ||
                                 qobject_cast<QAbstractButton*>(r.control) ||
                                 qobject_cast<QGroupBox*>(r.control);
    // Each kind of control draws its text with a different palette role. Tool buttons have to be
    // tested first, because they are abstract buttons too and would otherwise be read with
    // WindowText. Edit fields and list boxes fall through to Text.
    const QPalette::ColorRole textRole = qobject_cast<QToolButton*>(r.control)
                                             ? QPalette::ButtonText
                                         : isLabelOrButton ? QPalette::WindowText
                                                           : QPalette::Text;
    EXPECT_EQ(p.color(textRole), r.text);
    if (r.background.isValid()) {
      // A group box paints its background with Window, the other controls that have a background
      // here with Base.
      const QPalette::ColorRole backRole =
          qobject_cast<QGroupBox*>(r.control) ? QPalette::Window : QPalette::Base;
      EXPECT_EQ(p.color(backRole), r.background);
    }
  }
  // Push buttons keep the system's button text colour, so their captions always read.
  for (QPushButton* b : {form.BOTHOST, form.BOTJOIN, form.Button1, form.Button2}) {
    EXPECT_EQ(b->palette().color(QPalette::ButtonText), system.color(QPalette::ButtonText));
    EXPECT_EQ(b->palette().color(QPalette::Button), system.color(QPalette::Button));
  }
  // The check box: white caption on black, the tick box in the system's colours.
  EXPECT_EQ(form.Monstros->palette().color(QPalette::WindowText), white);
  EXPECT_EQ(form.Monstros->palette().color(QPalette::Base), system.color(QPalette::Base));
  // Labels are transparent: the picture shows between their letters.
  for (QWidget* w : {static_cast<QWidget*>(form.Label1), static_cast<QWidget*>(form.LETSROCK),
                     static_cast<QWidget*>(form.Label6)}) {
    EXPECT_FALSE(w->autoFillBackground());
  }
  // A child widget that does not fill its own background lets its parent show through, so without
  // this flag the black set in the palette would not cover the picture.
  EXPECT_TRUE(form.GroupBox1->autoFillBackground());
}

TEST_F(ViewsTest, StartPanelCoversTheClientArea) {
  Name(form);
  StartPanel();
  ExpectShown({form.Image1, form.Label1, form.Label2, form.Label3, form.Label5, form.Label6,
               form.Panel1, form.BOTHOST, form.BOTJOIN, form.IPtoJOIN},
              "start panel");
  EXPECT_EQ(form.Panel1->pos(), QPoint(0, 0));
  // Nothing of the lobby can be seen or clicked, even after ShowLobby(true).
  form.ShowLobby(true);
  // Samples the client area on a grid of 29 rows by 50 columns, up to y = 308 and x = 637.
  // Anything at least 13 wide and 11 high that lay in front of the panel would contain at least
  // one of these points.
  for (int y = 0; y < 319; y += 11) {
    for (int x = 0; x < 640; x += 13) {
      QWidget* w = InFront({x, y});
      // An assertion and not an expectation, so that one uncovered area does not report a failure
      // for each of its grid points.
      ASSERT_TRUE(w == form.Panel1 || form.Panel1->isAncestorOf(w)) << x << "," << y;
    }
  }
  EXPECT_EQ(InFrontOf(form.BOTHOST), form.BOTHOST);
  EXPECT_EQ(InFrontOf(form.BOTJOIN), form.BOTJOIN);
  EXPECT_EQ(InFrontOf(form.IPtoJOIN), form.IPtoJOIN);
}

TEST_F(ViewsTest, LobbyShowsItsControlsOverThePicture) {
  Name(form);
  Lobby();
  std::vector<QWidget*> shown = LobbyControls();
  // The casts give the braced list a single element type; with mixed pointer types its type could
  // not be deduced.
  for (QWidget* w : {static_cast<QWidget*>(form.Image1), static_cast<QWidget*>(form.Label1),
                     static_cast<QWidget*>(form.Label2), static_cast<QWidget*>(form.Label3),
                     static_cast<QWidget*>(form.Label5), static_cast<QWidget*>(form.Label6),
                     static_cast<QWidget*>(form.Label4), static_cast<QWidget*>(form.Mapa),
                     static_cast<QWidget*>(form.Monstros)}) {
    shown.push_back(w);
  }
  ExpectShown(shown, "lobby");
  // Label5 is left out because its centre is covered: laid out at (11, 301) and 180 by 13, it has
  // its centre at (100, 307), inside Label6, which starts at (9, 299) with the same size and text.
  for (QWidget* w : {static_cast<QWidget*>(form.Label1), static_cast<QWidget*>(form.Label2),
                     static_cast<QWidget*>(form.Label3), static_cast<QWidget*>(form.Label6),
                     static_cast<QWidget*>(form.BotIniciar), static_cast<QWidget*>(form.Memo1),
                     static_cast<QWidget*>(form.Jogadores), static_cast<QWidget*>(form.Mapas),
                     static_cast<QWidget*>(form.Mensagem), static_cast<QWidget*>(form.Button1),
                     static_cast<QWidget*>(form.Button2), static_cast<QWidget*>(form.HostIP),
                     static_cast<QWidget*>(form.Monstros)}) {
    EXPECT_EQ(InFrontOf(w), w) << w->objectName().toStdString();
  }
  // The white notice lies over its black shadow.
  EXPECT_GT(StackIndex(form.Label6), StackIndex(form.Label5));
  // This point lies above and to the left of Label1, which starts at (8, 8), so only the picture
  // is there.
  EXPECT_EQ(InFront({5, 5}), form.Image1);
}

TEST_F(ViewsTest, LaunchScreenShowsThePictureTheCryAndTheWayBack) {
  Name(form);
  LaunchScreen();
  // The labels are not hidden: the picture in front of them hides them.
  ExpectShown({form.Image1, form.Label1, form.Label2, form.Label3, form.Label5, form.Label6,
               form.LETSROCK, form.VOLTAR},
              "launch screen");
  for (QWidget* w : {static_cast<QWidget*>(form.Label1), static_cast<QWidget*>(form.Label2),
                     static_cast<QWidget*>(form.Label3), static_cast<QWidget*>(form.Label5),
                     static_cast<QWidget*>(form.Label6)}) {
    EXPECT_EQ(InFrontOf(w), form.Image1) << w->objectName().toStdString();
  }
  // BotIniciar is hidden in this view and childAt() skips hidden widgets, so the place where it
  // stood belongs to the picture and a click there cannot start the game.
  EXPECT_EQ(InFrontOf(form.BotIniciar), form.Image1);
  EXPECT_EQ(InFrontOf(form.LETSROCK), form.LETSROCK);
  EXPECT_EQ(InFrontOf(form.VOLTAR), form.VOLTAR);
  EXPECT_GT(StackIndex(form.VOLTAR), StackIndex(form.LETSROCK));
  EXPECT_GT(StackIndex(form.LETSROCK), StackIndex(form.Image1));

  BackToLobby();
  EXPECT_TRUE(form.VOLTAR->isHidden());
  EXPECT_TRUE(form.LETSROCK->isHidden());
  EXPECT_LT(StackIndex(form.LETSROCK), StackIndex(form.Image1));
  for (QWidget* w : {static_cast<QWidget*>(form.Label1), static_cast<QWidget*>(form.Label6),
                     static_cast<QWidget*>(form.BotIniciar), static_cast<QWidget*>(form.Memo1)}) {
    EXPECT_EQ(InFrontOf(w), w) << w->objectName().toStdString();
  }
}

TEST_F(ViewsTest, StackingKeepsWindowedControlsAboveThePictureAndLabels) {
  const auto below = [&](QWidget* a, QWidget* b) { return StackIndex(a) < StackIndex(b); };
  // Two rules have to survive any move: each non-windowed item lies below each windowed control,
  // and the windowed controls keep their order among themselves.
  const auto expectRules = [&](const char* when) {
    for (QWidget* item : NonWindowed()) {
      for (QWidget* control : Windowed()) EXPECT_TRUE(below(item, control)) << when;
    }
    const std::vector<QWidget*> windowed = Windowed();
    for (std::size_t i = 1; i < windowed.size(); ++i) {
      EXPECT_TRUE(below(windowed[i - 1], windowed[i])) << when;
    }
  };
  // Creation order among the non-windowed items.
  const std::vector<QWidget*> items = NonWindowed();
  // Has to come before the loop below, whose moves change this order.
  for (std::size_t i = 1; i < items.size(); ++i) EXPECT_TRUE(below(items[i - 1], items[i]));
  expectRules("at creation");

  // "Front" and "back" reach only as far as the non-windowed items: Image1 brought to the front
  // rises above LETSROCK but stays below Memo1. The send to back then starts from the top, so that
  // it has the whole way to go for each item.
  for (QWidget* item : items) {
    form.BringToFront(item);
    for (QWidget* other : items) {
      if (other != item) {
        EXPECT_TRUE(below(other, item));
      }
    }
    expectRules("after a bring to front");
    form.SendToBack(item);
    for (QWidget* other : items) {
      if (other != item) {
        EXPECT_TRUE(below(item, other));
      }
    }
    expectRules("after a send to back");
  }
}

TEST_F(ViewsTest, SpeedButtonsNeverTakeTheFocus) {
  // A blank typed on the launch screen must not press "Iniciar o jogo!" a second time.
  EXPECT_EQ(form.BotIniciar->focusPolicy(), Qt::NoFocus);
  EXPECT_EQ(form.VOLTAR->focusPolicy(), Qt::NoFocus);
}

TEST_F(ViewsTest, ShowLobbyNeverShowsIPS) {
  struct Case {
    bool ipsShownBefore;
    bool visible;
  };
  for (const Case c :
       {Case{false, true}, Case{true, true}, Case{true, false}, Case{false, false}}) {
    // Sets the flag directly, so that hiding IPS is the work of ShowLobby and not left over from
    // the case before.
    form.IPS->setVisible(c.ipsShownBefore);
    form.ShowLobby(c.visible);
    EXPECT_TRUE(form.IPS->isHidden()) << c.ipsShownBefore << c.visible;
    for (QWidget* w : LobbyControls()) EXPECT_EQ(w->isHidden(), !c.visible);
  }
}

TEST_F(ViewsTest, ShowLobbyTouchesNothingElse) {
  // Puts the controls in states other than those at creation, where they are enabled and empty; a
  // ShowLobby that reset them would otherwise go unnoticed.
  form.Monstros->setEnabled(false);
  form.BotIniciar->setEnabled(false);
  form.AddChatLine("Zeca: oi");
  form.Mensagem->setText(QStringLiteral("meia frase"));
  // Shows, hides and shows again, so that a change made only on hiding or only on a second showing
  // is caught too.
  for (bool visible : {true, false, true}) {
    form.ShowLobby(visible);
    for (QWidget* w : {static_cast<QWidget*>(form.Label1), static_cast<QWidget*>(form.Label2),
                       static_cast<QWidget*>(form.Label3), static_cast<QWidget*>(form.Label5),
                       static_cast<QWidget*>(form.Label6), static_cast<QWidget*>(form.Image1),
                       static_cast<QWidget*>(form.Panel1)}) {
      EXPECT_FALSE(w->isHidden());
    }
    EXPECT_TRUE(form.LETSROCK->isHidden());
    EXPECT_TRUE(form.VOLTAR->isHidden());
    EXPECT_FALSE(form.Monstros->isEnabled());
    EXPECT_FALSE(form.BotIniciar->isEnabled());
    EXPECT_EQ(form.Memo1->toPlainText(), "Zeca: oi");
    EXPECT_EQ(form.Mensagem->text(), "meia frase");
  }
}

TEST_F(ViewsTest, HideStartPanelClicksMonstrosOnlyWhenItWasChecked) {
  // A host's click on the box announces the option: a peer sees whether MonstrosClick ran.
  ASSERT_FALSE(form.ServerSocket1->Activate({}));
  test::Peer peer(QStringLiteral("127.0.0.2"), form.ServerSocket1->port());
  // Broadcasts reach a connection only from its welcome on.
  ASSERT_TRUE(test::WaitFor([&] {
    // The size is tested first, because front() must not be called on an empty list.
    const auto& connections = form.ServerSocket1->connections();
    return connections.size() == 1 && connections.front()->welcomed();
  }));
  // How many of the peer's frames have been looked at, which is also the index of the first new
  // one.
  std::size_t seen = 0;
  // Returns the MONS: frames that arrived since the previous call. Frames on one connection arrive
  // in the order sent, so once the mark is there, anything broadcast before it is there too. That
  // lets the test prove that nothing was sent, without waiting a fixed time.
  const auto monstersFramesSinceLastLook = [&] {
    // The number makes each mark unique, since seen grows with each look; a search from the first
    // frame therefore cannot stop at an older mark.
    const std::string mark = "TEXT:mark " + std::to_string(seen);
    form.ServerSocket1->Broadcast(mark, "");
    std::vector<std::string> frames;
    EXPECT_TRUE(test::WaitFor([&] {
      frames = peer.frames();
      return std::find(frames.begin(), frames.end(), mark) != frames.end();
    }));
    const auto end = std::find(frames.begin(), frames.end(), mark);
    std::vector<std::string> monsters;
    for (auto it = frames.begin() + static_cast<std::ptrdiff_t>(seen); it < end; ++it) {
      if (it->rfind("MONS:", 0) == 0) monsters.push_back(*it);
    }
    // One past the mark: with the mark at index 4, seen becomes 5, the next look starts at frame 5
    // and its mark reads "TEXT:mark 5".
    seen = static_cast<std::size_t>(end - frames.begin()) + 1;
    return monsters;
  };

  for (const bool checked : {false, true}) {
    SCOPED_TRACE(checked ? "checked" : "unchecked");
    form.Monstros->setChecked(checked);
    // The pass before has hidden these three, so they are shown again for HideStartPanel to have
    // something to hide.
    form.BOTHOST->show();
    form.BOTJOIN->show();
    form.Panel1->show();
    // The result is dropped on purpose: this takes in whatever setChecked() above may have
    // announced, so that the next look sees only what HideStartPanel causes.
    monstersFramesSinceLastLook();
    // Created after setChecked(), whose own toggle must not be counted.
    QSignalSpy clicks(form.Monstros, &QCheckBox::toggled);
    form.HideStartPanel();
    EXPECT_EQ(clicks.count(), checked ? 1 : 0);
    // The click turns the checked box off, so the value announced is 0. An unchecked box must not
    // be clicked, as that would turn it on and announce the option.
    EXPECT_EQ(monstersFramesSinceLastLook(),
              checked ? std::vector<std::string>{"MONS:0"} : std::vector<std::string>{});
    EXPECT_FALSE(form.Monstros->isChecked());
    EXPECT_TRUE(form.BOTHOST->isHidden());
    EXPECT_TRUE(form.BOTJOIN->isHidden());
    EXPECT_TRUE(form.Panel1->isHidden());
  }
}

}  // namespace
}  // namespace vh
