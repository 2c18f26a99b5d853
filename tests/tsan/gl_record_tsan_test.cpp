// Recording on the main thread and replay on the render thread: commands of
// every fixed size and uploads with pixels are recorded into the ring while
// the render thread decodes them into a table, with frame ends and context
// borrowings in between. The replayed sum must equal the recorded one, and
// no access may race.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "gpu/render_thread.h"
#include "render_gl/gl_rt_internal.h"

namespace {

// Written only by the render thread (and by the producer while it holds the
// context, when the render thread is parked).
uint64_t g_sum = 0;
uint64_t g_calls = 0;

void fold(uint64_t v) {
  g_sum = g_sum * 1099511628211ull + v;
  ++g_calls;
}

GrBackend summing_table() {
  GrBackend t{};
  t.fill_rect = [](int x, int y, int w, int h, uint16_t c) { fold(uint64_t(x + y + w + h) ^ c); };
  t.draw_gouraud_triangle = [](int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2, uint16_t c2) {
    fold(uint64_t(x0 + y0 + x1 + y1 + x2 + y2) ^ c0 ^ (uint64_t(c1) << 16) ^ (uint64_t(c2) << 32));
  };
  t.set_perspective_triangle = [](int e, float a, float b, float c) { fold(uint64_t(e) + uint64_t(a + b + c)); };
  t.vram_transfer_in = [](int x, int y, int w, int h, const uint16_t* px) {
    uint64_t s = uint64_t(x + y);
    for (int i = 0; px && i < w * h; ++i) s = s * 31 + px[i];
    fold(s);
  };
  return t;
}

const GrBackend g_table = summing_table();

void exec(void*, const RtCmdHeader* h, const void* payload) {
  glr::rth_dispatch(&g_table, h, static_cast<const uint8_t*>(payload));
}
void context(void*, int) {}

TEST(GlRecordTsan, RecordedCommandsReplayInOrderOnTheRenderThread) {
  RtConfig c{};
  c.ring_size = kRtMinRingBytes;
  c.frames_ahead_limit = 2;
  c.execute = exec;
  c.context = context;
  ASSERT_EQ(rt_start(&c), 1);

  // The same calls made directly give the expected sum.
  uint64_t expect_sum = 0, expect_calls = 0;
  std::vector<uint16_t> pixels(4096);
  for (int frame = 0; frame < 200; ++frame) {
    for (int i = 0; i < 50; ++i) {
      const uint32_t fill[5] = {uint32_t(i), uint32_t(frame), 8, 8, uint32_t(0xFFFF - i)};
      ASSERT_EQ(glr::rth_rec_ints(glr::kOpFillRect, 0, 5, fill), 1);
      const uint32_t tri[9] = {1, 2, uint32_t(i), 3, 4, uint32_t(frame), 5, 6, 0x8000};
      ASSERT_EQ(glr::rth_rec_ints(glr::kOpDrawGouraudTriangle, 1, 9, tri), 1);
    }
    const int w = 1 + frame % 64, h = 1 + frame % 32;
    for (int i = 0; i < w * h; ++i) pixels[size_t(i)] = uint16_t(frame * 7 + i);
    void* at = rt_cmd_begin(glr::kOpVramTransferIn, 0, uint32_t(16 + 2 * w * h));
    ASSERT_NE(at, nullptr);
    const uint32_t head[4] = {uint32_t(frame), 3, uint32_t(w), uint32_t(h)};
    std::memcpy(at, head, 16);
    std::memcpy(static_cast<uint8_t*>(at) + 16, pixels.data(), size_t(2 * w * h));
    rt_cmd_commit();
    if (frame % 25 == 0) {
      // Borrow the context: everything recorded so far has run.
      rt_acquire("tsan");
      ASSERT_EQ(g_calls, uint64_t(frame + 1) * 101 + uint64_t(frame / 25));
      g_table.fill_rect(0, 0, 1, 1, 1);  // drawn directly while held
      rt_release();
    }
    rt_frame_end();
  }
  rt_drain();
  ASSERT_EQ(rt_stop(), 1);

  std::swap(expect_sum, g_sum);
  std::swap(expect_calls, g_calls);
  for (int frame = 0; frame < 200; ++frame) {
    for (int i = 0; i < 50; ++i) {
      g_table.fill_rect(i, frame, 8, 8, uint16_t(0xFFFF - i));
      g_table.draw_gouraud_triangle(1, 2, uint16_t(i), 3, 4, uint16_t(frame), 5, 6, 0x8000);
    }
    const int w = 1 + frame % 64, h = 1 + frame % 32;
    for (int i = 0; i < w * h; ++i) pixels[size_t(i)] = uint16_t(frame * 7 + i);
    g_table.vram_transfer_in(frame, 3, w, h, pixels.data());
    if (frame % 25 == 0) g_table.fill_rect(0, 0, 1, 1, 1);
  }
  EXPECT_EQ(expect_calls, g_calls);
  EXPECT_EQ(expect_sum, g_sum);
}

}  // namespace
