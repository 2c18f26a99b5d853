// The match runs' guest program, pad_mixer, on the whole machine: it reads
// both ports every blank, its hash follows both players' pads and nothing
// else (two runs under one pad script agree; a press on either port
// changes it), each player's square moves with its pad, and it reads the
// disc as it goes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "devices/sio.h"
#include "support/machine_harness.h"

namespace {

using kelvantor::test::MachineHarness;
using kelvantor::test::test_disc_image;

constexpr uint64_t kMixerBootLimit = 80'000'000;
constexpr uint16_t kReleased = 0xFFFF;
constexpr uint16_t kRight = 0xFFDF;  // d-pad right held
constexpr uint16_t kCross = 0xBFFF;  // cross held

struct MixerRun {
  uint32_t hash = 0;
  uint32_t port[2] = {};
  uint32_t sectors = 0;
  std::vector<std::string> lines;  // "f=... h=..." lines
  std::vector<uint16_t> row;       // VRAM row 116 (through both squares at the start)
  bool ok = false;
  std::string why;
};

// Boots pad_mixer, then plays `frames` blanks with the pads `script` gives
// for each frame (port 0, port 1).
MixerRun play(uint32_t frames, uint16_t (*script)(uint32_t frame, int port)) {
  MixerRun r;
  MachineHarness m(test_disc_image("pad_mixer"));
  sio_connect_pad(0);
  sio_connect_pad(1);
  sio_set_pad_state_slot(0, kReleased);
  sio_set_pad_state_slot(1, kReleased);
  if (m.run_until([](const MachineHarness &h) { return h.mailbox().has_value(); }, kMixerBootLimit).ended ||
      !m.mailbox()) {
    r.why = "no mailbox: " + m.tty();
    return r;
  }
  for (uint32_t f = 0; f < frames; ++f) {
    sio_set_pad_state_slot(0, script(f, 0));
    sio_set_pad_state_slot(1, script(f, 1));
    if (m.run_frames(1).ended) {
      r.why = "the program ended: " + m.tty();
      return r;
    }
  }
  const auto box = m.mailbox();
  if (!box || box->results.size() != 5) {
    r.why = "mailbox of another shape: " + m.tty();
    return r;
  }
  r.hash = box->results[1];
  r.port[0] = box->results[2];
  r.port[1] = box->results[3];
  r.sectors = box->results[4];
  for (const std::string &line : m.tty_lines())
    if (line.rfind("f=", 0) == 0) r.lines.push_back(line);
  r.row.assign(m.vram() + 116 * 1024, m.vram() + 116 * 1024 + 320);
  sio_set_pad_state_slot(0, kReleased);
  sio_set_pad_state_slot(1, kReleased);
  r.ok = true;
  return r;
}

uint16_t idle(uint32_t, int) { return kReleased; }
uint16_t both_busy(uint32_t f, int port) {
  return port == 0 ? (f % 16 < 8 ? kRight : kReleased) : (f % 10 < 3 ? kCross : kReleased);
}
// Presses from frame 40 on, after the program's first line (frame 30).
constexpr uint32_t kPressFrom = 40;
uint16_t port1_right(uint32_t f, int port) { return port == 0 && f >= kPressFrom ? kRight : kReleased; }
uint16_t port2_right(uint32_t f, int port) { return port == 1 && f >= kPressFrom ? kRight : kReleased; }
uint16_t port2_cross(uint32_t f, int port) { return port == 1 && f >= kPressFrom ? kCross : kReleased; }

// Columns of `row` holding `colour` (the 15-bit value the GPU stores).
std::vector<int> columns_of(const std::vector<uint16_t> &row, uint16_t colour) {
  std::vector<int> at;
  for (int x = 0; x < int(row.size()); ++x)
    if ((row[size_t(x)] & 0x7FFF) == colour) at.push_back(x);
  return at;
}

TEST(PadMixerMachine, TheHashFollowsBothPadsAndNothingElse) {
  const MixerRun a = play(90, both_busy);
  ASSERT_TRUE(a.ok) << a.why;
  const MixerRun b = play(90, both_busy);
  ASSERT_TRUE(b.ok) << b.why;
  EXPECT_EQ(a.hash, b.hash);
  EXPECT_EQ(a.lines, b.lines);
  ASSERT_GE(a.lines.size(), 2u);
  EXPECT_EQ(a.lines[0].rfind("f=30 h=", 0), 0u) << a.lines[0];

  const MixerRun quiet = play(90, idle);
  ASSERT_TRUE(quiet.ok) << quiet.why;
  EXPECT_EQ(quiet.port[0], 0xFFFFu);
  EXPECT_EQ(quiet.port[1], 0xFFFFu);
  // A press on either port alone, of a direction or a face button, makes
  // another hash; the frames before it print the same lines.
  struct Case {
    const char *name;
    uint16_t (*script)(uint32_t, int);
    int port;
    uint16_t buttons;
  };
  const Case cases[] = {{"port 1 right", port1_right, 0, kRight},
                        {"port 2 right", port2_right, 1, kRight},
                        {"port 2 cross", port2_cross, 1, kCross}};
  std::vector<uint32_t> hashes = {quiet.hash};
  for (const Case &c : cases) {
    const MixerRun r = play(90, c.script);
    ASSERT_TRUE(r.ok) << c.name << ": " << r.why;
    EXPECT_EQ(r.port[c.port], c.buttons) << c.name;
    EXPECT_EQ(r.port[1 - c.port], 0xFFFFu) << c.name;
    for (uint32_t h : hashes) EXPECT_NE(r.hash, h) << c.name;
    hashes.push_back(r.hash);
    ASSERT_GE(r.lines.size(), 2u) << c.name;
    ASSERT_GE(quiet.lines.size(), 2u);
    EXPECT_EQ(r.lines[0], quiet.lines[0]) << c.name << ": nothing was pressed by frame 30";
    EXPECT_NE(r.lines[1], quiet.lines[1]) << c.name;
  }
}

TEST(PadMixerMachine, EachPlayersSquareMovesWithItsPadAndTheDiscIsRead) {
  // Player 1's square is yellow (0x03FF in VRAM), player 2's pink (0x7D1F);
  // both start on rows 112 to 127, at x 64 and 224, 16 wide, and move 4 a
  // frame, stopping 20 short of the screen's edge (224 + 19 x 4 = 300).
  constexpr uint16_t kYellow = 0x03FF, kPink = 0x7D1F;
  struct Case {
    const char *name;
    uint16_t (*script)(uint32_t, int);
    uint32_t frames;
    int yellow_x, pink_x;
  };
  const Case cases[] = {{"no pad pressed", idle, 60, 64, 224},
                        {"player 2 holds right from frame 40", port2_right, 80, 64, 300},
                        // 20 frames held, of which the program has read 18 when
                        // the run stops (its loop trails the blanks by two).
                        {"player 1 holds right from frame 40", port1_right, 60, 64 + 4 * 18, 224}};
  for (const Case &c : cases) {
    const MixerRun r = play(c.frames, c.script);
    ASSERT_TRUE(r.ok) << c.name << ": " << r.why;
    const auto yellow = columns_of(r.row, kYellow), pink = columns_of(r.row, kPink);
    ASSERT_EQ(yellow.size(), 16u) << c.name;
    ASSERT_EQ(pink.size(), 16u) << c.name;
    EXPECT_EQ(yellow.front(), c.yellow_x) << c.name;
    EXPECT_EQ(pink.front(), c.pink_x) << c.name;
    EXPECT_GE(r.sectors, 2u) << c.name << ": a sector every 20 frames";
  }
}

}  // namespace
