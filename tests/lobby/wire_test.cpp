/*
 * Checks the lobby's text protocol in both directions: tag and payload are made into a frame and
 * terminated by 0xFF for the wire, and received bytes are cut back into frames and read again.
 * FrameSplitter alone keeps state, the unfinished tail of earlier reads, so each of its tests
 * starts with a new one. The other functions are checked by value, mostly through tables of inputs
 * and results. Comma lists, nickname pairs and the monsters option are payloads carried inside
 * such frames.
 */
#include "lobby/wire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vh {
namespace {

// Stands for one read from the network: returns just the frames that these bytes complete, copied
// out of their views. An unfinished tail stays in `s` for the next call.
std::vector<std::string> Split(FrameSplitter& s, std::string_view bytes) {
  std::vector<std::string> out;
  s.SplitFrames(bytes, [&](std::string_view f) { out.emplace_back(f); });
  return out;
}

TEST(ReadFrame, TagByPositionAndPayload) {
  struct Case {
    std::string frame, tag, payload;
  } cases[] = {
      {"NICK:Ana", "NICK:", "Ana"},
      {"TEXT: Bob caiu. (timeout)", "TEXT:", " Bob caiu. (timeout)"},
      {"INIT:", "INIT:", ""},
      {"text:oi", "text:", "oi"},  // almost a tag: matched exactly later, never here
      {"TEXT oi", "TEXT ", "oi"},  // the fifth byte is not checked
      {"NICK", "", ""},            // fewer than five bytes: no tag, no payload
      {"", "", ""},
  };
  for (const auto& c : cases) {
    const Frame f = ReadFrame(c.frame);
    EXPECT_EQ(f.tag, c.tag) << c.frame;
    EXPECT_EQ(f.payload, c.payload) << c.frame;
  }
}

TEST(MakeFrame, TagThenPayloadAndTheTerminatorOnlyOnTheWire) {
  const std::string frame = MakeFrame(tag::kPong, kServerPayload);
  EXPECT_EQ(frame, "PONG:SERVER");
  EXPECT_EQ(Terminated(frame), std::string("PONG:SERVER\xFF"));
  // JoinPair puts the comma between the two, and SplitPair cuts at the first one.
  EXPECT_EQ(MakeFrame(tag::kChangeIp, JoinPair("Ana", "10.0.0.7")), "CGIP:Ana,10.0.0.7");
  // What the splitter hands on is what was made: a frame read back is the same tag and payload.
  const std::string made = MakeFrame(tag::kText, " Ana caiu. (timeout)");
  const Frame read = ReadFrame(made);
  EXPECT_EQ(read.tag, tag::kText);
  EXPECT_EQ(read.payload, " Ana caiu. (timeout)");
}

TEST(Payloads, TheStartAndTheMonstersOption) {
  EXPECT_EQ(Terminated(MakeFrame(tag::kInit, kInitPayload)), std::string("INIT:JOGO\xFF"));
  struct Case {
    bool on;
    std::string frame;
  } sent[] = {{true, "MONS:1"}, {false, "MONS:0"}};
  for (const auto& c : sent) {
    EXPECT_EQ(MakeFrame(tag::kMonsters, MonstersPayload(c.on)), c.frame) << c.on;
    EXPECT_EQ(MonstersOn(ReadFrame(c.frame).payload), c.on) << c.frame;
  }
  // Only "0" is off: whatever else a host sends, garbled or empty, turns them on.
  struct Read {
    std::string_view payload;
    bool on;
  } read[] = {
      {"0", false}, {"1", true},   {"", true},  {"00", true},
      {" 0", true}, {"0 ", true},  {"2", true}, {std::string_view("0\0", 2), true},
      {"O", true},  {"off", true},
  };
  for (const auto& c : read) EXPECT_EQ(MonstersOn(c.payload), c.on) << c.payload;
}

// The comma ends an item, it does not separate two: "a,b" loses its b, and ",," is two empty
// items. JoinCommaList therefore ends with a comma too, so that its output splits back whole.
TEST(CommaList, ItemsWithoutTheirCommaAreDropped) {
  using V = std::vector<std::string>;
  EXPECT_EQ(SplitCommaList("a,b,"), (V{"a", "b"}));
  EXPECT_EQ(SplitCommaList("a,b"), (V{"a"}));
  EXPECT_EQ(SplitCommaList(""), V{});
  EXPECT_EQ(SplitCommaList(",,"), (V{"", ""}));
  EXPECT_EQ(JoinCommaList({"Ana", "Bob"}), "Ana,Bob,");
  EXPECT_EQ(JoinCommaList({}), "");
}

TEST(Pair, WithoutCommaEverythingIsTheNickname) {
  EXPECT_EQ(SplitPair("Ana,10.0.0.2").nick, "Ana");
  EXPECT_EQ(SplitPair("Ana,10.0.0.2").address, "10.0.0.2");
  EXPECT_EQ(SplitPair("Ana").nick, "Ana");
  EXPECT_EQ(SplitPair("Ana").address, "");
  // Only the first comma cuts; later ones belong to the address.
  EXPECT_EQ(SplitPair("Ana,1,2").address, "1,2");
}

TEST(FrameSplitter, SeveralFramesInOneReadInOrder) {
  FrameSplitter s;
  const auto frames = Split(s, std::string("LIST:a,\xFFIPLS:1.2.3.4,\xFF\xFFMAPA:E1L1.MAP\xFF"));
  // Two terminators in a row make an empty frame, which is handed on and not skipped.
  EXPECT_EQ(frames, (std::vector<std::string>{"LIST:a,", "IPLS:1.2.3.4,", "", "MAPA:E1L1.MAP"}));
  EXPECT_EQ(s.pendingBytes(), 0u);
}

TEST(FrameSplitter, AFrameSplitAtEveryPositionArrivesWhole) {
  const std::string stream = std::string("TEXT:Ana: oi\xFFNICK:Bob\xFF");
  // Both ends are included: at cut 0 the first read is empty, at stream.size() the second.
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    FrameSplitter s;
    auto frames = Split(s, std::string_view(stream).substr(0, cut));
    auto rest = Split(s, std::string_view(stream).substr(cut));
    frames.insert(frames.end(), rest.begin(), rest.end());
    EXPECT_EQ(frames, (std::vector<std::string>{"TEXT:Ana: oi", "NICK:Bob"})) << "cut " << cut;
  }
}

TEST(FrameSplitter, AFrameSplitOverManyReadsArrivesWhole) {
  FrameSplitter s;
  std::vector<std::string> frames;
  for (char c : std::string("TEXT:abc\xFF")) {
    // `c` is overwritten at each step, so this works only if the splitter copies what it keeps.
    auto got = Split(s, std::string_view(&c, 1));
    frames.insert(frames.end(), got.begin(), got.end());
  }
  EXPECT_EQ(frames, std::vector<std::string>{"TEXT:abc"});
}

TEST(FrameSplitter, AnUnterminatedFloodStaysBoundedAndTheNextFrameIsRead) {
  FrameSplitter s;
  const std::string chunk(4096, 'x');
  for (int i = 0; i < 1000; ++i) {  // 4 MB without a terminator
    EXPECT_TRUE(Split(s, chunk).empty());
    // The limit may be passed by one read at most, hence the chunk's size on top of kMaxPending.
    ASSERT_LE(s.pendingBytes(), FrameSplitter::kMaxPending + chunk.size());
  }
  // The oversized frame is dropped up to its terminator; the frames after it are read.
  EXPECT_EQ(Split(s, std::string("yyy\xFFTEXT:ok\xFF")), std::vector<std::string>{"TEXT:ok"});
  EXPECT_EQ(s.pendingBytes(), 0u);
}

TEST(FrameSplitter, AFrameJustUnderTheBoundIsKept) {
  FrameSplitter s;
  // 5 bytes of tag and kMaxPending - 10 of payload: 5 under the bound. The terminator comes in a
  // read of its own, so the whole frame has to wait in the splitter.
  const std::string big = "TEXT:" + std::string(FrameSplitter::kMaxPending - 10, 'a');
  EXPECT_TRUE(Split(s, big).empty());
  const auto frames = Split(s, std::string("\xFF"));
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0], big);
}

}  // namespace
}  // namespace vh
