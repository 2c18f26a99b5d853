// Presenting through OpenGL on the test program's hidden window: pictures
// checked through the screenshot hand-over (PNG decoded with stb_image), the
// skip rule, present records, readback, CPU frames, black frames, the hold
// image and the slow-swap guard.
#include <SDL3/SDL_timer.h>
#include <SDL3/SDL_video.h>
#include <stb/stb_image.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gl_fixture.h"
#include "gpu/sw_raster.h"
#include "host/present_cadence.h"
#include "host/sw_present.h"
#include "render_gl/gl_renderer.h"
#include "render_gl_test_util.h"
#include "ui_ingame/host_osd.h"

namespace kelvantor::test::gl_present_test {
namespace {

namespace fs = std::filesystem;

struct Picture {
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;  // top row first
  uint32_t at(int x, int y) const {
    const uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
  }
};

// This process's own folder under shot_root(): ctest runs the cases side by side, and
// each removes its folder at the end.
std::string shot_dir() { return "gl_present_test_" + std::to_string(getpid()); }

class GlPresent : public GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    KelvantorV4::host_osd::reset_for_tests();
    KelvantorV4::host_osd::set_clock(&fake_now);
    s_now = 1000;
    gl_renderer_test_reset_swap_state();
    gl_renderer_test_swap_seam(nullptr);
    gl_renderer_set_display_aspect(4, 3);
    present_shot_set_headless(false);
  }
  void TearDown() override {
    GlTest::TearDown();
    gl_renderer_test_swap_seam(nullptr);
    gl_renderer_test_reset_swap_state();
    KelvantorV4::host_osd::set_clock(nullptr);
    KelvantorV4::host_osd::reset_for_tests();
    std::error_code ec;
    fs::remove_all(shot_root() / shot_dir(), ec);
    unsetenv("PSX_PRESENT_SHOT_BURST");
  }

  static uint32_t fake_now() { return s_now; }
  static int fast_swap(double* took) {
    *took = 0.0;
    return 1;
  }
  static int slow_swap(double* took) {
    *took = 300.0;
    return 1;
  }
  // The renderer up at `scale` on a patterned VRAM, the window w x h.
  void up(uint32_t seed, int scale, int w, int h) {
    vram_ = patterned_vram(seed);
    bring_up(vram_.data(), scale);
    if (w > 0) set_window(w, h);
  }
  std::vector<uint16_t> vram_;
  static inline uint32_t s_now = 1000;

  void set_window(int w, int h) {
    SDL_Window* win = gl_test_window().window();
    SDL_SetWindowSize(win, w, h);
    SDL_SyncWindow(win);
    int pw = 0, ph = 0;
    SDL_GetWindowSizeInPixels(win, &pw, &ph);
    ASSERT_EQ(pw, w);
    ASSERT_EQ(ph, h);
    // The GL drawable takes the new size at a swap (the server's notice of
    // it may lag on a loaded machine, so a few).
    for (int i = 0; i < 3; ++i) {
      gl_renderer_present_blank();
      SDL_Delay(10);
    }
  }

  // Requests a screenshot named `name`, runs `present`, and decodes the file.
  template <class F>
  Picture shot(const std::string& name, F present) {
    Picture p;
    const std::string rel = shot_dir() + "/" + name + ".png";
    const uint32_t seq = present_shot_seq();
    EXPECT_EQ(present_shot_request(rel.c_str()), 1);
    present();
    gl_renderer_render_thread_sync("present_test");
    EXPECT_EQ(present_shot_seq(), seq + 1) << "the present completed the request";
    EXPECT_EQ(present_shot_ok(), 1);
    int comp = 0;
    unsigned char* px = stbi_load((shot_root() / rel).string().c_str(), &p.w, &p.h, &comp, 3);
    if (!px) {
      ADD_FAILURE() << "no PNG for " << name;
      return p;
    }
    p.rgb.assign(px, px + size_t(p.w) * p.h * 3);
    stbi_image_free(px);
    return p;
  }

  // A VRAM rectangle (0xRRGGBB) as the renderer's surfaces hold it: each
  // 5-bit channel shifted up by three (`shown` false), or as a presenter
  // shows it: widened by bit replication like the software presenter's
  // table, 31 -> 255 (`shown` true).
  static std::vector<uint32_t> cpu_picture(const std::vector<uint16_t>& vram, int x, int y, int w, int h,
                                           bool shown = true) {
    std::vector<uint32_t> out(size_t(w) * h);
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) {
        const uint16_t p = vram[size_t(y + r) * 1024 + x + c];
        out[size_t(r) * w + c] =
            shown ? sw::argb_of(p) & 0xFFFFFFu
                  : uint32_t(p & 31) << 19 | uint32_t((p >> 5) & 31) << 11 | uint32_t((p >> 10) & 31) << 3;
      }
    return out;
  }

  static uint64_t swaps_taken() {
    uint64_t skips = 0, swaps = 0;
    gl_renderer_present_probe_take(&skips, &swaps, nullptr, nullptr);
    return swaps;
  }
};

TEST_F(GlPresent, OneToOneNearestPresentEqualsTheCpuConversion) {
  up(11, 1, 320, 240);
  const Picture p = shot("one_to_one", [] { gl_renderer_present_vram(64, 32, 320, 240, 0, 1); });
  ASSERT_EQ(p.w, 320);
  ASSERT_EQ(p.h, 240);
  const std::vector<uint32_t> cpu = cpu_picture(vram_, 64, 32, 320, 240);
  int bad = 0;
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) bad += p.at(x, y) != cpu[size_t(y) * 320 + x];
  EXPECT_EQ(bad, 0);
  // The record of that present.
  PresRecord r{};
  ASSERT_EQ(gl_renderer_pres_get(gl_renderer_pres_total() - 1, &r), 1);
  EXPECT_EQ(r.kind, 0);
  EXPECT_EQ(r.src_x, 64);
  EXPECT_EQ(r.src_w, 320);
  EXPECT_EQ(r.dst_w, 320);
  EXPECT_EQ(r.dst_h, 240);
}

TEST_F(GlPresent, LargerWindowSamplesTheInsetTexelNotAReplication) {
  up(12, 1, 960, 720);
  const int sx = 100, sy = 50;
  const Picture p = shot("inset", [&] { gl_renderer_present_vram(sx, sy, 320, 240, 0, 1); });
  ASSERT_EQ(p.w, 960);
  const std::vector<uint32_t> cpu = cpu_picture(vram_, 0, 0, 1024, 512);
  const double u0 = (sx + 0.5) / 1024.0, u1 = (sx + 320 - 0.5) / 1024.0;
  const double va = (sy + 0.5) / 512.0, vb = (sy + 240 - 0.5) / 512.0;
  int bad = 0, checked = 0, not_replicated = 0;
  for (int y = 0; y < 720; ++y) {
    const double tv = (va + (y + 0.5) / 720.0 * (vb - va)) * 512.0;
    if (std::fabs(tv - std::round(tv)) < 1e-3) continue;  // on a texel edge
    const int row = int(std::floor(tv));
    for (int x = 0; x < 960; ++x) {
      const double tu = (u0 + (x + 0.5) / 960.0 * (u1 - u0)) * 1024.0;
      if (std::fabs(tu - std::round(tu)) < 1e-3) continue;
      const int col = int(std::floor(tu));
      ++checked;
      bad += p.at(x, y) != cpu[size_t(row) * 1024 + col];
      not_replicated += col != sx + x / 3;
    }
  }
  EXPECT_GT(checked, 960 * 700);
  EXPECT_EQ(bad, 0);
  EXPECT_GT(not_replicated, 0) << "the inset picks other texels than a 3x replication";
}

TEST_F(GlPresent, OverlayReplacesPictureAtTheMarginAndTheHoldImageLacksIt) {
  up(13, 1, 320, 240);
  host_osd_push("PRESENT", 2000);
  const uint32_t* osd = nullptr;
  int32_t iw = 0, ih = 0;
  ASSERT_TRUE(host_osd_image(&osd, &iw, &ih));
  std::vector<uint32_t> image(osd, osd + size_t(iw) * ih);
  const Picture p = shot("overlay", [] { gl_renderer_present_vram(0, 0, 320, 240, 0, 1); });
  const std::vector<uint32_t> cpu = cpu_picture(vram_, 0, 0, 320, 240);
  int bad = 0;
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) {
      const bool in = x >= 8 && y >= 8 && x < 8 + iw && y < 8 + ih;
      const uint32_t want = in ? image[size_t(y - 8) * iw + (x - 8)] & 0xFFFFFFu : cpu[size_t(y) * 320 + x];
      bad += p.at(x, y) != want;
    }
  EXPECT_EQ(bad, 0);

  // Once the message is gone, the hold image shows the picture alone.
  s_now += 10000;
  host_osd_image(nullptr, nullptr, nullptr);
  ASSERT_FALSE(host_osd_image(nullptr, nullptr, nullptr));
  const Picture held = shot("held", [] { EXPECT_EQ(gl_renderer_present_hold_last(), 1); });
  int held_bad = 0;
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) held_bad += held.at(x, y) != cpu[size_t(y) * 320 + x];
  EXPECT_EQ(held_bad, 0);
}

TEST_F(GlPresent, UnchangedRectangleIsSkippedUntilSomethingInsideIsDrawn) {
  up(14, 1, 160, 120);
  ASSERT_EQ(psx_present_vsync_owns_cadence(), 0);
  base_draw_state(table());
  gl_renderer_present_vram(64, 64, 320, 240, 0, 1);
  gl_renderer_present_probe_reset();
  uint64_t skips = 0, swaps = 0;
  auto take = [&] { gl_renderer_present_probe_take(&skips, &swaps, nullptr, nullptr); };

  gl_renderer_present_vram(64, 64, 320, 240, 0, 1);
  take();
  EXPECT_EQ(skips, 1u);
  EXPECT_EQ(swaps, 0u);

  table().fill_rect(80, 80, 16, 16, 0x7C00);  // one block inside
  gl_renderer_present_vram(64, 64, 320, 240, 0, 1);
  take();
  EXPECT_EQ(skips, 0u);
  EXPECT_EQ(swaps, 1u);

  table().fill_rect(800, 400, 16, 16, 0x03E0);  // outside
  gl_renderer_present_vram(64, 64, 320, 240, 0, 1);
  take();
  EXPECT_EQ(skips, 1u);
  EXPECT_EQ(swaps, 0u);

  // Another rectangle is never a skip.
  gl_renderer_present_vram(64, 64, 256, 240, 0, 1);
  take();
  EXPECT_EQ(swaps, 1u);

  gl_renderer_invalidate_present();
  for (int i = 0; i < 9; ++i) gl_renderer_present_vram(64, 64, 256, 240, 0, 1);
  take();
  EXPECT_EQ(swaps, 8u);
  EXPECT_EQ(skips, 1u);

  gl_renderer_present_blank();
  gl_renderer_present_vram(64, 64, 256, 240, 0, 1);
  take();
  EXPECT_EQ(swaps, 2u);
  EXPECT_EQ(skips, 0u);

  const std::vector<uint32_t> frame(64 * 48, 0xFF336699u);
  gl_renderer_present(frame.data(), 64, 48, 0, 1, 0, FmvHdFrameKey{});
  gl_renderer_present_vram(64, 64, 256, 240, 0, 1);
  gl_renderer_present_vram(64, 64, 256, 240, 0, 1);
  take();
  EXPECT_EQ(swaps, 2u);
  EXPECT_EQ(skips, 1u);

  // A visible overlay keeps the present drawn.
  host_osd_push("X", 2000);
  gl_renderer_present_vram(64, 64, 256, 240, 0, 1);
  take();
  EXPECT_EQ(swaps, 1u);
  EXPECT_EQ(skips, 0u);
}

TEST_F(GlPresent, DirtyQueryAndProbeTake) {
  up(15, 1, 64, 48);
  base_draw_state(table());
  gl_renderer_present_vram(0, 0, 1024, 512, 0, 1);  // clears the whole map
  gl_renderer_present_probe_reset();
  EXPECT_EQ(gl_renderer_present_rect_dirty(0, 0, 1024, 512), 0);
  EXPECT_EQ(gl_renderer_present_rect_dirty(10, 10, 0, 10), 0);
  table().fill_rect(992, 0, 16, 16, 0x1F);  // block column 62
  EXPECT_EQ(gl_renderer_present_rect_dirty(1020, 0, 100, 16), 0) << "only block column 63 is tested";
  table().fill_rect(1008, 0, 16, 16, 0x1F);  // column 63
  EXPECT_EQ(gl_renderer_present_rect_dirty(1020, 0, 100, 16), 1);
  EXPECT_EQ(gl_renderer_present_rect_dirty(2000, 0, 10, 10), 0) << "outside VRAM counts as clean";
  EXPECT_EQ(gl_renderer_present_rect_dirty(-50, -50, 40, 40), 0);

  gl_renderer_present_vram(0, 0, 64, 64, 0, 1);
  uint64_t a = 7, b = 7, c = 7;
  int32_t f = -5;
  gl_renderer_present_probe_take(nullptr, nullptr, nullptr, nullptr);
  gl_renderer_present_probe_take(&a, &b, &c, &f);
  EXPECT_EQ(b, 1u) << "a take with null pointers changed nothing";
  EXPECT_GE(c, 2u);
  EXPECT_EQ(f, 0);
  gl_renderer_present_probe_take(&a, &b, &c, &f);
  EXPECT_EQ(a + b + c, 0u);
}

TEST_F(GlPresent, RingKeepsTheLast4096Records) {
  up(16, 1, 32, 24);
  gl_renderer_test_swap_seam(&fast_swap);
  const uint64_t base = gl_renderer_pres_total();
  for (int i = 0; i < 5000; ++i) gl_renderer_present_blank();
  ASSERT_EQ(gl_renderer_pres_total(), base + 5000);
  PresRecord r{};
  EXPECT_EQ(gl_renderer_pres_get(base + 903, &r), 0);
  ASSERT_EQ(gl_renderer_pres_get(base + 904, &r), 1);
  EXPECT_EQ(r.kind, 3);
  EXPECT_EQ(r.dst_w, 32);
  EXPECT_EQ(r.dst_h, 24);
  EXPECT_EQ(r.src_w, 0);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&r);
  EXPECT_EQ(bytes[34], 0);
  EXPECT_EQ(bytes[35], 0);
  EXPECT_EQ(gl_renderer_pres_get(base + 4999, &r), 1);
  EXPECT_EQ(gl_renderer_pres_get(base + 5000, &r), 0);
  EXPECT_EQ(gl_renderer_pres_get(base + 904, nullptr), 0);
}

TEST_F(GlPresent, ReadbackAtScaleThreeChecksCapacityAndPitch) {
  up(17, 3, 0, 0);
  GlScaleInfo info{};
  gl_renderer_scale_info(&info);
  ASSERT_EQ(info.out_scale, 3);
  std::vector<uint32_t> buf(size_t(3840 / 4 + 1) * 720, 0);
  int ow = 0, oh = 0;
  EXPECT_EQ(gl_read_display_argb(0, 0, 320, 240, buf.data(), 3840, 691199, &ow, &oh), 0);
  EXPECT_EQ(gl_read_display_argb(0, 0, 320, 240, buf.data(), 3836, 691200, &ow, &oh), 0);
  EXPECT_EQ(gl_read_display_argb(0, 0, 320, 240, buf.data(), 3842, 691200, &ow, &oh), 0);
  EXPECT_EQ(gl_read_display_argb(0, 0, 320, 240, nullptr, 3840, 691200, &ow, &oh), 0);
  EXPECT_EQ(gl_read_display_argb(1024, 0, 1, 1, buf.data(), 12, 9, nullptr, nullptr), 0);
  EXPECT_EQ(gl_read_display_argb(1023, 511, 1, 1, buf.data(), 12, 9, nullptr, nullptr), 9);
  ASSERT_EQ(gl_read_display_argb(0, 0, 320, 240, buf.data(), 3844, 691200, &ow, &oh), 691200);
  EXPECT_EQ(ow, 960);
  EXPECT_EQ(oh, 720);
  const std::vector<uint32_t> cpu = cpu_picture(vram_, 0, 0, 320, 240, false);
  int bad = 0, opaque = 0;
  for (int y = 0; y < 720; ++y)
    for (int x = 0; x < 960; ++x) {
      const uint32_t p = buf[size_t(y) * (3844 / 4) + x];
      opaque += (p >> 24) == 0xFF;
      bad += (p & 0xFFFFFFu) != cpu[size_t(y / 3) * 320 + x / 3];
    }
  EXPECT_EQ(opaque, 960 * 720) << "every pixel has alpha 255";
  EXPECT_EQ(bad, 0) << "rows in VRAM line order, each native pixel 3x3";

  // The display pictures for screenshots and the software presenter show the
  // colours widened, as every presenter does.
  const std::vector<uint32_t> shown = cpu_picture(vram_, 0, 0, 320, 240);
  std::vector<uint32_t> hires(size_t(960) * 720 * 2);
  auto shown_bad = [&](int pitch_words) {
    int n = 0;
    for (int y = 0; y < 720; ++y)
      for (int x = 0; x < 960; ++x)
        n += hires[size_t(y) * pitch_words + x] != (0xFF000000u | shown[size_t(y / 3) * 320 + x / 3]);
    return n;
  };
  EXPECT_EQ(gl_renderer_read_display_hires(0, 0, 320, 240, hires.data(), 691200, &ow, &oh), 691200);
  EXPECT_EQ(shown_bad(960), 0);
  std::fill(hires.begin(), hires.end(), 0u);
  EXPECT_EQ(gl_renderer_capture_display_hires(hires.data(), 3844, 0, 0, 320, 240), 691200);
  EXPECT_EQ(shown_bad(961), 0);
  EXPECT_EQ(gl_renderer_capture_display_hires(hires.data(), 3840, 0, 0, 320, 240), 691200);
  EXPECT_EQ(gl_renderer_capture_display_hires(hires.data(), 3836, 0, 0, 320, 240), 0) << "pitch below 3x width";
}

TEST_F(GlPresent, BlankThenHoldShowsBlackAndHoldNeedsAnImage) {
  std::vector<uint16_t> vram = patterned_vram(18);
  bring_up(vram.data(), 1);
  EXPECT_EQ(gl_renderer_present_hold_last(), 0) << "no present since start";
  set_window(320, 240);
  gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
  gl_renderer_present_blank();
  const Picture p = shot("blank_hold", [] { EXPECT_EQ(gl_renderer_present_hold_last(), 1); });
  int lit = 0;
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x) lit += p.at(x, y) != 0;
  EXPECT_EQ(lit, 0);
  gl_renderer_invalidate_present();
  EXPECT_EQ(gl_renderer_present_hold_last(), 0) << "invalidation drops the hold image";
}

TEST_F(GlPresent, CpuFramesKeepTheirLinesAndFilter) {
  std::vector<uint16_t> vram(1024 * 512, 0);
  bring_up(vram.data(), 1);
  set_window(320, 240);
  std::vector<uint32_t> frame(320 * 240);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = 0xFF000000u | uint32_t(i * 2654435761u >> 8);
  gl_renderer_set_fmv_filter(2);
  gl_renderer_set_fmv_filter(4);  // ignored
  EXPECT_EQ(gl_renderer_fmv_filter(), 2);
  gl_renderer_set_fmv_filter(0);
  const Picture full = shot("cpu_full", [&] { gl_renderer_present(frame.data(), 320, 240, 1, 1, 0, FmvHdFrameKey{}); });
  int bad = 0;
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) bad += full.at(x, y) != (frame[size_t(y) * 320 + x] & 0xFFFFFFu);
  EXPECT_EQ(bad, 0) << "cfg 0 with smooth on is nearest";

  // 176 lines occupy 176 of 240: 32 black lines above and below.
  const Picture shorter =
      shot("cpu_short", [&] { gl_renderer_present(frame.data(), 320, 176, 0, 1, 0, FmvHdFrameKey{}); });
  int black_top = 0, lit_middle = 0;
  for (int x = 0; x < 320; ++x) {
    black_top += shorter.at(x, 31) == 0 && shorter.at(x, 208) == 0;
    lit_middle += shorter.at(x, 32) == (frame[size_t(x)] & 0xFFFFFFu);
  }
  EXPECT_EQ(black_top, 320);
  EXPECT_EQ(lit_middle, 320);

  const uint64_t chroma = gl_renderer_fmv_chroma_frames();
  gl_renderer_set_fmv_chroma_smoothing(1);
  gl_renderer_present(frame.data(), 320, 240, 0, 1, 0, FmvHdFrameKey{});
  EXPECT_EQ(gl_renderer_fmv_chroma_frames(), chroma) << "not a 24-bit frame";
  gl_renderer_note_present_depth24(1);
  gl_renderer_present(frame.data(), 320, 240, 0, 1, 0, FmvHdFrameKey{});
  gl_renderer_note_present_depth24(0);
  gl_renderer_set_fmv_chroma_smoothing(0);
  EXPECT_EQ(gl_renderer_fmv_chroma_frames(), chroma + 1);
}

TEST_F(GlPresent, ScreenshotFailuresReportZeroAndStillSwap) {
  up(19, 1, 64, 48);
  fs::create_directories(shot_root() / shot_dir());
  std::ofstream(shot_root() / shot_dir() / "blocked") << "a file, not a folder";
  gl_renderer_present_probe_reset();
  const uint32_t seq = present_shot_seq();
  ASSERT_EQ(present_shot_request((shot_dir() + "/blocked/x.png").c_str()), 1);
  gl_renderer_present_blank();
  EXPECT_EQ(present_shot_seq(), seq + 1);
  EXPECT_EQ(present_shot_ok(), 0);
  EXPECT_EQ(swaps_taken(), 1u);
}

TEST_F(GlPresent, BurstCapturesConsecutivePresents) {
  up(20, 1, 64, 48);
  setenv("PSX_PRESENT_SHOT_BURST", "3", 1);
  gl_renderer_test_reset_swap_state();
  const uint32_t seq = present_shot_seq();
  ASSERT_EQ(present_shot_request((shot_dir() + "/burst/s").c_str()), 1);
  gl_renderer_present_blank();
  gl_renderer_present_blank();
  EXPECT_EQ(present_shot_seq(), seq) << "the request completes with the burst";
  gl_renderer_present_blank();
  EXPECT_EQ(present_shot_seq(), seq + 1);
  EXPECT_EQ(present_shot_ok(), 1);
  for (const char* name : {"s_00_r_f0.png", "s_01_r_f0.png", "s_02_r_f0.png"})
    EXPECT_TRUE(fs::exists(shot_root() / shot_dir() / "burst" / name)) << name;
}

TEST_F(GlPresent, SlowSwapGuardTurnsVsyncOffAndAnExplicitIntervalRearmsIt) {
  up(21, 1, 32, 24);
  gl_renderer_test_swap_seam(&slow_swap);
  gl_renderer_set_swap_interval(1);
  ASSERT_EQ(gl_renderer_get_swap_interval(), 1);
  gl_renderer_present_blank();
  gl_renderer_present_blank();
  EXPECT_EQ(g_present_vsync_disabled, 0);
  gl_renderer_present_blank();
  EXPECT_EQ(g_present_vsync_disabled, 1);
  EXPECT_EQ(gl_renderer_get_swap_interval(), 0);
  gl_renderer_present_blank();
  EXPECT_EQ(gl_renderer_slow_swap_count(), 3u) << "a disabled vsync is not counted again";

  // The player's explicit choice is honoured and the guard armed again.
  gl_renderer_set_swap_interval(1);
  EXPECT_EQ(g_present_vsync_disabled, 0);
  EXPECT_EQ(gl_renderer_get_swap_interval(), 1);
  gl_renderer_present_blank();
  gl_renderer_present_blank();
  EXPECT_EQ(g_present_vsync_disabled, 0);
  gl_renderer_present_blank();
  EXPECT_EQ(g_present_vsync_disabled, 1);
  EXPECT_EQ(gl_renderer_get_swap_interval(), 0);

  char json[1024];
  const int n = gl_renderer_swap_timing_json(json, sizeof json);
  EXPECT_GT(n, 0);
  EXPECT_EQ(std::string(json).rfind("\"measured\":0,\"gap_ms\":[0,0,", 0), 0u) << json;
}

TEST_F(GlPresent, SettingsRefuseBadValues) {
  EXPECT_EQ(gl_renderer_set_display_aspect(0, 9), 4);
  EXPECT_EQ(gl_renderer_set_display_aspect(16, -1), 4);
  EXPECT_EQ(gl_renderer_set_bezel(nullptr, 10, 10), 1);
  const uint8_t px[4] = {1, 2, 3, 4};
  EXPECT_EQ(gl_renderer_set_bezel(px, 0, 1), 1);
  EXPECT_EQ(gl_renderer_has_bezel(), 0);
  EXPECT_EQ(gl_renderer_present_hold_last(), 0) << "no context";
  EXPECT_EQ(gl_renderer_get_swap_interval(), -2) << "no context";
  std::vector<uint16_t> vram = patterned_vram(22);
  bring_up(vram.data(), 1);
  EXPECT_EQ(gl_renderer_set_bezel(px, 1, 1), 1);
  EXPECT_EQ(gl_renderer_has_bezel(), 1);
  EXPECT_EQ(gl_renderer_set_bezel(px, 0, 0), 1);
  EXPECT_EQ(gl_renderer_has_bezel(), 0);
  int num = 21, den = 9;
  EXPECT_EQ(gl_renderer_fit_wide_aspect(320, &num, &den), 0) << "the 1x surface holds 21:9";
  EXPECT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 0) << "no widescreen target";
}

}  // namespace
}  // namespace kelvantor::test::gl_present_test
