// The title's video, launcher, audio and controller defaults from game.toml,
// the resolution presets, the aspect-ratio rule and the pad-mode names.
#include <fmt/format.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "config/config_util.h"
#include "config/runtime_config.h"
#include "config/toml_read.h"

namespace KelvantorV4 {

const PsxIrPreset k_psx_ir_presets[41] = {
    {"1x", "1x (Native)", -101}, {"2x", "2x", -102},         {"3x", "3x", -103},       {"4x", "4x", -104},
    {"5x", "5x", -105},          {"6x", "6x", -106},         {"7x", "7x", -107},       {"8x", "8x", -108},
    {"9x", "9x", -109},          {"10x", "10x", -110},       {"11x", "11x", -111},     {"12x", "12x", -112},
    {"13x", "13x", -113},        {"14x", "14x", -114},       {"15x", "15x", -115},     {"16x", "16x", -116},
    {"17x", "17x", -117},        {"18x", "18x", -118},       {"19x", "19x", -119},     {"20x", "20x", -120},
    {"21x", "21x", -121},        {"22x", "22x", -122},       {"23x", "23x", -123},     {"24x", "24x", -124},
    {"25x", "25x", -125},        {"26x", "26x", -126},       {"27x", "27x", -127},     {"28x", "28x", -128},
    {"29x", "29x", -129},        {"30x", "30x", -130},       {"31x", "31x", -131},     {"32x", "32x", -132},
    {"native", "Native", 1},     {"720p", "720p", 720},      {"1080p", "1080p", 1080}, {"1440p", "1440p", 1440},
    {"4k", "4K", 2160},          {"5k", "5K", 2880},         {"8k", "8K", 4320},       {"display", "Match display", -1},
    {"auto", "Auto", -2},
};

bool resolution_code_from_text(const std::string& text, bool allow_auto, int32_t& code) {
  if (text.empty()) return false;
  const std::string lower = config_read::ascii_lower(text);
  for (const PsxIrPreset& preset : k_psx_ir_presets) {
    if (lower != preset.key) continue;
    if (preset.code == -2 && !allow_auto) break;  // "auto" counts as no match
    code = preset.code;
    return true;
  }
  int32_t lines = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    lines = lines * 10 + (c - '0');
    if (lines > 8640) return false;
  }
  if (lines < 2) return false;
  code = lines;
  return true;
}

bool video_fmv_filter_parse(const std::string& text, int32_t& out) {
  static const char* const kNames[] = {"nearest", "bilinear", "sharp", "bicubic"};
  for (int32_t i = 0; i < 4; ++i) {
    if (text == kNames[i]) {
      out = i;
      return true;
    }
  }
  return false;
}

double toml_number(const toml::value& table, const char* key) {
  if (table.contains(key) && table.at(key).is_integer()) return static_cast<double>(table.at(key).as_integer());
  return toml::find<double>(table, key);
}

namespace {

// A whole decimal integer in the 32-bit range; leading white space and a
// sign are allowed, trailing characters are not.
bool whole_int(const std::string& text, int32_t& out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str() || *end != '\0' || errno != 0 || v < INT32_MIN || v > INT32_MAX) return false;
  out = static_cast<int32_t>(v);
  return true;
}

}  // namespace

bool parse_aspect_ratio(const std::string& text, int32_t& width, int32_t& height) {
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
  int32_t w = 0, h = 0;
  if (!whole_int(text.substr(0, colon), w) || !whole_int(text.substr(colon + 1), h)) return false;
  if (w < 1 || w > 99 || h < 1 || h > 99) return false;
  if (3 * w < 4 * h || 9 * w > 32 * h) return false;
  width = w;
  height = h;
  return true;
}

int32_t pad_mode_from_string(const std::string& text, int32_t fallback) {
  const std::string lower = config_read::ascii_lower(text);
  if (lower == "analog") return 1;
  if (lower == "digital") return 2;
  if (lower == "hybrid") {
    throw std::runtime_error(
        "[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod policy, not a game.toml "
        "value. Use \"analog\" or \"digital\" here.");
  }
  return fallback;
}

int32_t pad_mode_from_settings_string(const std::string& text, int32_t fallback) {
  const std::string lower = config_read::ascii_lower(text);
  if (lower == "analog" || lower == "hybrid") return 1;
  if (lower == "digital") return 2;
  if (lower == "negcon") return 3;
  return fallback;
}

const char* pad_mode_to_string(int32_t code) {
  if (code == 2) return "digital";
  if (code == 3) return "negcon";
  return "analog";
}

namespace config_read {

namespace {

struct Choice {
  const char* name;
  int32_t code;
};

// A string key compared case-sensitively with `choices`; `message` takes the
// string read when it has a "{}".
int32_t choice(const toml::value& t, const char* key, std::initializer_list<Choice> choices, const char* message) {
  const std::string text = get<std::string>(t, key);
  for (const Choice& c : choices) {
    if (text == c.name) return c.code;
  }
  fail(fmt::format(fmt::runtime(message), text));
}

// An integer key in lo..hi; `message` takes the value read.
int32_t ranged32(const toml::value& t, const char* key, int64_t lo, int64_t hi, const char* message) {
  const int64_t v = get<int64_t>(t, key);
  if (v < lo || v > hi) fail(fmt::format(fmt::runtime(message), v));
  return static_cast<int32_t>(v);
}

// An integer key that is 0 or lies in 240..8640.
int32_t line_cap(const toml::value& t, const char* key, const char* message) {
  const int64_t v = get<int64_t>(t, key);
  if (v != 0 && (v < 240 || v > 8640)) fail(fmt::format(fmt::runtime(message), v));
  return static_cast<int32_t>(v);
}

// A number key in lo..hi (a NaN fails).
double number_in(const toml::value& t, const char* key, double lo, double hi, const char* message) {
  const double v = toml_number(t, key);
  if (!(v >= lo && v <= hi)) fail(fmt::format(fmt::runtime(message), v));
  return v;
}

int32_t resolution(const toml::value& t, const char* key, bool allow_auto, const char* message) {
  const toml::value& v = t.at(key);
  int32_t code = 0;
  if (v.is_integer()) {
    if (v.as_integer() >= 2 && v.as_integer() <= 8640) return static_cast<int32_t>(v.as_integer());
  } else if (v.is_string() && resolution_code_from_text(toml::get<std::string>(v), allow_auto, code)) {
    return code;
  }
  fail(message);
}

void flag(const toml::value& t, const char* key, bool& member) {
  if (has(t, key)) member = get<bool>(t, key);
}

void given_flag(const toml::value& t, const char* key, bool& member, bool& given) {
  if (!has(t, key)) return;
  member = get<bool>(t, key);
  given = true;
}

int32_t low32_signed(const toml::value& t, const char* key) {
  return static_cast<int32_t>(low32(get<int64_t>(t, key)));
}

void read_video(const toml::value& v, const std::filesystem::path& project_root, RuntimeConfig& rt) {
  if (has(v, "supersampling")) {
    rt.supersampling = ranged32(v, "supersampling", 1, 32, "[video] supersampling out of range (1..32): {}");
  }
  if (has(v, "depth24_trailing_margin")) {
    rt.depth24_trailing_margin = ranged32(v, "depth24_trailing_margin", 0, 64,
                                          "[video] depth24_trailing_margin out of range (0..64): {}");
    rt.has_depth24_trailing_margin = true;
  }
  flag(v, "fmv_crop_to_picture", rt.fmv_crop_to_picture);
  if (has(v, "internal_resolution")) {
    rt.internal_resolution = resolution(v, "internal_resolution", true,
                                        "[video] internal_resolution must be 1x..32x, native, 720p, 1080p, 1440p, "
                                        "4k, 5k, 8k, display, auto, or a number of lines");
  }
  flag(v, "dynamic_resolution", rt.dynamic_resolution);
  if (has(v, "dynamic_resolution_min")) {
    rt.dynamic_resolution_min = resolution(v, "dynamic_resolution_min", false,
                                           "[video] dynamic_resolution_min must be 1x..32x, native, 720p, 1080p, "
                                           "1440p, 4k, 5k, 8k, display, or a number of lines");
  }
  if (has(v, "resolution_reference_lines")) {
    rt.resolution_reference_lines = ranged32(v, "resolution_reference_lines", 120, 1024,
                                             "[video] resolution_reference_lines out of range (120..1024): {}");
  }
  if (has(v, "match_display_max_lines")) {
    rt.match_display_max_lines =
        line_cap(v, "match_display_max_lines", "[video] match_display_max_lines must be 0 (no cap) or 240..8640: {}");
  }
  if (has(v, "supersample_disable_at_lines")) {
    rt.supersample_disable_at_lines = line_cap(v, "supersample_disable_at_lines",
                                               "[video] supersample_disable_at_lines must be 0 or 240..8640: {}");
  }
  if (has(v, "window_width")) {
    rt.window_width = ranged32(v, "window_width", 640, 7680, "[video] window_width out of range (640..7680): {}");
  }
  flag(v, "antialiasing", rt.antialiasing);
  if (has(v, "antialiasing_mode")) {
    rt.antialiasing_mode = choice(v, "antialiasing_mode", {{"off", 0}, {"fxaa", 1}, {"fxaa_hq", 2}},
                                  "[video] antialiasing_mode must be \"off\", \"fxaa\" or \"fxaa_hq\": {}");
  }
  if (has(v, "bloom")) {
    rt.bloom = static_cast<float>(number_in(v, "bloom", 0.0, 2.0, "[video] bloom out of range (0.0..2.0): {}"));
  }
  if (has(v, "post_shader")) {
    if (!get<std::string>(v, "post_shader").empty()) rt.post_shader = path(v, "post_shader", project_root);
  }
  if (has(v, "supersample")) {
    const double scale = number_in(v, "supersample", 1.0, 4.0, "[video] supersample out of range (1.0..4.0): {}");
    rt.supersample = static_cast<int32_t>(scale * 1000.0 + 0.5);
  }
  if (has(v, "texture_filtering")) {
    rt.texture_filtering = choice(v, "texture_filtering", {{"nearest", 0}, {"bilinear", 1}, {"xbr", 3}},
                                  "[video] texture_filtering must be \"nearest\", \"bilinear\" or \"xbr\": {}");
  }
  if (has(v, "fmv_filter")) {
    const std::string text = get<std::string>(v, "fmv_filter");
    if (!video_fmv_filter_parse(text, rt.fmv_filter)) {
      fail(fmt::format("[video] fmv_filter must be \"nearest\", \"bilinear\", \"sharp\" or \"bicubic\": {}", text));
    }
  }
  if (has(v, "renderer")) {
    rt.renderer = choice(v, "renderer", {{"software", 0}, {"opengl", 1}, {"vulkan", 2}},
                         "[video] renderer must be \"software\", \"opengl\" or \"vulkan\": {}");
  }
  flag(v, "offer_vulkan", rt.offer_vulkan);
  flag(v, "geometry_correction", rt.geometry_correction);
  flag(v, "perspective_texturing", rt.perspective_texturing);
  flag(v, "pgxp_cpu_mode", rt.pgxp_cpu_mode);
  if (has(v, "pgxp_tolerance")) {
    rt.pgxp_tolerance = toml_number(v, "pgxp_tolerance");
    rt.has_pgxp_tolerance = true;
  }
  given_flag(v, "pgxp_position_fallback", rt.pgxp_position_fallback, rt.has_pgxp_position_fallback);
  flag(v, "pgxp_preserve_projection", rt.pgxp_preserve_projection);
  flag(v, "fmv_chroma_smoothing", rt.fmv_chroma_smoothing);
  if (has(v, "texture_lod")) {
    rt.texture_lod =
        choice(v, "texture_lod", {{"off", 0}, {"mipmap", 1}}, "[video] texture_lod must be \"off\" or \"mipmap\": {}");
  }
  if (has(v, "anisotropic_filtering")) {
    rt.anisotropic_filtering =
        ranged32(v, "anisotropic_filtering", 1, 16, "[video] anisotropic_filtering must be 1..16: {}");
  }
  flag(v, "accurate_blending", rt.accurate_blending);
  if (has(v, "dithering")) {
    rt.dithering = choice(v, "dithering", {{"on", 1}, {"off", 0}, {"fine", 2}, {"scaled", 1}},
                          "[video] dithering must be \"on\", \"fine\" or \"off\": {}");
  }
  flag(v, "pgxp_depth_buffer", rt.pgxp_depth_buffer);
  flag(v, "pgxp_color_correction", rt.pgxp_color_correction);
  if (has(v, "pgxp_depth_threshold")) rt.pgxp_depth_threshold = toml_number(v, "pgxp_depth_threshold");
  if (has(v, "pgxp_seam")) {
    rt.pgxp_seam = choice(v, "pgxp_seam", {{"off", 0}, {"fine", 1}, {"wide", 2}},
                          "[video] pgxp_seam must be \"off\", \"fine\" or \"wide\"");
  }
  flag(v, "pgxp_mod_only", rt.pgxp_mod_only);
  if (has(v, "crt_filter")) {
    rt.crt_filter = choice(v, "crt_filter", {{"raw", 0}, {"crt", 1}, {"composite", 2}, {"trinitron", 3}},
                           "[video] crt_filter must be \"raw\"|\"crt\"|\"composite\"|\"trinitron\": {}");
  }
  flag(v, "scanlines", rt.scanlines);
  if (has(v, "scanline_strength")) {
    const double s = toml_number(v, "scanline_strength");
    rt.scanline_strength = s > 1.0 ? 1.0 : (s >= 0.0 ? s : 0.0);  // a NaN becomes 0
  }
  flag(v, "auto_skip_fmv", rt.auto_skip_fmv);
  flag(v, "offer_skip_fmv", rt.offer_skip_fmv);
  if (has(v, "fmv_skip_total_table")) rt.fmv_skip_total_table = low32_signed(v, "fmv_skip_total_table");
  if (has(v, "fmv_skip_movie_id")) rt.fmv_skip_movie_id = low32_signed(v, "fmv_skip_movie_id");
  if (has(v, "fmv_skip_end_total")) rt.fmv_skip_end_total = low32_signed(v, "fmv_skip_end_total");
  flag(v, "fmv_skip_no_xa", rt.fmv_skip_no_xa);
  if (has(v, "fmv_skip_no_xa_hold")) {
    const int64_t hold = get<int64_t>(v, "fmv_skip_no_xa_hold");
    rt.fmv_skip_no_xa_hold = hold < 0 || hold > INT32_MAX ? -1 : static_cast<int32_t>(hold);
  }
  if (rt.fmv_skip_no_xa_hold < 4 || rt.fmv_skip_no_xa_hold > 3600) {
    fail("[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks");
  }
  flag(v, "low_latency_input", rt.low_latency_input);
  flag(v, "texture_window_batching", rt.texture_window_batching);
  flag(v, "render_thread", rt.render_thread);
  flag(v, "offer_render_pipeline", rt.offer_render_pipeline);
  flag(v, "present_thread", rt.present_thread);
  flag(v, "frame_generation", rt.frame_generation);
  if (has(v, "frame_generation_method")) {
    rt.frame_generation_method = choice(v, "frame_generation_method", {{"redraw", 0}, {"reprojection", 1}},
                                        "[video] frame_generation_method must be \"redraw\"|\"reprojection\": {}");
  }
  if (has(v, "vsync")) {
    rt.vsync = choice(v, "vsync", {{"on", 1}, {"vsync", 1}, {"off", 0}, {"immediate", 0}, {"adaptive", -1}, {"vrr", 2}},
                      "[video] vsync must be \"on\"|\"off\"|\"immediate\"|\"adaptive\"|\"vrr\": {}");
  }
  flag(v, "frame_interpolation", rt.frame_interpolation);
  if (has(v, "frame_interpolation_fps")) {
    const int64_t fps = get<int64_t>(v, "frame_interpolation_fps");
    if (fps != 0 && (fps < 90 || fps > INT32_MAX)) fail("[video] frame_interpolation_fps must be 0 (display) or >= 90");
    rt.frame_interpolation_fps = static_cast<int32_t>(fps);
  }
  flag(v, "offer_frame_interpolation", rt.offer_frame_interpolation);
  if (has(v, "aspect_ratio")) {
    const std::string text = get<std::string>(v, "aspect_ratio");
    if (!parse_aspect_ratio(text, rt.aspect_width, rt.aspect_height)) {
      fail(fmt::format("[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 (e.g. "
                       "\"4:3\", \"16:9\"): {}",
                       text));
    }
  }
}

void read_audio(const toml::value& a, RuntimeConfig& rt) {
  if (has(a, "buffer_ms"))
    rt.buffer_ms = ranged32(a, "buffer_ms", 30, 500, "[audio] buffer_ms out of range (30..500): {}");
  flag(a, "spu_hq", rt.spu_hq);
}

void read_controller(const toml::value& c, RuntimeConfig& rt) {
  // The six mode keys in this order, each overwriting what an earlier one
  // set for the same pad.
  const auto set_modes = [&](int32_t* first, int32_t* second, int32_t mode) {
    *first = mode;
    if (second) *second = mode;
    rt.pad_modes_given = true;
  };
  const struct {
    const char* key;
    int32_t* first;
    int32_t* second;
  } analog_keys[] = {{"default_analog", &rt.p1_mode, &rt.p2_mode},
                     {"p1_analog", &rt.p1_mode, nullptr},
                     {"p2_analog", &rt.p2_mode, nullptr}},
    mode_keys[] = {{"default_mode", &rt.p1_mode, &rt.p2_mode},
                   {"p1_mode", &rt.p1_mode, nullptr},
                   {"p2_mode", &rt.p2_mode, nullptr}};
  for (const auto& k : analog_keys) {
    if (has(c, k.key)) set_modes(k.first, k.second, get<bool>(c, k.key) ? 1 : 2);
  }
  for (const auto& k : mode_keys) {
    if (has(c, k.key)) set_modes(k.first, k.second, pad_mode_from_string(get<std::string>(c, k.key), 1));
  }
  for (auto [key, device, given] : {std::tuple{"p1_device", &rt.p1_device, &rt.has_p1_device},
                                    std::tuple{"p2_device", &rt.p2_device, &rt.has_p2_device}}) {
    if (!has(c, key)) continue;
    *device = get<std::string>(c, key);
    *given = !device->empty();
  }
  flag(c, "lock_mode", rt.lock_mode);
  flag(c, "lock_device", rt.lock_device);
  if (has(c, "deadzone")) {
    rt.deadzone = ranged32(c, "deadzone", 0, 32767, "[controller] deadzone out of range (0..32767): {}");
    rt.has_deadzone = true;
  }
  if (has(c, "multitap_port")) {
    rt.multitap_port = ranged32(c, "multitap_port", 1, 2, "[controller] multitap_port must be 1 or 2, got {}");
    rt.has_multitap_port = true;
  }
  given_flag(c, "multitap", rt.multitap, rt.has_multitap);
  given_flag(c, "multitap_analog", rt.multitap_analog, rt.has_multitap_analog);
  flag(c, "legacy_pad_config", rt.legacy_pad_config);
  if (has(c, "direct_shortcut")) {
    rt.direct_shortcut = get<std::string>(c, "direct_shortcut");
    const std::string& s = rt.direct_shortcut;
    if (s != "rewind" && s != "save_state_menu" && s != "fast_forward" && s != "fast_forward_toggle") {
      fail(fmt::format("[controller] direct_shortcut must be rewind, save_state_menu, fast_forward or "
                       "fast_forward_toggle, got '{}'",
                       s));
    }
    if (!has(c, "direct_shortcut_button")) fail("[controller] direct_shortcut needs direct_shortcut_button");
    rt.direct_shortcut_button = get<std::string>(c, "direct_shortcut_button");
  }
  flag(c, "select_shortcuts", rt.select_shortcuts);
  flag(c, "experimental_jogcon_force_feedback", rt.experimental_jogcon_force_feedback);
  flag(c, "experimental_jogcon_force_feedback_invert", rt.experimental_jogcon_force_feedback_invert);
  if (has(c, "anti_deadzone")) {
    rt.anti_deadzone = ranged32(c, "anti_deadzone", 0, 32767, "[controller] anti_deadzone out of range (0..32767): {}");
    rt.has_anti_deadzone = true;
  }
}

}  // namespace

void read_video_family(const toml::value& root, const std::filesystem::path& project_root, RuntimeConfig& rt) {
  if (has(root, "video")) read_video(table(root, "video"), project_root, rt);
  if (has(root, "launcher")) flag(table(root, "launcher"), "quick_controls", rt.quick_controls);
  if (has(root, "audio")) read_audio(table(root, "audio"), rt);
  if (has(root, "controller")) read_controller(table(root, "controller"), rt);
}

}  // namespace config_read

}  // namespace KelvantorV4
