// The arithmetic of presentation as tables: window fit, aspect, reduction,
// texture insets, scanline gate, overlay placement, rewind slide, CPU, HD
// and hold fits, the widescreen limit and the burst length.
#include "render_gl/gl_present_fit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

TEST(PresentFit, WindowFitAndWhenTheWindowIsCleared) {
  struct Row {
    int ww, wh, num, den;
    bool force;
    PresentRect want;
    bool clear;
  };
  const Row rows[] = {
      {1280, 1000, 4, 3, false, {0, 20, 1280, 960}, true},
      {1000, 960, 4, 3, false, {0, 105, 1000, 750}, true},
      {1280, 960, 4, 3, false, {0, 0, 1280, 960}, false},
      {1920, 1080, 4, 3, false, {240, 0, 1440, 1080}, true},
      {1920, 1080, 16, 9, false, {0, 0, 1920, 1080}, false},
      {1920, 1080, 16, 9, true, {240, 0, 1440, 1080}, true},
      {640, 480, 0, 9, false, {0, 0, 640, 480}, false},  // bad aspect: 4:3
      {641, 481, 4, 3, false, {0, 0, 641, 480}, true},   // truncating
      {0, 480, 4, 3, false, {0, 0, 0, 0}, true},         // no window: nothing
      {640, 0, 4, 3, false, {0, 0, 0, 0}, true},
  };
  for (const Row& r : rows) {
    const PresentFit f = present_fit_window(r.ww, r.wh, r.num, r.den, r.force);
    EXPECT_EQ(f.rect.x, r.want.x) << r.ww << "x" << r.wh;
    EXPECT_EQ(f.rect.y, r.want.y) << r.ww << "x" << r.wh;
    EXPECT_EQ(f.rect.w, r.want.w) << r.ww << "x" << r.wh;
    EXPECT_EQ(f.rect.h, r.want.h) << r.ww << "x" << r.wh;
    if (r.ww > 0 && r.wh > 0) {
      EXPECT_EQ(f.clear, r.clear) << r.ww << "x" << r.wh;
    }
  }
}

TEST(PresentFit, DisplayAspectFallsBackToFourThree) {
  const int cases[][4] = {{0, 9, 4, 3}, {16, -1, 4, 3}, {-1, -1, 4, 3}, {16, 9, 16, 9}, {8, 3, 8, 3}};
  for (const auto& c : cases) {
    int n = c[0], d = c[1];
    present_sanitize_aspect(&n, &d);
    EXPECT_EQ(n, c[2]);
    EXPECT_EQ(d, c[3]);
  }
}

TEST(PresentFit, AreaResolveOnlyWhenReducedAtRaisedScale) {
  struct Row {
    int scale, sw, sh, dw, dh;
    bool reduce;
  };
  const Row rows[] = {
      {4, 320, 240, 960, 720, true},    // 1280/960 = 1.33
      {4, 320, 240, 1280, 960, false},  // 1.0
      {1, 320, 240, 100, 75, false},    // never at scale 1
      {2, 320, 240, 512, 480, false},   // 1.25 exactly: not more
      {2, 320, 240, 511, 480, true},   {4, 320, 240, 0, 720, false},
  };
  for (const Row& r : rows)
    EXPECT_EQ(present_reduce(r.scale, r.sw, r.sh, r.dw, r.dh), r.reduce) << r.scale << " " << r.dw;
}

TEST(PresentFit, TextureInsetAndRowOrder) {
  float uv[4];
  present_uv_rect(64, 32, 320, 240, 1024.0f, 512.0f, 1, true, uv);
  EXPECT_FLOAT_EQ(uv[0], 64.5f / 1024.0f);
  EXPECT_FLOAT_EQ(uv[1], 32.5f / 512.0f);
  EXPECT_FLOAT_EQ(uv[2], 383.5f / 1024.0f);
  EXPECT_FLOAT_EQ(uv[3], 271.5f / 512.0f);
  present_uv_rect(64, 32, 320, 240, 1024.0f, 512.0f, 4, true, uv);
  EXPECT_FLOAT_EQ(uv[0], 64.125f / 1024.0f) << "an eighth at scale 4";
  present_uv_rect(0, 0, 100, 50, 100.0f, 50.0f, 1, false, uv);
  EXPECT_FLOAT_EQ(uv[1], 49.5f / 50.0f) << "bottom-up copy: the top edge reads the last row";
  EXPECT_FLOAT_EQ(uv[3], 0.5f / 50.0f);
}

// Where each window pixel of a drawn present samples, in surface pixels: a
// nearest picture drawn one window pixel per surface pixel samples every
// pixel at its centre (the inset's first column sat 1/(2 dw) before the next
// surface pixel, over the edge at a GPU's sub-texel precision); a filtered
// or resized one keeps the inset rectangle.
TEST(PresentFit, OneToOneNearestPresentsSampleSurfacePixelCentres) {
  struct Row {
    int sx, sw, scale, dw;
    bool linear, centred;
  } const rows[] = {
      {0, 320, 1, 320, false, true},   {64, 640, 1, 640, false, true},  {100, 256, 2, 512, false, true},
      {0, 368, 3, 1104, false, true},  {0, 320, 1, 320, true, false},   {0, 320, 1, 960, false, false},
      {0, 320, 2, 320, false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.sx << " " << r.sw << " x" << r.scale << " into " << r.dw
                                    << (r.linear ? " linear" : " nearest"));
    const float tex_w = 1024.0f * float(r.scale);
    float uv[4], inset[4];
    present_uv_rect_drawn(r.sx, 8, r.sw, 240, 1024.0f, 512.0f, r.scale, true, r.dw, 240 * r.dw / r.sw, r.linear, uv);
    present_uv_rect(r.sx, 8, r.sw, 240, 1024.0f, 512.0f, r.scale, true, inset);
    if (!r.centred) {
      for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(uv[k], inset[k]);
      continue;
    }
    double worst = 1.0;
    for (int i = 0; i < r.dw; ++i) {
      const double t = (uv[0] + (i + 0.5) / r.dw * (uv[2] - uv[0])) * tex_w;  // surface pixels
      EXPECT_EQ(int(std::floor(t)), r.sx * r.scale + i);
      worst = std::min(worst, std::min(t - std::floor(t), std::ceil(t) - t));
    }
    EXPECT_NEAR(worst, 0.5, 1e-3) << "every sample at a pixel centre";
    const double top = (uv[1] + 0.5 / (240.0 * r.scale) * (uv[3] - uv[1])) * 512.0 * r.scale;
    EXPECT_NEAR(top - std::floor(top), 0.5, 1e-3) << "the first row too";
  }
}

TEST(PresentFit, ScanlinesFadeInBetweenOneAndTwoPixelsPerLine) {
  EXPECT_FLOAT_EQ(present_scanline_gate(240, 240), 0.0f);
  EXPECT_FLOAT_EQ(present_scanline_gate(360, 240), 0.5f);
  EXPECT_FLOAT_EQ(present_scanline_gate(480, 240), 1.0f);
  EXPECT_FLOAT_EQ(present_scanline_gate(1080, 240), 1.0f);
  EXPECT_FLOAT_EQ(present_scanline_gate(120, 240), 0.0f);
  EXPECT_FLOAT_EQ(present_scanline_gate(480, 0), 0.0f);
}

TEST(PresentFit, OverlayScaleMarginAndPlacement) {
  const int rows[][3] = {{480, 1, 8}, {240, 1, 8}, {1080, 2, 16}, {5000, 8, 64}, {959, 1, 8}, {960, 2, 16}};
  for (const auto& r : rows) {
    const OverlayLayout l = present_overlay_layout(r[0]);
    EXPECT_EQ(l.scale, r[1]) << r[0];
    EXPECT_EQ(l.margin, r[2]) << r[0];
  }
  EXPECT_EQ(present_overlay_right_x(640, 100, 8), 532);
  EXPECT_EQ(present_overlay_right_x(100, 100, 8), 8) << "no room: at the margin";
  EXPECT_EQ(present_overlay_centre_y(480, 80, 8), 200);
  EXPECT_EQ(present_overlay_centre_y(40, 80, 8), 8);
}

TEST(PresentFit, RewindStripRisesWithTheSlide) {
  int hs = 0, y = 0;
  present_rewind_strip(64, 480, 0.0f, &hs, &y);
  EXPECT_EQ(hs, 64);
  EXPECT_EQ(y, 480) << "slide 0: below the window";
  present_rewind_strip(64, 480, 0.5f, &hs, &y);
  EXPECT_EQ(y, 448) << "half the strip shows at the bottom";
  present_rewind_strip(64, 960, 1.0f, &hs, &y);
  EXPECT_EQ(hs, 128);
  EXPECT_EQ(y, 832);
  present_rewind_strip(8, 400, 1.0f, &hs, &y);  // 3200 < 3840: own height
  EXPECT_EQ(hs, 8);
  EXPECT_EQ(y, 392);
}

TEST(PresentFit, CpuFramesShortLinesVisibleWidthAndHd) {
  struct Row {
    int ww, wh, w, h, visible;
    PresentRect want;
  };
  const Row rows[] = {
      {1280, 960, 320, 176, 0, {0, 128, 1280, 704}},
      {1280, 960, 320, 192, 0, {0, 0, 1280, 960}},   // 192 lines fill the height
      {1280, 960, 320, 191, 0, {0, 98, 1280, 764}},  // 191 do not
      {640, 480, 320, 240, 0, {0, 0, 640, 480}},
      {640, 480, 320, 240, 160, {0, 0, 320, 480}},
      {640, 480, 640, 1, 0, {0, 239, 640, 2}},
      {640, 480, 320, 240, 320, {0, 0, 640, 480}},  // whole width
  };
  for (const Row& r : rows) {
    const CpuFrameFit f = present_fit_cpu_frame(r.ww, r.wh, 4, 3, true, r.w, r.h, r.visible);
    EXPECT_EQ(f.rect.x, r.want.x) << r.h << " " << r.visible;
    EXPECT_EQ(f.rect.y, r.want.y) << r.h << " " << r.visible;
    EXPECT_EQ(f.rect.w, r.want.w) << r.h << " " << r.visible;
    EXPECT_EQ(f.rect.h, r.want.h) << r.h << " " << r.visible;
  }
  const CpuFrameFit half = present_fit_cpu_frame(640, 480, 4, 3, true, 320, 240, 160);
  EXPECT_TRUE(half.visible_cut);
  EXPECT_FLOAT_EQ(half.right, 0.5f);
  const PresentRect hd = present_fit_hd_frame(1280, 960, 1920, 800);
  EXPECT_EQ(hd.x, 0);
  EXPECT_EQ(hd.y, 213);
  EXPECT_EQ(hd.w, 1280);
  EXPECT_EQ(hd.h, 533);
  EXPECT_EQ(present_fit_hd_frame(0, 960, 1920, 800).w, 0);
}

TEST(PresentFit, HoldCopyRefit) {
  struct Row {
    int iw, ih, ww, wh;
    PresentRect want;
  };
  const Row rows[] = {
      {1000, 500, 1000, 1000, {0, 250, 1000, 500}},
      {1000, 500, 500, 500, {0, 125, 500, 250}},
      {1000, 500, 2000, 1000, {0, 0, 2000, 1000}},
      {500, 1000, 1000, 1000, {250, 0, 500, 1000}},
  };
  for (const Row& r : rows) {
    const PresentRect p = present_fit_hold_copy(r.iw, r.ih, r.ww, r.wh);
    EXPECT_EQ(p.x, r.want.x);
    EXPECT_EQ(p.y, r.want.y);
    EXPECT_EQ(p.w, r.want.w);
    EXPECT_EQ(p.h, r.want.h);
  }
}

TEST(PresentFit, WideAspectLimitedByTheSurface) {
  struct Row {
    int max_dim, scale, base, num, den, ret, want_num, want_den;
  };
  const Row rows[] = {
      {8192, 16, 320, 16, 9, 0, 16, 9},                                     // needs 426 of 512
      {8192, 16, 320, 21, 9, 1, 511, 240}, {4096, 16, 320, 4, 3, 1, 4, 3},  // 4096 < 16*512: no surface
      {4096, 16, 320, 16, 9, 1, 4, 3},     {16384, 1, 320, 21, 9, 0, 21, 9},
      {0, 1, 320, 21, 9, 0, 21, 9},    // no limit known
      {8192, 16, 0, 21, 9, 0, 21, 9},  // no base width
  };
  for (const Row& r : rows) {
    int n = r.num, d = r.den;
    EXPECT_EQ(present_fit_wide_aspect(r.max_dim, r.scale, 0, r.base, &n, &d), r.ret) << r.max_dim << " " << r.num;
    EXPECT_EQ(n, r.want_num) << r.max_dim << " " << r.num;
    EXPECT_EQ(d, r.want_den) << r.max_dim << " " << r.num;
  }
  EXPECT_EQ(present_fit_wide_aspect(8192, 16, 0, 320, nullptr, nullptr), 0);
}

TEST(PresentFit, BurstLength) {
  EXPECT_EQ(present_shot_burst_length(nullptr), 0);
  EXPECT_EQ(present_shot_burst_length("500"), 240);
  EXPECT_EQ(present_shot_burst_length("3"), 3);
  EXPECT_EQ(present_shot_burst_length("-4"), 0);
  EXPECT_EQ(present_shot_burst_length("many"), 0);
  EXPECT_EQ(present_shot_burst_length(""), 0);
}

}  // namespace
