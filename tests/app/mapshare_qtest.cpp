// The same map for everyone: real windows on loopback, the host's map file compared with each
// player's and sent to those who lack it or have another; hostile hosts that lie, send too much,
// name files outside the game folder or leave half-way; and a program without the exchange in
// the lobby, which sees nothing new.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <algorithm>
#include <iostream>
#include <random>

#include "app/form1.h"
#include "app/form2.h"
#include "app/qtext.h"
#include "base/sha256.h"
#include "base/text.h"
#include "lobby/mapshare.h"
#include "lobby/transport.h"
#include "support/fixture.h"

namespace vh::test {
namespace {

// `size` bytes of every value, 0xFE and 0xFF among them, different for each seed.
std::string MapBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

void Put(const QString& folder, const QString& name, const std::string& bytes) {
  QFile f(QDir(folder).filePath(name));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(Bytes(bytes));
}

std::optional<std::string> Get(const QString& folder, const QString& name) {
  QFile f(QDir(folder).filePath(name));
  if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
  return f.readAll().toStdString();
}

// Every file under `folder` with its bytes' digest, by its path from there.
std::map<QString, std::string> Snapshot(const QString& folder) {
  std::map<QString, std::string> files;
  QDirIterator it(folder,
                  QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    QFile f(path);
    files[QDir(folder).relativeFilePath(path)] =
        f.open(QIODevice::ReadOnly) ? Sha256Hex(f.readAll().toStdString()) : "(folder)";
  }
  return files;
}

bool LogHas(const Window& w, const std::string& utf8) {
  return w.log().contains(QString::fromUtf8(utf8.c_str()));
}
qsizetype LinesWith(const Window& w, const QString& part) {
  const QStringList log = w.log();
  return std::count_if(log.begin(), log.end(), [&](const QString& l) { return l.contains(part); });
}

class MapShare : public ::testing::Test {
 protected:
  void SetUp() override { port = FreePort(); }

  std::unique_ptr<Window> Host() {
    auto w = std::make_unique<Window>("Hana", port);
    w->form1->HostIP->setText("192.0.2.1");
    w->form1->BOTHOSTClick();
    EXPECT_TRUE(w->form1->session().hosting());
    return w;
  }
  std::unique_ptr<Window> Join(const std::string& nick, const QString& local) {
    auto w = std::make_unique<Window>(nick, port);
    w->form1->HostIP->setText(local);
    w->form1->ClientSocket1->setLocalAddress(QHostAddress(local));
    w->form1->IPtoJOIN->setText("127.0.0.1");
    w->form1->RefreshMapList();
    w->form1->BOTJOINClick();
    EXPECT_TRUE(WaitFor([&] { return w->form1->session().connected(); }));
    return w;
  }
  // The host picks the map in its list and presses "Seleciona mapa".
  static void Choose(Window& host, const QString& map) {
    host->RefreshMapList();
    const auto found = host->Mapas->findItems(map, Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1);
    host->Mapas->setCurrentItem(found.front());
    host->Button2Click();
  }

  int port = 0;
  NoSleep sleeps;
  FakeDialogs dialogs;
};

// One player has the host's file, one lacks it, one has another file of that name; each ends
// with the host's file, the third's own kept, the log telling everyone who has what, and the
// match starts with the map for all.
TEST_F(MapShare, EveryPlayerEndsWithTheHostsFile) {
  const std::string map = MapBytes(1 << 20, 1);
  const std::string own = MapBytes(300000, 2);
  auto host = Host();
  Put(host->gameDir.path(), "E1L1.MAP", map);
  auto ana = Join("Ana", "127.0.0.2");
  auto bobW = Join("Bob", "127.0.0.3");
  Put(bobW->gameDir.path(), "E1L1.MAP", own);
  bobW->form1->RefreshMapList();
  auto carlW = Join("Carl", "127.0.0.4");
  Put(carlW->gameDir.path(), "E1L1.MAP", map);
  carlW->form1->RefreshMapList();
  ASSERT_TRUE(WaitFor([&] { return host->form1->session().roster().size() == 4; }));

  Choose(*host, "E1L1.MAP");
  // Chat goes on during the transfer: a line said once Ana has a quarter of the file reaches
  // her before the file is whole.
  ASSERT_TRUE(WaitFor([&] { return LinesWith(*ana, "25%") == 1; }));
  host->form1->Mensagem->setText("durante");
  host->form1->MensagemKeyUp(TForm1::kReturnKey);
  const QString done = QString::fromUtf8("Mapa \"E1L1.MAP\": recebido do host");
  for (Window* w : {ana.get(), bobW.get()}) {
    ASSERT_TRUE(WaitFor([&] { return LinesWith(*w, done) == 1; }, 20000)) << w->form1->Nick();
    EXPECT_EQ(Get(w->gameDir.path(), "E1L1.MAP"), map);
    EXPECT_EQ((*w)->Mapa->text(), "E1L1.MAP");
    // A few lines of progress, not one a piece: a quarter, a half, three quarters.
    EXPECT_EQ(LinesWith(*w, "% ("), 3);
  }
  const QStringList anaLog = ana->log();
  const auto finished = std::find_if(anaLog.begin(), anaLog.end(),
                                     [&](const QString& l) { return l.startsWith(done); });
  EXPECT_LT(anaLog.indexOf("Hana: durante"), finished - anaLog.begin());
  EXPECT_EQ(Get(bobW->gameDir.path(), "E1L1.seu.MAP"), own);
  EXPECT_TRUE(LogHas(*bobW,
                     "O seu arquivo \"E1L1.MAP\", diferente do host, ficou guardado como "
                     "\"E1L1.seu.MAP\"."));
  EXPECT_EQ(Get(carlW->gameDir.path(), "E1L1.MAP"), map);
  EXPECT_EQ(LinesWith(*carlW, "recebendo"), 0);
  EXPECT_TRUE(LogHas(*carlW, "Mapa \"E1L1.MAP\": Você tem o mesmo arquivo do host."));
  // Everyone reads who has it, who lacks it and whose differs, and who received it.
  for (Window* w : {host.get(), ana.get(), bobW.get(), carlW.get()}) {
    const auto has = [&](const std::string& line) {
      return WaitFor([&] { return LogHas(*w, line); });
    };
    SCOPED_TRACE((*w)->Nick());
    if (w != ana.get()) {
      EXPECT_TRUE(has("Mapa \"E1L1.MAP\": Ana não tem o arquivo."));
      EXPECT_TRUE(has("Mapa \"E1L1.MAP\": Ana recebeu o arquivo do host."));
    }
    if (w != bobW.get()) {
      EXPECT_TRUE(has("Mapa \"E1L1.MAP\": Bob tem outro arquivo com esse nome."));
      EXPECT_TRUE(has("Mapa \"E1L1.MAP\": Bob recebeu o arquivo do host."));
    }
    if (w != carlW.get()) {
      EXPECT_TRUE(has("Mapa \"E1L1.MAP\": Carl tem o mesmo arquivo do host."));
    }
  }
  // Everyone has it: the host is told nothing more, and the match starts with the map for all.
  host->form1->SpeedButton1Click();
  EXPECT_EQ(LinesWith(*host, "Ainda sem o mapa"), 0);
  for (Window* w : {ana.get(), bobW.get(), carlW.get()}) {
    ASSERT_TRUE(WaitFor([&] { return (*w)->session().matchRunning(); }));
    EXPECT_EQ((*w)->session().options().map, "E1L1.MAP");
  }
}

// A player who joins after the host chose the map is told it once its program has announced
// itself, and receives the file.
TEST_F(MapShare, APlayerWhoComesLaterReceivesTheChosenMap) {
  const std::string map = MapBytes(70000, 13);
  auto host = Host();
  Put(host->gameDir.path(), "E3L1.MAP", map);
  Choose(*host, "E3L1.MAP");
  auto ana = Join("Ana", "127.0.0.2");
  ASSERT_TRUE(WaitFor([&] { return ana->form1->session().options().map == "E3L1.MAP"; }));
  EXPECT_EQ(Get(ana->gameDir.path(), "E3L1.MAP"), map);
  EXPECT_EQ(ana->form1->Mapa->text(), "E3L1.MAP");
  EXPECT_TRUE(
      WaitFor([&] { return LogHas(*host, "Mapa \"E3L1.MAP\": Ana recebeu o arquivo do host."); }));
}

// "[Jogo] ReceberMapas=0": the player compares and says so, is sent nothing, and the host, who
// may start all the same, is told who still lacks the map.
TEST_F(MapShare, APlayerWhoTakesNoMapsIsToldAndTheHostStartsAllTheSame) {
  const std::string map = MapBytes(50000, 3);
  auto host = Host();
  Put(host->gameDir.path(), "E1L2.MAP", map);
  auto dora = std::make_unique<Window>("Dora", port);
  dora->form1->session().setReceiveMaps(false);
  dora->form1->HostIP->setText("127.0.0.2");
  dora->form1->ClientSocket1->setLocalAddress(QHostAddress("127.0.0.2"));
  dora->form1->IPtoJOIN->setText("127.0.0.1");
  dora->form1->BOTJOINClick();
  ASSERT_TRUE(WaitFor([&] { return host->form1->session().roster().size() == 2; }));
  Choose(*host, "E1L2.MAP");
  ASSERT_TRUE(WaitFor([&] { return LogHas(*host, "Mapa \"E1L2.MAP\": Dora não tem o arquivo."); }));
  EXPECT_TRUE(LogHas(
      *dora, "Mapa \"E1L2.MAP\": não será recebido ([Jogo] ReceberMapas=0 em ruzazezu.ini)."));
  Pump(300);
  EXPECT_FALSE(Get(dora->gameDir.path(), "E1L2.MAP"));
  host->form1->SpeedButton1Click();
  EXPECT_TRUE(LogHas(*host, "Ainda sem o mapa \"E1L2.MAP\": Dora (não tem)."));
  EXPECT_TRUE(host->form1->session().matchRunning());
  ASSERT_TRUE(WaitFor([&] { return dora->form1->session().matchRunning(); }));
}

// A program without the exchange (a raw peer that says only NICK:) is sent nothing new while a
// player beside it receives the file, and a host without it is sent only the announcement.
TEST_F(MapShare, AProgramWithoutItSeesNothingNew) {
  const std::string map = MapBytes(200000, 4);
  auto host = Host();
  Put(host->gameDir.path(), "E1L1.MAP", map);
  Peer old("127.0.0.5", port);
  ASSERT_TRUE(old.connected());
  old.Send("NICK:Velho");
  ASSERT_TRUE(WaitFor([&] { return host->form1->session().roster().size() == 2; }));
  auto ana = Join("Ana", "127.0.0.2");
  ASSERT_TRUE(WaitFor([&] { return host->form1->session().roster().size() == 3; }));
  Choose(*host, "E1L1.MAP");
  ASSERT_TRUE(WaitFor([&] { return Get(ana->gameDir.path(), "E1L1.MAP") == map; }, 20000));
  host->form1->Mensagem->setText("fim");
  host->form1->MensagemKeyUp(TForm1::kReturnKey);
  ASSERT_TRUE(WaitFor([&] {
    const auto f = old.frames();
    return !f.empty() && f.back() == "TEXT:Hana: fim";
  }));
  for (const std::string& f : old.frames()) {
    EXPECT_FALSE(f.starts_with("MAPI:") || f.starts_with("MAPC:") || f.starts_with("MAPP:")) << f;
  }
  // Only what a lobby without the exchange sends it: Ana's program says, as before, that it
  // lacks the map when the host chooses it.
  const std::vector<std::string> expected = {"LIST:Hana,",
                                             "IPLS:192.0.2.1,",
                                             "ENTR:Ana,127.0.0.2",
                                             "MAPA:E1L1.MAP",
                                             "TEXT:Ana: " + W("Não tem o mapa") + " E1L1.MAP!",
                                             "TEXT:Hana: fim"};
  EXPECT_EQ(old.frames(), expected);
}

// A member's program that asks for the file again and again, or never says it took any of it:
// the host sends it at most three times for one map, and never more than the window ahead.
TEST_F(MapShare, AMemberCannotKeepTheHostSending) {
  const std::string map = MapBytes(100000, 12);
  const std::string digest = Sha256Hex(map);
  auto host = Host();
  Put(host->gameDir.path(), "E1L1.MAP", map);
  Peer eva("127.0.0.6", port);
  eva.Send("NICK:Eva");
  eva.Send("MAPI:1");
  ASSERT_TRUE(WaitFor([&] { return host->form1->session().roster().size() == 2; }));
  Choose(*host, "E1L1.MAP");
  const std::string info = "MAPI:" + std::to_string(map.size()) + "," + digest + ",E1L1.MAP";
  ASSERT_TRUE(WaitFor([&] {
    const auto f = eva.frames();
    return std::find(f.begin(), f.end(), info) != f.end();
  }));
  const auto pieces = [&] {
    const auto f = eva.frames();
    return std::count_if(f.begin(), f.end(),
                         [](const std::string& x) { return x.starts_with("MAPP:"); });
  };
  // Asked, and never a word of what arrived: the window's pieces, then nothing.
  eva.Send("MAPC:" + digest + ",falta,1");
  const auto window = static_cast<qsizetype>(mapshare::kWindowBytes / mapshare::kPieceBytes);
  ASSERT_TRUE(WaitFor([&] { return pieces() == window; }));
  Pump(300);
  EXPECT_EQ(pieces(), window);
  // Saying it took more than was sent opens the window no wider than what was sent.
  eva.Send("MAPK:" + digest + ",99999999");
  ASSERT_TRUE(WaitFor([&] { return pieces() == 2 * window; }));
  Pump(300);
  EXPECT_EQ(pieces(), 2 * window);
  // Taken as fast as it comes, then asked for again and again: three whole files at most.
  const qsizetype whole =
      static_cast<qsizetype>((map.size() + mapshare::kPieceBytes - 1) / mapshare::kPieceBytes);
  for (int ask = 0; ask < 6; ++ask) {
    if (ask > 0) eva.Send("MAPC:" + digest + ",outro,1");
    for (int i = 0; i < 200; ++i) {
      eva.Send("MAPK:" + digest + ",99999999");
      Pump(2);
    }
  }
  Pump(300);
  EXPECT_EQ(pieces(), 3 * whole);
  // One line for the host: the state it said, however many times.
  EXPECT_EQ(LinesWith(*host, "Eva "), 3);  // entered, lacks it, has another
  host->form1->Mensagem->setText("ainda aqui");
  host->form1->MensagemKeyUp(TForm1::kReturnKey);
  ASSERT_TRUE(WaitFor([&] { return eva.frames().back() == "TEXT:Hana: ainda aqui"; }));
}

// --- A hostile host ------------------------------------------------------------------------

// A client window joined to a host that is the test itself. Its game folder is a folder inside
// the window's temporary folder, so anything written beside it, or above it, shows.
class HostileHost : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(QDir(w_.gameDir.path()).mkdir("game"));
    game_ = QDir(w_.gameDir.path()).filePath("game");
    ASSERT_TRUE(QFile::copy(QDir(w_.gameDir.path()).filePath("duke3d_w32.exe"),
                            QDir(game_).filePath("duke3d_w32.exe")));
    w_.form2->Pasta->setText(game_);
    Put(game_, "E1L1.MAP", own_);
    w_->RefreshMapList();
    ASSERT_TRUE(host_.listening());
    ASSERT_TRUE(host_.Join(w_, "192.0.2.2"));
    ASSERT_TRUE(WaitFor([&] { return Heard().contains("MAPI:1\xFF"); }));
    before_ = Snapshot(w_.gameDir.path());
  }
  void Send(const std::string& frames) { host_.Send(frames); }
  QByteArray Heard() { return host_.Heard(); }
  // A line the test sends after its frames: once it is in the log, all before it was handled.
  void Sync(const std::string& word) {
    Send("TEXT: " + word + "\xFF");
    ASSERT_TRUE(WaitFor([&] { return w_.log().endsWith(" " + QString::fromStdString(word)); }));
  }
  static std::string Info(const std::string& name, std::uint64_t size, const std::string& digest) {
    return "MAPI:" + std::to_string(size) + "," + digest + "," + name + "\xFF";
  }
  static std::string Pieces(const std::string& digest, const std::string& bytes,
                            std::size_t upTo = std::string::npos) {
    std::string frames;
    for (std::size_t at = 0; at < std::min(upTo, bytes.size()); at += mapshare::kPieceBytes) {
      frames +=
          "MAPP:" + mapshare::PiecePayload(digest, at, bytes.substr(at, mapshare::kPieceBytes)) +
          "\xFF";
    }
    return frames;
  }
  // Nothing written anywhere under the window's folder, the player's own map as it was.
  void NothingWritten() {
    EXPECT_EQ(Snapshot(w_.gameDir.path()), before_);
    EXPECT_EQ(Get(game_, "E1L1.MAP"), own_);
  }

  FakeDialogs dialogs_;
  NoSleep sleeps_;
  int port_ = FreePort();
  RawHost host_{port_};
  Window w_{"Ana", port_};
  QString game_;
  const std::string own_ = MapBytes(10000, 9);
  std::map<QString, std::string> before_;
};

TEST_F(HostileHost, AFileWithoutTheAnnouncedDigestIsDropped) {
  const std::string sent = MapBytes(40000, 5);
  const std::string announced = Sha256Hex(MapBytes(40000, 6));
  Send(Info("E1L1.MAP", sent.size(), announced) + Pieces(announced, sent));
  Sync("depois");
  EXPECT_EQ(LinesWith(w_, QString::fromUtf8("Mapa \"E1L1.MAP\": descartado, o arquivo recebido "
                                            "não tem o resumo (SHA-256) que o host anunciou; "
                                            "nada foi gravado.")),
            1);
  ASSERT_TRUE(
      WaitFor([&] { return Heard().contains(Bytes("MAPC:" + announced + ",falhou,0\xFF")); }));
  NothingWritten();
}

TEST_F(HostileHost, AFileLargerThan16MiBIsNeverAskedFor) {
  const std::string digest = Sha256Hex("big");
  Send(Info("E1L1.MAP", mapshare::kMaxBytes + 1, digest) + Pieces(digest, MapBytes(64 * 1024, 7)));
  Sync("depois");
  EXPECT_TRUE(LogHas(w_, "Mapa \"E1L1.MAP\": maior que 16 MiB; nada será recebido."));
  EXPECT_FALSE(Heard().contains("MAPC:"));
  NothingWritten();
}

TEST_F(HostileHost, NamesOutsideThePlainMapFileAreRefused) {
  const std::string bytes = MapBytes(9000, 8);
  const std::string digest = Sha256Hex(bytes);
  const std::string absolute =
      QDir(w_.gameDir.path()).filePath("ABS.MAP").toStdString();  // the folder above the game's
  for (const std::string& name :
       {std::string("../E1L1.MAP"), std::string("..\\E1L1.MAP"), std::string("sub/E1L1.MAP"),
        std::string("sub\\E1L1.MAP"), absolute, std::string("C:\\E1L1.MAP"),
        std::string("C:E1L1.MAP"), std::string("CON.MAP"), std::string("nul.x.map"),
        std::string("COM1.MAP"), std::string("LPT9.MAP"), std::string("E1\x01L1.MAP"),
        std::string("E1L1\r\nTEXT:x.MAP"), std::string(".."), std::string("..MAP")}) {
    SCOPED_TRACE(mapshare::Shown(name));
    w_->Memo1->clear();
    Send(Info(name, bytes.size(), digest) + Pieces(digest, bytes));
    Sync("depois");
    EXPECT_EQ(LinesWith(w_, "nada será recebido"), 1);
    for (const QString& line : w_.log()) {
      for (QChar c : line) EXPECT_GE(c.unicode(), 0x20);
    }
  }
  EXPECT_FALSE(Heard().contains("MAPC:"));
  NothingWritten();
}

TEST_F(HostileHost, ATransferCutHalfWayWritesNothing) {
  const std::string bytes = MapBytes(100000, 10);
  const std::string digest = Sha256Hex(bytes);
  Send(Info("E1L1.MAP", bytes.size(), digest));
  ASSERT_TRUE(WaitFor([&] { return Heard().contains(Bytes("MAPC:" + digest + ",outro,1\xFF")); }));
  Send(Pieces(digest, bytes, bytes.size() / 2));
  Sync("metade");
  host_.link()->abort();  // the host leaves without a word
  ASSERT_TRUE(WaitFor([&] { return !w_->session().connected(); }));
  EXPECT_TRUE(LogHas(w_,
                     "Mapa \"E1L1.MAP\": a transferência parou em 53% (o host saiu); nada foi "
                     "gravado."));
  NothingWritten();
}

// Thousands of transfer frames of every kind: none takes the lobby down, nothing is written, and
// an honest file after them still arrives.
TEST_F(HostileHost, AFloodOfTransferFramesLeavesTheLobbyGoing) {
  const std::string bytes = MapBytes(20000, 11);
  const std::string digest = Sha256Hex(bytes);
  std::string flood;
  for (int i = 0; i < 3000; ++i) {
    flood +=
        "MAPP:" + mapshare::PiecePayload(digest, static_cast<std::uint64_t>(i) * 7, "xyz") + "\xFF";
    flood += "MAPP:garbage," + std::to_string(i) + "\xFF";
  }
  for (int i = 0; i < 200; ++i)
    flood += Info("E1L1.MAP", bytes.size(), digest) + "MAPC:tem,Bob,E1L1.MAP\xFF";
  // Pieces out of order after the last description: the transfer is dropped at the first.
  flood += Pieces(digest, bytes.substr(mapshare::kPieceBytes));
  Send(flood);
  Sync("depois");
  NothingWritten();
  // At most one line a description, never one a piece.
  EXPECT_LT(w_.log().size(), 2000);
  w_->Memo1->clear();
  Send(Info("E1L1.MAP", bytes.size(), digest) + Pieces(digest, bytes));
  Sync("honesto");
  EXPECT_EQ(Get(game_, "E1L1.MAP"), bytes);
  EXPECT_EQ(Get(game_, "E1L1.seu.MAP"), own_);
}

}  // namespace
}  // namespace vh::test
