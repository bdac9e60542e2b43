/*
 * Builds the main window at fixed pixel positions and ties together its widgets, the two lobby
 * sockets and the session. User actions and socket events come in through the callbacks set at the
 * end of CreateControls(); the session answers through its reference to this form, with calls such
 * as ShowRoster() and AddChatLine(). The start panel and the lobby exist from the beginning, and a
 * change of view hides, shows or restacks them. The construction order matters, because later
 * members hold references to earlier ones. The nick and folder live in the settings dialog, which
 * is attached after construction.
 */
#include "app/form1.h"

#include <qdrawutil.h>
#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QToolButton>
#include <algorithm>

#include "app/captions.h"
#include "app/copyfield.h"
#include "app/dialogs.h"
#include "app/fonts.h"
#include "app/form2.h"
#include "app/notice.h"
#include "app/programservices.h"
#include "app/qtext.h"
#include "lobby/lobbyresponder.h"
#include "lobby/lobbysearch.h"
#include "lobby/socketlink.h"
#include "lobby/transport.h"

namespace vh {
namespace {

// Sets Base and Window alike, because text boxes and lists paint their background with Base, while
// labels and plain widgets use Window; the two text roles are paired in the same way. One call
// thus serves any of the widgets. Child widgets inherit these colours unless they set their own.
void Colour(QWidget* w, const QColor& background, const QColor& text) {
  QPalette p = w->palette();
  for (auto role : {QPalette::Base, QPalette::Window}) p.setColor(role, background);
  for (auto role : {QPalette::Text, QPalette::WindowText}) p.setColor(role, text);
  w->setPalette(p);
}

// Changes the text roles of labels, buttons and item views together and leaves the background
// roles as they were.
void TextColour(QWidget* w, const QColor& text) {
  QPalette p = w->palette();
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::Text, text);
  w->setPalette(p);
}

// Returns the widget with its own type, so that creating, placing and storing it fit in one
// expression. The position is relative to the widget's parent: Label4 at 16, 24 is measured from
// the corner of GroupBox1.
template <typename W>
W* Place(W* w, int x, int y, int width, int height) {
  w->setGeometry(x, y, width, height);
  return w;
}

QLabel* Caption(QWidget* parent, const QString& text, const QColor& colour, QFont font) {
  auto* l = new QLabel(text, parent);
  l->setFont(font);
  TextColour(l, colour);
  l->setAttribute(Qt::WA_TranslucentBackground);
  return l;
}

QToolButton* SpeedButton(QWidget* parent, const QString& text) {
  auto* b = new QToolButton(parent);
  b->setText(text);
  // Draws the button's frame only under the pointer, so that at rest just its caption lies on the
  // background picture.
  b->setAutoRaise(true);
  // A speed button never holds the keyboard focus: a blank typed on the launch screen would
  // otherwise press "Iniciar o jogo!" again and start a second game.
  b->setFocusPolicy(Qt::NoFocus);
  b->setFont(VerdanaFont(11));
  TextColour(b, Qt::black);
  return b;
}

QListWidget* ListBox(QWidget* parent) {
  auto* l = new QListWidget(parent);
  l->setFont(VerdanaFont(11));
  // Lets the view measure one row and use that height for the rest, which holds because the rows
  // are single lines in one font.
  l->setUniformItemSizes(true);
  l->setSelectionMode(QAbstractItemView::SingleSelection);
  return l;
}

// A group box drawn the classic way, which the style's faint shadow frame is not on black: an
// etched line in the system's highlight and shadow colours, the caption set into its top edge.
class EtchedGroupBox : public QGroupBox {
 public:
  using QGroupBox::QGroupBox;

 protected:
  // The frame starts half a text height down, so its top edge runs through the middle of the
  // caption: with a 14-pixel font it lies at y = 7. The caption's rectangle is then filled with
  // the window colour to cut the gap in that edge, so the fill must come after the frame and
  // before the text. It is 4 pixels wider than the text, which leaves 2 on each side once centred.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QFontMetrics metrics(font());
    const QPalette system;
    QPalette etch = palette();
    etch.setColor(QPalette::Light, system.color(QPalette::Light));
    etch.setColor(QPalette::Dark, system.color(QPalette::Dark));
    const QRect frame = rect().adjusted(0, metrics.height() / 2, -1, -1);
    qDrawShadeRect(&painter, frame, etch, true, 1);
    const QRect caption(7, 0, metrics.horizontalAdvance(title()) + 4, metrics.height());
    painter.fillRect(caption, palette().window());
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(caption, Qt::AlignCenter | Qt::TextHideMnemonic, title());
  }
};

}  // namespace

// The sockets come first because link_ keeps references to them, and services_ comes before
// session_, which takes its ForSession(); Attach() then closes the circle. The callbacks capture
// this and use session_, HostIP and Memo1, which are set further down, so none of them may be
// called before the constructor has got that far.
TForm1::TForm1(QWidget* parent) : QMainWindow(parent) {
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  setWindowIcon(QIcon(QStringLiteral(":/assets/icon.png")));
  ServerSocket1 = new ServerSocket(events_, this);
  ClientSocket1 = new ClientSocket(events_, this);
  link_ = std::make_unique<SocketLink>(*ServerSocket1, *ClientSocket1);
  ProgramServices::Window window;
  window.nick = [this] { return Nick(); };
  window.pasta = [this] { return Pasta(); };
  window.ownAddress = [this] { return OwnAddress(); };
  window.notice = [this](const std::string& line) { AddNotice(line); };
  window.lobbyPort = [this] { return ServerSocket1->port(); };
  window.adoptPlayer = [this](QTcpSocket* connection, const std::string& address,
                              bool throughServer) {
    ServerSocket1->Adopt(connection, address, throughServer);
  };
  // The session learns the address it was reached by before the socket takes over the connection,
  // so that events handled from then on find it already told.
  window.joinedThroughServer = [this](QTcpSocket* connection, const std::string& own) {
    session_->ReachedThroughServer(own);
    ClientSocket1->Adopt(connection);
  };
  window.joinFailed = [this](const std::string& error) { ApplicationEvents1Exception(error); };
  services_ = std::make_unique<ProgramServices>(switches, std::move(window));
  session_ = std::make_unique<Session>(*link_, *this, services_->ForSession());
  services_->Attach(*session_);
  CreateControls();
  CreateMenu();
  // The client area stays 640 by 319 under the menu bar: the window takes the size of its
  // contents and cannot be resized or maximised.
  layout()->setSizeConstraint(QLayout::SetFixedSize);
  // Gives the window its final size now, since the centring below uses size(). The available
  // geometry leaves out task bars and panels.
  adjustSize();
  if (const QScreen* s = screen()) {
    setGeometry(
        QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), s->availableGeometry()));
  }
  CreateSound();
  FormCreate();
}

TForm1::~TForm1() = default;

// Until this is called with a dialog, Nick() and Pasta() return empty strings and SetNick() does
// nothing. Null is accepted and brings that state back.
void TForm1::AttachSettingsDialog(TForm2* form2) {
  Form2 = form2;
  if (Form2) Form2->setWindowIcon(windowIcon());
}

// Tab order follows the order of creation, so moving a block here changes how the keyboard walks
// through the window. What lies above what is decided separately, by the two lists near the end.
// The signals are connected last, so the initial texts and states set here run no handler.
void TForm1::CreateControls() {
  auto* client = new QWidget(this);
  client->setFixedSize(640, 319);
  setCentralWidget(client);
  client->setFont(VerdanaFont(11));

  Image1 = Place(new QLabel(client), 0, 0, 640, 320);
  Image1->setPixmap(QPixmap(QStringLiteral(":/assets/background.bmp")));
  VOLTAR = Place(SpeedButton(client, QStringLiteral("Voltar ao chat")), 259, 189, 121, 22);
  VOLTAR->hide();
  const QFont bold = VerdanaFont(11, true);
  Label1 = Place(Caption(client, QStringLiteral("Jogadores"), Qt::white, bold), 8, 8, 67, 13);
  Label2 = Place(Caption(client, QStringLiteral("Chat"), Qt::white, bold), 128, 8, 29, 13);
  Label3 = Place(Caption(client, QStringLiteral("Mapas"), Qt::white, bold), 512, 8, 41, 13);
  BotIniciar = Place(SpeedButton(client, QStringLiteral("Iniciar o jogo!")), 263, 296, 113, 21);
  LETSROCK = Place(Caption(client, QStringLiteral("Let's rock!"), Qt::white, VerdanaFont(35, true)),
                   218, 138, 205, 42);
  LETSROCK->hide();
  // A drop shadow made of two labels: the black copy sits 2 pixels right of and below the white
  // one (11, 301 against 9, 299). Label5 must stay before Label6 in nonWindowed_, or the shadow
  // would cover the text.
  Label5 = Place(Caption(client, kNoticeLine, Qt::black, bold), 11, 301, 180, 13);
  Label6 = Place(Caption(client, kNoticeLine, Qt::white, bold), 9, 299, 180, 13);
  for (QLabel* l : {Label1, Label2, Label3, LETSROCK, Label5, Label6}) GrowToText(l);

  // Read-only, vertical scroll bar only, long lines wrapped at its width: see ChatLog.
  Memo1 = Place(new ChatLog(client), 128, 24, 377, 185);
  Memo1->setFont(FixedsysFont());
  Colour(Memo1, Qt::black, Qt::white);
  Memo1->hide();

  // OwnAddress() reads this box, so until an address is written here its callers get the
  // placeholder text.
  HostIP = Place(new CopyField(QStringLiteral("IP não detectado"), client), 528, 296, 105, 18);
  HostIP->setReadOnly(true);
  HostIP->setFrame(false);
  // A click can focus the box for copying, but the Tab key passes it by.
  HostIP->setFocusPolicy(Qt::ClickFocus);
  Colour(HostIP, Qt::black, Qt::white);
  HostIP->setFont(VerdanaFont(11));

  Button2 = Place(new QPushButton(QStringLiteral("Seleciona mapa"), client), 512, 188, 121, 21);
  Button2->hide();
  Button1 = Place(new QPushButton(QStringLiteral("&Enviar"), client), 568, 216, 65, 23);
  Button1->hide();
  for (QPushButton* b : {Button2, Button1}) TextColour(b, palette().color(QPalette::ButtonText));

  GroupBox1 = Place(new EtchedGroupBox(QStringLiteral("Opções"), client), 8, 242, 625, 49);
  // Needed because EtchedGroupBox paints only its frame and caption; without the fill the
  // background picture would show through the box.
  GroupBox1->setAutoFillBackground(true);
  Colour(GroupBox1, Qt::black, Qt::white);
  GroupBox1->hide();
  Label4 = Place(Caption(GroupBox1, QStringLiteral("Mapa:"), Qt::white, VerdanaFont(11)), 16, 24,
                 35, 13);
  GrowToText(Label4);
  // As wide as the box allows up to the check box, so that any map name shows whole without
  // resizing the label on every change; it is transparent, so this looks the same as a label
  // sized to its text.
  Mapa = Place(Caption(GroupBox1, QString(), Qt::white, bold), 58, 24, 440, 13);
  Mapa->setTextFormat(Qt::PlainText);  // a map name may come from the network
  Monstros = Place(new QCheckBox(QStringLiteral("Ativar monstros"), GroupBox1), 504, 19, 113, 17);
  {
    // White caption on the box's black, but the tick box in the system's colours so it shows.
    QPalette p = Monstros->palette();
    // The check box has inherited the black Base and white Text that Colour() gave the group box,
    // so both are taken back from a default palette.
    p.setColor(QPalette::WindowText, Qt::white);
    p.setColor(QPalette::Base, QPalette().color(QPalette::Base));
    p.setColor(QPalette::Text, QPalette().color(QPalette::Text));
    Monstros->setPalette(p);
  }

  Mensagem = Place(new QLineEdit(client), 8, 216, 553, 23);
  Mensagem->setFont(FixedsysFont());
  Colour(Mensagem, Qt::black, Qt::white);
  Mensagem->hide();
  // Key releases in the message box reach MensagemKeyUp() through eventFilter().
  Mensagem->installEventFilter(this);

  Jogadores = Place(ListBox(client), 8, 24, 113, 185);
  Colour(Jogadores, Qt::black, Qt::white);
  Jogadores->hide();
  Mapas = Place(ListBox(client), 512, 24, 121, 160);
  Colour(Mapas, Qt::black, Qt::white);
  Mapas->hide();
  // Overlaps the lower part of Jogadores, with the same left edge and width and the same bottom
  // (112 + 97 = 24 + 185 = 209). It starts hidden, and ShowLobby() hides it again at each change
  // of view.
  IPS = Place(ListBox(client), 8, 112, 113, 97);
  TextColour(IPS, Qt::black);
  IPS->hide();

  // Covers the whole client area and stands last in windowed_, so the start view hides whatever
  // lies behind it. The default palette and the fill make it opaque in the system's colours.
  Panel1 = Place(new QFrame(client), 0, 0, 640, 320);
  Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
  Panel1->setAutoFillBackground(true);
  Panel1->setPalette(QPalette());
  BOTHOST = Place(new QPushButton(QStringLiteral("HOST"), Panel1), 216, 126, 208, 38);
  BOTHOST->setToolTip(QStringLiteral("Clique aqui para criar um jogo"));
  BOTJOIN = Place(new QPushButton(QStringLiteral("JOIN"), Panel1), 347, 181, 75, 21);
  BOTJOIN->setToolTip(QStringLiteral("Clique aqui para entrar em um jogo"));
  IPtoJOIN = Place(new QLineEdit(QStringLiteral("127.0.0.1"), Panel1), 219, 181, 121, 21);
  IPtoJOIN->setFont(VerdanaFont(11));
  for (QWidget* w : {static_cast<QWidget*>(BOTHOST), static_cast<QWidget*>(BOTJOIN)}) {
    w->setPalette(QPalette());
    w->setFont(VerdanaFont(11));
  }
  {
    QPalette p;
    p.setColor(QPalette::Text, Qt::black);
    IPtoJOIN->setPalette(p);
  }

  // Both lists run from back to front. A new child of the client area belongs in one of them, or
  // ApplyStacking() will raise the others above it.
  nonWindowed_ = {Image1, VOLTAR, Label1, Label2, Label3, BotIniciar, LETSROCK, Label5, Label6};
  windowed_ = {Memo1, HostIP, Button2, Button1, GroupBox1, Mensagem, Jogadores, Mapas, IPS, Panel1};
  ApplyStacking();

  connect(VOLTAR, &QToolButton::clicked, this, [this] { VOLTARClick(); });
  connect(BotIniciar, &QToolButton::clicked, this, [this] { SpeedButton1Click(); });
  connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
  // toggled fires on every real change, from a click or from code, and never for the same state.
  connect(Monstros, &QCheckBox::toggled, this, [this] { MonstrosClick(); });
  // Reacts to clicks on a row, so filling the list or moving its current row from code does not
  // run MapasClick().
  connect(Mapas, &QListWidget::itemClicked, this, [this] { MapasClick(); });
  connect(BOTHOST, &QPushButton::clicked, this, [this] { BOTHOSTClick(); });
  connect(BOTJOIN, &QPushButton::clicked, this, [this] { BOTJOINClick(); });
  // On the key's press: while the drop-down of lobbies is open it takes the keys' releases.
  connect(IPtoJOIN, &QLineEdit::returnPressed, this, [this] { IPtoJOINEnter(); });

  ServerSocket1->onClientConnect = [this](Connection* c) { ServerSocket1ClientConnect(c); };
  ServerSocket1->onClientRead = [this](Connection* c) { ServerSocket1ClientRead(c); };
  ServerSocket1->onClientError = [this](Connection* c, const std::string& error) {
    ServerSocket1ClientError(c);
    // The lobby never marks a connection's error as handled; an orderly close is no error.
    if (!error.empty()) ApplicationEvents1Exception(error);
  };
  ClientSocket1->onConnect = [this] { ClientSocket1Connect(); };
  ClientSocket1->onRead = [this] { ClientSocket1Read(); };
  ClientSocket1->onDisconnect = [this] { ClientSocket1Disconnect(); };
  ClientSocket1->onError = [this](const std::string& error) { ApplicationEvents1Exception(error); };
}

void TForm1::CreateMenu() {
  Arquivo1 = menuBar()->addMenu(QStringLiteral("&Arquivo"));
  Configurar1 = Arquivo1->addAction(QStringLiteral("Configurar"));
  Configurar1->setShortcut(QKeySequence(Qt::ALT | Qt::Key_C));
  N1 = Arquivo1->addSeparator();
  Sair1 = Arquivo1->addAction(QStringLiteral("&Sair"));
  Sair1->setShortcut(QKeySequence(Qt::ALT | Qt::Key_X));
  Sobre1 = menuBar()->addAction(QStringLiteral("Sobre..."));
  // The shortcuts also work while another, non-modal window of the program is active; by default
  // they would need this window to be the active one.
  for (QAction* a : {Configurar1, Sair1}) a->setShortcutContext(Qt::ApplicationShortcut);
  connect(Configurar1, &QAction::triggered, this, [this] { Configurar1Click(); });
  connect(Sair1, &QAction::triggered, this, [this] { Sair1Click(); });
  connect(Sobre1, &QAction::triggered, this, [this] { Sobre1Click(); });
}

// --- Views and stacking ----------------------------------------------------------------------

void TForm1::FormCreate() {
  setWindowTitle(kTitle);
  Mapa->setText(Q(kNoMap));
}

void TForm1::ShowLobby(bool visible) {
  Jogadores->setVisible(visible);
  // The address list is hidden whichever way the lobby is switched, and is not brought back with
  // it. isHidden() asks for the widget's own state, which holds even while the main window itself
  // is not on screen.
  if (!IPS->isHidden()) IPS->hide();
  for (QWidget* w : {static_cast<QWidget*>(Memo1), static_cast<QWidget*>(Mensagem),
                     static_cast<QWidget*>(GroupBox1), static_cast<QWidget*>(Button1),
                     static_cast<QWidget*>(Button2), static_cast<QWidget*>(Mapas),
                     static_cast<QWidget*>(BotIniciar), static_cast<QWidget*>(HostIP)}) {
    w->setVisible(visible);
  }
}

void TForm1::HideStartPanel() {
  BOTHOST->hide();
  BOTJOIN->hide();
  Panel1->hide();
  // Unticking a ticked box emits toggled and so runs MonstrosClick(); a box already clear emits
  // nothing.
  Monstros->setChecked(false);
}

// Each raise() puts a widget above its siblings, so the last one raised ends on top. Raising the
// second list after the first keeps every windowed control above every non-windowed one, whatever
// the order inside the lists.
void TForm1::ApplyStacking() {
  for (QWidget* w : nonWindowed_) w->raise();
  for (QWidget* w : windowed_) w->raise();
}

// Moves the item to the end of its own list and keeps the order of the rest: bringing a forward in
// {a, b, c} gives {b, c, a}. It cannot pass from one list to the other, so a label brought to the
// front still lies below the text boxes. An item in neither list changes nothing.
void TForm1::BringToFront(QWidget* item) {
  for (auto* list : {&nonWindowed_, &windowed_}) {
    auto it = std::find(list->begin(), list->end(), item);
    if (it != list->end()) std::rotate(it, it + 1, list->end());
  }
  ApplyStacking();
}

// The reverse rotation: sending c back in {a, b, c} gives {c, a, b}. A windowed control sent back
// still lies above all the non-windowed ones.
void TForm1::SendToBack(QWidget* item) {
  for (auto* list : {&nonWindowed_, &windowed_}) {
    auto it = std::find(list->begin(), list->end(), item);
    if (it != list->end()) std::rotate(list->begin(), it, it + 1);
  }
  ApplyStacking();
}

// Paints before it returns, where update() would wait for the event loop.
void TForm1::RepaintNow() {
  repaint();
}

void TForm1::GreetIntoLobby() {
  // Painted before the greeting's pause blocks the thread, or the old view would stay up.
  BringToFront(Image1);
  // Image1 in front covers only the non-windowed captions, so the lobby's windowed controls must
  // be hidden for the picture to show alone. Panel1 is not among those, and has to be hidden
  // already, as ShowLobbyControls() does.
  ShowLobby(false);
  RepaintNow();
  PlayGreeting();
  ShowLobby(true);
  SendToBack(Image1);
  // Comes after the lobby is shown again, since hiding the message box took any focus away from
  // it.
  Mensagem->setFocus();
}

// --- The session's view --------------------------------------------------------------------

void TForm1::ShowRoster(const Roster& roster) {
  // Works row by row: a box with Ana, Bia, Caio given Ana, Caio keeps row 0, rewrites row 1 as
  // Caio and deletes row 2. takeItem() hands the item over to the caller, hence the delete.
  const auto sync = [](QListWidget* box, const std::vector<std::string>& items) {
    // Most changes append or remove one entry at the end; rebuild only what differs.
    int row = 0;
    for (; row < box->count() && row < static_cast<int>(items.size()); ++row) {
      const QString text = Q(items[row]);
      if (box->item(row)->text() != text) box->item(row)->setText(text);
    }
    while (box->count() > static_cast<int>(items.size())) delete box->takeItem(box->count() - 1);
    // The first loop stopped at the shorter of the two lengths, so only the entries the box lacks
    // are added.
    for (; row < static_cast<int>(items.size()); ++row) box->addItem(Q(items[row]));
  };
  sync(Jogadores, roster.nicks());
  sync(IPS, roster.addresses());
}

void TForm1::AddChatLine(const std::string& line) {
  Memo1->AppendLine(line);
  Memo1->ScrollToBottom();
  PlaySoundCues(line);
}

// Differs from AddChatLine() in playing no sound cues, whatever words the notice contains.
void TForm1::AddNotice(const std::string& line) {
  Memo1->AppendLine(line);
  Memo1->ScrollToBottom();
}

void TForm1::ShowLobbyControls(bool hosting) {
  HideStartPanel();
  // A player who joined sees both controls but cannot use them. Disabling stops only the user:
  // setChecked() from code still changes the box and emits toggled.
  Monstros->setEnabled(hosting);
  Monstros->setChecked(false);
  BotIniciar->setEnabled(hosting);
}

void TForm1::ShowGreeting() {
  GreetIntoLobby();
}

// Leaves the lobby's controls as they are and relies on Panel1 being last in windowed_ to cover
// them.
void TForm1::ShowDisconnected() {
  BOTHOST->show();
  BOTJOIN->show();
  Panel1->show();
}

// --- Transport -------------------------------------------------------------------------------

void TForm1::setLobbyPort(int port) {
  lobbyPort_ = port;
  ServerSocket1->setPort(port);
}

// --- Settings --------------------------------------------------------------------------------

std::string TForm1::Nick() const {
  return Form2 ? B(Form2->Nick->text()) : std::string();
}

std::string TForm1::Pasta() const {
  return Form2 ? B(Form2->Pasta->text()) : std::string();
}

void TForm1::SetNick(const std::string& nick) {
  if (Form2) Form2->Nick->setText(Q(nick));
}

std::string TForm1::OwnAddress() const {
  return B(HostIP->text());
}

void TForm1::ShowMessage(const std::string& text) {
  CurrentDialogs().Message(this, Q(text));
}

// --- Window events ---------------------------------------------------------------------------

bool TForm1::event(QEvent* e) {
  // Runs FormActivate() on the first activation only. The flag is set beforehand, so a dialog
  // opened from there, which activates this window again on closing, does not start it a second
  // time. The base class handles the event first, so the window is fully active by then.
  if (e->type() == QEvent::WindowActivate && !activated_) {
    activated_ = true;
    const bool result = QMainWindow::event(e);
    FormActivate();
    return result;
  }
  return QMainWindow::event(e);
}

// FormCloseQuery() has the last word: an ignored event leaves the window open and the program
// running.
void TForm1::closeEvent(QCloseEvent* e) {
  if (FormCloseQuery()) {
    e->accept();
  } else {
    e->ignore();
  }
}

bool TForm1::eventFilter(QObject* watched, QEvent* e) {
  if (watched == Mensagem && e->type() == QEvent::KeyRelease) {
    const int key = static_cast<QKeyEvent*>(e)->key();
    // Return and the keypad's Enter have different codes in Qt and are both passed on as
    // kReturnKey; other keys keep their Qt code. The event still goes on to the base class and the
    // box.
    MensagemKeyUp(key == Qt::Key_Return || key == Qt::Key_Enter ? kReturnKey : key);
  }
  return QMainWindow::eventFilter(watched, e);
}

}  // namespace vh
