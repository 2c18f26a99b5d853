#include "config/player_settings.h"

#include <locale.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "config/runtime_config.h"

namespace KelvantorV4 {

const PlayerSettingSpec kExistingPlayerSettings[kExistingPlayerSettingCount] = {
    {"video", "fov_scale", "Projection scale (0-8)", "Display", 2, 0.000001, 8, ""},
    {"video", "fast_boot", "Skip BIOS boot animation", "General", 0, 0, 1, ""},
    {"video", "bios_hle", "Use BIOS kernel HLE", "General", 0, 0, 1, ""},
    {"video", "low_latency_input", "Resample input before present", "General", 0, 0, 1, ""},
    {"memcard", "dir", "Default memory-card folder", "General", 3, 0, 0, ""},
    {"controller", "mouse_sensitivity", "PS1 Mouse sensitivity (0.05-10)", "General", 2, 0.05, 10, ""},
    {"controller", "mouse_capture", "Capture PS1 Mouse pointer", "General", 0, 0, 1, ""},
};

const PlayerSettingSpec kExtraPlayerSettings[kExtraPlayerSettingCount] = {
    {"video", "antialiasing_mode", "Post-process antialiasing", "Display", 4, 0, 0, "off,fxaa,fxaa_hq"},
    {"video", "bloom", "Bloom strength (0-2)", "Display", 2, 0, 2, ""},
    {"video", "post_shader", "Post-effect chain (.pfx)", "Display", 3, 0, 0, ""},
    {"video", "supersample", "Supersample multiplier (1-4)", "Display", 2, 1, 4, ""},
    {"video", "pgxp_tolerance", "PGXP tolerance (-1 disables clamp)", "Display", 2, -1, 1000000000000.0, ""},
    {"video", "pgxp_position_fallback", "PGXP position fallback", "Display", 0, 0, 1, ""},
    {"video", "pgxp_preserve_projection", "Preserve PGXP projection", "Display", 0, 0, 1, ""},
    {"video", "pgxp_depth_buffer", "PGXP depth buffer", "Display", 0, 0, 1, ""},
    {"video", "fmv_chroma_smoothing", "FMV chroma smoothing", "Display", 0, 0, 1, ""},
    {"video", "fmv_crop_to_picture", "Crop movies to the picture", "Display", 0, 0, 1, ""},
    {"video", "texture_lod", "Texture mipmaps", "Display", 4, 0, 0, "off,mipmap"},
    {"video", "anisotropic_filtering", "Anisotropic filtering (1-16)", "Display", 1, 1, 16, ""},
    {"video", "accurate_blending", "Accurate blending", "Display", 0, 0, 1, ""},
    {"video", "dithering", "Dithering", "Display", 4, 0, 0, "off,on,fine"},
    {"video", "pgxp_color_correction", "PGXP color correction", "Display", 0, 0, 1, ""},
    {"video", "pgxp_seam", "PGXP seam correction", "Display", 4, 0, 0, "off,fine,wide"},
    {"video", "pgxp_depth_threshold", "PGXP depth threshold", "Display", 2, 0, 1000000000000.0, ""},
    {"video", "texture_window_batching", "Texture-window batching", "Display", 0, 0, 1, ""},
    {"video", "frame_generation_method", "Smooth-motion method", "Display", 4, 0, 0, "redraw,reprojection"},
    {"video", "dynamic_resolution_min", "Automatic-resolution floor", "Display", 5, 0, 0, ""},
    {"video", "match_display_max_lines", "Display-match ceiling (0=none)", "Display", 1, 0, 8640, ""},
    {"video", "supersample_disable_at_lines", "Disable supersampling at height (0=never)", "Display", 1, 0, 8640, ""},
    {"video", "geometry_correction", "PGXP vertex correction", "Display", 0, 0, 1, ""},
    {"video", "perspective_texturing", "Perspective-correct textures", "Display", 0, 0, 1, ""},
    {"runtime", "bios_hle_keep_intro", "Keep BIOS intro with kernel HLE", "General", 0, 0, 1, ""},
    {"audio", "buffer_ms", "Audio buffer (milliseconds)", "General", 1, 30, 500, ""},
    {"controller", "anti_deadzone", "Analog anti-deadzone (0-32767)", "General", 1, 0, 32767, ""},
    {"controller", "experimental_jogcon_force_feedback_invert", "Invert JogCon force feedback", "General", 0, 0, 1,
     ""},
    {"controller", "select_shortcuts", "Enable fallback Select shortcuts", "General", 0, 0, 1, ""},
    {"runtime", "gpu_draw_timing", "GPU drawing time (some games need it to load)", "Advanced", 0, 0, 1, ""},
};

std::string player_setting_id(const PlayerSettingSpec& row) {
  return std::string(row.section) + "." + row.key;
}

namespace {

bool id_is(const PlayerSettingSpec& row, const char* id) {
  const std::size_t section = std::strlen(row.section);
  return std::strncmp(id, row.section, section) == 0 && id[section] == '.' && std::strcmp(id + section + 1, row.key) == 0;
}

}  // namespace

const PlayerSettingSpec* player_setting_named(const char* id) {
  if (!id) return nullptr;
  for (const PlayerSettingSpec& row : kExistingPlayerSettings) {
    if (id_is(row, id)) return &row;
  }
  for (const PlayerSettingSpec& row : kExtraPlayerSettings) {
    if (id_is(row, id)) return &row;
  }
  return nullptr;
}

double c_strtod(const char* text, char** end) {
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return strtod_l(text, end, c_locale);
}

bool player_setting_valid(const PlayerSettingSpec& row, const std::string& text) {
  if (text.size() > 255 || text.find_first_of("\n\r") != std::string::npos) return false;
  switch (row.kind) {
    case 0:
      return text == "true" || text == "false";
    case 3:
      return true;
    case 4:
      // One of the listed values; a text holding a comma would otherwise
      // match two neighbouring values at once.
      return !text.empty() && text.find(',') == std::string::npos &&
             ("," + std::string(row.choices) + ",").find("," + text + ",") != std::string::npos;
    case 5: {
      int32_t code = 0;
      return resolution_code_from_text(text, false, code);
    }
    case 1:
    case 2: {
      if (text.find('\0') != std::string::npos) return false;
      errno = 0;
      char* end = nullptr;
      const double v = c_strtod(text.c_str(), &end);
      if (errno != 0 || end == text.c_str() || *end != '\0') return false;
      if (!std::isfinite(v) || v < row.min || v > row.max) return false;
      if (row.kind == 1 && v != std::floor(v)) return false;
      if ((std::strcmp(row.key, "match_display_max_lines") == 0 ||
           std::strcmp(row.key, "supersample_disable_at_lines") == 0) &&
          v != 0 && v < 240) {
        return false;
      }
      return true;
    }
    default:
      return false;
  }
}

namespace {

// The four boolean and two number members of the existing rows.
bool* existing_bool(UserSettings& s, const char* id, bool*& flag) {
  const struct {
    const char* id;
    bool UserSettings::* value;
    bool UserSettings::* flag;
  } rows[] = {{"video.fast_boot", &UserSettings::fast_boot, &UserSettings::has_fast_boot},
              {"video.bios_hle", &UserSettings::bios_hle, &UserSettings::has_bios_hle},
              {"video.low_latency_input", &UserSettings::low_latency_input, &UserSettings::has_low_latency_input},
              {"controller.mouse_capture", &UserSettings::mouse_capture, &UserSettings::has_mouse_capture}};
  for (const auto& r : rows) {
    if (std::strcmp(id, r.id) == 0) {
      flag = &(s.*r.flag);
      return &(s.*r.value);
    }
  }
  return nullptr;
}

double* existing_number(UserSettings& s, const char* id, bool*& flag) {
  if (std::strcmp(id, "video.fov_scale") == 0) {
    flag = &s.has_fov_scale;
    return &s.fov_scale;
  }
  if (std::strcmp(id, "controller.mouse_sensitivity") == 0) {
    flag = &s.has_mouse_sensitivity;
    return &s.mouse_sensitivity;
  }
  return nullptr;
}

}  // namespace

bool player_setting_typed_get(const UserSettings& settings, const char* id, std::string& out) {
  if (!id) return false;
  // Reads only; the helpers take a mutable record to share one lookup.
  UserSettings& s = const_cast<UserSettings&>(settings);
  bool* flag = nullptr;
  if (const bool* b = existing_bool(s, id, flag)) {
    if (!*flag) return false;
    out = *b ? "true" : "false";
    return true;
  }
  if (const double* d = existing_number(s, id, flag)) {
    if (!*flag) return false;
    out = player_setting_text(*d);
    return true;
  }
  if (std::strcmp(id, "memcard.dir") == 0) {
    if (!settings.has_memcard_dir) return false;
    out = settings.memcard_dir.string();
    return true;
  }
  const auto it = settings.player_settings.find(id);
  if (it == settings.player_settings.end()) return false;
  out = it->second;
  return true;
}

void player_setting_typed_set(UserSettings& settings, const char* id, const std::string& text) {
  if (!id) return;
  bool* flag = nullptr;
  if (bool* b = existing_bool(settings, id, flag)) {
    *b = text == "true";
    *flag = true;
  } else if (double* d = existing_number(settings, id, flag)) {
    *d = c_strtod(text.c_str(), nullptr);
    *flag = true;
  } else if (std::strcmp(id, "memcard.dir") == 0) {
    settings.memcard_dir = std::filesystem::path(text);
    settings.has_memcard_dir = true;
  } else {
    settings.player_settings[id] = text;
  }
}

std::string player_setting_text(double value) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 17);
  return std::string(buf, r.ptr);
}

std::string player_setting_text(float value) { return player_setting_text(static_cast<double>(value)); }

std::string player_setting_text(int value) { return std::to_string(value); }

}  // namespace KelvantorV4
