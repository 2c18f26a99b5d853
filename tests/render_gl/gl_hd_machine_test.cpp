// Texture replacement on screen through the windowed host frame: the sprite
// program on the machine of the test, drawn by OpenGL on a hidden 640 x 480
// window, with packs opened before the frames run and a screenshot taken by
// a frame hook. A hash-list pack built from the program's own CRC (4x size,
// solid magenta) and a DuckStation-layout pack made from the run's own dump
// (colours inverted, 4x) replace the three sprites; a pack that does not
// match, one with a corrupt image and one whose image does not fit the
// renderer's budget give the picture of the run without a pack. Each case
// runs with the render thread off and on.
#include <stb/stb_image.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/frame_counter.h"
#include "devices/timers_vblank.h"
#include "gl_fixture.h"
#include "gpu/gpu.h"
#include "gpu/render_thread.h"
#include "host/host_frame.h"
#include "host/png_write.h"
#include "host/present_cadence.h"
#include "host/present_gl.h"
#include "host/sw_present.h"
#include "host/video_session.h"
#include "host/video_settings.h"
#include "render_gl/gl_hd_cache.h"
#include "render_gl/gl_renderer.h"
#include "support/hd_sprites_guest.h"
#include "support/machine_harness.h"
#include "support/temp_path.h"
#include "textures/gpu_hd_textures.h"
#include "textures/hd_texture_pack.h"

namespace fs = std::filesystem;

namespace kelvantor::test::gl_hd_machine_test {
namespace {

constexpr uint64_t kFramesBeforeShot = 20;

// A pack opened again while the frames run: at `at` frames after the
// start, `root` with replacements on.
struct Reopen {
  uint64_t at;
  std::string root;
};

struct ShotHook {
  uint64_t start = 0, at_frame = 0;
  bool taken = false;
  std::string path;
  std::vector<Reopen> reopen;
  size_t reopened = 0;
  int reopen_failures = 0;
};
ShotHook s_shot;

void shot_hook() {
  while (s_shot.reopened < s_shot.reopen.size() && s_frame_count >= s_shot.start + s_shot.reopen[s_shot.reopened].at) {
    char err[256] = "";
    if (gpu_hd_textures_configure(s_shot.reopen[s_shot.reopened].root.c_str(), 1, 0, err, sizeof err) != 1)
      ++s_shot.reopen_failures;
    ++s_shot.reopened;
  }
  if (s_shot.taken || s_frame_count < s_shot.at_frame) return;
  s_shot.taken = true;
  EXPECT_EQ(present_shot_request(s_shot.path.c_str()), 1);
}

// A windowed frame without wall pacing; with the render thread asked for,
// its lazy start and the frame boundary.
void windowed_frame() {
  g_frame_period_ms = 0.0;
  host_render_thread_frame_start();
  (void)sdl_vblank_present_body();
  host_render_thread_frame_end();
}

struct Picture {
  std::vector<uint8_t> rgb;  // 640 x 480
  GpuHdTextureDiag d{};
  bool threaded = false;
  bool held_before_between = false;  // the render thread was held when the pack was opened between frames
  bool between_synced = false;       // that opening held it first
};

class GlHdMachine : public GlTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    std::string tmpl_text = kelvantor::test::temp_path("kv_glhdm_XXXXXX");
    char* tmpl = tmpl_text.data();
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    gpu_hd_textures_configure("", 0, 0, nullptr, 0);
    glr::hd_gl_cache_set_budget_for_test(0);
    std::error_code ec;
    fs::remove_all(dir_, ec);
    fs::remove_all(shot_dir(), ec);
    GlTest::TearDown();
  }
  static fs::path shot_dir() {
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec).parent_path() / "screenshots" /
           ("gl_hd_machine_" + std::to_string(::getpid()));
  }
  // Boots the program, opens `pack` (none when empty) with replacements
  // and/or dumping, runs until a screenshot of the window is taken, and
  // reads the counters before the session ends.
  Picture run(const fs::path& pack, int replacements, int dump, uint64_t gl_budget = 0, std::vector<Reopen> reopen = {},
              const std::string& between = {}) {
    Picture out;
    MachineHarness m(test_disc_image("hd_texture_sprites"));
    std::string refusal;
    EXPECT_TRUE(open_gl_host(&refusal)) << refusal;
    present_shot_set_headless(false);
    g_render_thread = GetParam() ? 1 : 0;
    g_render_thread_frames = 2;
    g_present_thread = 0;
    glr::hd_gl_cache_set_budget_for_test(gl_budget);
    const auto boot =
        m.run_until([](const MachineHarness& h) { return h.tty().find("hd sprites: drawing") != std::string::npos; },
                    300 * 564480ull);
    EXPECT_FALSE(boot.ended) << m.tty();
    if (!pack.empty()) {
      char err[256] = "";
      EXPECT_EQ(gpu_hd_textures_configure(pack.c_str(), replacements, dump, err, sizeof err), 1) << err;
    }
    static int serial = 0;
    s_shot = ShotHook{};
    s_shot.start = s_frame_count;
    s_shot.at_frame = s_frame_count + kFramesBeforeShot;
    s_shot.reopen = std::move(reopen);
    s_shot.path = shot_dir().filename().string() + "/shot" + std::to_string(++serial) + ".png";
    mod_frame_hooks_clear_for_tests();
    mod_register_frame_hook(shot_hook);
    const uint32_t seq = present_shot_seq();
    gpu_set_vblank_callback(windowed_frame);
    // Between frames (where the render thread runs on its own) the pack
    // may be opened again from outside the frame.
    auto frames = m.run_frames(between.empty() ? kFramesBeforeShot + 6 : 2);
    if (!between.empty()) {
      out.held_before_between = rt_held() != 0;
      char err[256] = "";
      EXPECT_EQ(gpu_hd_textures_configure(between.c_str(), 1, 0, err, sizeof err), 1) << err;
      RtAcquireEvent events[4]{};
      const int n = rt_acquire_events(events, 4);
      for (int i = 0; i < n; ++i)
        out.between_synced |= events[i].reason && std::string(events[i].reason) == "hd_configure";
      if (!frames.ended) frames = m.run_frames(kFramesBeforeShot + 4);
    }
    gpu_set_vblank_callback(nullptr);
    mod_frame_hooks_clear_for_tests();
    EXPECT_FALSE(frames.ended) << m.tty();
    out.threaded = gl_renderer_render_thread_active() != 0;
    gpu_hd_textures_get_diag(&out.d);
    gl_renderer_render_thread_stop();
    if (dump) gpu_hd_textures_set_dump_enabled(0);
    gpu_hd_textures_configure("", 0, 0, nullptr, 0);
    g_render_thread = 0;
    close_gl_host();
    EXPECT_TRUE(s_shot.taken);
    EXPECT_EQ(present_shot_seq(), seq + 1);
    EXPECT_EQ(present_shot_ok(), 1);
    int w = 0, h = 0, n = 0;
    const std::string file = (shot_dir().parent_path() / s_shot.path).string();
    unsigned char* rgb = stbi_load(file.c_str(), &w, &h, &n, 3);
    EXPECT_NE(rgb, nullptr) << file;
    if (!rgb) return out;
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    if (w == 640 && h == 480) out.rgb.assign(rgb, rgb + 640 * 480 * 3);
    stbi_image_free(rgb);
    return out;
  }
  void write_png(const fs::path& path, int w, int h, const std::vector<uint8_t>& rgba) {
    fs::create_directories(path.parent_path());
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(png_write_channels(f, rgba.data(), w, h, 4));
    std::fclose(f);
  }
  fs::path dir_;
};

// The window pixel that shows display pixel (dx, dy) most purely: the
// present spreads the display's pixel centres 0.5 .. 319.5 (0.5 .. 239.5)
// over the 640 x 480 window, so each display pixel covers about two window
// pixels; the one whose sample lies nearest its centre is taken.
int window_of(int d, int window, int display) {
  int best = 0;
  double best_off = 2.0;
  for (int w = 2 * d - 2; w <= 2 * d + 2; ++w) {
    if (w < 0 || w >= window) continue;
    const double t = 0.5 + (w + 0.5) * (display - 1) / double(window);
    if (int(std::floor(t)) != d) continue;
    const double off = std::fabs(t - std::floor(t) - 0.5);
    if (off < best_off) best_off = off, best = w;
  }
  return best;
}

const uint8_t* at_display(const Picture& p, int dx, int dy) {
  const int x = window_of(dx, 640, 320), y = window_of(dy, 480, 240);
  return &p.rgb[(size_t(y) * 640 + size_t(x)) * 3];
}

const uint8_t* at_texel(const Picture& p, int s, int u, int v) {
  return at_display(p, kHdSpritePos[s][0] + u, kHdSpritePos[s][1] + v);
}

// Texels of the three sprites (their edge texels aside, which the present
// may blend with the background) that are not solid magenta.
int not_magenta(const Picture& p) {
  int n = 0;
  for (int s = 0; s < 3; ++s)
    for (int v = 1; v < 63; ++v)
      for (int u = 1; u < 63; ++u) {
        const uint8_t* px = at_texel(p, s, u, v);
        n += !(px[0] > 240 && px[1] < 16 && px[2] > 240);
      }
  return n;
}

// Display pixels more than one pixel away from every sprite that differ
// between two pictures.
int differ_outside(const Picture& a, const Picture& b) {
  int n = 0;
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) {
      bool near = false;
      for (const auto& pos : kHdSpritePos)
        near |= x >= pos[0] - 1 && x <= pos[0] + 64 && y >= pos[1] - 1 && y <= pos[1] + 64;
      if (near) continue;
      const uint8_t *pa = at_display(a, x, y), *pb = at_display(b, x, y);
      n += pa[0] != pb[0] || pa[1] != pb[1] || pa[2] != pb[2];
    }
  return n;
}

TEST_P(GlHdMachine, HashListPackReplacesTheSpritesAndBadPacksShowThePlainRun) {
  ASSERT_FALSE(test_disc_image("hd_texture_sprites").empty());
  const Picture plain = run({}, 0, 0);
  ASSERT_EQ(plain.rgb.size(), 640u * 480u * 3u);
  EXPECT_EQ(plain.threaded, GetParam());
  // The plain sprites show the CLUT colours, never magenta.
  for (int s = 0; s < 3; ++s) {
    const uint8_t* p = at_texel(plain, s, 10, 10);
    ASSERT_FALSE(p[0] > 240 && p[1] < 16 && p[2] > 240);
  }

  const std::vector<uint16_t> tex = hd_sprite_texture_words();
  const uint32_t crc = hd_texture_crc32_words_le(tex.data(), tex.size());
  char name[40];
  std::snprintf(name, sizeof name, "%08x-index.png", crc);
  std::vector<uint8_t> magenta(256 * 256 * 4);
  for (size_t i = 0; i < magenta.size(); i += 4)
    magenta[i] = 255, magenta[i + 1] = 0, magenta[i + 2] = 255, magenta[i + 3] = 255;
  const fs::path good = dir_ / "good";
  write_png(good / name, 256, 256, magenta);

  const Picture replaced = run(good, 1, 0);
  ASSERT_EQ(replaced.rgb.size(), plain.rgb.size());
  EXPECT_EQ(replaced.threaded, GetParam());
  EXPECT_EQ(not_magenta(replaced), 0);
  EXPECT_EQ(differ_outside(replaced, plain), 0);
  EXPECT_EQ(replaced.d.format, 1u);
  EXPECT_GT(replaced.d.matched_draws, 0u);
  EXPECT_GT(replaced.d.ready_draws, 0u);
  EXPECT_GT(replaced.d.applied_draws, 0u);
  EXPECT_GT(replaced.d.gl_uploads, 0u);

  struct Case {
    const char* what;
    fs::path pack;
    uint64_t budget;
    bool matched, ready;
  };
  const fs::path other = dir_ / "other", corrupt = dir_ / "corrupt", big = dir_ / "big";
  std::snprintf(name, sizeof name, "%08x-index.png", crc ^ 0x5555u);
  write_png(other / name, 256, 256, magenta);
  std::snprintf(name, sizeof name, "%08x-index.png", crc);
  write_png(big / name, 256, 256, magenta);
  fs::create_directories(corrupt);
  std::FILE* f = std::fopen((corrupt / name).c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("\x89PNG\r\n\x1a\n not an image", f);
  std::fclose(f);
  const Case cases[] = {
      {"a pack that does not match", other, 0, false, false},
      {"a corrupt image", corrupt, 0, true, false},
      {"an image over the renderer's budget", big, 4096, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Picture p = run(c.pack, 1, 0, c.budget);
    ASSERT_EQ(p.rgb.size(), plain.rgb.size());
    EXPECT_TRUE(p.rgb == plain.rgb);
    EXPECT_GT(p.d.draw_queries, 0u);
    EXPECT_EQ(p.d.matched_draws > 0, c.matched);
    EXPECT_EQ(p.d.ready_draws > 0, c.ready);
    EXPECT_EQ(p.d.applied_draws, 0u);
    EXPECT_EQ(p.d.gl_uploads, 0u);
  }
}

TEST_P(GlHdMachine, PackMadeFromTheRunsOwnDumpReplacesTheSprites) {
  ASSERT_FALSE(test_disc_image("hd_texture_sprites").empty());
  const fs::path pack = dir_ / "duck";
  fs::create_directories(pack);
  const Picture plain = run(pack, 0, 1);
  ASSERT_EQ(plain.rgb.size(), 640u * 480u * 3u);
  EXPECT_GT(plain.d.dumped_textures, 0u);
  EXPECT_EQ(plain.d.applied_draws, 0u);

  // Colours inverted, scaled 4x.
  ASSERT_EQ(replace_dump_inverted_4x(pack), "");

  const Picture replaced = run(pack, 1, 0);
  ASSERT_EQ(replaced.rgb.size(), plain.rgb.size());
  EXPECT_EQ(replaced.d.format, 2u);
  EXPECT_GT(replaced.d.matched_draws, 0u);
  EXPECT_GT(replaced.d.ready_draws, 0u);
  EXPECT_GT(replaced.d.applied_draws, 0u);
  EXPECT_GT(replaced.d.gl_uploads, 0u);
  EXPECT_EQ(differ_outside(replaced, plain), 0);
  // Inside the texture's 4 x 4 blocks of equal texels (their edges may
  // round to the neighbour) the sprites show the inverse of the plain run.
  int off = 0, checked = 0;
  for (int s = 0; s < 3; ++s)
    for (int v = 0; v < 64; ++v)
      for (int u = 0; u < 64; ++u) {
        if (u % 4 == 0 || u % 4 == 3 || v % 4 == 0 || v % 4 == 3) continue;
        const uint8_t *a = at_texel(plain, s, u, v), *b = at_texel(replaced, s, u, v);
        ++checked;
        for (int k = 0; k < 3; ++k) off += std::abs(int(a[k]) + int(b[k]) - 255) > 12;
      }
  EXPECT_EQ(checked, 3 * 32 * 32);
  EXPECT_EQ(off, 0);
}

// Opening packs again while the frames run (between two frames from outside
// them, then from a frame hook: the same root, one that does not match, the
// first again): the replacement is back on screen, and with the render
// thread running on its own, the opening between frames waited for it
// before touching the old session and the renderer's cache.
TEST_P(GlHdMachine, PacksOpenedWhileFramesRunReplaceAfterTheLastOpening) {
  ASSERT_FALSE(test_disc_image("hd_texture_sprites").empty());
  const std::vector<uint16_t> tex = hd_sprite_texture_words();
  const uint32_t crc = hd_texture_crc32_words_le(tex.data(), tex.size());
  std::vector<uint8_t> magenta(256 * 256 * 4);
  for (size_t i = 0; i < magenta.size(); i += 4)
    magenta[i] = 255, magenta[i + 1] = 0, magenta[i + 2] = 255, magenta[i + 3] = 255;
  char name[40];
  const fs::path good = dir_ / "good", other = dir_ / "other";
  std::snprintf(name, sizeof name, "%08x-index.png", crc);
  write_png(good / name, 256, 256, magenta);
  std::snprintf(name, sizeof name, "%08x-index.png", crc ^ 0x5555u);
  write_png(other / name, 256, 256, magenta);

  const Picture p = run(good, 1, 0, 0, {{4, good.string()}, {8, other.string()}, {12, good.string()}}, good.string());
  ASSERT_EQ(p.rgb.size(), 640u * 480u * 3u);
  EXPECT_EQ(p.threaded, GetParam());
  EXPECT_EQ(s_shot.reopened, 3u);
  EXPECT_EQ(s_shot.reopen_failures, 0);
  EXPECT_FALSE(p.held_before_between);
  EXPECT_EQ(p.between_synced, GetParam());
  EXPECT_EQ(not_magenta(p), 0);
  EXPECT_GT(p.d.applied_draws, 0u);
}

INSTANTIATE_TEST_SUITE_P(RenderThread, GlHdMachine, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Threaded" : "Direct"; });

}  // namespace
}  // namespace kelvantor::test::gl_hd_machine_test
