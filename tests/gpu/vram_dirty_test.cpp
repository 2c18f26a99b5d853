// VRAM dirty-row tracking.
#include <gtest/gtest.h>

#include <cstdlib>

#include "gpu/vram_dirty.h"

namespace {

class VramDirty : public ::testing::Test {
 protected:
  void TearDown() override { gpu_vram_dirty_set_tracking(0); }
  static bool row(int r) { return (gpu_vram_dirty_mask()[(r >> 6) & 7] >> (r & 63)) & 1; }
};

TEST_F(VramDirty, TrackingOffCountsEverythingAndMarksNothing) {
  gpu_vram_dirty_set_tracking(0);
  EXPECT_EQ(gpu_vram_dirty_tracking(), 0);
  EXPECT_EQ(gpu_vram_dirty_row_count(), 512);
  EXPECT_EQ(gpu_vram_dirty_any(), 1);
  gpu_vram_dirty_mark_rows(5, 3);
  gpu_vram_dirty_mark_rect(0, 9, 4, 4);
  gpu_vram_dirty_mark_all();
  for (int w = 0; w < 8; ++w) EXPECT_EQ(gpu_vram_dirty_mask()[w], 0u);
}

TEST_F(VramDirty, StartAllDirtyThenClearThenWrapAround) {
  EXPECT_EQ(gpu_vram_dirty_set_tracking(5), 1);
  EXPECT_EQ(gpu_vram_dirty_row_count(), 512);
  gpu_vram_dirty_clear();
  EXPECT_EQ(gpu_vram_dirty_row_count(), 0);
  EXPECT_EQ(gpu_vram_dirty_any(), 0);
  gpu_vram_dirty_mark_rows(511, 2);
  EXPECT_EQ(gpu_vram_dirty_row_count(), 2);
  EXPECT_TRUE(row(511));
  EXPECT_TRUE(row(0));
  EXPECT_EQ(gpu_vram_dirty_any(), 1);
}

TEST_F(VramDirty, RectanglesAndLargeCounts) {
  struct Case {
    int y, h, count;
  } cases[] = {{500, 20, 20}, {0, 0, 0}, {7, 1, 1}, {3, 512, 512}, {-1, 2, 2}};
  for (const auto& c : cases) {
    gpu_vram_dirty_set_tracking(1);
    gpu_vram_dirty_clear();
    gpu_vram_dirty_mark_rect(0, c.y, 10, c.h);
    EXPECT_EQ(gpu_vram_dirty_row_count(), c.count) << "y " << c.y << " h " << c.h;
  }
  gpu_vram_dirty_clear();
  gpu_vram_dirty_mark_rect(0, 500, 10, 20);
  for (int r = 500; r < 512; ++r) EXPECT_TRUE(row(r)) << r;
  for (int r = 0; r < 8; ++r) EXPECT_TRUE(row(r)) << r;
  EXPECT_FALSE(row(8));
  EXPECT_FALSE(row(499));
  gpu_vram_dirty_clear();
  gpu_vram_dirty_mark_rect(0, 10, 0, 5);
  EXPECT_EQ(gpu_vram_dirty_row_count(), 0) << "zero width marks nothing";
  gpu_vram_dirty_mark_rows(3, 512);
  EXPECT_EQ(gpu_vram_dirty_row_count(), 512);
  EXPECT_EQ(gpu_vram_dirty_any(), 1);
}

TEST_F(VramDirty, MarkRowImplIgnoresTheSwitchAndWraps) {
  gpu_vram_dirty_set_tracking(1);
  gpu_vram_dirty_clear();
  gpu_vram_dirty_mark_row_impl(512 + 70);
  EXPECT_TRUE(row(70));
  EXPECT_EQ(gpu_vram_dirty_row_count(), 1);
}

}  // namespace

// The verify switch is read once per process; this test runs in its own
// program only if nothing else read it first, so it sets the variable before
// the first read.
TEST(VramDirtyVerify, ReadOnceFromTheEnvironment) {
  setenv("PSX_NET_VRAM_DIRTY_VERIFY", "yes", 1);
  const int first = gpu_vram_dirty_verify_enabled();
  setenv("PSX_NET_VRAM_DIRTY_VERIFY", "0", 1);
  EXPECT_EQ(gpu_vram_dirty_verify_enabled(), first) << "a later change has no effect";
  unsetenv("PSX_NET_VRAM_DIRTY_VERIFY");
  EXPECT_EQ(first, 1);
}
