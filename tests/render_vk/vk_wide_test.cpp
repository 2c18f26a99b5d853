// Native-wide surfaces of the Vulkan renderer: slot life (configure, four
// slots, targets), view, clears and margin clears read back through
// VK_BACKEND, mirrored draws with a padded view, the full-width backdrop
// band, and a wide present on the window.
#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include <functional>

#include "gpu/sw_renderer.h"
#include "render_vk/vk_internal.h"
#include "render_vk_test_util.h"
#include "vk_fixture.h"

namespace kelvantor::test {
namespace {

constexpr uint32_t kArgbRed = 0xFFF8'0000u, kArgbGreen = 0xFF00'F800u, kArgbBlue = 0xFF00'00F8u;

class VkWide : public VkTest {
 protected:
  void up(int scale) {
    bring_up(vram_.data(), scale);
    VK_BACKEND.set_draw_area(0, 0, 1023, 511);
    VK_BACKEND.set_draw_offset(0, 0);
  }
  // The whole surface of `base`: (432 * scale) x (512 * scale) pixels.
  std::vector<uint32_t> surface(int base, int* w) {
    *w = vkr::s_wide_w * vkr::s_scale;
    std::vector<uint32_t> out(size_t(*w) * 512 * size_t(vkr::s_scale), 0);
    const int n = VK_BACKEND.render_wide_display(out.data(), *w * 4, base, 0, 512);
    EXPECT_EQ(n, *w * 512 * vkr::s_scale);
    return out;
  }
  int slots_in_use() const {
    int n = 0;
    for (const vkr::WideSlot& s : vkr::s_wide) n += s.img ? 1 : 0;
    return n;
  }
  std::vector<uint16_t> vram_ = std::vector<uint16_t>(1024 * 512, 0);
};

TEST_F(VkWide, ConfigureKeepsSlotsUntilTheWidthChanges) {
  up(1);
  VK_BACKEND.wide_configure(432, 56);
  VK_BACKEND.wide_set_target(0);
  ASSERT_EQ(vkr::s_wide_cur, 0);
  const VkImage first = vkr::s_wide[0].img;
  ASSERT_NE(first, VK_NULL_HANDLE);
  // The offset alone: the slot and its contents stay.
  VK_BACKEND.wide_clear(0, 0, 512, kRed);
  VK_BACKEND.wide_configure(432, 48);
  EXPECT_EQ(vkr::s_wide[0].img, first);
  EXPECT_EQ(vkr::s_wide_offset, 48);
  int w = 0;
  EXPECT_TRUE(near(surface(0, &w)[100 * size_t(w) + 5], kArgbRed));
  // Another width: every slot is freed and the target dropped.
  VK_BACKEND.wide_configure(480, 48);
  EXPECT_EQ(slots_in_use(), 0);
  EXPECT_EQ(vkr::s_wide_cur, -1);
  // Width 0 switches off and stores offset 0.
  VK_BACKEND.wide_configure(0, 40);
  EXPECT_EQ(vkr::s_wide_w, 0);
  EXPECT_EQ(vkr::s_wide_offset, 0);
  // Switched off, nothing is made.
  VK_BACKEND.wide_set_target(0);
  EXPECT_EQ(vkr::s_wide_cur, -1);
  EXPECT_EQ(slots_in_use(), 0);
}

TEST_F(VkWide, FourSlotsAtMostAndAFifthBaseDrawsIntoVramOnly) {
  up(1);
  VK_BACKEND.wide_configure(432, 56);
  const int bases[] = {0, 320, 640, 960};
  for (int i = 0; i < 4; ++i) {
    VK_BACKEND.wide_set_target(bases[i]);
    EXPECT_EQ(vkr::s_wide_cur, i);
    EXPECT_EQ(vkr::s_wide[i].base, bases[i]);
  }
  VkPerfRecord before{};
  vk_renderer_perf(&before);
  VK_BACKEND.wide_set_target(64);
  EXPECT_EQ(vkr::s_wide_cur, -1);
  VK_BACKEND.wide_clear(64, 0, 10, kRed);
  VK_BACKEND.wide_clear_margins(64, 0, 10, kRed, 3);
  VkPerfRecord after{};
  vk_renderer_perf(&after);
  EXPECT_EQ(after.wclr, before.wclr);
  // VRAM drawing goes on.
  VK_BACKEND.draw_flat_rect(100, 100, 10, 10, kGreen);
  EXPECT_EQ(VK_BACKEND.vram_read(105, 105), kGreen);
  // A read-back of a base without a slot gives nothing and makes nothing.
  std::vector<uint32_t> out(432 * 512);
  EXPECT_EQ(VK_BACKEND.render_wide_display(out.data(), 432 * 4, 64, 0, 512), 0);
  EXPECT_EQ(slots_in_use(), 4);
  VK_BACKEND.wide_configure(480, 56);
  EXPECT_EQ(VK_BACKEND.render_wide_display(out.data(), 432 * 4, 0, 0, 512), 0);
  EXPECT_EQ(slots_in_use(), 0);
}

// Creation steps that fail once, by wrapping the renderer's entry points.
PFN_vkCreateImage s_real_create_image = nullptr;
PFN_vkCreateFramebuffer s_real_create_fb = nullptr;
int s_create_fails = 0;
VKAPI_ATTR VkResult VKAPI_CALL failing_depth_image(VkDevice d, const VkImageCreateInfo* ci,
                                                   const VkAllocationCallbacks* a, VkImage* img) {
  if ((ci->usage & VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT) && s_create_fails > 0) {
    --s_create_fails;
    return VK_ERROR_OUT_OF_DEVICE_MEMORY;
  }
  return s_real_create_image(d, ci, a, img);
}
VKAPI_ATTR VkResult VKAPI_CALL failing_framebuffer(VkDevice d, const VkFramebufferCreateInfo* ci,
                                                   const VkAllocationCallbacks* a, VkFramebuffer* fb) {
  if (s_create_fails > 0) {
    --s_create_fails;
    return VK_ERROR_OUT_OF_DEVICE_MEMORY;
  }
  return s_real_create_fb(d, ci, a, fb);
}

// A slot whose creation fails after its colour image was made is freed on
// the spot: no target, and all four slots can still be had afterwards.
TEST_F(VkWide, HalfMadeSlotIsFreedAndLeavesFourSlots) {
  up(1);
  s_real_create_image = vkr::p_vkCreateImage;
  s_real_create_fb = vkr::p_vkCreateFramebuffer;
  const struct {
    const char* step;
    void (*hook)();
  } cases[] = {
      {"depth-stencil image", [] { vkr::p_vkCreateImage = failing_depth_image; }},
      {"framebuffer", [] { vkr::p_vkCreateFramebuffer = failing_framebuffer; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    VK_BACKEND.wide_configure(432, 56);
    s_create_fails = 1;
    c.hook();
    VK_BACKEND.wide_set_target(0);
    vkr::p_vkCreateImage = s_real_create_image;
    vkr::p_vkCreateFramebuffer = s_real_create_fb;
    EXPECT_EQ(s_create_fails, 0);
    EXPECT_EQ(vkr::s_wide_cur, -1);
    EXPECT_EQ(slots_in_use(), 0);
    for (const vkr::WideSlot& s : vkr::s_wide) {
      EXPECT_EQ(s.ds_img, VK_NULL_HANDLE);
      EXPECT_EQ(s.view, VK_NULL_HANDLE);
      EXPECT_EQ(s.base, -1);
    }
    // VRAM drawing is unaffected meanwhile.
    VK_BACKEND.draw_flat_rect(100, 100, 10, 10, kGreen);
    EXPECT_EQ(VK_BACKEND.vram_read(105, 105), kGreen);
    const int bases[] = {0, 320, 640, 960};
    for (int i = 0; i < 4; ++i) {
      VK_BACKEND.wide_set_target(bases[i]);
      EXPECT_EQ(vkr::s_wide_cur, i);
    }
    VK_BACKEND.wide_clear(960, 0, 512, kRed);
    int w = 0;
    EXPECT_TRUE(near(surface(960, &w)[100 * size_t(w) + 5], kArgbRed));
    VK_BACKEND.wide_configure(0, 0);
    EXPECT_EQ(slots_in_use(), 0);
  }
}

TEST_F(VkWide, RetargetingTheSelectedBaseKeepsTheBatchAndViewOffStoresZeros) {
  up(1);
  VK_BACKEND.wide_configure(432, 56);
  VK_BACKEND.wide_set_target(0);
  VK_BACKEND.draw_flat_rect(10, 10, 20, 20, kRed);
  ASSERT_GT(vkr::s_vcount, 0);
  VK_BACKEND.wide_set_target(0);
  EXPECT_GT(vkr::s_vcount, 0) << "re-targeting the same base flushed";
  VK_BACKEND.wide_set_target(320);
  EXPECT_EQ(vkr::s_vcount, 0);
  VK_BACKEND.wide_set_view(1, 12, 3, 3);
  EXPECT_EQ(vkr::s_view_shift, 12);
  VK_BACKEND.wide_set_view(0, 12, 3, 3);
  EXPECT_EQ(vkr::s_view_enabled, 0);
  EXPECT_EQ(vkr::s_view_shift, 0);
  EXPECT_EQ(vkr::s_view_pad_left, 0);
  EXPECT_EQ(vkr::s_view_pad_right, 0);
}

TEST_F(VkWide, ClearsAndMarginClearsAtScaleTwo) {
  up(2);
  VK_BACKEND.wide_configure(432, 56);
  VK_BACKEND.wide_clear(0, 0, 512, kBlue);
  // Rows 500..520 at scale 2: surface rows 1000..1023 only.
  VK_BACKEND.wide_clear(0, 500, 20, kRed);
  int w = 0;
  std::vector<uint32_t> px = surface(0, &w);
  ASSERT_EQ(w, 864);
  EXPECT_TRUE(near(px[999 * size_t(w) + 400], kArgbBlue));
  EXPECT_TRUE(near(px[1000 * size_t(w) + 0], kArgbRed));
  EXPECT_TRUE(near(px[1023 * size_t(w) + 863], kArgbRed));
  // Margins: sides 0 clears nothing, 1 the left, 3 both; 112 columns each.
  struct Row {
    int sides;
    uint32_t left, middle, right;
  } rows[] = {{0, kArgbBlue, kArgbBlue, kArgbBlue},
              {1, kArgbGreen, kArgbBlue, kArgbBlue},
              {3, kArgbGreen, kArgbBlue, kArgbGreen}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.sides);
    VK_BACKEND.wide_clear(0, 0, 512, kBlue);
    VK_BACKEND.wide_clear_margins(0, 10, 100, kGreen, r.sides);
    px = surface(0, &w);
    const size_t row = 50 * 2 * size_t(w);
    EXPECT_TRUE(near(px[row + 0], r.left));
    EXPECT_TRUE(near(px[row + 111], r.left));
    EXPECT_TRUE(near(px[row + 112], r.middle));
    EXPECT_TRUE(near(px[row + 751], r.middle));
    EXPECT_TRUE(near(px[row + 752], r.right));
    EXPECT_TRUE(near(px[row + 863], r.right));
    // Outside the rows nothing changed.
    EXPECT_TRUE(near(px[5 * 2 * size_t(w)], kArgbBlue));
  }
  EXPECT_EQ(validation_errors(), "");
}

TEST_F(VkWide, MirroredDrawsLandInTheMarginsAndThePaddedColumnsStayUntouched) {
  up(1);
  VK_BACKEND.wide_configure(432, 56);
  VK_BACKEND.wide_set_view(1, 0, 8, 0);
  VK_BACKEND.wide_set_target(0);
  // Left of the frame buffer: clipped away in VRAM, kept in the surface.
  VK_BACKEND.draw_flat_rect(-56, 20, 100, 10, kRed);
  int w = 0;
  std::vector<uint32_t> px = surface(0, &w);
  const size_t row = 25 * size_t(w);
  EXPECT_EQ(px[row + 7] & 0xFFFFFF, 0u) << "padded column drawn";
  EXPECT_TRUE(near(px[row + 8], kArgbRed));
  EXPECT_TRUE(near(px[row + 99], kArgbRed));
  EXPECT_EQ(px[row + 100] & 0xFFFFFF, 0u);
  EXPECT_EQ(VK_BACKEND.vram_read(0, 25), kRed);
  EXPECT_EQ(VK_BACKEND.vram_read(44, 25), 0);
  EXPECT_EQ(validation_errors(), "");
}

// Mirrored draws and clears through the software renderer's wide surfaces
// and VK_BACKEND: the displayed surfaces match under the drawing tolerance.
// (Full-frame backdrops are this renderer's own rule: the next test.)
TEST_F(VkWide, MirroredDrawsAndClearsMatchTheSoftwareRenderer) {
  using WideSeq = std::function<void(const GrBackend&)>;
  struct Row {
    const char* name;
    Tol tol;
    WideSeq seq;
  } rows[] = {
      {"rect_left_of_the_frame", Tol::Exact, [](const GrBackend& b) { b.draw_flat_rect(-56, 20, 100, 10, kRed); }},
      {"rect_right_of_the_frame", Tol::Exact, [](const GrBackend& b) { b.draw_flat_rect(300, 60, 76, 30, kGreen); }},
      {"triangle_across_both_edges", Tol::Exact,
       [](const GrBackend& b) { b.draw_flat_triangle(-50, 100, 370, 120, 160, 220, kBlue); }},
      {"gouraud_across_the_left_edge", Tol::Shaded,
       [](const GrBackend& b) { b.draw_gouraud_triangle(-40, 250, kRed, 200, 260, kGreen, 20, 400, kBlue); }},
      {"clear_then_margins", Tol::Exact,
       [](const GrBackend& b) {
         b.wide_clear(0, 10, 100, kBlue);
         b.wide_clear_margins(0, 40, 30, kGreen, 1);
         b.wide_clear_margins(0, 80, 20, kRed, 3);
         b.wide_clear_margins(0, 300, 10, kRed, 2);
       }},
  };
  up(1);
  auto to15 = [](const std::vector<uint32_t>& px) {
    std::vector<uint16_t> out(px.size());
    for (size_t i = 0; i < px.size(); ++i)
      out[i] = uint16_t((px[i] >> 19 & 31) | (px[i] >> 11 & 31) << 5 | (px[i] >> 3 & 31) << 10);
    return out;
  };
  auto run = [](const GrBackend& b, const WideSeq& seq, std::vector<uint32_t>* out) {
    b.set_draw_area(0, 0, 1023, 511);
    b.set_draw_offset(0, 0);
    b.wide_configure(432, 56);
    b.wide_set_view(1, 0, 8, 0);
    b.wide_set_target(0);
    b.wide_clear(0, 0, 512, 0);
    seq(b);
    out->assign(432 * 512, 0);
    return b.render_wide_display(out->data(), 432 * 4, 0, 0, 512);
  };
  const std::vector<uint16_t> before(432 * 512, 0);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<uint16_t> sw_vram(1024 * 512, 0);
    std::vector<uint32_t> sw_px, vk_px;
    gr_use_table(nullptr, 0);
    SW_BACKEND.init(sw_vram.data());
    ASSERT_EQ(run(SW_BACKEND, r.seq, &sw_px), 432 * 512);
    EXPECT_NE(std::count_if(sw_px.begin(), sw_px.end(), [](uint32_t p) { return (p & 0xFFFFFF) != 0; }), 0)
        << "the software side drew nothing";
    std::fill(vram_.begin(), vram_.end(), 0);
    vk_renderer_restage_vram_after_savestate();
    ASSERT_EQ(run(VK_BACKEND, r.seq, &vk_px), 432 * 512);
    EXPECT_TRUE(picture_compare(r.tol, before, to15(vk_px), to15(sw_px), 432, 512));
  }
  EXPECT_EQ(validation_errors(), "");
}

TEST_F(VkWide, BackdropRectanglesFillTheWholeSurfaceWidth) {
  up(1);
  VK_BACKEND.wide_configure(432, 56);
  VK_BACKEND.wide_set_target(0);
  // Covers the whole 320-wide frame: a backdrop.
  VK_BACKEND.draw_flat_rect(0, 0, 320, 240, kBlue);
  int w = 0;
  std::vector<uint32_t> px = surface(0, &w);
  for (int x : {0, 55, 56, 200, 375, 376, 431}) EXPECT_TRUE(near(px[100 * size_t(w) + size_t(x)], kArgbBlue)) << x;
  EXPECT_EQ(VK_BACKEND.vram_read(319, 239), kBlue);
  EXPECT_EQ(VK_BACKEND.vram_read(320, 100), 0);
  // One column short: mirrored with its own extent (columns 56..374).
  VK_BACKEND.wide_clear(0, 0, 512, 0);
  VK_BACKEND.draw_flat_rect(0, 0, 319, 240, kGreen);
  px = surface(0, &w);
  EXPECT_EQ(px[100 * size_t(w) + 55] & 0xFFFFFF, 0u);
  EXPECT_TRUE(near(px[100 * size_t(w) + 56], kArgbGreen));
  EXPECT_TRUE(near(px[100 * size_t(w) + 374], kArgbGreen));
  EXPECT_EQ(px[100 * size_t(w) + 375] & 0xFFFFFF, 0u);
  EXPECT_EQ(validation_errors(), "");
}

TEST_F(VkWide, WidePresentShowsTheMarginsOnScreen) {
  SDL_Window* win = SDL_CreateWindow("kelvantor wide test", 1920, 1080, SDL_WINDOW_VULKAN | SDL_WINDOW_BORDERLESS);
  ASSERT_NE(win, nullptr) << SDL_GetError();
  SDL_SetWindowPosition(win, 0, 0);
  SDL_ShowWindow(win);
  SDL_SyncWindow(win);
  vk_renderer_set_present_mode(0);
  bring_up_on(win, vram_.data(), 1);
  VK_BACKEND.set_draw_area(0, 0, 1023, 511);
  VK_BACKEND.wide_configure(432, 56);
  VK_BACKEND.wide_set_target(0);
  VK_BACKEND.draw_flat_rect(0, 0, 320, 240, kBlue);
  VK_BACKEND.draw_flat_rect(-56, 0, 56, 240, kRed);  // the left margin only
  // No surface at base 320: nothing acquired.
  const uint64_t frame = vk_renderer_test_frame_index();
  EXPECT_EQ(vk_renderer_present_wide(320, 0, 240, 0), 0);
  EXPECT_EQ(vk_renderer_test_frame_index(), frame);
  ASSERT_EQ(vk_renderer_present_wide(0, 0, 240, 0), 1);
  int w = 0, h = 0;
  const std::vector<uint32_t> px = read_window_pixels(win, &w, &h);
  ASSERT_EQ(w, 1920);
  ASSERT_EQ(h, 1080);
  // Aspect 1728:960 on 1920x1080: the full width, rows 7..1072.
  auto at = [&](int x, int y) { return px[size_t(y) * 1920 + size_t(x)]; };
  EXPECT_EQ(at(960, 6), 0u);
  EXPECT_EQ(at(960, 1073), 0u);
  EXPECT_TRUE(near(at(5, 500), 0xF80000)) << std::hex << at(5, 500);    // left margin
  EXPECT_TRUE(near(at(960, 500), 0x0000F8)) << std::hex << at(960, 500);  // frame
  EXPECT_TRUE(near(at(1915, 500), 0x0000F8)) << std::hex << at(1915, 500);  // right margin: the backdrop band
  shut_down();
  SDL_DestroyWindow(win);
}

}  // namespace
}  // namespace kelvantor::test
