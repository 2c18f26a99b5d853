// The exported picture filters: frame blend and flash guard, on tiny frames
// with exact values.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "ui_ingame/frame_filters.h"

namespace {

// A frame of `width` x `height` pixels in rows of `stride` bytes; padding
// bytes hold a marker so that writes past a row show.
struct TestFrame {
  int32_t width, height, stride;
  std::vector<uint8_t> bytes;
  TestFrame(int32_t w, int32_t h, uint32_t fill, int32_t stride_bytes = 0)
      : width(w), height(h), stride(stride_bytes ? stride_bytes : 4 * w),
        bytes(static_cast<size_t>(stride) * h, 0xEE) {
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) set(x, y, fill);
    }
  }
  uint32_t at(int32_t x, int32_t y) const {
    uint32_t v;
    std::memcpy(&v, bytes.data() + static_cast<size_t>(y) * stride + 4 * x, 4);
    return v;
  }
  void set(int32_t x, int32_t y, uint32_t v) { std::memcpy(bytes.data() + static_cast<size_t>(y) * stride + 4 * x, &v, 4); }
  void* data() { return bytes.data(); }
  bool padding_untouched() const {
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t b = 4 * width; b < stride; ++b) {
        if (bytes[static_cast<size_t>(y) * stride + b] != 0xEE) return false;
      }
    }
    return true;
  }
  bool uniform(uint32_t v) const {
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) {
        if (at(x, y) != v) return false;
      }
    }
    return true;
  }
};

using BlendPtr = std::unique_ptr<TarvicFrameBlend, decltype(&tarvic_frame_blend_destroy)>;
using GuardPtr = std::unique_ptr<TarvicFlashGuard, decltype(&tarvic_flash_guard_destroy)>;
BlendPtr make_blend() { return BlendPtr(tarvic_frame_blend_create(), tarvic_frame_blend_destroy); }
GuardPtr make_guard() { return GuardPtr(tarvic_flash_guard_create(), tarvic_flash_guard_destroy); }

int blend(TarvicFrameBlend* b, TestFrame& f) { return tarvic_frame_blend_apply(b, f.data(), f.width, f.height, f.stride); }
int hold(TarvicFrameBlend* b, TestFrame& f) {
  return tarvic_frame_blend_apply_holding(b, f.data(), f.width, f.height, f.stride);
}
int guard(TarvicFlashGuard* g, TestFrame& f) { return tarvic_flash_guard_apply(g, f.data(), f.width, f.height, f.stride); }

uint32_t red(uint32_t r) { return 0xFF000000u | (r << 16); }

TEST(FrameBlend, AveragesWithThePreviousFrame) {
  const struct {
    uint32_t previous, current, expected;
  } cases[] = {
      {0xFFFFFFFFu, 0xFF000000u, 0xFF7F7F7Fu},
      {0x00000000u, 0x01010101u, 0x00000000u},
      {0x80402010u, 0x00000000u, 0x40201008u},
      {0x12345678u, 0x12345678u, 0x12345678u},
      {0xFE01FE01u, 0x01FE01FEu, 0x7F7F7F7Fu},
  };
  for (const auto& c : cases) {
    auto b = make_blend();
    TestFrame first(4, 2, c.previous, 24);
    EXPECT_EQ(blend(b.get(), first), 0);
    EXPECT_TRUE(first.uniform(c.previous));  // the first frame passes unchanged
    TestFrame second(4, 2, c.current, 24);
    EXPECT_EQ(blend(b.get(), second), 1);
    EXPECT_TRUE(second.uniform(c.expected)) << std::hex << second.at(0, 0);
    EXPECT_TRUE(first.padding_untouched() && second.padding_untouched());
    // The history holds the last unblended frame.
    TestFrame third(4, 2, c.current, 24);
    EXPECT_EQ(blend(b.get(), third), 1);
    EXPECT_TRUE(third.uniform(c.current));
  }
}

TEST(FrameBlend, HoldingResetsAndSizeChanges) {
  auto b = make_blend();
  TestFrame a(8, 8, 0xFF000000u);
  TestFrame w(8, 8, 0xFFFFFFFFu);
  // Holding before any frame: nothing recorded, nothing changed.
  EXPECT_EQ(hold(b.get(), w), 0);
  EXPECT_TRUE(w.uniform(0xFFFFFFFFu));
  EXPECT_EQ(blend(b.get(), a), 0);
  // Two holding calls in a row give the same result: the history stays.
  TestFrame h1(8, 8, 0xFFFFFFFFu), h2(8, 8, 0xFFFFFFFFu);
  EXPECT_EQ(hold(b.get(), h1), 1);
  EXPECT_EQ(hold(b.get(), h2), 1);
  EXPECT_TRUE(h1.uniform(0xFF7F7F7Fu));
  EXPECT_TRUE(h2.uniform(0xFF7F7F7Fu));

  // A reset makes the next frame pass unchanged.
  tarvic_frame_blend_reset(b.get());
  TestFrame after_reset(8, 8, 0xFFFFFFFFu);
  EXPECT_EQ(blend(b.get(), after_reset), 0);
  EXPECT_TRUE(after_reset.uniform(0xFFFFFFFFu));

  // A size change acts as a reset; a holding call with a new size records nothing.
  TestFrame small(4, 2, 0xFF000000u);
  EXPECT_EQ(hold(b.get(), small), 0);
  EXPECT_EQ(blend(b.get(), small), 0);
  EXPECT_TRUE(small.uniform(0xFF000000u));
  TestFrame small2(4, 2, 0xFFFFFFFFu);
  EXPECT_EQ(blend(b.get(), small2), 1);
  EXPECT_TRUE(small2.uniform(0xFF7F7F7Fu));
  // Growing back uses a larger history.
  TestFrame big(8, 8, 0x00000000u);
  EXPECT_EQ(blend(b.get(), big), 0);
  EXPECT_GE(b->capacity, 64u);
}

TEST(FrameFilters, RefusedCallsChangeNothing) {
  auto b = make_blend();
  auto g = make_guard();
  TestFrame f(4, 2, 0xFF102030u, 16);
  const struct {
    void* pixels;
    int32_t width, height, stride;
  } refused[] = {
      {nullptr, 4, 2, 16}, {f.data(), 0, 2, 16},  {f.data(), 4, 0, 16},
      {f.data(), -4, 2, 16}, {f.data(), 4, -2, 16}, {f.data(), 4, 2, 15},
      {f.data(), 0x40000001, 1, 4},  // 4 x width needs 64 bits
      {f.data(), 0x7FFFFFFF, 2, 16},
  };
  for (const auto& r : refused) {
    EXPECT_EQ(tarvic_frame_blend_apply(b.get(), r.pixels, r.width, r.height, r.stride), 0);
    EXPECT_EQ(tarvic_frame_blend_apply_holding(b.get(), r.pixels, r.width, r.height, r.stride), 0);
    EXPECT_EQ(tarvic_flash_guard_apply(g.get(), r.pixels, r.width, r.height, r.stride), 0);
  }
  EXPECT_TRUE(f.uniform(0xFF102030u));
  EXPECT_EQ(b->history, nullptr);
  EXPECT_EQ(g->history, nullptr);
  EXPECT_EQ(g->frames, 0u);

  // Null objects.
  EXPECT_EQ(tarvic_frame_blend_apply(nullptr, f.data(), 4, 2, 16), 0);
  EXPECT_EQ(tarvic_frame_blend_apply_holding(nullptr, f.data(), 4, 2, 16), 0);
  EXPECT_EQ(tarvic_flash_guard_apply(nullptr, f.data(), 4, 2, 16), 0);
  tarvic_frame_blend_reset(nullptr);
  tarvic_frame_blend_destroy(nullptr);
  tarvic_flash_guard_reset(nullptr);
  tarvic_flash_guard_destroy(nullptr);
  tarvic_flash_guard_set_limit(nullptr, 5);
  EXPECT_EQ(tarvic_flash_guard_get_limit(nullptr), 0);
  TarvicFlashGuardStats stats;
  std::memset(&stats, 0x5A, sizeof stats);
  tarvic_flash_guard_get_stats(nullptr, &stats);
  EXPECT_EQ(stats.frames | stats.limited | stats.flashes, 0u);
  EXPECT_EQ(stats.max_delta, 0);
  EXPECT_EQ(stats.hold_active, 0);
  tarvic_flash_guard_get_stats(g.get(), nullptr);

  // A size whose history cannot be allocated is refused and the old history
  // and size stay. The frame is never read before the allocation.
  TestFrame ok(4, 2, 0xFF000000u);
  EXPECT_EQ(blend(b.get(), ok), 0);
  uint32_t* const history = b->history;
  uint8_t tiny[16] = {};
  EXPECT_EQ(tarvic_frame_blend_apply(b.get(), tiny, 0x1FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFC), 0);
  EXPECT_EQ(b->history, history);
  EXPECT_EQ(b->width, 4);
  TestFrame ok2(4, 2, 0xFFFFFFFFu);
  EXPECT_EQ(blend(b.get(), ok2), 1);  // still primed with the old frame
}

TEST(FlashGuard, LimitsAtMostTwoFramesInARow) {
  auto g = make_guard();
  EXPECT_EQ(tarvic_flash_guard_get_limit(g.get()), 12);
  TestFrame f0(8, 8, red(20));
  EXPECT_EQ(guard(g.get(), f0), 0);
  EXPECT_TRUE(f0.uniform(red(20)));
  // a = 12 x 256 / 200 = 15: 20 + (200 x 15 >> 8) = 31.
  TestFrame f1(8, 8, red(220));
  EXPECT_EQ(guard(g.get(), f1), 1);
  EXPECT_TRUE(f1.uniform(red(31))) << std::hex << f1.at(0, 0);
  // D = 189, a = 16: 31 + (189 x 16 >> 8) = 42.
  TestFrame f2(8, 8, red(220));
  EXPECT_EQ(guard(g.get(), f2), 1);
  EXPECT_TRUE(f2.uniform(red(42)));
  // A third in a row passes.
  TestFrame f3(8, 8, red(220));
  EXPECT_EQ(guard(g.get(), f3), 0);
  EXPECT_TRUE(f3.uniform(red(220)));
  TarvicFlashGuardStats s;
  tarvic_flash_guard_get_stats(g.get(), &s);
  EXPECT_EQ(s.frames, 4u);
  EXPECT_EQ(s.limited, 2u);
  EXPECT_EQ(s.flashes, 0u);
  EXPECT_EQ(s.max_delta, 200);
  EXPECT_EQ(s.hold_active, 0);

  // Darkening mixes the same way, with the signed product shifted.
  TestFrame f4(8, 8, red(0));
  EXPECT_EQ(guard(g.get(), f4), 1);
  // a = 3072 / 220 = 13: 220 + (-220 x 13 >> 8) = 220 - 12 = 208.
  EXPECT_TRUE(f4.uniform(red(208))) << std::hex << f4.at(0, 0);
}

TEST(FlashGuard, ExactLimitAndAlpha) {
  auto g = make_guard();
  TestFrame base(4, 2, 0x10000000u | (100u << 16) | (50u << 8) | 7u);
  EXPECT_EQ(guard(g.get(), base), 0);
  // A change of exactly the limit passes but sets the direction.
  TestFrame up(4, 2, 0x10000000u | (112u << 16) | (50u << 8) | 7u);
  EXPECT_EQ(guard(g.get(), up), 0);
  EXPECT_EQ(g->last_sign, 1);
  // One above the limit is mixed: a = 3072 / 13 = 236; the alpha is the frame's.
  TestFrame more(4, 2, 0x80000000u | (125u << 16) | (50u << 8) | 7u);
  EXPECT_EQ(guard(g.get(), more), 1);
  EXPECT_EQ(more.at(0, 0), 0x80000000u | ((112u + (13u * 236u >> 8)) << 16) | (50u << 8) | 7u);
  EXPECT_EQ(g->history[0], more.at(0, 0));
}

TEST(FlashGuard, ReversalsHoldTheGuardAndCountOnce) {
  auto g = make_guard();
  TestFrame f(4, 2, red(20), 20);
  EXPECT_EQ(guard(g.get(), f), 0);
  // Up, down (the reversal starts the 45-frame hold), then up and staying
  // up: the hold keeps the guard limiting beyond two frames in a row.
  const struct {
    uint32_t in, out;
  } frames[] = {{220, 31}, {0, 19}, {220, 30}, {220, 41}, {220, 52}, {220, 63}};
  for (const auto& step : frames) {
    TestFrame next(4, 2, red(step.in), 20);
    EXPECT_EQ(guard(g.get(), next), 1) << step.in;
    EXPECT_TRUE(next.uniform(red(step.out))) << step.in << " gave " << std::hex << next.at(0, 0);
    EXPECT_TRUE(next.padding_untouched());
  }
  EXPECT_EQ(g->streak, 6);
  TarvicFlashGuardStats s;
  tarvic_flash_guard_get_stats(g.get(), &s);
  EXPECT_EQ(s.limited, 6u);
  EXPECT_EQ(s.flashes, 1u);
  EXPECT_EQ(s.hold_active, 1);
  EXPECT_EQ(g->hold, 41);

  // A reversal during the hold renews it without a new event.
  TestFrame down(4, 2, red(0), 20);
  guard(g.get(), down);
  tarvic_flash_guard_get_stats(g.get(), &s);
  EXPECT_EQ(s.flashes, 1u);
  EXPECT_EQ(g->hold, 44);
  // Steady frames let the hold run out; then a reversal counts again.
  for (int i = 0; i < 44; ++i) {
    TestFrame steady(4, 2, red(0), 20);
    guard(g.get(), steady);
  }
  EXPECT_EQ(g->hold, 0);
  TestFrame up(4, 2, red(220), 20);
  guard(g.get(), up);
  tarvic_flash_guard_get_stats(g.get(), &s);
  EXPECT_EQ(s.flashes, 2u);

  // A reset keeps the counters but restarts the picture.
  tarvic_flash_guard_reset(g.get());
  TestFrame after(4, 2, red(250), 20);
  EXPECT_EQ(guard(g.get(), after), 0);
  EXPECT_TRUE(after.uniform(red(250)));
  tarvic_flash_guard_get_stats(g.get(), &s);
  EXPECT_EQ(s.flashes, 2u);
  EXPECT_EQ(s.hold_active, 0);
  EXPECT_EQ(s.frames, 54u);
}

TEST(FlashGuard, LimitsAndSizeChanges) {
  auto g = make_guard();
  const struct {
    int32_t set, stored;
  } limits[] = {{300, 255}, {-4, 0}, {0, 0}, {255, 255}, {1, 1}, {12, 12}};
  for (const auto& l : limits) {
    tarvic_flash_guard_set_limit(g.get(), l.set);
    EXPECT_EQ(tarvic_flash_guard_get_limit(g.get()), l.stored) << l.set;
  }
  tarvic_flash_guard_set_limit(g.get(), 0);
  TestFrame f(4, 2, red(20));
  EXPECT_EQ(guard(g.get(), f), 0);
  EXPECT_EQ(g->frames, 0u);  // not counted while off
  tarvic_flash_guard_set_limit(g.get(), 12);
  EXPECT_EQ(guard(g.get(), f), 0);
  // A new size is a fresh start: the bright frame passes unchanged.
  TestFrame wide(8, 8, red(220));
  EXPECT_EQ(guard(g.get(), wide), 0);
  EXPECT_TRUE(wide.uniform(red(220)));
  EXPECT_EQ(g->width, 8);
  EXPECT_EQ(g->frames, 2u);
}

TEST(FlashGuard, MeansSampleEveryFourthColumnOfEverySecondRow) {
  auto g = make_guard();
  // 5 x 3: samples at columns 0 and 4 of rows 0 and 2.
  TestFrame f(5, 3, 0xFF000000u);
  f.set(0, 0, 0xFF000000u | 80u);
  f.set(4, 2, 0xFF000000u | 41u);
  f.set(1, 0, 0xFF0000FFu);  // not sampled
  f.set(0, 1, 0xFF0000FFu);  // not sampled
  EXPECT_EQ(guard(g.get(), f), 0);
  EXPECT_EQ(g->in_mean[0], (80 + 41) / 4);
  EXPECT_EQ(g->in_mean[1], 0);
  EXPECT_EQ(g->in_mean[2], 0);
}

}  // namespace
