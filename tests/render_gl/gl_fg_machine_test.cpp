// Frame generation end to end on the whole machine: the fg_yaw program
// (RTPT boxes, a camera turning in place, a HUD sprite and a needle)
// through the windowed OpenGL host frame at scale 2 with geometry
// correction, the render thread and frame generation on, refresh 60 Hz, on
// the ring's virtual clock. The HUD of every in-between picture is checked
// against the same program's own frame drawn at the half-step pose, also
// with the 16:9 native-widescreen picture (the margins drawn through the
// widescreen target).
#include <gtest/gtest.h>

#include <SDL3/SDL_timer.h>
#include <SDL3/SDL_video.h>
#include <stb/stb_image.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/title_ws_cull.h"
#include "config/game_config.h"
#include "core/gte_projection.h"
#include "core/memory.h"
#include "core/pgxp.h"
#include "debug/debug_server.h"
#include "devices/timers_vblank.h"
#include "framegen/frame_gen.h"
#include "gl_fixture.h"
#include "gpu/color_lut.h"
#include "gpu/gr_backend.h"
#include "gpu/render_thread.h"
#include "host/frame_steps.h"
#include "host/host_frame.h"
#include "host/live_settings.h"
#include "host/mod_presentation.h"
#include "host/png_write.h"
#include "host/present_cadence.h"
#include "host/sw_present.h"
#include "host/video_settings.h"
#include "render_gl/gl_api.h"
#include "render_gl/gl_fg_internal.h"
#include "render_gl/gl_fg_reproject.h"
#include "render_gl/gl_renderer.h"
#include "render_gl_test_util.h"
#include "support/machine_harness.h"
#include "support/saved_env.h"
#include "support/widescreen_title_reset.h"

namespace kelvantor::test::gl_fg_machine_test {
namespace {

namespace fs = std::filesystem;

constexpr int kW = 640, kH = 480;
constexpr unsigned kHalf = 1, kForward = 2, kNeedleBehind = 4, kObject = 16;
// The program's wide background; the run is then a 16:9 native-widescreen
// one (margins of 53 columns beside the 320 of the screen).
constexpr unsigned kWide = 32;

// Where a run's pictures hold what the checks read, in window pixels: the
// point whose background colour tells the flip (in the middle, above the
// boxes: the strips an in-between picture takes from the real one run
// along the edges), a point of the widescreen margin, and the rows of the
// HUD sprite and of the needle. The 4:3 picture (320 columns) fills the
// window; the widescreen one (426 columns, 240 rows) is fitted into
// 640 x 360 at row 60.
struct Layout {
  int flip_x, flip_y;
  int margin_x;  // -1: no widescreen margin
  int sprite_rows[2], needle_rows[2];
  int picture[4];  // x0, y0, x1, y1 (exclusive)
  int columns;     // of the picture
};
constexpr Layout kLayout43{kW / 2, kH / 2 - 20, -1, {0, kH / 4}, {kH * 3 / 4, kH}, {0, 0, kW, kH}, 320};
constexpr Layout kLayoutWide{
    kW / 2, 60 + 110 * 3 / 2, (53 + 350) * 3 / 2, {60, 60 + 60 * 3 / 2}, {60 + 180 * 3 / 2, 420}, {0, 60, kW, 420},
    426};
const Layout& layout_of(unsigned mode) { return (mode & kWide) ? kLayoutWide : kLayout43; }

// The ring's clock: advanced by the test only, by one refresh of the run
// per vertical blank.
std::atomic<uint64_t> s_virtual_ns{1'000'000'000ull};
std::atomic<uint64_t> s_blank_ns{1'000'000'000ull / 60};
uint64_t virtual_now() { return s_virtual_ns.load(); }

double json_number(const std::string& j, const std::string& key);

// Frame generation's counters after every blank of a run (when sampled).
struct FgSample {
  double flips, generated, reprojected, fallback;
};
bool s_sampling = false;
std::vector<FgSample> s_samples;

void sample_counters() {
  char buf[4096];
  gl_renderer_frame_gen_json(buf, sizeof buf);
  const std::string j = buf;
  s_samples.push_back(FgSample{json_number(j, "flips"), json_number(j, "generated"), json_number(j, "reprojected"),
                               json_number(j, "reproject_fallback")});
}

// One vertical blank of the host: the windowed frame, the render thread's
// work done, then the clock moved on by one refresh (so a flip's in-between
// picture comes at once, at phase 1/2 of a two-blank flip at 60 Hz, and its
// kept real picture a refresh later, before the next blank).
// Set by a test: the render thread is let fall behind (no drain), or the
// clock stands still (nothing waits for a kept picture).
bool s_lagging = false, s_clock_frozen = false;

void paced_vblank() {
  g_frame_period_ms = 0.0;
  sdl_vblank_present();
  if (s_lagging) return;
  if (gl_renderer_render_thread_active()) rt_drain();
  if (s_clock_frozen) return;
  s_virtual_ns += s_blank_ns.load();
  for (int i = 0; i < 400 && glr::s_fg_real_kept.load(); ++i) SDL_Delay(1);
  if (s_sampling) sample_counters();
}

struct Shot {
  char kind = 0;
  int flip = -1;  // from the background colour
  uint64_t drawn_at = 0;  // frame generation's flip count when it was shown
  std::vector<uint8_t> rgb;
  const uint8_t* at(int x, int y) const { return &rgb[(size_t(y) * kW + x) * 3]; }
};

// The flip number the background of a picture tells (see fg_yaw.c).
int flip_at(const Shot& s, int x, int y) {
  const uint8_t* p = s.at(x, y);
  if ((p[2] >> 3) != 4) return -1;
  return (p[0] >> 3) | ((p[1] >> 3) << 5);
}

struct YawRun {
  std::vector<Shot> shots;
  std::string json;
  uint32_t alpha_mdeg = 0, step_z = 0;
  bool ok = false;
  std::string why;
};

// The bursts' folder under the screenshots: one per process, as the tests
// run side by side.
std::string shot_folder() { return "gl_fg_machine_" + std::to_string(getpid()); }

// The 16:9 native-widescreen title file for fg_yaw, written into `dir` and
// applied as start-up does.
void apply_wide_title(const fs::path& dir) {
  widescreen_engage_reset();
  std::error_code ec;
  fs::create_directories(dir, ec);
  const std::string toml = (dir / "game.toml").string();
  std::ofstream(toml) << "[game]\nname = \"FG Yaw\"\nexe = \"YAW.EXE\"\nload_address = \"0x80010000\"\n"
                         "entry_pc = \"0x80010000\"\ntext_size = \"0x8000\"\nstack_base = \"0x801FFFF0\"\n"
                         "[recompiler]\nseeds = \"seeds.txt\"\n[video]\naspect_ratio = \"16:9\"\n"
                         "[widescreen]\ngte_game_mode = true\nnative_wide = true\n";
  const KelvantorV4::GameConfig cfg = KelvantorV4::load_game_config(toml);
  KelvantorV4::apply_title_widescreen(cfg);
  g_video_aspect_num = cfg.runtime.aspect_width;
  g_video_aspect_den = cfg.runtime.aspect_height;
  refresh_widescreen_projection();
}

// Runs fg_yaw in `mode` (with kWide as a 16:9 native-widescreen title);
// after `lead` blanks a burst of `burst` presents is taken. Frame generation
// on or off, forced or not, at `refresh_hz`.
YawRun run_yaw(unsigned mode, bool generate, bool force, double refresh_hz, int burst, int lead = 24, int method = 0,
               const std::function<void(MachineHarness&)>& middle = nullptr, int scale = 2) {
  YawRun out;
  SavedEnv burst_env("PSX_PRESENT_SHOT_BURST"), force_env("PSX_FRAME_GEN_FORCE"), hz_env("PSX_HOST_REFRESH_HZ");
  setenv("PSX_HOST_REFRESH_HZ", std::to_string(refresh_hz).c_str(), 1);
  s_blank_ns = uint64_t(1e9 / refresh_hz);
  setenv("PSX_PRESENT_SHOT_BURST", std::to_string(burst).c_str(), 1);
  if (force)
    setenv("PSX_FRAME_GEN_FORCE", "1", 1);
  else
    unsetenv("PSX_FRAME_GEN_FORCE");
  gl_renderer_test_reset_swap_state();

  MachineHarness m(test_disc_image("fg_yaw"));
  const bool wide = (mode & kWide) != 0;
  const fs::path wide_dir = fs::temp_directory_path() / ("kv_gl_fg_machine_" + std::to_string(getpid()));
  if (wide) apply_wide_title(wide_dir);
  std::string refusal;
  // The scale from the start (the pipeline is made at the requested scale).
  GL_BACKEND.set_scale(scale);
  if (!open_gl_host(&refusal)) {
    out.why = "no OpenGL host: " + refusal;
    return out;
  }
  pgxp_set_enabled(1);
  // Every vertex at its precise position: with the default tolerance a
  // vertex whose truncated native coordinate is more than half a pixel off
  // is drawn at that native one, which puts the reference's own edges up to
  // a whole native pixel (two output pixels) away from its geometry.
  const float saved_tolerance = pgxp_tolerance();
  pgxp_set_tolerance(-1);
  // Two-dimensional vertices (the HUD) stay where the program put them
  // rather than taking the precise position of a vertex of the same value.
  const int saved_fallback = pgxp_position_fallback();
  pgxp_set_position_fallback(0);
  gte_geometry_correction_set(1);
  present_shot_set_headless(false);
  const int32_t saved_rt = g_render_thread, saved_fg = g_frame_generation, saved_method = g_frame_generation_method;
  g_frame_generation_method = method;
  g_render_thread = 1;
  g_frame_generation = generate ? 1 : 0;
  rt_test_set_clock(&virtual_now);

  const auto boot = m.run_until([](const MachineHarness& h) { return h.mailbox().has_value(); }, 300 * 564480ull);
  const auto mb = m.mailbox();
  if (boot.ended || !mb || mb->results.size() < 6) {
    out.why = "fg_yaw did not start: " + m.tty();
  } else {
    out.alpha_mdeg = mb->results[1];
    out.step_z = mb->results[3];
    // The widescreen tables take hold once the game has started.
    if (wide) fntrace_mark_game_started();
    const uint32_t mode_at = mb->results[2] & 0x1FFFFCu;
    std::memcpy(memory_get_ram_ptr() + mode_at, &mode, 4);
    gpu_set_vblank_callback(paced_vblank);
    const auto lead_run = m.run_frames(uint64_t(lead));
    if (middle) middle(m);
    const uint32_t seq = present_shot_seq();
    const std::string name = shot_folder() + "/" + std::string(generate ? "g" : "r") + "/s";
    present_shot_request(name.c_str());
    for (int i = 0; i < 3 * burst + 8 && present_shot_seq() == seq; ++i) m.run_frames(1);
    gpu_set_vblank_callback(nullptr);
    char buf[4096];
    gl_renderer_frame_gen_json(buf, sizeof buf);
    out.json = buf;
    out.ok = !lead_run.ended && present_shot_seq() == seq + 1 && present_shot_ok() == 1;
    if (!out.ok) out.why = "burst not written: " + m.tty();
  }
  g_frame_generation = 0;
  gl_renderer_set_frame_generation(0);
  gl_renderer_render_thread_stop();
  rt_test_set_clock(nullptr);
  g_render_thread = saved_rt;
  g_frame_generation = saved_fg;
  g_frame_generation_method = saved_method;
  gl_renderer_set_frame_generation_method(0);
  gte_geometry_correction_set(0);
  gte_fg_source_set(0);
  pgxp_set_tolerance(saved_tolerance);
  pgxp_set_position_fallback(saved_fallback);
  pgxp_set_enabled(0);
  close_gl_host();
  gl_renderer_test_reset_swap_state();
  if (wide) {
    widescreen_title_reset();
    std::error_code ec;
    fs::remove_all(wide_dir, ec);
  }

  const fs::path dir = shot_root() / shot_folder() / (generate ? "g" : "r");
  static const std::regex re("s_([0-9]+)_([gr])_f([0-9]+)\\.png");
  std::map<int, Shot> by_index;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    std::smatch sm;
    const std::string file = e.path().filename().string();
    if (!std::regex_match(file, sm, re)) continue;
    int w = 0, h = 0, comp = 0;
    unsigned char* rgb = stbi_load(e.path().string().c_str(), &w, &h, &comp, 3);
    if (!rgb) continue;
    Shot s;
    s.kind = sm[2].str()[0];
    s.drawn_at = std::stoull(sm[3].str());
    if (w == kW && h == kH) {
      s.rgb.assign(rgb, rgb + size_t(w) * h * 3);
      s.flip = flip_at(s, layout_of(mode).flip_x, layout_of(mode).flip_y);
    }
    stbi_image_free(rgb);
    by_index[std::stoi(sm[1].str())] = std::move(s);
  }
  fs::remove_all(dir.parent_path(), ec);
  for (auto& [i, s] : by_index) out.shots.push_back(std::move(s));
  return out;
}

// The kinds of the burst's pictures with their flips ("g12 r12 ...").
std::string kinds_of(const YawRun& r, bool with_flips = false) {
  std::string k;
  for (const Shot& s : r.shots) {
    k += s.kind;
    if (with_flips) k += std::to_string(s.flip) + " ";
  }
  return k;
}

double json_number(const std::string& j, const std::string& key) {
  const size_t at = j.find("\"" + key + "\":");
  if (at == std::string::npos) return NAN;
  return std::atof(j.c_str() + at + key.size() + 3);
}

// The bounding box (x0, y0, x1, y1) of the pixels of colour `rgb` in rows
// [y0, y1) of a picture; all -1 when there are none.
std::array<int, 4> box_of(const Shot& s, const uint8_t (&rgb)[3], int row0, int row1) {
  std::array<int, 4> b{-1, -1, -1, -1};
  for (int y = row0; y < row1; ++y)
    for (int x = 0; x < kW; ++x) {
      if (std::memcmp(s.at(x, y), rgb, 3) != 0) continue;
      if (b[0] < 0) b = {x, y, x, y};
      b[0] = std::min(b[0], x), b[1] = std::min(b[1], y), b[2] = std::max(b[2], x), b[3] = std::max(b[3], y);
    }
  return b;
}

// The debug views' half level (128, the stored 16 x 8) as the window shows
// it, widened like every surface colour.
constexpr int kHalfShown = color_widen5(16);

// The guest's colours as the shots hold them, each 5-bit channel widened:
// the sprite grey 30 and the needle red 30 with green and blue 4.
constexpr uint8_t kSprite[3] = {color_widen5(30), color_widen5(30), color_widen5(30)},
                  kNeedle[3] = {color_widen5(30), color_widen5(4), color_widen5(4)};

// The pixels of `got` that differ from `want` among those of `want` farther
// than one pixel from an edge of its own (all eight neighbours of its
// colour), inside `a`. When more than `allowed` differ (the check fails), a
// picture of them (red over the dimmed reference) is written to
// "<binary dir>/golden-failures/<name>.png" with the two pictures beside it.
struct Area {
  int x0 = 0, y0 = 0, x1 = kW, y1 = kH;
  // Pixels left out inside the rectangle.
  bool (*out)(int x, int y, const void* ctx) = nullptr;
  const void* ctx = nullptr;
};
int differing_inside(const Shot& got, const Shot& want, const Area& a, const std::string& name, int allowed = 0) {
  int n = 0;
  std::vector<uint8_t> diff(want.rgb.size());
  for (size_t i = 0; i < diff.size(); ++i) diff[i] = uint8_t(want.rgb[i] / 3);
  for (int y = std::max(a.y0, 1); y + 1 < std::min(a.y1, kH); ++y)
    for (int x = std::max(a.x0, 1); x + 1 < std::min(a.x1, kW); ++x) {
      if (a.out && a.out(x, y, a.ctx)) continue;
      const uint8_t* c = want.at(x, y);
      bool inside = true;
      for (int dy = -1; dy <= 1 && inside; ++dy)
        for (int dx = -1; dx <= 1 && inside; ++dx) inside = std::memcmp(want.at(x + dx, y + dy), c, 3) == 0;
      if (!inside || std::memcmp(got.at(x, y), c, 3) == 0) continue;
      ++n;
      uint8_t* d = &diff[(size_t(y) * kW + x) * 3];
      d[0] = 255, d[1] = 0, d[2] = 0;
    }
  if (n > allowed) {
    const fs::path dir = fs::path(KELVANTOR_BINARY_DIR) / "golden-failures";
    std::error_code ec;
    fs::create_directories(dir, ec);
    png_write_rgb24((dir / (name + ".png")).string(), diff.data(), kW, kH, size_t(kW) * 3);
    png_write_rgb24((dir / (name + "_got.png")).string(), got.rgb.data(), kW, kH, size_t(kW) * 3);
    png_write_rgb24((dir / (name + "_want.png")).string(), want.rgb.data(), kW, kH, size_t(kW) * 3);
  }
  return n;
}

// The window pixels that show the strips an in-between picture took from
// the real one (picture columns; the display's rows, the program's two
// buffers beginning at VRAM rows 0 and 256). The widescreen picture is
// drawn 1.5 times its size with linear filtering: a window pixel blends the
// two picture pixels nearest its centre, so `pad` -0.5 gives the pixels
// made of strip pixels alone and +0.5 those that take any of them.
struct StripsInWindow {
  const Layout* l = nullptr;
  int n = 0;
  FgStrip st[16] = {};
  bool holds(int x, int y, double pad) const {
    const int* p = l->picture;
    if (x < p[0] || x >= p[2] || y < p[1] || y >= p[3]) return false;
    const double u = (x - p[0] + 0.5) * l->columns / (p[2] - p[0]);
    const double v = (y - p[1] + 0.5) * 240 / (p[3] - p[1]);
    for (int k = 0; k < n; ++k) {
      const int r0 = st[k].y % 256;
      // Beyond the picture's sides there is nothing to blend with.
      const double left = st[k].x == 0 ? -1 : st[k].x - pad,
                   right = st[k].x + st[k].w == l->columns ? l->columns + 1 : st[k].x + st[k].w + pad;
      const double top = r0 == 0 ? -1 : r0 - pad, bottom = r0 + st[k].h == 240 ? 241 : r0 + st[k].h + pad;
      if (u >= left && u < right && v >= top && v < bottom) return true;
    }
    return false;
  }
  // A strip along the picture's left or right side.
  bool on_a_side() const {
    for (int k = 0; k < n; ++k)
      if (st[k].h > 200 && (st[k].x == 0 || st[k].x + st[k].w == l->columns)) return true;
    return false;
  }
};
bool in_strips(int x, int y, const void* ctx) { return static_cast<const StripsInWindow*>(ctx)->holds(x, y, 0.5); }

// The strips' pixels of `got` that differ from the real picture `real`
// (*shown counts the strips' pixels).
int strip_pixels_differing(const Shot& got, const Shot& real, const StripsInWindow& w, int* shown) {
  int n = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      if (!w.holds(x, y, -0.5)) continue;
      ++*shown;
      n += std::memcmp(got.at(x, y), real.at(x, y), 3) != 0;
    }
  return n;
}

StripsInWindow strips_of(const Shot& s, const Layout& l) {
  StripsInWindow w;
  w.l = &l;
  w.n = glr::fg_test_margin_strips(s.drawn_at, w.st);
  return w;
}

// Every in-between picture of a forced run was placed, and the strips
// along its views' edges that the placed frame left open hold the real
// picture shown next (the newer frame's), pixel for pixel. Turning
// (`leading`), some pictures have one along their leading side.
void expect_strips_from_the_real_picture(const YawRun& run, const Layout& l, bool leading) {
  int side_strips = 0, strip_pixels = 0, checked = 0;
  for (size_t i = 0; i + 1 < run.shots.size(); ++i) {
    const Shot& s = run.shots[i];
    if (s.kind != 'g') continue;
    const StripsInWindow strips = strips_of(s, l);
    EXPECT_GE(strips.n, 0) << "every picture is placed, flip " << s.drawn_at;
    const Shot& real = run.shots[i + 1];
    if (real.kind != 'r' || real.drawn_at != s.drawn_at) continue;
    ++checked;
    side_strips += strips.on_a_side();
    EXPECT_EQ(strip_pixels_differing(s, real, strips, &strip_pixels), 0)
        << "strips of the real picture, flip " << s.drawn_at;
  }
  EXPECT_GE(checked, 10);
  if (leading) {
    EXPECT_GE(side_strips, 1) << "pictures with a strip along a side";
    EXPECT_GT(strip_pixels, 0);
  }
}

class GlFgMachine : public GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    if (test_disc_image("fg_yaw").empty()) GTEST_SKIP() << "fg_yaw disc not built";
    // The governors, costs and counters of earlier tests in the process
    // (some on the wall clock, these on the virtual one) are forgotten.
    glr::fg_test_reset();
  }
};

// The reference pictures of a mode: the program's own frames at the half
// step, by flip number.
std::map<int, Shot> references(unsigned mode) {
  YawRun ref = run_yaw(mode | kHalf, false, false, 60.0, 60);
  EXPECT_TRUE(ref.ok) << ref.why;
  std::map<int, Shot> out;
  for (Shot& s : ref.shots)
    if (s.flip >= 0) out[s.flip] = std::move(s);
  return out;
}

// Forced generation in `mode` at 60 Hz: one in-between picture per flip,
// shown before its kept real one, from a fit that holds. Each equals the
// program's own frame at the half step with the needle and background of
// the frame that was re-drawn: the newer one (the picture has the real
// one's background) or the older one (a background one flip behind), at
// every pixel away from the reference's edges: the boxes where the half
// step has them, the sprite half-way, the needle where recorded. Left out
// is only what the re-drawn frame never drew: the strip that the motion
// back from the newer frame (or on from the older one) brings in at the
// screen's sides.
void expect_generated_pictures_of_half_step(unsigned mode) {
  const bool forward = (mode & kForward) != 0;
  const Layout& l = layout_of(mode);
  const int* pic = l.picture;
  const YawRun run = run_yaw(mode, true, true, 60.0, 40);
  ASSERT_TRUE(run.ok) << run.why;
  const std::string kinds = kinds_of(run);
  EXPECT_NE(run.json.find("\"noplan_why\":\"\""), std::string::npos) << run.json;
  EXPECT_EQ(json_number(run.json, "verdict_ok"), 1) << run.json;
  EXPECT_NEAR(json_number(run.json, "cam_angle_deg"), forward ? 0.0 : run.alpha_mdeg / 1000.0, 0.05) << run.json;
  if (forward) {
    EXPECT_NEAR(json_number(run.json, "cam_shift"), run.step_z, 1.0) << run.json;
  }
  // The turn moves the picture by H tan(alpha / 2) output pixels at scale 2
  // (H = 200) in the half step; the forward step of 10 view units at depths
  // of 600 and more by at most 2 x 160 x 10 / 600 at the sides.
  const int turn_strip = int(std::ceil(2 * 200 * std::tan(run.alpha_mdeg / 1000.0 / 2 * M_PI / 180))) + 2;
  const int forward_band = int(std::ceil(2.0 * 160 * (run.step_z / 2.0) / 600)) + 2;

  int generated = 0;
  for (size_t i = 0; i < run.shots.size(); ++i) {
    const Shot& s = run.shots[i];
    if (s.kind == 'g') ++generated;
    // A widescreen picture is letterboxed, its margins drawn; every picture
    // has the layout of the run.
    if (mode & kWide && !s.rgb.empty()) {
      const uint8_t* above = s.at(kW / 2, pic[1] / 2);
      EXPECT_TRUE(above[0] == 0 && above[1] == 0 && above[2] == 0) << "letterbox, picture " << i << s.kind;
      EXPECT_GE(flip_at(s, l.margin_x, l.flip_y), 0) << "the background in the margin, picture " << i << s.kind;
    }
  }
  // One in-between picture per flip: "gr" per flip (the repeat of the
  // unchanged display is not presented again), "grr" with the widescreen
  // present, which shows the repeat.
  const bool wide = (mode & kWide) != 0;
  EXPECT_GE(generated, wide ? 12 : 15) << kinds << "\n" << run.json;
  EXPECT_EQ(kinds.find(wide ? "rrr" : "rr"), std::string::npos) << kinds;
  EXPECT_EQ(kinds.find("gg"), std::string::npos) << kinds;

  const std::map<int, Shot> refs[2] = {references(mode), references(mode | kNeedleBehind)};
  // The strips the placed frame left open along its views' edges hold the
  // real picture (turning, one along the leading side); they are left out
  // of the comparison with the half step.
  expect_strips_from_the_real_picture(run, l, !forward);
  int compared = 0;
  for (size_t i = 0; i + 1 < run.shots.size(); ++i) {
    const Shot& s = run.shots[i];
    if (s.kind != 'g') continue;
    EXPECT_EQ(run.shots[i + 1].kind, 'r') << kinds;
    const StripsInWindow strips = strips_of(s, l);
    const int behind = run.shots[i + 1].flip - s.flip;
    EXPECT_TRUE(behind == 0 || behind == 1) << "background of the newer or the older frame: " << kinds_of(run, true);
    if (behind != 0 && behind != 1) continue;
    const auto it = refs[behind].find(s.flip);
    if (it == refs[behind].end()) continue;
    ++compared;
    const Shot& want = it->second;
    // The phase is 1/60 s over a flip of 2/59.94 s (0.4995): the sprite may
    // land one output pixel off the reference's whole-pixel half step.
    const std::array<int, 4> gs = box_of(s, kSprite, l.sprite_rows[0], l.sprite_rows[1]),
                             ws = box_of(want, kSprite, l.sprite_rows[0], l.sprite_rows[1]);
    ASSERT_GE(ws[0], 0) << "reference sprite, flip " << s.flip + behind;
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(gs[k], ws[k], 1) << "sprite, flip " << s.flip + behind << " side " << k;
    const std::array<int, 4> wn = box_of(want, kNeedle, l.needle_rows[0], l.needle_rows[1]);
    ASSERT_GE(wn[0], 0) << "reference needle, flip " << s.flip + behind;
    EXPECT_EQ(box_of(s, kNeedle, l.needle_rows[0], l.needle_rows[1]), wn) << "needle, flip " << s.flip + behind;
    // The whole picture. Re-drawing the newer frame moves its content back
    // (right when turning, inwards when going forward); the older one on.
    Area a{pic[0], pic[1], pic[2], pic[3]};
    a.out = in_strips, a.ctx = &strips;
    if (!forward && behind == 0) a.x0 = pic[0] + turn_strip;
    if (!forward && behind == 1) a.x1 = pic[2] - turn_strip;
    if (forward && behind == 0)
      a = Area{pic[0] + forward_band,
               pic[1] + forward_band,
               pic[2] - forward_band,
               pic[3] - forward_band,
               in_strips,
               &strips};
    const std::string name = "gl_fg_machine_m" + std::to_string(mode) + "_f" + std::to_string(s.flip);
    EXPECT_EQ(differing_inside(s, want, a, name), 0) << "flip " << s.flip << " (behind " << behind << ")";
  }
  EXPECT_GE(compared, 10) << "flips with a reference";
}

TEST_F(GlFgMachine, TurningCameraInBetweenPicturesEqualTheHalfStepFrame) {
  expect_generated_pictures_of_half_step(0);
}

// At the native scale too (the strips are copied in surface pixels), 4:3
// and widescreen, the turning camera's pictures take their strips from the
// real picture. (There the half step itself lands on whole native pixels,
// which the placed frame's sub-pixel vertices do not.)
TEST_F(GlFgMachine, TurningCameraStripsComeFromTheRealPictureAtScaleOne) {
  for (const unsigned mode : {0u, kWide}) {
    SCOPED_TRACE(mode ? "widescreen" : "4:3");
    const YawRun run = run_yaw(mode, true, true, 60.0, 40, 24, 0, nullptr, 1);
    ASSERT_TRUE(run.ok) << run.why;
    expect_strips_from_the_real_picture(run, layout_of(mode), true);
  }
}

TEST_F(GlFgMachine, ForwardCameraInBetweenPicturesEqualTheHalfStepFrame) {
  expect_generated_pictures_of_half_step(kForward);
}

// The same with the 16:9 native-widescreen picture: the in-between
// pictures are generated from the widescreen lists (none refused), drawn
// into the widescreen generation surface with the margins' boxes, and each
// equals the program's own half-step widescreen frame.
TEST_F(GlFgMachine, WidescreenInBetweenPicturesEqualTheHalfStepFrame) {
  expect_generated_pictures_of_half_step(kWide);
}

TEST_F(GlFgMachine, WidescreenForwardCameraInBetweenPicturesEqualTheHalfStepFrame) {
  expect_generated_pictures_of_half_step(kWide | kForward);
}

TEST_F(GlFgMachine, WithGenerationOffEveryPresentIsReal) {
  const YawRun run = run_yaw(0, false, false, 60.0, 12);
  ASSERT_TRUE(run.ok) << run.why;
  EXPECT_EQ(kinds_of(run), std::string(12, 'r'));
  EXPECT_NE(run.json.find("\"enabled\":0,"), std::string::npos) << run.json;
}

// Reprojection (method 1) on the same program: from the second flip of the
// burst on every flip reprojects its in-between picture, none falls back,
// and each generated picture is followed by its real one.
TEST_F(GlFgMachine, ReprojectionWarpsEveryFlipWithoutFallingBack) {
  s_samples.clear();
  s_sampling = true;
  const YawRun run = run_yaw(0, true, true, 60.0, 24, 24, 1);
  s_sampling = false;
  ASSERT_TRUE(run.ok) << run.why;
  EXPECT_EQ(json_number(run.json, "reproject"), 1) << run.json;
  EXPECT_EQ(json_number(run.json, "reproject_fallback"), 0) << run.json;
  const std::string kinds = kinds_of(run);
  EXPECT_EQ(kinds.find("gg"), std::string::npos) << kinds;
  EXPECT_EQ(kinds.find("rr"), std::string::npos) << kinds;

  // The counters at the last blank of every flip.
  std::map<int, FgSample> by_flip;
  for (const FgSample& s : s_samples)
    if (s.flips == s.flips) by_flip[int(s.flips)] = s;
  std::string seen;
  for (const auto& [f, s] : by_flip)
    seen += std::to_string(f) + ":" + std::to_string(int(s.generated)) + "/" + std::to_string(int(s.reprojected)) +
            "/" + std::to_string(int(s.fallback)) + " ";
  SCOPED_TRACE(seen);
  ASSERT_GE(by_flip.size(), 16u);
  int first = -1, grew = 0;
  for (auto it = std::next(by_flip.begin()); it != by_flip.end(); ++it) {
    const FgSample& prev = std::prev(it)->second;
    EXPECT_EQ(it->second.fallback, prev.fallback) << "flip " << it->first;
    if (first < 0 && it->second.reprojected > 0) first = it->first;
    if (first < 0 || it->first <= first) continue;
    EXPECT_GT(it->second.reprojected, prev.reprojected) << "flip " << it->first;
    EXPECT_EQ(it->second.reprojected - prev.reprojected, it->second.generated - prev.generated)
        << "every generated picture reprojected, flip " << it->first;
    ++grew;
  }
  EXPECT_GE(grew, 12) << kinds << "\n" << run.json;

  // Just before the half step the older picture is warped first and is the
  // source of the flat content: the program's needle (it moves too far
  // between the frames to be matched, so it is flat content, not a HUD
  // needle of reprojection) shows the older picture's pixels.
  int compared = 0;
  for (size_t i = 1; i + 1 < run.shots.size(); ++i) {
    const Shot& s = run.shots[i];
    if (s.kind != 'g' || run.shots[i - 1].kind != 'r' || run.shots[i + 1].kind != 'r') continue;
    const std::array<int, 4> got = box_of(s, kNeedle, kH * 3 / 4, kH);
    const std::array<int, 4> older = box_of(run.shots[i - 1], kNeedle, kH * 3 / 4, kH);
    const std::array<int, 4> newer = box_of(run.shots[i + 1], kNeedle, kH * 3 / 4, kH);
    ASSERT_GE(older[0], 0);
    EXPECT_EQ(got, older) << "needle, flip " << run.shots[i + 1].flip;
    EXPECT_NE(got, newer) << "needle, flip " << run.shots[i + 1].flip;
    ++compared;
  }
  EXPECT_GE(compared, 8);
}

// The turn from the older frame to the half step (beta radians of yaw,
// H = 200, centre (160, 120) of the 4:3 screen) and where the run's picture
// sits in the window.
struct TurnView {
  double beta;
  const Layout* l = &kLayout43;
};
// True for a window pixel whose ray the older frame saw less than one
// pixel inside its picture (or not at all): the turn newly reveals it.
bool revealed_by_turn(int x, int y, const void* ctx) {
  const TurnView& t = *static_cast<const TurnView*>(ctx);
  const int* p = t.l->picture;
  const double side = (t.l->columns - 320) / 2.0;  // widescreen margin columns
  const double nx = (x - p[0] + 0.5) * t.l->columns / (p[2] - p[0]) - side;
  const double ny = (y - p[1] + 0.5) * 240 / (p[3] - p[1]);
  const double b = t.beta;
  const double u = (nx - 160) / 200, v = (ny - 120) / 200;
  const double xo = std::cos(b) * u + std::sin(b), zo = -std::sin(b) * u + std::cos(b);
  const double uo = 160 + 200 * xo / zo, vo = 120 + 200 * v / zo;
  if (uo < 1 - side || uo > 319 + side || vo < 1 || vo > 239) return true;
  // The HUD's rows, one pixel more each way: the sprite's (16 to 28) and
  // the needle's (196 to 220). Just before the half step the older picture
  // is the source of flat content: where its sprite stood, it still shows;
  // where the warp moved the background away from its needle, the newer
  // picture fills in. The program's background tells the flip, so there no
  // picture has the reference's pixels.
  return (ny >= 14 && ny < 30) || (ny >= 194 && ny < 222);
}

std::string fg_json() {
  char buf[4096];
  gl_renderer_frame_gen_json(buf, sizeof buf);
  return buf;
}

// Unforced generation while the render thread runs behind the guest (a
// seam holds the count frame generation reads): one frame behind, a
// sequence started at a flip ends before its picture ("end_ahead"); two
// behind, with pictures shown less than half a second ago, no sequence
// starts and the ceiling drops to 1. On time again, it climbs back one per
// 2 s of the virtual clock.
TEST_F(GlFgMachine, RenderThreadBehindEndsSequencesAndTheCeilingClimbsBack) {
  // Pictures cost what llvmpipe takes, not the virtual clock's time: they
  // are not measured, so each flip plans one.
  glr::fg_test_timer_queries(0);
  std::string before, one, two, after2, after4;
  const YawRun run = run_yaw(0, true, false, 60.0, 2, 24, 0, [&](MachineHarness& m) {
    before = fg_json();
    glr::fg_test_frames_behind(1);
    m.run_frames(4);
    one = fg_json();
    glr::fg_test_frames_behind(2);
    m.run_frames(4);
    two = fg_json();
    glr::fg_test_frames_behind(-1);
    s_virtual_ns += 2'000'000'000ull;
    m.run_frames(4);
    after2 = fg_json();
    s_virtual_ns += 2'000'000'000ull;
    m.run_frames(4);
    after4 = fg_json();
  });
  glr::fg_test_frames_behind(-1);
  glr::fg_test_timer_queries(1);
  ASSERT_TRUE(run.ok) << run.why;
  SCOPED_TRACE("before: " + before + "\none behind: " + one + "\ntwo behind: " + two + "\nafter 2 s: " + after2 +
               "\nafter 4 s: " + after4);
  auto n = [](const std::string& j, const char* key) { return json_number(j, key); };
  EXPECT_GT(n(before, "generated"), 0) << "unforced generation on time";
  EXPECT_EQ(n(before, "ceiling"), 15);
  // One behind: the two flips' sequences end unshown.
  EXPECT_EQ(n(one, "end_ahead") - n(before, "end_ahead"), 2);
  EXPECT_EQ(n(one, "flushed") - n(before, "flushed"), 2);
  EXPECT_EQ(n(one, "generated"), n(before, "generated"));
  EXPECT_EQ(n(one, "ceiling"), 15);
  // Two behind: stale flips, a trip, the ceiling at 1.
  EXPECT_EQ(n(two, "generated"), n(one, "generated"));
  EXPECT_GT(n(two, "trips_behind"), n(one, "trips_behind"));
  EXPECT_EQ(n(two, "ceiling"), 1);
  EXPECT_EQ(n(after2, "ceiling"), 2);
  EXPECT_GT(n(after2, "generated"), n(two, "generated")) << "generating again";
  EXPECT_EQ(n(after4, "ceiling"), 3);
}

// Back-pressure from a render thread that the executor's lag seam keeps
// two frames behind the guest, on the ring's clock. With the clock standing
// still, a flip's picture waits for its due time (one refresh after the
// kept picture of the previous flip was shown at this flip). Held behind,
// the guest blocks on the frames-ahead limit; when the picture falls due
// after that, the sequence ends unshown with its real picture ("end_bp"),
// the next flip finds the render thread two behind right after a picture
// and drops the ceiling to 1, and on time again it climbs back one per 2 s.
// A real frame the render thread ran across the clock's one step while
// behind is measured at up to a refresh; which frame that is depends on the
// threads, so the run goes on long enough after the lag for that cost to
// fade below what leaves room for a picture (the plan has room for one
// while two real frames leave a third of the flip's share), and real frames
// are counted when they end, not when a GPU timer answers.
TEST_F(GlFgMachine, BackPressureEndsTheWaitingSequenceAndTheCeilingClimbsBack) {
  auto n = [](const std::string& j, const char* key) { return json_number(j, key); };
  SavedEnv gpu_timer_env("PSX_DYNRES_GPU_TIMER");
  setenv("PSX_DYNRES_GPU_TIMER", "0", 1);
  glr::fg_test_timer_queries(0);
  std::string before, waiting, lagged, after2, after4;
  const YawRun run = run_yaw(0, true, false, 60.0, 2, 24, 0, [&](MachineHarness& m) {
    before = fg_json();
    s_clock_frozen = true;
    // Until a flip has just started a sequence that waits (the second flip
    // with the clock standing still, or later).
    for (int i = 0; i < 8; ++i) {
      const double flips = n(fg_json(), "flips");
      m.run_frames(1);
      const std::string j = fg_json();
      if (n(j, "flips") > flips && n(j, "flips") >= n(before, "flips") + 2) break;
    }
    waiting = fg_json();
    s_lagging = true;
    gl_renderer_test_rt_exec_lag(2);
    // The repeat and the next flip are recorded; the third frame blocks
    // until the render thread runs the repeat (back-pressure).
    m.run_frames(3);
    s_virtual_ns += 1'000'000'000ull / 60;
    m.run_frames(3);
    lagged = fg_json();
    gl_renderer_test_rt_exec_lag(0);
    s_lagging = false;
    s_clock_frozen = false;
    rt_drain();
    s_virtual_ns += 2'000'000'000ull;
    m.run_frames(12);
    after2 = fg_json();
    s_virtual_ns += 2'000'000'000ull;
    m.run_frames(4);
    after4 = fg_json();
  });
  gl_renderer_test_rt_exec_lag(0);
  glr::fg_test_timer_queries(1);
  s_lagging = s_clock_frozen = false;
  ASSERT_TRUE(run.ok) << run.why;
  SCOPED_TRACE("before: " + before + "\nwaiting: " + waiting + "\nlagged: " + lagged + "\nafter 2 s: " + after2 +
               "\nafter 4 s: " + after4);
  EXPECT_GT(n(before, "generated"), 0) << "unforced generation on time";
  EXPECT_EQ(n(before, "ceiling"), 15);
  EXPECT_EQ(n(waiting, "end_bp"), n(before, "end_bp"));
  // The waiting sequence ends on back-pressure, unshown.
  EXPECT_EQ(n(lagged, "end_bp") - n(waiting, "end_bp"), 1);
  EXPECT_EQ(n(lagged, "end_ahead"), n(waiting, "end_ahead"));
  EXPECT_GT(n(lagged, "flushed"), n(waiting, "flushed"));
  EXPECT_EQ(n(lagged, "generated"), n(waiting, "generated"));
  // Two behind right after a picture: a trip, the ceiling at 1, no plans.
  EXPECT_GT(n(lagged, "trips_behind"), n(waiting, "trips_behind"));
  EXPECT_EQ(n(lagged, "ceiling"), 1);
  EXPECT_EQ(n(after2, "ceiling"), 2);
  EXPECT_GT(n(after2, "generated"), n(lagged, "generated")) << "generating again";
  EXPECT_EQ(n(after4, "ceiling"), 3);
}

// Calls f(index, newer flip, reference) for every in-between picture of a
// reprojection run that sits between two real ones, with the reference of
// the older frame's needle and background (found by the flip its
// background tells: the older one's).
template <class F>
void for_each_between(const YawRun& run, const std::map<int, Shot>& refs, F f) {
  for (size_t i = 1; i + 1 < run.shots.size(); ++i) {
    const Shot& s = run.shots[i];
    if (s.kind != 'g' || run.shots[i + 1].kind != 'r' || run.shots[i - 1].kind != 'r') continue;
    const int flip = run.shots[i + 1].flip;
    const auto it = refs.find(flip - 1);
    if (it != refs.end()) f(i, flip, it->second);
  }
}

// Reprojection's pictures against the program's own frames: just before
// the half step the older picture is warped first and is the source of the
// flat content, so each in-between picture equals the half-step frame with
// the older frame's needle and background, at every pixel away from the
// reference's edges, outside the strip at the screen side that the turn
// newly reveals (there the newer picture fills in). The same with the 16:9
// native-widescreen picture (the wide background): it is warped across
// the target's whole width, margins and all, not replayed.
TEST_F(GlFgMachine, ReprojectedInBetweenPicturesEqualTheHalfStepFrame) {
  for (const unsigned mode : {0u, kWide}) {
    SCOPED_TRACE(mode ? "widescreen" : "4:3");
    // The widescreen present shows each flip's repeat too: three pictures
    // a flip instead of two.
    const YawRun run = run_yaw(mode, true, true, 60.0, mode ? 36 : 24, 24, 1);
    ASSERT_TRUE(run.ok) << run.why;
    EXPECT_EQ(json_number(run.json, "reproject_fallback"), 0) << run.json;
    EXPECT_GE(json_number(run.json, "reprojected"), 8) << run.json;
    const std::map<int, Shot> refs = references(mode | kNeedleBehind);
    const TurnView turn{run.alpha_mdeg / 1000.0 / 2 * M_PI / 180, &layout_of(mode)};
    const int* pic = layout_of(mode).picture;
    int compared = 0;
    for_each_between(run, refs, [&](size_t i, int flip, const Shot& want) {
      ++compared;
      const std::string name = "gl_fg_machine_rp_m" + std::to_string(mode) + "_f" + std::to_string(flip);
      Area a{pic[0], pic[1], pic[2], pic[3]};
      a.out = revealed_by_turn, a.ctx = &turn;
      // The warp mesh may leave a lone pixel open where a box meets the far
      // background (the newer picture shows through it).
      constexpr int kLoneOpenPixels = 2;
      EXPECT_LE(differing_inside(run.shots[i], want, a, name, kLoneOpenPixels), kLoneOpenPixels) << "flip " << flip;
    });
    EXPECT_GE(compared, 8) << kinds_of(run, true);
  }
}

// The program's small textured square that slides by itself (its own
// motion against a turning camera: placement class 2): reprojection leaves
// it out of the warp and the objects-only replay draws it half-way, where
// the program's own half-step frame has it.
TEST_F(GlFgMachine, ReprojectionRedrawsTheSelfMovingSquareHalfWay) {
  // The texel 0x7E0F as the shots hold it (15, 16, 31, widened).
  constexpr uint8_t kTexel[3] = {color_widen5(15), color_widen5(16), color_widen5(31)};
  const YawRun run = run_yaw(kObject, true, true, 60.0, 24, 24, 1);
  ASSERT_TRUE(run.ok) << run.why;
  EXPECT_EQ(json_number(run.json, "reproject_fallback"), 0) << run.json;
  EXPECT_GE(json_number(run.json, "place_object"), 6) << run.json;
  const std::map<int, Shot> refs = references(kObject | kNeedleBehind);
  int compared = 0;
  for_each_between(run, refs, [&](size_t i, int flip, const Shot& ref) {
    const Shot& s = run.shots[i];
    const std::array<int, 4> want = box_of(ref, kTexel, 0, kH);
    const std::array<int, 4> older = box_of(run.shots[i - 1], kTexel, 0, kH);
    const std::array<int, 4> newer = box_of(run.shots[i + 1], kTexel, 0, kH);
    ASSERT_GE(want[0], 0) << "reference square, flip " << flip;
    ASSERT_GE(older[0], 0);
    ASSERT_GE(newer[0], 0);
    if (older == newer) return;  // turning back at the end of its slide
    ++compared;
    // Every pixel of the reference's square (away from its edges) has the
    // square in the generated picture, and the half-way place is neither
    // real frame's.
    int missing = 0, inside = 0;
    for (int y = want[1] + 1; y < want[3]; ++y)
      for (int x = want[0] + 1; x < want[2]; ++x) {
        if (std::memcmp(ref.at(x, y), kTexel, 3) != 0) continue;
        ++inside;
        missing += std::memcmp(s.at(x, y), kTexel, 3) != 0;
      }
    EXPECT_GT(inside, 500) << flip;
    EXPECT_EQ(missing, 0) << "square, flip " << flip;
    EXPECT_NE(want[0], older[0]) << flip;
    EXPECT_NE(want[0], newer[0]) << flip;
  });
  EXPECT_GE(compared, 8) << kinds_of(run, true);
}

// Where reprojection takes the HUD from. A HUD needle is a small
// two-dimensional primitive that moved by less than the match tolerance of
// 24 pixels: the program's sprite (10 pixels a flip). The program's gauge
// (30 pixels a flip, too far to be matched) is flat content. From the half
// step on (a refresh of 58 Hz: phase 29.97 / 58, about 0.52) the newer
// picture is warped first and is the source of flat content, and the
// needle's pixels come from the older picture unless PSX_RP_NOPREV is set;
// where the older picture had the needle, the newer picture's background
// shows. Just before the half step (60 Hz: 0.4995) the older picture is
// warped first and is the source: its needle still stands. Either way the
// objects-only replay draws the needle again half-way.
constexpr double kLateHz = 58.0;

// Calls f(older, generated, newer) for every in-between picture of a run
// that sits between two real ones of consecutive flips.
template <class F>
int for_each_triple(const YawRun& run, F f) {
  int n = 0;
  for (size_t i = 1; i + 1 < run.shots.size(); ++i) {
    const Shot &o = run.shots[i - 1], &g = run.shots[i], &nw = run.shots[i + 1];
    if (g.kind != 'g' || o.kind != 'r' || nw.kind != 'r' || o.flip < 0 || nw.flip != o.flip + 1) continue;
    ++n;
    f(o, g, nw);
  }
  return n;
}

bool same_px(const Shot& a, const Shot& b, int x, int y) { return std::memcmp(a.at(x, y), b.at(x, y), 3) == 0; }

TEST_F(GlFgMachine, ReprojectionTakesHudNeedlesFromTheOlderPictureAndRedrawsThemHalfWay) {
  struct Row {
    const char* what;
    double hz;
    bool noprev;
    bool newer_first;  // the newer picture is the source of flat content
  };
  for (const Row& row : {Row{"from the half step on", kLateHz, false, true},
                         Row{"from the half step on, PSX_RP_NOPREV=1", kLateHz, true, true},
                         Row{"just before the half step", 60.0, false, false}}) {
    SCOPED_TRACE(row.what);
    SavedEnv env("PSX_RP_NOPREV");
    row.noprev ? setenv("PSX_RP_NOPREV", "1", 1) : unsetenv("PSX_RP_NOPREV");
    const YawRun run = run_yaw(0, true, true, row.hz, 20, 24, 1);
    ASSERT_TRUE(run.ok) << run.why;
    EXPECT_EQ(json_number(run.json, "reproject_fallback"), 0) << run.json;
    EXPECT_GT(json_number(run.json, "rp_older"), 0) << run.json;
    const int compared = for_each_triple(run, [&](const Shot& o, const Shot& g, const Shot& n) {
      SCOPED_TRACE("flip " + std::to_string(n.flip));
      const Shot& source = row.newer_first ? n : o;
      // The backdrop (warped far away) from the picture warped first, away
      // from the strips the turn reveals at the sides; flat content from
      // the source: the gauge.
      const uint8_t* bg = g.at(kW / 2, 8);
      EXPECT_EQ(std::memcmp(bg, source.at(kW / 2, 8), 3), 0) << "backdrop";
      EXPECT_EQ(box_of(g, kNeedle, kH * 3 / 4, kH), box_of(source, kNeedle, kH * 3 / 4, kH)) << "gauge";
      const std::array<int, 4> os = box_of(o, kSprite, 0, kH / 4), ns = box_of(n, kSprite, 0, kH / 4);
      ASSERT_GE(os[0], 0);
      ASSERT_GE(ns[0], 0);
      ASSERT_NE(os[0], ns[0]);
      // The needle's pixels of the newer picture: from the older picture
      // (its background there), or the newer one's own without the previous
      // picture. Those of the older picture: from the source.
      const bool at_newer = row.noprev, at_older = !row.newer_first;
      std::array<int, 4> half;
      for (int k = 0; k < 4; ++k) half[k] = (os[k] + ns[k]) / 2;
      int needle = 0, from_older = 0, from_newer = 0, old_place = 0, old_from_source = 0;
      for (int y = ns[1]; y <= ns[3]; ++y)
        for (int x = std::min(os[0], ns[0]); x <= std::max(os[2], ns[2]); ++x) {
          if (x >= half[0] - 2 && x <= half[2] + 2) continue;  // drawn again there
          if (x >= ns[0] && x <= ns[2]) {
            ++needle;
            from_older += same_px(g, o, x, y);
            from_newer += same_px(g, n, x, y);
          } else {
            ++old_place;
            old_from_source += same_px(g, source, x, y);
          }
        }
      EXPECT_GE(needle, 100);
      EXPECT_EQ(from_older, at_newer ? 0 : needle);
      EXPECT_EQ(from_newer, at_newer ? needle : 0);
      EXPECT_GE(old_place, 100);
      EXPECT_EQ(old_from_source, old_place);
      // The needle drawn again half-way (within a pixel: the phase is not
      // quite 1/2), joined by the places where a real picture's still shows.
      int left = half[0], right = half[2];
      if (at_newer) left = std::min(left, ns[0]), right = std::max(right, ns[2]);
      if (at_older) left = std::min(left, os[0]), right = std::max(right, os[2]);
      const std::array<int, 4> gs = box_of(g, kSprite, 0, kH / 4);
      EXPECT_NEAR(gs[0], left, 1) << os[0] << " " << ns[0];
      EXPECT_NEAR(gs[2], right, 1) << os[2] << " " << ns[2];
      EXPECT_EQ(gs[1], ns[1]);
      EXPECT_EQ(gs[3], ns[3]);
      int half_way = 0, drawn = 0;
      for (int y = ns[1] + 1; y < ns[3]; ++y)
        for (int x = half[0] + 2; x <= half[2] - 2; ++x, ++half_way) drawn += std::memcmp(g.at(x, y), kSprite, 3) == 0;
      EXPECT_GE(half_way, 300);
      EXPECT_EQ(drawn, half_way);
    });
    EXPECT_GE(compared, 6) << kinds_of(run, true);
  }
}

// The debug views on the whole machine, from the half step on: 2 paints
// every pixel in its class colour (camera-following boxes black, the far
// backdrop red, flat content red with half blue, the HUD needle magenta)
// before the objects-only replay draws the needle again half-way; 1 shows
// where each warped pixel came from (red and green the source position
// modulo 32 display pixels, blue one half) and leaves flat content as it
// is.
TEST_F(GlFgMachine, ReprojectionDebugViewsShowClassesAndSourcePositions) {
  for (const int view : {2, 1}) {
    SCOPED_TRACE("PSX_RP_DEBUG=" + std::to_string(view));
    SavedEnv env("PSX_RP_DEBUG");
    setenv("PSX_RP_DEBUG", std::to_string(view).c_str(), 1);
    const YawRun run = run_yaw(0, true, true, kLateHz, 12, 24, 1);
    ASSERT_TRUE(run.ok) << run.why;
    EXPECT_EQ(json_number(run.json, "reproject_fallback"), 0) << run.json;
    std::map<std::string, std::array<int, 2>> tally;  // what: {checked, wrong}
    auto count = [&](const char* what, bool ok) {
      auto& t = tally[what];
      ++t[0];
      t[1] += !ok;
    };
    const int compared = for_each_triple(run, [&](const Shot& o, const Shot& g, const Shot& n) {
      const uint8_t* bg = n.at(kW - 4, kH / 2);
      const std::array<int, 4> os = box_of(o, kSprite, 0, kH / 4), ns = box_of(n, kSprite, 0, kH / 4);
      const std::array<int, 4> on = box_of(o, kNeedle, kH * 3 / 4, kH);
      auto near_box = [](const std::array<int, 4>& b, int x, int y) {
        return b[0] >= 0 && x >= b[0] - 3 && x <= b[2] + 3 && y >= b[1] - 3 && y <= b[3] + 3;
      };
      // The strips the turn reveals at the sides show the copied picture.
      const int side = view == 1 ? 48 : 1;
      for (int y = 1; y + 1 < kH; ++y)
        for (int x = side; x + side < kW; ++x) {
          // Inside a region of the newer picture, away from the older HUD
          // (flat content of the older list).
          const uint8_t* c = n.at(x, y);
          bool inside = true;
          for (int dy = -1; dy <= 1 && inside; ++dy)
            for (int dx = -1; dx <= 1 && inside; ++dx) inside = std::memcmp(n.at(x + dx, y + dy), c, 3) == 0;
          if (!inside || near_box(os, x, y) || near_box(on, x, y)) continue;
          const uint8_t* p = g.at(x, y);
          const bool sprite = std::memcmp(c, kSprite, 3) == 0, gauge = std::memcmp(c, kNeedle, 3) == 0;
          if (view == 2) {
            if (sprite) {
              // Away from the needle drawn again half-way.
              if (x >= (os[0] + ns[0]) / 2 - 2 && x <= (os[2] + ns[2]) / 2 + 2) continue;
              count("needle: class 3", p[0] == 255 && p[1] == 0 && p[2] == 255);
            } else if (gauge) {
              count("gauge: class 0", p[0] == 255 && p[1] == 0 && std::abs(p[2] - kHalfShown) <= 1);
            } else if (std::memcmp(c, bg, 3) == 0) {
              count("backdrop: class 4", p[0] == 255 && p[1] == 0 && p[2] == 0);
            } else {
              count("boxes: class 1", p[0] == 0 && p[1] == 0 && p[2] == 0);
            }
            continue;
          }
          if (sprite) continue;  // from the older picture, drawn again half-way
          if (gauge) {
            count("gauge unchanged", std::memcmp(p, c, 3) == 0);
            continue;
          }
          count("warped: pattern", std::abs(p[2] - kHalfShown) <= 1);
          // Above the boxes only the backdrop: along a row its source column
          // moves on by half a display pixel per output pixel, red by about
          // 4, wrapping every 32 display pixels. Shown widened, a step of 2
          // to 6 becomes 2 to 7 (the widening rises by 8 or 9 per 8), and
          // levels from 248 on all show as 255 (the widened 31), so steps
          // that reach 255 are not counted.
          if (y >= 260) continue;
          const int right = g.at(x + 1, y)[0], below = g.at(x, y + 1)[1];
          const int step = right - int(p[0]);
          if (step > -200 && right < 255) count("warped: red steps", step >= 2 && step <= 7);
          // Down a column green does the same with the source row.
          const int down = below - int(p[1]);
          if (down > -200 && below < 255) count("warped: green steps", down >= 2 && down <= 7);
        }
    });
    EXPECT_GE(compared, 3) << kinds_of(run, true);
    std::string seen;
    for (const auto& [what, t] : tally) seen += what + ": " + std::to_string(t[1]) + "/" + std::to_string(t[0]) + "; ";
    SCOPED_TRACE(seen);
    EXPECT_EQ(tally.size(), 4u);
    for (const auto& [what, t] : tally) {
      EXPECT_GE(t[0], 100) << what;
      EXPECT_LE(t[1], t[0] / 100) << what;
    }
  }
}

// Live OpenGL objects of the renderer's context by kind, counted over the
// names in use, with the context borrowed from the render thread.
struct GlObjects {
  std::array<int, 6> n{};  // textures, framebuffers, renderbuffers, buffers, vertex arrays, programs
  GLenum error = GL_NO_ERROR;
};
GlObjects live_gl_objects() {
  using IsFn = GLboolean(APIENTRYP)(GLuint);
  static const char* const names[6] = {"glIsTexture", "glIsFramebuffer", "glIsRenderbuffer",
                                       "glIsBuffer",  "glIsVertexArray", "glIsProgram"};
  GlObjects out;
  const bool mine = !rt_held();
  if (mine) rt_acquire("test: live objects");
  for (int k = 0; k < 6; ++k) {
    const auto is = reinterpret_cast<IsFn>(SDL_GL_GetProcAddress(names[k]));
    if (!is) {
      out.n[k] = -1;
      continue;
    }
    for (GLuint name = 1; name < 16384; ++name) out.n[k] += is(name) == GL_TRUE;
  }
  out.error = glGetError();
  if (mine) rt_release();
  return out;
}

std::string objects_text(const GlObjects& g) {
  std::string s;
  for (int v : g.n) s += std::to_string(v) + " ";
  return s + "error " + std::to_string(g.error);
}

// Switching between replay and reprojection while the program runs:
// leaving reprojection deletes exactly its objects (last scenes, class
// buffers and the block-kind target, five programs, its vertex arrays and
// buffer), coming back builds them again at the next picture, and after
// every round the context holds the same objects as before, without a GL
// error. Reprojection goes on after each return.
TEST_F(GlFgMachine, MethodSwitchWhileRunningReleasesAndRebuildsWithoutLeaks) {
  // Per kind: two last scenes, two class buffers and the block kinds
  // (textures and framebuffers), the class buffers' depth, the vertex
  // buffer, two vertex arrays, five programs (class, block kinds,
  // the even and mixed warps, resolve).
  constexpr std::array<int, 6> kRpObjects = {5, 5, 2, 1, 2, 5};
  GlObjects with, without[2], again[2];
  std::string json[3];
  int rp_with = -1, rp_without[2] = {-1, -1};
  const YawRun run = run_yaw(0, true, true, 60.0, 8, 24, 1, [&](MachineHarness& m) {
    with = live_gl_objects();
    rp_with = glr::rp_test_object_count();
    json[0] = fg_json();
    for (int round = 0; round < 2; ++round) {
      g_frame_generation_method = 0;
      m.run_frames(4);
      without[round] = live_gl_objects();
      rp_without[round] = glr::rp_test_object_count();
      g_frame_generation_method = 1;
      m.run_frames(12);
      again[round] = live_gl_objects();
      json[1 + round] = fg_json();
    }
  });
  ASSERT_TRUE(run.ok) << run.why;
  SCOPED_TRACE("with " + objects_text(with) + "\nwithout " + objects_text(without[0]) + " / " +
               objects_text(without[1]) + "\nagain " + objects_text(again[0]) + " / " + objects_text(again[1]));
  EXPECT_EQ(rp_with, 20) << json[0];
  EXPECT_EQ(with.error, GLenum(GL_NO_ERROR));
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(rp_without[round], 0);
    for (int k = 0; k < 6; ++k) {
      ASSERT_GE(with.n[k], 0) << "kind " << k;
      EXPECT_EQ(without[round].n[k], with.n[k] - kRpObjects[k]) << "round " << round << ", kind " << k;
      EXPECT_EQ(again[round].n[k], with.n[k]) << "round " << round << ", kind " << k;
    }
    EXPECT_EQ(without[round].error, GLenum(GL_NO_ERROR));
    EXPECT_EQ(again[round].error, GLenum(GL_NO_ERROR));
    // Reprojecting again, with nothing falling back.
    EXPECT_EQ(json_number(json[1 + round], "reproject"), 1);
    EXPECT_GT(json_number(json[1 + round], "reprojected"), 0) << json[1 + round];
    EXPECT_EQ(json_number(json[1 + round], "reproject_fallback"), 0) << json[1 + round];
  }
  EXPECT_GT(json_number(run.json, "reprojected"), json_number(json[2], "reprojected")) << run.json;
  // Borrowing the context ends the pending sequence: the burst may start
  // with real pictures only.
  const std::string kinds = kinds_of(run);
  ASSERT_NE(kinds.find('g'), std::string::npos) << kinds;
  EXPECT_EQ(kinds.find("gg"), std::string::npos) << kinds;
  EXPECT_EQ(kinds.find("rr", kinds.find('g')), std::string::npos) << kinds;
}

// A reprojection program that does not build (the test seam spoils the
// warp program) turns the method back to replay for good: generation goes
// on by replay at every flip although the host asks for reprojection at
// every frame, nothing is reprojected and nothing counts as a fallback.
// Setting the method again builds afresh. A class buffer that cannot be
// made falls back at every picture, counted, while generation goes on (by
// replay over the copied real picture).
TEST_F(GlFgMachine, ReprojectionFailuresFallBackWhileGenerationGoesOn) {
  std::string spoiled, still, rebuilt, failing, recovered;
  // The counters run over the whole process.
  const glr::RpCounters base = glr::rp_counters();
  glr::rp_test_spoil_program(2);
  const YawRun run = run_yaw(0, true, true, 60.0, 8, 24, 1, [&](MachineHarness& m) {
    spoiled = fg_json();
    glr::rp_test_spoil_program(0);
    m.run_frames(12);
    still = fg_json();
    g_frame_generation_method = 0;
    m.run_frames(2);
    g_frame_generation_method = 1;
    m.run_frames(16);
    rebuilt = fg_json();
    // The class buffers are made again after the method is set again.
    glr::rp_test_fail_class_target(1);
    g_frame_generation_method = 0;
    m.run_frames(2);
    g_frame_generation_method = 1;
    m.run_frames(16);
    failing = fg_json();
    glr::rp_test_fail_class_target(0);
    m.run_frames(12);
    recovered = fg_json();
  });
  glr::rp_test_spoil_program(0);
  glr::rp_test_fail_class_target(0);
  ASSERT_TRUE(run.ok) << run.why;
  SCOPED_TRACE("spoiled: " + spoiled + "\nstill: " + still + "\nrebuilt: " + rebuilt + "\nfailing: " + failing +
               "\nrecovered: " + recovered);
  auto n = [](const std::string& j, const char* key) { return json_number(j, key); };
  const double frames0 = double(base.frames), fallback0 = double(base.fallback);
  // Replay from the first picture on, for good.
  EXPECT_EQ(n(spoiled, "reproject"), 0);
  EXPECT_GE(n(spoiled, "generated"), 3);
  EXPECT_EQ(n(spoiled, "reprojected"), frames0);
  EXPECT_EQ(n(spoiled, "reproject_fallback"), fallback0);
  EXPECT_EQ(n(still, "reproject"), 0);
  EXPECT_GE(n(still, "generated") - n(spoiled, "generated"), 5);
  EXPECT_EQ(n(still, "reprojected"), frames0);
  // The method set again: reprojection.
  EXPECT_EQ(n(rebuilt, "reproject"), 1);
  EXPECT_GE(n(rebuilt, "reprojected") - frames0, 4);
  EXPECT_EQ(n(rebuilt, "reproject_fallback"), fallback0);
  // No class buffer: every picture falls back and is still shown.
  const double fell = n(failing, "reproject_fallback") - fallback0;
  EXPECT_GE(fell, 4);
  EXPECT_EQ(n(failing, "reprojected"), n(rebuilt, "reprojected"));
  EXPECT_EQ(n(failing, "generated") - n(rebuilt, "generated"), fell);
  EXPECT_EQ(n(failing, "reproject"), 1) << "a fallback keeps the method";
  EXPECT_GE(n(recovered, "reprojected") - n(failing, "reprojected"), 5);
  EXPECT_EQ(n(recovered, "reproject_fallback"), fallback0 + fell);
  const std::string kinds = kinds_of(run);
  EXPECT_EQ(kinds.find("gg"), std::string::npos) << kinds;
  EXPECT_EQ(kinds.find("rr"), std::string::npos) << kinds;
}

}  // namespace
}  // namespace kelvantor::test::gl_fg_machine_test
