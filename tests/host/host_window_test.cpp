// The windowed host side on SDL's dummy video driver: the software present
// of the display area (read back through the present-path screenshot) with
// the on-screen messages, the FPS readout and the scanlines drawn over it, a
// display switched off, pacing through the host frame on a virtual clock,
// the window close, and the refusals.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

// The program's one stb_image implementation; the other files of this folder
// that read PNGs use its declarations only.
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
#undef STB_IMAGE_IMPLEMENTATION

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/process_hooks.h"
#include "app/session_shutdown.h"
#include "core/cycles.h"
#include "debug/crash_trace.h"
#include "devices/mdec.h"
#include "devices/mdec_test_support.h"
#include "devices/timers_vblank.h"
#include "framegen/video_telemetry.h"
#include "gpu/color_lut.h"
#include "gpu/gpu.h"
#include "gpu/gpu_display24.h"
#include "gpu/gr_backend.h"
#include "host/depth24_present.h"
#include "host/frame_diag.h"
#include "host/host_frame.h"
#include "host/host_window.h"
#include "host/live_settings.h"
#include "host/mod_presentation.h"
#include "host/present_cadence.h"
#include "host/smooth_60.h"
#include "host/hotkeys.h"
#include "host/menu_host.h"
#include "host/sw_present.h"
#include "host/video_settings.h"
#include "host_key_event.h"
#include "host_test_util.h"
#include "state/savestate.h"
#include "support/virtual_frame_clock.h"
#include "ui_ingame/host_keymap.h"
#include "ui_ingame/host_osd.h"

namespace {

namespace fs = std::filesystem;

// 15-bit colour bars: eight columns of full-intensity colours.
void draw_colour_bars(int width, int lines) {
  static const uint16_t kBars[8] = {0x7FFF, 0x03FF, 0x7FE0, 0x03E0, 0x7C1F, 0x001F, 0x7C00, 0x0000};
  uint16_t *vram = gpu_get_vram();
  for (int y = 0; y < lines; ++y)
    for (int x = 0; x < width; ++x) vram[y * kVramWidth + x] = kBars[x * 8 / width];
}

// A 320-wide display of `lines` lines at VRAM (0, 0), switched on.
void show_display(int lines) {
  gp1(0x08, 0x01);                               // 320 wide, NTSC, 15-bit
  gp1(0x05, 0);                                  // display start (0, 0)
  gp1(0x06, 0x260 | ((0x260 + 320 * 8) << 12));  // horizontal range
  const int top = 16 + (240 - lines) / 2;
  gp1(0x07, static_cast<uint32_t>(top) | (static_cast<uint32_t>(top + lines) << 10));
  gp1(0x03, 0);  // display on
}

struct Picture {
  int w = 0, h = 0;
  std::vector<uint32_t> argb;
};

class HostWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    app_install_process_hooks();
    SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "dummy");  // no display needed
    gpu_set_power_on_video_mode(0);
    gpu_init();
    present_cadence_reset();
    sw_present_reset();
    video_telemetry_reset_for_tests();
    frame_diag_reset_for_tests();
    // The software present draws the on-screen messages: none from earlier
    // tests is left over the pictures compared here.
    KelvantorV4::host_osd::reset_for_tests();
    host_frame_configure(false, false);
    HostWindowOptions options;
    options.hidden = true;
    std::string refusal;
    ASSERT_TRUE(host_window_open(options, &refusal)) << refusal;
  }
  void TearDown() override {
    host_window_close();
    host_frame_configure(true, false);
    present_cadence_reset();
    video_telemetry_reset_for_tests();
  }

  // Presents once with a screenshot request and decodes the PNG.
  static Picture present_and_read(const std::string &name) {
    const uint32_t seq = present_shot_seq();
    EXPECT_EQ(present_shot_request(name.c_str()), 1);
    host_present_frame();
    EXPECT_EQ(present_shot_seq(), seq + 1);
    EXPECT_EQ(present_shot_ok(), 1);
    const fs::path file = shot_dir() / name;
    Picture p;
    int comp = 0;
    unsigned char *rgb = stbi_load(file.c_str(), &p.w, &p.h, &comp, 3);
    EXPECT_NE(rgb, nullptr) << file;
    if (rgb) {
      for (int i = 0; i < p.w * p.h; ++i)
        p.argb.push_back(0xFF000000u | (rgb[3 * i] << 16) | (rgb[3 * i + 1] << 8) | rgb[3 * i + 2]);
      stbi_image_free(rgb);
    }
    fs::remove(file);
    return p;
  }
  static fs::path shot_dir() { return fs::read_symlink("/proc/self/exe").parent_path() / "screenshots"; }
};

// The display area scaled into the 640x480 box: 320 columns doubled; 240
// lines doubled to fill it, 224 lines doubled to 448 rows centred.
TEST_F(HostWindow, SoftwarePresentShowsTheDisplayAreaInTheBox) {
  for (int lines : {240, 224}) {
    draw_colour_bars(320, lines);
    show_display(lines);
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    ASSERT_EQ(d.width, 320);
    ASSERT_EQ(d.height, lines);
    const Picture p = present_and_read("bars.png");
    ASSERT_EQ(p.w, 640);
    ASSERT_EQ(p.h, 480);
    const int rows = lines * 2, top = (480 - rows) / 2;
    int wrong = 0;
    for (int y = 0; y < 480; ++y)
      for (int x = 0; x < 640; ++x) {
        const bool inside = y >= top && y < top + rows;
        const uint32_t want = inside ? gpu_display_pixel_argb(&d, x / 2, (y - top) / 2) : 0xFF000000u;
        if (p.argb[y * 640 + x] != want && ++wrong < 5)
          ADD_FAILURE() << lines << " lines: pixel (" << x << "," << y << ") " << std::hex << p.argb[y * 640 + x]
                        << " want " << want;
      }
    EXPECT_EQ(wrong, 0) << lines << " lines";
  }
}

// Compares `after` with `before` and the OSD's text panel as the software
// present places it at 480 rows (scale 1, margin 8): pixels of the panel
// area that differ from `before`, and pixels that are neither the panel
// (inside) nor `before` (outside).
struct MessageArea {
  int changed = 0, wrong = 0;
};
MessageArea compare_message_area(const Picture &before, const Picture &after) {
  MessageArea r;
  const uint32_t *panel = nullptr;
  int32_t w = 0, h = 0;
  EXPECT_TRUE(host_osd_image(&panel, &w, &h));
  EXPECT_EQ(before.argb.size(), 640u * 480u);
  EXPECT_EQ(after.argb.size(), 640u * 480u);
  if (!panel || before.argb.size() != 640u * 480u || after.argb.size() != 640u * 480u) return {0, 1};
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) {
      const uint32_t got = after.argb[y * 640 + x];
      if (x >= 8 && x < 8 + w && y >= 8 && y < 8 + h) {
        r.changed += got != before.argb[y * 640 + x];
        r.wrong += got != (panel[(y - 8) * w + (x - 8)] | 0xFF000000u);
      } else {
        r.wrong += got != before.argb[y * 640 + x];
      }
    }
  EXPECT_GT(r.changed, w * h / 2) << "the message area shows the panel";
  return r;
}

// The software present draws the on-screen messages over the picture: a
// quick save's confirmation puts its panel at the top-left margin and leaves
// the rest of the picture as it was.
TEST_F(HostWindow, SoftwarePresentShowsTheOnScreenMessage) {
  KelvantorV4::host_osd::reset_for_tests();
  draw_colour_bars(320, 240);
  show_display(240);
  const Picture before = present_and_read("no_message.png");
  psx_frontend_on_savestate_notify(0, SAVESTATE_QUICK_SLOT, 1);  // what F5's save reports
  ASSERT_STREQ(KelvantorV4::host_osd::toast_text(), "Quick saved");
  EXPECT_EQ(compare_message_area(before, present_and_read("message.png")).wrong, 0);
  KelvantorV4::host_osd::reset_for_tests();
}

uint32_t s_osd_now = 1000;
uint32_t osd_now() { return s_osd_now; }

// The FPS readout ('F') shows on screen: each second of the presentation
// clock the window title gets the game rate appended and the OSD's status
// line shows it; turning the readout off gives the title back and clears
// the line.
TEST_F(HostWindow, TheFpsReadoutShowsInTheTitleAndOnScreen) {
  namespace osd = KelvantorV4::host_osd;
  osd::reset_for_tests();
  osd::set_clock(osd_now);
  s_osd_now = 1000;
  VirtualFrameClock clock(1000000000ull, 1000000000ull);
  draw_colour_bars(320, 240);
  show_display(240);
  const Picture before = present_and_read("no_readout.png");
  const std::string title = SDL_GetWindowTitle(host_window());
  fps_telemetry_toggle();
  ASSERT_STREQ(osd::toast_text(), "FPS readout on");
  fps_telemetry_tick(100, false, false);  // starts the first second
  clock.advance_ms(500);
  fps_telemetry_tick(130, false, false);
  EXPECT_EQ(SDL_GetWindowTitle(host_window()), title) << "nothing before a second has passed";
  clock.advance_ms(500);
  fps_telemetry_tick(160, false, false);
  const std::string shown = SDL_GetWindowTitle(host_window());
  EXPECT_EQ(shown.rfind(title + "  [Game 60 fps 1.00x] [Present ", 0), 0u) << shown;
  s_osd_now = 5000;  // the toast has gone; the status line shows
  ASSERT_TRUE(host_osd_image(nullptr, nullptr, nullptr));
  ASSERT_EQ(osd::built_line_count(), 1);
  EXPECT_STREQ(osd::built_line(0), "Game 60 FPS  1.00x");
  EXPECT_EQ(compare_message_area(before, present_and_read("readout.png")).wrong, 0);

  fps_telemetry_toggle();
  EXPECT_STREQ(osd::toast_text(), "FPS readout off");
  EXPECT_EQ(SDL_GetWindowTitle(host_window()), title);
  s_osd_now = 9000;
  EXPECT_FALSE(host_osd_image(nullptr, nullptr, nullptr)) << "the status line is cleared";
  osd::set_clock(nullptr);
  osd::reset_for_tests();
  frame_diag_reset_for_tests();
}

// F6 turns the scanlines on: at 2x (each display line two window rows) the
// second row of each line is darker by the strength, the first unchanged;
// the in-game menu's scanlines row reads the same state. F6 again turns them
// off, the picture and the row with them. A stored strength of 0 would draw
// nothing under "Scanlines on": they come on at the default 0.5.
TEST_F(HostWindow, F6DrawsScanlinesInTheSoftwarePresentAndTheMenuAgrees) {
  namespace osd = KelvantorV4::host_osd;
  osd::reset_for_tests();
  host_keymap_load(nullptr);
  draw_colour_bars(320, 240);
  show_display(240);
  psx_video_set_scanlines(0, 0.5f);
  const Picture before = present_and_read("no_scanlines.png");
  const auto press_f6 = [] {
    SDL_Event e{};
    e.type = SDL_EVENT_KEY_DOWN;
    e.key = host_key_event(SDLK_F6, SDL_SCANCODE_F6);
    ASSERT_TRUE(SDL_PushEvent(&e)) << SDL_GetError();
    ASSERT_TRUE(drain_host_events());
  };
  const auto menu_row = [] {
    mh_refresh_snapshot();
    int v = -1;
    EXPECT_EQ(mh_session_get(MH_ITEM_SCANLINES, &v), 1);
    return v;
  };
  // The strength stored before each F6 that turns them on.
  const struct {
    float stored;
    bool on;
  } steps[] = {{0.5f, true}, {0.5f, false}, {0.0f, true}, {0.0f, false}};
  for (const auto &[stored, on] : steps) {
    SCOPED_TRACE(testing::Message() << (on ? "on" : "off") << ", stored strength " << stored);
    if (on) psx_video_set_scanlines(0, stored);
    press_f6();
    EXPECT_STREQ(osd::toast_text(), on ? "Scanlines on" : "Scanlines off");
    EXPECT_EQ(menu_row(), on ? 1 : 0) << "the menu shows what is drawn";
    osd::reset_for_tests();  // the message is not part of the comparison
    const Picture p = present_and_read(on ? "scanlines.png" : "scanlines_off.png");
    ASSERT_EQ(p.argb.size(), before.argb.size());
    int wrong = 0;
    for (int y = 0; y < 480; ++y)
      for (int x = 0; x < 640; ++x) {
        const uint32_t was = before.argb[y * 640 + x], got = p.argb[y * 640 + x];
        bool ok = got == was;
        if (on && (y & 1)) {
          ok = true;
          for (int sh = 0; sh < 24; sh += 8) {
            const int w = int((was >> sh) & 0xFF), g = int((got >> sh) & 0xFF);
            ok = ok && std::abs(g - w / 2) <= 1;
          }
        }
        if (!ok && ++wrong < 4)
          ADD_FAILURE() << "pixel (" << x << "," << y << ") " << std::hex << got << " was " << was;
      }
    EXPECT_EQ(wrong, 0);
  }
}

TEST_F(HostWindow, ADisplaySwitchedOffPresentsBlackOnce) {
  draw_colour_bars(320, 240);
  show_display(240);
  host_present_frame();
  VideoTelemetrySnapshot s{};
  psx_video_telemetry_snapshot(&s);
  ASSERT_EQ(s.presents, 1u);

  gp1(0x03, 1);  // display off
  const Picture black = present_and_read("off.png");
  ASSERT_EQ(black.argb.size(), 640u * 480u);
  for (uint32_t px : black.argb) ASSERT_EQ(px, 0xFF000000u);
  for (int i = 0; i < 3; ++i) host_present_frame();
  psx_video_telemetry_snapshot(&s);
  EXPECT_EQ(s.presents, 2u) << "one black present, then none while the display stays off";

  gp1(0x03, 0);  // back on
  host_present_frame();
  psx_video_telemetry_snapshot(&s);
  EXPECT_EQ(s.presents, 3u);
  // A forced present (after a load) presents the blank again.
  gp1(0x03, 1);
  host_present_frame();
  s_force_present_after_load = true;
  host_present_frame();
  psx_video_telemetry_snapshot(&s);
  EXPECT_EQ(s.presents, 5u);
}

TEST_F(HostWindow, PacedPresentsThroughTheHostFrame) {
  VirtualFrameClock clock(1000000000ull, 1000000000ull);
  draw_colour_bars(320, 240);
  show_display(240);
  for (int i = 0; i < 120; ++i) {
    clock.advance_ms(3.0);  // guest work of the frame
    (void)sdl_vblank_present_body();
  }
  VideoTelemetrySnapshot s{};
  psx_video_telemetry_snapshot(&s);
  EXPECT_EQ(s.presents, 120u);
  EXPECT_EQ(s.errors, 0u);
  EXPECT_EQ(s.composed, 1u);
  EXPECT_EQ(s.kind, kVideoPresenterSoftware);
  EXPECT_EQ(s.window_w, 640);
  EXPECT_EQ(s.window_h, 480);
  VideoCadenceStats c{};
  psx_video_telemetry_cadence(0, 0, &c);
  EXPECT_EQ(c.valid, 1u);
  EXPECT_EQ(c.swaps, 119u);
  EXPECT_NEAR(c.fps, 59.94, 0.01);
  EXPECT_EQ(c.hitches, 0u);
  EXPECT_EQ(clock.waits().size(), 119u) << "every frame after the first waits for its deadline";
}

// A 320-wide 24-bit display of 240 lines at VRAM (0, 0), switched on, whose
// picture bytes are never zero. The GP1(07) height change in 24-bit mode
// holds presents for three VBlanks; without `hold` the hold is run out first
// and the whole picture counts as uploaded.
void show_depth24_display(bool hold = false) {
  uint16_t *vram = gpu_get_vram();
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 480; ++x) vram[y * kVramWidth + x] = static_cast<uint16_t>(0x4040 | (x + y));
  gp1(0x08, 0x11);  // 320 wide, NTSC, 24-bit
  gp1(0x05, 0);
  gp1(0x06, 0x260 | ((0x260 + 320 * 8) << 12));
  gp1(0x07, 16 | ((16 + 240) << 10));
  gp1(0x03, 0);
  if (hold) return;
  while (gpu_depth24_present_hold_tick()) {}
  gpu_depth24_on_upload(0, 0, 480, 240, 1);
}

bool all_black(const std::vector<uint32_t> &argb) {
  for (uint32_t px : argb)
    if (px != 0xFF000000u) return false;
  return !argb.empty();
}

TEST_F(HostWindow, A24BitSizeChangeSkipsThreePresents) {
  VirtualFrameClock clock(1000000000ull, 1000000000ull);
  gpu_depth24_reset();
  show_depth24_display(true);
  std::vector<uint64_t> presents;
  for (int i = 0; i < 5; ++i) {
    gpu_vblank_tick_finish(0);  // the VBlank counts the hold down
    clock.advance_ms(3.0);
    (void)sdl_vblank_present_body();
    VideoTelemetrySnapshot s{};
    psx_video_telemetry_snapshot(&s);
    presents.push_back(s.presents);
  }
  EXPECT_EQ(presents, (std::vector<uint64_t>{0, 0, 0, 1, 2})) << "skipped while the hold is 3, 2 and 1";
}

// A movie that starts after the MDEC was idle shows its first two staged
// pictures black (stale VRAM), then the picture.
TEST_F(HostWindow, A24BitMovieStartBlanksItsFirstTwoPictures) {
  psx_cycle_count = 500000000ull;
  mdec_init();
  gpu_depth24_reset();
  depth24_present_resume_reset();
  show_depth24_display();
  (void)present_and_read("idle.png");  // the display is 24-bit, no movie yet
  mdec_test::feed({0x30000006u});      // one colour decode "now"
  mdec_test::feed(mdec_test::flat_macroblock_words(0));
  (void)mdec_test::drain();
  ASSERT_EQ(mdec_recently_active(3), 1);
  gpu_depth24_on_upload(0, 0, 480, 240, 1);  // the movie uploads its picture
  EXPECT_TRUE(all_black(present_and_read("m1.png").argb));
  EXPECT_TRUE(all_black(present_and_read("m2.png").argb));
  const Picture third = present_and_read("m3.png");
  EXPECT_FALSE(all_black(third.argb)) << "the third picture shows the movie";
  EXPECT_EQ(s_d24_cutover_blank, 0);
  psx_cycle_count = 0;
}

// Staging a 24-bit display: the trailing margin (8 unless the title set
// one) and the crop to the uploaded picture blank the right of each row.
TEST(Depth24Staging, MarginAndCropBlankTheRightOfEachRow) {
  gpu_init();
  gpu_depth24_reset();
  show_depth24_display();
  struct Row {
    const char *what;
    int fmv_crop, margin_set, margin, span_end;
    int visible;  // pixels before the blanked columns
  };
  const Row rows[] = {
      {"default margin", 0, 0, 8, 480, 312},
      {"title margin 0", 0, 1, 0, 480, 320},
      {"crop, no margin set: the uploaded 200 pixels", 1, 0, 8, 300, 200},
      {"crop with a set margin", 1, 1, 8, 480, 312},
      {"crop, whole picture uploaded", 1, 0, 8, 480, 320},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    g_video_fmv_crop = r.fmv_crop;
    gpu_set_depth24_crop_to_picture(r.fmv_crop);
    g_video_depth24_trailing_margin_set = r.margin_set;
    g_video_depth24_trailing_margin = r.margin;
    gpu_depth24_upload_span_reset();
    gpu_depth24_on_upload(0, 0, r.span_end, 240, 1);
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    ASSERT_EQ(d.width, 320);
    std::vector<uint32_t> img(static_cast<size_t>(320) * d.screen_height, 0);
    s_d24_cutover_blank = 0;
    ASSERT_EQ(depth24_stage_scanout(&d, img.data(), 320), d.height);
    const uint32_t *row = img.data() + static_cast<size_t>(d.screen_origin_y) * 320;
    EXPECT_NE(row[r.visible - 1], 0xFF000000u) << "last visible pixel";
    for (int x = r.visible; x < 320; ++x) ASSERT_EQ(row[x], 0xFF000000u) << "column " << x;
  }
  EXPECT_EQ(depth24_stage_scanout(nullptr, nullptr, 320), 0);
  g_video_fmv_crop = 0;
  gpu_set_depth24_crop_to_picture(0);
  g_video_depth24_trailing_margin_set = 0;
  g_video_depth24_trailing_margin = 8;
}

// The cut-over tracking across display modes, MDEC gaps and a load.
TEST(Depth24Cutover, ArmsOnlyWhenAMovieStartsAfterAGap) {
  psx_cycle_count = 500000000ull;
  mdec_init();
  gpu_init();
  gpu_depth24_reset();
  depth24_present_resume_reset();
  constexpr uint64_t kFrame = 338688;
  auto decode = [] {
    mdec_test::feed({0x30000006u});
    mdec_test::feed(mdec_test::flat_macroblock_words(0));
    (void)mdec_test::drain();
  };
  depth24_cutover_tick(false);
  EXPECT_TRUE(s_d24_saw_gap) << "outside 24-bit mode a gap is assumed";
  decode();
  depth24_cutover_tick(true);
  EXPECT_EQ(s_d24_cutover_blank, 2) << "a movie already running when the display turns 24-bit";
  s_d24_cutover_blank = 0;
  // A short MDEC pause (10 frames) is no gap: the movie goes on unblanked.
  psx_cycle_count += 10 * kFrame;
  depth24_cutover_tick(true);
  EXPECT_FALSE(s_d24_prev_mdec);
  decode();
  depth24_cutover_tick(true);
  EXPECT_EQ(s_d24_cutover_blank, 0);
  // 40 idle frames are a gap: the next movie start blanks again.
  psx_cycle_count += 40 * kFrame;
  depth24_cutover_tick(true);
  EXPECT_TRUE(s_d24_saw_gap);
  decode();
  depth24_cutover_tick(true);
  EXPECT_EQ(s_d24_cutover_blank, 2);
  // A load leaves nothing to blank and takes the display's depth as the
  // previous MDEC state; the GPU's hold is dropped with it.
  gpu_write_gp1(0x08000011u);
  gpu_depth24_on_display_height(200, 1);
  depth24_present_after_load(true);
  EXPECT_EQ(s_d24_cutover_blank, 0);
  EXPECT_FALSE(s_d24_saw_gap);
  EXPECT_TRUE(s_d24_prev_mdec);
  EXPECT_EQ(gpu_depth24_present_hold_tick(), 0);
  psx_cycle_count = 0;
}

// With 60 FPS smoothing switched on, a game that shows each picture twice
// (A, A, B) is shown as A, A, (A+B)/2 in the window.
TEST_F(HostWindow, SixtyFpsSmoothingBlendsTheNextDistinctPicture) {
  auto fill = [](uint16_t colour) {
    uint16_t *vram = gpu_get_vram();
    for (int y = 0; y < 240; ++y)
      for (int x = 0; x < 320; ++x) vram[y * kVramWidth + x] = colour;
  };
  show_display(240);
  GpuDisplayInfo d{};
  gpu_get_display_info(&d);
  smooth_60_reset();
  g_smooth_60fps = 1;
  g_ws_engaged = 0;  // a frame before the game's entry holds widescreen at native 4:3
  fill(0x7FFF);
  const uint32_t a = gpu_display_pixel_argb(&d, 0, 0);
  (void)present_and_read("a1.png");
  (void)present_and_read("a2.png");
  fill(0x6318);
  const uint32_t b = gpu_display_pixel_argb(&d, 0, 0);
  const Picture blended = present_and_read("b.png");
  uint32_t want = 0xFF000000u;
  for (int shift = 0; shift < 24; shift += 8) want |= ((((a >> shift) & 0xFF) + ((b >> shift) & 0xFF)) / 2) << shift;
  ASSERT_EQ(blended.argb.size(), 640u * 480u);
  EXPECT_EQ(blended.argb[240 * 640 + 320], want);
  EXPECT_EQ(present_and_read("b2.png").argb[240 * 640 + 320], b) << "the repeat shows B itself";
  // Switched off, the same sequence is shown as the game drew it.
  g_smooth_60fps = 0;
  fill(0x7FFF);
  (void)present_and_read("c1.png");
  fill(0x6318);
  EXPECT_EQ(present_and_read("c2.png").argb[240 * 640 + 320], b);
  EXPECT_FALSE(g_smooth_60_state.valid);
}

TEST_F(HostWindow, ClosingTheWindowEndsTheSessionWithStatusZero) {
  SDL_Event e{};
  e.type = SDL_EVENT_WINDOW_CLOSE_REQUESTED;
  e.window.windowID = SDL_GetWindowID(host_window());
  ASSERT_TRUE(SDL_PushEvent(&e));
  const SessionExitFn old = session_exit_set_hook(throwing_exit);
  std::string what;
  try {
    (void)sdl_vblank_present_body();
  } catch (const std::runtime_error &err) {
    what = err.what();
  }
  session_exit_set_hook(old);
  EXPECT_EQ(what, "exit 0");
  EXPECT_STREQ(psx_crash_trace_exit_origin(), "sdl_window_close");
  EXPECT_FALSE(host_window_is_open()) << "the window closes before the exit handlers";
  EXPECT_EQ(sdl_renderer, nullptr);
}

// A shot that cannot be written completes with a failed result: the
// sequence still advances and no file is left.
TEST_F(HostWindow, AnUnwritableScreenshotFailsAndStillCompletes) {
  draw_colour_bars(320, 240);
  show_display(240);
  const fs::path blocker = shot_dir() / "blocked";
  fs::create_directories(shot_dir());
  { std::ofstream(blocker) << "a file where a folder should be"; }
  const uint32_t seq = present_shot_seq();
  ASSERT_EQ(present_shot_request("blocked/shot.png"), 1);
  host_present_frame();
  EXPECT_EQ(present_shot_seq(), seq + 1);
  EXPECT_EQ(present_shot_ok(), 0);
  EXPECT_TRUE(fs::is_regular_file(blocker));
  fs::remove(blocker);
}

TEST(PresentShot, RequestsOutsideTheScreenshotFolderAreRefused) {
  struct Row {
    const char *path;
    int want;
  };
  const Row rows[] = {{"shot.png", 1},    {"a/b/shot.png", 1},  {"/tmp/shot.png", 0},
                      {"../shot.png", 0}, {"a/../../x.png", 0}, {"", 0},
                      {nullptr, 0},       {"dir/", 0}};
  for (const Row &r : rows) EXPECT_EQ(present_shot_request(r.path), r.want) << (r.path ? r.path : "(null)");
  char buf[64];
  ASSERT_EQ(present_shot_take(buf, sizeof buf), 1) << "the last accepted request is pending";
  EXPECT_STREQ(buf, "a/b/shot.png");
  EXPECT_EQ(present_shot_take(buf, sizeof buf), 0);
  EXPECT_EQ(present_shot_take(nullptr, 10), 0);
  present_shot_set_headless(true);
  EXPECT_EQ(present_shot_request("shot.png"), 0) << "a headless host takes no screenshot";
  present_shot_set_headless(false);
}

// At 3x the picture buffer holds 9 x 368,640 pixels, the texture is
// 1920x1728 and the logical presentation 1440 lines high.
TEST_F(HostWindow, ThreeTimesStagingSizesFollowTheScale) {
  host_window_close();
  g_video_scale = 3;
  HostWindowOptions options;
  options.hidden = true;
  std::string refusal;
  const bool opened = host_window_open(options, &refusal);
  g_video_scale = 1;
  ASSERT_TRUE(opened) << refusal;
  EXPECT_GE(sdl_pixel_buf_capacity, 9u * 368640u);
  EXPECT_EQ(sdl_texture_width, 1920);
  EXPECT_EQ(sdl_texture_height, 1728);
  int w = 0, h = 0;
  SDL_RendererLogicalPresentation mode{};
  ASSERT_TRUE(SDL_GetRenderLogicalPresentation(sdl_renderer, &w, &h, &mode));
  EXPECT_EQ(w, 1920);
  EXPECT_EQ(h, 1440);
}

}  // namespace
