// The OpenGL backend against the software renderer: short backend-call
// sequences on a patterned VRAM, fed to both tables, compared after the GL
// side's readback. Fills, copies, uploads, pixel writes, flat primitives and
// 1:1 unmodulated sprites must match word for word; shaded, modulated,
// scaled and affine-textured primitives must write the same pixels with at
// most one 5-bit step (or a neighbouring texel) on under a quarter of them;
// every pixel of a line must touch the other renderer's line.
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "gl_fixture.h"
#include "support/backend_diff_rows.h"
#include "gpu/sw_renderer.h"
#include "render_gl/gl_renderer.h"

namespace kelvantor::test {
namespace {

using Vram = std::vector<uint16_t>;
using Row = DiffRow;

class GlDifferential : public GlTest {
 protected:
  Vram run_gl(const Seq& seq, uint32_t seed, int scale, bool textures = true) {
    Vram v = patterned_vram(seed);
    bring_up(v.data(), scale);
    if (!up_) return v;
    const GrBackend t = table();
    base_draw_state(t);
    if (textures) upload_diff_textures(t);
    seq(t);
    gl_renderer_sync_cpu();
    shut_down();
    return v;
  }
};

TEST_F(GlDifferential, SequencesMatchTheSoftwareRenderer) {
  uint32_t seed = 10;
  for (const Row& row : backend_diff_rows()) {
    SCOPED_TRACE(row.name);
    ++seed;
    const Vram before = [&] {
      Vram v = patterned_vram(seed);
      gr_use_table(nullptr, 0);
      SW_BACKEND.init(v.data());
      base_draw_state(SW_BACKEND);
      upload_diff_textures(SW_BACKEND);
      return v;
    }();
    const Vram sw = diff_run_sw(row.seq, seed);
    const Vram gl = run_gl(row.seq, seed, 1);
    EXPECT_TRUE(vram_compare(row.tol, before, gl, sw, row.texel_px));
  }
}

TEST_F(GlDifferential, ExactRowsMatchAtScalesTwoAndThree) {
  std::vector<Row> exact;
  for (Row& row : backend_diff_rows())
    if (row.tol == Tol::Exact) exact.push_back(row);
  std::vector<Vram> sw;
  for (size_t i = 0; i < exact.size(); ++i) sw.push_back(diff_run_sw(exact[i].seq, uint32_t(200 + i)));
  for (int scale = 2; scale <= 3; ++scale) {
    // One context per scale; each row starts from its seeded image, staged
    // again in full (colour and mask stencil) as after a state load.
    Vram v(1024 * 512);
    bring_up(v.data(), scale);
    ASSERT_TRUE(up_);
    for (size_t i = 0; i < exact.size(); ++i) {
      SCOPED_TRACE(testing::Message() << exact[i].name << " at " << scale << "x");
      const Vram seeded = patterned_vram(uint32_t(200 + i));
      std::copy(seeded.begin(), seeded.end(), v.begin());
      gl_renderer_restage_vram_after_savestate();
      // With the render thread on, the next rows are recorded again.
      gl_renderer_render_thread_frame_boundary();
      const GrBackend t = table();
      base_draw_state(t);
      upload_diff_textures(t);
      exact[i].seq(t);
      gl_renderer_sync_cpu();
      EXPECT_TRUE(vram_compare(Tol::Exact, sw[i], v, sw[i]));
    }
    shut_down();
  }
}

// A copy overlapping itself lower down reads the whole source first (a copy
// through a temporary buffer), at every scale.
TEST_F(GlDifferential, OverlappingCopiesReadTheWholeSourceFirst) {
  struct Case {
    int sx, sy, dx, dy, w, h;
  };
  const Case cases[] = {{0, 0, 16, 0, 64, 64}, {0, 0, 0, 5, 30, 40}, {20, 20, 10, 12, 50, 30}, {1010, 0, 1020, 3, 40, 20}};
  for (int scale = 1; scale <= 2; ++scale)
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.sx << "," << c.sy << " -> " << c.dx << "," << c.dy << " at " << scale);
      Vram expect = patterned_vram(77);
      std::vector<uint16_t> tmp(size_t(c.w * c.h));
      for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x)
          tmp[size_t(y * c.w + x)] = expect[size_t(((c.sy + y) & 511) * 1024 + ((c.sx + x) & 1023))];
      for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) expect[size_t(((c.dy + y) & 511) * 1024 + ((c.dx + x) & 1023))] = tmp[size_t(y * c.w + x)];
      const Vram gl = run_gl([&](const GrBackend& b) { b.copy_rect(c.sx, c.sy, c.dx, c.dy, c.w, c.h); }, 77, scale, false);
      // The software mirror never runs with the pipeline up, so the CPU copy
      // is exactly what the GPU drew.
      EXPECT_TRUE(vram_compare(Tol::Exact, expect, gl, expect));
    }
}

}  // namespace
}  // namespace kelvantor::test
