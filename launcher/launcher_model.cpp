// The launcher model's state and lifecycle: initialisation from the port's
// records with every clamp and normalisation, commit, the view switch,
// restore-defaults, the BIOS status, memory-card inspection, the password
// reload and the small model queries.
#include "launcher/launcher_model.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/launcher_password.h"
#include "launcher/launcher_util.h"

namespace {

constexpr const char *kDefaultKeyNames[12] = {"Up", "Down", "Left", "Right", "X", "Z",
                                              "S",  "A",    "D",    "C",     "Enter", "RShift"};

// A list whose count is not positive (or whose pointer is null) is absent.
template <typename T>
void take_list(T &dst, int32_t &count, T src, int32_t src_count) {
  if (src && src_count > 0) {
    dst = src;
    count = src_count;
  } else {
    dst = nullptr;
    count = 0;
  }
}

// Members the model takes from the game information as they are, and flags
// it keeps as bytes.
#define COPY(member) m->member = g->member
#define FLAG(member) m->member = g->member ? 1 : 0

void copy_setup_flow(LauncherModel *m, const TarvicLauncherCGameInfo *g) {
  FLAG(offer_setup_flow);
  if (!m->offer_setup_flow) return;
  COPY(prepare_disc); COPY(prepare_disc_label); COPY(prepare_disc_hint); COPY(prepare_generate);
  COPY(bios_prepare); COPY(bios_prepare_title); COPY(bios_prepare_note); COPY(bios_prepare_button);
  COPY(bios_prepare_progress_label); COPY(bios_prepare_done_label); COPY(rebuild_game); COPY(pgo_optimize);
  COPY(fmv_timing_optimize); COPY(generate_label); COPY(generate_progress_label); COPY(generate_done_label);
  COPY(rebuild_progress_label); COPY(rebuild_done_label); COPY(pgo_progress_label); COPY(pgo_done_label);
  COPY(fmv_timing_progress_label); COPY(fmv_timing_done_label); FLAG(offer_generate);
  FLAG(rebuild_after_generate); FLAG(relaunch_after_build); FLAG(setup_needs_generate);
  FLAG(offer_toolchain); COPY(toolchain_is_ready); COPY(ensure_toolchain); COPY(toolchain_update_available);
  COPY(toolchain_repair_note);
  // The setup host names its generate step's button and note in its own
  // members; they stand in for the prepare texts it leaves out.
  if (empty_text(m->prepare_disc_label)) m->prepare_disc_label = g->action_label;
  if (empty_text(m->prepare_disc_hint)) m->prepare_disc_hint = g->description;
}

void copy_game_info(LauncherModel *m, const TarvicLauncherCGameInfo *g) {
  m->title = g->title ? g->title : "Unknown Game";
  m->region_label = g->region_label ? g->region_label : "";
  COPY(console_name); COPY(rom_sidecar_name); FLAG(offer_widescreen); FLAG(offer_msu1); COPY(msu1_help);
  COPY(msu1_patch_path); COPY(sram_path);
  m->sram_offered = g->sram_path ? 1 : 0;
  FLAG(offer_solar); FLAG(in_game); FLAG(offer_open_launcher); FLAG(offer_integer_scale); FLAG(offer_hdpack);
  COPY(password_text_path); COPY(password_text_label); COPY(password_save_path); COPY(password_save_label);
  COPY(password_save_size); COPY(password_save_offset); FLAG(offer_zapper);

  COPY(disc_verify); COPY(memcard_inspect); COPY(bios_verify); COPY(bios_check); COPY(bios_check_ctx);
  FLAG(host_keeps_sidecars); COPY(persist_setup); COPY(persist_setup_discs); COPY(persist_setup_ctx);
  copy_setup_flow(m, g);

  COPY(boxart_path);
  if (const char *ini = g->config_ini_path) {
    const char *slash = nullptr;
    for (const char *p = ini; *p; ++p)
      if (*p == '/' || *p == '\\') slash = p;
    const size_t len = slash ? static_cast<size_t>(slash - ini) + 1 : 0;
    // A cut folder would name another folder: a prefix that does not fit
    // leaves the user folder empty.
    if (len > 0 && len < sizeof m->user_dir) {
      std::memcpy(m->user_dir, ini, len);
      m->user_dir[len] = '\0';
    }
  }

  m->pak_port_count = clampi(g->pak_port_count, 0, 4);
  COPY(pak_inspect);

  take_list(m->audio_device_names, m->audio_device_count, g->audio_device_names, g->audio_device_count);
  take_list(m->renderer_labels, m->renderer_count, g->renderer_labels, g->renderer_count);
  // The id list shares the renderer count and stays even with a count of 0
  // (the renderer rows then offer nothing).
  COPY(renderer_ids);
  if (m->renderer_ids) m->renderer_count = std::max(0, g->renderer_count);
  COPY(renderer_note);
  if (g->internal_resolution_labels && g->internal_resolution_values && g->internal_resolution_count > 0) {
    m->internal_resolution_labels = g->internal_resolution_labels;
    m->internal_resolution_values = g->internal_resolution_values;
    m->internal_resolution_count = g->internal_resolution_count;
  }
  COPY(internal_resolution_note);

  FLAG(offer_render_pipeline); FLAG(hide_linear_filter); FLAG(hide_binding_editor); FLAG(offer_mouse);
  FLAG(offer_gyro); FLAG(offer_sharp_fractional); FLAG(offer_affine_filter); FLAG(offer_frame_blend);
  FLAG(offer_run_ahead); FLAG(offer_record_replay); FLAG(offer_shader); COPY(netplay);
  m->netplay_offered = (g->offer_netplay && g->netplay) ? 1 : 0;
  COPY(netplay_view_changed);
  if (m->netplay_offered && g->netplay_view_labels && g->netplay_view_count > 0) {
    m->netplay_view_labels = g->netplay_view_labels;
    m->netplay_view_count = clampi(g->netplay_view_count, 0, 16);
  }
  COPY(mod_provider);

  FLAG(offer_rom_patch); COPY(rom_patch_note); COPY(rom_patch_cache_dir); COPY(rom_patch_expected_sha1);

  take_list(m->aspect_labels, m->aspect_count, g->aspect_labels, g->aspect_count);
  FLAG(aspect_experimental); COPY(aspect_row_label); COPY(aspect_row_tooltip); FLAG(offer_adaptive_view);
  take_list(m->display_layout_labels, m->display_layout_count, g->display_layout_labels, g->display_layout_count);
  FLAG(assist_mode); COPY(assist_description); FLAG(offer_virtual_stylus); FLAG(offer_host_shortcuts);
  m->host_shortcut_count = clampi(g->host_shortcut_count, 0, 8);
  m->host_shortcut_labels = m->host_shortcut_count > 0 ? g->host_shortcut_labels : nullptr;
  m->direct_shortcut_index =
      (g->direct_shortcut >= 1 && g->direct_shortcut <= m->host_shortcut_count) ? g->direct_shortcut - 1 : -1;
  COPY(credits_text);
  m->fast_forward_min = g->fast_forward_min <= 0 ? 2 : g->fast_forward_min;
  m->fast_forward_max = std::max(g->fast_forward_max, m->fast_forward_min);
  m->fast_forward_fixed = (g->fast_forward_fixed >= 1 && g->fast_forward_fixed <= 1000) ? g->fast_forward_fixed : 1;

  m->max_players = g->max_players == 0 ? 2 : clampi(g->max_players, 1, 8);
  COPY(rom_crc32); FLAG(has_rom_crc32);
  if (g->rom_sha256 && g->rom_sha256_count > 0) {
    m->rom_sha256 = g->rom_sha256;
    m->rom_sha256_count = g->rom_sha256_count;
  }
  if (g->rom_sha1 && g->rom_sha1_count > 0) {
    m->rom_sha1 = g->rom_sha1;
    m->rom_sha1_count = g->rom_sha1_count;
  }
  take_list(m->rom_candidates, m->rom_candidate_count, g->rom_candidates, g->rom_candidate_count);
  COPY(identify_hint); COPY(describe_dump); COPY(describe_dump_ctx);

  FLAG(offer_pad_modes); FLAG(offer_pad_mode_choice);
  m->forced_pad_mode = clampi(g->forced_pad_mode, 0, 2);
  FLAG(hide_controller_panel); COPY(aspect_mask); FLAG(offer_window_width); FLAG(offer_renderer);
  FLAG(offer_internal_resolution); FLAG(offer_antialiasing); FLAG(offer_texture_filter);
  if (g->texture_filter_labels && g->texture_filter_values && g->texture_filter_count > 0) {
    m->texture_filter_labels = g->texture_filter_labels;
    m->texture_filter_values = g->texture_filter_values;
    m->texture_filter_count = g->texture_filter_count;
  }
  FLAG(offer_fmv_filter); FLAG(offer_screen_kind); FLAG(offer_scanlines);
  take_list(m->media_patterns, m->media_pattern_count, g->media_patterns, g->media_pattern_count);
  COPY(media_filter_label); FLAG(offer_frame_interpolation); FLAG(offer_spu_hq); FLAG(offer_rewind);
  FLAG(offer_vsync); FLAG(offer_skip_fmv); FLAG(offer_bios); COPY(bios_label);
  take_list(m->bios_patterns, m->bios_pattern_count, g->bios_patterns, g->bios_pattern_count);
  COPY(bios_filter_label); FLAG(offer_deadzone); FLAG(offer_identity); COPY(identity_note);
  m->media_noun = g->media_noun ? g->media_noun : "ROM";
  take_list(m->language_labels, m->language_count, g->language_labels, g->language_count);

  // Discs: the leading rows with a path, at most the count and at most 8.
  if (g->discs && g->disc_count > 0 && !empty_text(g->discs[0].path)) {
    int n = 0;
    const int limit = std::min<int>(g->disc_count, LAUNCHER_MAX_DISCS);
    while (n < limit && !empty_text(g->discs[n].path)) ++n;
    m->discs = g->discs;
    m->disc_count = n;
  }
}

#undef COPY
#undef FLAG

// Settings rules from `netplay_view` up to and including `memcard_enabled`,
// with the model's own part of that stage.
void normalise_early(LauncherModel *m, const TarvicLauncherCGameInfo *g) {
  TarvicLauncherCSettings &s = m->settings;
  if (s.netplay_view < 0 || s.netplay_view >= m->netplay_view_count) s.netplay_view = 0;

  if (m->disc_count > 0)
    m->disc_selected = s.disc_number <= 0 ? 0 : clampi(s.disc_number - 1, 0, m->disc_count - 1);
  else
    m->disc_selected = -1;

  static const int kDepths[] = {50, 100, 150, 200};
  static const int kIntervals[] = {1, 4, 8, 12, 15, 30};
  if (!in_list(s.rewind_depth, kDepths, 4)) s.rewind_depth = 50;
  // 30 is the last value of the interval row: a choice made there survives.
  if (!in_list(s.rewind_interval, kIntervals, 6)) s.rewind_interval = 15;

  if (!m->offer_rom_patch) {
    s.rom_patch_enabled = 0;
    s.rom_patch_path[0] = '\0';
  } else {
    s.rom_patch_enabled = (s.rom_patch_enabled && s.rom_patch_path[0]) ? 1 : 0;
  }
  s.rom_patch_source[0] = '\0';
  s.rom_patch_sha1[0] = '\0';
  s.rom_patch_crc32[0] = '\0';

  s.ff_toggle_mode = s.ff_toggle_mode ? 1 : 0;
  if (s.ff_speed_x10 <= 0) s.ff_speed_x10 = m->fast_forward_min;
  s.ff_speed_x10 = clampi(s.ff_speed_x10, m->fast_forward_min, m->fast_forward_max);

  if (g && g->assist_key_defaults && g->assist_pad_defaults) {
    for (int i = 0; i < 8; ++i) {
      m->assist_key_defaults[i] = g->assist_key_defaults[i];
      m->assist_pad_defaults[i] = g->assist_pad_defaults[i];
    }
    for (int i = 0; i < m->host_shortcut_count; ++i) {
      if (s.assist_key_binds[i] == 0) s.assist_key_binds[i] = m->assist_key_defaults[i];
      if (s.assist_pad_binds[i] == 0) s.assist_pad_binds[i] = m->assist_pad_defaults[i];
    }
  } else {
    for (int i = 0; i < 8; ++i) {
      m->assist_key_defaults[i] = s.assist_key_binds[i];
      m->assist_pad_defaults[i] = s.assist_pad_binds[i];
    }
  }

  if (m->offer_sharp_fractional) {
    s.linear_filtering = s.linear_filtering ? 1 : 0;
    if (s.linear_filtering) s.sharp_fractional = 0;
  }
  if (m->offer_frame_blend) s.frame_blend = s.frame_blend ? 1 : 0;
  if (m->offer_run_ahead) s.run_ahead = clampi(s.run_ahead, 0, 4);
  s.record_replay = (m->offer_record_replay && s.record_replay > 0) ? 1 : 0;

  std::memset(&s.netplay_launch, 0, sizeof s.netplay_launch);
  const TarvicLauncherCNetplayCallbacks *np = m->netplay;
  if (!s.netplay_name[0] && np && np->player_name)
    copy_str(s.netplay_name, sizeof s.netplay_name, np->player_name(np->context));

  if (!m->offer_adaptive_view) s.adaptive_view = 0;
  for (int c = 0; c < 2; ++c) s.memcard_enabled[c] = s.memcard_enabled[c] >= 0 ? 1 : 0;

  // Lobby page state.
  copy_str(m->lobby_player_name, sizeof m->lobby_player_name, s.netplay_name);
  if (np && np->default_url) {
    if (const char *url = np->default_url(np->context)) copy_str(m->lobby_server, sizeof m->lobby_server, url);
  }
  if (m->lobby_player_name[0])
    std::snprintf(m->lobby_name, sizeof m->lobby_name, "%s's Lobby", m->lobby_player_name);
  copy_str(m->lobby_port_text, sizeof m->lobby_port_text, "7777");
  copy_str(m->lobby_status_text, sizeof m->lobby_status_text, "Detecting...");
  copy_str(m->lobby_direct_address, sizeof m->lobby_direct_address, "127.0.0.1");
  copy_str(m->lobby_direct_port, sizeof m->lobby_direct_port, "7777");
  m->lobby_room_size = 6;
  m->lobby_refresh_counter = 10;
  m->lobby_selected = -1;
  m->lobby_input_delay = 6;

  if (g && g->default_settings) {
    m->default_settings = *g->default_settings;
    m->has_default_settings = 1;
  }
}

const LauncherSystemProfile *choose_profile(const TarvicLauncherCGameInfo *g) {
  struct Name {
    const char *name;
    const char *id;
  };
  static const Name kNames[] = {
      {"GENESIS", "genesis"},
      {"SEGA GENESIS", "genesis"},
      {"GAME BOY ADVANCE", "gba"},
      {"NINTENDO 64", "n64"},
      {"PLAYSTATION", "psx"},
      {"SUPER NINTENDO", "snes"},
      {"NINTENDO ENTERTAINMENT SYSTEM", "nes"},
      {"NINTENDO", "nes"},
      {"FAMICOM", "nes"},
      {"FAMICOM DISK SYSTEM", "nes"},
      {"GAME BOY COLOR", "gbc"},
      {"GAME BOY", "gb"},
      {"NINTENDO DS", "nds"},
      {"MASTER SYSTEM", "smsgg"},
      {"VIRTUAL BOY", "vb"},
  };
  if (!g) return launcher_system_profile_by_id("snes");
  for (const Name &n : kNames)
    if (lps_streq_ci(g->console_name, n.name)) return launcher_system_profile_by_id(n.id);
  const bool any = g->offer_pad_modes || g->offer_window_width || g->offer_renderer || g->offer_bios ||
                   g->offer_internal_resolution;
  return launcher_system_profile_by_id(any ? "psx" : "snes");
}

void normalise_pad_modes(LauncherModel *m) {
  if (!m->offer_pad_modes) return;
  TarvicLauncherCSettings &s = m->settings;
  const LauncherSystemProfile *p = m->system_profile;
  for (int i = 0; i < 8; ++i) {
    if (!m->offer_pad_mode_choice) {
      s.pad_mode[i] = m->forced_pad_mode;
      continue;
    }
    if (p && p->pad_modes && p->pad_mode_count > 0) {
      bool known = false;
      for (int k = 0; k < p->pad_mode_count; ++k) known = known || p->pad_modes[k].id == s.pad_mode[i];
      if (!known) s.pad_mode[i] = p->pad_modes[0].id;
    } else {
      if (s.pad_mode[i] == 0 || s.pad_mode[i] == 3) s.pad_mode[i] = 1;
      if (s.source[i] == 1) s.pad_mode[i] = 2;
    }
  }
}

void inspect_paks(LauncherModel *m) {
  const int ports = std::min(launcher_model_pak_ports(m), 4);
  for (int p = 0; p < ports; ++p) {
    std::memset(m->pak_info[p], 0, sizeof m->pak_info[p]);
    m->pak_info_valid[p] = 0;
    const TarvicLauncherCSettings &s = m->settings;
    if (!m->pak_inspect || !s.tpak_rom[p][0]) continue;
    const char *save = s.tpak_save[p][0] ? s.tpak_save[p] : nullptr;
    if (m->pak_inspect(s.tpak_rom[p], save, m->pak_info[p])) m->pak_info_valid[p] = 1;
  }
}

// Settings rules from `display_aspect` on.
void normalise_late(LauncherModel *m) {
  TarvicLauncherCSettings &s = m->settings;
  if (m->aspect_labels) {
    s.display_aspect = clampi(s.display_aspect, 0, m->aspect_count - 1);
  } else if (m->aspect_mask != 0) {
    int a = s.display_aspect <= 0 ? 0 : std::min(s.display_aspect, 2);
    while (a > 0 && !(m->aspect_mask & (1 << a))) --a;
    s.display_aspect = a;
  }
  s.display_layout = m->display_layout_labels ? clampi(s.display_layout, 0, m->display_layout_count - 1) : 0;

  static const int kWidths[] = {960, 1280, 1600, 1920};
  if (m->offer_window_width && !in_list(s.window_width, kWidths, 4)) s.window_width = 960;
  if (m->offer_internal_resolution) {
    s.supersampling = clampi(s.supersampling, 1, 4);
    launcher_model_apply_internal_resolution_settings(m);
  }
  if (m->offer_screen_kind) s.screen_kind = clampi(s.screen_kind, 0, launcher_model_screen_kind_count(m) - 1);
  if (m->offer_texture_filter) s.texture_filter = launcher_model_normalize_texture_filter(m, s.texture_filter);
  if (m->offer_fmv_filter && (s.fmv_filter < 1 || s.fmv_filter > 4)) s.fmv_filter = 4;
  if (m->offer_renderer) launcher_model_apply_renderer_settings(m);

  static const int kFps[] = {0, 90, 120, 144, 165, 240};
  if (m->offer_frame_interpolation && !in_list(s.interp_fps, kFps, 6)) s.interp_fps = 0;
  if (m->offer_vsync && (s.vsync < 1 || s.vsync > 4)) s.vsync = 1;
  if (m->language_labels) s.language = clampi(s.language, 0, m->language_count - 1);

  if (m->offer_deadzone) {
    const int d = clampi(s.deadzone_pct[0], 0, 50) / 5 * 5;
    s.deadzone_pct[0] = d;
    s.deadzone_pct[1] = d;
  }
  if (m->offer_mouse) {
    if (!(s.mouse_sensitivity > 0.0f)) {
      s.source[0] = 1;
      s.keyboard_mouse = 1;
      s.mouse_sensitivity = 0.06f;
      s.mouse_invert_x = 0;
      s.mouse_invert_y = 1;
      s.mouse_bind[0] = 0;
      s.mouse_bind[1] = 2;
      s.mouse_bind[2] = -1;
    } else {
      s.mouse_sensitivity = std::min(std::max(s.mouse_sensitivity, 0.01f), 0.5f);
    }
  }
  if (m->offer_gyro)
    s.gyro_sensitivity = !(s.gyro_sensitivity > 0.0f) ? 1.0f : std::min(std::max(s.gyro_sensitivity, 0.25f), 4.0f);
  if (m->system_profile && m->system_profile->ws_cells_offered)
    s.ws_cells = s.ws_cells == 0 ? 8 : clampi(s.ws_cells, 1, 16);
}

// The chosen file as initialisation finds it; judging it is the file
// operations' business.
void take_initial_path(LauncherModel *m, const char *path) {
  copy_str(m->file_name, sizeof m->file_name, "(none)");
  copy_str(m->size_text, sizeof m->size_text, "--");
  if (empty_text(path)) return;
  if (std::strlen(path) >= sizeof m->rom_path) {
    copy_str(m->rom_message, sizeof m->rom_message, kPathTooLong);
    return;
  }
  copy_str(m->rom_path, sizeof m->rom_path, path);
  m->rom_present = 1;
  const char *base = path;
  for (const char *p = path; *p; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  copy_str(m->file_name, sizeof m->file_name, *base ? base : "(none)");
  struct stat st;
  if (::stat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    const long long size = st.st_size;
    std::snprintf(m->size_text, sizeof m->size_text, "%.2f MB (%ld Mbit)", size / 1048576.0,
                  static_cast<long>(size / 131072));
  }
}

void lan_start(LauncherModel *m, const TarvicLauncherCGameInfo *g) {
  if (!g || !g->launch_into_lan || !m->netplay_offered) return;
  launcher_model_set_view(m, 3);
  m->lobby_landing = 1;
  m->lobby_direct_address[0] = '\0';
  m->lobby_direct_set = 0;
  const TarvicLauncherCNetplayCallbacks *np = m->netplay;
  if (!np->in_lobby || !np->in_lobby(np->context)) return;
  if (!empty_text(g->lan_endpoint)) {
    copy_str(m->lobby_direct_address, sizeof m->lobby_direct_address, g->lan_endpoint);
    m->lobby_direct_set = 1;
  }
  if (np->rollback_get && np->rollback_get(np->context)) m->lobby_rollback = 1;
  if (np->input_delay_get) {
    const int d = np->input_delay_get(np->context);
    m->lobby_input_delay = d < 2 ? 6 : d;
  }
}

void toolchain_step(LauncherModel *m) {
  if (!m->offer_toolchain) {
    m->toolchain_ready = 1;
    m->setup_step = 1;
    return;
  }
  // A step without a readiness question has nothing to check.
  m->toolchain_ready = m->toolchain_is_ready ? (m->toolchain_is_ready() ? 1 : 0) : 1;
  if (!m->toolchain_ready) {
    if (m->toolchain_repair_note) copy_str(m->job_error, sizeof m->job_error, m->toolchain_repair_note());
  } else if (m->toolchain_update_available &&
             m->toolchain_update_available(m->toolchain_current_version, sizeof m->toolchain_current_version,
                                           m->toolchain_latest_version, sizeof m->toolchain_latest_version)) {
    m->toolchain_update_available_flag = 1;
  } else {
    m->toolchain_current_version[0] = '\0';
    m->toolchain_latest_version[0] = '\0';
  }
  const bool blocked = !m->toolchain_ready || (m->toolchain_update_available_flag && !m->toolchain_update_skipped);
  m->setup_step = (m->setup_open && blocked) ? 0 : 1;
}

void binding_labels(LauncherModel *m) {
  const int profile_buttons = m->system_profile ? m->system_profile->button_count : 12;
  const int n = clampi(profile_buttons, 0, 24);
  for (int b = 0; b < n; ++b) {
    copy_str(m->key_labels[0][b], sizeof m->key_labels[0][b], b < 12 ? kDefaultKeyNames[b] : kUnbound);
    copy_str(m->key_labels[1][b], sizeof m->key_labels[1][b], kUnbound);
    copy_str(m->pad_labels[0][b], sizeof m->pad_labels[0][b], kUnbound);
    copy_str(m->pad_labels[1][b], sizeof m->pad_labels[1][b], kUnbound);
  }
  for (auto &t : m->hotkey_texts) t[0] = '\0';
}

void ask_bios(const LauncherModel *m, const char *bios, TarvicLauncherCBiosVerify *out, bool *asked, bool *answered) {
  std::memset(out, 0, sizeof *out);
  *asked = *answered = false;
  if (m->bios_check) {
    *asked = true;
    *answered = m->bios_check(m->bios_check_ctx, bios, m->rom_present ? m->rom_path : "", out) != 0;
  } else if (m->bios_verify) {
    *asked = true;
    *answered = m->bios_verify(bios, out) != 0;
  }
}

// The status an answer gives; `must_compile` is carried only for a chosen file.
void take_answer(LauncherModel *m, const TarvicLauncherCBiosVerify &v, bool with_file) {
  m->builtin_bios_in_use = v.built_in ? 1 : 0;
  m->bios_ok = (v.built_in || v.ok) ? 1 : 0;
  m->bios_not_in_build = v.not_in_build ? 1 : 0;
  m->bios_must_compile = (with_file && v.must_compile) ? 1 : 0;
  char text[sizeof v.message + 1];
  std::memcpy(text, v.message, sizeof v.message);
  text[sizeof v.message] = '\0';  // an unterminated answer is cut, not overrun
  copy_str(m->bios_message, sizeof m->bios_message, text);
}

}  // namespace

extern "C" {

void copy_str(char *dst, size_t size, const char *src) {
  if (!dst || size == 0) return;
  if (!src) src = "";
  size_t n = 0;
  while (n + 1 < size && src[n]) ++n;
  std::memmove(dst, src, n);
  dst[n] = '\0';
}

int lps_streq_ci(const char *a, const char *b) {
  if (!a || !b) return 0;
  for (;; ++a, ++b) {
    unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return 0;
    if (!x) return 1;
  }
}

void launcher_model_init(LauncherModel *m, const TarvicLauncherCSettings *settings,
                         const TarvicLauncherCGameInfo *info, const char *initial_path) {
  if (!m) return;
  std::memset(m, 0, sizeof *m);
  // No game information reads as one with every member zero.
  static const TarvicLauncherCGameInfo kNone{};
  copy_game_info(m, info ? info : &kNone);
  if (settings) m->settings = *settings;
  normalise_early(m, info);

  m->system_profile = choose_profile(info);
  m->start_from_available = m->system_profile->start_from_offered ? 1 : 0;
  m->start_count = 0;
  m->start_selected = -1;
  if (m->system_profile->max_players > 0)
    m->max_players = clampi(m->max_players, 1, m->system_profile->max_players);

  if (m->netplay_offered) {
    TarvicLauncherCNetplayCallbacks *np = m->netplay;
    int size = np->room_max_players_get ? np->room_max_players_get(np->context, 1) : 0;
    if (size < 2) size = m->max_players < 1 ? 2 : m->max_players;
    size = clampi(size, 2, 8);
    m->lobby_room_size = size;
    if (np->room_max_players_set) m->lobby_room_flag = np->room_max_players_set(np->context, size) ? 1 : 0;
  }

  normalise_pad_modes(m);
  inspect_paks(m);
  normalise_late(m);

  // The remembered sidecar path stands in for a missing initial file; the
  // chosen file is then judged by the medium operations.
  char cached[1024];
  const bool locked = info && info->disc_selection_locked;
  if (!locked && lm_load_cached_rom_path(info, initial_path, cached)) initial_path = cached;
  take_initial_path(m, initial_path);
  if (m->rom_present) {
    const std::string chosen = m->rom_path;
    launcher_model_set_rom(m, chosen.c_str());
  }
  if (info) {
    m->disc_selection_locked = info->disc_selection_locked ? 1 : 0;
    m->artwork_dir = info->artwork_dir;
    m->quick_controls = info->quick_controls ? 1 : 0;
  }

  launcher_model_password_reload(m);
  lm_inspect_memcard(m, 0);
  lm_inspect_memcard(m, 1);

  m->view = 0;
  // A disc of another regional build chosen at initialisation closes the run.
  m->pending_action = m->regional_handoff ? 2 : 0;
  m->restore_defaults_pending = 0;
  m->capture_active = 0;
  m->toolchain_auto_download = 1;
  if (!m->offer_toolchain) {
    m->toolchain_is_ready = nullptr;
    m->ensure_toolchain = nullptr;
    m->toolchain_update_available = nullptr;
    m->toolchain_repair_note = nullptr;
  }
  launcher_model_refresh_bios_status(m);

  lan_start(m, info);

  if (m->offer_setup_flow) {
    const bool bios_blocks = m->offer_bios && !m->bios_ok && !m->bios_must_compile;
    m->setup_open = ((info && info->setup_required) || !m->rom_present || std::strcmp(m->size_text, "--") == 0 ||
                     bios_blocks)
                        ? 1
                        : 0;
  }
  toolchain_step(m);
  binding_labels(m);
}

void launcher_model_commit(LauncherModel *m, TarvicLauncherCSettings *settings_out) {
  if (!m) return;
  if (settings_out) *settings_out = m->settings;
}

void launcher_model_set_view(LauncherModel *m, int view) {
  if (!m || view < 0 || view > 9) return;
  const bool netplay_page = view == 3 || view == 7 || view == 8 || view == 9;
  if (netplay_page && m->netplay_offered && !m->netplay_view_open) {
    m->netplay_view_open = 1;
    if (m->netplay_view_changed) m->netplay_view_changed(1);
  } else if (view == 0 && m->netplay_view_open) {
    m->netplay_view_open = 0;
    if (m->netplay_view_changed) m->netplay_view_changed(0);
  }
  if (m->view == 3 && view != 3) m->lobby_landing = 0;
  m->view = view;
}

void launcher_model_open_config(LauncherModel *m, int player) {
  if (!m) return;
  m->config_player = clampi(player, 0, 7);
  launcher_model_set_view(m, 2);
}

int launcher_model_can_restore_defaults(const LauncherModel *m) { return m && m->has_default_settings ? 1 : 0; }

void launcher_model_request_restore_defaults(LauncherModel *m) {
  if (launcher_model_can_restore_defaults(m)) m->restore_defaults_pending = 1;
}

void launcher_model_cancel_restore_defaults(LauncherModel *m) {
  if (m) m->restore_defaults_pending = 0;
}

void launcher_model_restore_defaults(LauncherModel *m) {
  if (!m || !m->has_default_settings) return;
  const int32_t keep_replay = m->settings.record_replay;
  m->settings = m->default_settings;
  m->settings.record_replay = keep_replay;
  static const int kDepths[] = {50, 100, 150, 200};
  static const int kIntervals[] = {1, 4, 8, 12, 15, 30};
  if (!in_list(m->settings.rewind_depth, kDepths, 4)) m->settings.rewind_depth = 50;
  if (!in_list(m->settings.rewind_interval, kIntervals, 6)) m->settings.rewind_interval = 15;
  m->settings.run_ahead = clampi(m->settings.run_ahead, 0, 4);
  m->restore_defaults_pending = 0;
}

int launcher_model_netplay_room_max_players(const LauncherModel *m, int for_host) {
  if (!m) return 2;
  int n = m->max_players < 1 ? 2 : m->max_players;
  const TarvicLauncherCNetplayCallbacks *np = m->netplay;
  if (m->netplay_offered && np && np->room_max_players_get) {
    const int answer = np->room_max_players_get(np->context, for_host);
    if (answer >= 2) n = answer;
  }
  return clampi(n, 2, 8);
}

int launcher_model_negcon_mode_available(const LauncherModel *m) {
  return m && m->system_profile && std::strcmp(m->system_profile->id, "psx") == 0 ? 1 : 0;
}

int launcher_model_pak_ports(const LauncherModel *m) {
  if (!m) return 0;
  int n = clampi(m->max_players, 1, 8);
  const LauncherSystemProfile *p = m->system_profile;
  if (p && std::strcmp(p->id, "psx") == 0 && n > 2 && !m->settings.multitap) n = 2;
  if (!p || !p->all_ports_have_paks) n = std::min(n, m->pak_port_count);
  return clampi(n, 0, 4);
}

void launcher_model_apply_internal_resolution_settings(LauncherModel *m) {
  if (!m || !m->offer_internal_resolution || !m->internal_resolution_values || m->internal_resolution_count <= 0)
    return;
  if (!in_list(m->settings.internal_resolution, m->internal_resolution_values, m->internal_resolution_count))
    m->settings.internal_resolution = m->internal_resolution_values[0];
}

int launcher_model_normalize_texture_filter(const LauncherModel *m, int value) {
  if (m && m->texture_filter_values && m->texture_filter_count > 0)
    return in_list(value, m->texture_filter_values, m->texture_filter_count) ? value : m->texture_filter_values[0];
  return value != 0 ? 1 : 0;
}

void launcher_model_apply_renderer_settings(LauncherModel *m) {
  if (!m || !m->offer_renderer) return;
  TarvicLauncherCSettings &s = m->settings;
  if (m->renderer_ids) {
    int index = 0;
    for (int i = 0; i < m->renderer_count; ++i) {
      if (m->renderer_ids[i] && std::strcmp(m->renderer_ids[i], s.renderer_id) == 0) {
        index = i;
        break;
      }
    }
    s.renderer_index = index;
    copy_str(s.renderer_id, sizeof s.renderer_id, index < m->renderer_count ? m->renderer_ids[index] : "");
    return;
  }
  if (m->renderer_labels) {
    if (s.renderer_index >= 0 && s.renderer_index < m->renderer_count) return;
    int index = 0;
    for (int i = 0; i < m->renderer_count; ++i) {
      if (m->renderer_labels[i] && std::strstr(m->renderer_labels[i], "OpenGL")) {
        index = i;
        break;
      }
    }
    s.renderer_index = index;
    return;
  }
  s.renderer_index = s.renderer_index != 0 ? 1 : 0;
}

const char *launcher_model_user_dir(const LauncherModel *m) { return m ? m->user_dir : ""; }

const char *launcher_model_relay_error_text(const char *code, int no_guest_connection) {
  if (!code || !*code) return nullptr;
  if (std::strcmp(code, "ice_not_connected") == 0)
    return "Couldn't start: not every player has a connection to the host yet. Wait for each seat to show "
           "connected, remove anyone stuck, and press Play again. Spectators can't join a match carried by the host.";
  if (std::strcmp(code, "host_relay_unproven") == 0)
    return "Couldn't start through the host: a guest hasn't proven it can reach you. Wait for every seat to show "
           "connected, then press Play again.";
  if (std::strcmp(code, "host_relay_spectators") == 0)
    return "A match carried by the host can't include spectators. Remove them and press Play again.";
  if (std::strcmp(code, "relay_unavailable") == 0)
    return no_guest_connection
               ? "Couldn't start through the host. A guest has no connection to you yet. Wait for each seat to show "
                 "connected and remove any spectators."
               : "Couldn't start through the host. A guest can't reach your port, or no public endpoint was found. "
                 "Check port forwarding/UPnP and remove any spectators.";
  return nullptr;
}

float launcher_model_scroll_into_view(float row_top, float row_bottom, float view_top, float view_bottom,
                                      float margin) {
  const float bottom = row_bottom + margin;
  const float top = row_top - margin;
  if (bottom > view_bottom) {
    const float above = top - view_top;
    if (!(above > 0.0f)) return 0.0f;
    return std::min(bottom - view_bottom, above);
  }
  if (view_top > top) return top - view_top;
  return 0.0f;
}

void launcher_model_refresh_bios_status(LauncherModel *m) {
  if (!m) return;
  m->bios_ok = m->bios_not_in_build = m->bios_must_compile = m->builtin_bios_in_use = m->bios_rejected = 0;
  m->builtin_bios_offered = 1;
  m->bios_message[0] = '\0';
  if (!m->offer_bios) {
    m->bios_ok = 1;
    return;
  }
  TarvicLauncherCBiosVerify v;
  bool asked = false, answered = false;
  ask_bios(m, "", &v, &asked, &answered);
  if (answered) m->builtin_bios_offered = (v.built_in || v.ok) ? 1 : 0;
  const char *bios = m->settings.bios_path;
  if (!bios[0]) {
    if (!asked) {
      m->bios_ok = 1;
      copy_str(m->bios_message, sizeof m->bios_message, "Using OpenBIOS.");
      return;
    }
    if (!answered) {
      copy_str(m->bios_message, sizeof m->bios_message, "BIOS verification failed.");
      return;
    }
    take_answer(m, v, false);
    if (!m->bios_message[0] && m->bios_ok && !m->bios_label)
      copy_str(m->bios_message, sizeof m->bios_message, "Using OpenBIOS.");
    return;
  }
  if (!asked) {
    if (std::FILE *f = std::fopen(bios, "rb")) {
      std::fclose(f);
      m->bios_ok = 1;
    } else {
      copy_str(m->bios_message, sizeof m->bios_message, "BIOS file not found.");
    }
    return;
  }
  ask_bios(m, bios, &v, &asked, &answered);
  if (!answered) {
    copy_str(m->bios_message, sizeof m->bios_message, "BIOS verification failed.");
    return;
  }
  take_answer(m, v, true);
}

void lm_inspect_memcard(LauncherModel *m, int slot) {
  if (!m || slot < 0 || slot > 1) return;
  m->memcard_valid[slot] = 0;
  m->memcard_inspected[slot] = 0;
  const char *path = m->settings.memcard_path[slot];
  if (!m->memcard_inspect || !path[0]) return;
  TarvicLauncherCMemcard card;
  std::memset(&card, 0, sizeof card);
  if (!m->memcard_inspect(path, &card)) return;
  uint16_t mask = 0;
  for (int k = 0; k < 15; ++k)
    if (card.block_used[k]) mask = static_cast<uint16_t>(mask | (1u << k));
  m->memcard_used_mask[slot] = mask;
  m->memcard_valid[slot] = card.formatted ? 1 : 0;
  m->memcard_inspected[slot] = 1;
}

int launcher_model_password_reload(LauncherModel *m) {
  if (!m) return 0;
  m->password_text[0] = '\0';
  if (!m->password_save_path) {
    if (!m->password_text_path) return 0;
    std::FILE *f = std::fopen(m->password_text_path, "r");
    if (!f) return 0;
    char line[sizeof m->password_text];
    if (std::fgets(line, sizeof line, f)) {
      size_t n = std::strlen(line);
      while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
      copy_str(m->password_text, sizeof m->password_text, line);
    }
    std::fclose(f);
    return 0;
  }
  std::FILE *f = std::fopen(m->password_save_path, "rb");
  if (!f) return 0;
  uint8_t rec[LAUNCHER_PASSWORD_RECORD_SIZE];
  const bool positioned = m->password_save_offset <= 0 || std::fseek(f, m->password_save_offset, SEEK_SET) == 0;
  const size_t got = positioned ? std::fread(rec, 1, sizeof rec, f) : 0;
  std::fclose(f);
  if (got != sizeof rec) return 0;
  if (std::memcmp(rec, LAUNCHER_PASSWORD_TAG, sizeof LAUNCHER_PASSWORD_TAG) != 0) return 0;  // tag and its zero
  if (rec[8] != LAUNCHER_PASSWORD_VERSION) return 0;
  const uint8_t *d = rec + 9;
  for (int i = 0; i < LAUNCHER_PASSWORD_DIGITS; ++i)
    if (d[i] < 1 || d[i] > 8) return 0;
  if (rec[21] != launcher_password_check_byte(d)) return 0;
  std::snprintf(m->password_text, sizeof m->password_text, "%u%u%u%u-%u%u%u%u-%u%u%u%u", d[0], d[1], d[2], d[3],
                d[4], d[5], d[6], d[7], d[8], d[9], d[10], d[11]);
  return 0;
}

}  // extern "C"
