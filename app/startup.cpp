// Process entry and the preparation steps of session boot.
#include "app/startup.h"

#include "host/host_pause.h"
#include "host/pad_sampling.h"

#include <SDL3/SDL.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "app/command_line.h"
#include "app/discovery.h"
#include "app/launch_timing.h"
#include "app/launcher_bridge.h"
#include "app/launcher_handoff.h"
#include "app/overlay_worker.h"
#include "app/process_hooks.h"
#include "app/regional.h"
#include "app/runtime_resolve.h"
#include "app/session.h"
#include "app/settings_apply.h"
#include "app/start_status.h"
#include "app/title_apply.h"
#include "cdrom/disc_launch.h"
#include "config/config_hash.h"
#include "config/game_config.h"
#include "config/player_settings_launch.h"
#include "core/bios_backend.h"
#include "core/hash.h"
#include "core/idle_skip.h"
#include "core/precise_slice.h"
#include "debug/bios_phase.h"
#include "debug/crash_trace.h"
#include "debug/freeze_dump.h"
#include "host/frame_steps.h"
#include "host/video_resolution.h"
#include "kelvantor_version.h"
#include "launcher/launcher.h"
#include "mods/mod_netplay.h"
#include "mods/mod_netplay_profile.h"
#include "mods/mod_plan.h"
#include "mods/mod_plugins.h"
#include "modules/codegen_forward.h"
#include "modules/overlay_setup.h"
#include "ui_ingame/text_xlate.h"

int g_main_argc = 0;
char **g_main_argv = nullptr;

namespace {

char s_stdout_buffer[1024];
char s_stderr_buffer[1024];

int run_plugin_audit(const std::vector<std::string> &roots) {
  const KelvantorV4::ModPluginAudit audit = KelvantorV4::mod_audit_registered_plugins(roots);
  const std::vector<std::string> registered = KelvantorV4::mod_registered_plugin_ids();
  std::printf("mod plugin audit: %zu manifest(s), %zu declared id(s), %zu registered id(s)\n", audit.manifests,
              audit.declared.size(), registered.size());
  for (const std::string &e : audit.errors) std::printf("  manifest error: %s\n", e.c_str());
  for (const std::string &id : audit.undeclared) std::printf("  UNDECLARED (can never run): %s\n", id.c_str());
  const bool pass = !roots.empty() && audit.errors.empty() && audit.undeclared.empty();
  std::printf("mod plugin audit: %s\n", pass ? "PASS" : "FAIL");
  std::fflush(stdout);
  return pass ? 0 : 1;
}

int run_disc_check(const StartupArgs &args, const TitleState &title, const char *argv0) {
  g_lnch_expected_serial = title.expected_serial;
  g_lnch_expected_crc = title.expected_crc;
  g_lnch_has_crc = title.has_crc;
  g_lnch_argv0 = argv0 ? argv0 : "";
  const std::string disc = args.disc_path ? normalize_disc_path_for_launch(*args.disc_path) : title.configured_disc;
  TarvicLauncherCDiscVerify record{};
  const int ok = ae_disc_verify(disc.c_str(), &record);
  const int iso = g_launcher_disc_iso ? 1 : 0;
  std::printf("launcher-disc-check expected=%s serial=%s verdict=%d iso=%d handoff=%d crc_required=%d config=%s\n",
              title.expected_serial.c_str(), record.serial, record.verdict, iso, record.regional_handoff,
              g_lnch_has_crc ? 1 : 0, title.config_path.c_str());
  std::fflush(stdout);
  return (ok && record.verdict == 1 && iso && !record.regional_handoff) ? 0 : 1;
}

// The launcher's game information for this title: the bridge's filler, then
// what the process entry adds (roster, dump conversion, setup flow, BIOS).
void fill_launcher_game_info(TarvicLauncherCGameInfo &info, const TitleState &title, const PlayerStart &player,
                             const HandoffContext &ctx, const char *argv0) {
  static std::vector<const char *> languages;
  static std::string region, save_folder;
  g_lnch_expected_serial = title.expected_serial;
  g_lnch_expected_crc = title.expected_crc;
  g_lnch_has_crc = title.has_crc;
  g_lnch_argv0 = argv0 ? argv0 : "";
  g_lnch_switches.select_shortcuts = ctx.select_shortcuts;
  g_lnch_switches.direct_shortcut = ctx.direct_shortcut;
  g_lnch_switches.direct_button = ctx.direct_button < 0 ? 255 : ctx.direct_button;
  ae_tui_set_sidecar_paths(argv0);
  languages.clear();
  for (const std::string &l : ctx.languages) languages.push_back(l.c_str());
  region = title.region;
  ae_fill_psx_launcher_game_info(&info, title.name.empty() ? nullptr : title.name.c_str(), region.c_str(), ctx.players,
                                 ctx.offers_vulkan ? 1 : 0, ctx.mode_locked ? 1 : 0, 0, ctx.digital_forced ? 1 : 0,
                                 languages.empty() ? nullptr : languages.data(), static_cast<int>(languages.size()), 0);
  std::error_code ec;
  const bool disc_ok = !player.disc.empty() && std::filesystem::is_regular_file(player.disc, ec);
  const bool bios_ok = !player.bios_path.empty() || psx_bios_bundled() != nullptr;
  ae_complete_psx_launcher_game_info(&info, argv0, !disc_ok || !bios_ok);
  // START FROM lists the states where the session will keep them: the
  // memory-card folder (the program's folder unless the settings or
  // --memcard-dir name another).
  save_folder = title.memcard_dir;
  info.save_folder = save_folder.empty() ? nullptr : save_folder.c_str();
}

// The mod commit of a netplay session. With the title's netplay profile, the
// aspect mode comes from the room's match settings (else the local video
// aspect) and the title netplay commit runs; without content negotiation
// the own-view plan; with it, the room's offer when the room has agreed match
// settings, else the direct-netplay plan.
bool netplay_commit_mods(const std::string &disc, bool content_negotiation, std::string &error) {
  KelvantorV4::ModRoomOffer room;
  std::string ignored;
  const bool have_room = KelvantorV4::mod_room_offer_current(room, &ignored) > 0;
  if (psx_mod_netplay_profile()) {
    const int mode = have_room ? KelvantorV4::mod_netplay_aspect_mode(room.aspect_num, room.aspect_den)
                               : KelvantorV4::mod_netplay_aspect_mode(g_video_aspect_num, g_video_aspect_den);
    if (!psx_mod_netplay_set_aspect(static_cast<uint32_t>(mode))) psx_mod_netplay_set_aspect(0);
    return KelvantorV4::mod_runtime_commit_netplay(disc, error);
  }
  if (!content_negotiation) return KelvantorV4::mod_runtime_commit_netplay_view(disc, error);
  if (KelvantorV4::mod_lobby_match_caps() && KelvantorV4::mod_lobby_match_caps()->valid)
    return KelvantorV4::mod_runtime_commit_for_netplay(disc, error);
  return KelvantorV4::mod_runtime_commit_for_direct_netplay(disc, error);
}

// Preparation of session boot up to the point where the guest is created.
int prepare_session(const StartupArgs &args, TitleState &title, const PlayerStart &player, const char *argv0,
                    StartupWorker &worker) {
  // The overlay-setup worker.
  try {
    KelvantorV4::HostLaunchTimingScope scope(KelvantorV4::HostLaunchStage::overlay_join);
    worker.join();
  } catch (const std::exception &e) {
    std::fprintf(stderr, "kelvantor: overlay cache init failed: %s\n", e.what());
    refuse_start(
        "overlay_cache", "Game could not start",
        std::string("The cache of compiled game code could not be prepared, so the game cannot start.\n\n") + e.what(),
        player_message_seq());
    return 1;
  }
  // Disc: mounted once by the launch check and handed to the session.
  std::string disc = title.configured_disc;
  std::shared_ptr<PS1::MountedDisc> mounted_disc;
  // The launcher's "disc.cfg" beside the executable names the disc when
  // nothing else does.
  if (args.disc_path || title.active || !title.configured_disc.empty() ||
      !read_cached_path(argv0, "disc.cfg").empty()) {
    const uint32_t seq = player_message_seq();
    disc = resolve_disc_for_runtime(title.configured_disc, args.disc_path.value_or(""), title.expected_serial, argv0,
                                    &mounted_disc);
    if (disc.empty()) {
      if (!wrong_disc_sentence().empty()) {
        refuse_start("wrong_disc", "Disc verification failed", wrong_disc_sentence(), seq);
        return 1;
      }
      // A disc the player named but that cannot be used is refused as well:
      // starting without it would hide the mistake.
      if (title.active || args.disc_path) {
        std::fprintf(stderr, "kelvantor: no disc image selected; exiting.\n");
        refuse_start("no_disc", "No disc selected", "No disc image was selected, so the game cannot start.", seq);
        return 1;
      }
    }
  }
  // Mods.
  {
    KelvantorV4::HostLaunchTimingScope scope(KelvantorV4::HostLaunchStage::runtime_commit);
    std::string error;
    const uint32_t seq = player_message_seq();
    if (args.netplay.enabled) {
      if (!netplay_commit_mods(disc, title.content_negotiation, error)) {
        if (title.content_negotiation) {
          std::fprintf(stderr, "kelvantor: cannot apply netplay mods: %s\n", error.c_str());
          refuse_start("mods", "Mods could not be applied", "The game cannot start with the selected mods.\n\n" + error,
                       seq);
        } else {
          std::fprintf(stderr, "kelvantor: cannot clear mods for netplay: %s\n", error.c_str());
          refuse_start("mods", "Mods could not be switched off",
                       "A netplay match runs without mods, and they could not be switched off, so the match "
                       "cannot start.\n\n" +
                           error,
                       seq);
        }
        return 1;
      }
    } else if (!KelvantorV4::mod_runtime_commit(disc, error, true)) {
      std::fprintf(stderr, "kelvantor: cannot launch with selected mods: %s\n", error.c_str());
      refuse_start("mods", "Mods could not be applied", "The game cannot start with the selected mods.\n\n" + error,
                   seq);
      return 1;
    }
  }
  // The in-game text language chosen in the settings or the launcher.
  text_xlate_set_language(player.language.c_str());
  // BIOS.
  const uint32_t bios_seq = player_message_seq();
  const std::string bios = resolve_bios_for_runtime(args.bios_path, argv0, args.bios_selected);
  if (bios.empty()) {
    std::fprintf(stderr, "kelvantor: no BIOS selected; exiting.\n");
    refuse_start("no_bios", "No PlayStation BIOS selected",
                 "No PlayStation BIOS was selected, so the game cannot start.", bios_seq);
    return 1;
  }
  // One program per memory-card folder, for programs of a multi-program title.
  if (!title.program_discs.empty()) {
    const uint32_t seq = player_message_seq();
    const int lock = psx_program_set_lock_acquire(title.memcard_dir.c_str());
    if (lock == 0) {
      player_message_post("Already running",
                          "Another program of this game is running from this folder. They share the same memory "
                          "cards, so only one can run at a time.\n\nClose the other one, then start this one again.");
      refuse_start("already_running", "Already running", "", seq);
      return 1;
    }
    if (lock < 0)
      std::fprintf(stderr, "kelvantor: warning: cannot create the program lock in %s; starting without it\n",
                   title.memcard_dir.c_str());
  }
  const std::string mounted = session_disc_path(disc);
  psx_start_refusal_reset();
  std::printf("kelvantor: launch ready: BIOS %s, disc %s\n", bios.c_str(),
              mounted.empty() ? "(none)" : mounted.c_str());
  std::fflush(stdout);
  SessionPlan plan;
  plan.bios_path = bios;
  plan.disc_path = mounted;
  plan.memcard_dir = title.memcard_dir;
  for (int c = 0; c < 2; ++c) {
    plan.card_path[c] = player.card_path[c];
    plan.card_enabled[c] = player.card_enabled[c];
  }
  plan.headless = g_headless;
  // The renderer in force (title, settings file, launcher); --renderer wins.
  if (args.renderer >= 0) g_video_renderer = args.renderer;
  plan.renderer = g_video_renderer;
  plan.window_title = args.window_title.value_or(title.window_title);
  plan.debug_port = args.debug_port;
  plan.title_active = title.active;
  plan.program_file = title.program_file;
  plan.load_address = title.load_address;
  plan.entry_point = title.entry_point;
  plan.disc_roster = title.roster;
  plan.expected_serial = title.expected_serial;
  plan.title_region = title.region;
  plan.expected_crc = title.expected_crc;
  plan.has_crc = title.has_crc;
  plan.netplay = args.netplay;
  plan.netplay_from_lobby = args.netplay_from_lobby;
  plan.players = title.players;
  for (int p = 0; p < 2; ++p) {
    plan.device[p] = player.device[p];
    plan.pad_mode[p] = player.pad_mode[p];
  }
  // A game run: the BIOS phase line is printed at the game's entry or at
  // exit, after the crash report's exit handler was registered.
  bios_phase_report_install();
  freeze_heartbeat_start("psx-runtime");
  return run_session(plan, std::move(mounted_disc));
}

// Runs the launcher window over the settings in force and applies its
// answer: -1 to boot the session it started, else the process's exit status
// (the window closed, a relaunch, a refused match). SDL is initialised. At
// the first start and each time the player comes back from a game.
int run_launcher(StartupArgs &args, TitleState &title, PlayerStart &player, const char *argv0, StartupWorker &worker) {
  tarvic_launcher_set_preserve_sdl(true);
  player.bios_path = launcher_preselect_bios(args.bios_selected ? args.bios_path : std::string(), argv0);
  const HandoffContext ctx = handoff_context(title, player);
  // The settings pages of the launcher show settings.toml over the values
  // in force, and write back to it.
  KelvantorV4::player_settings_configure(
      player.settings_path,
      KelvantorV4::player_settings_baseline(player.fast_boot, player.bios_hle, player.keep_bios_intro,
                                            player.audio_buffer_ms, title.memcard_dir));
  const KelvantorV4::UserSettings snapshot = handoff_snapshot(player, title.memcard_dir);
  TarvicLauncherCSettings record;
  launcher_settings_fill(snapshot, ctx, record);
  launcher_boot_timing_mark("host:setup_checks_done");
  launcher_boot_timing_mark("host:before_run_window");
  char chosen_disc[4096] = {};
  const std::string window_title = (title.name.empty() ? std::string("PSX") : title.name) + " - Launcher";
  TarvicLauncherCGameInfo game_info{};
  fill_launcher_game_info(game_info, title, player, ctx, argv0);
  // A disc named on the command line is the launcher's starting choice.
  const std::string initial_disc = args.disc_path ? *args.disc_path : player.disc;
  const int answer =
      tarvic_launcher_run_window(window_title.c_str(), &record, &game_info, exe_dir_from_argv(argv0).c_str(),
                                 initial_disc.c_str(), chosen_disc, sizeof chosen_disc);
  launcher_boot_timing_mark("host:after_run_window");
  if (answer == 3) psx_game_codegen_relaunch_or_exit(chosen_disc[0] ? chosen_disc : nullptr);
  const HandoffOutcome outcome =
      launcher_handoff_apply(answer, record, chosen_disc, snapshot, ctx, nullptr, handoff_session_bios(argv0));
  const int status =
      launcher_handoff_finish(outcome, argv0, player.settings_path, title.active ? title.config_path : std::string());
  if (status >= 0) {
    try {
      worker.join();
    } catch (const std::exception &) {}
    SDL_Quit();
    return status;
  }
  if (outcome.netplay) {
    args.netplay = outcome.netplay_config;
    args.netplay_from_lobby = outcome.netplay_from_lobby;
  }
  args.bios_path = outcome.session_bios;
  args.bios_selected = outcome.bios_selected;
  for (int p = 0; p < 2; ++p) {
    player.device[p] = outcome.snapshot.device[p];
    player.pad_mode[p] = outcome.snapshot.pad_mode[p];
    player.deadzone[p] = outcome.snapshot.player_deadzone[p];
  }
  player.language = outcome.snapshot.language;
  player.card_enabled[0] = outcome.snapshot.card1_enabled;
  player.card_enabled[1] = outcome.snapshot.card2_enabled;
  if (outcome.snapshot.has_card1_path) player.card_path[0] = outcome.snapshot.card1_path.string();
  if (outcome.snapshot.has_card2_path) player.card_path[1] = outcome.snapshot.card2_path.string();
  // The disc chosen in the launcher replaces the one it opened with.
  if (!outcome.disc_cfg.empty()) {
    if (args.disc_path) args.disc_path = outcome.disc_cfg;
    else title.configured_disc = outcome.disc_cfg;
    player.disc = outcome.disc_cfg;
  }
  return -1;
}

}  // namespace

std::string kelvantor_build_identity() {
  const std::string seed = std::string(KELVANTOR_NAME) + " " + KELVANTOR_VERSION;
  uint8_t digest[32];
  psx_sha256_compute(seed.data(), seed.size(), digest);
  char hex[65];
  for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  return std::string(hex, 64);
}

int kelvantor_main(int argc, char **argv) {
  // The layers below reach the session exit, start status, on-screen display
  // and launch timing through the process table.
  app_install_process_hooks();
  g_main_argc = argc;
  g_main_argv = argv;
  const char *argv0 = argc > 0 ? argv[0] : "";

  std::setvbuf(stdout, s_stdout_buffer, _IOLBF, sizeof s_stdout_buffer);
  std::setvbuf(stderr, s_stderr_buffer, _IOLBF, sizeof s_stderr_buffer);
  if (const int answered = startup_answer_command_line(argc, argv, stdout, stderr); answered >= 0) return answered;
  std::fprintf(stderr, "kelvantor: main() entered\n");
  std::fprintf(stderr, "kelvantor: execution=%s identity=%s\n", "ENHANCED", kelvantor_build_identity().c_str());
  std::fflush(stderr);
  launcher_boot_timing_mark("host:main_enter");

  // The regional disc profile comes first: this backend may not be the one
  // that serves the disc.
  if (const int regional = KelvantorV4::regional::startup(argc, argv); regional >= 0) return regional;
  const bool regional_active = !KelvantorV4::regional::profiles.empty();

  if (const auto manifests = startup_audit_manifests(argc, argv)) return run_plugin_audit(*manifests);

  psx_game_codegen_forward_if_built(argc, argv);
  psx_crash_trace_install_handlers();
  // Host pauses (in-game menu, debug server) are refused during netplay.
  psx_host_pause_set_refuse_probe(host_pause_refuse_netplay);
  psx_precise_slice_init_from_env();
  launcher_boot_timing_mark("host:crash_handlers");

  StartupArgs args;
  psx_netplay_config_defaults(&args.netplay);
  psx_netplay_apply_env(&args.netplay);
  startup_scan_args(argc, argv, args);
  startup_apply_env(args);
  if (!args.disc_path && !KelvantorV4::regional::selected_disc.empty())
    args.disc_path = KelvantorV4::regional::selected_disc;
  s_start_interactive = startup_interactive(args, false);

  TitleState title;
  std::string config;
  if (!choose_title_config(args, argv0, regional_active, config)) return 1;
  if (!config.empty()) {
    const int status = load_and_apply_title(config, args, title);
    if (status >= 0) return status;
  }
  launcher_boot_timing_mark("host:game_config_done");

  PlayerStart player;
  {
    const int status = apply_player_settings_at_start(args, argv0, title, title.memcard_dir, player);
    if (status >= 0) return status;
  }
  if (!args.disc_path) title.configured_disc = player.disc;
  args.bios_path = player.bios_path;
  args.bios_selected = player.bios_selected;

  {
    std::string error;
    const fs::path mods = exe_dir_from_argv(argv0) / "mods";
    if (!KelvantorV4::mod_runtime_initialize(mods, title.expected_serial, title.entry_point, title.configured_disc,
                                             error))
      std::fprintf(stderr, "kelvantor: mods unavailable: %s\n", error.c_str());
  }
  launcher_boot_timing_mark("host:pre_overlay_worker");
  StartupWorker worker;
  if (title.wants_worker) {
    const KelvantorV4::OverlaySetupInputs inputs = title.worker_inputs;
    worker.start([inputs] { KelvantorV4::overlay_setup_worker(inputs); });
  }

  if (args.disc_check) {
    try {
      worker.join();
    } catch (const std::exception &e) {
      std::fprintf(stderr, "kelvantor: overlay cache init failed: %s\n", e.what());
    }
    return run_disc_check(args, title, argv0);
  }

  startup_apply_game_mode(args, title.configured_disc);

  bool sdl_started = false;
  if (startup_launcher_runs(args, player.skip_launcher)) {
    launcher_boot_timing_mark("host:before_sdl_init");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD)) {
      sdl_started = true;
      launcher_boot_timing_mark("host:after_sdl_init");
      if (const int status = run_launcher(args, title, player, argv0, worker); status >= 0) return status;
    }
  }

  int status = -1;
  for (;;) {
    host_input_set_players(player.device, player.pad_mode, player.deadzone);
    status = prepare_session(args, title, player, argv0, worker);
    if (status != kSessionBackToLauncher) break;
    // The player went back to the launcher: it runs again over the current
    // settings, and PLAY boots the next session in this process.
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD)) {
      sdl_started = true;
      status = run_launcher(args, title, player, argv0, worker);
    } else {
      std::fprintf(stderr, "kelvantor: the launcher cannot open again: %s\n", SDL_GetError());
      status = 1;
    }
    if (status >= 0) return status;
    std::printf("kelvantor: rematch from lobby (netplay=%d)\n", args.netplay.enabled ? 1 : 0);
    std::fflush(stdout);
  }
  if (sdl_started) SDL_Quit();
  return status;
}
