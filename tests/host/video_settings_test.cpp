// Internal resolution, the live video values and the session's video
// settings: the code and supersample texts, the scale rule, the boot's
// clamps and report lines, live apply with its restart bits and the five
// persisted settings, and the host look merged from the mods' requests.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "config/user_settings.h"
#include "gpu/gpu.h"
#include "gpu/gr_backend.h"
#include "host/frame_steps.h"
#include "host/host_window.h"
#include "host/live_settings.h"
#include "host/mod_presentation.h"
#include "host/sw_present.h"
#include "host/video_resolution.h"
#include "host/video_session.h"
#include "host/video_settings.h"
#include "host/window_fullscreen.h"
#include "mods/host_enh.h"

namespace {

namespace fs = std::filesystem;

// Every value these tests touch back to its start.
void reset_video_state() {
  video_resolution_reset();
  video_settings_session_reset();
  psx_host_enh_reset();
  g_video_ss_milli = g_title_ss_milli = 1000;
  g_video_ss_disable_at_lines = 0;
  g_video_match_max_lines = 0;
  g_video_ref_lines = 240;
  g_video_scale = 1;
  g_title_scale = 1;
  g_title_resolution = PsxTitleResolution{};
  g_video_renderer = 1;
  g_video_texfilter = 0;
  g_video_aa = 0;
  g_frame_generation = g_render_thread = g_present_thread = 0;
  g_title_look = PsxTitleLook{};
  g_overlay_settings_path.clear();
  window_fullscreen_reset(&s_window_fullscreen);
  gr_set_backend(0);
  gr_set_scale(1);
}

class EnvVar {
 public:
  EnvVar(const char *name, const char *value) : name_(name) {
    if (const char *old = std::getenv(name)) old_ = old, had_ = true;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~EnvVar() {
    if (had_)
      setenv(name_.c_str(), old_.c_str(), 1);
    else
      unsetenv(name_.c_str());
  }

 private:
  std::string name_, old_;
  bool had_ = false;
};

std::string read_file(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class VideoSettings : public ::testing::Test {
 protected:
  void SetUp() override { reset_video_state(); }
  void TearDown() override { reset_video_state(); }
};

// --- Texts ---

TEST(VideoResolutionText, CodesParseFromPresetsAndLineCounts) {
  struct Row {
    const char *text;
    int ok;
    int code;
  };
  const Row rows[] = {
      {"1080P", 1, 1080}, {"Display", 1, -1},  {"AUTO", 1, -2},     {"0720", 1, 720},  {"native", 1, 1},
      {"4K", 1, 2160},    {"8k", 1, 4320},     {"1x", 1, -101},     {"32X", 1, -132},  {"2", 1, 2},
      {"8640", 1, 8640},  {"1080p ", 0, 0},    {"-5", 0, 0},        {"1", 0, 0},       {"8641", 0, 0},
      {"", 0, 0},         {"0", 0, 0},         {"33x", 0, 0},       {"+720", 0, 0},    {"99999999999", 0, 0},
  };
  for (const Row &r : rows) {
    int code = 12345;
    EXPECT_EQ(psx_ir_parse(r.text, &code), r.ok) << r.text;
    EXPECT_EQ(code, r.ok ? r.code : 12345) << r.text;
  }
  int code = 7;
  EXPECT_EQ(psx_ir_parse(nullptr, &code), 0);
  EXPECT_EQ(code, 7);
}

TEST(VideoResolutionText, LabelsComeFromThePresetTable) {
  EXPECT_STREQ(psx_ir_label_for(-101), "1x (Native)");
  EXPECT_STREQ(psx_ir_label_for(2160), "4K");
  EXPECT_STREQ(psx_ir_label_for(-1), "Match display");
  EXPECT_STREQ(psx_ir_label_for(-2), "Auto");
  EXPECT_EQ(psx_ir_label_for(1000), nullptr);
  EXPECT_EQ(psx_ir_label_for(0), nullptr);
}

TEST(VideoResolutionText, SupersampleParsesToThousandths) {
  struct Row {
    const char *text;
    int milli;
  };
  const Row rows[] = {{"1.5", 1500},  {"2x", 2000}, {"1.2345", 1234}, {"4.0001", 4000}, {"0.5", 0},
                      {"4.5", 0},     {"1", 1000},  {"4X", 4000},     {"3.", 3000},     {".5", 0},
                      {"x", 0},       {"1.5y", 0},  {"101", 0},       {"2xx", 0},       {"", 0},
                      {"-1.5", 0},    {" 2", 0},    {"1.05", 1050}};
  for (const Row &r : rows) EXPECT_EQ(psx_ss_parse_milli(r.text), r.milli) << r.text;
  EXPECT_EQ(psx_ss_parse_milli(nullptr), 0);
}

// --- The scale rule ---

TEST(VideoResolutionScale, EveryExampleOfTheRule) {
  struct Row {
    int code, ref, display, max, ss, cap, scale;
  };
  const Row rows[] = {
      {720, 240, 0, 32, 1000, 0, 3},    {1080, 240, 0, 32, 1000, 0, 5},  {1440, 240, 0, 32, 1000, 0, 6},
      {2160, 240, 0, 32, 1000, 0, 9},   {2880, 240, 0, 32, 1000, 0, 12}, {4320, 240, 0, 32, 1000, 0, 18},
      {240, 240, 0, 32, 1000, 0, 1},    {2, 240, 0, 32, 1000, 0, 1},     {250, 240, 0, 32, 1000, 0, 2},
      {1080, 240, 0, 32, 1500, 0, 7},   {-103, 240, 0, 32, 2500, 0, 3},  {-103, 240, 0, 32, 1000, 0, 3},
      {-1, 240, 2160, 32, 1000, 1440, 6}, {-1, 240, 0, 32, 1000, 0, 1},  {1080, 240, 0, 4, 1000, 0, 4},
      {-2, 240, 1080, 32, 1000, 0, 5},  {-1, 240, 1080, 32, 1500, 0, 7}, {-1, 240, 2160, 32, 1000, 1, 1},
      {1080, 0, 0, 32, 1000, 0, 5},     {1, 240, 2160, 32, 4000, 0, 1},  {8640, 240, 0, 32, 9000, 0, 32},
      {-132, 240, 0, 32, 1000, 0, 32},  {-132, 240, 0, 6, 1000, 0, 6},   {-1, 480, 2160, 32, 1000, 400, 1},
      {-1, 240, 2160, 4, 1000, 2160, 4}, {0, 240, 2160, 32, 1000, 0, 1},
  };
  for (const Row &r : rows)
    EXPECT_EQ(psx_resolve_internal_scale_ss_cap(r.code, r.ref, r.display, r.max, r.ss, r.cap), r.scale)
        << "code " << r.code << " ref " << r.ref << " display " << r.display << " max " << r.max << " ss " << r.ss
        << " cap " << r.cap;
}

TEST_F(VideoSettings, TheEnvironmentComesFirstThenTheModThenTheSession) {
  g_video_internal_res = 720;
  EXPECT_EQ(effective_internal_resolution(), 720);
  PsxHostEnhRequests req{};
  req.resolution = {1, 1440};
  host_enh_requests_store(req);
  EXPECT_EQ(effective_internal_resolution(), 1440);
  g_video_internal_res_env = 2160;
  EXPECT_EQ(effective_internal_resolution(), 2160);
  apply_internal_resolution(0);
  EXPECT_EQ(g_video_scale, 9);
  g_video_renderer = 0;
  apply_internal_resolution(0);
  EXPECT_EQ(g_video_scale, 4) << "the software renderer stops at 4";
}

TEST_F(VideoSettings, TheSessionCodeComesFromTheModsRequestOrNative) {
  g_title_resolution = {1080, 0};
  g_title_scale = 3;
  g_title_ss_milli = 2000;
  testing::internal::CaptureStdout();
  session_internal_resolution();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(g_video_internal_res, 1) << "no request: native";
  EXPECT_EQ(g_video_scale, 3);
  EXPECT_EQ(g_video_ss_milli, 2000);

  PsxHostEnhRequests req{};
  req.resolution = {1, 0};
  host_enh_requests_store(req);
  session_internal_resolution();
  EXPECT_EQ(g_video_internal_res, 1080) << "a request of 0 takes the title's";

  req.resolution = {1, -2};
  host_enh_requests_store(req);
  testing::internal::CaptureStdout();
  session_internal_resolution();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "kelvantor: host enhancements: Internal Resolution Auto\n");
  EXPECT_EQ(g_video_internal_res, -2);
  EXPECT_EQ(g_video_dynres, 1);

  req.resolution = {1, 1234};
  host_enh_requests_store(req);
  testing::internal::CaptureStdout();
  session_internal_resolution();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "kelvantor: host enhancements: Internal Resolution ?\n");
}

// --- Boot: clamps and report lines ---

struct ClampRow {
  int renderer;
  const char *resolution;
  int requested;
  const char *line;
};

TEST_F(VideoSettings, TheBackendMaximumClampsWithItsLine) {
  const ClampRow rows[] = {
      {2, "6x", 4, "kelvantor: supersampling 6x clamped to 4x (vulkan maximum)\n"},
      {1, "6x", 6, nullptr},
      {0, "1080p", 4, "kelvantor: supersampling 5x clamped to 4x (software maximum)\n"},
      {0, "3x", 3, nullptr},
  };
  for (const ClampRow &r : rows) {
    reset_video_state();
    EnvVar ir("PSX_INTERNAL_RESOLUTION", r.resolution);
    VideoBootOptions o;
    o.renderer = r.renderer;
    testing::internal::CaptureStdout();
    session_internal_resolution();
    video_environment_overrides();
    video_resolution_settle(o);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_video_requested_scale, r.requested) << r.resolution;
    if (r.line)
      EXPECT_NE(out.find(r.line), std::string::npos) << out;
    else
      EXPECT_EQ(out.find("clamped"), std::string::npos) << out;
    EXPECT_EQ(g_video_scale_applies, 1);
  }
}

TEST_F(VideoSettings, NetplayHoldsTheSimulationAtOne) {
  EnvVar ir("PSX_INTERNAL_RESOLUTION", "720p");
  VideoBootOptions o;
  o.renderer = 0;
  o.netplay = true;
  testing::internal::CaptureStdout();
  session_internal_resolution();
  video_environment_overrides();
  video_resolution_settle(o);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("kelvantor: netplay sim supersampling clamped to 1x (settings 3x kept for offline)\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(g_video_requested_scale, 3);
  EXPECT_EQ(g_video_scale, 1) << "read back from the backend";
  EXPECT_EQ(g_video_scale_applies, 0);
}

TEST_F(VideoSettings, BadEnvironmentTextsKeepTheValuesAndSayWhy) {
  g_video_ss_milli = 1500;
  g_video_post_aa = 1;
  {
    EnvVar ss("PSX_SUPERSAMPLE", "4.5");
    EnvVar ir("PSX_INTERNAL_RESOLUTION", "huge");
    EnvVar aa("PSX_AA_MODE", "msaa");
    EnvVar mn("PSX_DYNRES_MIN", "1");
    testing::internal::CaptureStdout();
    video_environment_overrides();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("kelvantor: PSX_SUPERSAMPLE=4.5 not understood (1.0..4.0)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("kelvantor: PSX_INTERNAL_RESOLUTION=huge not understood (native, 720p, 1080p, 1440p, 4k, 5k, "
                       "8k, display, or lines)\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("kelvantor: PSX_AA_MODE=msaa not understood (off, fxaa, fxaa_hq)\n"), std::string::npos);
    EXPECT_NE(out.find("kelvantor: PSX_DYNRES_MIN=1 not understood"), std::string::npos);
  }
  EXPECT_EQ(g_video_ss_milli, 1500);
  EXPECT_EQ(g_video_internal_res_env, 0);
  EXPECT_EQ(g_video_post_aa, 1);
  EXPECT_EQ(g_video_dynres_min_env, 0);

  EnvVar ss("PSX_SUPERSAMPLE", "2.5x");
  EnvVar aa("PSX_AA_MODE", "fxaa_hq");
  EnvVar slots("PSX_PRESENT_THREAD_SLOTS", "0");
  EnvVar method("PSX_FRAME_GEN_METHOD", "sideways");
  EnvVar rt("PSX_RENDER_THREAD", "1");
  g_render_thread = 0;
  testing::internal::CaptureStderr();
  video_environment_overrides();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "kelvantor: PSX_FRAME_GEN_METHOD=sideways ignored (redraw|reprojection)\n");
  EXPECT_EQ(g_video_ss_milli, 2500);
  EXPECT_EQ(g_video_post_aa, 2);
  EXPECT_EQ(g_present_thread_slots, 3);
  EXPECT_EQ(g_render_thread, 1);
  EXPECT_EQ(video_settings_before_environment().render_thread, 0) << "kept for a rematch's launcher";
  g_render_thread = 0;
}

TEST_F(VideoSettings, TheReportNamesTheCodeAndTheScale) {
  struct Row {
    int env_code, requested, texfilter, aa;
    const char *out;
  };
  const Row rows[] = {
      {1080, 4, 0, 0,
       "kelvantor: internal resolution 1080p (reference 240 lines): 4x requested\n"
       "kelvantor: supersampling 4x (antialiasing off, texture filter nearest)\n"},
      {-1, 1, 0, 0, "kelvantor: internal resolution Match display (reference 240 lines): measured when the game window "
                    "opens\n"},
      {-2, 2, 1, 1,
       "kelvantor: internal resolution Match display (reference 240 lines): 2x requested\n"
       "kelvantor: supersampling 2x (antialiasing on, texture filter bilinear)\n"},
      {900, 1, 0, 0, "kelvantor: internal resolution 900 lines (reference 240 lines): 1x requested\n"},
      {0, 1, 1, 0, "kelvantor: supersampling 1x (antialiasing off, texture filter bilinear)\n"},
  };
  for (const Row &r : rows) {
    g_video_internal_res_env = r.env_code;
    g_video_internal_res = 0;
    g_video_requested_scale = r.requested;
    g_video_texfilter = r.texfilter;
    g_video_aa = r.aa;
    testing::internal::CaptureStdout();
    video_resolution_report();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), r.out) << r.env_code;
  }
}

TEST_F(VideoSettings, DynamicResolutionStaysOffWithoutTheOpenGlRenderer) {
  g_video_dynres = 1;
  EXPECT_EQ(psx_dynres_force(4), -1);
  int enabled = 9, floor = 9, ceiling = 9;
  psx_dynres_summary(&enabled, nullptr, &floor, &ceiling);
  EXPECT_EQ(enabled, 0);
  EXPECT_EQ(floor, 0);
  EXPECT_EQ(ceiling, 0);
  char json[256];
  ASSERT_GT(psx_dynres_status_json(json, sizeof json), 0);
  EXPECT_EQ(std::string(json).rfind("\"enabled\":0,\"requested\":1,", 0), 0u) << json;
  char tiny[8];
  EXPECT_EQ(psx_dynres_status_json(tiny, sizeof tiny), 7) << "never past the buffer";
  EXPECT_EQ(std::string(tiny), "\"enable");
}

// --- Live values ---

TEST_F(VideoSettings, TheCurrentRecordLatchesTheBootRecordOnce) {
  g_video_internal_res = 1080;
  g_video_scale = 3;
  g_video_ss_milli = 1500;
  g_render_thread = 5;
  PsxHostVideoSettings cur{};
  psx_video_current(&cur);
  EXPECT_EQ(cur.internal_resolution, 1080);
  EXPECT_EQ(cur.scale, 3);
  EXPECT_EQ(cur.render_thread, 1);
  EXPECT_EQ(cur.renderer, 1);
  EXPECT_EQ(g_video_boot_valid, 1);
  int32_t code = 0, ss = 0, capable = 9, failed = 9;
  psx_video_resolution_applied(&code, &ss, &capable, &failed);
  EXPECT_EQ(code, 1080);
  EXPECT_EQ(ss, 1500);
  EXPECT_EQ(capable, 0);
  EXPECT_EQ(failed, 0);

  g_video_scale = 4;
  g_video_dynres = 1;
  psx_video_current(&cur);
  EXPECT_EQ(cur.scale, 3) << "the boot record's scale once latched";
  EXPECT_EQ(cur.internal_resolution, -2);
  EXPECT_EQ(g_video_boot.internal_resolution, 1080);
  psx_video_current(nullptr);
}

class VideoLive : public VideoSettings {
 protected:
  void SetUp() override {
    VideoSettings::SetUp();
    dir_ = fs::temp_directory_path() / ("kv_video_live_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    file_ = dir_ / "settings.toml";
    g_overlay_settings_path = file_;
  }
  void TearDown() override {
    VideoSettings::TearDown();
    fs::remove_all(dir_);
  }
  fs::path dir_, file_;
};

TEST_F(VideoLive, AnEqualRecordChangesNothingAndStillWritesTheFiveSettings) {
  g_video_internal_res = 720;
  PsxHostVideoSettings cur{};
  psx_video_current(&cur);
  ASSERT_FALSE(fs::exists(file_));
  testing::internal::CaptureStdout();
  EXPECT_EQ(psx_video_apply_live(&cur), 0u);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  const KelvantorV4::UserSettings s = KelvantorV4::load_user_settings(file_);
  ASSERT_FALSE(s.syntax_error);
  EXPECT_TRUE(s.has_fullscreen && s.has_frame_generation && s.has_renderer && s.has_render_thread &&
              s.has_present_thread);
  EXPECT_EQ(s.renderer, 1);
  EXPECT_EQ(s.fullscreen, 0);
  EXPECT_EQ(psx_video_apply_live(nullptr), 0u);
}

TEST_F(VideoLive, RestartBitsAndTheRelaunchOfAResolutionChange) {
  g_video_internal_res = 720;
  PsxHostVideoSettings cur{};
  psx_video_current(&cur);

  struct Row {
    void (*change)(PsxHostVideoSettings &);
    unsigned mask;
  };
  const Row rows[] = {
      {[](PsxHostVideoSettings &r) { r.renderer = 0; }, 0x1},
      {[](PsxHostVideoSettings &r) { r.render_thread = 1; }, 0x4},
      {[](PsxHostVideoSettings &r) { r.present_thread = 1; }, 0x4},
      {[](PsxHostVideoSettings &r) { r.scale = 2; }, 0x2},
      {[](PsxHostVideoSettings &r) { r.frame_generation = 1; }, 0x0},
      {[](PsxHostVideoSettings &r) { r.renderer = 2, r.render_thread = 1; }, 0x5},
  };
  for (const Row &r : rows) {
    PsxHostVideoSettings want = cur;
    r.change(want);
    EXPECT_EQ(psx_video_apply_live(&want), r.mask);
  }

  // A new code cannot change live here: bit 0x2 from then on, and the
  // session's code is the new one for a relaunch.
  PsxHostVideoSettings want = cur;
  want.internal_resolution = 1440;
  testing::internal::CaptureStdout();
  EXPECT_EQ(psx_video_apply_live(&want), 0x2u);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "kelvantor: internal resolution change needs a relaunch (live change unavailable)\n");
  int32_t failed = 0;
  psx_video_resolution_applied(nullptr, nullptr, nullptr, &failed);
  EXPECT_EQ(failed, 1);
  EXPECT_EQ(g_video_internal_res, 1440);
  // A record equal to the current one after the failed change: nothing is
  // applied and the mask still shows the relaunch.
  PsxHostVideoSettings now{};
  psx_video_current(&now);
  EXPECT_EQ(now.internal_resolution, 1440);
  testing::internal::CaptureStdout();
  const unsigned mask = psx_video_apply_live(&now);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(mask, 0x2u);
}

TEST_F(VideoLive, CodeZeroWithANewSupersampleChangesOnlyTheSupersample) {
  g_video_internal_res = 1080;
  g_video_dynres = 0;
  PsxHostVideoSettings cur{};
  psx_video_current(&cur);
  PsxHostVideoSettings want = cur;
  want.internal_resolution = 0;
  want.supersample = 2000;
  testing::internal::CaptureStdout();
  psx_video_apply_live(&want);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(g_video_internal_res, 1080);
  EXPECT_EQ(g_video_dynres, 0);
  EXPECT_EQ(g_video_ss_milli, 2000);
}

TEST_F(VideoLive, AnUnreadableSettingsFileStaysByteIdentical) {
  const std::string bad = "[video\nrenderer = \"opengl\"\n";
  { std::ofstream(file_, std::ios::binary) << bad; }
  PsxHostVideoSettings cur{};
  psx_video_current(&cur);
  PsxHostVideoSettings want = cur;
  want.frame_generation = 1;
  want.render_thread = 1;
  EXPECT_EQ(psx_video_apply_live(&want), 0x4u);
  EXPECT_EQ(read_file(file_), bad);
  EXPECT_EQ(fs::directory_iterator(dir_)->path(), file_) << "no temporary file stays";
}

TEST_F(VideoLive, ARequestedFullscreenChangeWritesThroughToTheFile) {
  PsxHostVideoSettings cur{};
  psx_video_current(&cur);
  PsxHostVideoSettings want = cur;
  want.fullscreen = 1;  // no window: the switch fails and nothing moves
  EXPECT_EQ(psx_video_apply_live(&want), 0u);
  EXPECT_EQ(s_window_fullscreen.mode, 0);
  EXPECT_EQ(KelvantorV4::load_user_settings(file_).fullscreen, 1);
}

// --- The host look ---

TEST_F(VideoSettings, TheHostLookMergesTheModsRequestsOverTheTitle) {
  g_title_look = {2, 1, 40, 1, 1, 3, 0};
  testing::internal::CaptureStdout();
  session_host_look();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "nothing requested prints nothing";
  EXPECT_EQ(g_video_screen, 2);
  EXPECT_EQ(g_video_scanlines, 1);
  EXPECT_FLOAT_EQ(g_video_scanline_strength, 0.40f);
  EXPECT_EQ(g_rewind_enabled, 0);
  EXPECT_EQ(g_rewind_depth, 50);
  EXPECT_EQ(g_rewind_interval, 15);

  PsxHostEnhRequests req{};
  req.crt = {1, -1, -1, 90};
  req.image = {1, 0, -1, 1};
  req.rewind = {1, 30, 5};
  host_enh_requests_store(req);
  testing::internal::CaptureStdout();
  session_host_look();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "kelvantor: host enhancements: CRT Filter Image Filtering Rewind\n");
  EXPECT_EQ(g_video_screen, 2) << "-1 keeps";
  EXPECT_EQ(g_video_scanlines, 1);
  EXPECT_FLOAT_EQ(g_video_scanline_strength, 0.40f) << "-1 keeps the player's scanlines";
  EXPECT_EQ(g_video_aa, 0);
  EXPECT_EQ(g_video_texfilter, 1);
  EXPECT_EQ(g_video_fmv_filter, 1);
  EXPECT_EQ(g_rewind_depth, 30);
  EXPECT_EQ(g_rewind_interval, 5);

  req.crt = {1, 1, 1, 150};
  host_enh_requests_store(req);
  testing::internal::CaptureStdout();
  session_host_look();
  testing::internal::GetCapturedStdout();
  EXPECT_FLOAT_EQ(g_video_scanline_strength, 1.5f) << "150 % is stored at session start";
  g_video_scanline_strength = 0.25f;
  host_look_apply_live();
  EXPECT_FLOAT_EQ(g_video_scanline_strength, 0.25f) << "and ignored by the live applier";
  EXPECT_EQ(g_video_screen, 1);
}

TEST_F(VideoSettings, TheLiveApplierPassesTheFilterOnlyWithoutAModFilter) {
  psx_host_enh_set_live_applier(host_look_apply_live);
  PsxHostEnhRequests req{};
  req.image = {1, -1, 1, -1};
  g_mod_texfilter = -1;
  host_enh_requests_store(req);
  EXPECT_EQ(gr_texture_filter(), 1);
  g_mod_texfilter = 0;
  gr_set_texture_filter(0);
  req.image = {1, -1, 2, -1};
  host_enh_requests_store(req);
  EXPECT_EQ(g_video_texfilter, 2);
  EXPECT_EQ(gr_texture_filter(), 0) << "the mod's filter stays";
  g_mod_texfilter = -1;
  gr_set_texture_filter(0);
  psx_host_enh_set_live_applier(nullptr);
}

TEST_F(VideoSettings, ScanlinesKeepTheirStrengthOutsideZeroToOne) {
  psx_video_set_scanlines(1, 0.5f);
  psx_video_set_scanlines(1, 1.5f);
  float s = 0;
  EXPECT_EQ(psx_video_get_scanlines(&s), 1);
  EXPECT_FLOAT_EQ(s, 0.5f);
  psx_video_set_scanlines(0, -1.0f);
  EXPECT_EQ(psx_video_get_scanlines(nullptr), 0);
}

TEST_F(VideoSettings, DebugQueriesAnswerWithoutAWindow) {
  EXPECT_EQ(psx_debug_window_size(640, 480), 0) << "no window";
  char text[64] = "x";
  EXPECT_EQ(psx_debug_toggle_key("F1", text, sizeof text), 0);
  EXPECT_STREQ(text, "unavailable (debug tools not built)");
  EXPECT_EQ(psx_debug_toggle_key("F1", nullptr, 0), 0);
  uint32_t w = 9, hidpi = 9, code = 0;
  g_video_internal_res = -2;
  psx_video_resolution_info(&code, nullptr, nullptr, &hidpi, &w, nullptr, nullptr, nullptr);
  EXPECT_EQ(static_cast<int32_t>(code), -1);
  EXPECT_EQ(w, 0u);
  EXPECT_EQ(hidpi, 0u);
  PsxVideoConfigTelemetry t{};
  psx_video_config_telemetry(&t);
  EXPECT_EQ(t.backend, 0);
  EXPECT_EQ(t.internal_resolution, -1);
}

TEST_F(VideoSettings, TheWindowSizeCheckAcceptsOnly64To16384) {
  SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "dummy");
  HostWindowOptions o;
  o.hidden = true;
  o.renderer = 0;
  std::string refusal;
  ASSERT_TRUE(host_window_open(o, &refusal)) << refusal;
  EXPECT_EQ(psx_debug_window_size(63, 480), 0);
  EXPECT_EQ(psx_debug_window_size(640, 16385), 0);
  EXPECT_EQ(psx_debug_window_size(700, 500), 1);
  int w = 0, h = 0;
  SDL_GetWindowSize(host_window(), &w, &h);
  EXPECT_EQ(w, 700);
  EXPECT_EQ(h, 500);
  host_window_close();
}

}  // namespace
