// The launcher hand-off and the application of its result.
#include "app/launcher_handoff.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "app/discovery.h"
#include "app/runtime_resolve.h"
#include "app/settings_apply.h"
#include "app/start_status.h"
#include "lobby/psx_lobby_client.h"
#include "app/title_apply.h"
#include "config/game_toml_writeback.h"
#include "config/player_settings_launch.h"
#include "debug/crash_trace.h"
#include "devices/sio.h"
#include "host/frame_steps.h"
#include "host/live_settings.h"
#include "host/mod_presentation.h"
#include "host/present_cadence.h"
#include "host/video_resolution.h"
#include "host/video_settings.h"
#include "ui_ingame/host_volume.h"
#include "app/command_line.h"

namespace fs = std::filesystem;

namespace KelvantorV4 {

int32_t launcher_source_from_device(const std::string &device) {
  if (device.empty() || device == "none") return 0;
  if (device == "keyboard") return 1;
  if (device == "mouse") return 3;
  if (device == "guncon" || device == "lightgun") return 4;
  return 2;
}

std::string launcher_device_from_source(int32_t source) {
  switch (source) {
    case 1: return "keyboard";
    case 2: return "gamepad";
    case 3: return "mouse";
    case 4: return "guncon";
    default: return "none";
  }
}

}  // namespace KelvantorV4

namespace {

using KelvantorV4::UserSettings;

bool generic_pad_name(const std::string &device) {
  return device.empty() || device == "auto" || device == "gamepad" || device == "controller";
}

int32_t vsync_code(int32_t vsync) {
  switch (vsync) {
    case -1: return 3;
    case 0: return 2;
    case 2: return 4;
    default: return 1;
  }
}

}  // namespace

int32_t handoff_hotkey_default(int which, const HandoffContext &ctx) {
  int32_t d = 0;
  if (which == 0) d = ctx.select_shortcuts ? 1272 : 0;
  if (which == 1) d = ctx.select_shortcuts ? 2040 : 0;
  if (which == 2) d = ctx.select_shortcuts ? 1528 : 0;
  if (ctx.direct_shortcut == which && ctx.direct_button >= 0 && ctx.direct_button < 26)
    d = 1000 + (1 << ctx.direct_button);
  return d;
}

int32_t handoff_hotkey(int which, int32_t code, const HandoffContext &ctx) {
  if (pad_hotkey_code_valid(code)) return code;
  return which == 3 ? 0 : handoff_hotkey_default(which, ctx);
}

int32_t launcher_window_scale(int32_t width) {
  if (width >= 1280) return 4;
  return std::max<int32_t>(1, width / 320);
}

void launcher_settings_fill(const UserSettings &s, const HandoffContext &ctx, TarvicLauncherCSettings &rec) {
  std::memset(&rec, 0, sizeof rec);
  rec.output_method = 2;
  rec.window_scale = launcher_window_scale(s.window_width);
  rec.fullscreen = s.fullscreen;
  const bool wide = s.aspect_width == 16 && s.aspect_height == 9;
  rec.widescreen = rec.widescreen_hint = wide ? 1 : 0;
  rec.enable_audio = 1;
  rec.audio_freq = 44100;
  rec.volume = ctx.volume;
  for (int p = 0; p < 2; ++p) {
    rec.source[p] = KelvantorV4::launcher_source_from_device(s.device[p]);
    rec.deadzone_pct[p] = (s.player_deadzone[p] * 100 + 16383) / 32767;
    rec.pad_mode[p] = s.pad_mode[p];
    if (rec.source[p] == 2 && !generic_pad_name(s.device[p])) launcher_copy_text(rec.pad_guid[p], s.device[p].c_str());
  }
  rec.skip_launcher = s.skip_launcher ? 1 : 0;
  launcher_copy_text(rec.netplay_name, s.player_name.c_str());
  rec.display_aspect = (s.aspect_width == 21 && s.aspect_height == 9) ? 2 : wide ? 1 : 0;
  rec.window_width = s.window_width;
  int32_t renderer = s.renderer;
  const int32_t highest = ctx.offers_vulkan ? 2 : 1;
  if (renderer < 0 || renderer > highest || (renderer == 0 && !ctx.renderer_stored)) renderer = 1;
  rec.renderer_index = renderer;
  rec.render_thread = s.render_thread ? 1 : 0;
  rec.present_thread = s.present_thread ? 1 : 0;
  rec.frame_generation = s.frame_generation ? 1 : 0;
  rec.vsync = vsync_code(s.vsync);
  rec.frame_interp = s.frame_interpolation ? 1 : 0;
  rec.interp_fps = s.frame_interpolation_fps;
  rec.skip_fmv = s.auto_skip_fmv ? 1 : 0;
  rec.turbo_loads = s.turbo_loads ? 1 : 0;
  rec.language = 0;
  for (size_t i = 0; i < ctx.languages.size(); ++i)
    if (ctx.languages[i] == s.language) rec.language = static_cast<int32_t>(i);
  launcher_copy_text(rec.bios_path, s.has_bios_path ? s.bios_path.c_str() : "");
  const fs::path cards[2] = {s.card1_path, s.card2_path};
  const bool has_card[2] = {s.has_card1_path && !s.card1_path.empty(), s.has_card2_path && !s.card2_path.empty()};
  for (int c = 0; c < 2; ++c) {
    const fs::path p = has_card[c] ? cards[c] : s.memcard_dir / (c == 0 ? "card1.mcd" : "card2.mcd");
    launcher_copy_text(rec.memcard_path[c], p.c_str());
  }
  rec.memcard_enabled[0] = s.card1_enabled ? 1 : -1;
  rec.memcard_enabled[1] = s.card2_enabled ? 1 : -1;
  rec.disc_number = s.disc_selected;
  rec.multitap = s.multitap ? 1 : 0;
  rec.multitap_analog = s.multitap_analog ? 1 : 0;
  rec.assist_pad_binds[0] = handoff_hotkey(0, s.rewind_pad, ctx);
  rec.assist_pad_binds[1] = handoff_hotkey(1, s.save_state_menu_pad, ctx);
  rec.assist_pad_binds[2] = handoff_hotkey(2, s.fast_forward_pad, ctx);
  rec.assist_pad_binds[3] = handoff_hotkey(3, s.fast_forward_toggle_pad, ctx);
  rec.ff_speed_x10 = static_cast<int32_t>(std::lround(fast_forward_speed_clamp(s.fast_forward_speed) * 10.0));
  rec.ff_toggle_mode = s.fast_forward_toggle ? 1 : 0;
}

PsxNetplayConfig launcher_netplay_config(const TarvicLauncherCNetplayLaunch &l, int32_t players, bool ice_hub) {
  PsxNetplayConfig c;
  psx_netplay_config_defaults(&c);
  c.enabled = 1;
  c.local_slot = l.local_slot;
  c.input_player = l.input_player;
  c.session_id = l.session_id;
  c.delay = l.input_delay;
  c.prediction = l.input_prediction;
  c.force_input_relay = l.force_input_relay;
  c.force_turn = l.force_turn;
  c.rollback = l.rollback;
  c.spectator = l.spectator;
  c.relay_slot = l.spectator_slot;
  c.guest_memcard = l.guest_memcard;
  c.host_spectates = l.host_spectates;
  c.host_relay = l.host_relay;
  c.relay_via_ice = ice_hub ? 1 : 0;
  c.occupied_mask = static_cast<uint32_t>(l.seat_mask);
  for (int i = 0; i < 9; ++i) c.port_of_slot[i] = l.map_override ? l.seat_map[i] : -1;
  c.port_map_valid = l.map_override ? 1 : 0;
  // A text that fills its whole field (no terminator) is refused, never cut:
  // the start then refuses the match.
  psx_netplay_config_set_address_n(&c, PSX_NETPLAY_ADDR_BIND, l.bind, sizeof l.bind);
  psx_netplay_config_set_address_n(&c, PSX_NETPLAY_ADDR_PEER, l.peer, sizeof l.peer);
  int32_t seats = l.seat_count >= 2 ? l.seat_count : l.planned_seats >= 2 ? l.planned_seats : players >= 3 ? players : 2;
  if (seats <= l.local_slot) seats = l.local_slot + 1;
  seats = std::max(seats, 2);
  seats = std::min(seats, l.seat_override ? 3 : 2);
  c.seat_count = seats;
  c.player_count = l.seat_count < 1 ? seats : players;
  return c;
}

HandoffOutcome launcher_handoff_apply(int r, const TarvicLauncherCSettings &rec, const std::string &disc_out,
                                      const UserSettings &snapshot, const HandoffContext &ctx,
                                      const LaunchMatchCaps *caps, const SessionBiosResolver &resolve_bios) {
  HandoffOutcome o;
  o.snapshot = snapshot;
  UserSettings &s = o.snapshot;
  // 1. Abandon.
  if (r == 4) {
    o.exit_status = 1;
    return o;
  }
  // 2, 3.
  o.record_replay = r == 0 && rec.record_replay != 0;
  if (r == 0 || r == 1) {
    char name[sizeof rec.netplay_name + 1] = {};
    std::memcpy(name, rec.netplay_name, sizeof rec.netplay_name);
    s.player_name = name;
    s.has_player_name = !s.player_name.empty();
  }
  if (r == 0) {
    if (!disc_out.empty()) {
      s.disc_path = disc_out;
      s.has_disc_path = true;
    }
    if (ctx.disc_count >= 2 && rec.disc_number >= 1) {
      s.disc_selected = rec.disc_number;
      s.has_disc_selected = true;
    }
  }
  // 4. The record's values back into the snapshot.
  s.fullscreen = rec.fullscreen;
  s.has_fullscreen = true;
  s.skip_launcher = rec.skip_launcher != 0;
  s.has_skip_launcher = true;
  s.aspect_width = rec.display_aspect == 2 ? 21 : rec.display_aspect == 1 ? 16 : 4;
  s.aspect_height = rec.display_aspect == 2 || rec.display_aspect == 1 ? 9 : 3;
  s.has_aspect_ratio = true;
  for (int p = 0; p < 2; ++p) {
    const int32_t src = rec.source[p];
    std::string device;
    if (src == 1) {
      device = "keyboard";
    } else if (src == 2) {
      char guid[41] = {};
      std::memcpy(guid, rec.pad_guid[p], 40);
      if (guid[0]) device = guid;
      else if (KelvantorV4::launcher_source_from_device(s.device[p]) == 2) device = s.device[p];
      else device = "gamepad";
    } else {
      device = KelvantorV4::launcher_device_from_source(src);
    }
    s.device[p] = device;
    s.has_device[p] = true;
    s.pad_mode[p] = ctx.mode_locked ? ctx.locked_mode[p] : rec.pad_mode[p];
    s.has_pad_mode[p] = true;
    s.player_deadzone[p] = rec.deadzone_pct[p] * 32767 / 100;
    s.has_player_deadzone[p] = true;
  }
  s.window_width = rec.window_width;
  s.has_window_width = true;
  s.renderer = rec.renderer_index;
  if (s.renderer < 0 || s.renderer > 2 || (s.renderer == 2 && !ctx.offers_vulkan)) {
    std::printf("kelvantor: the launcher chose renderer %d, which this game does not have; using software\n",
                static_cast<int>(rec.renderer_index));
    s.renderer = 0;
  }
  s.has_renderer = true;
  s.render_thread = rec.render_thread != 0;
  s.present_thread = rec.present_thread != 0;
  s.frame_generation = rec.frame_generation != 0;
  s.has_render_thread = s.has_present_thread = s.has_frame_generation = true;
  switch (rec.vsync) {
    case 1: s.vsync = 1; s.has_vsync = true; break;
    case 2: s.vsync = 0; s.has_vsync = true; break;
    case 3: s.vsync = -1; s.has_vsync = true; break;
    case 4: s.vsync = 2; s.has_vsync = true; break;
    default: break;
  }
  s.frame_interpolation = rec.frame_interp != 0;
  s.has_frame_interpolation = true;
  s.frame_interpolation_fps = rec.interp_fps;
  s.has_frame_interpolation_fps = true;
  s.rewind_pad = handoff_hotkey(0, rec.assist_pad_binds[0], ctx);
  s.save_state_menu_pad = handoff_hotkey(1, rec.assist_pad_binds[1], ctx);
  s.fast_forward_pad = handoff_hotkey(2, rec.assist_pad_binds[2], ctx);
  s.fast_forward_toggle_pad = handoff_hotkey(3, rec.assist_pad_binds[3], ctx);
  s.has_rewind_pad = s.has_save_state_menu_pad = s.has_fast_forward_pad = s.has_fast_forward_toggle_pad = true;
  s.fast_forward_speed = fast_forward_speed_clamp(rec.ff_speed_x10 / 10.0);
  s.has_fast_forward_speed = true;
  s.fast_forward_toggle = rec.ff_toggle_mode != 0;
  s.has_fast_forward_mode = true;
  s.auto_skip_fmv = rec.skip_fmv != 0;
  s.turbo_loads = rec.turbo_loads != 0;
  s.has_auto_skip_fmv = true;
  // 5. BIOS, cards, multitap, language.
  if (ctx.bios_selectable) {
    char bios[sizeof rec.bios_path + 1] = {};
    std::memcpy(bios, rec.bios_path, sizeof rec.bios_path);
    if (bios[0]) {
      std::error_code ec;
      const fs::path p(bios);
      s.bios_path = fs::is_regular_file(p, ec) ? fs::weakly_canonical(p, ec) : p;
      s.has_bios_path = true;
    } else {
      s.bios_path.clear();
      s.has_bios_path = false;
    }
  }
  s.card1_enabled = rec.memcard_enabled[0] > 0;
  s.card2_enabled = rec.memcard_enabled[1] > 0;
  s.has_card1_enabled = s.has_card2_enabled = true;
  o.multitap_analog = ctx.digital_forced ? false : rec.multitap_analog != 0;
  s.multitap_analog = o.multitap_analog;
  s.has_multitap_analog = true;
  o.multitap_to_game_toml = ctx.title_config && !ctx.digital_forced;
  for (int c = 0; c < 2; ++c) {
    char card[513] = {};
    std::memcpy(card, rec.memcard_path[c], 512);
    if (!card[0]) continue;
    (c == 0 ? s.card1_path : s.card2_path) = card;
    (c == 0 ? s.has_card1_path : s.has_card2_path) = true;
  }
  if (rec.language >= 0 && static_cast<size_t>(rec.language) < ctx.languages.size()) {
    s.language = ctx.languages[static_cast<size_t>(rec.language)];
    s.has_language = true;
  }
  // 6. The agreed match.
  const bool launch = rec.netplay_launch.valid != 0;
  std::string token;
  uint32_t token_crc = 0;
  if (launch && caps && caps->valid) {
    o.multitap_analog = ctx.digital_forced ? false : caps->multitap_analog != 0;
    s.multitap_analog = o.multitap_analog;
    if (caps->aspect == 1) s.aspect_width = 16, s.aspect_height = 9;
    if (caps->aspect == 2) s.aspect_width = 21, s.aspect_height = 9;
    if (caps->aspect == 3) s.aspect_width = 4, s.aspect_height = 3;
    if (!caps->language.empty()) s.language = caps->language, s.has_language = true;
    token = caps->session_bios_token;
    token_crc = caps->session_bios_crc;
  }
  // 7, 8. The match's session BIOS.
  bool match_bios = false;
  std::string match_bios_path;
  if (launch && !token.empty()) {
    std::string label;
    const bool found = resolve_bios ? resolve_bios(token, token_crc, &match_bios_path, &label) : false;
    if (!found && token == "scph1001") {
      o.refusal = "netplay_session_bios";
      o.refusal_crc = token_crc;
      o.exit_status = 1;
      return o;
    }
    match_bios = found;
  }
  // 9. Relaunch after generate or rebuild.
  if (r == 3) {
    o.relaunch = true;
    o.exit_status = 1;
    return o;
  }
  // 10. Closed: the edits are kept, no sidecar.
  o.save_settings = true;
  if (r == 1) {
    o.exit_status = 0;
    return o;
  }
  // 11. A match: the netplay start settings from the launch record.
  if (launch) {
    o.netplay = true;
    o.netplay_config = launcher_netplay_config(rec.netplay_launch, ctx.players, false);
    o.netplay_from_lobby = psx_lobby_handoff_active() == 0;
  }
  // 14, 15. The session BIOS and disc, and their sidecars.
  o.write_sidecars = true;
  if (!s.has_bios_path || s.bios_path.empty()) {
    o.session_bios = "bios/openbios.bin";
    o.bios_cfg.clear();
    o.bios_selected = false;
  } else {
    o.session_bios = s.bios_path.string();
    o.bios_cfg = o.session_bios;
    o.bios_selected = true;
  }
  if (match_bios) o.session_bios = match_bios_path.empty() ? "bios/openbios.bin" : match_bios_path;
  if (s.has_disc_path && !s.disc_path.empty()) o.disc_cfg = normalize_disc_path_for_launch(s.disc_path.string());
  return o;
}

int launcher_handoff_finish(const HandoffOutcome &o, const char *argv0, const fs::path &settings_file,
                            const std::string &game_toml) {
  if (!o.refusal.empty()) {
    std::fprintf(stderr,
                 "kelvantor: session BIOS scph1001 (crc %08x) required but no validated dump found — aborting launch "
                 "(mixed BIOS images would desync)\n",
                 o.refusal_crc);
    char text[400];
    std::snprintf(text, sizeof text,
                  "This match uses a retail PlayStation BIOS (CRC32 %08X), and no such BIOS file was found on this "
                  "computer, so the match cannot start. Players on different BIOS images do not stay in step.",
                  o.refusal_crc);
    refuse_start("netplay_session_bios", "Match could not start", text, player_message_seq());
    return 1;
  }
  if (o.relaunch) {
    // The build host's relaunch is not part of this build: the call returns.
    std::printf("kelvantor: relaunch after generate/rebuild\n");
    psx_crash_trace_set_exit_origin("setup_relaunch");
    return 1;
  }
  if (o.exit_status >= 0 && !o.save_settings) return o.exit_status;
  if (o.multitap_to_game_toml || o.write_sidecars) sio_set_multitap_analog(o.multitap_analog ? 1 : 0);
  if (o.multitap_to_game_toml && !game_toml.empty())
    KelvantorV4::upsert_game_toml_controller_bool(game_toml, "multitap_analog", o.multitap_analog);
  KelvantorV4::UserSettings merged = o.snapshot;
  KelvantorV4::player_settings_merge(merged);
  if (o.exit_status == 0) {
    KelvantorV4::save_user_settings(settings_file, merged);
    std::printf("kelvantor: launcher closed; exiting.\n");
    // A signal that closed the window stays the recorded origin.
    if (!psx_crash_trace_soft_exit_pending()) psx_crash_trace_set_exit_origin("launcher_closed");
    return 0;
  }
  // The result "start": commit, sidecars, settings.
  if (o.netplay) {
    const PsxNetplayConfig &n = o.netplay_config;
    std::printf("kelvantor: launcher netplay slot=%d slots=%d mask=0x%x bind=%s peer=%s session=%u\n", n.local_slot,
                n.seat_count, n.occupied_mask, n.bind, n.peer, n.session_id);
    std::fflush(stdout);
  }
  const KelvantorV4::UserSettings &s = o.snapshot;
  g_video_renderer = s.renderer;
  g_render_thread = s.render_thread ? 1 : 0;
  g_present_thread = s.present_thread ? 1 : 0;
  g_frame_generation = s.frame_generation ? 1 : 0;
  g_video_vsync = s.vsync;
  g_fullscreen = s.fullscreen != 0;
  g_frame_interpolation = s.frame_interpolation ? 1 : 0;
  g_frame_interpolation_fps = s.frame_interpolation_fps;
  g_video_aspect_num = s.aspect_width;
  g_video_aspect_den = s.aspect_height;
  g_hotkey_pad_rewind = s.rewind_pad;
  g_hotkey_pad_save_state_menu = s.save_state_menu_pad;
  g_hotkey_pad_fast_forward = s.fast_forward_pad;
  g_hotkey_pad_fast_forward_toggle = s.fast_forward_toggle_pad;
  g_fast_forward_preference = fast_forward_speed_clamp(s.fast_forward_speed);
  g_fast_forward_toggle_mode = s.fast_forward_toggle ? 1 : 0;
  g_auto_skip_fmv = 0;
  g_turbo_loads_enabled = 0;
  if (s.has_window_width) g_video_win_w = s.window_width;
  write_cached_path(argv0, "bios.cfg", o.bios_cfg.empty() ? fs::path() : fs::path(o.bios_cfg));
  if (!o.disc_cfg.empty()) write_cached_path(argv0, "disc.cfg", o.disc_cfg);
  KelvantorV4::save_user_settings(settings_file, merged);
  return -1;
}

HandoffContext handoff_context(const TitleState &title, const PlayerStart &player) {
  HandoffContext c;
  c.offers_vulkan = title.offer_vulkan;
  // A renderer name settings.toml did not know was replaced by software,
  // which the launcher shows as chosen.
  c.renderer_stored = player.settings.has_renderer || !player.settings.renderer_unknown.empty();
  c.players = title.players;
  c.select_shortcuts = title.select_shortcuts;
  c.direct_shortcut = g_title_direct_shortcut;
  c.direct_button = g_title_direct_button;
  c.digital_forced = g_force_digital_pads != 0;
  c.mode_locked = title.mode_locked;
  c.locked_mode[0] = title.pad_mode[0];
  c.locked_mode[1] = title.pad_mode[1];
  c.languages = title.languages;
  c.disc_count = title.build_discs.size();
  c.title_config = title.active;
  c.volume = host_volume_get();
  return c;
}

KelvantorV4::UserSettings handoff_snapshot(const PlayerStart &player, const std::string &memcard_dir) {
  KelvantorV4::UserSettings s;
  KelvantorV4::player_settings_merge(s);
  s.vsync = g_video_vsync, s.has_vsync = true;
  s.renderer = g_video_renderer, s.has_renderer = player.settings.has_renderer;
  s.render_thread = g_render_thread != 0, s.has_render_thread = true;
  s.present_thread = g_present_thread != 0, s.has_present_thread = true;
  s.frame_generation = g_frame_generation != 0, s.has_frame_generation = true;
  s.auto_skip_fmv = false, s.has_auto_skip_fmv = true;
  s.turbo_loads = false, s.has_turbo_loads = true;
  s.fast_boot = player.fast_boot, s.has_fast_boot = player.settings.has_fast_boot;
  s.bios_hle = player.bios_hle, s.has_bios_hle = player.settings.has_bios_hle;
  s.fullscreen = g_fullscreen ? (player.settings.has_fullscreen ? player.settings.fullscreen : 1) : 0;
  s.has_fullscreen = true;
  s.frame_interpolation = g_frame_interpolation != 0, s.has_frame_interpolation = true;
  s.frame_interpolation_fps = g_frame_interpolation_fps, s.has_frame_interpolation_fps = true;
  s.aspect_width = g_video_aspect_num, s.aspect_height = g_video_aspect_den, s.has_aspect_ratio = true;
  s.rewind_pad = g_hotkey_pad_rewind, s.has_rewind_pad = true;
  s.save_state_menu_pad = g_hotkey_pad_save_state_menu, s.has_save_state_menu_pad = true;
  s.fast_forward_pad = g_hotkey_pad_fast_forward, s.has_fast_forward_pad = true;
  s.fast_forward_toggle_pad = g_hotkey_pad_fast_forward_toggle, s.has_fast_forward_toggle_pad = true;
  s.fast_forward_speed = g_fast_forward_preference, s.has_fast_forward_speed = true;
  s.fast_forward_toggle = g_fast_forward_toggle_mode != 0, s.has_fast_forward_mode = true;
  s.skip_launcher = player.skip_launcher, s.has_skip_launcher = true;
  if (!player.player_name.empty()) s.player_name = player.player_name, s.has_player_name = true;
  if (!g_lnch_lobby_url.empty()) s.lobby_url = g_lnch_lobby_url, s.has_lobby_url = true;
  s.bios_path = player.bios_path, s.has_bios_path = !player.bios_path.empty();
  if (!player.disc.empty()) s.disc_path = player.disc, s.has_disc_path = true;
  s.disc_selected = player.disc_selected, s.has_disc_selected = player.has_disc_selected;
  s.memcard_dir = memcard_dir, s.has_memcard_dir = true;
  s.card1_enabled = player.card_enabled[0], s.card2_enabled = player.card_enabled[1];
  s.has_card1_enabled = s.has_card2_enabled = true;
  if (!player.card_path[0].empty()) s.card1_path = player.card_path[0], s.has_card1_path = true;
  if (!player.card_path[1].empty()) s.card2_path = player.card_path[1], s.has_card2_path = true;
  s.jogcon_force_feedback = player.jogcon_ffb, s.has_jogcon_force_feedback = true;
  s.multitap_analog = player.multitap_analog, s.has_multitap_analog = true;
  s.mouse_sensitivity = g_mouse_sensitivity, s.has_mouse_sensitivity = true;
  s.mouse_capture = g_mouse_capture_wanted, s.has_mouse_capture = true;
  s.language = player.language, s.has_language = true;
  for (int p = 0; p < 2; ++p) {
    s.device[p] = player.device[p], s.has_device[p] = true;
    s.pad_mode[p] = player.pad_mode[p], s.has_pad_mode[p] = true;
    s.player_deadzone[p] = player.deadzone[p], s.has_player_deadzone[p] = true;
  }
  if (g_video_win_w >= 1) s.window_width = g_video_win_w, s.has_window_width = true;
  return s;
}

SessionBiosResolver handoff_session_bios(const char *argv0) {
  const std::string exe = argv0 ? argv0 : "";
  return [exe](const std::string &token, uint32_t crc, std::string *path, std::string *label) {
    return resolve_match_session_bios_path(token.c_str(), crc, std::string(), std::string(), exe.c_str(), path,
                                           label);
  };
}
