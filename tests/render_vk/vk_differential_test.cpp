// The Vulkan backend against the software renderer: the shared backend-call
// sequences on a patterned VRAM through both tables, compared after the
// Vulkan side's read-back (word-exact classes exact, the rest under the
// tolerance rules); batching seen through the per-present counters; the
// backend's own edge cases.
#include <algorithm>
#include <string>
#include <vector>

#include "gpu/sw_renderer.h"
#include "render_vk/vk_internal.h"
#include "support/backend_diff_rows.h"
#include "vk_fixture.h"

namespace kelvantor::test {
namespace {

using Vram = std::vector<uint16_t>;

class VkDifferential : public VkTest {
 protected:
  Vram run_vk(const Seq& seq, uint32_t seed, int scale, bool textures = true) {
    Vram v = patterned_vram(seed);
    bring_up(v.data(), scale);
    if (!up_) return v;
    base_draw_state(VK_BACKEND);
    if (textures) upload_diff_textures(VK_BACKEND);
    seq(VK_BACKEND);
    vk_renderer_sync_cpu();
    shut_down();
    return v;
  }

  // The shared sequences from `first` on, every second one (two halves keep
  // each case short on a loaded machine).
  void match_rows(size_t first) {
    const std::vector<DiffRow> rows = backend_diff_rows();
    for (size_t i = first; i < rows.size(); i += 2) {
      const DiffRow& row = rows[i];
      // This renderer has no dithering.
      if (std::string(row.name).find("dither") != std::string::npos) continue;
      SCOPED_TRACE(row.name);
      const uint32_t seed = uint32_t(11 + i);
      const Vram before = diff_run_sw([](const GrBackend&) {}, seed);
      const Vram sw = diff_run_sw(row.seq, seed);
      const Vram vk = run_vk(row.seq, seed, 1);
      EXPECT_TRUE(vram_compare(row.tol, before, vk, sw, row.texel_px));
    }
  }

  // The exact classes again at a higher scale, through the packed VRAM.
  void exact_rows_at(int scale);
};

TEST_F(VkDifferential, SequencesMatchTheSoftwareRendererEvenRows) { match_rows(0); }
TEST_F(VkDifferential, SequencesMatchTheSoftwareRendererOddRows) { match_rows(1); }

void VkDifferential::exact_rows_at(int scale) {
  std::vector<DiffRow> exact;
  for (DiffRow& row : backend_diff_rows())
    if (row.tol == Tol::Exact) exact.push_back(row);
  std::vector<Vram> sw;
  for (size_t i = 0; i < exact.size(); ++i) sw.push_back(diff_run_sw(exact[i].seq, uint32_t(200 + i)));
  {
    // One context per scale; each row starts from its seeded image, staged
    // again in full (colour and mask stencil) as after a state load.
    Vram v(1024 * 512);
    bring_up(v.data(), scale);
    ASSERT_TRUE(up_);
    for (size_t i = 0; i < exact.size(); ++i) {
      SCOPED_TRACE(testing::Message() << exact[i].name << " at " << scale << "x");
      const Vram seeded = patterned_vram(uint32_t(200 + i));
      std::copy(seeded.begin(), seeded.end(), v.begin());
      vk_renderer_restage_vram_after_savestate();
      base_draw_state(VK_BACKEND);
      upload_diff_textures(VK_BACKEND);
      exact[i].seq(VK_BACKEND);
      vk_renderer_sync_cpu();
      EXPECT_TRUE(vram_compare(Tol::Exact, sw[i], v, sw[i]));
    }
    shut_down();
  }
}

TEST_F(VkDifferential, ExactRowsMatchAtScaleTwo) { exact_rows_at(2); }
TEST_F(VkDifferential, ExactRowsMatchAtScaleFour) { exact_rows_at(4); }

// Copies read the whole source first, wrap at 1024 and 512, and keep
// mask-protected pixels.
TEST_F(VkDifferential, CopiesOverlapWrapAndRespectTheMask) {
  struct Case {
    int sx, sy, dx, dy, w, h;
  };
  const Case cases[] = {{0, 0, 1, 0, 4, 1},       {0, 0, 16, 0, 64, 64},   {0, 0, 0, 5, 30, 40},
                        {20, 20, 10, 12, 50, 30}, {1000, 0, 0, 0, 100, 8}, {1010, 500, 1020, 3, 40, 20}};
  for (int scale : {1, 3}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.sx << "," << c.sy << " -> " << c.dx << "," << c.dy << " at " << scale);
      Vram expect = patterned_vram(77);
      for (auto& w : expect) w &= 0x7FFF;
      const Vram start = expect;
      std::vector<uint16_t> tmp(size_t(c.w * c.h));
      for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x)
          tmp[size_t(y * c.w + x)] = expect[size_t(((c.sy + y) & 511) * 1024 + ((c.sx + x) & 1023))];
      for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x)
          expect[size_t(((c.dy + y) & 511) * 1024 + ((c.dx + x) & 1023))] = tmp[size_t(y * c.w + x)];
      Vram v = start;
      bring_up(v.data(), scale);
      VK_BACKEND.copy_rect(c.sx, c.sy, c.dx, c.dy, c.w, c.h);
      // The GPU's words, not the CPU copy's: drop the CPU side first.
      std::fill(v.begin(), v.end(), 0);
      vkr::s_gpu_dirty = 1;
      vk_renderer_sync_cpu();
      EXPECT_TRUE(vram_compare(Tol::Exact, start, v, expect));
      shut_down();
    }
  }
  // Mask checking keeps destination pixels with bit 15.
  Vram v(1024 * 512, 0x0001);
  for (int x = 0; x < 8; x += 2) v[size_t(100 * 1024 + 200 + x)] = 0x8421;
  bring_up(v.data(), 2);
  VK_BACKEND.set_mask_bits(0, 1);
  VK_BACKEND.copy_rect(0, 0, 200, 100, 8, 1);
  vkr::s_gpu_dirty = 1;
  vk_renderer_sync_cpu();
  for (int x = 0; x < 8; ++x) EXPECT_EQ(v[size_t(100 * 1024 + 200 + x)], (x % 2 == 0) ? 0x8421 : 0x0001) << x;
  VK_BACKEND.set_mask_bits(0, 0);
}

TEST_F(VkDifferential, BatchesFlushOnlyWhereTheRulesSay) {
  Vram v = patterned_vram(5);
  bring_up(v.data(), 1);
  base_draw_state(VK_BACKEND);
  upload_diff_textures(VK_BACKEND);
  VK_BACKEND.set_color_modulation(128, 128, 128, 1);
  vkr::flush_cpu_upload();
  VkPerfRecord p{};
  vk_renderer_perf_reset();
  VK_BACKEND.draw_textured_triangle(10, 10, 0, 0, 40, 10, 31, 0, 10, 40, 0, 31, 0, kClutY, kTpage15);
  VK_BACKEND.draw_textured_triangle(50, 10, 0, 0, 80, 10, 31, 0, 50, 40, 0, 31, 0, kClutY, kTpage15);
  vk_renderer_sync_cpu();
  vk_renderer_perf(&p);
  EXPECT_EQ(p.tex, 1u) << "two opaque textured triangles share one flush";
  vk_renderer_perf_reset();
  VK_BACKEND.set_semi_transparency(1, 0);
  VK_BACKEND.draw_textured_triangle(10, 60, 0, 0, 40, 60, 31, 0, 10, 90, 0, 31, 0, kClutY, kTpage15);
  VK_BACKEND.draw_textured_triangle(10, 60, 0, 0, 40, 60, 31, 0, 10, 90, 0, 31, 0, kClutY, kTpage15);
  vk_renderer_sync_cpu();
  vk_renderer_perf(&p);
  EXPECT_EQ(p.tex, 2u) << "semi-transparent textured triangles each flush";
  VK_BACKEND.set_semi_transparency(0, 0);
  // Setters alone flush nothing; an equal draw area flushes nothing.
  vk_renderer_perf_reset();
  VK_BACKEND.draw_flat_rect(0, 200, 4, 4, 0x1F);
  VK_BACKEND.set_mask_bits(0, 0);
  VK_BACKEND.set_texture_window(0);
  VK_BACKEND.set_draw_area(0, 0, 1023, 511);
  VK_BACKEND.draw_flat_rect(8, 200, 4, 4, 0x1F);
  vk_renderer_sync_cpu();
  vk_renderer_perf(&p);
  EXPECT_EQ(p.geo, 1u);
  // A texture page drawn into by a flat primitive, then sampled: packed first.
  VK_BACKEND.draw_flat_rect(kPage15X, 0, 8, 8, 0x7C00);
  VK_BACKEND.fill_rect(kPage15X + 8, 0, 8, 8, 0x03E0);
  VK_BACKEND.draw_textured_rect(300, 300, 16, 8, 0, 0, 0, kClutY, kTpage15);
  EXPECT_EQ(VK_BACKEND.vram_read(303, 303), 0x7C00);
  EXPECT_EQ(VK_BACKEND.vram_read(311, 303), 0x03E0);
}

TEST_F(VkDifferential, BackendEdgeCases) {
  Vram v(1024 * 512, 0x0421);
  VK_BACKEND.set_scale(4);
  EXPECT_EQ(VK_BACKEND.scale(), 4);
  VK_BACKEND.set_scale(5);
  VK_BACKEND.set_scale(0);
  EXPECT_EQ(VK_BACKEND.scale(), 4);
  VK_BACKEND.set_scale(1);
  VK_BACKEND.set_texture_window(0xFFFFFFFFu);
  EXPECT_EQ(vkr::s_tw_mask_x, 31);
  EXPECT_EQ(vkr::s_tw_mask_y, 31);
  EXPECT_EQ(vkr::s_tw_off_x, 31);
  EXPECT_EQ(vkr::s_tw_off_y, 31);
  VK_BACKEND.set_texture_window(0);
  VK_BACKEND.set_semi_transparency(1, 6);
  EXPECT_EQ(vkr::current_semi(), 2);
  VK_BACKEND.set_semi_transparency(0, 0);
  EXPECT_EQ(vkr::current_semi(), -1);
  VK_BACKEND.set_perspective_triangle(1, 1.0f, 0.0f, 2.0f);
  EXPECT_EQ(vkr::s_pq_valid, 0);
  VK_BACKEND.set_perspective_triangle(0, 0, 0, 0);
  int a = -1, b = -1;
  VK_BACKEND.get_draw_area(&a, nullptr, &b, nullptr);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 1023);
  // A precise hint is ignored by a rectangle and used by the next triangle.
  bring_up(v.data(), 1);
  base_draw_state(VK_BACKEND);
  VK_BACKEND.set_precise_triangle(1, 100 << 16, 100 << 16, 110 << 16, 100 << 16, 100 << 16, 110 << 16);
  VK_BACKEND.draw_flat_rect(0, 0, 4, 4, 0x7C00);
  EXPECT_EQ(vkr::s_pc_valid, 1);
  VK_BACKEND.draw_flat_triangle(0, 0, 1, 0, 0, 1, 0x03E0);
  EXPECT_EQ(vkr::s_pc_valid, 0);
  EXPECT_EQ(VK_BACKEND.vram_read(2, 2), 0x7C00);
  EXPECT_EQ(VK_BACKEND.vram_read(101, 101), 0x03E0);
  // Zero sizes and a zero-length line draw nothing.
  VK_BACKEND.draw_line(500, 500, 500, 500, 0x7FFF);
  VK_BACKEND.draw_flat_rect(600, 400, 0, 10, 0x7FFF);
  VK_BACKEND.draw_textured_rect(600, 400, 0, 10, 0, 0, 0, 480, 14 | 2 << 7);
  VK_BACKEND.copy_rect(0, 0, 700, 400, 0, 5);
  vk_renderer_sync_cpu();
  for (int y = 395; y < 505; ++y)
    for (int x = 495; x < 710; ++x) ASSERT_EQ(v[size_t(y * 1024 + x)], 0x0421) << x << "," << y;
}

// Texture coordinates and bounds written for sprites and affine triangles,
// read from the textured batch before it is drawn.
TEST_F(VkDifferential, TexturedBoundsFollowTheEdgeRules) {
  Vram v(1024 * 512);
  bring_up(v.data(), 1);
  base_draw_state(VK_BACKEND);
  vkr::flush_cpu_upload();
  struct Seen {
    float u[3], lim[4];
  };
  auto last = [](int back) {
    const float* f = reinterpret_cast<const float*>(vkr::s_tmap) + size_t(vkr::s_tbase + vkr::s_tcount - 3 * back) * 19;
    Seen s{};
    for (int i = 0; i < 3; ++i) s.u[i] = f[size_t(i) * 19 + 2];
    for (int i = 0; i < 4; ++i) s.lim[i] = f[14 + i];
    return s;
  };
  VK_BACKEND.draw_textured_rect_scaled(0, 0, 16, 4, 0, 0, 16, 4, 0, 480, kTpage15);
  Seen a = last(2);
  EXPECT_EQ(a.lim[0], 0.0f);
  EXPECT_EQ(a.lim[2], 15.0f);
  VK_BACKEND.draw_textured_rect_scaled(0, 0, 16, 4, 16, 0, 0, 4, 0, 480, kTpage15);
  a = last(2);
  EXPECT_EQ(a.lim[0], 1.0f);
  EXPECT_EQ(a.lim[2], 16.0f);
  EXPECT_EQ(a.u[0], 17.0f) << "a mirrored sprite's coordinates are raised by one";
  EXPECT_EQ(a.u[1], 1.0f);
  // Affine triangle with u falling from 64 at the left to 0 at the right.
  VK_BACKEND.draw_textured_triangle(0, 0, 64, 0, 64, 0, 0, 0, 0, 64, 64, 64, 0, 480, kTpage15);
  a = last(1);
  EXPECT_EQ(a.u[0], 65.0f);
  EXPECT_EQ(a.u[1], 1.0f);
  EXPECT_EQ(a.lim[0], 1.0f);
  EXPECT_EQ(a.lim[2], 64.0f);
  // u from 200 to 300 spans the page: bounds 0..255.
  VK_BACKEND.draw_textured_triangle(0, 0, 200, 0, 100, 0, 300, 0, 0, 50, 200, 40, 0, 480, kTpage15);
  a = last(1);
  EXPECT_EQ(a.lim[0], 0.0f);
  EXPECT_EQ(a.lim[2], 255.0f);
  // Filling the untextured buffer to its end flushes and restarts it.
  vk_renderer_sync_cpu();
  for (int i = 0; i < 65536 / 3 + 10; ++i) VK_BACKEND.draw_flat_triangle(0, 0, 1, 0, 0, 1, 0x1F);
  EXPECT_LE(vkr::s_vbase + vkr::s_vcount, 65536);
  EXPECT_EQ(VK_BACKEND.vram_read(0, 0), 0x1F);
}

// Filtered batches use the filtering program: a flat-coloured texture stays
// its colour, transparent texels stay unwritten, and the mask bit follows
// the texels.
TEST_F(VkDifferential, FilteredSpritesKeepFlatColoursAndTransparency) {
  Vram v(1024 * 512, 0x0421);
  bring_up(v.data(), 2);
  base_draw_state(VK_BACKEND);
  std::vector<uint16_t> tex(16 * 16, 0x9234);
  for (int i = 0; i < 16; ++i) tex[size_t(i)] = 0;  // first row transparent
  VK_BACKEND.vram_transfer_in(kPage15X, 0, 16, 16, tex.data());
  VK_BACKEND.set_color_modulation(128, 128, 128, 1);
  EXPECT_EQ(VK_BACKEND.set_texture_filter(1), 1);
  VK_BACKEND.draw_textured_rect(100, 100, 16, 16, 0, 0, 0, kClutY, kTpage15);
  VK_BACKEND.set_texture_filter(0);
  vk_renderer_sync_cpu();
  EXPECT_EQ(v[size_t(100 * 1024 + 105)], 0x0421) << "transparent row";
  for (int y = 103; y < 114; ++y)
    for (int x = 102; x < 114; ++x) EXPECT_EQ(v[size_t(y * 1024 + x)], 0x9234) << x << "," << y;
}

}  // namespace
}  // namespace kelvantor::test
