// The roster's two columns and the entry and leave lines with their clips, as a joined player
// hears of them from the host.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QListWidget>
#include <QStringList>
#include <string>

#include "app/form1.h"
#include "app/qtext.h"
#include "support/fixture.h"

namespace vh::test {
namespace {

TEST(Roster, LeavingRemovesTheFirstExactMatchFromIndexOneWithItsAddress) {
  FakeDialogs dialogs;
  NoSleep sleeps;
  Window w("Ana", FreePort());
  w->HostIP->setText("192.0.2.1");
  w->ClientSocket1Connect();  // the roster starts anew, as a joined player's
  w->session().FrameFromHost("ENTR:Bob,192.0.2.2");
  w->session().FrameFromHost("ENTR:bob,192.0.2.3");
  w->session().FrameFromHost("ENTR:Bob,192.0.2.4");
  w->session().FrameFromHost("ENTR:Ana,192.0.2.5");
  std::vector<int> clips;
  w->onPlayClip = [&](int i) { clips.push_back(i); };

  struct Step {
    const char* leaving;
    QStringList nicks, addresses;
    bool leaveLine;
  } steps[] = {
      // The other Ana goes; this player's own entry 0 is never considered.
      {"Ana",
       {"Ana", "Bob", "bob", "Bob"},
       {"192.0.2.1", "192.0.2.2", "192.0.2.3", "192.0.2.4"},
       true},
      {"Ana",
       {"Ana", "Bob", "bob", "Bob"},
       {"192.0.2.1", "192.0.2.2", "192.0.2.3", "192.0.2.4"},
       false},
      {"BOB",
       {"Ana", "Bob", "bob", "Bob"},
       {"192.0.2.1", "192.0.2.2", "192.0.2.3", "192.0.2.4"},
       false},
      // Of two players named alike, the one listed first leaves, and its address with it.
      {"Bob", {"Ana", "bob", "Bob"}, {"192.0.2.1", "192.0.2.3", "192.0.2.4"}, true},
      {"bob", {"Ana", "Bob"}, {"192.0.2.1", "192.0.2.4"}, true},
  };
  for (const Step& s : steps) {
    const int linesBefore = w.log().size();
    clips.clear();
    w->session().FrameFromHost(std::string("SAIU:") + s.leaving);
    EXPECT_EQ(Items(w->Jogadores), s.nicks) << s.leaving;
    EXPECT_EQ(Items(w->IPS), s.addresses) << s.leaving;
    EXPECT_EQ(w->session().roster().size(), static_cast<std::size_t>(s.nicks.size())) << s.leaving;
    if (s.leaveLine) {
      ASSERT_EQ(w.log().size(), linesBefore + 1) << s.leaving;
      EXPECT_EQ(w.log().back(), QString(s.leaving) + " saiu do chat!");
      ASSERT_FALSE(clips.empty()) << s.leaving;
      EXPECT_EQ(clips.back(), 12) << s.leaving;
    } else {
      EXPECT_EQ(w.log().size(), linesBefore) << s.leaving;
      EXPECT_TRUE(clips.empty()) << s.leaving;
    }
  }
}

TEST(Roster, AReservedNicknameEntersWithItsLineThenTheClipThenTheEntry) {
  FakeDialogs dialogs;
  NoSleep sleeps;
  Window w("Ana", FreePort());
  w->ClientSocket1Connect();  // the roster starts anew, as a joined player's
  // The address was never detected: the initial text stands for it.
  EXPECT_EQ(Items(w->IPS), QStringList{QStringLiteral("IP não detectado")});

  struct Seen {
    int rows;
    QString lastLine;
  };
  std::vector<Seen> atClip3;
  w->onPlayClip = [&](int i) {
    if (i == 3) atClip3.push_back({w->Jogadores->count(), w.log().back()});
  };
  const char* reserved[] = {"DUKE", "dukenukem", "Vesk"};
  const char* plain[] = {"dukes", "", "TheKing"};
  int rows = 1;
  for (const char* nick : reserved) {
    w->session().FrameFromHost(std::string("ENTR:") + nick + "," + "192.0.2.9");
    ASSERT_EQ(atClip3.size(), static_cast<std::size_t>(rows)) << nick;
    EXPECT_EQ(atClip3.back().rows, rows) << nick << ": the entry must come after the clip";
    EXPECT_EQ(atClip3.back().lastLine, QString(nick) + " entrou no chat!") << nick;
    ++rows;
  }
  for (const char* nick : plain) {
    w->session().FrameFromHost(std::string("ENTR:") + nick + "," + "192.0.2.9");
    EXPECT_EQ(atClip3.size(), 3u) << nick;
  }
  // An empty nickname is listed all the same; its line starts with the blank.
  EXPECT_EQ(w.log().at(w.log().size() - 2), QStringLiteral(" entrou no chat!"));
  EXPECT_EQ(w->Jogadores->count(), 7);
  EXPECT_EQ(w->IPS->count(), 7);
  EXPECT_EQ(w->Jogadores->item(5)->text(), QString());
}

}  // namespace
}  // namespace vh::test
