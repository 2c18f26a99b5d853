// Presentation of the Vulkan renderer: the letterbox, CPU band, overlay
// placement and wide-aspect tables; window pixels read back with XGetImage
// on the window's own X connection (the one the presenter's upload travels
// on, cadence 0, so the read follows the present); overlays from test
// producers; resize and a zero-size surface; the per-present records.
#include <SDL3/SDL.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gpu/color_lut.h"
#include "gpu/sw_renderer.h"
#include "render_gl/gl_api.h"
#include "render_gl/gl_renderer.h"
#include "render_vk/vk_internal.h"
#include "support/backend_diff_rows.h"
#include "support/gl_window.h"
#include "ui_ingame/host_osd.h"
#include "render_vk_test_util.h"
#include "vk_fixture.h"

namespace kelvantor::test::vk_present_test {
namespace {

using vkr::OverlayKind;

// ---- Pure tables ----

TEST(VkPresentTables, Letterbox) {
  struct Row {
    int W, H, num, den, x, y, w, h;
  } rows[] = {
      {1920, 1080, 4, 3, 240, 0, 1440, 1080},   // pillarbox
      {1280, 1024, 4, 3, 0, 32, 1280, 960},     // letterbox rows 32..992
      {640, 480, 4, 3, 0, 0, 640, 480},         // exact
      {1920, 1080, 16, 9, 0, 0, 1920, 1080},    // 16:9 fills
      {1000, 1000, 16, 9, 0, 219, 1000, 562},   // division toward zero
      {1920, 1080, 0, 9, 240, 0, 1440, 1080},   // a bad aspect is 4:3
      {1, 1, 4, 3, 0, 0, 1, 0},                 // tiny surface: nothing drawn
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.W << "x" << r.H << " " << r.num << ":" << r.den);
    const vkr::Letterbox b = vkr::letterbox(r.W, r.H, r.num, r.den);
    EXPECT_EQ(b.x, r.x);
    EXPECT_EQ(b.y, r.y);
    EXPECT_EQ(b.w, r.w);
    EXPECT_EQ(b.h, r.h);
  }
}

TEST(VkPresentTables, DisplayAspectFallsBackTo43AndForceWins) {
  vk_renderer_set_display_aspect(16, 9);
  EXPECT_EQ(vkr::s_aspect_num, 16);
  EXPECT_EQ(vkr::s_aspect_den, 9);
  for (auto bad : {std::pair{0, 9}, std::pair{16, 0}, std::pair{-4, 3}}) {
    vk_renderer_set_display_aspect(16, 9);
    vk_renderer_set_display_aspect(bad.first, bad.second);
    EXPECT_EQ(vkr::s_aspect_num, 4);
    EXPECT_EQ(vkr::s_aspect_den, 3);
  }
}

TEST(VkPresentTables, CpuBand) {
  const vkr::Letterbox full = vkr::letterbox(1920, 1080, 4, 3);
  struct Row {
    int lines, y, h;
  } rows[] = {{224, 36, 1008}, {1, 538, 4}, {240, 0, 1080}, {480, 0, 1080}, {239, 2, 1075}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.lines);
    const vkr::CpuBand b = vkr::cpu_band(full, r.lines);
    EXPECT_EQ(b.y, r.y);
    EXPECT_EQ(b.h, r.h);
  }
  // A band inside a letterboxed rectangle starts from its top.
  const vkr::CpuBand b = vkr::cpu_band(vkr::letterbox(1280, 1024, 4, 3), 224);
  EXPECT_EQ(b.h, 896);
  EXPECT_EQ(b.y, 32 + 32);
}

TEST(VkPresentTables, OverlayPlacement) {
  struct Row {
    const char* what;
    OverlayKind kind;
    int W, H, w, h;
    float slide;
    int x, y, cw, ch, src_row;
  } rows[] = {
      {"osd", OverlayKind::kOsd, 1920, 1080, 100, 20, 0, 8, 8, 100, 20, 0},
      {"osd clipped", OverlayKind::kOsd, 100, 20, 300, 40, 0, 8, 8, 92, 12, 0},
      {"osd off screen", OverlayKind::kOsd, 6, 6, 10, 10, 0, 8, 8, 0, 0, 0},
      {"volume", OverlayKind::kVolume, 1920, 1080, 40, 200, 0, 1872, 440, 40, 200, 0},
      {"volume too wide and tall", OverlayKind::kVolume, 100, 100, 95, 120, 0, 8, 8, 92, 92, 0},
      {"rewind half", OverlayKind::kRewind, 1920, 1080, 400, 100, 0.5f, 760, 1030, 400, 50, 0},
      {"rewind full", OverlayKind::kRewind, 1920, 1080, 400, 100, 1.0f, 760, 980, 400, 100, 0},
      {"rewind slide 0", OverlayKind::kRewind, 1920, 1080, 400, 100, 0.0f, 760, 1080, 0, 0, 0},
      {"rewind wider than screen", OverlayKind::kRewind, 300, 1080, 400, 100, 1.0f, 0, 980, 300, 100, 0},
      {"rewind taller than screen", OverlayKind::kRewind, 640, 80, 400, 100, 1.0f, 120, 0, 400, 80, 20},
      {"menu", OverlayKind::kMenu, 1920, 1080, 600, 400, 0, 660, 340, 600, 400, 0},
      {"menu wider than screen", OverlayKind::kMenu, 1920, 1080, 2000, 50, 0, 0, 515, 1920, 50, 0},
      {"rec", OverlayKind::kRec, 1920, 1080, 40, 16, 0, 1872, 8, 40, 16, 0},
      {"rec too wide", OverlayKind::kRec, 40, 1080, 40, 16, 0, 8, 8, 32, 16, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const vkr::OverlayPlace p = vkr::overlay_place(r.kind, r.W, r.H, r.w, r.h, r.slide);
    EXPECT_EQ(p.w, r.cw);
    EXPECT_EQ(p.h, r.ch);
    if (r.cw > 0) {
      EXPECT_EQ(p.x, r.x);
      EXPECT_EQ(p.y, r.y);
      EXPECT_EQ(p.src_row, r.src_row);
      // Never outside the image.
      EXPECT_LE(p.x + p.w, r.W);
      EXPECT_LE(p.y + p.h, r.H);
    }
  }
}

TEST(VkPresentTables, WideAspect) {
  struct Row {
    int wide_w, offset, num, den;
  } rows[] = {{432, 56, 1728, 960}, {432, 0, 1728, 1296}, {100, 60, 400, 300}, {480, 48, 1920, 1152}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.wide_w);
    int num = 0, den = 0;
    vkr::wide_aspect(r.wide_w, r.offset, &num, &den);
    EXPECT_EQ(num, r.num);
    EXPECT_EQ(den, r.den);
  }
  // A 432-wide surface with 56-column margins: its 4:3 middle is 320 wide,
  // so 1920x1080 shows it 1920 wide (16:9 overall), 1080 high.
  int num = 0, den = 0;
  vkr::wide_aspect(432, 56, &num, &den);
  const vkr::Letterbox b = vkr::letterbox(1920, 1080, num, den);
  EXPECT_EQ(b.w, 1920);
  EXPECT_EQ(b.h, 1066);
}

// ---- Window pixels ----

// A shown Vulkan window at the screen's origin.
class ShownVkWindow {
 public:
  ShownVkWindow(int w, int h) {
    window_ = SDL_CreateWindow("kelvantor present test", w, h, SDL_WINDOW_VULKAN | SDL_WINDOW_BORDERLESS);
    if (!window_) return;
    SDL_SetWindowPosition(window_, 0, 0);
    SDL_ShowWindow(window_);
    SDL_SyncWindow(window_);
  }
  ~ShownVkWindow() {
    if (window_) SDL_DestroyWindow(window_);
  }
  SDL_Window* get() const { return window_; }

 private:
  SDL_Window* window_ = nullptr;
};

constexpr uint16_t kWhite = 0x7FFF;

class VkPresent : public VkTest {
 protected:
  void open_window(int w, int h) {
    win_ = std::make_unique<ShownVkWindow>(w, h);
    ASSERT_NE(win_->get(), nullptr) << SDL_GetError();
    // Immediate presents: the upload happens inside the present call.
    vk_renderer_set_present_mode(0);
    bring_up_on(win_->get(), vram_.data(), scale_);
  }
  void TearDown() override {
    vk_renderer_test_overlays(nullptr);
    vk_renderer_test_zero_extent(0);
    vk_renderer_test_fail_present_pass(0);
    VkTest::TearDown();
    win_.reset();
  }
  uint32_t at(int x, int y) const { return px_[size_t(y) * size_t(pw_) + size_t(x)]; }
  void read() {
    px_ = read_window_pixels(win_->get(), &pw_, &ph_);
    ASSERT_FALSE(px_.empty()) << "XGetImage failed";
  }
  // A four-colour VRAM picture 320x240 at (0, 0).
  void quadrants() {
    VK_BACKEND.draw_flat_rect(0, 0, 160, 120, kRed);
    VK_BACKEND.draw_flat_rect(160, 0, 160, 120, kGreen);
    VK_BACKEND.draw_flat_rect(0, 120, 160, 120, kBlue);
    VK_BACKEND.draw_flat_rect(160, 120, 160, 120, kWhite);
  }
  // Black outside x0..x1 (exclusive end), the quadrant colours inside.
  void expect_quadrants(int x0, int x1, int y0, int y1) {
    const int w = x1 - x0, h = y1 - y0;
    for (int y : {y0, y0 + h / 2 - 2, y1 - 1}) {
      if (x0 > 0) {
        EXPECT_EQ(at(x0 - 1, y), 0u) << y;
      }
      if (x1 < pw_) {
        EXPECT_EQ(at(x1, y), 0u) << y;
      }
    }
    EXPECT_TRUE(near(at(x0 + w / 4, y0 + h / 4), 0xFF0000)) << std::hex << at(x0 + w / 4, y0 + h / 4);
    EXPECT_TRUE(near(at(x0 + 3 * w / 4, y0 + h / 4), 0x00FF00)) << std::hex << at(x0 + 3 * w / 4, y0 + h / 4);
    EXPECT_TRUE(near(at(x0 + w / 4, y0 + 3 * h / 4), 0x0000FF)) << std::hex << at(x0 + w / 4, y0 + 3 * h / 4);
    EXPECT_TRUE(near(at(x0 + 3 * w / 4, y0 + 3 * h / 4), 0xFFFFFF));
    // The picture's edges reach the letterbox edges.
    EXPECT_TRUE(near(at(x0, y0), 0xFF0000)) << std::hex << at(x0, y0);
    EXPECT_TRUE(near(at(x1 - 1, y1 - 1), 0xFFFFFF)) << std::hex << at(x1 - 1, y1 - 1);
  }

  std::vector<uint16_t> vram_ = std::vector<uint16_t>(1024 * 512, 0);
  int scale_ = 1;
  std::unique_ptr<ShownVkWindow> win_;
  std::vector<uint32_t> px_;
  int pw_ = 0, ph_ = 0;
};

TEST_F(VkPresent, VramPictureIsLetterboxedOnThePresentPassAndTheBlitPath) {
  for (int blit = 0; blit < 2; ++blit) {
    SCOPED_TRACE(blit ? "blit" : "present pass");
    vk_renderer_test_fail_present_pass(blit);
    testing::internal::CaptureStdout();
    ASSERT_NO_FATAL_FAILURE(open_window(1920, 1080));
    quadrants();
    ASSERT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
    ASSERT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(vk_renderer_test_present_pass_failed(), blit);
    const std::string line = "kelvantor: vulkan: present pass unavailable, using blit\n";
    const size_t first = out.find(line);
    EXPECT_EQ(first != std::string::npos, blit == 1) << out;
    if (blit) {
      EXPECT_EQ(out.find(line, first + 1), std::string::npos) << "printed twice";
    }
    ASSERT_NO_FATAL_FAILURE(read());
    ASSERT_EQ(pw_, 1920);
    ASSERT_EQ(ph_, 1080);
    expect_quadrants(240, 1680, 0, 1080);
    shut_down();
    win_.reset();
  }
}

TEST_F(VkPresent, HigherScaleAndForcedAspect) {
  scale_ = 2;
  ASSERT_NO_FATAL_FAILURE(open_window(1280, 1024));
  quadrants();
  // 16:9 asked, 4:3 forced: rows 32..992 of a 1280x1024 window.
  vk_renderer_set_display_aspect(16, 9);
  ASSERT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 1), 1);
  ASSERT_NO_FATAL_FAILURE(read());
  expect_quadrants(0, 1280, 32, 992);
  // Without the force, 16:9: rows 152..872.
  ASSERT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
  ASSERT_NO_FATAL_FAILURE(read());
  expect_quadrants(0, 1280, 152, 872);
  vk_renderer_set_display_aspect(4, 3);
}

// ---- Higher scale against the OpenGL renderer ----

// The OpenGL side's table: uploads and pixel writes also land in the image it
// was brought up on, as the GPU core keeps its own copy (the renderer reads
// texture pages from it).
uint16_t* g_gl_image = nullptr;
GrBackend g_gl_inner;

void gl_transfer_in(int x, int y, int w, int h, const uint16_t* px) {
  for (int r = 0; g_gl_image && px && r < h; ++r)
    for (int c = 0; c < w; ++c) g_gl_image[size_t(((y + r) & 511) * 1024 + ((x + c) & 1023))] = px[r * w + c];
  g_gl_inner.vram_transfer_in(x, y, w, h, px);
}

void gl_write(int x, int y, uint16_t v) {
  if (g_gl_image) g_gl_image[size_t((y & 511) * 1024 + (x & 1023))] = v;
  g_gl_inner.vram_write(x, y, v);
}

// The OpenGL side (`gl` over `gl_vram`) and the Vulkan one (over `vk_vram`)
// start from `image`, staged again in full, and run `seq` from the base
// drawing state with the test textures uploaded.
void run_on_both(const std::vector<uint16_t>& image, std::vector<uint16_t>* gl_vram, const GrBackend& gl,
                 std::vector<uint16_t>* vk_vram, const Seq& seq) {
  std::copy(image.begin(), image.end(), gl_vram->begin());
  std::copy(image.begin(), image.end(), vk_vram->begin());
  gl_renderer_restage_vram_after_savestate();
  vk_renderer_restage_vram_after_savestate();
  for (const GrBackend* b : {&gl, static_cast<const GrBackend*>(&VK_BACKEND)}) {
    base_draw_state(*b);
    upload_diff_textures(*b);
    seq(*b);
  }
}

// 0xRRGGBB back to a 15-bit colour (the mask bit is not shown).
uint16_t to15(uint32_t rgb) {
  return uint16_t((rgb >> 19 & 31) | (rgb >> 11 & 31) << 5 | (rgb >> 3 & 31) << 10);
}

// The VRAM rectangle w x h at the origin, `scale` times larger, nearest.
std::vector<uint16_t> upscaled15(const std::vector<uint16_t>& vram, int w, int h, int scale) {
  std::vector<uint16_t> out(size_t(w * scale) * size_t(h * scale));
  for (int y = 0; y < h * scale; ++y)
    for (int x = 0; x < w * scale; ++x) out[size_t(y) * size_t(w * scale) + x] = vram[size_t(y / scale) * 1024 + x / scale] & 0x7FFF;
  return out;
}

// Every shared drawing sequence at scales 2 and 3: a 400x300 display area
// shown nearest in a window of that size times the scale. The Vulkan window
// pixels and the OpenGL renderer's read-back of the same area match under
// the row's tolerance, a neighbouring texel lying up to scale times farther.
TEST_F(VkPresent, HigherScaleWindowMatchesTheOpenGlRenderer) {
  constexpr int kW = 400, kH = 300;
  HiddenGlWindow gl_window;
  std::string error;
  ASSERT_TRUE(gl_window.open(&error)) << error;
  const std::vector<DiffRow> rows = backend_diff_rows();
  // The start images first: the software renderer is the hardware
  // renderers' CPU side once they are up.
  std::vector<std::vector<uint16_t>> starts;
  for (size_t i = 0; i < rows.size(); ++i) starts.push_back(diff_run_sw([](const GrBackend&) {}, uint32_t(300 + i)));
  for (int scale = 2; scale <= 3; ++scale) {
    SCOPED_TRACE(testing::Message() << scale << "x");
    const int pw = kW * scale, ph = kH * scale;
    std::vector<uint16_t> gl_vram(1024 * 512);
    GL_BACKEND.set_scale(scale);
    GL_BACKEND.init(gl_vram.data());
    ASSERT_TRUE(gl_renderer_init_context(gl_window.window()));
    g_gl_image = gl_vram.data();
    g_gl_inner = *gl_backend_get();
    GrBackend gl = g_gl_inner;
    gl.vram_transfer_in = gl_transfer_in;
    gl.vram_write = gl_write;
    scale_ = scale;
    ASSERT_NO_FATAL_FAILURE(open_window(pw, ph));
    int compared = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
      const DiffRow& row = rows[i];
      // The Vulkan renderer does not dither.
      if (std::string(row.name).find("dither") != std::string::npos) continue;
      SCOPED_TRACE(row.name);
      const uint32_t seed = uint32_t(300 + i);
      const std::vector<uint16_t>& start = starts[i];
      // Both sides start from the seeded image.
      run_on_both(patterned_vram(seed), &gl_vram, gl, &vram_, row.seq);
      gl_renderer_sync_cpu();
      std::vector<uint32_t> gl_px(size_t(pw) * size_t(ph));
      int ow = 0, oh = 0;
      ASSERT_EQ(gl_read_display_argb(0, 0, kW, kH, gl_px.data(), pw * 4, pw * ph, &ow, &oh), pw * ph);
      ASSERT_EQ(ow, pw);
      ASSERT_EQ(oh, ph);
      ASSERT_EQ(vk_renderer_present_vram(0, 0, kW, kH, 0, 1), 1);
      ASSERT_NO_FATAL_FAILURE(read());
      ASSERT_EQ(pw_, pw);
      ASSERT_EQ(ph_, ph);
      std::vector<uint16_t> vk15(px_.size()), gl15(gl_px.size());
      for (size_t p = 0; p < px_.size(); ++p) vk15[p] = to15(px_[p]);
      for (size_t p = 0; p < gl_px.size(); ++p) gl15[p] = to15(gl_px[p]);
      EXPECT_TRUE(picture_compare(row.tol, upscaled15(start, kW, kH, scale), vk15, gl15, pw, ph,
                                  row.texel_px * scale));
      ++compared;
    }
    EXPECT_GT(compared, 40);
    g_gl_image = nullptr;
    gl_renderer_shutdown();
    GL_BACKEND.set_scale(1);
    shut_down();
    win_.reset();
  }
}

// ---- The three presenters at 1x ----

// The OpenGL window as the last present drew it (0xRRGGBB, top row first),
// read where the swap would happen.
std::vector<uint32_t> g_gl_shown;
int g_gl_shown_w = 0, g_gl_shown_h = 0;
int reading_gl_swap(double* took) {
  *took = 0.0;
  std::vector<uint8_t> rgba(size_t(g_gl_shown_w) * size_t(g_gl_shown_h) * 4);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(0, 0, g_gl_shown_w, g_gl_shown_h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  g_gl_shown.assign(rgba.size() / 4, 0);
  for (int y = 0; y < g_gl_shown_h; ++y)
    for (int x = 0; x < g_gl_shown_w; ++x) {
      const uint8_t* p = &rgba[(size_t(g_gl_shown_h - 1 - y) * g_gl_shown_w + x) * 4];
      g_gl_shown[size_t(y) * g_gl_shown_w + x] = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
  return 1;
}

// The software presenter's picture of a VRAM rectangle at the origin
// (0xRRGGBB): its own conversion of the displayed pixels, raw screen.
std::vector<uint32_t> software_shown(const std::vector<uint16_t>& vram, int w, int h) {
  gpu_set_screen_kind(0);
  GpuDisplayInfo info{};
  info.width = w;
  info.height = h;
  std::vector<uint32_t> out(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t r = 0, g = 0, b = 0;
      gpu_display_pixel_rgb_in(vram.data(), &info, x, y, &r, &g, &b);
      out[size_t(y) * w + x] = uint32_t(r) << 16 | uint32_t(g) << 8 | b;
    }
  return out;
}

// The OpenGL renderer up at 1x on its own window of `w` x `h` beside the
// Vulkan one, its swaps read back.
class ThreePresenters : public VkPresent {
 protected:
  static constexpr int kW = 640, kH = 480;
  void SetUp() override {
    VkPresent::SetUp();
    std::string error;
    ASSERT_TRUE(gl_window_.open(&error)) << error;
    int w = 0, h = 0;
    SDL_GetWindowSizeInPixels(gl_window_.window(), &w, &h);
    ASSERT_EQ(w, kW);
    ASSERT_EQ(h, kH);
    GL_BACKEND.set_scale(1);
    GL_BACKEND.init(gl_vram_.data());
    ASSERT_TRUE(gl_renderer_init_context(gl_window_.window()));
    gl_renderer_set_display_aspect(4, 3);
    g_gl_image = gl_vram_.data();
    g_gl_inner = *gl_backend_get();
    gl_ = g_gl_inner;
    gl_.vram_transfer_in = gl_transfer_in;
    gl_.vram_write = gl_write;
    g_gl_shown_w = kW;
    g_gl_shown_h = kH;
    gl_renderer_test_swap_seam(reading_gl_swap);
    ASSERT_NO_FATAL_FAILURE(open_window(kW, kH));
  }
  void TearDown() override {
    gl_renderer_test_swap_seam(nullptr);
    g_gl_image = nullptr;
    gl_renderer_shutdown();
    VkPresent::TearDown();
  }
  // Both renderers start from `image` and run `seq`; the two windows show
  // the display w x h at the origin (by default the whole 640 x 480 at 1x),
  // nearest or filtered.
  void run_both(const std::vector<uint16_t>& image, const Seq& seq, std::vector<uint32_t>* gl_px,
                std::vector<uint32_t>* vk_px, int w = kW, int h = kH, int smooth = 0) {
    run_on_both(image, &gl_vram_, gl_, &vram_, seq);
    g_gl_shown.clear();
    gl_renderer_invalidate_present();
    gl_renderer_present_vram(0, 0, w, h, smooth, 1);
    ASSERT_EQ(g_gl_shown.size(), size_t(kW) * kH) << "the OpenGL present reached its swap";
    *gl_px = g_gl_shown;
    ASSERT_EQ(vk_renderer_present_vram(0, 0, w, h, smooth, 1), 1);
    ASSERT_NO_FATAL_FAILURE(read());
    ASSERT_EQ(pw_, kW);
    ASSERT_EQ(ph_, kH);
    *vk_px = px_;
  }
  HiddenGlWindow gl_window_;
  std::vector<uint16_t> gl_vram_ = std::vector<uint16_t>(1024 * 512, 0);
  GrBackend gl_{};
};

// Every 5-bit level of each channel and of grey, one column band each,
// through the three presenters: the software one's conversion, and the
// hardware windows at 1x, nearest, show the same bytes, the level widened by
// bit replication (31 -> 255, 16 -> 132, 1 -> 8).
TEST_F(ThreePresenters, EveryFiveBitLevelShowsTheSameByteOnEachPresenter) {
  std::vector<uint16_t> image(1024 * 512, 0);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const uint16_t k = uint16_t(x / 20);  // 32 bands of 20 columns
      const int band = y / 120;            // red, green, blue, grey
      image[size_t(y) * 1024 + x] = band == 3 ? uint16_t(k | k << 5 | k << 10) : uint16_t(k << (5 * band));
    }
  std::vector<uint32_t> gl_px, vk_px;
  ASSERT_NO_FATAL_FAILURE(run_both(image, [](const GrBackend&) {}, &gl_px, &vk_px));
  const std::vector<uint32_t> sw_px = software_shown(image, kW, kH);
  struct Level {
    int k;
    uint8_t shown;
  } const table[] = {{0, 0}, {1, 8}, {2, 16}, {3, 24}, {4, 33}, {7, 57}, {8, 66}, {15, 123},
                     {16, 132}, {20, 165}, {24, 198}, {27, 222}, {28, 231}, {30, 247}, {31, 255}};
  for (const Level& l : table) EXPECT_EQ(color_widen5(unsigned(l.k)), l.shown) << l.k;
  int checked = 0;
  for (int band = 0; band < 4; ++band)
    for (int k = 0; k < 32; ++k) {
      SCOPED_TRACE(testing::Message() << "band " << band << " level " << k);
      const uint32_t v = color_widen5(unsigned(k));
      const uint32_t want = band == 3 ? (v << 16 | v << 8 | v) : v << (16 - 8 * band);
      for (int y : {band * 120, band * 120 + 60, band * 120 + 119})
        for (int x : {k * 20, k * 20 + 10, k * 20 + 19}) {
          const size_t i = size_t(y) * kW + x;
          EXPECT_EQ(sw_px[i], want) << std::hex << "software at " << std::dec << x << "," << y;
          EXPECT_EQ(gl_px[i], want) << std::hex << "OpenGL at " << std::dec << x << "," << y;
          EXPECT_EQ(vk_px[i], want) << std::hex << "Vulkan at " << std::dec << x << "," << y;
          ++checked;
        }
    }
  EXPECT_EQ(checked, 4 * 32 * 9);
}

// A grey ramp of the 32 levels, 10 columns each, shown filtered at twice
// its size: across each band edge the hardware windows rise smoothly from
// one widened level to the next (never by more than the step between them,
// never back down), and the middle of each band is the level itself.
TEST_F(ThreePresenters, FilteredScaledPicturesStaySmooth) {
  std::vector<uint16_t> image(1024 * 512, 0);
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) {
      const uint16_t k = uint16_t(x / 10);
      image[size_t(y) * 1024 + x] = uint16_t(k | k << 5 | k << 10);
    }
  std::vector<uint32_t> gl_px, vk_px;
  ASSERT_NO_FATAL_FAILURE(run_both(image, [](const GrBackend&) {}, &gl_px, &vk_px, 320, 240, 1));
  const std::vector<uint32_t>* const pics[] = {&gl_px, &vk_px};
  for (int which = 0; which < 2; ++which) {
    SCOPED_TRACE(which == 0 ? "OpenGL" : "Vulkan");
    const std::vector<uint32_t>& pic = *pics[which];
    const int y = 240;
    int back = 0, jumps = 0;
    int first_back = -1;
    for (int x = 1; x < kW; ++x) {
      const int a = int(pic[size_t(y) * kW + x - 1] & 0xFF), b = int(pic[size_t(y) * kW + x] & 0xFF);
      if (b < a && first_back < 0) first_back = x;
      back += b < a;
      jumps += b - a > 9;
    }
    EXPECT_EQ(back, 0) << "the ramp never falls back; first at " << first_back;
    EXPECT_EQ(jumps, 0) << "no step larger than one level's";
    int partial = 0;
    for (int k = 0; k < 32; ++k) {
      EXPECT_EQ(pic[size_t(y) * kW + k * 20 + 10] & 0xFF, color_widen5(unsigned(k))) << "middle of level " << k;
      const int edge = int(pic[size_t(y) * kW + (k + 1) * 20] & 0xFF);
      partial += k < 31 && edge > color_widen5(unsigned(k)) && edge < color_widen5(unsigned(k + 1));
    }
    EXPECT_GT(partial, 20) << "band edges are blended, not stepped";
  }
}

// One frame drawn by each renderer at 1x and shown by its presenter: a white
// bar, triangles with diagonal edges (steep, shallow, both windings, an edge
// through a pixel corner) and odd-sized rectangles over the patterned
// picture. The three pictures are identical: the windows hold only widened
// 5-bit levels, the white bar is 0xFFFFFF on each, and every edge lies where
// the software renderer puts it.
TEST_F(ThreePresenters, OneFrameAtOneTimesShowsTheSameColoursAndEdges) {
  const Seq scene = [](const GrBackend& b) {
    b.draw_flat_rect(40, 200, 560, 24, 0x7FFF);
    b.draw_flat_triangle(20, 20, 300, 60, 90, 190, 0x7FFF);
    b.draw_flat_triangle(620, 30, 330, 170, 500, 460, 0x03E0);
    b.draw_flat_triangle(100, 470, 7, 260, 333, 399, 0x4631);
    b.draw_flat_triangle(400, 250, 401, 470, 630, 251, 0x7C1F);
    b.draw_flat_triangle(10, 300, 60, 350, 10, 400, 0x001F);
    b.draw_flat_rect(611, 3, 17, 9, 0x7FFF);
    b.draw_flat_rect(3, 441, 1, 31, 0x7FFF);
  };
  constexpr uint32_t kSeed = 501;
  const std::vector<uint16_t> sw_vram = diff_run_sw(scene, kSeed);
  std::vector<uint32_t> gl_px, vk_px;
  ASSERT_NO_FATAL_FAILURE(run_both(patterned_vram(kSeed), scene, &gl_px, &vk_px));
  const std::vector<uint32_t> sw_px = software_shown(sw_vram, kW, kH);
  int unwidened = 0;
  const std::vector<uint32_t>* const hardware[] = {&gl_px, &vk_px};
  for (const std::vector<uint32_t>* pic : hardware)
    for (uint32_t p : *pic) unwidened += color_surface_argb_shown(p) != p;
  EXPECT_EQ(unwidened, 0) << "every shown channel is a widened 5-bit level";
  const std::vector<uint32_t>* const all[] = {&sw_px, &gl_px, &vk_px};
  for (const std::vector<uint32_t>* pic : all) {
    EXPECT_EQ((*pic)[size_t(210) * kW + 320], 0xFFFFFFu) << "the white bar";
    EXPECT_EQ((*pic)[size_t(60) * kW + 100], 0xFFFFFFu) << "the white triangle";
    EXPECT_EQ((*pic)[size_t(7) * kW + 620], 0xFFFFFFu) << "the small white rectangle";
  }
  // The same picture, pixel for pixel: colours and every edge.
  int gl_off = 0, vk_off = 0, first_x = -1, first_y = -1;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const size_t p = size_t(y) * kW + x;
      const bool gl_bad = gl_px[p] != sw_px[p], vk_bad = vk_px[p] != sw_px[p];
      if ((gl_bad || vk_bad) && first_x < 0) first_x = x, first_y = y;
      gl_off += gl_bad;
      vk_off += vk_bad;
    }
  EXPECT_EQ(gl_off, 0) << "OpenGL against software, first at " << first_x << "," << first_y;
  EXPECT_EQ(vk_off, 0) << "Vulkan against software, first at " << first_x << "," << first_y;
}

TEST_F(VkPresent, CpuPictureBandAndBlank) {
  ASSERT_NO_FATAL_FAILURE(open_window(1920, 1080));
  // 320x224: left half orange, right half cyan.
  std::vector<uint32_t> pic(320 * 224);
  for (int y = 0; y < 224; ++y)
    for (int x = 0; x < 320; ++x) pic[size_t(y) * 320 + size_t(x)] = x < 160 ? 0xFFFF8000u : 0xFF00FFFFu;
  vk_renderer_present_cpu(pic.data(), 320, 224, 0, 0);
  ASSERT_NO_FATAL_FAILURE(read());
  // Band of 1008 rows from y 36, x 240..1679.
  EXPECT_EQ(at(600, 35), 0u);
  EXPECT_EQ(at(600, 36), 0xFF8000u);
  EXPECT_EQ(at(1300, 1043), 0x00FFFFu);
  EXPECT_EQ(at(1300, 1044), 0u);
  EXPECT_EQ(at(239, 500), 0u);
  EXPECT_EQ(at(240, 500), 0xFF8000u);
  EXPECT_EQ(at(1679, 500), 0x00FFFFu);
  EXPECT_EQ(at(1680, 500), 0u);
  // A one-line picture: 4 rows in the middle.
  std::vector<uint32_t> line(320, 0xFFFFFFFFu);
  vk_renderer_present_cpu(line.data(), 320, 1, 0, 0);
  ASSERT_NO_FATAL_FAILURE(read());
  EXPECT_EQ(at(960, 537), 0u);
  EXPECT_EQ(at(960, 538), 0xFFFFFFu);
  EXPECT_EQ(at(960, 541), 0xFFFFFFu);
  EXPECT_EQ(at(960, 542), 0u);
  // No picture (height 0) and the blank present: black everywhere.
  for (int blank = 0; blank < 2; ++blank) {
    vk_renderer_present_cpu(pic.data(), 320, 224, 0, 0);
    if (blank)
      vk_renderer_present_blank(nullptr, 0, 0);
    else
      vk_renderer_present_cpu(pic.data(), 320, 0, 0, 0);
    ASSERT_NO_FATAL_FAILURE(read());
    for (int y = 0; y < ph_; y += 37)
      for (int x = 0; x < pw_; x += 41) ASSERT_EQ(at(x, y), 0u) << x << "," << y;
  }
}

// Scanlines on the VRAM and CPU pictures, 240 lines in 480 rows: the first
// row of each line keeps its colour, the second is darker by the strength;
// switched off, the picture is as before.
TEST_F(VkPresent, ScanlinesDarkenTheSecondRowOfEachLineOnTheVramAndCpuPictures) {
  ASSERT_NO_FATAL_FAILURE(open_window(640, 480));
  quadrants();
  std::vector<uint32_t> pic(320 * 240);
  for (size_t i = 0; i < pic.size(); ++i) pic[i] = i % 320 < 160 ? 0xFFC08040u : 0xFF40C0E0u;
  const struct {
    const char* path;
    void (*present)(const std::vector<uint32_t>&);
  } paths[] = {
      {"VRAM", [](const std::vector<uint32_t>&) { ASSERT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 1); }},
      {"CPU", [](const std::vector<uint32_t>& p) { vk_renderer_present_cpu(p.data(), 320, 240, 0, 0); }},
  };
  for (const auto& path : paths) {
    SCOPED_TRACE(path.path);
    vk_renderer_set_scanlines(0, 0.5f);
    ASSERT_NO_FATAL_FAILURE(path.present(pic));
    ASSERT_NO_FATAL_FAILURE(read());
    const std::vector<uint32_t> plain = px_;
    for (const float strength : {0.5f, 1.0f, -1.0f}) {
      SCOPED_TRACE(strength);
      // -1: switched off again.
      vk_renderer_set_scanlines(strength >= 0.0f, strength >= 0.0f ? strength : 0.5f);
      ASSERT_NO_FATAL_FAILURE(path.present(pic));
      ASSERT_NO_FATAL_FAILURE(read());
      int wrong = 0;
      for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
          const uint32_t was = plain[size_t(y) * 640 + size_t(x)];
          const float keep = strength >= 0.0f && (y & 1) ? 1.0f - strength : 1.0f;
          uint32_t want = 0;
          for (int sh = 0; sh < 24; sh += 8) want |= uint32_t(float((was >> sh) & 0xFF) * keep + 0.5f) << sh;
          if (!near(at(x, y), want, 2) && ++wrong < 4) ADD_FAILURE() << x << "," << y << " " << std::hex << at(x, y);
        }
      EXPECT_EQ(wrong, 0);
    }
  }
  vk_renderer_set_scanlines(0, 0.5f);
}

// Test overlay producers: solid images whose colour the test sets.
struct TestOverlays {
  static std::vector<uint32_t> osd, rewind, menu, rec;
  static int osd_w, osd_h, menu_w, menu_h;
  static float slide;
  static int done;
  static bool give(const std::vector<uint32_t>& v, int w, int h, const uint32_t** p, int32_t* ow, int32_t* oh) {
    if (v.empty()) return false;
    *p = v.data();
    *ow = w;
    *oh = h;
    return true;
  }
};
std::vector<uint32_t> TestOverlays::osd, TestOverlays::rewind, TestOverlays::menu, TestOverlays::rec;
int TestOverlays::osd_w = 100, TestOverlays::osd_h = 20, TestOverlays::menu_w = 2000, TestOverlays::menu_h = 50;
float TestOverlays::slide = 0.5f;
int TestOverlays::done = 0;
const VkOverlaySources kTestSources = {
    [](const uint32_t** p, int32_t* w, int32_t* h) {
      return TestOverlays::give(TestOverlays::osd, TestOverlays::osd_w, TestOverlays::osd_h, p, w, h);
    },
    nullptr,
    [](const uint32_t** p, int32_t* w, int32_t* h) { return TestOverlays::give(TestOverlays::rewind, 400, 100, p, w, h); },
    [](const uint32_t** p, int32_t* w, int32_t* h) {
      return TestOverlays::give(TestOverlays::menu, TestOverlays::menu_w, TestOverlays::menu_h, p, w, h);
    },
    [](const uint32_t** p, int32_t* w, int32_t* h) { return TestOverlays::give(TestOverlays::rec, 40, 16, p, w, h); },
    [] { return TestOverlays::slide; },
    [] { ++TestOverlays::done; }};

TEST_F(VkPresent, OverlaysArePlacedClippedAndSlid) {
  ASSERT_NO_FATAL_FAILURE(open_window(1920, 1080));
  TestOverlays::osd.assign(100 * 20, 0xFFFF0000u);
  TestOverlays::rec.assign(40 * 16, 0xFFFFFF00u);
  // Rewind strip: top 50 rows magenta, the rest green.
  TestOverlays::rewind.assign(400 * 100, 0xFF00FF00u);
  for (size_t i = 0; i < 400 * 50; ++i) TestOverlays::rewind[i] = 0xFFFF00FFu;
  // Host menu wider than the screen: blue, its last column white.
  TestOverlays::menu.assign(2000 * 50, 0xFF0000FFu);
  for (int y = 0; y < 50; ++y) TestOverlays::menu[size_t(y) * 2000 + 1999] = 0xFFFFFFFFu;
  TestOverlays::slide = 0.5f;
  TestOverlays::done = 0;
  vk_renderer_test_overlays(&kTestSources);
  quadrants();
  ASSERT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
  EXPECT_EQ(TestOverlays::done, 1);
  ASSERT_NO_FATAL_FAILURE(read());
  // OSD: (8, 8) to (108, 28), over the black bar.
  EXPECT_EQ(at(7, 8), 0u);
  EXPECT_EQ(at(8, 8), 0xFF0000u);
  EXPECT_EQ(at(107, 27), 0xFF0000u);
  EXPECT_EQ(at(108, 27), 0u);
  EXPECT_EQ(at(107, 28), 0u);
  // REC badge: x 1872..1911, y 8..23.
  EXPECT_EQ(at(1871, 10), 0u);
  EXPECT_EQ(at(1872, 10), 0xFFFF00u);
  EXPECT_EQ(at(1911, 23), 0xFFFF00u);
  EXPECT_EQ(at(1912, 23), 0u);
  // Rewind strip at slide 0.5: its top 50 rows from y 1030, x 760..1159.
  EXPECT_TRUE(near(at(1000, 1029), 0xFFFFFF)) << std::hex << at(1000, 1029);  // the picture above
  EXPECT_EQ(at(760, 1030), 0xFF00FFu);
  EXPECT_EQ(at(1159, 1079), 0xFF00FFu);
  EXPECT_TRUE(near(at(759, 1079), 0x0000FF)) << std::hex << at(759, 1079);  // the picture beside
  // The menu covers rows 515..564 across the whole width, clipped at the
  // right edge: its white last column is not shown.
  EXPECT_EQ(at(0, 515), 0x0000FFu);
  EXPECT_EQ(at(1919, 564), 0x0000FFu);
  EXPECT_TRUE(near(at(600, 514), 0xFF0000)) << std::hex << at(600, 514);  // picture's red quadrant
  EXPECT_TRUE(near(at(1300, 565), 0xFFFFFF));                               // picture's white quadrant
  // Slide 0: the strip copies nothing.
  TestOverlays::slide = 0.0f;
  ASSERT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
  ASSERT_NO_FATAL_FAILURE(read());
  EXPECT_TRUE(near(at(800, 1070), 0x0000FF));
  EXPECT_EQ(TestOverlays::done, 2);
}

// The in-game OSD's own producers: the message text, the volume bar and the
// REC badge, built by the OSD, are copied unblended at their places over the
// picture; once they are gone the picture shows through again.
uint32_t s_osd_now = 1000;
TEST_F(VkPresent, HostOsdTextVolumeBarAndRecBadgeFromTheirProducers) {
  namespace osd = KelvantorV4::host_osd;
  struct ClockGuard {
    ClockGuard() {
      osd::reset_for_tests();
      osd::set_clock([] { return s_osd_now; });
    }
    ~ClockGuard() {
      osd::set_clock(nullptr);
      osd::reset_for_tests();
    }
  } clock;
  ASSERT_NO_FATAL_FAILURE(open_window(640, 480));
  host_osd_push("VULKAN OSD 12", 2000);
  host_osd_show_volume(60, 2000);
  host_osd_set_rec(1);
  struct Producer {
    const char* what;
    bool (*image)(const uint32_t**, int32_t*, int32_t*);
    int x, y;  // where it lands on a 640x480 window
    std::vector<uint32_t> px;
    int32_t w = 0, h = 0;
  } producers[] = {
      {"OSD text", host_osd_image, 8, 8, {}},
      {"volume bar", host_osd_volume_image, 640 - 32 - 8, (480 - 240) / 2, {}},
      {"REC badge", host_osd_rec_image, 640 - 72 - 8, 8, {}},
  };
  for (Producer& p : producers) {
    const uint32_t* px = nullptr;
    ASSERT_TRUE(p.image(&px, &p.w, &p.h)) << p.what;
    p.px.assign(px, px + size_t(p.w) * size_t(p.h));
  }
  // The text image holds the text and its backing, not one colour.
  const std::vector<uint32_t>& text = producers[0].px;
  EXPECT_NE(std::count(text.begin(), text.end(), text[0]), std::ptrdiff_t(text.size()));
  ASSERT_LT(8 + producers[0].w, producers[2].x) << "the message would run under the badge";
  quadrants();
  ASSERT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
  ASSERT_NO_FATAL_FAILURE(read());
  for (const Producer& p : producers) {
    SCOPED_TRACE(p.what);
    int bad = 0;
    for (int y = 0; y < p.h; ++y)
      for (int x = 0; x < p.w; ++x) bad += at(p.x + x, p.y + y) != (p.px[size_t(y) * size_t(p.w) + size_t(x)] & 0xFFFFFFu);
    EXPECT_EQ(bad, 0);
  }
  // Around them, the picture.
  EXPECT_TRUE(near(at(4, 4), 0xFF0000)) << std::hex << at(4, 4);
  EXPECT_TRUE(near(at(8 + producers[0].w, 12), 0xFF0000));
  EXPECT_TRUE(near(at(600 - 1, 200), 0x00FF00));

  // The message and the bar time out, the badge is switched off.
  s_osd_now += 10000;
  host_osd_set_rec(0);
  ASSERT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
  ASSERT_NO_FATAL_FAILURE(read());
  EXPECT_TRUE(near(at(8, 8), 0xFF0000)) << std::hex << at(8, 8);
  EXPECT_TRUE(near(at(8 + producers[0].w - 1, 8 + producers[0].h - 1), 0xFF0000));
  EXPECT_TRUE(near(at(610, 200), 0x00FF00)) << std::hex << at(610, 200);
  EXPECT_TRUE(near(at(610, 300), 0xFFFFFF)) << std::hex << at(610, 300);
  EXPECT_TRUE(near(at(600, 10), 0x00FF00)) << std::hex << at(600, 10);
  EXPECT_FALSE(host_osd_needs_present());
}

// Two frames in flight, every frame's overlays different: each read shows
// the frame just presented, and the validation layer (synchronization
// validation included) reports nothing.
TEST_F(VkPresent, OverlaysChangingEveryFrameWithTwoFramesInFlight) {
  ASSERT_NO_FATAL_FAILURE(open_window(640, 480));
  TestOverlays::rewind.clear();
  TestOverlays::rec.clear();
  TestOverlays::menu.clear();
  TestOverlays::done = 0;
  vk_renderer_test_overlays(&kTestSources);
  quadrants();
  for (int f = 0; f < 24; ++f) {
    SCOPED_TRACE(f);
    // Sizes change too, so the overlay buffer grows while frames are queued.
    TestOverlays::osd_w = 20 + 10 * (f % 5);
    TestOverlays::osd_h = 10 + f;
    const uint32_t colour = 0xFF000000u | uint32_t(f * 10) << 16 | uint32_t(255 - f * 10);
    TestOverlays::osd.assign(size_t(TestOverlays::osd_w) * size_t(TestOverlays::osd_h), colour);
    if (f % 3 == 0)
      vk_renderer_present_blank(nullptr, 0, 0);
    else
      ASSERT_EQ(vk_renderer_present_vram(0, 0, 320, 240, f & 1, 0), 1);
    if (f % 4 == 3) {
      ASSERT_NO_FATAL_FAILURE(read());
      EXPECT_EQ(at(8, 8), colour & 0xFFFFFF);
      EXPECT_EQ(at(8 + TestOverlays::osd_w - 1, 8 + TestOverlays::osd_h - 1), colour & 0xFFFFFF);
    }
  }
  EXPECT_EQ(TestOverlays::done, 24);
  TestOverlays::osd_w = 100;
  TestOverlays::osd_h = 20;
  EXPECT_EQ(validation_errors(), "");
}

// ---- Resize and a zero-size surface ----

std::vector<nlohmann::json> records(int count = 1000) {
  std::vector<char> buf(64 * 1024);
  const int n = vk_perf_json(buf.data(), buf.size(), count);
  EXPECT_EQ(size_t(n), std::strlen(buf.data()));
  const nlohmann::json j = nlohmann::json::parse(std::string(buf.data(), size_t(n)));
  return std::vector<nlohmann::json>(j.begin(), j.end());
}

TEST_F(VkPresent, ResizeRecreatesTheSwapchainAndCarriesTheCounts) {
  ASSERT_NO_FATAL_FAILURE(open_window(640, 480));
  quadrants();
  ASSERT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
  const size_t before = records().size();
  SDL_SetWindowSize(win_->get(), 800, 600);
  SDL_SyncWindow(win_->get());
  // The VBlank that finds the new size presents nothing and writes no record;
  // the draw it flushed is counted in the next record.
  VK_BACKEND.draw_flat_rect(0, 0, 8, 8, kRed);
  ASSERT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
  EXPECT_EQ(records().size(), before);
  int w = 0, h = 0;
  EXPECT_EQ(vk_renderer_test_swapchain_extent(&w, &h), 1);
  EXPECT_EQ(w, 800);
  EXPECT_EQ(h, 600);
  ASSERT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
  const std::vector<nlohmann::json> after = records();
  ASSERT_EQ(after.size(), before + 1);
  EXPECT_GE(after.back()["geo"].get<unsigned>(), 1u);
  EXPECT_EQ(after.back()["f"].get<unsigned>(), after[after.size() - 2]["f"].get<unsigned>() + 1);
  ASSERT_NO_FATAL_FAILURE(read());
  ASSERT_EQ(pw_, 800);
  expect_quadrants(0, 800, 0, 600);
}

TEST_F(VkPresent, ZeroSizeSurfaceAcquiresNothingAndPresentsResume) {
  ASSERT_NO_FATAL_FAILURE(open_window(640, 480));
  quadrants();
  ASSERT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
  const size_t before = records().size();
  const uint64_t frame = vk_renderer_test_frame_index();
  vk_renderer_test_zero_extent(1);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
    vk_renderer_present_blank(nullptr, 0, 0);
    std::vector<uint32_t> pic(64 * 64, 0xFFFFFFFFu);
    vk_renderer_present_cpu(pic.data(), 64, 64, 0, 0);
  }
  EXPECT_EQ(vk_renderer_test_frame_index(), frame) << "acquired at zero size";
  EXPECT_EQ(records().size(), before);
  // The window is restored at another size: the swapchain is made for it and
  // presents resume.
  SDL_SetWindowSize(win_->get(), 512, 384);
  SDL_SyncWindow(win_->get());
  vk_renderer_test_zero_extent(0);
  for (int i = 0; i < 2; ++i) ASSERT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
  EXPECT_EQ(records().size(), before + 1);
  ASSERT_NO_FATAL_FAILURE(read());
  ASSERT_EQ(pw_, 512);
  expect_quadrants(0, 512, 0, 384);
  EXPECT_EQ(validation_errors(), "");
}

// ---- Records ----

TEST_F(VkPresent, PerfJsonRing) {
  char small[16];
  // A buffer too small for one record, or a count of 0, gives an empty list.
  EXPECT_EQ(vk_perf_json(small, sizeof small, 60), 2);
  EXPECT_STREQ(small, "[]");
  // Frames are numbered for the process: earlier tests of this process may
  // have presented some already.
  const std::vector<nlohmann::json> earlier = records(1);
  const unsigned base = earlier.empty() ? 0u : earlier.back()["f"].get<unsigned>() + 1u;
  ASSERT_NO_FATAL_FAILURE(open_window(320, 240));
  for (int i = 0; i < 300; ++i) vk_renderer_present_blank(nullptr, 0, 0);
  EXPECT_EQ(vk_perf_json(small, sizeof small, 0), 2);
  EXPECT_STREQ(small, "[]");
  const std::vector<nlohmann::json> all = records(1000);
  ASSERT_EQ(all.size(), 256u);
  static const char* const kKeys[] = {"f",    "qpc",  "wait_us", "acquire_us", "present_us", "alloc",
                                      "alloc_kb", "oneshot", "submit", "sync", "pack", "blit",
                                      "upload", "copy", "geo", "tex", "wide", "wclr"};
  for (size_t i = 0; i < all.size(); ++i) {
    ASSERT_EQ(all[i]["f"].get<unsigned>(), base + 44 + i);
    ASSERT_EQ(all[i].size(), 18u);
    for (const char* k : kKeys) ASSERT_TRUE(all[i].contains(k)) << k;
  }
  // Each blank present synchronised once; qpc never goes back.
  EXPECT_EQ(all.back()["sync"].get<unsigned>(), 1u);
  EXPECT_LE(all.front()["qpc"].get<uint64_t>(), all.back()["qpc"].get<uint64_t>());
  EXPECT_EQ(records(7).size(), 7u);
  EXPECT_EQ(records(7).front()["f"].get<unsigned>(), base + 293u);
  // Small buffers: the text is cut short of the next record but always
  // closes, and never runs past the buffer.
  for (size_t size : {size_t(3), size_t(16), size_t(300), size_t(700), size_t(5000)}) {
    SCOPED_TRACE(size);
    std::vector<char> buf(size + 8, '#');
    const int n = vk_perf_json(buf.data(), size, 1000);
    ASSERT_GE(n, 2);
    ASSERT_LT(size_t(n), size);
    EXPECT_EQ(buf[size_t(n) - 1], ']');
    EXPECT_EQ(buf[size_t(n)], '\0');
    EXPECT_EQ(buf[size], '#');
    EXPECT_NO_THROW((void)nlohmann::json::parse(std::string(buf.data(), size_t(n))));
  }
}

TEST_F(VkPresent, NotReadyPresentsNothing) {
  EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 0);
  EXPECT_EQ(vk_renderer_present_wide(0, 0, 240, 0), 0);
  vk_renderer_present_blank(nullptr, 0, 0);
  std::vector<uint32_t> pic(16, 0xFFFFFFFFu);
  vk_renderer_present_cpu(pic.data(), 4, 4, 0, 0);
  char buf[64];
  EXPECT_EQ(vk_perf_json(buf, sizeof buf, 10), 2);
}

}  // namespace
}  // namespace kelvantor::test::vk_present_test
