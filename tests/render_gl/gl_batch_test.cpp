// Batching and the drawing workers: batch classes, break reasons and
// sites, capacity, vertex contents (texture limits, flip offsets, depth
// codes), thin strips, the replacement cache and texture-bank refusals.
#include <cstring>
#include <functional>
#include <vector>

#include "gl_fixture.h"
#include "render_gl/gl_hd_cache.h"
#include "render_gl/gl_internal.h"
#include "render_gl/gl_renderer.h"

namespace kelvantor::test {
namespace {

TEST(GlBatchClass, Table) {
  struct Case {
    int semi, check, bank;
    int cls, unbatchable;
  };
  const Case cases[] = {
      {-1, 0, 0, 4, 0}, {0, 0, 0, 4, 0}, {1, 0, 0, 4, 0},  {3, 0, 0, 4, 0},  {2, 0, 0, 2, 1}, {2, 0, 1, 2, 1},
      {-1, 1, 0, -1, 0}, {0, 1, 0, 0, 1}, {1, 1, 1, 1, 1}, {3, 1, 0, 3, 1}, {2, 1, 1, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.semi << " " << c.check << " " << c.bank);
    int unb = -1;
    EXPECT_EQ(glr::gl_batch_classify(c.semi, c.check, c.bank, &unb), c.cls);
    EXPECT_EQ(unb, c.unbatchable);
  }
  EXPECT_STREQ(gl_batch_policy_name(), "HLE");
}

TEST(GlThinStrip, Table) {
  struct Case {
    int xs[3], ys[3];
    int hit;
    int xs2[3], ys2[3];
  };
  const Case cases[] = {
      // (0,0), (1,0), (0,5): the strip x 0..1, y 0..5.
      {{0, 1, 0}, {0, 0, 5}, 1, {1, 0, 1}, {0, 5, 5}},
      // A vertical edge of length 1 with the third vertex to the side.
      {{10, 10, 30}, {4, 5, 4}, 1, {10, 30, 30}, {5, 4, 5}},
      // Anchor found at vertex 1.
      {{3, 3, 2}, {9, 0, 0}, 1, {2, 3, 2}, {0, 9, 9}},
      {{0, 2, 0}, {0, 0, 5}, 0, {}, {}},
      {{0, 1, 5}, {0, 0, 5}, 0, {}, {}},
  };
  for (const Case& c : cases) {
    const int us[3] = {1, 2, 3}, vs[3] = {4, 5, 6};
    const float cols[9] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f};
    int us1[3], vs1[3], xs2[3], ys2[3], us2[3], vs2[3];
    float c1[9], c2[9];
    const int hit = psx_thin_tri_strip(c.xs, c.ys, us, vs, cols, us1, vs1, c1, xs2, ys2, us2, vs2, c2);
    ASSERT_EQ(hit, c.hit);
    if (!hit) {
      continue;
    }
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(xs2[i], c.xs2[i]) << i;
      EXPECT_EQ(ys2[i], c.ys2[i]) << i;
    }
  }
  // Without colours nothing is read or written.
  const int xs[3] = {0, 1, 0}, ys[3] = {0, 0, 5}, us[3] = {1, 2, 3}, vs[3] = {4, 5, 6};
  int us1[3], vs1[3], xs2[3], ys2[3], us2[3], vs2[3];
  EXPECT_EQ(psx_thin_tri_strip(xs, ys, us, vs, nullptr, us1, vs1, nullptr, xs2, ys2, us2, vs2, nullptr), 1);
  EXPECT_EQ(us1[1], 1);  // Q takes P's coordinates
  EXPECT_EQ(us2[0], 1);
  EXPECT_EQ(us2[1], 3);
}

class GlBatch : public GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    vram_ = patterned_vram(9);
    bring_up(vram_.data(), 1);
    GL_BACKEND.set_draw_area(0, 0, 1023, 511);
    GL_BACKEND.set_semi_transparency(0, 0);
    GL_BACKEND.set_mask_bits(0, 0);
    GL_BACKEND.set_texture_window(0);
    GL_BACKEND.set_color_modulation(128, 128, 128, 0);
    gl_renderer_sync_cpu();
  }
  std::vector<uint64_t> diag() {
    std::vector<uint64_t> d(9);
    gl_renderer_batch_diag(d.data());
    return d;
  }
  static std::vector<uint64_t> delta(const std::vector<uint64_t>& a, const std::vector<uint64_t>& b) {
    std::vector<uint64_t> d(a.size());
    for (size_t i = 0; i < a.size(); ++i) d[i] = b[i] - a[i];
    return d;
  }
  void tri(int x) { GL_BACKEND.draw_textured_triangle(x, 0, 0, 0, x + 8, 0, 8, 0, x, 8, 0, 8, 0, 480, 10); }
  std::vector<uint16_t> vram_;
};

TEST_F(GlBatch, TenThousandConstantTrianglesBreakOnCapacityThreeTimes) {
  const auto before = diag();
  for (int i = 0; i < 10000; ++i) tri(i % 600);  // never over the sampled page
  const auto d = delta(before, diag());
  for (int r = 0; r < 8; ++r) EXPECT_EQ(d[1 + size_t(r)], r == 6 ? 3u : 0u) << r;
  EXPECT_EQ(d[0], 3u);  // three full batches drawn so far
  EXPECT_EQ(glr::tex_batch_count(), (10000 - 3 * 2730) * 3);
}

TEST_F(GlBatch, BreakReasonsOnePerFixture) {
  struct Case {
    const char* name;
    std::function<void()> between;
    int reason;  // -1: no break
  };
  const Case cases[] = {
      {"same state", [] {}, -1},
      {"set-mask", [] { GL_BACKEND.set_mask_bits(1, 0); }, 2},
      {"window, window batching off", [] { GL_BACKEND.set_texture_window(0x21); }, 5},
      {"window, window batching on",
       [] {
         gl_renderer_set_texture_window_batching(1);
         GL_BACKEND.set_texture_window(0x21);
       },
       -1},
      {"mode 2 is a batch of its own", [] { GL_BACKEND.set_semi_transparency(1, 2); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GL_BACKEND.set_semi_transparency(0, 0);
    GL_BACKEND.set_mask_bits(0, 0);
    GL_BACKEND.set_texture_window(0);
    gl_renderer_set_texture_window_batching(0);
    gl_renderer_sync_cpu();
    tri(0);
    const auto before = diag();
    c.between();
    tri(20);
    const auto d = delta(before, diag());
    for (int r = 0; r < 8; ++r) EXPECT_EQ(d[1 + size_t(r)], r == c.reason ? 1u : 0u) << "reason " << r;
  }
  gl_renderer_set_texture_window_batching(0);
}

TEST_F(GlBatch, SemiTransparentUnderCheckMaskBatchesAlone) {
  GL_BACKEND.set_mask_bits(0, 1);
  GL_BACKEND.set_semi_transparency(1, 1);
  tri(0);
  const auto before = diag();
  tri(4);  // overlapping
  // Each is drawn on its own right after it is queued: one more flush, no
  // other triangle ever shares it.
  const auto d = delta(before, diag());
  EXPECT_EQ(d[0], 1u);
  EXPECT_EQ(glr::tex_batch_count(), 0);
}

TEST_F(GlBatch, SitesAreCountedPerCallSite) {
  int32_t sites[128];
  uint64_t counts[128];
  EXPECT_EQ(gl_renderer_batch_sites(0, sites, counts, 0), 0);
  const int before = gl_renderer_batch_sites(0, sites, counts, 128);
  uint64_t fill_before = 0;
  for (int i = 0; i < before; ++i)
    if (sites[i] == 32) fill_before = counts[i];
  tri(0);
  GL_BACKEND.fill_rect(0, 0, 4, 4, 0);
  tri(0);
  GL_BACKEND.fill_rect(0, 0, 4, 4, 0);
  GL_BACKEND.fill_rect(0, 0, 4, 4, 0);  // nothing queued: not counted
  const int n = gl_renderer_batch_sites(0, sites, counts, 128);
  uint64_t fill_after = 0;
  for (int i = 0; i < n; ++i)
    if (sites[i] == 32) fill_after = counts[i];
  EXPECT_EQ(fill_after - fill_before, 2u);
}

TEST_F(GlBatch, TextureLimitsAndFlipOffsets) {
  struct Case {
    const char* name;
    std::function<void()> draw;
    float u0;     // first vertex's u
    float lim[4];
  };
  const Case cases[] = {
      {"mirrored rectangle u 10 to 0", [] { GL_BACKEND.draw_textured_rect_scaled(0, 0, 10, 4, 10, 0, 0, 4, 0, 480, 10); },
       11, {1, 0, 10, 3}},
      {"rectangle across 256", [] { GL_BACKEND.draw_textured_rect(0, 0, 80, 4, 200, 0, 0, 480, 10); }, 200, {0, 0, 255, 3}},
      {"plain sprite", [] { GL_BACKEND.draw_textured_rect(0, 0, 16, 16, 32, 64, 0, 480, 10); }, 32, {32, 64, 47, 79}},
      {"axis-aligned triangle", [] { GL_BACKEND.draw_textured_triangle(0, 0, 0, 0, 8, 0, 8, 0, 0, 8, 0, 8, 0, 480, 10); },
       0, {0, 0, 7, 7}},
      {"mirrored triangle", [] { GL_BACKEND.draw_textured_triangle(0, 0, 8, 0, 8, 0, 0, 0, 0, 8, 8, 8, 0, 480, 10); },
       9, {1, 0, 8, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gl_renderer_sync_cpu();
    ASSERT_EQ(glr::tex_batch_count(), 0);
    c.draw();
    ASSERT_GE(glr::tex_batch_count(), 3);
    const glr::TexVertex& v = glr::tex_batch_data()[0];
    EXPECT_EQ(v.u, c.u0);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(v.lim[k], c.lim[k]) << k;
  }
}

TEST_F(GlBatch, DepthCodesOfPreciseVertices) {
  struct Case {
    float z;
    bool far;
  };
  const Case cases[] = {{100.0f, false}, {65535.0f, false}, {65535.5f, true}, {200000.0f, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.z);
    gl_renderer_sync_cpu();
    GL_BACKEND.set_mask_bits(1, 0);
    GL_BACKEND.set_precise_triangle(1, 10 << 16, 10 << 16, 20 << 16, 10 << 16, 10 << 16, 20 << 16);
    GL_BACKEND.set_depth_triangle(1, c.z, c.z, c.z);
    GL_BACKEND.draw_flat_triangle(10, 10, 20, 10, 10, 20, 0x1F);
    ASSERT_EQ(glr::flat_batch_count(), 3);
    const float a = glr::flat_batch_data()[0].a;
    if (!c.far) {
      EXPECT_EQ(a, 1.0f + 2.0f * c.z);
    } else {
      uint32_t bits;
      std::memcpy(&bits, &a, 4);
      EXPECT_NE(bits & 0x80000000u, 0u);
      EXPECT_EQ(bits & 1u, 1u);  // mask
      const uint32_t zb = bits & 0x7FFFFFF8u;
      float z2;
      std::memcpy(&z2, &zb, 4);
      EXPECT_NEAR(z2 - 2.0f, c.z, c.z * 1e-6f);
    }
    GL_BACKEND.set_mask_bits(0, 0);
    // The hints last one triangle.
    GL_BACKEND.draw_flat_triangle(10, 10, 20, 10, 10, 20, 0x1F);
    EXPECT_EQ(glr::flat_batch_data()[3].a, 0.0f);
  }
}

TEST_F(GlBatch, ReplacementCacheHitsAndEvictsOldestUnderBudget) {
  const uint64_t image_bytes = 64 * 64 * 4;
  glr::hd_gl_cache_set_budget_for_test(3 * image_bytes);
  gl_renderer_clear_hd_texture_cache();
  std::vector<uint8_t> px(64 * 64 * 4, 0x7F);
  for (uint64_t k = 1; k <= 3; ++k) ASSERT_NE(glr::hd_gl_cache_insert(k, k * 7, px.data(), 64, 64, 256), 0u);
  int w = 0, h = 0;
  EXPECT_EQ(gl_renderer_hd_texture_cached(2, 14, &w, &h), 1);
  EXPECT_EQ(w, 64);
  EXPECT_EQ(gl_renderer_hd_texture_cached(2, 15, &w, &h), 0);
  // Touch 1 so that 2 is now the oldest; a fourth image evicts 2.
  EXPECT_NE(glr::hd_gl_cache_find(1, 7, true), 0u);
  const uint64_t ev = glr::hd_gl_cache_evictions();
  ASSERT_NE(glr::hd_gl_cache_insert(4, 28, px.data(), 64, 64, 256), 0u);
  EXPECT_EQ(glr::hd_gl_cache_evictions() - ev, 1u);
  EXPECT_EQ(gl_renderer_hd_texture_cached(2, 14, &w, &h), 0);
  EXPECT_EQ(gl_renderer_hd_texture_cached(1, 7, &w, &h), 1);
  EXPECT_EQ(gl_renderer_hd_texture_cached(4, 28, &w, &h), 1);
  EXPECT_EQ(glr::hd_gl_cache_bytes(), 3 * image_bytes);
  // Refusals: bad stride, larger than the budget.
  EXPECT_EQ(glr::hd_gl_cache_insert(9, 9, px.data(), 64, 64, 260), 0u);
  std::vector<uint8_t> big(128 * 128 * 4);
  EXPECT_EQ(glr::hd_gl_cache_insert(9, 9, big.data(), 128, 128, 512), 0u);
  gl_renderer_clear_hd_texture_cache();
  EXPECT_EQ(glr::hd_gl_cache_count(), 0);
  EXPECT_EQ(glr::hd_gl_cache_bytes(), 0u);
  glr::hd_gl_cache_set_budget_for_test(0);
}

TEST_F(GlBatch, TextureBanksWithoutPixelsAreRefused) {
  EXPECT_EQ(gl_renderer_texture_banks_supported(), 1);
  EXPECT_EQ(gl_renderer_select_texture_bank(0), 1);
  EXPECT_EQ(gl_renderer_select_texture_bank(0x10000), 1);  // low 16 bits 0
  EXPECT_EQ(gl_renderer_select_texture_bank(5), 0);        // no pixels from the mod runtime
  EXPECT_EQ(gl_renderer_select_texture_bank_live_clut(5), 0);
  gl_renderer_forget_texture_bank_range(0, 5);
  gl_renderer_forget_texture_bank_range(1, 70000);
  gl_renderer_set_cpu_auth_dual(1);
  EXPECT_EQ(gl_renderer_texture_banks_supported(), 0);
  gl_renderer_set_cpu_auth_dual(0);
}

TEST(GlSettings, SwitchesClampAndStore) {
  gl_renderer_set_dithering(3);
  EXPECT_EQ(gl_renderer_dithering(), 0);
  gl_renderer_set_dithering(2);
  EXPECT_EQ(gl_renderer_dithering(), 2);
  gl_renderer_set_dithering(1);
  gl_renderer_set_texture_lod(1, 40);
  EXPECT_EQ(gl_renderer_anisotropy(), 16);
  gl_renderer_set_texture_lod(0, 0);
  EXPECT_EQ(gl_renderer_anisotropy(), 1);
  EXPECT_EQ(gl_renderer_texture_lod(), 0);
  EXPECT_EQ(gl_renderer_set_pgxp_seam(7), 2);
  EXPECT_EQ(gl_renderer_set_pgxp_seam(-3), 0);
  EXPECT_EQ(GL_BACKEND.set_texture_filter(9), 0);
  EXPECT_EQ(GL_BACKEND.set_texture_filter(2), 2);
  GL_BACKEND.set_texture_filter(0);
  GL_BACKEND.set_scale(0);
  GL_BACKEND.set_scale(40);
  GlScaleInfo info{};
  gl_renderer_scale_info(&info);
  EXPECT_EQ(info.req_scale, 32);
  GL_BACKEND.set_scale(1);
}

}  // namespace
}  // namespace kelvantor::test
