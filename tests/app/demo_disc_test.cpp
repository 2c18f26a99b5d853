// The demo disc of the run command: colour bars with a square that pad 1's
// d-pad moves, and a tone on voice 0 while Cross is held.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "devices/sio.h"
#include "devices/spu.h"
#include "support/machine_harness.h"

namespace {

using kelvantor::test::MachineHarness;

constexpr uint16_t kNothing = 0xFFFF, kRight = 0xFFDF, kDown = 0xFFBF, kCross = 0xBFFF;
constexpr uint16_t kOrange = 0x021F;  // 15-bit: red 31, green 16
constexpr uint32_t kSquare = 32;

// Where the square is: the top-left orange pixel of the display area.
struct Spot {
  int x = -1, y = -1;
};

Spot square(const MachineHarness &m) {
  const uint16_t *v = m.vram();
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x)
      if ((v[y * 1024 + x] & 0x7FFF) == kOrange) return {x, y};
  return {};
}

int count_lines(const MachineHarness &m, const std::string &text) {
  const auto lines = m.tty_lines();
  return int(std::count(lines.begin(), lines.end(), text));
}

class DemoDisc : public ::testing::Test {
 protected:
  DemoDisc() : m(std::string(KELVANTOR_BINARY_DIR) + "/demo/demo.cue") {
    sio_connect_pad(0);
    sio_set_pad_state_slot(0, kNothing);
  }
  void SetUp() override {
    const auto r = m.run_until(
        [](const MachineHarness &h) {
          for (const std::string &l : h.tty_lines())
            if (l == "Hello from the Kelvantor demo disc") return true;
          return false;
        },
        4'000'000'000ull);
    ASSERT_FALSE(r.ended) << m.tty();
    ASSERT_FALSE(m.run_frames(5).ended) << m.tty();
  }
  void hold(uint16_t buttons, uint64_t frames) {
    sio_set_pad_state_slot(0, buttons);
    ASSERT_FALSE(m.run_frames(frames).ended) << m.tty();
  }
  MachineHarness m;
};

TEST_F(DemoDisc, BarsWithTheSquareInTheMiddle) {
  const uint16_t *v = m.vram();
  // White, yellow, cyan, green, magenta, red, blue, black: 40 pixels each.
  const uint16_t bars[8] = {0x7FFF, 0x03FF, 0x7FE0, 0x03E0, 0x7C1F, 0x001F, 0x7C00, 0x0000};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(v[8 * 1024 + i * 40 + 20] & 0x7FFF, bars[i]) << "bar " << i;
  const Spot s = square(m);
  EXPECT_EQ(s.x, int(320 - kSquare) / 2);
  EXPECT_EQ(s.y, int(240 - kSquare) / 2);
  EXPECT_EQ(v[(s.y + kSquare - 1) * 1024 + s.x + kSquare - 1] & 0x7FFF, kOrange);
}

TEST_F(DemoDisc, TheDpadMovesTheSquareAndTheBarsComeBack) {
  const Spot start = square(m);
  hold(kRight, 10);
  hold(kNothing, 3);
  const Spot right = square(m);
  EXPECT_EQ(right.y, start.y);
  EXPECT_GT(right.x, start.x);
  EXPECT_EQ((right.x - start.x) % 2, 0) << "two pixels a frame";
  EXPECT_LE(right.x - start.x, 2 * 11);
  // Where the square's left edge was, the bar beneath shows again.
  EXPECT_NE(m.vram()[start.y * 1024 + start.x] & 0x7FFF, kOrange);
  hold(kDown, 10);
  hold(kNothing, 3);
  const Spot down = square(m);
  EXPECT_EQ(down.x, right.x);
  EXPECT_GT(down.y, right.y);
  // Held long enough, it stops at the edge of the picture.
  hold(kRight, 200);
  EXPECT_EQ(square(m).x, int(320 - kSquare));
}

TEST_F(DemoDisc, CrossHeldSoundsTheToneAndReleaseStopsIt) {
  EXPECT_EQ(spu_read(0x1F801C0Cu), 0u) << "voice 0 is silent before Cross";
  hold(kCross, 10);
  EXPECT_EQ(count_lines(m, "tone on"), 1) << m.tty();
  EXPECT_GT(spu_read(0x1F801C0Cu), 0x4000u) << "voice 0's envelope rose";
  hold(kNothing, 60);
  EXPECT_EQ(count_lines(m, "tone off"), 1) << m.tty();
  EXPECT_EQ(spu_read(0x1F801C0Cu), 0u) << "released, the envelope died away";
}

}  // namespace
