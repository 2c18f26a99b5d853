// The per-title configuration applied at start, in its fixed order.
#include "app/title_apply.h"

#include <SDL3/SDL.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "app/command_line.h"
#include "app/disc_relocation.h"
#include "app/discovery.h"
#include "app/launcher_bridge.h"
#include "app/runtime_resolve.h"
#include "app/start_status.h"
#include "app/startup.h"
#include "app/title_handoff.h"
#include "app/title_ws_cull.h"
#include "cdrom/disc_launch.h"
#include "config/config_hash.h"
#include "config/user_settings.h"
#include "core/cycles.h"
#include "core/dirty_ram.h"
#include "core/env.h"
#include "core/gte_projection.h"
#include "core/hash.h"
#include "core/idle_skip.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "core/text.h"
#include "debug/crash_trace.h"
#include "devices/sio.h"
#include "host/depth24_present.h"
#include "host/frame_steps.h"
#include "host/input_config.h"
#include "host/live_settings.h"
#include "host/pad_sampling.h"
#include "host/present_cadence.h"
#include "host/present_gl.h"
#include "host/rumble.h"
#include "host/video_resolution.h"
#include "host/video_settings.h"
#include "state/stateio_digest.h"
#include "ui_ingame/text_xlate.h"

int32_t g_title_direct_shortcut = -1;
int32_t g_title_direct_button = -1;
int32_t g_force_digital_pads = 0;
bool g_netplay_content_negotiation = false;
std::vector<std::pair<std::string, std::string>> g_disc_serials;
std::string g_active_config_path;

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kSegmentMask = 0x1FFFFFFFu;

std::string disc_serial_key(const fs::path &p) {
  std::string s = p.stem().string();
  s = text_to_upper(s);
  return s;
}

// Guest RAM words for the guest-cycle-scale RAM gate.
uint32_t gcs_ram_reader(uint32_t address, uint32_t width) {
  if (width == 1) return psx_read_byte(address);
  if (width == 2) return psx_read_half(address);
  return psx_read_word(address);
}

// Step 6: the relocation file of a resumed recording. Each relocated image
// must have the full-image digest the file names, as the input-route service
// computes it.
bool relocate_discs(const StartupArgs &args, const std::string &config_path) {
  const char *state = std::getenv("PSX_TAS_RESUME_STATE");
  const char *compatible = std::getenv("PSX_TAS_RESUME_COMPATIBLE_BUILD");
  const char *relocation = std::getenv("PSX_TAS_RESUME_DISC_RELOCATION");
  const char *route = std::getenv("PSX_INPUT_ROUTE_FILE");
  if (!state || !*state || !compatible || std::strcmp(compatible, "1") != 0 || !args.disc_path || !route || !*route)
    return false;
  char config_digest[65], route_digest[65];
  if (!source_stateio_file_sha256(config_path.c_str(), config_digest) || !source_stateio_route_sha256(route_digest))
    return false;
  const psx_tas_disc_relocation::DigestFn digest = psx_tas_disc_relocation::asset_digest;
  std::vector<std::string> relocated;
  if (!psx_tas_disc_relocation::load(relocation, config_digest, route_digest, g_disc_metadata_roster,
                                     normalize_disc_path_for_launch(*args.disc_path), digest, &relocated))
    return false;
  g_disc_metadata_roster = relocated;
  return true;
}

}  // namespace

const char *const kBareDiscLine =
    "kelvantor: no game.toml beside the program or in a folder above it: running the disc bare; save states, "
    "rewind, replays, widescreen tables, text translation and compiled modules are off\n";

void title_apply_cpu_present_env() {
  if (env_flag_set_not_zero("PSX_GL_FORCE_CPU_PRESENT")) g_gl_fbo_present = 1;
}

bool choose_title_config(const StartupArgs &args, const char *argv0, bool regional, std::string &out) {
  out.clear();
  std::error_code ec;
  if (args.game_path) {
    const fs::path p(*args.game_path);
    if (p.is_absolute()) {
      out = p.string();
    } else {
      const fs::path found = resolve_existing_runtime_path(*args.game_path, argv0);
      out = found.empty() ? *args.game_path : found.string();
    }
  } else if (regional) {
    const fs::path own = exe_dir_from_argv(argv0) / "game.toml";
    if (!fs::is_regular_file(own, ec)) {
      std::fprintf(stderr, "Missing regional backend game.toml\n");
      return false;
    }
    out = own.string();
  } else {
    const fs::path exe = exe_file_from_argv(argv0);
    if (!exe.empty()) {
      std::string stem = exe.filename().string();
      if (stem.size() > 4 && stem.compare(stem.size() - 4, 4, ".exe") == 0) stem.resize(stem.size() - 4);
      const fs::path own = exe_dir_from_argv(argv0) / (stem + ".game.toml");
      if (fs::is_regular_file(own, ec)) out = own.string();
    }
    if (out.empty()) out = resolve_existing_runtime_path("game.toml", argv0).string();
    if (out.empty()) std::fputs(kBareDiscLine, stderr);
  }
  g_active_config_path = out;
  return true;
}

TitlePadHotkeys title_pad_hotkeys(bool select_shortcuts, const std::string &shortcut, const std::string &button) {
  TitlePadHotkeys h;
  if (!select_shortcuts) {
    h.select_shortcuts = 0;
    h.rewind = h.save_state_menu = h.fast_forward = 0;
  }
  if (shortcut.empty()) return h;
  static const char *const kShortcuts[] = {"rewind", "save_state_menu", "fast_forward", "fast_forward_toggle"};
  int which = -1;
  for (int i = 0; i < 4; ++i)
    if (shortcut == kShortcuts[i]) which = i;
  const int b = button.empty() ? -1 : static_cast<int>(SDL_GetGamepadButtonFromString(button.c_str()));
  if (which < 0 || b < 0 || b >= 26) {
    std::fprintf(stderr, "kelvantor: [controller] direct_shortcut '%s' / button '%s' not recognised; ignored\n",
                 shortcut.c_str(), button.c_str());
    return h;
  }
  h.direct_shortcut = which;
  h.direct_button = b;
  const int32_t code = 1000 + (1 << b);
  int32_t *slots[] = {&h.rewind, &h.save_state_menu, &h.fast_forward, &h.fast_forward_toggle};
  *slots[which] = code;
  return h;
}

OverlayRegion title_overlay_region(OverlayRegion current, uint32_t text_start, uint32_t text_size, bool has_floor,
                                   uint32_t floor, const char *env) {
  OverlayRegion r = current;
  const uint32_t s = text_start & kSegmentMask;
  const uint32_t e = (text_start + text_size) & kSegmentMask;
  if (e >= 0x10001u) r.floor = e;
  if (s >= 0x10001u && s < r.floor) r.text_lo = s;
  if (has_floor && (floor & kSegmentMask) >= 0x10000u) r.floor = floor & kSegmentMask;
  if (env && *env) {
    const uint32_t v = static_cast<uint32_t>(std::strtoul(env, nullptr, 0)) & kSegmentMask;
    if (v >= 0x10000u) r.floor = v;
  }
  return r;
}

std::string title_idle_skip_lines(bool enabled, bool ext, int configure_result, size_t listed_sites, bool env_set,
                                  bool ext_env_set) {
  char line[256];
  std::snprintf(line, sizeof line, "kelvantor: idle_skip %s%s\n", enabled ? "enabled" : "disabled",
                configure_result >= 0 ? " (build-selected wait family)"
                : env_set             ? " (environment override)"
                                      : "");
  std::string text = line;
  if (enabled && ext) {
    const size_t count = configure_result >= 0 ? static_cast<size_t>(configure_result) : listed_sites;
    std::snprintf(line, sizeof line, "kelvantor: idle_skip store-counter loops on%s, %zu audited site(s)%s\n",
                  ext_env_set ? " (environment override)" : "", count,
                  count == 0 ? " -- none listed, so nothing is skipped" : "");
    text += line;
  }
  return text;
}

uint32_t title_guest_cycle_scale(int32_t file_scale, const char *env) {
  uint32_t scale = file_scale >= 1 ? static_cast<uint32_t>(file_scale) : 1u;
  if (env && *env) {
    char *end = nullptr;
    const unsigned long v = std::strtoul(env, &end, 10);
    if (end != env && v >= 1 && v <= 0xFFFFFFFFul) scale = static_cast<uint32_t>(v);
  }
  return scale;
}

bool title_guest_cycle_scale_batch(bool file_flag, const char *env) { return env ? env[0] == '1' : file_flag; }

int load_and_apply_title(const std::string &path, const StartupArgs &args, TitleState &title) {
  // A configuration that cannot be read, the title's translation tables
  // included, refuses the start.
  auto refuse = [&path](const char *error) {
    std::fprintf(stderr, "kelvantor: failed to load --game %s: %s\n", path.c_str(), error);
    const std::string message =
        "This program could not read its configuration file and cannot start.\n\n" + path + "\n\n" + error;
    psx_start_refusal_set("config_unreadable", "Configuration could not be read", message.c_str());
    std::fprintf(stderr, "kelvantor: start refused (%s)\n", "config_unreadable");
    psx_crash_trace_set_exit_origin("start_refused");
    return 1;
  };
  KelvantorV4::GameConfig cfg;
  try {
    cfg = KelvantorV4::load_game_config(path);
  } catch (const std::exception &e) {
    return refuse(e.what());
  }
  const KelvantorV4::RuntimeConfig &rt = cfg.runtime;
  title.active = true;
  title.config_path = cfg.config_path.string();
  // 1. Title, serial, region, players, expected CRC.
  title.name = cfg.name;
  title.expected_serial = cfg.id;
  title.region = cfg.region;
  title.players = cfg.players;
  g_offline_pad_count = cfg.players < 2 ? 1 : 2;
  title.has_crc = cfg.has_disc_crc;
  title.expected_crc = cfg.disc_crc;
  // 2. Required content.
  KelvantorV4::required_disc_sha256() = cfg.required_disc_sha256;
  KelvantorV4::required_disc_fps() = cfg.required_disc_fps;
  {
    KelvantorV4::NetplayDiscExpect expect;
    expect.require_full_cue = cfg.require_cue ? 1 : 0;
    expect.required_track_count = cfg.required_tracks;
    expect.check_leadout = cfg.has_required_leadout_lba ? 1 : 0;
    expect.required_leadout_lba = cfg.required_leadout_lba;
    expect.required_toc_fingerprint = cfg.required_disc_fp;
    std::vector<std::string> roster;
    for (const fs::path &d : cfg.discs) roster.push_back(d.string());
    KelvantorV4::netplay_disc_expect_configure(expect, roster, cfg.netplay_required_disc_fps);
  }
  // 3. Netplay local viewport.
  KelvantorV4::apply_netplay_local_viewport(cfg);
  // 4. Netplay content negotiation.
  // (No mod netplay profile with a content string exists in this build.)
  g_netplay_content_negotiation = cfg.content_negotiation;
  title.content_negotiation = g_netplay_content_negotiation;
  // 5. Disc roster.
  g_disc_serials.clear();
  for (size_t i = 0; i < cfg.discs.size() && i < cfg.disc_serials.size(); ++i)
    if (!cfg.disc_serials[i].empty()) g_disc_serials.emplace_back(disc_serial_key(cfg.discs[i]), cfg.disc_serials[i]);
  g_disc_metadata_roster.clear();
  for (const fs::path &d : cfg.discs) g_disc_metadata_roster.push_back(d.string());
  // 6. A resumed recording on relocated discs.
  if (const char *relocation = std::getenv("PSX_TAS_RESUME_DISC_RELOCATION")) {
    (void)relocation;
    if (!relocate_discs(args, title.config_path)) {
      std::fprintf(stderr, "tas-stateio: disc resource relocation rejected\n");
      std::fflush(stderr);
      return 2;
    }
  }
  // 7. Route serials, the program's discs and the build's disc list.
  g_route_disc_serials = cfg.disc_serials;
  g_program_discs = cfg.program_discs;
  title.roster = g_disc_metadata_roster;
  title.program_discs = cfg.program_discs;
  title.build_discs.clear();
  if (title.program_discs.empty()) {
    title.build_discs = title.roster;
  } else {
    for (int32_t pos : title.program_discs)
      if (pos >= 1 && static_cast<size_t>(pos) <= title.roster.size())
        title.build_discs.push_back(title.roster[static_cast<size_t>(pos - 1)]);
    std::printf("kelvantor: program of a %zu-disc set; this build boots %zu of them (first: set disc %d)\n",
                title.roster.size(), title.build_discs.size(), title.program_discs.front());
  }
  if (!title.build_discs.empty()) title.configured_disc = title.build_discs.front();
  // 8. Memory-card folder, window title, language.
  if (rt.has_memcard_dir) title.memcard_dir = rt.memcard_dir.string();
  if (rt.has_window_title) title.window_title = rt.window_title;
  {
    std::string error;
    if (!text_xlate::init_checked(cfg.project_root.string().c_str(), rt.language.c_str(), &error))
      return refuse(error.c_str());
  }
  title.language = rt.language;
  title.languages.clear();
  for (const auto &l : rt.languages) title.languages.push_back(l.code);
  // 10. Deprecated load acceleration.
  if (rt.has_turbo_loads || rt.has_offer_turbo_loads) {
    std::string keys = rt.has_turbo_loads ? "turbo_loads" : "";
    if (rt.has_offer_turbo_loads) keys += std::string(keys.empty() ? "" : " / ") + "offer_turbo_loads";
    std::printf(
        "kelvantor: game.toml [runtime] %s is DEPRECATED and ignored; load acceleration is off unless the "
        "player enables the \"Fast Loading (host pacing)\" mod. Remove the key from game.toml.\n",
        keys.c_str());
  }
  if (rt.turbo_audio_sink) std::printf("kelvantor: turbo_audio_sink enabled (opt-in)\n");
  // 11. Idle skip.
  psx_idle_skip_apply_config(rt.idle_skip, rt.idle_skip_store_counters, rt.idle_skip_store_counter_sites.data(),
                             static_cast<int32_t>(rt.idle_skip_store_counter_sites.size()));
  const int wait = psx_build_idle_wait_configure();
  std::printf("%s", title_idle_skip_lines(
                        g_idle_skip_enabled == 1, g_idle_skip_ext == 1, wait, rt.idle_skip_store_counter_sites.size(),
                        std::getenv("PSX_IDLE_SKIP") != nullptr, std::getenv("PSX_IDLE_SKIP_EXT") != nullptr)
                        .c_str());
  // 12. VSync-query event horizons.
  KelvantorV4::register_vsync_query_sites(cfg);
  // 13. Video.
  g_video_depth24_trailing_margin = rt.depth24_trailing_margin;
  g_video_depth24_trailing_margin_set = rt.has_depth24_trailing_margin ? 1 : 0;
  g_video_fmv_crop = rt.fmv_crop_to_picture ? 1 : 0;
  g_video_post_aa = rt.antialiasing_mode;
  g_video_bloom = rt.bloom;
  g_video_post_shader = rt.post_shader.string();
  g_video_ss_milli = g_title_ss_milli = rt.supersample;
  g_video_fmv_chroma = rt.fmv_chroma_smoothing ? 1 : 0;
  g_video_texture_lod = rt.texture_lod;
  g_video_aniso = rt.anisotropic_filtering;
  g_video_accurate_blending = rt.accurate_blending ? 1 : 0;
  g_video_dithering = rt.dithering;
  g_video_geometry_correction = rt.geometry_correction ? 1 : 0;
  g_video_perspective_texturing = rt.perspective_texturing ? 1 : 0;
  g_video_dynres_min = rt.dynamic_resolution_min;
  g_video_match_max_lines = rt.match_display_max_lines;
  g_video_ss_disable_at_lines = rt.supersample_disable_at_lines;
  g_video_renderer = rt.renderer;
  g_video_aspect_num = rt.aspect_width;
  g_video_aspect_den = rt.aspect_height;
  // 14. Field of view, input latency, render pipeline.
  g_fov_scale = psx_projection_scale_load_config(title.config_path.c_str());
  g_low_latency_input = rt.low_latency_input ? 1 : 0;
  g_render_thread = rt.render_thread ? 1 : 0;
  g_frame_generation = rt.frame_generation ? 1 : 0;
  g_frame_generation_method = rt.frame_generation_method;
  // 15. Guest cycle scale.
  psx_guest_cycle_scale_set_gated(rt.guest_cycle_scale_gated ? 1 : 0);
  g_psx_gcs_batch = title_guest_cycle_scale_batch(rt.guest_cycle_scale_batch, std::getenv("PSX_GCS_BATCH")) ? 1 : 0;
  psx_guest_cycle_scale_ram_gate_clear();
  psx_guest_cycle_scale_set_ram_reader(gcs_ram_reader);
  for (const auto &g : rt.guest_cycle_scale_gate) psx_guest_cycle_scale_ram_gate_add(g.addr, g.size, g.mask, g.value);
  psx_guest_cycle_scale_set(title_guest_cycle_scale(rt.guest_cycle_scale, std::getenv("PSX_GUEST_CYCLE_SCALE")));
  if (const uint32_t scale = psx_guest_cycle_scale_config(); scale != 1)
    std::fprintf(stderr,
                 "[timing] guest_cycle_scale %u%s%s (instructions charge 1/%u of their guest cycles; "
                 "VBlank/timers/CD/SPU/DMA unchanged)\n",
                 scale, rt.guest_cycle_scale_gate.empty() ? "" : ", RAM gate",
                 rt.guest_cycle_scale_gated ? ", mod gate" : "", scale);
  // 16. Presentation.
  g_present_thread = rt.present_thread ? 1 : 0;
  g_video_vsync = rt.vsync;
  g_frame_interpolation = rt.frame_interpolation ? 1 : 0;
  // 17. Widescreen: the [widescreen] tables, the draw-distance clamps and
  // the mod immediates in their places.
  KelvantorV4::apply_title_widescreen(cfg);
  // 18. Sound, the title's look, JogCon.
  g_audio_spu_hq = rt.spu_hq ? 1 : 0;
  g_title_look.screen = rt.crt_filter;
  g_title_look.scanlines = rt.scanlines ? 1 : 0;
  g_title_look.scanline_pct = static_cast<int32_t>(rt.scanline_strength * 100.0 + 0.5);
  g_title_look.aa = rt.antialiasing ? 1 : 0;
  g_title_look.texfilter = rt.texture_filtering;
  g_title_look.fmv_filter = rt.fmv_filter;
  g_title_look.spu_hq = g_audio_spu_hq;
  title.offer_vulkan = rt.offer_vulkan || cfg.offer_vulkan;
  g_jogcon_ffb = rt.experimental_jogcon_force_feedback ? 1 : 0;
  g_jogcon_ffb_invert = rt.experimental_jogcon_force_feedback_invert;
  title.jogcon_ffb = rt.experimental_jogcon_force_feedback;
  if (title.jogcon_ffb)
    std::printf(
        "kelvantor: EXPERIMENTAL JogCon force feedback on by the title's default (wheels only; the player "
        "setting overrides)\n");
  // 19. Pad hotkeys.
  const TitlePadHotkeys hk = title_pad_hotkeys(rt.select_shortcuts, rt.direct_shortcut, rt.direct_shortcut_button);
  title.select_shortcuts = hk.select_shortcuts != 0;
  g_title_select_shortcuts = hk.select_shortcuts;
  g_hotkey_pad_rewind = hk.rewind;
  g_hotkey_pad_save_state_menu = hk.save_state_menu;
  g_hotkey_pad_fast_forward = hk.fast_forward;
  g_hotkey_pad_fast_forward_toggle = hk.fast_forward_toggle;
  g_title_direct_shortcut = hk.direct_shortcut;
  g_title_direct_button = hk.direct_button;
  // 20. Controllers.
  if (rt.pad_modes_given) {
    title.pad_mode[0] = rt.p1_mode;
    title.pad_mode[1] = rt.p2_mode;
  }
  if (rt.has_p1_device) title.device[0] = rt.p1_device;
  if (rt.has_p2_device) title.device[1] = rt.p2_device;
  if (rt.has_deadzone) title.deadzone[0] = title.deadzone[1] = rt.deadzone;
  if (rt.has_anti_deadzone) controller_anti_deadzone = rt.anti_deadzone;
  title.mode_locked = rt.lock_mode;
  if (rt.has_multitap_port) sio_set_multitap_port(rt.multitap_port == 2 ? 1 : 0);
  if (rt.has_multitap_analog) {
    title.multitap_analog = rt.multitap_analog;
    sio_set_multitap_analog(rt.multitap_analog ? 1 : 0);
  }
  sio_set_legacy_cfg(rt.legacy_pad_config ? 1 : 0);
  // 21. The CPU present path of the OpenGL presenter.
  title_apply_cpu_present_env();
  // 22. Install root, boot defaults, BIOS choices, thread scheduler.
  KelvantorV4::set_user_settings_install_root(cfg.project_root);
  title.fast_boot = rt.fast_boot;
  title.bios_hle = rt.bios_hle;
  s_openbios_allowed = rt.openbios;
  psx_hle_scheduler_set_default(rt.hle_scheduler ? 1 : 0);
  // 23. Overlay region.
  OverlayRegion region = title_overlay_region({g_overlay_region_floor, g_text_image_lo}, cfg.load_address,
                                              cfg.text_size, rt.has_overlay_region_floor, rt.overlay_region_floor,
                                              std::getenv("PSX_OVERLAY_REGION_FLOOR"));
  g_overlay_region_floor = region.floor;
  g_text_image_lo = region.text_lo;
  std::printf("kelvantor: overlay_region_floor = 0x%05X (game text end), text_image_lo = 0x%05X\n",
              g_overlay_region_floor, g_text_image_lo);
  // 24. The overlay-setup worker's inputs.
  title.wants_worker = rt.overlay_cache;
  if (title.wants_worker) {
    KelvantorV4::OverlaySetupInputs &in = title.worker_inputs;
    for (int i = 0; i < g_main_argc; ++i) in.args.push_back(g_main_argv[i] ? g_main_argv[i] : "");
    in.exe_dir = exe_dir_from_argv(in.args.empty() ? nullptr : in.args[0].c_str()).string();
    in.project_root = cfg.project_root.string();
    in.game_id = cfg.id;
    in.capture_history = rt.overlay_capture_history;
    in.capture_persist_dir = rt.overlay_capture_persist_dir;
    in.config_hash = KelvantorV4::overlay_codegen_config_hash(cfg);
    in.native_block = rt.overlay_native_block;
    in.backend = rt.overlay_backend;
    in.config_path = cfg.config_path.string();
    in.has_autocompile_cmd = rt.has_overlay_autocompile_cmd;
    in.has_autocompile_cmd_tcc = rt.has_overlay_autocompile_cmd_tcc;
    in.autocompile_cmd_tcc = rt.overlay_autocompile_cmd_tcc;
    in.autocompile_cmd = rt.overlay_autocompile_cmd;
  }
  title.program_file = cfg.exe.string();
  title.load_address = cfg.load_address;
  title.entry_point = cfg.entry_pc;
  // 25.
  std::printf("kelvantor: loaded game config %s (%s, %s)\n", title.config_path.c_str(), cfg.name.c_str(),
              cfg.id.c_str());
  return -1;
}
