// The map list read from the game folder, and the host's announcements of the two options.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTemporaryDir>

#include "app/form1.h"
#include "app/form2.h"
#include "lobby/transport.h"
#include "support/fixture.h"

namespace vh::test {
namespace {

void MakeFile(const QString& path, mode_t mode) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
  f.write("MAP");
  f.close();
  ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

std::vector<std::string> OptionFrames(Peer& peer) {
  std::vector<std::string> out;
  for (const std::string& f : peer.frames()) {
    if (f.rfind("MAPA:", 0) == 0 || f.rfind("MONS:", 0) == 0) out.push_back(f);
  }
  return out;
}

TEST(MapList, PlainWritableMapFilesOfTheFolderInWindowsOrder) {
  FakeDialogs dialogs;
  Window w("Ana", FreePort());
  QTemporaryDir maps;
  const QDir d(maps.path());
  MakeFile(d.filePath("E1L1.MAP"), 0644);
  MakeFile(d.filePath("TEST.MAP"), 0444);  // read-only: left out even for root
  ASSERT_TRUE(d.mkdir("X.MAP"));
  MakeFile(d.filePath("dm1.map"), 0644);
  MakeFile(d.filePath(".E1L9.MAP"), 0644);  // hidden
  MakeFile(d.filePath(QStringLiteral("ção.MAP")), 0644);
  MakeFile(d.filePath(QStringLiteral("日本.MAP")), 0644);  // no Windows-1252 spelling
  MakeFile(d.filePath("E1L2.MAP.BAK"), 0644);
  ASSERT_EQ(::symlink("E1L1.MAP", QFile::encodeName(d.filePath("LINK.MAP")).constData()), 0);
  w.form2->Pasta->setText(maps.path());

  w->RefreshMapList();
  EXPECT_EQ(Items(w->Mapas),
            (QStringList{"(none)", "dm1.map", "E1L1.MAP", "LINK.MAP", QStringLiteral("ção.MAP")}));
  ASSERT_EQ(w->Mapas->selectedItems().size(), 1);
  EXPECT_EQ(w->Mapas->selectedItems().front()->text(), "(none)");
}

TEST(MapList, AMissingOrEmptyFolderLeavesNoneUnselected) {
  FakeDialogs dialogs;
  Window w("Ana", FreePort());
  for (const QString& folder : {w.gameDir.filePath("missing"), QString()}) {
    w.form2->Pasta->setText(folder);
    w->RefreshMapList();
    EXPECT_EQ(Items(w->Mapas), QStringList{"(none)"}) << folder.toStdString();
    EXPECT_TRUE(w->Mapas->selectedItems().isEmpty()) << folder.toStdString();
  }
  // A folder without maps selects "(none)".
  w.form2->Pasta->setText(w.gameDir.path());
  w->RefreshMapList();
  EXPECT_EQ(w->Mapas->selectedItems().size(), 1);
}

class HostOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    w_ = std::make_unique<Window>("Ana", port_);
    ASSERT_FALSE(
        (*w_)->ServerSocket1->Activate([this] { (*w_)->ServerSocket1Listen(); }).has_value());
    peer_ = std::make_unique<Peer>("127.0.0.2", port_);
    // Its welcome runs on a turn of the event loop after the accept, before any choice here.
    ASSERT_TRUE(WaitWelcomed(*(*w_)->ServerSocket1, 1));
    MakeFile(w_->gameDir.filePath("E1L1.MAP"), 0644);
    (*w_)->RefreshMapList();
  }
  void Select(const QString& entry) {
    const auto found = (*w_)->Mapas->findItems(entry, Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1);
    (*w_)->Mapas->setCurrentItem(found.front());
  }
  // Lets every frame sent so far reach the peer: one more frame, sent last, marks the end.
  std::vector<std::string> FramesSoFar() {
    (*w_)->ServerSocket1->Broadcast("TEXT:end", "");
    EXPECT_TRUE(WaitFor([&] {
      const auto all = peer_->frames();
      return !all.empty() && all.back() == "TEXT:end";
    }));
    return OptionFrames(*peer_);
  }

  FakeDialogs dialogs_;
  NoSleep sleeps_;
  int port_ = FreePort();
  std::unique_ptr<Window> w_;
  std::unique_ptr<Peer> peer_;
};

TEST_F(HostOptions, MapChoiceAndMonstersAreAnnouncedToEveryConnection) {
  TForm1& f = *w_->form1;
  Select("(none)");
  f.Button2Click();
  Select("E1L1.MAP");
  f.Button2Click();
  EXPECT_EQ(f.Mapa->text(), "E1L1.MAP");
  f.Monstros->setChecked(true);
  f.Monstros->setChecked(true);  // no change, no frame
  f.Monstros->setChecked(false);
  // Rebuilding the list keeps the chosen map.
  f.RefreshMapList();
  EXPECT_EQ(f.Mapa->text(), "E1L1.MAP");
  EXPECT_EQ(FramesSoFar(),
            (std::vector<std::string>{"MAPA:(none)", "MAPA:E1L1.MAP", "MONS:1", "MONS:0"}));
}

TEST_F(HostOptions, NothingToChooseOrNotTheHostChoosesNothing) {
  TForm1& f = *w_->form1;
  {
    // A player who is no host has the same list and the same button, and chooses nothing.
    Window other("Bia", FreePort());
    MakeFile(other.gameDir.filePath("E1L1.MAP"), 0644);
    other->RefreshMapList();
    const auto found = other->Mapas->findItems("E1L1.MAP", Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1);
    other->Mapas->setCurrentItem(found.front());
    other->Button2Click();
    EXPECT_EQ(other->Mapa->text(), "(none)");
  }

  Select("E1L1.MAP");
  w_->form2->Pasta->setText(w_->gameDir.filePath("missing"));
  f.RefreshMapList();
  f.Button2Click();
  EXPECT_EQ(f.Mapa->text(), "(none)");
  EXPECT_TRUE(FramesSoFar().empty());
}

}  // namespace
}  // namespace vh::test
