// The FMV auto-skip: after a new MDEC decode it acts for a short hold,
// ending the movie through the title's frame-total table or by pressing
// START on port 0, and never acts on its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "core/memory.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "host/frame_steps.h"
#include "host/mod_presentation.h"

namespace {

// One monochrome block through the MDEC: the decode count moves on.
void decode_a_block() {
  mdec_write(0x1F801824u, 0x80000000u);  // reset
  mdec_write(0x1F801820u, 0x28000001u);  // decode one word, 8-bit monochrome
  mdec_write(0x1F801820u, 0xFE000400u);  // one block: DC 0, then its end
  for (int i = 0; i < 16; ++i) mdec_read(0x1F801820u);
}

class FmvSkip : public ::testing::Test {
 protected:
  void SetUp() override {
    mdec_init();
    frame_steps_reset_for_tests();
    g_auto_skip_fmv = 1;
    g_fmv_skip_no_xa = 0;
    g_fmv_skip_no_xa_hold = 4;
    g_fmv_skip_total_table = 0;
    g_fmv_skip_movie_id = 0;
    g_fmv_skip_end_total = 3;
    // Takes the decode count as it stands (no movie admitted, so no hold).
    ASSERT_FALSE(fmv_auto_skip_tick(false));
    g_fmv_skip_no_xa = 1;
    sio_set_pad_state_slot(0, 0xFFFF);
  }
  void TearDown() override {
    g_auto_skip_fmv = 0;
    g_fmv_skip_no_xa = 0;
    g_fmv_skip_total_table = 0;
    frame_steps_reset_for_tests();
  }
  // Acting frames among the next `frames`, a decode before the first.
  std::string run(int frames, bool decode_first = true) {
    std::string acted;
    for (int f = 0; f < frames; ++f) {
      if (f == 0 && decode_first) decode_a_block();
      acted += fmv_auto_skip_tick(false) ? 'A' : '.';
    }
    return acted;
  }
};

TEST_F(FmvSkip, ADecodeActsForItsHoldThenStops) {
  const struct {
    const char *what;
    int auto_skip, no_xa, hold;
    bool resimulating;
    const char *acted;
  } rows[] = {
      {"hold 4: the decode frame and three more", 1, 1, 4, false, "AAAA.."},
      {"hold 1: the decode frame alone", 1, 1, 1, false, "A....."},
      {"hold 0: never", 1, 1, 0, false, "......"},
      {"no XA stream and the option off", 1, 0, 4, false, "......"},
      {"auto-skip off", 0, 1, 4, false, "......"},
      {"a self-check re-simulation", 1, 1, 4, true, "......"},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    SetUp();
    g_auto_skip_fmv = r.auto_skip;
    g_fmv_skip_no_xa = r.no_xa;
    g_fmv_skip_no_xa_hold = r.hold;
    std::string acted;
    for (int f = 0; f < 6; ++f) {
      if (f == 0) decode_a_block();
      acted += fmv_auto_skip_tick(r.resimulating) ? 'A' : '.';
    }
    EXPECT_EQ(acted, r.acted);
  }
}

TEST_F(FmvSkip, WithoutATableItPressesStartOnPortZero) {
  EXPECT_EQ(run(1), "A");
  EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFF7);
}

TEST_F(FmvSkip, WithATableItWritesTheEndFrameOfTheCurrentMovie) {
  uint8_t *ram = memory_get_ram_ptr();
  std::memset(ram + 0x1000, 0x11, 32);
  ram[0x2000] = 5;  // the current movie
  g_fmv_skip_total_table = 0x80001000u;
  g_fmv_skip_movie_id = 0x80002000u;
  g_fmv_skip_end_total = 0x1234;
  EXPECT_EQ(run(1), "A");
  EXPECT_EQ(ram[0x1000 + 10], 0x34);
  EXPECT_EQ(ram[0x1000 + 11], 0x12);
  EXPECT_EQ(ram[0x1000 + 8], 0x11) << "the other movies' totals stay";
  EXPECT_EQ(ram[0x1000 + 12], 0x11);
  EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF) << "no START pressed";
}

TEST_F(FmvSkip, WithoutANewDecodeNothingHappens) { EXPECT_EQ(run(5, false), "....."); }

}  // namespace
