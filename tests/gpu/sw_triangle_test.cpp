// Software triangles: coverage rule, clipping, pixel write rules, shading,
// scale targets and the one-shot hints.
#include <random>

#include "sw_raster_fixture.h"

namespace {

using Picture = std::vector<std::string>;

struct CoverCase {
  const char* name;
  int x0, y0, x1, y1, x2, y2;
  Picture expect;  // 6 x 5 window at (0, 0)
};

TEST_F(SwRaster, TrianglesCoverExactlyTheFillRulePixels) {
  const CoverCase cases[] = {
      {"right angle", 0, 0, 4, 0, 0, 4, {"####..", "###...", "##....", "#.....", "......"}},
      {"same, other order", 0, 4, 0, 0, 4, 0, {"####..", "###...", "##....", "#.....", "......"}},
      // Long edge (0,0)-(1,3): x = 0, 1, 1 (a fraction rounds up).
      {"sloped edge", 0, 0, 4, 0, 1, 3, {"####..", ".##...", ".#....", "......", "......"}},
      {"one row", 0, 2, 5, 2, 3, 2, {"......", "......", "......", "......", "......"}},
      {"one column", 2, 0, 2, 4, 2, 1, {"......", "......", "......", "......", "......"}},
      {"bottom point", 0, 0, 4, 0, 2, 4, {"####..", ".###..", ".##...", "..#...", "......"}},
      {"top point", 2, 0, 0, 4, 4, 4, {"......", "..#...", ".##...", ".###..", "......"}},
      {"negative coordinates clip", -3, -3, 5, -3, -3, 5, {"##....", "#.....", "......", "......", "......"}},
  };
  for (const auto& c : cases) {
    clear_vram();
    sw_draw_flat_triangle(c.x0, c.y0, c.x1, c.y1, c.x2, c.y2, 0x7FFF);
    EXPECT_EQ(picture(0, 0, 6, 5), c.expect) << c.name;
  }
}

TEST_F(SwRaster, DrawAreaClipsAndAnInvertedAreaDrawsNothing) {
  clear_vram();
  sw_set_draw_area(1, 1, 2, 2);
  sw_draw_flat_triangle(0, 0, 6, 0, 0, 6, 0x001F);
  EXPECT_EQ(picture(0, 0, 4, 4), (Picture{"....", ".##.", ".##.", "...."}));
  clear_vram();
  sw_set_draw_area(1023, 0, 5, 511);
  sw_draw_flat_triangle(0, 0, 60, 0, 0, 60, 0x001F);
  sw_draw_gouraud_triangle(0, 0, 1, 60, 0, 2, 0, 60, 3);
  sw_set_draw_area(0, 400, 1023, 10);
  sw_draw_flat_triangle(0, 0, 60, 0, 0, 60, 0x001F);
  for (int i = 0; i < 1024 * 512; ++i) ASSERT_EQ(vram[i], 0) << i;
  // Out-of-range areas clamp to VRAM.
  sw_set_draw_area(-5, -5, 5000, 5000);
  int l, t, r, b;
  sw_get_draw_area(&l, &t, &r, &b);
  EXPECT_EQ(l, 0);
  EXPECT_EQ(t, 0);
  EXPECT_EQ(r, 1023);
  EXPECT_EQ(b, 511);
}

struct BlendCase {
  int mode;
  uint16_t dest, src, expect;
};

TEST_F(SwRaster, BlendModesOnKnownColours) {
  const BlendCase cases[] = {
      {0, rgb15(31, 0, 10), rgb15(30, 0, 20), rgb15(30, 0, 15)},
      {1, rgb15(20, 31, 0), rgb15(20, 1, 0), rgb15(31, 31, 0)},
      {2, rgb15(5, 20, 31), rgb15(10, 5, 31), rgb15(0, 15, 0)},
      {3, rgb15(30, 0, 4), rgb15(7, 31, 8), rgb15(31, 7, 6)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(blend_pixels(c.dest, c.src, c.mode), c.expect) << "mode " << c.mode;
    // The same through a drawn flat triangle over a known destination.
    clear_vram(c.dest);
    sw_set_semi_transparency(1, c.mode);
    sw_draw_flat_triangle(0, 0, 2, 0, 0, 2, c.src);
    EXPECT_EQ(px(0, 0), c.expect) << "drawn, mode " << c.mode;
    EXPECT_EQ(px(1, 1), c.dest) << "outside the triangle";
  }
  EXPECT_EQ(blend_pixels(rgb15(1, 2, 3), 0x8000 | rgb15(4, 5, 6), 9), rgb15(4, 5, 6));
}

TEST_F(SwRaster, MaskBitsCheckAndSet) {
  // Check: a destination with bit 15 keeps its value.
  clear_vram();
  px(0, 0) = 0x8001;
  px(1, 0) = 0x0001;
  sw_set_mask_bits(0, 1);
  sw_draw_flat_triangle(0, 0, 4, 0, 0, 4, rgb15(0, 31, 0));
  EXPECT_EQ(px(0, 0), 0x8001);
  EXPECT_EQ(px(1, 0), rgb15(0, 31, 0));
  // Set: every written pixel gets bit 15, also a black blended one.
  clear_vram(rgb15(3, 3, 3));
  sw_set_mask_bits(1, 0);
  sw_set_semi_transparency(1, 2);
  sw_draw_flat_triangle(0, 0, 4, 0, 0, 4, rgb15(31, 31, 31));
  EXPECT_EQ(px(0, 0), 0x8000);
  // Without setting, a flat colour keeps its own bit 15 unless blended.
  clear_vram();
  sw_set_mask_bits(0, 0);
  sw_set_semi_transparency(0, 0);
  sw_draw_flat_triangle(0, 0, 4, 0, 0, 4, 0x8000 | rgb15(1, 2, 3));
  EXPECT_EQ(px(0, 0), 0x8000 | rgb15(1, 2, 3));
  sw_set_semi_transparency(1, 1);
  sw_draw_flat_triangle(0, 0, 4, 0, 0, 4, 0x8000 | rgb15(1, 2, 3));
  EXPECT_EQ(px(0, 0), rgb15(2, 4, 6));
}

TEST_F(SwRaster, GouraudHitsVertexColoursAndStaysInRange) {
  clear_vram();
  sw_draw_gouraud_triangle(0, 0, rgb15(0, 31, 5), 64, 0, rgb15(31, 0, 5), 0, 64, rgb15(31, 31, 5));
  EXPECT_EQ(px(0, 0), rgb15(0, 31, 5));
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64 - y; ++x) {
      const uint16_t p = px(x, y);
      ASSERT_EQ(p & 0x8000, 0) << x << "," << y;
      ASSERT_EQ((p >> 10) & 31, 5) << "a constant channel stays constant at " << x << "," << y;
    }
  }
  // Along the top row red rises monotonically from 0 toward 31.
  int last = -1;
  for (int x = 0; x < 64; ++x) {
    const int r = px(x, 0) & 31;
    EXPECT_GE(r, last);
    last = r;
  }
  EXPECT_GE(last, 30);
}

// Random convex fans around an inner point, drawn with additive blending of
// a one-unit colour: no pixel is drawn twice, and the fan covers exactly
// what the same polygon covers when split from one of its corners.
TEST_F(SwRaster, FansSharingEdgesNeitherOverlapNorLeaveGaps) {
  std::mt19937 rng(1234);
  sw_set_semi_transparency(1, 1);
  int tested = 0;
  for (int round = 0; round < 120; ++round) {
    const int cx = 100 + int(rng() % 300), cy = 100 + int(rng() % 200);
    const int n = 3 + int(rng() % 8);
    std::vector<double> angles;
    for (int i = 0; i < n; ++i) angles.push_back(double(rng() % 100000) / 100000.0 * 6.283185307);
    std::sort(angles.begin(), angles.end());
    std::vector<std::pair<int, int>> pts;
    const double radius = 5 + rng() % 90;
    for (double a : angles) {
      const auto p = std::make_pair(cx + int(std::lround(radius * std::cos(a))), cy + int(std::lround(radius * std::sin(a))));
      if (pts.empty() || pts.back() != p) pts.push_back(p);
    }
    const int m = int(pts.size());
    // Only fans whose centre lies strictly inside a convex polygon tile it.
    bool usable = m >= 3;
    for (int i = 0; usable && i < m; ++i) {
      const auto& a = pts[size_t(i)];
      const auto& b = pts[size_t((i + 1) % m)];
      const auto& c = pts[size_t((i + 2) % m)];
      const long to_centre = long(b.first - a.first) * (cy - a.second) - long(b.second - a.second) * (cx - a.first);
      const long turn = long(b.first - a.first) * (c.second - a.second) - long(b.second - a.second) * (c.first - a.first);
      if (to_centre <= 0 || turn <= 0) usable = false;
    }
    if (!usable) continue;
    ++tested;

    clear_vram();
    for (int i = 0; i < m; ++i) {
      const auto& a = pts[size_t(i)];
      const auto& b = pts[size_t((i + 1) % m)];
      sw_draw_flat_triangle(cx, cy, a.first, a.second, b.first, b.second, 1);
    }
    std::vector<uint16_t> fan(vram, vram + 1024 * 512);
    clear_vram();
    for (int i = 1; i + 1 < m; ++i)
      sw_draw_flat_triangle(pts[0].first, pts[0].second, pts[size_t(i)].first, pts[size_t(i)].second,
                            pts[size_t(i + 1)].first, pts[size_t(i + 1)].second, 1);
    size_t fan_pixels = 0;
    for (size_t i = 0; i < fan.size(); ++i) {
      ASSERT_LE(fan[i], 1) << "pixel drawn twice by the fan, round " << round;
      ASSERT_LE(vram[i], 1) << "pixel drawn twice by the corner split, round " << round;
      ASSERT_EQ(fan[i], vram[i]) << "gap or extra pixel at " << i % 1024 << "," << i / 1024 << ", round " << round;
      fan_pixels += fan[i];
    }
    EXPECT_GT(fan_pixels, 0u);
  }
  EXPECT_GE(tested, 30);
}

TEST_F(SwRaster, InterlaceSkipsTheParityRows) {
  gpu_write_gp1(0x08000024u);  // 480 lines, interlaced: rows of parity 0 skipped
  ASSERT_EQ(gpu_raster_skipped_row(), 0);
  clear_vram();
  sw_draw_flat_triangle(0, 0, 8, 0, 0, 8, 0x7FFF);
  EXPECT_EQ(picture(0, 0, 9, 4), (Picture{".........", "#######..", ".........", "#####...."}));
  // At scale 2 the high-resolution rows of one VRAM row are skipped together.
  gpu_write_gp1(0x05000400u);  // display start y 1: skip parity 1
  sw_renderer_set_scale(2);
  sw_draw_flat_triangle(0, 0, 8, 0, 0, 8, 0x7FFF);
  int w = 0, h = 0;
  const uint16_t* hr = sw_hires_surface(&w, &h);
  ASSERT_NE(hr, nullptr);
  EXPECT_NE(hr[0 * w + 0], 0);
  EXPECT_NE(hr[1 * w + 0], 0);
  EXPECT_EQ(hr[2 * w + 0], 0);
  EXPECT_EQ(hr[3 * w + 0], 0);
  EXPECT_NE(hr[4 * w + 0], 0);
}

TEST_F(SwRaster, ScaleClampsAndSizesTheSurface) {
  struct Case {
    int request, scale, w, h;
    bool surface;
  } cases[] = {{7, 4, 4096, 2048, true}, {2, 2, 2048, 1024, true}, {0, 1, 1024, 512, false}, {1, 1, 1024, 512, false},
               {-3, 1, 1024, 512, false}, {3, 3, 3072, 1536, true}};
  for (const auto& c : cases) {
    gr_set_scale(c.request);
    EXPECT_EQ(gr_scale(), c.scale) << c.request;
    int w = 0, h = 0;
    EXPECT_EQ(sw_hires_surface(&w, &h) != nullptr, c.surface) << c.request;
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
  }
}

TEST_F(SwRaster, HighResolutionCopyUsesScaledOrPreciseVertices) {
  sw_renderer_set_scale(2);
  int w = 0, h = 0;
  const uint16_t* hr = sw_hires_surface(&w, &h);
  ASSERT_NE(hr, nullptr);
  // Plain: a 4x4 right triangle at (10,10) covers (20..27, 20..) on the copy.
  sw_draw_flat_triangle(10, 10, 14, 10, 10, 14, 0x1F);
  EXPECT_NE(hr[20 * w + 20], 0);
  EXPECT_EQ(hr[20 * w + 19], 0);
  EXPECT_NE(hr[20 * w + 27], 0);
  EXPECT_EQ(hr[20 * w + 28], 0);
  // Precise: x0 = 1.5 places the high-resolution vertex at 3, VRAM keeps 1.
  clear_vram();
  sw_renderer_set_scale(2);
  hr = sw_hires_surface(&w, &h);
  sw_set_precise_triangle(1, 0x18000, 0, 0x58000, 0, 0x18000, 0x40000);
  sw_draw_flat_triangle(1, 0, 5, 0, 1, 4, 0x1F);
  EXPECT_NE(px(1, 0), 0);
  EXPECT_EQ(px(0, 0), 0);
  EXPECT_EQ(hr[0 * w + 2], 0);
  EXPECT_NE(hr[0 * w + 3], 0);
  // The hint was consumed: the next triangle is placed by integer vertices.
  sw_draw_flat_triangle(101, 0, 105, 0, 101, 4, 0x1F);
  EXPECT_NE(hr[0 * w + 202], 0);
  // A zero-area textured triangle also consumes a pending hint.
  sw_set_precise_triangle(1, 0x18000 + (200 << 16), 0, 0x58000 + (200 << 16), 0, 0x18000 + (200 << 16), 0x40000);
  sw_draw_textured_triangle(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 0, 0, 0x100);
  sw_draw_flat_triangle(201, 0, 205, 0, 201, 4, 0x1F);
  EXPECT_NE(hr[0 * w + 402], 0) << "integer placement after the consumed hint";
  // Faithful mode refuses the hint.
  sw_set_faithful_authority(1);
  sw_set_precise_triangle(1, 0x18000 + (300 << 16), 0, 0x58000 + (300 << 16), 0, 0x18000 + (300 << 16), 0x40000);
  sw_draw_flat_triangle(301, 0, 305, 0, 301, 4, 0x1F);
  EXPECT_NE(hr[0 * w + 602], 0);
}

TEST_F(SwRaster, FaithfulModeForcesFilteringOff) {
  EXPECT_EQ(sw_set_texture_filter(1), 1);
  EXPECT_EQ(sw_texture_filter(), 1);
  sw_set_faithful_authority(1);
  EXPECT_EQ(sw_texture_filter(), 0);
  EXPECT_EQ(sw_faithful_authority(), 1);
  sw_set_faithful_authority(0);
  EXPECT_EQ(sw_texture_filter(), 1);
  sw_set_texture_filter(0);
}

// Every row whose pixels change is marked dirty, whatever primitive changed it.
TEST_F(SwRaster, DrawingMarksEveryChangedRow) {
  std::mt19937 rng(99);
  gpu_vram_dirty_set_tracking(1);
  for (int i = 0; i < 1024 * 512; ++i) vram[i] = uint16_t(rng());
  // A 15-bit texture page at (640, 0) with a few transparent texels.
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 64; ++x) px(640 + x, y) = (x + y) % 7 == 0 ? 0 : uint16_t(rng());
  for (int round = 0; round < 200; ++round) {
    std::vector<uint16_t> before(vram, vram + 1024 * 512);
    gpu_vram_dirty_clear();
    auto coord = [&rng](int span) { return int(rng() % unsigned(span)) - 40; };
    const int x0 = coord(700), y0 = coord(560), x1 = coord(700), y1 = coord(560), x2 = coord(700), y2 = coord(560);
    sw_set_semi_transparency(int(rng() & 1), int(rng() & 3));
    sw_set_mask_bits(int(rng() & 1), int(rng() & 1));
    switch (round % 4) {
      case 0:
        sw_draw_flat_triangle(x0, y0, x1, y1, x2, y2, uint16_t(rng()));
        break;
      case 1:
        sw_draw_gouraud_triangle(x0, y0, uint16_t(rng()), x1, y1, uint16_t(rng()), x2, y2, uint16_t(rng()));
        break;
      case 2:
        sw_draw_textured_triangle(x0, y0, 0, 0, x1, y1, 63, 20, x2, y2, 10, 250, 0, 0, 0x10A);
        break;
      default:
        sw_draw_shaded_textured_triangle(x0, y0, 0, 0, rng(), x1, y1, 63, 20, rng(), x2, y2, 10, 250, rng(), 0, 0,
                                         0x10A, int(rng() & 1));
        break;
    }
    const uint64_t* mask = gpu_vram_dirty_mask();
    int changed_rows = 0;
    for (int y = 0; y < 512; ++y) {
      bool changed = false;
      for (int x = 0; x < 1024 && !changed; ++x) changed = before[size_t(y) * 1024 + x] != vram[y * 1024 + x];
      if (changed) {
        ++changed_rows;
        ASSERT_TRUE((mask[y >> 6] >> (y & 63)) & 1) << "row " << y << " changed unmarked, round " << round;
      }
    }
    EXPECT_LE(changed_rows, gpu_vram_dirty_row_count());
  }
}

}  // namespace

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "support/temp_path.h"

namespace {

TEST_F(SwRaster, HighResolutionTexturesSpreadEachTexelOverABlock) {
  clear_vram();
  for (int v = 0; v < 16; ++v)
    for (int u = 0; u < 16; ++u) px(768 + u, v) = uint16_t(1 + u + 16 * v);
  sw_renderer_set_scale(2);
  int w = 0, h = 0;
  const uint16_t* hr = sw_hires_surface(&w, &h);
  ASSERT_NE(hr, nullptr);
  const uint16_t page = 12 | (2 << 7);
  sw_draw_textured_triangle(100, 100, 0, 0, 116, 100, 16, 0, 100, 116, 0, 16, 0, 0, page);
  sw_draw_textured_triangle(116, 100, 16, 0, 116, 116, 16, 16, 100, 116, 0, 16, 0, 0, page);
  int same = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      const uint16_t hp = hr[(200 + y) * w + 200 + x];
      ASSERT_NE(hp, 0) << x << "," << y;
      same += hp == px(100 + x / 2, 100 + y / 2);
    }
  EXPECT_GE(same, 32 * 32 * 9 / 10);
  // Drawing the copy never marks rows beyond those VRAM itself changed.
  EXPECT_EQ(px(99, 100), 0);
}

size_t mapped_bytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0;
  statm >> pages;
  return pages * size_t(sysconf(_SC_PAGESIZE));
}

// In a child process: an address-space limit makes the surface allocation
// fail. Exits 0 when the renderer stayed at scale 1 without a surface and the
// log line appeared exactly once over two attempts.
[[noreturn]] void scale_up_without_memory() {
  std::string path_text = kelvantor::test::temp_path("kv_sw_alloc_XXXXXX");
  char *path = path_text.data();
  const int fd = mkstemp(path);
  if (fd < 0) _exit(3);
  dup2(fd, 2);
  rlimit rl;
  rl.rlim_cur = rl.rlim_max = mapped_bytes() + (8u << 20);
  setrlimit(RLIMIT_AS, &rl);
  sw_renderer_set_scale(4);  // 16 MiB do not fit
  bool ok = sw_renderer_scale() == 1 && sw_hires_surface(nullptr, nullptr) == nullptr;
  sw_renderer_set_scale(4);
  ok = ok && sw_renderer_scale() == 1;
  fflush(stderr);
  std::ifstream log(path);
  const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  unlink(path);
  const std::string line = "kelvantor: high-resolution surface of 4096x2048 could not be allocated; drawing at scale 1\n";
  const size_t first = text.find(line);
  ok = ok && first != std::string::npos && text.find(line, first + 1) == std::string::npos;
  _exit(ok ? 0 : 1);
}

TEST_F(SwRaster, FailedHighResolutionAllocationStaysAtScaleOneAndSaysSo) {
  // A fresh process, so that no memory freed by earlier tests can be reused.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(scale_up_without_memory(), ::testing::ExitedWithCode(0), "");
}

}  // namespace

namespace {

// Random triangles of every kind with coordinates far outside VRAM, at every
// scale: nothing changes outside the draw area, on VRAM or on the
// high-resolution copy.
TEST_F(SwRaster, NothingIsWrittenOutsideTheDrawAreaAtAnyScale) {
  std::mt19937 rng(7);
  for (int scale = 1; scale <= 4; ++scale) {
    sw_renderer_set_scale(scale);
    for (int round = 0; round < 40; ++round) {
      const int l = int(rng() % 1024), t = int(rng() % 512);
      const int r = std::min(1023, l + int(rng() % 300)), b = std::min(511, t + int(rng() % 200));
      sw_set_draw_area(l, t, r, b);
      clear_vram(0x4321);
      int w = 0, h = 0;
      const uint16_t* hr = sw_hires_surface(&w, &h);
      std::vector<uint16_t> hr_before;
      if (hr) hr_before.assign(hr, hr + size_t(w) * size_t(h));
      auto c = [&rng] { return int(rng() % 2400) - 700; };
      for (int k = 0; k < 6; ++k) {
        const int x0 = c(), y0 = c() / 2, x1 = c(), y1 = c() / 2, x2 = c(), y2 = c() / 2;
        switch (k % 4) {
          case 0:
            sw_draw_flat_triangle(x0, y0, x1, y1, x2, y2, 0x7FFF);
            break;
          case 1:
            sw_draw_gouraud_triangle(x0, y0, 1, x1, y1, 2, x2, y2, 3);
            break;
          case 2:
            sw_draw_textured_triangle(x0, y0, 0, 0, x1, y1, 255, 0, x2, y2, 0, 255, 0, 0, 0x100);
            break;
          default:
            sw_draw_shaded_textured_triangle(x0, y0, 0, 0, 0xFFFFFF, x1, y1, 255, 0, 0x808080, x2, y2, 0, 255, 0, 0, 0,
                                             0x100, 0);
            break;
        }
      }
      for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 1024; ++x)
          if (x < l || x > r || y < t || y > b) {
            ASSERT_EQ(px(x, y), 0x4321) << x << "," << y << " scale " << scale;
          }
      if (!hr) continue;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const bool inside = x >= l * scale && x < (r + 1) * scale && y >= t * scale && y < (b + 1) * scale;
          if (!inside) {
            ASSERT_EQ(hr[size_t(y) * w + x], hr_before[size_t(y) * w + x]) << x << "," << y;
          }
        }
    }
  }
}

}  // namespace
