// The player settings around a start: the baseline of effective values, the
// start-up application of settings.toml to the live settings, and the
// launcher hand-over (configure before, merge after) on real files.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "config/player_settings.h"
#include "config/player_settings_launch.h"
#include "gpu/gpu.h"
#include "host/input_config.h"
#include "host/live_settings.h"
#include "render_gl/gl_renderer.h"
#include "settings_fixture.h"

namespace {

using namespace KelvantorV4;

// Every live value these functions read or write, saved and put back so that
// each case starts from the same state.
struct LiveSnapshot {
  int32_t post_aa = g_video_post_aa;
  float bloom = g_video_bloom;
  std::string post_shader = g_video_post_shader;
  int32_t ss = g_video_ss_milli, title_ss = g_title_ss_milli;
  int32_t chroma = g_video_fmv_chroma, crop = g_video_fmv_crop, lod = g_video_texture_lod, aniso = g_video_aniso;
  int32_t blending = g_video_accurate_blending, dithering = g_video_dithering;
  float tolerance = g_video_pgxp_tolerance;
  int32_t tolerance_set = g_video_pgxp_tolerance_set, fallback = g_video_pgxp_position_fallback;
  int32_t fallback_set = g_video_pgxp_position_fallback_set, preserve = g_video_pgxp_preserve_projection;
  int32_t depth_buffer = g_video_pgxp_depth_buffer, color = g_video_pgxp_color_correction, seam = g_video_pgxp_seam;
  float threshold = g_video_pgxp_depth_threshold;
  int32_t geometry = g_video_geometry_correction;
  uint8_t geometry_set = g_player_geometry_set;
  int32_t perspective = g_video_perspective_texturing;
  uint8_t texture_set = g_player_texture_set;
  int32_t batching = g_player_texture_window_batching, method = g_frame_generation_method;
  int32_t dynres = g_video_dynres_min, match = g_video_match_max_lines, ss_off = g_video_ss_disable_at_lines;
  double fov = g_fov_scale;
  int32_t low_latency = g_low_latency_input, anti_deadzone = controller_anti_deadzone;
  bool invert = g_jogcon_ffb_invert;
  int32_t select = g_title_select_shortcuts, select_allowed = g_player_title_select_allowed;
  double mouse = g_mouse_sensitivity;
  bool capture = g_mouse_capture_wanted;
  int draw_timing = gpu_draw_timing(), gl_batching = gl_renderer_get_texture_window_batching();

  void restore() const {
    g_video_post_aa = post_aa, g_video_bloom = bloom, g_video_post_shader = post_shader;
    g_video_ss_milli = ss, g_title_ss_milli = title_ss;
    g_video_fmv_chroma = chroma, g_video_fmv_crop = crop, g_video_texture_lod = lod, g_video_aniso = aniso;
    g_video_accurate_blending = blending, g_video_dithering = dithering;
    g_video_pgxp_tolerance = tolerance, g_video_pgxp_tolerance_set = tolerance_set;
    g_video_pgxp_position_fallback = fallback, g_video_pgxp_position_fallback_set = fallback_set;
    g_video_pgxp_preserve_projection = preserve, g_video_pgxp_depth_buffer = depth_buffer;
    g_video_pgxp_color_correction = color, g_video_pgxp_seam = seam, g_video_pgxp_depth_threshold = threshold;
    g_video_geometry_correction = geometry, g_player_geometry_set = geometry_set;
    g_video_perspective_texturing = perspective, g_player_texture_set = texture_set;
    g_player_texture_window_batching = batching, g_frame_generation_method = method;
    g_video_dynres_min = dynres, g_video_match_max_lines = match, g_video_ss_disable_at_lines = ss_off;
    g_fov_scale = fov, g_low_latency_input = low_latency, controller_anti_deadzone = anti_deadzone;
    g_jogcon_ffb_invert = invert, g_title_select_shortcuts = select, g_player_title_select_allowed = select_allowed;
    g_mouse_sensitivity = mouse, g_mouse_capture_wanted = capture;
    gpu_set_draw_timing(draw_timing);
    gl_renderer_set_texture_window_batching(gl_batching);
  }
};

class PlayerSettingsLaunch : public kelvantor::test::SettingsFolder {
 protected:
  void TearDown() override {
    saved_.restore();
    s_player_settings_path.clear();
    s_player_setting_values.clear();
    SettingsFolder::TearDown();
  }
  LiveSnapshot saved_;
};

using Map = std::map<std::string, std::string>;

TEST_F(PlayerSettingsLaunch, BaselineTextsOfEveryLiveValue) {
  g_video_post_aa = 1, g_video_bloom = 0.1f, g_video_post_shader = "fx/chain.pfx", g_video_ss_milli = 1500;
  g_video_pgxp_tolerance = 2.5f, g_video_pgxp_position_fallback = 0, g_video_pgxp_preserve_projection = 1;
  g_video_pgxp_depth_buffer = 0, g_video_fmv_chroma = 1, g_video_fmv_crop = 0, g_video_texture_lod = 1;
  g_video_aniso = 16, g_video_accurate_blending = 0, g_video_dithering = 2, g_video_pgxp_color_correction = 1;
  g_video_pgxp_seam = 1, g_video_pgxp_depth_threshold = 4096.0f, g_player_texture_window_batching = 1;
  g_frame_generation_method = 1, g_video_dynres_min = 1080, g_video_match_max_lines = 480;
  g_video_ss_disable_at_lines = 0, g_video_geometry_correction = 1, g_video_perspective_texturing = 0;
  gpu_set_draw_timing(1);
  controller_anti_deadzone = 1200, g_jogcon_ffb_invert = true, g_title_select_shortcuts = 0;
  g_fov_scale = 1.25, g_low_latency_input = 0, g_mouse_sensitivity = 0.5, g_mouse_capture_wanted = false;

  const Map m = player_settings_baseline(true, false, true, 180, "/saves/cards");
  const Map expected = {
      {"video.antialiasing_mode", "fxaa"},
      {"video.bloom", "0.10000000149011612"},
      {"video.post_shader", "fx/chain.pfx"},
      {"video.supersample", "1.5"},
      {"video.pgxp_tolerance", "2.5"},
      {"video.pgxp_position_fallback", "false"},
      {"video.pgxp_preserve_projection", "true"},
      {"video.pgxp_depth_buffer", "false"},
      {"video.fmv_chroma_smoothing", "true"},
      {"video.fmv_crop_to_picture", "false"},
      {"video.texture_lod", "mipmap"},
      {"video.anisotropic_filtering", "16"},
      {"video.accurate_blending", "false"},
      {"video.dithering", "fine"},
      {"video.pgxp_color_correction", "true"},
      {"video.pgxp_seam", "fine"},
      {"video.pgxp_depth_threshold", "4096"},
      {"video.texture_window_batching", "true"},
      {"video.frame_generation_method", "reprojection"},
      {"video.dynamic_resolution_min", "1080p"},
      {"video.match_display_max_lines", "480"},
      {"video.supersample_disable_at_lines", "0"},
      {"video.geometry_correction", "true"},
      {"video.perspective_texturing", "false"},
      {"runtime.bios_hle_keep_intro", "true"},
      {"runtime.gpu_draw_timing", "true"},
      {"audio.buffer_ms", "180"},
      {"controller.anti_deadzone", "1200"},
      {"controller.experimental_jogcon_force_feedback_invert", "true"},
      {"controller.select_shortcuts", "false"},
      {"video.fast_boot", "true"},
      {"video.bios_hle", "false"},
      {"video.fov_scale", "1.25"},
      {"video.low_latency_input", "false"},
      {"memcard.dir", "/saves/cards"},
      {"controller.mouse_sensitivity", "0.5"},
      {"controller.mouse_capture", "false"},
  };
  EXPECT_EQ(m.size(), 37u);
  EXPECT_EQ(m, expected);
  // One entry per schema row, nothing else.
  for (const auto& row : kExistingPlayerSettings) EXPECT_TRUE(m.count(player_setting_id(row)));
  for (const auto& row : kExtraPlayerSettings) EXPECT_TRUE(m.count(player_setting_id(row)));
}

TEST_F(PlayerSettingsLaunch, BaselineLevelsAndResolutionNames) {
  // {live value, expected text} for each mapped setting.
  struct Case {
    int32_t* live;
    const char* id;
    int32_t value;
    const char* text;
  } cases[] = {
      {&g_video_post_aa, "video.antialiasing_mode", 0, "off"},
      {&g_video_post_aa, "video.antialiasing_mode", 2, "fxaa_hq"},
      {&g_video_post_aa, "video.antialiasing_mode", 7, "fxaa_hq"},
      {&g_video_texture_lod, "video.texture_lod", 0, "off"},
      {&g_video_texture_lod, "video.texture_lod", 3, "mipmap"},
      {&g_video_dithering, "video.dithering", 0, "off"},
      {&g_video_dithering, "video.dithering", 1, "on"},
      {&g_video_dithering, "video.dithering", -1, "fine"},
      {&g_video_pgxp_seam, "video.pgxp_seam", 0, "off"},
      {&g_video_pgxp_seam, "video.pgxp_seam", 2, "wide"},
      {&g_frame_generation_method, "video.frame_generation_method", 0, "redraw"},
      {&g_video_dynres_min, "video.dynamic_resolution_min", 900, "900"},
      {&g_video_dynres_min, "video.dynamic_resolution_min", -2, "auto"},
      {&g_video_dynres_min, "video.dynamic_resolution_min", -104, "4x"},
      {&g_video_dynres_min, "video.dynamic_resolution_min", 1, "native"},
      {&g_video_dynres_min, "video.dynamic_resolution_min", -1, "display"},
      {&g_video_dynres_min, "video.dynamic_resolution_min", 2160, "4k"},
      {&g_video_pgxp_position_fallback, "video.pgxp_position_fallback", 1, "true"},
      {&g_video_accurate_blending, "video.accurate_blending", 1, "true"},
      {&g_title_select_shortcuts, "controller.select_shortcuts", 1, "true"},
      {&g_low_latency_input, "video.low_latency_input", 1, "true"},
  };
  for (const Case& c : cases) {
    *c.live = c.value;
    EXPECT_EQ(player_settings_baseline(false, true, false, 30, {}).at(c.id), c.text) << c.id << " " << c.value;
  }
  const Map m = player_settings_baseline(false, true, false, 30, {});
  EXPECT_EQ(m.at("video.fast_boot"), "false");
  EXPECT_EQ(m.at("video.bios_hle"), "true");
  EXPECT_EQ(m.at("runtime.bios_hle_keep_intro"), "false");
  EXPECT_EQ(m.at("memcard.dir"), "");
  gpu_set_draw_timing(0);
  EXPECT_EQ(player_settings_baseline(false, false, false, 30, {}).at("runtime.gpu_draw_timing"), "false");
}

// Every extra setting at a value other than its initial one.
const char* kAllExtras =
    "settings_format = 2\n"
    "[video]\n"
    "antialiasing_mode = \"fxaa_hq\"\n"
    "bloom = 1.25\n"
    "post_shader = \"shaders/crt.pfx\"\n"
    "supersample = 2.2\n"
    "pgxp_tolerance = 3.5\n"
    "pgxp_position_fallback = false\n"
    "pgxp_preserve_projection = true\n"
    "pgxp_depth_buffer = true\n"
    "fmv_chroma_smoothing = true\n"
    "fmv_crop_to_picture = true\n"
    "texture_lod = \"mipmap\"\n"
    "anisotropic_filtering = 8\n"
    "accurate_blending = false\n"
    "dithering = \"fine\"\n"
    "pgxp_color_correction = true\n"
    "pgxp_seam = \"wide\"\n"
    "pgxp_depth_threshold = 100\n"
    "texture_window_batching = true\n"
    "frame_generation_method = \"reprojection\"\n"
    "dynamic_resolution_min = \"1440P\"\n"
    "match_display_max_lines = 480\n"
    "supersample_disable_at_lines = 1080\n"
    "geometry_correction = true\n"
    "perspective_texturing = false\n"
    "[runtime]\n"
    "bios_hle_keep_intro = true\n"
    "gpu_draw_timing = true\n"
    "[audio]\n"
    "buffer_ms = 64\n"
    "[controller]\n"
    "anti_deadzone = 1200\n"
    "experimental_jogcon_force_feedback_invert = true\n"
    "select_shortcuts = false\n";

TEST_F(PlayerSettingsLaunch, ApplicationSetsEveryLiveValueAndMarker) {
  gpu_set_draw_timing(0);
  gl_renderer_set_texture_window_batching(0);
  g_video_pgxp_tolerance_set = g_video_pgxp_position_fallback_set = 0;
  g_player_geometry_set = g_player_texture_set = 0;
  g_video_perspective_texturing = 1;
  g_title_select_shortcuts = 1, g_player_title_select_allowed = 1;
  const UserSettings s = load_user_settings(write(kAllExtras));
  ASSERT_EQ(s.player_settings.size(), 30u);
  bool keep_intro = false;
  int buffer_ms = 180;
  apply_extra_player_settings(s, keep_intro, buffer_ms);

  EXPECT_EQ(g_video_post_aa, 2);
  EXPECT_EQ(g_video_bloom, 1.25f);
  EXPECT_EQ(g_video_post_shader, "shaders/crt.pfx");
  EXPECT_EQ(g_video_ss_milli, 2200);
  EXPECT_EQ(g_title_ss_milli, 2200);
  EXPECT_EQ(g_video_pgxp_tolerance, 3.5f);
  EXPECT_EQ(g_video_pgxp_tolerance_set, 1);
  EXPECT_EQ(g_video_pgxp_position_fallback, 0);
  EXPECT_EQ(g_video_pgxp_position_fallback_set, 1);
  EXPECT_EQ(g_video_pgxp_preserve_projection, 1);
  EXPECT_EQ(g_video_pgxp_depth_buffer, 1);
  EXPECT_EQ(g_video_fmv_chroma, 1);
  EXPECT_EQ(g_video_fmv_crop, 1);
  EXPECT_EQ(g_video_texture_lod, 1);
  EXPECT_EQ(g_video_aniso, 8);
  EXPECT_EQ(g_video_accurate_blending, 0);
  EXPECT_EQ(g_video_dithering, 2);
  EXPECT_EQ(g_video_pgxp_color_correction, 1);
  EXPECT_EQ(g_video_pgxp_seam, 2);
  EXPECT_EQ(g_video_pgxp_depth_threshold, 100.0f);
  EXPECT_EQ(g_player_texture_window_batching, 1);
  EXPECT_EQ(gl_renderer_get_texture_window_batching(), 1);
  EXPECT_EQ(g_frame_generation_method, 1);
  EXPECT_EQ(g_video_dynres_min, 1440);
  EXPECT_EQ(g_video_match_max_lines, 480);
  EXPECT_EQ(g_video_ss_disable_at_lines, 1080);
  EXPECT_EQ(g_video_geometry_correction, 1);
  EXPECT_EQ(g_player_geometry_set, 1);
  EXPECT_EQ(g_video_perspective_texturing, 0);
  EXPECT_EQ(g_player_texture_set, 1);
  EXPECT_TRUE(keep_intro);
  EXPECT_EQ(gpu_draw_timing(), 1);
  EXPECT_EQ(buffer_ms, 64);
  EXPECT_EQ(controller_anti_deadzone, 1200);
  EXPECT_TRUE(g_jogcon_ffb_invert);
  EXPECT_EQ(g_title_select_shortcuts, 0);
}

TEST_F(PlayerSettingsLaunch, ApplicationReadsNumbersAndNames) {
  // Whole numbers in float or exponent form and the supersample rounding.
  struct Case {
    const char* id;
    const char* text;
    int32_t* live;
    int32_t expected;
  } cases[] = {
      {"video.anisotropic_filtering", "4.0", &g_video_aniso, 4},
      {"video.anisotropic_filtering", "1e1", &g_video_aniso, 10},
      {"video.match_display_max_lines", " 240", &g_video_match_max_lines, 240},
      {"video.supersample", "1.5", &g_video_ss_milli, 1500},
      {"video.supersample", "1.0004", &g_title_ss_milli, 1000},
      {"video.supersample", "1.0006", &g_title_ss_milli, 1001},
      {"video.dynamic_resolution_min", "0720", &g_video_dynres_min, 720},
      {"video.dynamic_resolution_min", "32x", &g_video_dynres_min, -132},
      {"video.dynamic_resolution_min", "Display", &g_video_dynres_min, -1},
      {"video.antialiasing_mode", "off", &g_video_post_aa, 0},
      {"video.pgxp_seam", "fine", &g_video_pgxp_seam, 1},
      {"video.frame_generation_method", "redraw", &g_frame_generation_method, 0},
  };
  for (const Case& c : cases) {
    *c.live = 12345;
    UserSettings s;
    s.player_settings[c.id] = c.text;
    bool keep = false;
    int ms = 0;
    apply_extra_player_settings(s, keep, ms);
    EXPECT_EQ(*c.live, c.expected) << c.id << " = " << c.text;
  }
}

TEST_F(PlayerSettingsLaunch, ApplicationSkipsAbsentAndInvalidValues) {
  // The two outputs stay as they are when absent...
  bool keep_intro = true;
  int buffer_ms = 180;
  apply_extra_player_settings(UserSettings{}, keep_intro, buffer_ms);
  EXPECT_TRUE(keep_intro);
  EXPECT_EQ(buffer_ms, 180);
  // ...and when invalid, as does every live value with an invalid text.
  UserSettings s;
  s.player_settings = {{"runtime.bios_hle_keep_intro", "yes"},
                       {"audio.buffer_ms", "29"},
                       {"video.dithering", "ordered"},
                       {"video.dynamic_resolution_min", "auto"},
                       {"video.anisotropic_filtering", "4.5"},
                       {"video.bloom", "nan"},
                       {"video.geometry_correction", "TRUE"},
                       {"video.post_shader", "two\nlines"},
                       {"controller.anti_deadzone", "32768"},
                       {"video.unknown_key", "1"}};
  g_video_dithering = 1, g_video_dynres_min = 720, g_video_aniso = 1, g_video_bloom = 0.0f;
  g_video_geometry_correction = 0, g_player_geometry_set = 0, g_video_post_shader = "keep.pfx";
  controller_anti_deadzone = 7;
  apply_extra_player_settings(s, keep_intro, buffer_ms);
  EXPECT_TRUE(keep_intro);
  EXPECT_EQ(buffer_ms, 180);
  EXPECT_EQ(g_video_dithering, 1);
  EXPECT_EQ(g_video_dynres_min, 720);
  EXPECT_EQ(g_video_aniso, 1);
  EXPECT_EQ(g_video_bloom, 0.0f);
  EXPECT_EQ(g_video_geometry_correction, 0);
  EXPECT_EQ(g_player_geometry_set, 0);
  EXPECT_EQ(g_video_post_shader, "keep.pfx");
  EXPECT_EQ(controller_anti_deadzone, 7);
}

TEST_F(PlayerSettingsLaunch, SelectShortcutsNeedTheTitlesPermission) {
  const UserSettings s = load_user_settings(write("[controller]\nselect_shortcuts = true\n"));
  bool keep = false;
  int ms = 0;
  g_player_title_select_allowed = 0, g_title_select_shortcuts = 1;
  apply_extra_player_settings(s, keep, ms);
  EXPECT_EQ(g_title_select_shortcuts, 0);
  g_player_title_select_allowed = 1;
  apply_extra_player_settings(s, keep, ms);
  EXPECT_EQ(g_title_select_shortcuts, 1);
}

TEST_F(PlayerSettingsLaunch, FileWithSyntaxErrorAppliesAndShowsNothing) {
  write(std::string(kAllExtras) + "broken = [\n");
  const UserSettings s = load_user_settings(file_);
  ASSERT_TRUE(s.syntax_error);
  const LiveSnapshot before;
  bool keep = false;
  int ms = 180;
  apply_extra_player_settings(s, keep, ms);
  EXPECT_FALSE(keep);
  EXPECT_EQ(ms, 180);
  EXPECT_EQ(g_video_post_aa, before.post_aa);
  EXPECT_EQ(g_video_ss_milli, before.ss);
  EXPECT_EQ(gpu_draw_timing(), before.draw_timing);
  EXPECT_EQ(g_video_dithering, before.dithering);

  const Map baseline = player_settings_baseline(false, false, false, 180, {});
  player_settings_configure(file_, baseline);
  EXPECT_EQ(s_player_setting_values, baseline);
  EXPECT_EQ(s_player_settings_path, file_);
}

TEST_F(PlayerSettingsLaunch, ConfigureOverlaysTheFilesValidValues) {
  g_video_dithering = 1;
  write(
      "settings_format = 2\n"
      "[video]\nfov_scale = 1.5\nfast_boot = true\ndithering = \"ordered\"\nbloom = 0.5\n"
      "dynamic_resolution_min = 900\n"
      "[memcard]\ndir = \"cards\"\n"
      "[controller]\nmouse_capture = false\nanti_deadzone = 40000\n");
  const Map baseline = player_settings_baseline(false, false, false, 180, "/default/cards");
  player_settings_configure(file_, baseline);
  Map expected = baseline;
  expected["video.fov_scale"] = "1.5";
  expected["video.fast_boot"] = "true";
  expected["video.bloom"] = "0.5";
  expected["video.dynamic_resolution_min"] = "900";
  expected["memcard.dir"] = "cards";
  expected["controller.mouse_capture"] = "false";
  EXPECT_EQ(s_player_setting_values, expected);
  // The hand-edited dithering and the out-of-range anti-deadzone show the
  // baseline.
  EXPECT_EQ(s_player_setting_values.at("video.dithering"), "on");
  EXPECT_EQ(s_player_setting_values.at("controller.anti_deadzone"), baseline.at("controller.anti_deadzone"));

  // A missing file contributes nothing either.
  player_settings_configure(dir_ / "none.toml", baseline);
  EXPECT_EQ(s_player_setting_values, baseline);
}

TEST_F(PlayerSettingsLaunch, MergeTakesOverWhatTheFileHolds) {
  write(
      "settings_format = 2\n"
      "[video]\nadaptive_view = true\nbios_hle = true\nsupersample = 3\n"
      "[memcard]\ndir = \"/elsewhere/cards\"\n"
      "[controller]\nmouse_sensitivity = 2.5\n"
      "[audio]\nbuffer_ms = 90\n");
  player_settings_configure(file_, {});

  // The record start-up built from the launcher: its morvel values are not in
  // the file, so their cleared flags come over too.
  UserSettings r;
  r.has_morvel_mode = true, r.morvel_mode = "easy";
  r.has_morvel_extra_early = true, r.morvel_extra_early = 12;
  r.has_morvel_extra_late = true, r.morvel_extra_late = 9;
  r.has_window_width = true, r.window_width = 1920;  // not the file's: stays
  r.player_settings["video.bloom"] = "1";             // not in the file: stays
  player_settings_merge(r);
  EXPECT_TRUE(r.has_adaptive_view);
  EXPECT_TRUE(r.adaptive_view);
  EXPECT_FALSE(r.has_morvel_mode);
  EXPECT_EQ(r.morvel_mode, "stock");
  EXPECT_FALSE(r.has_morvel_extra_early);
  EXPECT_EQ(r.morvel_extra_early, 0);
  EXPECT_FALSE(r.has_morvel_extra_late);
  EXPECT_TRUE(r.has_bios_hle);
  EXPECT_TRUE(r.bios_hle);
  EXPECT_FALSE(r.has_fast_boot);
  EXPECT_TRUE(r.has_memcard_dir);
  EXPECT_EQ(r.memcard_dir, "/elsewhere/cards");
  EXPECT_TRUE(r.has_mouse_sensitivity);
  EXPECT_EQ(r.mouse_sensitivity, 2.5);
  EXPECT_EQ(r.player_settings, (Map{{"video.bloom", "1"}, {"video.supersample", "3"}, {"audio.buffer_ms", "90"}}));
  EXPECT_TRUE(r.has_window_width);
  EXPECT_FALSE(r.syntax_error);

  // The file's morvel values and a cleared adaptive view come over as well.
  write("[morvel_timing]\nmode = \"Medium\"\nextra_late = 30\n");
  player_settings_merge(r);
  EXPECT_FALSE(r.has_adaptive_view);
  EXPECT_TRUE(r.has_morvel_mode);
  EXPECT_EQ(r.morvel_mode, "medium");
  EXPECT_FALSE(r.has_morvel_extra_early);
  EXPECT_TRUE(r.has_morvel_extra_late);
  EXPECT_EQ(r.morvel_extra_late, 30);
}

TEST_F(PlayerSettingsLaunch, MergeWithAnUnreadableFileKeepsTheRecordAndTheFile) {
  const std::string broken = "[video]\nadaptive_view = true\nbloom = \n";
  write(broken);
  player_settings_configure(file_, {});
  UserSettings r;
  r.has_adaptive_view = true, r.adaptive_view = true;
  r.has_morvel_mode = true, r.morvel_mode = "easy";
  const UserSettings before = r;
  player_settings_merge(r);
  UserSettings expected = before;
  expected.syntax_error = true;
  EXPECT_EQ(r, expected);
  // The save that follows the merge leaves the player's file alone.
  EXPECT_FALSE(save_user_settings(file_, r));
  EXPECT_EQ(read(file_), broken);
}

}  // namespace
