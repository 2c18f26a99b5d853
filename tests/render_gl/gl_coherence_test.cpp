// Coherence between the CPU copy of VRAM and the GPU surfaces: the upload
// list, round trips of seeded VRAM with mask bits, the stencil mirror of
// bit 15, the 24-bit display band, and the diagnostic reads' refusals.
#include <cstring>
#include <vector>

#include "gl_fixture.h"
#include "gpu/gpu.h"
#include "gpu/gr_backend.h"
#include "render_gl/gl_internal.h"
#include "render_gl/gl_renderer.h"

namespace kelvantor::test {
namespace {

std::vector<std::vector<int>> upload_list() {
  std::vector<std::vector<int>> out;
  for (int i = 0; i < glr::up_count(); ++i) {
    int r[4];
    glr::up_get(i, r);
    out.push_back({r[0], r[1], r[2], r[3]});
  }
  return out;
}

// With the pipeline down the list only collects (no GL work).
TEST(GlUploadList, MergesAndSplits) {
  ASSERT_EQ(gl_renderer_pipeline_ready(), 0);
  using L = std::vector<std::vector<int>>;
  struct Case {
    const char* name;
    std::vector<std::vector<int>> adds;  // {x0, y0, x1, y1} or {-1, x, y, w, h} for a transfer
    L expect;
  };
  const Case cases[] = {
      {"same rows side by side merge", {{0, 0, 9, 3}, {10, 0, 19, 3}}, L{{0, 0, 19, 3}}},
      {"same columns stacked merge", {{5, 0, 9, 3}, {5, 4, 9, 8}}, L{{5, 0, 9, 8}}},
      {"inside an entry adds nothing", {{0, 0, 99, 99}, {10, 10, 20, 20}}, L{{0, 0, 99, 99}}},
      {"covering an entry replaces it", {{10, 10, 20, 20}, {0, 0, 99, 99}}, L{{0, 0, 99, 99}}},
      {"disjoint stay apart", {{0, 0, 1, 1}, {5, 5, 6, 6}}, L{{0, 0, 1, 1}, {5, 5, 6, 6}}},
      {"clamped to VRAM", {{1000, 500, 2000, 900}}, L{{1000, 500, 1023, 511}}},
      {"empty ignored", {{5, 5, 4, 9}}, L{}},
      {"transfer wraps both ways",
       {{-1, 1000, 500, 100, 20}},
       L{{1000, 500, 1023, 511}, {0, 500, 75, 511}, {1000, 0, 1023, 7}, {0, 0, 75, 7}}},
      {"transfer of zero size", {{-1, 5, 5, 0, 9}}, L{}},
      {"transfer masked into VRAM", {{-1, 1024 + 3, 512 + 2, 2, 2}}, L{{3, 2, 4, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    glr::up_clear();
    for (const auto& a : c.adds) {
      if (a[0] == -1)
        glr::up_add_transfer(a[1], a[2], a[3], a[4]);
      else
        glr::up_add(a[0], a[1], a[2], a[3]);
    }
    EXPECT_EQ(upload_list(), c.expect);
  }
  // A seventeenth disjoint rectangle with the pipeline down collapses the list
  // to one bounding box; nothing is lost.
  glr::up_clear();
  for (int i = 0; i < 16; ++i) glr::up_add(i * 20, i * 10, i * 20 + 1, i * 10 + 1);
  EXPECT_EQ(glr::up_count(), 16);
  glr::up_add(900, 400, 901, 401);
  EXPECT_EQ(upload_list(), (L{{0, 0, 901, 401}}));
  glr::up_clear();
}

class GlCoherence : public GlTest {};

// Stencil bit 0 of every internal pixel (top-left of its block) mirrors bit
// 15 of the CPU copy.
::testing::AssertionResult stencil_mirrors_mask(const std::vector<uint16_t>& vram, int scale) {
  std::vector<uint8_t> st(size_t(1024 * scale) * size_t(512 * scale));
  glBindFramebuffer(GL_READ_FRAMEBUFFER, glr::s_hr_fbo);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, 1024 * scale, 512 * scale, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, st.data());
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  int bad = 0;
  for (int y = 0; y < 512; ++y)
    for (int x = 0; x < 1024; ++x) {
      const int s = st[size_t(y * scale) * size_t(1024 * scale) + size_t(x * scale)] & 1;
      if (s != (vram[size_t(y * 1024 + x)] >> 15)) ++bad;
    }
  if (bad) return ::testing::AssertionFailure() << bad << " pixels' stencil differs from bit 15";
  return ::testing::AssertionSuccess();
}

TEST_F(GlCoherence, SeededVramRoundTripsAtScalesOneToThree) {
  for (int scale = 1; scale <= 3; ++scale) {
    SCOPED_TRACE(scale);
    std::vector<uint16_t> vram = patterned_vram(uint32_t(40 + scale));
    const std::vector<uint16_t> seeded = vram;
    bring_up(vram.data(), scale);
    uint32_t count = 99;
    int box[4];
    ASSERT_GE(gl_renderer_vram_diff(&count, box, nullptr, nullptr), 1);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(box[0], 1024);
    EXPECT_EQ(box[2], -1);
    EXPECT_TRUE(stencil_mirrors_mask(vram, scale));
    // A peek reads the GPU words without touching the CPU copy.
    std::vector<uint16_t> peek(16 * 4);
    ASSERT_EQ(gl_renderer_fbo_peek(100, 200, 16, 4, peek.data()), 1);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 16; ++x) EXPECT_EQ(peek[size_t(y * 16 + x)], seeded[size_t((200 + y) * 1024 + 100 + x)]);
    // A pixel changed on the CPU side alone shows up as one difference.
    vram[5 * 1024 + 7] ^= 0x0421;
    int pos[8][2];
    uint16_t val[8][2];
    EXPECT_EQ(gl_renderer_vram_diff(&count, box, pos, val), 2);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(pos[0][0], 7);
    EXPECT_EQ(pos[0][1], 5);
    EXPECT_EQ(val[0][0], seeded[5 * 1024 + 7]);
    shut_down();
  }
}

TEST_F(GlCoherence, RefusalsAndRingBounds) {
  uint16_t out[4] = {0};
  uint32_t count = 7;
  EXPECT_EQ(gl_renderer_fbo_peek(0, 0, 2, 2, out), 0);  // no pipeline
  EXPECT_EQ(gl_renderer_vram_diff(&count, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(count, 7u);
  std::vector<uint16_t> vram = patterned_vram(5);
  bring_up(vram.data(), 1);
  const struct {
    int x, y, w, h;
  } bad[] = {{-1, 0, 2, 2}, {0, -1, 2, 2}, {1023, 0, 2, 1}, {0, 511, 1, 2}, {0, 0, 0, 1}, {0, 0, 1, 0}};
  for (const auto& b : bad) EXPECT_EQ(gl_renderer_fbo_peek(b.x, b.y, b.w, b.h, out), 0);
  GL_BACKEND.fill_rect(0, 0, 4, 4, 0x1234);
  const uint64_t total = gl_renderer_coh_total();
  ASSERT_GT(total, 0u);
  uint8_t rec[16];
  EXPECT_FALSE(gl_renderer_coh_get(total, rec));
  EXPECT_TRUE(gl_renderer_coh_get(total - 1, rec));
  EXPECT_EQ(rec[4], 2);  // the fill
  int16_t x1;
  std::memcpy(&x1, rec + 10, 2);
  EXPECT_EQ(x1, 3);
  if (total > 65537) {
    EXPECT_FALSE(gl_renderer_coh_get(total - 65537, rec));
  }
  EXPECT_FALSE(gl_renderer_coh_get(total + 65537, rec));
  shut_down();
}

TEST_F(GlCoherence, DrawingOutsideTheAreaStillMarksTheGpuDirty) {
  std::vector<uint16_t> vram = patterned_vram(6);
  bring_up(vram.data(), 1);
  GL_BACKEND.set_draw_area(0, 0, 99, 99);
  gl_renderer_sync_cpu();
  int dirty = -1, up[5], pack[5];
  gl_renderer_diag(&dirty, up, pack);
  EXPECT_EQ(dirty, 0);
  GL_BACKEND.draw_flat_triangle(500, 300, 520, 300, 500, 320, 0x7FFF);
  gl_renderer_diag(&dirty, up, pack);
  EXPECT_EQ(dirty, 1);
  EXPECT_EQ(pack[0], 0);  // no area drawn
  const std::vector<uint16_t> before = vram;
  gl_renderer_sync_cpu();
  EXPECT_EQ(vram, before);
  gl_renderer_diag(&dirty, up, pack);
  EXPECT_EQ(dirty, 0);
  shut_down();
}

// Leaving a 24-bit display after a movie-sized upload blackens the scan-out
// band in the surfaces and, at the next readback, in the CPU copy.
TEST_F(GlCoherence, LeavingTwentyFourBitBlackensTheBand) {
  gr_use_table(&GL_BACKEND, 1);
  gpu_init();
  uint16_t* vram = gpu_get_vram();
  for (int i = 0; i < 1024 * 512; ++i) vram[i] = uint16_t(0x1111 + (i & 0xFF));
  bring_up(vram, 2);
  gpu_write_gp1(0x05000000u | 0u | (16u << 10));  // display start (0, 16)
  gpu_write_gp1(0x06000000u | 0x260u | (0xC60u << 12));
  gpu_write_gp1(0x07000000u | 0x10u | (0x100u << 10));  // 240 lines
  gpu_write_gp1(0x08000001u | 0x10u);                  // 320 wide, 24-bit
  ASSERT_EQ(gpu_display_is_depth24(), 1);
  GpuDisplayInfo d{};
  gpu_get_display_info(&d);
  const int words = (d.width * 3 + 1) / 2;
  std::vector<uint16_t> movie(size_t(words) * size_t(d.height), 0x2A5A);
  GL_BACKEND.display_mode_changed();
  GL_BACKEND.vram_transfer_in(0, 16, words, d.height, movie.data());
  EXPECT_EQ(vram[20 * 1024 + 10], 0x2A5A);  // the CPU copy always takes the frame
  gpu_write_gp1(0x08000001u);                // back to 15-bit
  ASSERT_EQ(gpu_display_is_depth24(), 0);
  GL_BACKEND.display_mode_changed();
  gl_renderer_sync_cpu();
  for (int y : {16, 100, 16 + d.height - 1})
    for (int x : {0, words / 2, words - 1}) EXPECT_EQ(vram[y * 1024 + x], 0) << x << "," << y;
  EXPECT_NE(vram[(16 + d.height) * 1024 + 10], 0);  // below the band
  uint32_t count = 1;
  ASSERT_GE(gl_renderer_vram_diff(&count, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(count, 0u);
  shut_down();
  gr_use_table(nullptr, 0);
}

// In HD texture mode packing sends the CPU copy's words to the word texture,
// through the pixel-unpack buffer unless PSX_GL_PBO_UPLOAD begins with "0":
// words changed on the CPU side alone come back from a peek either way.
TEST_F(GlCoherence, HdModePackSendsCpuWordsWithOrWithoutPixelBuffer) {
  for (const char* setting : {"", "1", "0", "0ff"}) {
    SCOPED_TRACE(setting);
    setenv("PSX_GL_PBO_UPLOAD", setting, 1);
    glr::coherence_reset_env_for_test();
    std::vector<uint16_t> vram = patterned_vram(11);
    bring_up(vram.data(), 2);
    gl_renderer_set_hd_texture_mode(1);
    base_draw_state(GL_BACKEND);
    GL_BACKEND.draw_gouraud_triangle(130, 60, 0x001F, 300, 70, 0x03E0, 140, 200, 0x7C00);
    for (int y = 70; y < 120; ++y)
      for (int x = 150; x < 260; ++x) vram[size_t(y) * 1024 + size_t(x)] = uint16_t(x * 7 + y * 131) | 1;
    std::vector<uint16_t> peek(200 * 160);
    ASSERT_EQ(gl_renderer_fbo_peek(120, 50, 200, 160, peek.data()), 1);
    int bad = 0;
    for (int y = 0; y < 160; ++y)
      for (int x = 0; x < 200; ++x) bad += peek[size_t(y * 200 + x)] != vram[size_t(50 + y) * 1024 + size_t(120 + x)];
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(glr::s_raw_pbo != 0, setting[0] != '0');
    gl_renderer_set_hd_texture_mode(0);
    shut_down();
    EXPECT_EQ(glr::s_raw_pbo, 0u);
  }
  unsetenv("PSX_GL_PBO_UPLOAD");
  glr::coherence_reset_env_for_test();
}

// With PSX_RUNTIME_PERF_DIAG set the upload counters count flushes,
// rectangles and pixels and time the three stages; without it they stay 0.
TEST_F(GlCoherence, UploadCountersOnlyWithPerfDiagnostics) {
  for (const char* setting : {"1", "0", ""}) {
    SCOPED_TRACE(setting);
    setenv("PSX_RUNTIME_PERF_DIAG", setting, 1);
    glr::coherence_reset_env_for_test();
    std::vector<uint16_t> vram = patterned_vram(12);
    bring_up(vram.data(), 1);
    gl_renderer_flush_cpu_uploads();  // the whole of VRAM, queued at start
    uint64_t before[6], after[6];
    gl_renderer_runtime_diag(before);
    std::vector<uint16_t> words(100 * 20, 0x1234);
    GL_BACKEND.vram_transfer_in(1000, 500, 100, 20, words.data());  // four rectangles
    gl_renderer_flush_cpu_uploads();
    gl_renderer_runtime_diag(after);
    if (setting[0] == '1') {
      EXPECT_EQ(before[0], 1u);
      EXPECT_EQ(before[2], 1024u * 512u);
      EXPECT_EQ(after[0] - before[0], 1u);
      EXPECT_EQ(after[1] - before[1], 4u);
      EXPECT_EQ(after[2] - before[2], 2000u);
      for (int i = 3; i < 6; ++i) EXPECT_GT(after[i], before[i]) << "stage " << i - 3;
    } else {
      for (int i = 0; i < 6; ++i) EXPECT_EQ(after[i], 0u) << i;
    }
    shut_down();
  }
  unsetenv("PSX_RUNTIME_PERF_DIAG");
  glr::coherence_reset_env_for_test();
}

}  // namespace
}  // namespace kelvantor::test
