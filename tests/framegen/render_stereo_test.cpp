// Stereo and local pairs without a renderer: the local-pair area, the pair
// request checks (a period of 1..8 frames in the alpha field, the rectangle
// inside VRAM), pair freshness and the capture-only pair's refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "framegen/render_pass_gl.h"
#include "framegen/render_pass_plan.h"
#include "framegen/render_pass_transaction.h"
#include "framegen/render_stereo.h"

namespace {

TEST(RenderStereoArea, LocalPairsFillACentredEightByThreeArea) {
  struct Row {
    int win_w, win_h, ok, x, y, w, h;
  };
  const Row rows[] = {
      {1600, 1000, 1, 0, 200, 1600, 600},  // wide enough: full width
      {1600, 500, 1, 133, 0, 1333, 500},   // too low: full height
      {1600, 600, 1, 0, 0, 1600, 600},     // exactly 8:3
      {0, 500, 0, 0, 0, 0, 0},
      {1600, -1, 0, 0, 0, 0, 0},
  };
  for (const Row &r : rows) {
    int32_t x = -1, y = -1, w = -1, h = -1;
    EXPECT_EQ(render_stereo_local_pair_area(r.win_w, r.win_h, &x, &y, &w, &h), r.ok) << r.win_w << "x" << r.win_h;
    if (!r.ok) continue;
    EXPECT_EQ(x, r.x) << r.win_w << "x" << r.win_h;
    EXPECT_EQ(y, r.y);
    EXPECT_EQ(w, r.w);
    EXPECT_EQ(h, r.h);
  }
}

int never_drawn(CPUState *, void *, uint32_t) {
  ADD_FAILURE() << "no eye runs without a renderer";
  return 0;
}

TEST(RenderStereoPair, RequestsAreCheckedBeforeAvailability) {
  render_pass_gl_register(nullptr);
  render_pass_reset_session();
  CPUState cpu{};
  struct Row {
    uint32_t period;
    uint16_t y, h;
    const char *failure;
  };
  // Without a renderer an acceptable request is refused for its status.
  const Row rows[] = {
      {0, 0, 240, "arguments"}, {9, 0, 240, "arguments"}, {1, 0, 240, "status"},
      {8, 0, 240, "status"},    {2, 272, 240, "status"},  {2, 273, 240, "arguments"},
  };
  uint64_t attempts = 0;
  for (const Row &r : rows) {
    const RenderPassRequest request{16, r.period, 0, r.y, 320, r.h};
    EXPECT_EQ(psx_mod_render_stereo(&cpu, &request, never_drawn, nullptr), 0);
    StereoPairStats st{};
    render_stereo_get_stats(&st);
    EXPECT_STREQ(st.last_failure, r.failure) << "period " << r.period << ", y + h " << r.y + r.h;
    EXPECT_EQ(st.attempts, ++attempts);
    EXPECT_EQ(st.refused, attempts);
    EXPECT_EQ(st.pairs, 0u);
  }
  const RenderPassRequest short_record{15, 2, 0, 0, 320, 240};
  EXPECT_EQ(psx_mod_render_local_pair(&cpu, &short_record, never_drawn, nullptr), 0);
  EXPECT_EQ(psx_mod_render_local_pair(nullptr, &short_record, never_drawn, nullptr), 0);
  StereoPairStats st{};
  render_stereo_get_stats(&st);
  EXPECT_STREQ(st.last_failure, "arguments");
  render_pass_reset_session();
  render_stereo_get_stats(&st);
  EXPECT_EQ(st.attempts, 0u);
  EXPECT_EQ(st.last_eye, -1);
}

TEST(RenderStereoPair, CaptureOnlyPairsRefuseShortBuffersAndBadRectangles) {
  render_pass_gl_register(nullptr);
  render_pass_reset_session();
  CPUState cpu{};
  std::vector<uint8_t> buffer(size_t(64) * 32 * 8, 0xAB);
  const RenderPassRequest request{16, 0, 0, 0, 64, 32};
  EXPECT_EQ(psx_mod_render_capture_rgba_pair(&cpu, &request, never_drawn, nullptr, nullptr, buffer.data(),
                                             buffer.size() - 1),
            0);
  const RenderPassRequest outside{16, 0, 1000, 0, 64, 32};
  EXPECT_EQ(psx_mod_render_capture_rgba_pair(&cpu, &outside, never_drawn, nullptr, nullptr, buffer.data(),
                                             buffer.size()),
            0);
  // Acceptable, but no renderer: refused, the buffer untouched.
  EXPECT_EQ(psx_mod_render_capture_rgba_pair(&cpu, &request, never_drawn, nullptr, nullptr, buffer.data(),
                                             buffer.size()),
            0);
  EXPECT_EQ(std::count(buffer.begin(), buffer.end(), uint8_t(0xAB)), std::ptrdiff_t(buffer.size()));
}

TEST(RenderStereoPair, APairIsFreshForTwentyFourVblanks) {
  constexpr uint64_t kVblank = 564480;
  const uint64_t made = 10 * kVblank;
  EXPECT_EQ(render_pass_stereo_pair_fresh(made, made, kVblank), 1);
  EXPECT_EQ(render_pass_stereo_pair_fresh(made, made + 24 * kVblank, kVblank), 1);
  EXPECT_EQ(render_pass_stereo_pair_fresh(made, made + 24 * kVblank + 1, kVblank), 0);
  EXPECT_EQ(render_pass_stereo_pair_fresh(made, made - 1, kVblank), 0) << "a pair from the future";
}

}  // namespace
