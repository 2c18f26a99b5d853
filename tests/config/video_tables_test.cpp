// The title's [video], [launcher], [audio] and [controller] tables, the
// resolution presets, the aspect-ratio rule and the pad-mode names.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "config/runtime_config.h"
#include "config_fixture.h"

namespace {

using KelvantorV4::RuntimeConfig;
using kelvantor::test::RuntimeTables;

class VideoTables : public RuntimeTables {
 protected:
  // `key = value` under [video].
  static std::string video(const std::string& line) { return "[video]\n" + line + "\n"; }

  struct IntCase {
    std::string tables;
    int32_t RuntimeConfig::* member;
    int32_t expected;
  };
  void check_ints(const std::vector<IntCase>& cases) {
    for (const IntCase& c : cases) {
      const std::string message = error(c.tables);
      ASSERT_EQ(message, "") << c.tables;
      EXPECT_EQ(runtime(c.tables).*c.member, c.expected) << c.tables;
    }
  }
};

TEST_F(VideoTables, DefaultsWithoutTheTables) {
  const RuntimeConfig rt = runtime("");
  EXPECT_EQ(rt.supersampling, 1);
  EXPECT_FALSE(rt.has_depth24_trailing_margin);
  EXPECT_EQ(rt.depth24_trailing_margin, 8);
  EXPECT_EQ(rt.internal_resolution, 0);
  EXPECT_EQ(rt.dynamic_resolution_min, 720);
  EXPECT_EQ(rt.resolution_reference_lines, 240);
  EXPECT_EQ(rt.supersample, 1000);
  EXPECT_EQ(rt.renderer, 1);
  EXPECT_TRUE(rt.antialiasing && rt.accurate_blending && rt.low_latency_input && rt.offer_render_pipeline &&
              rt.offer_frame_interpolation && rt.offer_skip_fmv);
  EXPECT_FALSE(rt.has_pgxp_tolerance || rt.has_pgxp_position_fallback);
  EXPECT_EQ(rt.pgxp_tolerance, 0.5);
  EXPECT_TRUE(rt.pgxp_position_fallback);
  EXPECT_EQ(rt.pgxp_depth_threshold, 4096.0);
  EXPECT_EQ(rt.dithering, 1);
  EXPECT_EQ(rt.vsync, 1);
  EXPECT_EQ(rt.scanline_strength, 0.5);
  EXPECT_EQ(rt.fmv_skip_no_xa_hold, 4);
  EXPECT_EQ(rt.aspect_width, 4);
  EXPECT_EQ(rt.aspect_height, 3);
  EXPECT_FALSE(rt.quick_controls);
  EXPECT_EQ(rt.buffer_ms, 180);
  EXPECT_FALSE(rt.spu_hq);
  // No [controller]: analog pads, nothing given, multitap on but not given.
  EXPECT_EQ(rt.p1_mode, 1);
  EXPECT_EQ(rt.p2_mode, 1);
  EXPECT_FALSE(rt.pad_modes_given || rt.has_multitap || rt.has_multitap_analog || rt.has_multitap_port ||
               rt.has_deadzone || rt.has_anti_deadzone || rt.has_p1_device || rt.has_p2_device);
  EXPECT_TRUE(rt.multitap && rt.multitap_analog && rt.select_shortcuts);
  EXPECT_EQ(rt.multitap_port, 1);
}

TEST_F(VideoTables, ChoiceCodes) {
  using R = RuntimeConfig;
  check_ints({
      {video("internal_resolution = \"2X\""), &R::internal_resolution, -102},
      {video("internal_resolution = \"32x\""), &R::internal_resolution, -132},
      {video("internal_resolution = \"1x\""), &R::internal_resolution, -101},
      {video("internal_resolution = \"Native\""), &R::internal_resolution, 1},
      {video("internal_resolution = \"1080P\""), &R::internal_resolution, 1080},
      {video("internal_resolution = \"4K\""), &R::internal_resolution, 2160},
      {video("internal_resolution = \"5k\""), &R::internal_resolution, 2880},
      {video("internal_resolution = \"8k\""), &R::internal_resolution, 4320},
      {video("internal_resolution = \"DISPLAY\""), &R::internal_resolution, -1},
      {video("internal_resolution = \"auto\""), &R::internal_resolution, -2},
      {video("internal_resolution = \"1080\""), &R::internal_resolution, 1080},
      {video("internal_resolution = \"8640\""), &R::internal_resolution, 8640},
      {video("internal_resolution = 8640"), &R::internal_resolution, 8640},
      {video("internal_resolution = 2"), &R::internal_resolution, 2},
      {video("dynamic_resolution_min = \"1440p\""), &R::dynamic_resolution_min, 1440},
      {video("dynamic_resolution_min = \"0720\""), &R::dynamic_resolution_min, 720},
      {video("supersample = 1.25"), &R::supersample, 1250},
      {video("supersample = 4"), &R::supersample, 4000},
      {video("supersample = 1.0004"), &R::supersample, 1000},
      {video("supersample = 1.0005"), &R::supersample, 1001},
      {video("dithering = \"scaled\""), &R::dithering, 1},
      {video("dithering = \"off\""), &R::dithering, 0},
      {video("dithering = \"fine\""), &R::dithering, 2},
      {video("vsync = \"vsync\""), &R::vsync, 1},
      {video("vsync = \"immediate\""), &R::vsync, 0},
      {video("vsync = \"off\""), &R::vsync, 0},
      {video("vsync = \"adaptive\""), &R::vsync, -1},
      {video("vsync = \"vrr\""), &R::vsync, 2},
      {video("texture_filtering = \"xbr\""), &R::texture_filtering, 3},
      {video("texture_filtering = \"bilinear\""), &R::texture_filtering, 1},
      {video("fmv_filter = \"sharp\""), &R::fmv_filter, 2},
      {video("fmv_filter = \"bicubic\""), &R::fmv_filter, 3},
      {video("renderer = \"software\""), &R::renderer, 0},
      {video("renderer = \"vulkan\""), &R::renderer, 2},
      {video("antialiasing_mode = \"fxaa_hq\""), &R::antialiasing_mode, 2},
      {video("texture_lod = \"mipmap\""), &R::texture_lod, 1},
      {video("pgxp_seam = \"wide\""), &R::pgxp_seam, 2},
      {video("crt_filter = \"trinitron\""), &R::crt_filter, 3},
      {video("frame_generation_method = \"reprojection\""), &R::frame_generation_method, 1},
      {video("match_display_max_lines = 0"), &R::match_display_max_lines, 0},
      {video("match_display_max_lines = 240"), &R::match_display_max_lines, 240},
      {video("supersample_disable_at_lines = 8640"), &R::supersample_disable_at_lines, 8640},
      {video("frame_interpolation_fps = 0"), &R::frame_interpolation_fps, 0},
      {video("frame_interpolation_fps = 90"), &R::frame_interpolation_fps, 90},
      {video("window_width = 640"), &R::window_width, 640},
      {video("window_width = 7680"), &R::window_width, 7680},
      {video("supersampling = 32"), &R::supersampling, 32},
      {video("depth24_trailing_margin = 0"), &R::depth24_trailing_margin, 0},
      {video("resolution_reference_lines = 1024"), &R::resolution_reference_lines, 1024},
      {video("anisotropic_filtering = 16"), &R::anisotropic_filtering, 16},
      {video("fmv_skip_total_table = 0x8001F000"), &R::fmv_skip_total_table, static_cast<int32_t>(0x8001F000u)},
      {video("fmv_skip_movie_id = -1"), &R::fmv_skip_movie_id, -1},
      {video("fmv_skip_end_total = 0x1_0000_0005"), &R::fmv_skip_end_total, 5},
      {video("fmv_skip_no_xa_hold = 3600"), &R::fmv_skip_no_xa_hold, 3600},
      {"[audio]\nbuffer_ms = 30\n", &R::buffer_ms, 30},
      {"[audio]\nbuffer_ms = 500\n", &R::buffer_ms, 500},
  });
}

TEST_F(VideoTables, Refusals) {
  const std::string ir =
      "[video] internal_resolution must be 1x..32x, native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, auto, or a "
      "number of lines";
  const std::string floor =
      "[video] dynamic_resolution_min must be 1x..32x, native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or a number "
      "of lines";
  const std::string aspect =
      "[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 (e.g. \"4:3\", \"16:9\"): ";
  check({
      {video("supersampling = 40"), "[video] supersampling out of range (1..32): 40"},
      {video("supersampling = 0"), "[video] supersampling out of range (1..32): 0"},
      {video("depth24_trailing_margin = 65"), "[video] depth24_trailing_margin out of range (0..64): 65"},
      {video("internal_resolution = 1"), ir},
      {video("internal_resolution = \"1\""), ir},
      {video("internal_resolution = \"8641\""), ir},
      {video("internal_resolution = 8641"), ir},
      {video("internal_resolution = \"0x100\""), ir},
      {video("internal_resolution = \"\""), ir},
      {video("internal_resolution = 2.0"), ir},
      {video("internal_resolution = true"), ir},
      {video("internal_resolution = \"99999999999999999999\""), ir},
      {video("dynamic_resolution_min = \"auto\""), floor},
      {video("dynamic_resolution_min = 1"), floor},
      {video("resolution_reference_lines = 119"), "[video] resolution_reference_lines out of range (120..1024): 119"},
      {video("match_display_max_lines = 1"), "[video] match_display_max_lines must be 0 (no cap) or 240..8640: 1"},
      {video("match_display_max_lines = 239"), "[video] match_display_max_lines must be 0 (no cap) or 240..8640: 239"},
      {video("match_display_max_lines = 8641"),
       "[video] match_display_max_lines must be 0 (no cap) or 240..8640: 8641"},
      {video("supersample_disable_at_lines = 100"), "[video] supersample_disable_at_lines must be 0 or 240..8640: 100"},
      {video("window_width = 639"), "[video] window_width out of range (640..7680): 639"},
      {video("antialiasing_mode = \"FXAA\""), "[video] antialiasing_mode must be \"off\", \"fxaa\" or \"fxaa_hq\": FXAA"},
      {video("bloom = -0.1"), "[video] bloom out of range (0.0..2.0): -0.1"},
      {video("bloom = nan"), "[video] bloom out of range (0.0..2.0): nan"},
      {video("supersample = 4.0001"), "[video] supersample out of range (1.0..4.0): 4.0001"},
      {video("supersample = 0.5"), "[video] supersample out of range (1.0..4.0): 0.5"},
      {video("texture_filtering = \"sharp\""),
       "[video] texture_filtering must be \"nearest\", \"bilinear\" or \"xbr\": sharp"},
      {video("fmv_filter = \"xbr\""),
       "[video] fmv_filter must be \"nearest\", \"bilinear\", \"sharp\" or \"bicubic\": xbr"},
      {video("renderer = \"OpenGL\""), "[video] renderer must be \"software\", \"opengl\" or \"vulkan\": OpenGL"},
      {video("texture_lod = \"on\""), "[video] texture_lod must be \"off\" or \"mipmap\": on"},
      {video("anisotropic_filtering = 17"), "[video] anisotropic_filtering must be 1..16: 17"},
      {video("dithering = \"On\""), "[video] dithering must be \"on\", \"fine\" or \"off\": On"},
      {video("pgxp_seam = \"narrow\""), "[video] pgxp_seam must be \"off\", \"fine\" or \"wide\""},
      {video("crt_filter = \"pvm\""), "[video] crt_filter must be \"raw\"|\"crt\"|\"composite\"|\"trinitron\": pvm"},
      {video("fmv_skip_no_xa_hold = 3"), "[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks"},
      {video("fmv_skip_no_xa_hold = 3601"), "[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks"},
      {video("fmv_skip_no_xa_hold = 4294967300"), "[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks"},
      {video("frame_generation_method = \"blend\""),
       "[video] frame_generation_method must be \"redraw\"|\"reprojection\": blend"},
      {video("vsync = \"Adaptive\""), "[video] vsync must be \"on\"|\"off\"|\"immediate\"|\"adaptive\"|\"vrr\": Adaptive"},
      {video("frame_interpolation_fps = 89"), "[video] frame_interpolation_fps must be 0 (display) or >= 90"},
      {video("frame_interpolation_fps = -1"), "[video] frame_interpolation_fps must be 0 (display) or >= 90"},
      {video("aspect_ratio = \"3:4\""), aspect + "3:4"},
      {video("aspect_ratio = \"169\""), aspect + "169"},
      {"[audio]\nbuffer_ms = 29\n", "[audio] buffer_ms out of range (30..500): 29"},
      {"[audio]\nbuffer_ms = 501\n", "[audio] buffer_ms out of range (30..500): 501"},
  });
  // The default hold passes whenever [video] is present.
  EXPECT_EQ(error("[video]\n"), "");
}

TEST_F(VideoTables, NumbersFlagsAndPaths) {
  RuntimeConfig rt = runtime(video("bloom = 2\nscanline_strength = 3\npgxp_tolerance = -1\npgxp_depth_threshold = 7"));
  EXPECT_EQ(rt.bloom, 2.0f);
  EXPECT_EQ(rt.scanline_strength, 1.0);
  EXPECT_TRUE(rt.has_pgxp_tolerance);
  EXPECT_EQ(rt.pgxp_tolerance, -1.0);
  EXPECT_EQ(rt.pgxp_depth_threshold, 7.0);
  EXPECT_EQ(runtime(video("scanline_strength = -1")).scanline_strength, 0.0);
  EXPECT_EQ(runtime(video("scanline_strength = nan")).scanline_strength, 0.0);
  EXPECT_EQ(runtime(video("scanline_strength = 0.25")).scanline_strength, 0.25);

  rt = runtime(video("pgxp_position_fallback = false\ndepth24_trailing_margin = 8\noffer_vulkan = true\n"
                     "fmv_crop_to_picture = true\nauto_skip_fmv = true\nlow_latency_input = false"));
  EXPECT_TRUE(rt.has_pgxp_position_fallback);
  EXPECT_FALSE(rt.pgxp_position_fallback);
  EXPECT_TRUE(rt.has_depth24_trailing_margin);
  EXPECT_TRUE(rt.offer_vulkan && rt.fmv_crop_to_picture && rt.auto_skip_fmv);
  EXPECT_FALSE(rt.low_latency_input);

  EXPECT_TRUE(runtime(video("post_shader = \"\"")).post_shader.empty());
  const std::filesystem::path shader = runtime(video("post_shader = \"shaders/crt.pfx\"")).post_shader;
  EXPECT_TRUE(shader.is_absolute());
  EXPECT_EQ(shader, root_ / "shaders/crt.pfx");

  rt = runtime(video("aspect_ratio = \" 16:9\""));
  EXPECT_EQ(rt.aspect_width, 16);
  EXPECT_EQ(rt.aspect_height, 9);

  // Wrong TOML types raise the library's type error.
  EXPECT_THROW(runtime(video("supersampling = \"4\"")), toml::type_error);
  EXPECT_THROW(runtime(video("bloom = \"1\"")), toml::type_error);
  EXPECT_THROW(runtime(video("scanlines = 1")), toml::type_error);
  EXPECT_THROW(runtime(video("renderer = 1")), toml::type_error);
  EXPECT_THROW(runtime("[audio]\nspu_hq = \"yes\"\n"), toml::type_error);
  EXPECT_THROW(runtime("[launcher]\nquick_controls = 1\n"), toml::type_error);
  EXPECT_THROW(load("controller = 3\n" + std::string(kelvantor::test::kMinimalGame)), toml::type_error);
  EXPECT_TRUE(runtime("[launcher]\nquick_controls = true\n").quick_controls);
  EXPECT_TRUE(runtime("[audio]\nspu_hq = true\n").spu_hq);
}

TEST_F(VideoTables, EveryBooleanKeyReachesItsMember) {
  using R = RuntimeConfig;
  const struct {
    const char* table;
    const char* key;
    bool R::* member;
  } keys[] = {
      {"video", "fmv_crop_to_picture", &R::fmv_crop_to_picture},
      {"video", "dynamic_resolution", &R::dynamic_resolution},
      {"video", "antialiasing", &R::antialiasing},
      {"video", "offer_vulkan", &R::offer_vulkan},
      {"video", "geometry_correction", &R::geometry_correction},
      {"video", "perspective_texturing", &R::perspective_texturing},
      {"video", "pgxp_cpu_mode", &R::pgxp_cpu_mode},
      {"video", "pgxp_position_fallback", &R::pgxp_position_fallback},
      {"video", "pgxp_preserve_projection", &R::pgxp_preserve_projection},
      {"video", "fmv_chroma_smoothing", &R::fmv_chroma_smoothing},
      {"video", "accurate_blending", &R::accurate_blending},
      {"video", "pgxp_depth_buffer", &R::pgxp_depth_buffer},
      {"video", "pgxp_color_correction", &R::pgxp_color_correction},
      {"video", "pgxp_mod_only", &R::pgxp_mod_only},
      {"video", "scanlines", &R::scanlines},
      {"video", "auto_skip_fmv", &R::auto_skip_fmv},
      {"video", "offer_skip_fmv", &R::offer_skip_fmv},
      {"video", "fmv_skip_no_xa", &R::fmv_skip_no_xa},
      {"video", "low_latency_input", &R::low_latency_input},
      {"video", "texture_window_batching", &R::texture_window_batching},
      {"video", "render_thread", &R::render_thread},
      {"video", "offer_render_pipeline", &R::offer_render_pipeline},
      {"video", "present_thread", &R::present_thread},
      {"video", "frame_generation", &R::frame_generation},
      {"video", "frame_interpolation", &R::frame_interpolation},
      {"video", "offer_frame_interpolation", &R::offer_frame_interpolation},
      {"launcher", "quick_controls", &R::quick_controls},
      {"audio", "spu_hq", &R::spu_hq},
      {"controller", "lock_mode", &R::lock_mode},
      {"controller", "lock_device", &R::lock_device},
      {"controller", "multitap", &R::multitap},
      {"controller", "multitap_analog", &R::multitap_analog},
      {"controller", "legacy_pad_config", &R::legacy_pad_config},
      {"controller", "select_shortcuts", &R::select_shortcuts},
      {"controller", "experimental_jogcon_force_feedback", &R::experimental_jogcon_force_feedback},
      {"controller", "experimental_jogcon_force_feedback_invert", &R::experimental_jogcon_force_feedback_invert},
  };
  const RuntimeConfig defaults = runtime("");
  for (const auto& k : keys) {
    const bool flipped = !(defaults.*k.member);
    const std::string tables =
        std::string("[") + k.table + "]\n" + k.key + " = " + (flipped ? "true" : "false") + "\n";
    const RuntimeConfig rt = runtime(tables);
    EXPECT_EQ(rt.*k.member, flipped) << k.key;
    EXPECT_THROW(runtime(std::string("[") + k.table + "]\n" + k.key + " = 1\n"), toml::type_error) << k.key;
  }
}

TEST(AspectRatio, TheRule) {
  const struct {
    const char* text;
    bool ok;
    int32_t w, h;
  } cases[] = {
      {"16:9", true, 16, 9},   {"4:3", true, 4, 3},      {"32:9", true, 32, 9},  {"21:9", true, 21, 9},
      {" 16:9", true, 16, 9},  {"+16:9", true, 16, 9},   {"8:6", true, 8, 6},    {"3:4", false, 0, 0},
      {"33:9", false, 0, 0},   {"16:0", false, 0, 0},    {"100:50", false, 0, 0}, {"16:9x", false, 0, 0},
      {":9", false, 0, 0},     {"16:", false, 0, 0},     {"169", false, 0, 0},   {"", false, 0, 0},
      {"16:9 ", false, 0, 0},  {"-16:-9", false, 0, 0},  {"16:9:1", false, 0, 0}, {"4294967312:9", false, 0, 0},
      {"16.0:9", false, 0, 0},
  };
  for (const auto& c : cases) {
    int32_t w = -7, h = -7;
    EXPECT_EQ(KelvantorV4::parse_aspect_ratio(c.text, w, h), c.ok) << c.text;
    EXPECT_EQ(w, c.ok ? c.w : -7) << c.text;
    EXPECT_EQ(h, c.ok ? c.h : -7) << c.text;
  }
}

TEST(ResolutionPresets, TableAndLookup) {
  const auto& p = KelvantorV4::k_psx_ir_presets;
  ASSERT_EQ(std::size(p), 41u);
  EXPECT_STREQ(p[0].key, "1x");
  EXPECT_STREQ(p[0].label, "1x (Native)");
  for (int n = 2; n <= 32; ++n) {
    EXPECT_EQ(p[n - 1].key, std::to_string(n) + "x");
    EXPECT_EQ(p[n - 1].label, std::to_string(n) + "x");
    EXPECT_EQ(p[n - 1].code, -(100 + n));
  }
  EXPECT_STREQ(p[36].label, "4K");
  EXPECT_STREQ(p[39].label, "Match display");
  EXPECT_EQ(p[40].code, -2);
  int32_t out = 99;
  EXPECT_TRUE(KelvantorV4::video_fmv_filter_parse("nearest", out));
  EXPECT_EQ(out, 0);
  EXPECT_FALSE(KelvantorV4::video_fmv_filter_parse("Sharp", out));
  EXPECT_EQ(out, 0);
}

TEST(PadModes, Names) {
  using KelvantorV4::pad_mode_from_settings_string;
  using KelvantorV4::pad_mode_from_string;
  using KelvantorV4::pad_mode_to_string;
  const struct {
    const char* text;
    int32_t game;  // -1 = throws
    int32_t settings;
  } cases[] = {
      {"analog", 1, 1},   {"ANALOG", 1, 1},  {"digital", 2, 2}, {"Digital", 2, 2}, {"negcon", 7, 3},
      {"NeGcon", 7, 3},   {"hybrid", -1, 1}, {"Hybrid", -1, 1}, {"dualshock", 7, 7}, {"", 7, 7},
  };
  for (const auto& c : cases) {
    if (c.game < 0) {
      try {
        pad_mode_from_string(c.text, 7);
        ADD_FAILURE() << c.text;
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(),
                     "[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod policy, not a "
                     "game.toml value. Use \"analog\" or \"digital\" here.");
      }
    } else {
      EXPECT_EQ(pad_mode_from_string(c.text, 7), c.game) << c.text;
    }
    EXPECT_EQ(pad_mode_from_settings_string(c.text, 7), c.settings) << c.text;
  }
  EXPECT_STREQ(pad_mode_to_string(0), "analog");
  EXPECT_STREQ(pad_mode_to_string(1), "analog");
  EXPECT_STREQ(pad_mode_to_string(2), "digital");
  EXPECT_STREQ(pad_mode_to_string(3), "negcon");
  EXPECT_STREQ(pad_mode_to_string(-5), "analog");
}

TEST_F(RuntimeTables, ControllerTable) {
  const auto modes = [&](const std::string& body) {
    const RuntimeConfig rt = runtime("[controller]\n" + body);
    return std::tuple{rt.p1_mode, rt.p2_mode, rt.pad_modes_given};
  };
  EXPECT_EQ(modes("default_analog = false\np2_analog = true\n"), std::tuple(2, 1, true));
  EXPECT_EQ(modes("p1_mode = \"DIGITAL\"\n"), std::tuple(2, 1, true));
  EXPECT_EQ(modes("p1_mode = \"negcon\"\n"), std::tuple(1, 1, true));
  EXPECT_EQ(modes("p1_mode = \"dualshock\"\n"), std::tuple(1, 1, true));
  EXPECT_EQ(modes("p1_analog = false\np1_mode = \"analog\"\n"), std::tuple(1, 1, true));
  EXPECT_EQ(modes("p1_analog = false\ndefault_mode = \"analog\"\n"), std::tuple(1, 1, true));
  EXPECT_EQ(modes("default_mode = \"digital\"\np2_mode = \"analog\"\n"), std::tuple(2, 1, true));
  EXPECT_EQ(modes("lock_mode = true\n"), std::tuple(1, 1, false));

  RuntimeConfig rt = runtime(
      "[controller]\np1_device = \"\"\np2_device = \"gamepad0\"\nlock_mode = true\nlock_device = true\n"
      "deadzone = 32767\nmultitap_port = 2\nmultitap = false\nmultitap_analog = true\nlegacy_pad_config = true\n"
      "direct_shortcut = \"fast_forward_toggle\"\ndirect_shortcut_button = \"L3\"\nselect_shortcuts = false\n"
      "experimental_jogcon_force_feedback = true\nexperimental_jogcon_force_feedback_invert = true\n"
      "anti_deadzone = 0\n");
  EXPECT_FALSE(rt.has_p1_device);
  EXPECT_TRUE(rt.has_p2_device);
  EXPECT_EQ(rt.p2_device, "gamepad0");
  EXPECT_TRUE(rt.lock_mode && rt.lock_device && rt.legacy_pad_config);
  EXPECT_TRUE(rt.has_deadzone && rt.has_multitap_port && rt.has_multitap && rt.has_multitap_analog &&
              rt.has_anti_deadzone);
  EXPECT_EQ(rt.deadzone, 32767);
  EXPECT_EQ(rt.multitap_port, 2);
  EXPECT_FALSE(rt.multitap);
  EXPECT_EQ(rt.direct_shortcut, "fast_forward_toggle");
  EXPECT_EQ(rt.direct_shortcut_button, "L3");
  EXPECT_FALSE(rt.select_shortcuts);
  EXPECT_TRUE(rt.experimental_jogcon_force_feedback && rt.experimental_jogcon_force_feedback_invert);
  // Without direct_shortcut the button is ignored.
  EXPECT_EQ(runtime("[controller]\ndirect_shortcut_button = \"L3\"\n").direct_shortcut_button, "");

  const std::string hybrid =
      "[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod policy, not a game.toml value. "
      "Use \"analog\" or \"digital\" here.";
  const std::string shortcut =
      "[controller] direct_shortcut must be rewind, save_state_menu, fast_forward or fast_forward_toggle, got ";
  check({
      {"[controller]\np1_mode = \"Hybrid\"\n", hybrid},
      {"[controller]\ndefault_mode = \"hybrid\"\n", hybrid},
      {"[controller]\ndeadzone = 32768\n", "[controller] deadzone out of range (0..32767): 32768"},
      {"[controller]\ndeadzone = -1\n", "[controller] deadzone out of range (0..32767): -1"},
      {"[controller]\nanti_deadzone = 40000\n", "[controller] anti_deadzone out of range (0..32767): 40000"},
      {"[controller]\nmultitap_port = 0\n", "[controller] multitap_port must be 1 or 2, got 0"},
      {"[controller]\nmultitap_port = 3\n", "[controller] multitap_port must be 1 or 2, got 3"},
      {"[controller]\ndirect_shortcut = \"Rewind\"\ndirect_shortcut_button = \"L3\"\n", shortcut + "'Rewind'"},
      {"[controller]\ndirect_shortcut = \"\"\n", shortcut + "''"},
      {"[controller]\ndirect_shortcut = \"rewind\"\n", "[controller] direct_shortcut needs direct_shortcut_button"},
      {"[controller]\ndirect_shortcut = \"rewind\"\ndirect_shortcut_button = \"R3\"\n", ""},
  });
  EXPECT_THROW(runtime("[controller]\ndefault_analog = \"yes\"\n"), toml::type_error);
  EXPECT_THROW(runtime("[controller]\np1_mode = 2\n"), toml::type_error);
}

}  // namespace
