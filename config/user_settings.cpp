#include "config/user_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

#include <toml.hpp>

#include "config/player_settings.h"
#include "config/runtime_config.h"
#include "config/toml_read.h"

namespace KelvantorV4 {

namespace fs = std::filesystem;

fs::path g_user_settings_install_root;

void set_user_settings_install_root(const fs::path& root) { g_user_settings_install_root = root; }

namespace {

constexpr int64_t kMaxPadCode = 1000 + (1 << 21) - 1;

// ---- Reading. Every look-up checks the type first, so nothing throws.

// The table `name` at the top level, or null when absent or not a table.
const toml::value* section(const toml::value& root, const char* name) {
  if (!root.is_table() || !root.contains(name)) return nullptr;
  const toml::value& t = root.at(name);
  return t.is_table() ? &t : nullptr;
}

const toml::value* key_of(const toml::value* t, const char* key) {
  return t && t->contains(key) ? &t->at(key) : nullptr;
}

void read_bool(const toml::value* t, const char* key, bool& value, bool& flag) {
  const toml::value* v = key_of(t, key);
  if (!v || !v->is_boolean()) return;
  value = v->as_boolean();
  flag = true;
}

bool read_int(const toml::value* t, const char* key, int64_t lo, int64_t hi, int32_t& value, bool& flag) {
  const toml::value* v = key_of(t, key);
  if (!v || !v->is_integer() || v->as_integer() < lo || v->as_integer() > hi) return false;
  value = static_cast<int32_t>(v->as_integer());
  flag = true;
  return true;
}

bool number_of(const toml::value* v, double& out) {
  if (!v) return false;
  if (v->is_integer()) {
    out = static_cast<double>(v->as_integer());
    return true;
  }
  if (v->is_floating()) {
    out = v->as_floating();
    return true;
  }
  return false;
}

bool text_of(const toml::value* v, std::string& out) {
  if (!v || !v->is_string()) return false;
  out = toml::get<std::string>(*v);
  return true;
}

// A non-empty string.
template <class T>
void read_text(const toml::value* t, const char* key, T& value, bool& flag) {
  std::string text;
  if (!text_of(key_of(t, key), text) || text.empty()) return;
  value = T(text);
  flag = true;
}

double speed_tenths(double v) { return std::floor(v * 10.0 + 0.5) / 10.0; }

void read_video_settings(const toml::value* v, UserSettings& s) {
  std::string text;
  if (text_of(key_of(v, "renderer"), text)) {
    static const char* const kNames[] = {"software", "opengl", "vulkan"};
    for (int32_t i = 0; i < 3; ++i) {
      if (text == kNames[i]) {
        s.renderer = i;
        s.has_renderer = true;
      }
    }
    if (!s.has_renderer) s.renderer_unknown = text;
  }
  read_int(v, "window_width", 640, 7680, s.window_width, s.has_window_width);
  if (number_of(key_of(v, "fov_scale"), s.fov_scale)) s.has_fov_scale = true;
  read_bool(v, "auto_skip_fmv", s.auto_skip_fmv, s.has_auto_skip_fmv);
  read_bool(v, "turbo_loads", s.turbo_loads, s.has_turbo_loads);
  read_bool(v, "fast_boot", s.fast_boot, s.has_fast_boot);
  read_bool(v, "bios_hle", s.bios_hle, s.has_bios_hle);
  // Only a file of format 2 or later chooses the two boot keys.
  if (s.settings_format <= 1 && (s.has_fast_boot || s.has_bios_hle)) {
    s.has_fast_boot = s.has_bios_hle = false;
    s.fast_boot = s.bios_hle = false;
    s.legacy_boot_keys_dropped = true;
  }
  if (const toml::value* f = key_of(v, "fullscreen")) {
    if (f->is_integer()) {
      const int64_t n = f->as_integer();
      s.fullscreen = n >= 0 && n <= 2 ? static_cast<int32_t>(n) : 0;
      s.has_fullscreen = true;
    } else if (f->is_boolean()) {
      s.fullscreen = f->as_boolean() ? 1 : 0;
      s.has_fullscreen = true;
    }
  }
  read_bool(v, "low_latency_input", s.low_latency_input, s.has_low_latency_input);
  read_bool(v, "render_thread", s.render_thread, s.has_render_thread);
  read_bool(v, "present_thread", s.present_thread, s.has_present_thread);
  read_bool(v, "frame_generation", s.frame_generation, s.has_frame_generation);
  if (text_of(key_of(v, "vsync"), text)) {
    const struct {
      const char* name;
      int32_t code;
    } kModes[] = {{"on", 1}, {"vsync", 1}, {"off", 0}, {"immediate", 0}, {"vrr", 2}, {"adaptive", -1}};
    for (const auto& m : kModes) {
      if (text == m.name) {
        s.vsync = m.code;
        s.has_vsync = true;
      }
    }
  }
  read_bool(v, "frame_interpolation", s.frame_interpolation, s.has_frame_interpolation);
  if (const toml::value* f = key_of(v, "frame_interpolation_fps"); f && f->is_integer()) {
    const int64_t fps = f->as_integer();
    if (fps == 0 || (fps >= 90 && fps <= INT32_MAX)) {
      s.frame_interpolation_fps = static_cast<int32_t>(fps);
      s.has_frame_interpolation_fps = true;
    }
  }
  if (text_of(key_of(v, "aspect_ratio"), text) && parse_aspect_ratio(text, s.aspect_width, s.aspect_height)) {
    s.has_aspect_ratio = true;
  }
  read_bool(v, "adaptive_view", s.adaptive_view, s.has_adaptive_view);
}

void read_hotkeys(const toml::value* h, UserSettings& s) {
  read_int(h, "rewind_pad", 0, kMaxPadCode, s.rewind_pad, s.has_rewind_pad);
  read_int(h, "save_state_menu_pad", 0, kMaxPadCode, s.save_state_menu_pad, s.has_save_state_menu_pad);
  read_int(h, "fast_forward_pad", 0, kMaxPadCode, s.fast_forward_pad, s.has_fast_forward_pad);
  read_int(h, "fast_forward_toggle_pad", 0, kMaxPadCode, s.fast_forward_toggle_pad, s.has_fast_forward_toggle_pad);
  double speed = 0;
  if (number_of(key_of(h, "fast_forward_speed"), speed) && std::isfinite(speed) && speed >= 1.0 && speed <= 5.0) {
    s.fast_forward_speed = speed_tenths(speed);
    s.has_fast_forward_speed = true;
  }
  std::string mode;
  if (text_of(key_of(h, "fast_forward_mode"), mode) && (mode == "hold" || mode == "toggle")) {
    s.fast_forward_toggle = mode == "toggle";
    s.has_fast_forward_mode = true;
  }
}

void read_controller_settings(const toml::value* c, UserSettings& s) {
  for (int p = 0; p < 5; ++p) {
    const std::string n = "p" + std::to_string(p + 1);
    read_text(c, (n + "_device").c_str(), s.device[p], s.has_device[p]);
    bool analog = false;
    bool has_analog = false;
    read_bool(c, (n + "_analog").c_str(), analog, has_analog);
    if (has_analog) {
      s.pad_mode[p] = analog ? 1 : 2;
      s.has_pad_mode[p] = true;
    }
    std::string mode;
    if (text_of(key_of(c, (n + "_mode").c_str()), mode)) {
      s.pad_mode[p] = pad_mode_from_settings_string(mode, 1);
      s.has_pad_mode[p] = true;
    }
    read_int(c, (n + "_deadzone").c_str(), 0, 32767, s.player_deadzone[p], s.has_player_deadzone[p]);
  }
  read_bool(c, "multitap", s.multitap, s.has_multitap);
  read_bool(c, "multitap_analog", s.multitap_analog, s.has_multitap_analog);
  read_bool(c, "jogcon_force_feedback", s.jogcon_force_feedback, s.has_jogcon_force_feedback);
  double sensitivity = 0;
  if (number_of(key_of(c, "mouse_sensitivity"), sensitivity) && sensitivity >= 0.05 && sensitivity <= 10.0) {
    s.mouse_sensitivity = sensitivity;
    s.has_mouse_sensitivity = true;
  }
  read_bool(c, "mouse_capture", s.mouse_capture, s.has_mouse_capture);
  if (read_int(c, "deadzone", 0, 32767, s.deadzone, s.has_deadzone)) {
    for (int p = 0; p < 5; ++p) {
      if (s.has_player_deadzone[p]) continue;
      s.player_deadzone[p] = s.deadzone;
      s.has_player_deadzone[p] = true;
    }
  }
}

// The value text of an extra setting as its kind reads it from the file.
bool extra_text(const PlayerSettingSpec& row, const toml::value& v, std::string& out) {
  switch (row.kind) {
    case 0:
      if (!v.is_boolean()) return false;
      out = v.as_boolean() ? "true" : "false";
      return true;
    case 3:
    case 4:
      return text_of(&v, out);
    case 5:
      if (text_of(&v, out)) return true;
      [[fallthrough]];
    case 1:
    case 2:
      if (v.is_integer()) {
        out = std::to_string(v.as_integer());
        return true;
      }
      if (v.is_floating()) {
        out = player_setting_text(v.as_floating());
        return true;
      }
      return false;
    default:
      return false;
  }
}

void read_file(const toml::value& root, UserSettings& s) {
  if (const toml::value* f = key_of(&root, "settings_format");
      f && f->is_integer() && f->as_integer() >= 1 && f->as_integer() <= 999) {
    s.settings_format = static_cast<int32_t>(f->as_integer());
  }
  read_video_settings(section(root, "video"), s);
  read_hotkeys(section(root, "hotkeys"), s);
  const toml::value* launcher = section(root, "launcher");
  read_bool(launcher, "skip_launcher", s.skip_launcher, s.has_skip_launcher);
  const toml::value* netplay = section(root, "netplay");
  read_text(netplay, "player_name", s.player_name, s.has_player_name);
  read_text(netplay, "lobby_url", s.lobby_url, s.has_lobby_url);
  read_text(section(root, "bios"), "path", s.bios_path, s.has_bios_path);
  const toml::value* disc = section(root, "disc");
  read_text(disc, "path", s.disc_path, s.has_disc_path);
  if (const toml::value* sel = key_of(disc, "selected"); sel && sel->is_integer() && sel->as_integer() <= INT32_MAX) {
    s.disc_selected = sel->as_integer() < 2 ? 1 : static_cast<int32_t>(sel->as_integer());
    s.has_disc_selected = true;
  }
  const toml::value* memcard = section(root, "memcard");
  read_text(memcard, "dir", s.memcard_dir, s.has_memcard_dir);
  read_text(memcard, "card1", s.card1_path, s.has_card1_path);
  read_text(memcard, "card2", s.card2_path, s.has_card2_path);
  read_bool(memcard, "enable1", s.card1_enabled, s.has_card1_enabled);
  read_bool(memcard, "enable2", s.card2_enabled, s.has_card2_enabled);
  read_text(section(root, "localization"), "language", s.language, s.has_language);
  const toml::value* morvel = section(root, "morvel_timing");
  std::string mode;
  if (text_of(key_of(morvel, "mode"), mode)) {
    mode = config_read::ascii_lower(mode);
    for (const char* known : {"off", "easy", "stock", "medium", "permissive", "custom"}) {
      if (mode == known) {
        s.morvel_mode = mode;
        s.has_morvel_mode = true;
      }
    }
  }
  read_int(morvel, "extra_early", 0, 60, s.morvel_extra_early, s.has_morvel_extra_early);
  read_int(morvel, "extra_late", 0, 60, s.morvel_extra_late, s.has_morvel_extra_late);
  read_controller_settings(section(root, "controller"), s);

  for (const PlayerSettingSpec& row : kExtraPlayerSettings) {
    const toml::value* v = key_of(section(root, row.section), row.key);
    std::string text;
    if (v && extra_text(row, *v, text) && player_setting_valid(row, text)) {
      s.player_settings[player_setting_id(row)] = std::move(text);
    }
  }
}

// ---- Writing. Numbers use the "C" locale's texts whatever the process
// locale is.

std::string number_text(double v, std::chars_format format, int precision) {
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, format, precision);
  return std::string(buf, r.ptr);
}

// The stream's default form: six significant digits, 1.0 written 1.
std::string default_double(double v) { return number_text(v, std::chars_format::general, 6); }

// A TOML basic string. Every control character becomes an escape, and a byte
// that is not part of well-formed UTF-8 becomes U+FFFD: TOML readers refuse
// both raw, and the file must stay readable.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = bytes[i];
    if (c >= 0x80) {
      const std::size_t n = config_read::utf8_length(bytes + i, text.size() - i);
      if (n == 0) {
        out += "\\uFFFD";
        ++i;
      } else {
        out.append(text, i, n);
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{:04X}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  return out + "\"";
}

const char* boolean(bool b) { return b ? "true" : "false"; }

// A decimal integer or float exactly as TOML writes one (no leading zeros,
// digits on both sides of a point), so it can be written unquoted.
bool toml_decimal(const std::string& t) {
  std::size_t i = 0;
  const std::size_t n = t.size();
  const auto digits = [&] {
    const std::size_t start = i;
    while (i < n && t[i] >= '0' && t[i] <= '9') ++i;
    return i - start;
  };
  if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
  if (i < n && t[i] == '0') {
    ++i;
    if (i < n && t[i] >= '0' && t[i] <= '9') return false;
  } else if (digits() == 0) {
    return false;
  }
  if (i < n && t[i] == '.') {
    ++i;
    if (digits() == 0) return false;
  }
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  return i == n;
}

bool has_row_entry(const UserSettings& s, const char* section_name) {
  for (const PlayerSettingSpec& row : kExtraPlayerSettings) {
    if (std::strcmp(row.section, section_name) == 0 && s.player_settings.count(player_setting_id(row))) return true;
  }
  return false;
}

void write_extras(std::string& out, const UserSettings& s, const char* section_name) {
  for (const PlayerSettingSpec& row : kExtraPlayerSettings) {
    if (std::strcmp(row.section, section_name) != 0) continue;
    const auto it = s.player_settings.find(player_setting_id(row));
    if (it == s.player_settings.end() || !player_setting_valid(row, it->second)) continue;
    const std::string& value = it->second;
    out += row.key;
    out += " = ";
    if (row.kind == 0) {
      out += value;
    } else if (row.kind == 1 || row.kind == 2) {
      out += toml_decimal(value) ? value : player_setting_text(c_strtod(value.c_str(), nullptr));
    } else {
      out += quoted(value);
    }
    out += '\n';
  }
}

struct Writer {
  std::string& out;
  void line(const char* key, const std::string& value) {
    out += key;
    out += value;
    out += '\n';
  }
  void header(const char* name) {
    out += "\n[";
    out += name;
    out += "]\n";
  }
};

}  // namespace

UserSettings load_user_settings(const fs::path& file) {
  UserSettings s;
  if (file.empty()) return s;
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) {
    // Only a file that does not exist gives a record that may be saved.
    s.syntax_error = errno != ENOENT;
    return s;
  }
  if (!S_ISREG(st.st_mode)) {
    s.syntax_error = true;
    return s;
  }
  toml::value root;
  try {
    root = config_read::parse_file(file);
  } catch (...) {
    s.syntax_error = true;
    return s;
  }
  read_file(root, s);
  return s;
}

std::string relative_to_folder(const fs::path& target, const fs::path& folder, const fs::path& root) {
  if (target.empty() || folder.empty() || !target.has_root_directory()) return target.string();
  std::error_code ec;
  const fs::path canonical_folder = fs::weakly_canonical(folder, ec);
  if (ec) return target.string();
  const fs::path canonical_target = fs::weakly_canonical(target, ec);
  if (ec) return target.string();
  const auto usable = [](const fs::path& rel) { return !rel.empty() && !rel.has_root_directory(); };
  const fs::path rel = canonical_target.lexically_relative(canonical_folder);
  if (usable(rel) && *rel.begin() != "..") return rel.string();
  if (usable(rel) && !root.empty()) {
    const fs::path canonical_root = fs::weakly_canonical(root, ec);
    if (!ec && canonical_folder.parent_path() == canonical_root) {
      const fs::path under_root = canonical_target.lexically_relative(canonical_root);
      if (usable(under_root) && *under_root.begin() != "..") return rel.string();
    }
  }
  return target.string();
}

std::string user_settings_text(const fs::path& file, const UserSettings& s) {
  std::string out;
  out.reserve(4096);
  Writer w{out};
  const fs::path folder = file.parent_path();
  const auto stored = [&](const fs::path& p, const fs::path& root) { return quoted(relative_to_folder(p, folder, root)); };

  out += "# kelvantor user settings - written by the launcher. Safe to hand-edit.\n"
         "# Overrides the bundled game.toml; the command line overrides this file.\n"
         "\n"
         "settings_format = 2\n"
         "\n"
         "[video]\n";
  if (s.has_renderer) w.line("renderer          = ", s.renderer == 2 ? "\"vulkan\"" : s.renderer == 1 ? "\"opengl\"" : "\"software\"");
  if (s.has_window_width) w.line("window_width      = ", std::to_string(s.window_width));
  if (s.has_fov_scale) w.line("fov_scale         = ", default_double(s.fov_scale));
  if (s.has_auto_skip_fmv) w.line("auto_skip_fmv     = ", boolean(s.auto_skip_fmv));
  if (s.has_fast_boot) w.line("fast_boot         = ", boolean(s.fast_boot));
  if (s.has_bios_hle) w.line("bios_hle          = ", boolean(s.bios_hle));
  if (s.has_fullscreen) w.line("fullscreen        = ", std::to_string(s.fullscreen));
  if (s.has_low_latency_input) w.line("low_latency_input = ", boolean(s.low_latency_input));
  if (s.has_render_thread) w.line("render_thread = ", boolean(s.render_thread));
  if (s.has_present_thread) w.line("present_thread = ", boolean(s.present_thread));
  if (s.has_frame_generation) w.line("frame_generation = ", boolean(s.frame_generation));
  if (s.has_vsync) {
    w.line("vsync             = ", s.vsync == 0  ? "\"immediate\""
                                   : s.vsync < 0 ? "\"adaptive\""
                                   : s.vsync == 2 ? "\"vrr\""
                                                  : "\"on\"");
  }
  if (s.has_frame_interpolation) w.line("frame_interpolation = ", boolean(s.frame_interpolation));
  if (s.has_frame_interpolation_fps) w.line("frame_interpolation_fps = ", std::to_string(s.frame_interpolation_fps));
  if (s.has_aspect_ratio) {
    w.line("aspect_ratio      = ", quoted(std::to_string(s.aspect_width) + ":" + std::to_string(s.aspect_height)));
  }
  if (s.has_adaptive_view) w.line("adaptive_view     = ", boolean(s.adaptive_view));
  write_extras(out, s, "video");

  for (const char* name : {"runtime", "audio"}) {
    if (!has_row_entry(s, name)) continue;
    w.header(name);
    write_extras(out, s, name);
  }

  if (s.has_rewind_pad || s.has_save_state_menu_pad || s.has_fast_forward_speed || s.has_fast_forward_mode ||
      s.has_fast_forward_pad || s.has_fast_forward_toggle_pad) {
    w.header("hotkeys");
    if (s.has_rewind_pad) w.line("rewind_pad = ", std::to_string(s.rewind_pad));
    if (s.has_save_state_menu_pad) w.line("save_state_menu_pad = ", std::to_string(s.save_state_menu_pad));
    if (s.has_fast_forward_speed) {
      double v = s.fast_forward_speed;
      v = !std::isfinite(v) ? 4.0 : speed_tenths(v < 1.0 ? 1.0 : v > 5.0 ? 5.0 : v);
      w.line("fast_forward_speed = ", default_double(v));
    }
    if (s.has_fast_forward_mode) w.line("fast_forward_mode = ", s.fast_forward_toggle ? "\"toggle\"" : "\"hold\"");
    if (s.has_fast_forward_pad) w.line("fast_forward_pad = ", std::to_string(s.fast_forward_pad));
    if (s.has_fast_forward_toggle_pad) w.line("fast_forward_toggle_pad = ", std::to_string(s.fast_forward_toggle_pad));
  }
  if (s.has_skip_launcher) {
    w.header("launcher");
    w.line("skip_launcher = ", boolean(s.skip_launcher));
  }
  const bool name = s.has_player_name && !s.player_name.empty();
  const bool lobby = s.has_lobby_url && !s.lobby_url.empty();
  if (name || lobby) {
    w.header("netplay");
    if (name) w.line("player_name = ", quoted(s.player_name));
    if (lobby) w.line("lobby_url = ", quoted(s.lobby_url));
  }
  if (s.has_bios_path) {
    w.header("bios");
    w.line("path = ", stored(s.bios_path, fs::path()));
  }
  if (s.has_disc_path || s.has_disc_selected) {
    w.header("disc");
    if (s.has_disc_path) w.line("path = ", stored(s.disc_path, fs::path()));
    if (s.has_disc_selected) w.line("selected = ", std::to_string(s.disc_selected));
  }
  if (s.has_memcard_dir || s.has_card1_path || s.has_card2_path || s.has_card1_enabled || s.has_card2_enabled) {
    w.header("memcard");
    if (s.has_memcard_dir) w.line("dir     = ", stored(s.memcard_dir, g_user_settings_install_root));
    if (s.has_card1_path) w.line("card1   = ", stored(s.card1_path, g_user_settings_install_root));
    if (s.has_card2_path) w.line("card2   = ", stored(s.card2_path, g_user_settings_install_root));
    if (s.has_card1_enabled) w.line("enable1 = ", boolean(s.card1_enabled));
    if (s.has_card2_enabled) w.line("enable2 = ", boolean(s.card2_enabled));
  }

  bool any_player = false;
  for (int p = 0; p < 5; ++p) any_player = any_player || s.has_device[p] || s.has_pad_mode[p] || s.has_player_deadzone[p];
  if (has_row_entry(s, "controller") || any_player || s.has_deadzone || s.has_multitap || s.has_multitap_analog ||
      s.has_jogcon_force_feedback || s.has_mouse_sensitivity || s.has_mouse_capture) {
    w.header("controller");
    write_extras(out, s, "controller");
    for (int p = 0; p < 5; ++p) {
      const std::string n = "p" + std::to_string(p + 1);
      if (s.has_device[p]) w.line((n + "_device = ").c_str(), quoted(s.device[p]));
      if (s.has_pad_mode[p]) w.line((n + "_mode   = ").c_str(), quoted(pad_mode_to_string(s.pad_mode[p])));
      if (s.has_player_deadzone[p]) w.line((n + "_deadzone = ").c_str(), std::to_string(s.player_deadzone[p]));
    }
    if (s.has_multitap) w.line("multitap  = ", boolean(s.multitap));
    if (s.has_multitap_analog) w.line("multitap_analog = ", boolean(s.multitap_analog));
    if (s.has_jogcon_force_feedback) w.line("jogcon_force_feedback = ", boolean(s.jogcon_force_feedback));
    if (s.has_mouse_sensitivity) {
      w.line("mouse_sensitivity = ", number_text(s.mouse_sensitivity, std::chars_format::fixed, 3));
    }
    if (s.has_mouse_capture) w.line("mouse_capture = ", boolean(s.mouse_capture));
    if (s.has_deadzone || s.has_player_deadzone[0]) {
      w.line("deadzone  = ", std::to_string(s.has_player_deadzone[0] ? s.player_deadzone[0] : s.deadzone));
    }
  }
  if (s.has_language) {
    w.header("localization");
    w.line("language = ", quoted(s.language));
  }
  if (s.has_morvel_mode || s.has_morvel_extra_early || s.has_morvel_extra_late) {
    w.header("morvel_timing");
    if (s.has_morvel_mode) w.line("mode = ", quoted(s.morvel_mode));
    if (s.has_morvel_extra_early) w.line("extra_early = ", std::to_string(s.morvel_extra_early));
    if (s.has_morvel_extra_late) w.line("extra_late = ", std::to_string(s.morvel_extra_late));
  }
  return out;
}

// ---- Publishing.

namespace {

int sys_open_exclusive(const char* path) { return ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644); }
long sys_write(int fd, const void* data, std::size_t size) { return static_cast<long>(::write(fd, data, size)); }
int sys_flush(int fd) { return ::fsync(fd); }
int sys_close(int fd) { return ::close(fd); }
int sys_rename(const char* from, const char* to) { return ::rename(from, to); }
long sys_read(int fd, void* data, std::size_t size) { return static_cast<long>(::read(fd, data, size)); }

constexpr UserSettingsFileOps kSystemOps = {sys_open_exclusive, sys_write, sys_flush, sys_close, sys_rename,
                                            sys_read};
UserSettingsFileOps s_ops = kSystemOps;

bool write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    errno = 0;
    const long n = s_ops.write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

void user_settings_set_file_ops(const UserSettingsFileOps* ops) { s_ops = ops ? *ops : kSystemOps; }

UserSettingsFileOps user_settings_default_file_ops() { return kSystemOps; }

PlayerFileRead read_player_file(const fs::path& file, std::string* text) {
  text->clear();
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) return errno == ENOENT ? PlayerFileRead::missing : PlayerFileRead::failed;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return PlayerFileRead::failed;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  char buffer[1 << 16];
  while (ok) {
    errno = 0;
    const long n = s_ops.read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    text->append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!ok) text->clear();
  return ok ? PlayerFileRead::ok : PlayerFileRead::failed;
}

bool save_user_settings(const fs::path& file, const UserSettings& settings) {
  // A record read from a file that could not be read stands for nothing:
  // writing it would replace the player's file with defaults.
  if (settings.syntax_error || file.empty()) return false;
  return publish_player_file(file, user_settings_text(file, settings));
}

bool publish_player_file(const fs::path& file, const std::string& text) {
  if (file.empty()) return false;
  fs::path target = file;
  struct stat st {};
  bool existed = false;
  if (::stat(file.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return false;
    existed = true;
    // Replace the file a link points at, not the link.
    std::error_code ec;
    target = fs::canonical(file, ec);
    if (ec) return false;
  } else if (errno != ENOENT) {
    return false;
  }
  if (!target.parent_path().empty()) {
    std::error_code ignored;
    fs::create_directories(target.parent_path(), ignored);
  }

  static std::atomic<unsigned> serial{0};
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = target.string() + fmt::format(".tmp-{}-{}", ::getpid(), serial++);
    fd = s_ops.open_exclusive(temp.c_str());
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  if (existed) (void)::fchmod(fd, st.st_mode & 07777);
  const bool written = write_all(fd, text) && s_ops.flush(fd) == 0;
  const bool closed = s_ops.close(fd) == 0;
  if (!written || !closed || s_ops.rename(temp.c_str(), target.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  // Make the rename itself durable.
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)s_ops.flush(dir);
    ::close(dir);
  }
  return true;
}

bool update_user_settings(const fs::path& file, const std::function<void(UserSettings&)>& change) {
  UserSettings s = load_user_settings(file);
  if (s.syntax_error) return false;
  if (change) change(s);
  return save_user_settings(file, s);
}

}  // namespace KelvantorV4
