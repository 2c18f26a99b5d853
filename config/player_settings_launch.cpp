#include "config/player_settings_launch.h"

#include <cstring>

#include "config/player_settings.h"
#include "config/runtime_config.h"
#include "gpu/gpu.h"
#include "host/input_config.h"
#include "host/live_settings.h"
#include "render_gl/gl_renderer.h"

namespace KelvantorV4 {

std::filesystem::path s_player_settings_path;
std::map<std::string, std::string> s_player_setting_values;
std::string s_player_settings_error;

namespace {

const char* bool_text(bool on) { return on ? "true" : "false"; }

// The text of `value` among `names` (index = value); any other value takes
// the last name.
const char* named_level(int32_t value, std::initializer_list<const char*> names) {
  const char* last = "";
  int32_t i = 0;
  for (const char* n : names) {
    if (i++ == value) return n;
    last = n;
  }
  return last;
}

std::string resolution_text(int32_t code) {
  for (const PsxIrPreset& preset : k_psx_ir_presets) {
    if (preset.code == code) return preset.key;
  }
  return player_setting_text(static_cast<int>(code));
}

// Visits every row, the existing table first.
template <typename Fn>
void each_row(Fn&& fn) {
  for (const PlayerSettingSpec& row : kExistingPlayerSettings) fn(row);
  for (const PlayerSettingSpec& row : kExtraPlayerSettings) fn(row);
}

}  // namespace

std::map<std::string, std::string> player_settings_baseline(bool fast_boot, bool bios_hle, bool keep_bios_intro,
                                                            int audio_buffer_ms,
                                                            const std::filesystem::path& memcard_dir) {
  std::map<std::string, std::string> m;
  m["video.antialiasing_mode"] = named_level(g_video_post_aa, {"off", "fxaa", "fxaa_hq"});
  m["video.bloom"] = player_setting_text(g_video_bloom);
  m["video.post_shader"] = g_video_post_shader;
  m["video.supersample"] = player_setting_text(g_video_ss_milli / 1000.0);
  m["video.pgxp_tolerance"] = player_setting_text(g_video_pgxp_tolerance);
  m["video.pgxp_position_fallback"] = bool_text(g_video_pgxp_position_fallback);
  m["video.pgxp_preserve_projection"] = bool_text(g_video_pgxp_preserve_projection);
  m["video.pgxp_depth_buffer"] = bool_text(g_video_pgxp_depth_buffer);
  m["video.fmv_chroma_smoothing"] = bool_text(g_video_fmv_chroma);
  m["video.fmv_crop_to_picture"] = bool_text(g_video_fmv_crop);
  m["video.texture_lod"] = g_video_texture_lod == 0 ? "off" : "mipmap";
  m["video.anisotropic_filtering"] = player_setting_text(static_cast<int>(g_video_aniso));
  m["video.accurate_blending"] = bool_text(g_video_accurate_blending);
  m["video.dithering"] = named_level(g_video_dithering, {"off", "on", "fine"});
  m["video.pgxp_color_correction"] = bool_text(g_video_pgxp_color_correction);
  m["video.pgxp_seam"] = named_level(g_video_pgxp_seam, {"off", "fine", "wide"});
  m["video.pgxp_depth_threshold"] = player_setting_text(g_video_pgxp_depth_threshold);
  m["video.texture_window_batching"] = bool_text(g_player_texture_window_batching);
  m["video.frame_generation_method"] = g_frame_generation_method == 0 ? "redraw" : "reprojection";
  m["video.dynamic_resolution_min"] = resolution_text(g_video_dynres_min);
  m["video.match_display_max_lines"] = player_setting_text(static_cast<int>(g_video_match_max_lines));
  m["video.supersample_disable_at_lines"] = player_setting_text(static_cast<int>(g_video_ss_disable_at_lines));
  m["video.geometry_correction"] = bool_text(g_video_geometry_correction);
  m["video.perspective_texturing"] = bool_text(g_video_perspective_texturing);
  m["runtime.bios_hle_keep_intro"] = bool_text(keep_bios_intro);
  m["runtime.gpu_draw_timing"] = bool_text(gpu_draw_timing());
  m["audio.buffer_ms"] = player_setting_text(audio_buffer_ms);
  m["controller.anti_deadzone"] = player_setting_text(static_cast<int>(controller_anti_deadzone));
  m["controller.experimental_jogcon_force_feedback_invert"] = bool_text(g_jogcon_ffb_invert);
  m["controller.select_shortcuts"] = bool_text(g_title_select_shortcuts);
  m["video.fast_boot"] = bool_text(fast_boot);
  m["video.bios_hle"] = bool_text(bios_hle);
  m["video.fov_scale"] = player_setting_text(g_fov_scale);
  m["video.low_latency_input"] = bool_text(g_low_latency_input);
  m["memcard.dir"] = memcard_dir.string();
  m["controller.mouse_sensitivity"] = player_setting_text(g_mouse_sensitivity);
  m["controller.mouse_capture"] = bool_text(g_mouse_capture_wanted);
  return m;
}

void player_settings_configure(const std::filesystem::path& file, const std::map<std::string, std::string>& baseline) {
  s_player_settings_path = file;
  s_player_setting_values = baseline;
  const UserSettings loaded = load_user_settings(file);
  std::string value;
  each_row([&](const PlayerSettingSpec& row) {
    const std::string id = player_setting_id(row);
    if (player_setting_typed_get(loaded, id.c_str(), value)) s_player_setting_values[id] = value;
  });
}

void player_settings_merge(UserSettings& settings) {
  const UserSettings loaded = load_user_settings(s_player_settings_path);
  if (loaded.syntax_error) {
    // The file holds the player's edits but cannot be read: take nothing from
    // it, and keep the coming save from writing over it.
    settings.syntax_error = true;
    return;
  }
  settings.has_adaptive_view = loaded.has_adaptive_view;
  settings.adaptive_view = loaded.adaptive_view;
  settings.has_morvel_mode = loaded.has_morvel_mode;
  settings.morvel_mode = loaded.morvel_mode;
  settings.has_morvel_extra_early = loaded.has_morvel_extra_early;
  settings.morvel_extra_early = loaded.morvel_extra_early;
  settings.has_morvel_extra_late = loaded.has_morvel_extra_late;
  settings.morvel_extra_late = loaded.morvel_extra_late;
  std::string value;
  each_row([&](const PlayerSettingSpec& row) {
    const std::string id = player_setting_id(row);
    if (player_setting_typed_get(loaded, id.c_str(), value)) player_setting_typed_set(settings, id.c_str(), value);
  });
}

namespace {

// The index of `text` among the comma-separated `choices`; -1 when absent.
int32_t choice_index(const char* choices, const std::string& text) {
  int32_t index = 0;
  const char* p = choices;
  for (;;) {
    const char* comma = std::strchr(p, ',');
    const std::size_t len = comma ? static_cast<std::size_t>(comma - p) : std::strlen(p);
    if (text.size() == len && text.compare(0, len, p, len) == 0) return index;
    if (!comma) return -1;
    p = comma + 1;
    ++index;
  }
}

}  // namespace

void apply_extra_player_settings(const UserSettings& settings, bool& keep_bios_intro, int& audio_buffer_ms) {
  for (const PlayerSettingSpec& row : kExtraPlayerSettings) {
    const std::string id = player_setting_id(row);
    const auto it = settings.player_settings.find(id);
    if (it == settings.player_settings.end() || !player_setting_valid(row, it->second)) continue;
    const std::string& text = it->second;
    const bool on = text == "true";
    // Validated above: numbers are finite and within the row's bounds, and
    // integers are whole ("4.0" and "1e1" included), so they convert exactly.
    const double number = (row.kind == 1 || row.kind == 2) ? c_strtod(text.c_str(), nullptr) : 0.0;
    const int32_t integer = static_cast<int32_t>(number);
    const int32_t choice = row.kind == 4 ? choice_index(row.choices, text) : 0;

    if (id == "video.antialiasing_mode") {
      g_video_post_aa = choice;
    } else if (id == "video.bloom") {
      g_video_bloom = static_cast<float>(number);
    } else if (id == "video.post_shader") {
      g_video_post_shader = text;
    } else if (id == "video.supersample") {
      g_video_ss_milli = g_title_ss_milli = static_cast<int32_t>(number * 1000.0 + 0.5);
    } else if (id == "video.pgxp_tolerance") {
      g_video_pgxp_tolerance = static_cast<float>(number);
      g_video_pgxp_tolerance_set = 1;
    } else if (id == "video.pgxp_position_fallback") {
      g_video_pgxp_position_fallback = on;
      g_video_pgxp_position_fallback_set = 1;
    } else if (id == "video.pgxp_preserve_projection") {
      g_video_pgxp_preserve_projection = on;
    } else if (id == "video.pgxp_depth_buffer") {
      g_video_pgxp_depth_buffer = on;
    } else if (id == "video.fmv_chroma_smoothing") {
      g_video_fmv_chroma = on;
    } else if (id == "video.fmv_crop_to_picture") {
      g_video_fmv_crop = on;
    } else if (id == "video.texture_lod") {
      g_video_texture_lod = text == "off" ? 0 : 1;
    } else if (id == "video.anisotropic_filtering") {
      g_video_aniso = integer;
    } else if (id == "video.accurate_blending") {
      g_video_accurate_blending = on;
    } else if (id == "video.dithering") {
      g_video_dithering = choice;
    } else if (id == "video.pgxp_color_correction") {
      g_video_pgxp_color_correction = on;
    } else if (id == "video.pgxp_seam") {
      g_video_pgxp_seam = choice;
    } else if (id == "video.pgxp_depth_threshold") {
      g_video_pgxp_depth_threshold = static_cast<float>(number);
    } else if (id == "video.texture_window_batching") {
      g_player_texture_window_batching = on;
      gl_renderer_set_texture_window_batching(on);
    } else if (id == "video.frame_generation_method") {
      g_frame_generation_method = text == "redraw" ? 0 : 1;
    } else if (id == "video.dynamic_resolution_min") {
      int32_t code = 0;
      if (resolution_code_from_text(text, false, code)) g_video_dynres_min = code;
    } else if (id == "video.match_display_max_lines") {
      g_video_match_max_lines = integer;
    } else if (id == "video.supersample_disable_at_lines") {
      g_video_ss_disable_at_lines = integer;
    } else if (id == "video.geometry_correction") {
      g_video_geometry_correction = on;
      g_player_geometry_set = 1;
    } else if (id == "video.perspective_texturing") {
      g_video_perspective_texturing = on;
      g_player_texture_set = 1;
    } else if (id == "runtime.bios_hle_keep_intro") {
      keep_bios_intro = on;
    } else if (id == "runtime.gpu_draw_timing") {
      gpu_set_draw_timing(on);
    } else if (id == "audio.buffer_ms") {
      audio_buffer_ms = integer;
    } else if (id == "controller.anti_deadzone") {
      controller_anti_deadzone = integer;
    } else if (id == "controller.experimental_jogcon_force_feedback_invert") {
      g_jogcon_ffb_invert = on;
    } else if (id == "controller.select_shortcuts") {
      g_title_select_shortcuts = g_player_title_select_allowed != 0 ? on : 0;
    }
  }
}

}  // namespace KelvantorV4
