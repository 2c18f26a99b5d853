// The start-up configuration steps that are functions of their inputs: the
// title's pad hotkeys, overlay region, idle-skip lines and cycle scale, the
// player settings' environment rows, field of view, pad-mode lock, disc
// index and the broken settings file set aside.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/settings_apply.h"
#include "app/start_status.h"
#include "app/title_apply.h"
#include "host/live_settings.h"
#include "host/mod_presentation.h"
#include "host/present_cadence.h"
#include "host/present_gl.h"
#include "host/smooth_60.h"
#include "support/saved_env.h"

namespace {

namespace fs = std::filesystem;
using kelvantor::test::SavedEnv;

TEST(TitlePadHotkeys, DirectShortcutsAndSelectShortcuts) {
  struct Row {
    bool select;
    const char *shortcut;
    const char *button;
    int32_t rewind, menu, ff, toggle, direct, direct_button;
    bool message;
  };
  const Row rows[] = {
      {true, "", "", 1272, 2040, 1528, 0, -1, -1, false},
      {false, "", "", 0, 0, 0, 0, -1, -1, false},
      {true, "fast_forward", "leftshoulder", 1272, 2040, 1512, 0, 2, 9, false},
      {true, "rewind", "a", 1001, 2040, 1528, 0, 0, 0, false},
      {true, "fast_forward_toggle", "back", 1272, 2040, 1528, 1016, 3, 4, false},
      {false, "save_state_menu", "y", 0, 1008, 0, 0, 1, 3, false},
      {true, "fast_forward", "no_such_button", 1272, 2040, 1528, 0, -1, -1, true},
      {true, "warp", "a", 1272, 2040, 1528, 0, -1, -1, true},
      {true, "rewind", "", 1272, 2040, 1528, 0, -1, -1, true},
  };
  for (const Row &r : rows) {
    testing::internal::CaptureStderr();
    const TitlePadHotkeys h = title_pad_hotkeys(r.select, r.shortcut, r.button);
    const std::string err = testing::internal::GetCapturedStderr();
    SCOPED_TRACE(std::string(r.shortcut) + "/" + r.button);
    EXPECT_EQ(h.rewind, r.rewind);
    EXPECT_EQ(h.save_state_menu, r.menu);
    EXPECT_EQ(h.fast_forward, r.ff);
    EXPECT_EQ(h.fast_forward_toggle, r.toggle);
    EXPECT_EQ(h.direct_shortcut, r.direct);
    EXPECT_EQ(h.direct_button, r.direct_button);
    EXPECT_EQ(h.select_shortcuts, r.select ? 1 : 0);
    if (r.message)
      EXPECT_EQ(err, std::string("kelvantor: [controller] direct_shortcut '") + r.shortcut + "' / button '" +
                         r.button + "' not recognised; ignored\n");
    else
      EXPECT_EQ(err, "");
  }
}

TEST(TitleOverlayRegion, TextEndExplicitFloorAndEnvironment) {
  struct Row {
    uint32_t start, size;
    bool has_floor;
    uint32_t floor;
    const char *env;
    uint32_t want_floor, want_lo;
  };
  const OverlayRegion start{0x98000, 0x10000};
  const Row rows[] = {
      // A text end of 0x10000 keeps the previous floor.
      {0x8000F000, 0x1000, false, 0, nullptr, 0x98000, 0x10000},
      {0x80010000, 0x20000, false, 0, nullptr, 0x30000, 0x10000},
      // The text start becomes the low edge when above 0x10000 and below the floor.
      {0x80020000, 0x10000, false, 0, nullptr, 0x30000, 0x20000},
      {0x80010000, 0x20000, true, 0x80050000, nullptr, 0x50000, 0x10000},
      {0x80010000, 0x20000, true, 0x8000F000, nullptr, 0x30000, 0x10000},
      {0x80010000, 0x20000, false, 0, "0x8000", 0x30000, 0x10000},
      {0x80010000, 0x20000, false, 0, "0x120000", 0x120000, 0x10000},
      {0x80010000, 0x20000, false, 0, "", 0x30000, 0x10000},
      {0x80010000, 0x20000, false, 0, "1179648", 0x120000, 0x10000},
      {0x80010000, 0x20000, false, 0, "0x80140000", 0x140000, 0x10000},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.env ? r.env : "(unset)");
    const OverlayRegion got = title_overlay_region(start, r.start, r.size, r.has_floor, r.floor, r.env);
    EXPECT_EQ(got.floor, r.want_floor);
    EXPECT_EQ(got.text_lo, r.want_lo);
  }
}

TEST(TitleIdleSkip, Lines) {
  EXPECT_EQ(title_idle_skip_lines(false, false, -1, 0, false, false), "kelvantor: idle_skip disabled\n");
  EXPECT_EQ(title_idle_skip_lines(true, false, -1, 0, true, false),
            "kelvantor: idle_skip enabled (environment override)\n");
  EXPECT_EQ(title_idle_skip_lines(true, false, 3, 0, true, false),
            "kelvantor: idle_skip enabled (build-selected wait family)\n");
  EXPECT_EQ(title_idle_skip_lines(true, true, -1, 2, false, true),
            "kelvantor: idle_skip enabled\n"
            "kelvantor: idle_skip store-counter loops on (environment override), 2 audited site(s)\n");
  EXPECT_EQ(title_idle_skip_lines(true, true, -1, 0, false, false),
            "kelvantor: idle_skip enabled\n"
            "kelvantor: idle_skip store-counter loops on, 0 audited site(s) -- none listed, so nothing is skipped\n");
  // Store-counter loops are only reported while idle skip is on.
  EXPECT_EQ(title_idle_skip_lines(false, true, -1, 2, false, false), "kelvantor: idle_skip disabled\n");
}

TEST(TitleGuestCycleScale, EnvironmentOfOneOrMoreWins) {
  EXPECT_EQ(title_guest_cycle_scale(3, nullptr), 3u);
  EXPECT_EQ(title_guest_cycle_scale(3, "0"), 3u);
  EXPECT_EQ(title_guest_cycle_scale(3, "5"), 5u);
  EXPECT_EQ(title_guest_cycle_scale(3, "x"), 3u);
  EXPECT_EQ(title_guest_cycle_scale(1, "1"), 1u);
  EXPECT_EQ(title_guest_cycle_scale(0, nullptr), 1u);
}

TEST(TitleGuestCycleScale, BatchingFromTheEnvironmentElseTheFile) {
  const struct {
    bool file;
    const char *env;
    bool batched;
  } rows[] = {
      {false, nullptr, false}, {true, nullptr, true},  {false, "1", true}, {false, "10", true},
      {true, "0", false},      {true, "", false},      {true, "yes", false}, {true, " 1", false},
  };
  for (const auto &r : rows)
    EXPECT_EQ(title_guest_cycle_scale_batch(r.file, r.env), r.batched)
        << "file " << r.file << ", PSX_GCS_BATCH " << (r.env ? r.env : "unset");
}

TEST(TitleCpuPresent, TheEnvironmentSwitchesOpenGlToCpuFrames) {
  const struct {
    const char *value;
    int32_t want;
  } rows[] = {{nullptr, 0}, {"", 0}, {"0", 0}, {"01", 0}, {"1", 1}, {"yes", 1}};
  for (const auto &r : rows) {
    g_gl_fbo_present = 0;
    if (r.value)
      ::setenv("PSX_GL_FORCE_CPU_PRESENT", r.value, 1);
    else
      ::unsetenv("PSX_GL_FORCE_CPU_PRESENT");
    title_apply_cpu_present_env();
    EXPECT_EQ(g_gl_fbo_present, r.want) << (r.value ? r.value : "(unset)");
  }
  ::unsetenv("PSX_GL_FORCE_CPU_PRESENT");
  g_gl_fbo_present = 0;
}

TEST(PlayerSettingsEnvironment, VideoTimingRows) {
  SavedEnv e1("PSX_LOW_LATENCY_INPUT"), e2("PSX_VSYNC"), e3("PSX_SMOOTH_60FPS"), e4("PSX_FRAME_INTERPOLATION"),
      e5("PSX_FRAME_INTERPOLATION_FPS");
  const int32_t saved[] = {g_low_latency_input, g_video_vsync, g_smooth_60fps, g_frame_interpolation,
                           g_frame_interpolation_fps};
  struct Row {
    const char *name, *value;
    int32_t *global;
    int32_t before, after;
  };
  const Row rows[] = {
      {"PSX_LOW_LATENCY_INPUT", "yes", &g_low_latency_input, 1, 0},
      {"PSX_LOW_LATENCY_INPUT", "2", &g_low_latency_input, 0, 1},
      {"PSX_VSYNC", "-1", &g_video_vsync, 1, -1},
      {"PSX_VSYNC", "0", &g_video_vsync, 1, 0},
      {"PSX_SMOOTH_60FPS", "1", &g_smooth_60fps, 0, 1},
      {"PSX_FRAME_INTERPOLATION", "0", &g_frame_interpolation, 1, 0},
      {"PSX_FRAME_INTERPOLATION_FPS", "60", &g_frame_interpolation_fps, 144, 144},
      {"PSX_FRAME_INTERPOLATION_FPS", "0", &g_frame_interpolation_fps, 144, 0},
      {"PSX_FRAME_INTERPOLATION_FPS", "120", &g_frame_interpolation_fps, 0, 120},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(std::string(r.name) + "=" + r.value);
    for (const char *n : {"PSX_LOW_LATENCY_INPUT", "PSX_VSYNC", "PSX_SMOOTH_60FPS", "PSX_FRAME_INTERPOLATION",
                          "PSX_FRAME_INTERPOLATION_FPS"})
      unsetenv(n);
    setenv(r.name, r.value, 1);
    *r.global = r.before;
    apply_video_timing_env();
    EXPECT_EQ(*r.global, r.after);
  }
  g_low_latency_input = saved[0], g_video_vsync = saved[1], g_smooth_60fps = saved[2];
  g_frame_interpolation = saved[3], g_frame_interpolation_fps = saved[4];
}

TEST(PlayerSettingsFov, EnvironmentTakenOrRefused) {
  SavedEnv saved("PSX_GTE_FOV_SCALE");
  struct Row {
    const char *value;
    double want;
    bool message;
  };
  const Row rows[] = {{"1.5 ", 1.5, false}, {"1.5", 1.5, false}, {"8", 8.0, false},   {"1.5x", 1.25, true},
                      {"9", 1.25, true},    {"0", 1.25, true},   {"nan", 1.25, true}, {"", 1.25, true},
                      {" 2", 1.25, true}};
  for (const Row &r : rows) {
    SCOPED_TRACE(std::string("\"") + r.value + "\"");
    setenv("PSX_GTE_FOV_SCALE", r.value, 1);
    testing::internal::CaptureStderr();
    EXPECT_DOUBLE_EQ(fov_scale_with_env(1.25), r.want);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, r.message ? std::string("kelvantor: PSX_GTE_FOV_SCALE=\"") + r.value +
                                   "\" ignored (must be a number > 0 and <= 8)\n"
                             : std::string());
  }
  unsetenv("PSX_GTE_FOV_SCALE");
  EXPECT_DOUBLE_EQ(fov_scale_with_env(1.25), 1.25);
}

TEST(PlayerSettingsRenderer, UnknownNamesFallBackToSoftwareWithALine) {
  struct Row {
    bool has;
    int32_t renderer;
    const char *unknown;
    bool vulkan_offered;
    int32_t want;
    const char *out, *err;
  };
  const Row rows[] = {
      {false, 1, "direct3d", true, 0, "",
       "kelvantor: settings.toml [video] renderer \"direct3d\" is not software, opengl or vulkan; using software\n"},
      {false, 1, "OpenGL", false, 0, "",
       "kelvantor: settings.toml [video] renderer \"OpenGL\" is not software, opengl or vulkan; using software\n"},
      {false, 1, "", true, 2, "", ""},
      {true, 0, "", true, 0, "", ""},
      {true, 2, "", true, 2, "", ""},
      {true, 2, "", false, 1,
       "kelvantor: settings requested Vulkan, but this game does not offer Vulkan in the launcher; using OpenGL.\n",
       ""},
  };
  for (const Row &r : rows) {
    KelvantorV4::UserSettings s;
    s.has_renderer = r.has, s.renderer = r.renderer, s.renderer_unknown = r.unknown;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The current renderer (2) stands for the command line's or the default.
    EXPECT_EQ(settings_renderer(s, r.vulkan_offered, 2), r.want) << r.unknown << r.has;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), r.err);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), r.out);
  }
}

TEST(PlayerSettingsPadLock, TitleLockOverPlayerModes) {
  struct Row {
    bool locked;
    int32_t title[2], player[2];
    bool multitap;
    int32_t want[2];
    bool digital, want_multitap;
  };
  const Row rows[] = {
      {false, {2, 2}, {1, 1}, true, {1, 1}, false, true},
      {true, {2, 2}, {1, 1}, true, {2, 2}, true, false},
      {true, {1, 2}, {2, 1}, true, {1, 2}, false, true},
      {true, {1, 1}, {2, 2}, false, {1, 1}, false, false},
  };
  for (const Row &r : rows) {
    const PadModeLock got = pad_mode_lock(r.locked, r.title, r.player, r.multitap);
    EXPECT_EQ(got.mode[0], r.want[0]);
    EXPECT_EQ(got.mode[1], r.want[1]);
    EXPECT_EQ(got.force_digital, r.digital);
    EXPECT_EQ(got.multitap_analog, r.want_multitap);
  }
}

TEST(PlayerSettingsDisc, StoredIndexClampedToTheList) {
  EXPECT_EQ(clamp_disc_index(0, 3), 1);
  EXPECT_EQ(clamp_disc_index(1, 3), 1);
  EXPECT_EQ(clamp_disc_index(2, 3), 2);
  EXPECT_EQ(clamp_disc_index(7, 3), 3);
  EXPECT_EQ(clamp_disc_index(-4, 3), 1);
}

TEST(PlayerSettingsHotkeys, CodesAndFastForward) {
  for (int32_t code : {0, 1, 26, 100, 111, 1001, 2040}) EXPECT_TRUE(pad_hotkey_code_valid(code)) << code;
  for (int32_t code : {-1, 27, 50, 99, 112, 1000}) EXPECT_FALSE(pad_hotkey_code_valid(code)) << code;
  EXPECT_DOUBLE_EQ(fast_forward_speed_clamp(7.3), 5.0);
  EXPECT_DOUBLE_EQ(fast_forward_speed_clamp(0.2), 1.0);
  EXPECT_DOUBLE_EQ(fast_forward_speed_clamp(3.34), 3.3);
  EXPECT_DOUBLE_EQ(fast_forward_speed_clamp(3.35), 3.4);
  EXPECT_DOUBLE_EQ(fast_forward_speed_clamp(std::nan("")), 4.0);
}

class BrokenSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kv_broken_settings_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    start_status_reset_for_tests();
    start_message_box_set_routine([](const std::string &, const std::string &, bool) { ++s_boxes; });
    s_boxes = 0;
  }
  void TearDown() override {
    start_message_box_set_routine(nullptr);
    fs::remove_all(dir_);
  }
  static std::string slurp(const fs::path &p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path dir_;
  static int s_boxes;
};
int BrokenSettings::s_boxes = 0;

TEST_F(BrokenSettings, OneRenameReplacesAnOlderBadFile) {
  const fs::path file = dir_ / "settings.toml";
  std::ofstream(file) << "[video\nrenderer = \"vulkan\"\n";
  std::ofstream(dir_ / "settings.toml.bad") << "older broken file\n";
  testing::internal::CaptureStderr();
  const fs::path now = set_broken_settings_aside(file);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(now, dir_ / "settings.toml.bad");
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(slurp(dir_ / "settings.toml.bad"), "[video\nrenderer = \"vulkan\"\n");
  EXPECT_EQ(player_message_title(), "Settings file ignored");
  EXPECT_NE(player_message_text().find("The broken file was preserved as:\n" + now.string()), std::string::npos);
  // One warning on standard error.
  EXPECT_EQ(err.rfind("Settings file ignored: settings.toml has a TOML syntax error", 0), 0u) << err;
  EXPECT_EQ(err.find("Settings file ignored", 1), std::string::npos);
}

TEST_F(BrokenSettings, AFileThatCannotBeMovedIsLeftAndNamed) {
  const fs::path file = dir_ / "settings.toml";
  std::ofstream(file) << "[video\n";
  // A non-empty folder where the ".bad" name would go makes the rename fail.
  fs::create_directories(dir_ / "settings.toml.bad" / "inside");
  testing::internal::CaptureStderr();
  const fs::path now = set_broken_settings_aside(file);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(now, file);
  EXPECT_TRUE(fs::exists(file));
  EXPECT_NE(player_message_text().find("The broken file was left at:\n" + file.string()), std::string::npos);
}

}  // namespace
