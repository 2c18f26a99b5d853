// settings.toml applied at start, in its fixed order.
#include "app/settings_apply.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

#include "app/command_line.h"
#include "app/discovery.h"
#include "app/runtime_resolve.h"
#include "app/start_status.h"
#include "config/game_options.h"
#include "config/player_settings_launch.h"
#include "core/env.h"
#include "core/gte_projection.h"
#include "debug/crash_trace.h"
#include "devices/sio.h"
#include "host/frame_steps.h"
#include "host/live_settings.h"
#include "host/mod_presentation.h"
#include "host/pad_sampling.h"
#include "host/player_devices.h"
#include "host/present_cadence.h"
#include "host/rumble.h"
#include "host/smooth_60.h"
#include "host/video_resolution.h"
#include "host/video_settings.h"
#include "mods/game_options.h"

std::filesystem::path g_lnch_settings_path;
std::string g_lnch_lobby_url;
int32_t g_video_win_w = 0;
bool g_lnch_multitap_analog = true;

namespace {

namespace fs = std::filesystem;

}  // namespace

bool pad_hotkey_code_valid(int32_t code) {
  return code == 0 || (code >= 1 && code <= 26) || (code >= 100 && code <= 111) || code > 1000;
}

double fast_forward_speed_clamp(double speed) {
  if (!std::isfinite(speed)) return 4.0;
  if (speed < 1.0) speed = 1.0;
  if (speed > 5.0) speed = 5.0;
  return std::floor(speed * 10.0 + 0.5) / 10.0;
}

fs::path set_broken_settings_aside(const fs::path &file) {
  const fs::path bad = fs::path(file.string() + ".bad");
  std::error_code ec;
  // One rename: it replaces an older ".bad" in the same step.
  fs::rename(file, bad, ec);
  const fs::path now = ec ? file : bad;
  const std::string text =
      std::string(
          "settings.toml has a TOML syntax error, so ALL settings in it were ignored this run (renderer, "
          "BIOS/disc paths, everything).\n\n") +
      (ec ? "The broken file was left at:\n" : "The broken file was preserved as:\n") + now.string() +
      "\n\nFix the syntax error and restore the file, or set your options again from the launcher (a fresh "
      "settings.toml will be written).";
  launcher_warning("Settings file ignored", text);
  return now;
}

double fov_scale_with_env(double scale) {
  const char *env = std::getenv("PSX_GTE_FOV_SCALE");
  if (!env) return scale;
  double v = 0.0;
  if (psx_projection_scale_parse(env, &v)) return v;
  std::fprintf(stderr, "kelvantor: PSX_GTE_FOV_SCALE=\"%s\" ignored (must be a number > 0 and <= 8)\n", env);
  return scale;
}

void apply_video_timing_env() {
  long v = 0;
  if (env_long_prefix_if_set("PSX_LOW_LATENCY_INPUT", &v)) g_low_latency_input = v != 0 ? 1 : 0;
  if (env_long_prefix_if_set("PSX_VSYNC", &v)) g_video_vsync = static_cast<int32_t>(v);
  if (env_long_prefix_if_set("PSX_SMOOTH_60FPS", &v)) g_smooth_60fps = v != 0 ? 1 : 0;
  if (env_long_prefix_if_set("PSX_FRAME_INTERPOLATION", &v)) g_frame_interpolation = v != 0 ? 1 : 0;
  if (env_long_prefix_if_set("PSX_FRAME_INTERPOLATION_FPS", &v) && (v == 0 || v >= 90))
    g_frame_interpolation_fps = static_cast<int32_t>(v);
}

PadModeLock pad_mode_lock(bool locked, const int32_t title_mode[2], const int32_t player_mode[2],
                          bool multitap_analog) {
  PadModeLock r{{player_mode[0], player_mode[1]}, false, multitap_analog};
  if (!locked) return r;
  r.mode[0] = title_mode[0];
  r.mode[1] = title_mode[1];
  if (r.mode[0] == 2 && r.mode[1] == 2) {
    r.force_digital = true;
    r.multitap_analog = false;
  }
  return r;
}

int32_t clamp_disc_index(int32_t stored, size_t count) {
  if (stored < 2 || count == 0) return 1;
  return static_cast<size_t>(stored) > count ? static_cast<int32_t>(count) : stored;
}

int arm_game_options(const TitleState &title, const std::string &memcard_dir) {
  if (!title.active) return 0;
  const fs::path file = fs::path(title.config_path).parent_path() / "game_options.toml";
  try {
    const KelvantorV4::GameOptions options = KelvantorV4::load_game_options(file);
    if (options.empty()) return 0;
    std::vector<uint32_t> addrs;
    std::vector<uint8_t> sizes;
    std::vector<const char *> names;
    std::vector<int32_t> mins, maxs;
    for (const KelvantorV4::GameOption &o : options) {
      addrs.push_back(o.addr);
      sizes.push_back(static_cast<uint8_t>(o.size));
      names.push_back(o.name.c_str());
      auto clamp32 = [](int64_t v) {
        return static_cast<int32_t>(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, v)));
      };
      mins.push_back(o.has_range ? clamp32(o.min) : INT32_MIN);
      maxs.push_back(o.has_range ? clamp32(o.max) : INT32_MAX);
    }
    const std::string stem = title.expected_serial.empty() ? "game" : title.expected_serial;
    const std::string path = (fs::path(memcard_dir) / (stem + ".options")).string();
    const int armed = game_options_configure(path.c_str(), addrs.data(), sizes.data(), names.data(), mins.data(),
                                             maxs.data(), static_cast<int>(addrs.size()));
    if (armed > 0) std::printf("kelvantor: game options persistence armed (%d field(s)) -> %s\n", armed, path.c_str());
    return armed;
  } catch (const std::exception &e) {
    std::printf("kelvantor: game_options.toml ignored: %s\n", e.what());
    return 0;
  }
}

int32_t settings_renderer(const KelvantorV4::UserSettings &s, bool offer_vulkan, int32_t current) {
  if (!s.renderer_unknown.empty()) {
    std::fprintf(stderr,
                 "kelvantor: settings.toml [video] renderer \"%s\" is not software, opengl or vulkan; using "
                 "software\n",
                 s.renderer_unknown.c_str());
    return 0;
  }
  if (!s.has_renderer) return current;
  if (s.renderer == 2 && !offer_vulkan) {
    std::printf(
        "kelvantor: settings requested Vulkan, but this game does not offer Vulkan in the launcher; "
        "using OpenGL.\n");
    return 1;
  }
  return s.renderer;
}

int apply_player_settings_at_start(const StartupArgs &args, const char *argv0, const TitleState &title,
                                   std::string &memcard_dir, PlayerStart &out) {
  using KelvantorV4::UserSettings;
  const fs::path exe_dir = exe_dir_from_argv(argv0);
  out.settings_path = exe_dir / "settings.toml";
  g_lnch_settings_path = out.settings_path;
  g_overlay_settings_path = out.settings_path;
  // 1.
  if (!title.name.empty()) s_picker_game_name = title.name;
  // 2. Read; extra settings go live.
  UserSettings s = KelvantorV4::load_user_settings(out.settings_path);
  g_player_title_select_allowed = g_title_select_shortcuts;
  // 3. A file that does not parse is set aside; defaults hold.
  if (s.syntax_error) {
    set_broken_settings_aside(out.settings_path);
    s = UserSettings{};
  }
  KelvantorV4::apply_extra_player_settings(s, out.keep_bios_intro, out.audio_buffer_ms);
  // 4.
  out.skip_launcher = s.has_skip_launcher && s.skip_launcher;
  s_start_interactive = startup_interactive(args, out.skip_launcher);
  // 5. Renderer.
  g_video_renderer = settings_renderer(s, title.offer_vulkan, g_video_renderer);
  // 6. Netplay name and lobby, window width.
  if (s.has_player_name && !s.player_name.empty()) out.player_name = s.player_name;
  if (s.has_lobby_url && !s.lobby_url.empty()) g_lnch_lobby_url = s.lobby_url;
  if (s.has_window_width) g_video_win_w = s.window_width;
  // 7. Field of view.
  if (s.has_fov_scale) {
    if (s.fov_scale > 0.0 && s.fov_scale <= 8.0) g_fov_scale = s.fov_scale;
    else
      std::fprintf(stderr, "kelvantor: settings.toml [video] fov_scale %g ignored (must be > 0 and <= 8)\n",
                   s.fov_scale);
  }
  g_fov_scale = fov_scale_with_env(g_fov_scale);
  // 8.
  if (s.has_auto_skip_fmv) g_auto_skip_fmv = s.auto_skip_fmv ? 1 : 0;
  if (s.has_turbo_loads && s.turbo_loads)
    std::printf(
        "kelvantor: settings.toml [video] turbo_loads = true is DEPRECATED and ignored; enable the \"Fast "
        "Loading (host pacing)\" mod instead. The stale key is dropped on the next settings save.\n");
  // 9. Fast boot and BIOS HLE.
  if (s.legacy_boot_keys_dropped)
    std::printf(
        "kelvantor: settings.toml has fast_boot or bios_hle lines but no settings_format = 2 line. The two "
        "lines are ignored and the game's own values are used. To choose a value yourself, save the "
        "settings once in the launcher and add the line again.\n");
  psx_crash_trace_note_settings(s.settings_format, 2, s.legacy_boot_keys_dropped ? 1 : 0);
  out.fast_boot = s.has_fast_boot ? s.fast_boot : title.fast_boot;
  out.bios_hle = s.has_bios_hle ? s.bios_hle : title.bios_hle;
  // 10. Window, aspect, hotkeys, fast forward.
  if (s.has_fullscreen) g_fullscreen = s.fullscreen != 0;
  if (s.has_aspect_ratio) {
    g_video_aspect_num = s.aspect_width;
    g_video_aspect_den = s.aspect_height;
  }
  const TitlePadHotkeys defaults{g_hotkey_pad_rewind, g_hotkey_pad_save_state_menu, g_hotkey_pad_fast_forward};
  auto hotkey = [](bool has, int32_t stored, int32_t fallback) {
    return has ? (pad_hotkey_code_valid(stored) ? stored : fallback) : fallback;
  };
  g_hotkey_pad_rewind = hotkey(s.has_rewind_pad, s.rewind_pad, defaults.rewind);
  g_hotkey_pad_save_state_menu = hotkey(s.has_save_state_menu_pad, s.save_state_menu_pad, defaults.save_state_menu);
  g_hotkey_pad_fast_forward = hotkey(s.has_fast_forward_pad, s.fast_forward_pad, defaults.fast_forward);
  g_hotkey_pad_fast_forward_toggle = hotkey(s.has_fast_forward_toggle_pad, s.fast_forward_toggle_pad, 0);
  if (s.has_fast_forward_speed) g_fast_forward_preference = fast_forward_speed_clamp(s.fast_forward_speed);
  if (s.has_fast_forward_mode) g_fast_forward_toggle_mode = s.fast_forward_toggle ? 1 : 0;
  // 11. BIOS: the command line wins.
  out.bios_path = args.bios_path;
  out.bios_selected = args.bios_selected;
  if (!args.bios_selected && s.has_bios_path && !s.bios_path.empty()) {
    out.bios_path = anchor_on_exe_dir(argv0, s.bios_path).string();
    out.bios_selected = true;
  }
  // 12. Disc.
  const std::vector<std::string> &list = title.build_discs;
  out.disc = title.configured_disc;
  if (!args.disc_path && s.has_disc_path)
    out.disc = s.disc_path.empty() ? std::string()
                                   : normalize_disc_path_for_launch(anchor_on_exe_dir(argv0, s.disc_path).string());
  if (!list.empty() && s.has_disc_selected) {
    out.disc_selected = clamp_disc_index(s.disc_selected, list.size());
    out.has_disc_selected = true;
  }
  if (!args.disc_path && list.size() >= 2) {
    if (!out.has_disc_selected) {
      const int at = roster_index_for_disc(list, out.disc);
      if (at >= 0) out.disc_selected = at + 1;
    } else {
      const std::string picked = resolve_selected_disc(list, out.disc_selected, out.disc);
      if (!picked.empty()) out.disc = normalize_disc_path_for_launch(picked);
    }
  }
  // 13. Memory cards, JogCon, multitap, language, players, mouse.
  if (s.has_memcard_dir && !s.memcard_dir.empty()) memcard_dir = anchor_card_path(argv0, s.memcard_dir).string();
  if (s.has_card1_path) out.card_path[0] = anchor_card_path(argv0, s.card1_path).string();
  if (s.has_card2_path) out.card_path[1] = anchor_card_path(argv0, s.card2_path).string();
  out.card_enabled[0] = !s.has_card1_enabled || s.card1_enabled;
  out.card_enabled[1] = !s.has_card2_enabled || s.card2_enabled;
  out.jogcon_ffb = s.has_jogcon_force_feedback ? s.jogcon_force_feedback : title.jogcon_ffb;
  out.multitap_analog = title.multitap_analog;
  if (s.has_multitap_analog) {
    out.multitap_analog = s.multitap_analog;
    sio_set_multitap_analog(s.multitap_analog ? 1 : 0);
  }
  g_lnch_multitap_analog = out.multitap_analog;
  out.language = s.has_language ? s.language : title.language;
  for (int p = 0; p < 2; ++p) {
    out.device[p] = s.has_device[p] ? s.device[p] : title.device[p];
    out.pad_mode[p] = s.has_pad_mode[p] ? s.pad_mode[p] : title.pad_mode[p];
    out.deadzone[p] = s.has_player_deadzone[p] ? s.player_deadzone[p] : s.has_deadzone ? s.deadzone : title.deadzone[p];
  }
  if (s.has_mouse_sensitivity) g_mouse_sensitivity = s.mouse_sensitivity;
  if (s.has_mouse_capture) g_mouse_capture_wanted = s.mouse_capture;
  // 14. Players, pipeline switches.
  g_offline_pad_count = title.players < 2 ? 1 : 2;
  if (s.has_low_latency_input) g_low_latency_input = s.low_latency_input ? 1 : 0;
  if (s.has_render_thread) g_render_thread = s.render_thread ? 1 : 0;
  if (s.has_present_thread) g_present_thread = s.present_thread ? 1 : 0;
  if (s.has_frame_generation) g_frame_generation = s.frame_generation ? 1 : 0;
  if (s.has_vsync) g_video_vsync = s.vsync;
  if (s.has_frame_interpolation) g_frame_interpolation = s.frame_interpolation ? 1 : 0;
  if (s.has_frame_interpolation_fps) g_frame_interpolation_fps = s.frame_interpolation_fps;
  // 15. The title's pad-mode lock.
  g_controller_mode_locked = title.mode_locked ? 1 : 0;
  const PadModeLock lock = pad_mode_lock(title.mode_locked, title.pad_mode, out.pad_mode, out.multitap_analog);
  out.pad_mode[0] = lock.mode[0];
  out.pad_mode[1] = lock.mode[1];
  g_force_digital_pads = lock.force_digital ? 1 : 0;
  if (lock.force_digital) {
    out.multitap_analog = false;
    g_lnch_multitap_analog = false;
    sio_set_multitap_analog(0);
  }
  // 16. Values the mods own now.
  if (g_auto_skip_fmv) {
    std::printf("kelvantor: Skip FMVs is mod-owned on PSX; ignoring the legacy Settings value\n");
    g_auto_skip_fmv = 0;
  }
  if (g_turbo_loads_enabled) {
    std::printf("kelvantor: Turbo loads is mod-owned on PSX; ignoring the legacy value\n");
    g_turbo_loads_enabled = 0;
  }
  // 17. Environment overrides.
  apply_video_timing_env();
  // 18. --memcard-dir replaces the folder and both card paths.
  if (args.memcard_dir) {
    fs::path dir = fs::path(*args.memcard_dir);
    if (dir.is_relative()) dir = exe_dir / dir;
    dir = dir.lexically_normal();
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(dir)) {
      const std::string err = ec ? ec.message() : std::strerror(ENOTDIR);
      std::fprintf(stderr, "kelvantor: cannot create --memcard-dir %s: %s\n", dir.c_str(), err.c_str());
      refuse_start("memcard_dir", "Save folder could not be created",
                   "The folder for memory cards could not be created, so the game cannot start.\n\n" + dir.string() +
                       "\n\n" + err,
                   player_message_seq());
      return 1;
    }
    std::printf("kelvantor: CLI writable-state directory = %s\n", dir.c_str());
    memcard_dir = dir.string();
    out.card_path[0].clear();
    out.card_path[1].clear();
  } else if (!memcard_dir.empty()) {
    memcard_dir = anchor_card_path(argv0, memcard_dir).string();
  }
  // 19.
  if (memcard_dir.empty()) memcard_dir = exe_dir.string();
  // 20. Persistent game options.
  out.armed_game_options = arm_game_options(title, memcard_dir);
  out.settings = s;
  return -1;
}
