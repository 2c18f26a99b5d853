// Process entry and the preparation steps of session boot.
#include "app/startup.h"

#include <SDL3/SDL.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "app/command_line.h"
#include "core/idle_skip.h"
#include "core/precise_slice.h"
#include "app/discovery.h"
#include "app/launch_timing.h"
#include "app/overlay_worker.h"
#include "app/runtime_resolve.h"
#include "app/session.h"
#include "app/start_status.h"
#include "app/title_handoff.h"
#include "cdrom/disc_launch.h"
#include "config/config_hash.h"
#include "config/game_config.h"
#include "core/hash.h"
#include "debug/bios_phase.h"
#include "debug/crash_trace.h"
#include "debug/freeze_dump.h"
#include "kelvantor_version.h"
#include "launcher/launcher.h"
#include "mods/mod_plan.h"
#include "mods/mod_plugins.h"
#include "modules/codegen_forward.h"
#include "modules/overlay_setup.h"

int g_main_argc = 0;
char **g_main_argv = nullptr;

namespace {

char s_stdout_buffer[1024];
char s_stderr_buffer[1024];

// What start-up keeps of the per-title configuration.
struct TitleState {
  bool active = false;  // a per-title configuration file was loaded
  std::string config_path;
  std::string name;
  std::string expected_serial;
  std::string region;  // the title's region label
  std::vector<std::string> roster;
  std::vector<int32_t> program_discs;
  std::string configured_disc;
  std::string memcard_dir;
  bool content_negotiation = false;
  bool has_crc = false;
  uint32_t expected_crc = 0;
  bool wants_worker = false;
  KelvantorV4::OverlaySetupInputs worker_inputs;
  std::string program_file;  // the game's executable image
  uint32_t load_address = 0;
  uint32_t entry_point = 0;
};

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

// The per-title configuration file: --game, else "<exe>.game.toml" beside
// the executable, else game.toml found from the executable folder.
std::string choose_title_config(const StartupArgs &args, const char *argv0) {
  if (args.game_path) {
    const fs::path p(*args.game_path);
    if (p.is_absolute()) return p.string();
    const fs::path found = resolve_existing_runtime_path(*args.game_path, argv0);
    return found.empty() ? *args.game_path : found.string();
  }
  const fs::path exe = exe_file_from_argv(argv0);
  if (!exe.empty()) {
    std::string stem = exe.filename().string();
    if (stem.size() > 4 && stem.compare(stem.size() - 4, 4, ".exe") == 0) stem.resize(stem.size() - 4);
    const fs::path own = exe_dir_from_argv(argv0) / (stem + ".game.toml");
    std::error_code ec;
    if (fs::is_regular_file(own, ec)) return own.string();
  }
  return resolve_existing_runtime_path("game.toml", argv0).string();
}

// Loads and applies the per-title configuration; false after a refusal.
bool load_title(const std::string &path, TitleState &title) {
  try {
    const KelvantorV4::GameConfig cfg = KelvantorV4::load_game_config(path);
    title.active = true;
    title.config_path = cfg.config_path.string();
    title.name = cfg.name;
    title.expected_serial = cfg.id;
    title.region = cfg.region;
    // The required-content lists and the roster the launch checks read.
    KelvantorV4::required_disc_sha256() = cfg.required_disc_sha256;
    KelvantorV4::required_disc_fps() = cfg.required_disc_fps;
    KelvantorV4::apply_netplay_local_viewport(cfg);
    g_disc_metadata_roster.clear();
    for (const fs::path &d : cfg.discs) g_disc_metadata_roster.push_back(d.string());
    g_route_disc_serials = cfg.disc_serials;
    g_program_discs = cfg.program_discs;
    for (const fs::path &d : cfg.discs) title.roster.push_back(d.string());
    title.program_discs = cfg.program_discs;
    // The build's disc list: the whole roster, or the listed positions.
    std::vector<std::string> build_list;
    if (title.program_discs.empty()) {
      build_list = title.roster;
    } else {
      for (int32_t pos : title.program_discs)
        if (pos >= 1 && static_cast<size_t>(pos) <= title.roster.size())
          build_list.push_back(title.roster[static_cast<size_t>(pos - 1)]);
      std::printf("kelvantor: program of a %zu-disc set; this build boots %zu of them (first: set disc %d)\n",
                  title.roster.size(), build_list.size(), title.program_discs.front());
    }
    if (!build_list.empty()) title.configured_disc = build_list.front();
    if (cfg.runtime.has_memcard_dir) title.memcard_dir = cfg.runtime.memcard_dir.string();
    title.content_negotiation = cfg.content_negotiation;
    title.program_file = cfg.exe.string();
    title.load_address = cfg.load_address;
    title.entry_point = cfg.entry_pc;
    title.has_crc = cfg.has_disc_crc;
    title.expected_crc = cfg.disc_crc;
    title.wants_worker = cfg.runtime.overlay_cache;
    if (title.wants_worker) {
      KelvantorV4::OverlaySetupInputs &in = title.worker_inputs;
      for (int i = 0; i < g_main_argc; ++i) in.args.push_back(g_main_argv[i] ? g_main_argv[i] : "");
      in.project_root = cfg.project_root.string();
      in.game_id = cfg.id;
      in.capture_history = cfg.runtime.overlay_capture_history;
      in.capture_persist_dir = cfg.runtime.overlay_capture_persist_dir;
      in.config_hash = KelvantorV4::overlay_codegen_config_hash(cfg);
      in.native_block = cfg.runtime.overlay_native_block;
      in.backend = cfg.runtime.overlay_backend;
      in.config_path = cfg.config_path.string();
      in.has_autocompile_cmd = cfg.runtime.has_overlay_autocompile_cmd;
      in.has_autocompile_cmd_tcc = cfg.runtime.has_overlay_autocompile_cmd_tcc;
      in.autocompile_cmd_tcc = cfg.runtime.overlay_autocompile_cmd_tcc;
      in.autocompile_cmd = cfg.runtime.overlay_autocompile_cmd;
    }
    s_openbios_allowed = cfg.runtime.openbios;
    psx_idle_skip_apply_config(cfg.runtime.idle_skip, cfg.runtime.idle_skip_store_counters,
                               cfg.runtime.idle_skip_store_counter_sites.data(),
                               static_cast<int32_t>(cfg.runtime.idle_skip_store_counter_sites.size()));
    KelvantorV4::register_vsync_query_sites(cfg);
    KelvantorV4::hand_draw_distance_clamps(cfg);
    KelvantorV4::hand_mod_immediate_sites(cfg);
    if (!cfg.name.empty()) s_picker_game_name = cfg.name;
    std::printf("kelvantor: loaded game config %s (%s, %s)\n", title.config_path.c_str(), cfg.name.c_str(),
                cfg.id.c_str());
    return true;
  } catch (const std::exception &e) {
    std::fprintf(stderr, "kelvantor: failed to load --game %s: %s\n", path.c_str(), e.what());
    const std::string message = "This program could not read its configuration file and cannot start.\n\n" +
                                path + "\n\n" + e.what();
    psx_start_refusal_set("config_unreadable", "Configuration could not be read", message.c_str());
    std::fprintf(stderr, "kelvantor: start refused (%s)\n", "config_unreadable");
    psx_crash_trace_set_exit_origin("start_refused");
    return false;
  }
}

// The memory-card folder: --memcard-dir (created), else the title's, else
// the executable folder. False after a refusal.
bool prepare_memcard_dir(const StartupArgs &args, const char *argv0, TitleState &title) {
  if (args.memcard_dir) {
    const fs::path dir = anchor_card_path(argv0, *args.memcard_dir);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(dir)) {
      const std::string err = ec ? ec.message() : std::strerror(ENOTDIR);
      std::fprintf(stderr, "kelvantor: cannot create --memcard-dir %s: %s\n", dir.c_str(), err.c_str());
      refuse_start("memcard_dir", "Save folder could not be created",
                   "The folder for memory cards could not be created, so the game cannot start.\n\n" +
                       dir.string() + "\n\n" + err,
                   player_message_seq());
      return false;
    }
    std::printf("kelvantor: CLI writable-state directory = %s\n", dir.c_str());
    title.memcard_dir = dir.string();
  } else if (!title.memcard_dir.empty()) {
    title.memcard_dir = anchor_card_path(argv0, title.memcard_dir).string();
  }
  if (title.memcard_dir.empty()) title.memcard_dir = exe_dir_from_argv(argv0).string();
  return true;
}

int run_disc_check(const StartupArgs &args, const TitleState &title, const char *argv0) {
  g_lnch_expected_serial = title.expected_serial;
  g_lnch_expected_crc = title.expected_crc;
  g_lnch_has_crc = title.has_crc;
  g_lnch_argv0 = argv0 ? argv0 : "";
  const std::string disc =
      args.disc_path ? normalize_disc_path_for_launch(*args.disc_path) : title.configured_disc;
  TarvicLauncherCDiscVerify record{};
  const int ok = ae_disc_verify(disc.c_str(), &record);
  const int iso = g_launcher_disc_iso ? 1 : 0;
  std::printf("launcher-disc-check expected=%s serial=%s verdict=%d iso=%d handoff=%d crc_required=%d config=%s\n",
              title.expected_serial.c_str(), record.serial, record.verdict, iso, record.regional_handoff,
              g_lnch_has_crc ? 1 : 0, title.config_path.c_str());
  std::fflush(stdout);
  return (ok && record.verdict == 1 && iso && !record.regional_handoff) ? 0 : 1;
}

// The mod commit of a netplay session: the title's netplay profile, else the
// netplay view plan (content negotiation off) or the direct-netplay plan.
bool netplay_commit_mods(const std::string &disc, bool content_negotiation, std::string &error) {
  if (psx_mod_netplay_profile()) return KelvantorV4::mod_runtime_commit_netplay(disc, error);
  if (!content_negotiation) return KelvantorV4::mod_runtime_commit_netplay_view(disc, error);
  return KelvantorV4::mod_runtime_commit_for_direct_netplay(disc, error);
}

// Preparation of session boot up to the point where the guest is created.
int prepare_session(const StartupArgs &args, TitleState &title, const char *argv0, StartupWorker &worker) {
  // The overlay-setup worker.
  try {
    KelvantorV4::HostLaunchTimingScope scope(KelvantorV4::HostLaunchStage::overlay_join);
    worker.join();
  } catch (const std::exception &e) {
    std::fprintf(stderr, "kelvantor: overlay cache init failed: %s\n", e.what());
    refuse_start("overlay_cache", "Game could not start",
                 std::string("The cache of compiled game code could not be prepared, so the game cannot start.\n\n") +
                     e.what(),
                 player_message_seq());
    return 1;
  }
  // Disc.
  std::string disc = title.configured_disc;
  if (args.disc_path || title.active || !title.configured_disc.empty()) {
    const uint32_t seq = player_message_seq();
    disc = resolve_disc_for_runtime(title.configured_disc, args.disc_path.value_or(""), title.expected_serial,
                                    argv0);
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
          refuse_start("mods", "Mods could not be applied",
                       "The game cannot start with the selected mods.\n\n" + error, seq);
        } else {
          std::fprintf(stderr, "kelvantor: cannot clear mods for netplay: %s\n", error.c_str());
          refuse_start("mods", "Mods could not be switched off",
                       "A netplay match runs without mods, and they could not be switched off, so the match "
                       "cannot start.\n\n" + error,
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
  std::printf("kelvantor: launch ready: BIOS %s, disc %s\n", bios.c_str(), mounted.empty() ? "(none)" : mounted.c_str());
  std::fflush(stdout);
  SessionPlan plan;
  plan.bios_path = bios;
  plan.disc_path = mounted;
  plan.memcard_dir = title.memcard_dir;
  plan.headless = g_headless;
  plan.renderer = args.renderer;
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
  // A game run: the BIOS phase line is printed at the game's entry or at
  // exit, after the crash report's exit handler was registered.
  bios_phase_report_install();
  freeze_heartbeat_start("psx-runtime");
  return run_session(plan);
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
  g_main_argc = argc;
  g_main_argv = argv;
  const char *argv0 = argc > 0 ? argv[0] : "";

  std::setvbuf(stdout, s_stdout_buffer, _IOLBF, sizeof s_stdout_buffer);
  std::setvbuf(stderr, s_stderr_buffer, _IOLBF, sizeof s_stderr_buffer);
  std::fprintf(stderr, "kelvantor: main() entered\n");
  std::fprintf(stderr, "kelvantor: execution=%s identity=%s\n", "ENHANCED", kelvantor_build_identity().c_str());
  std::fflush(stderr);
  launcher_boot_timing_mark("host:main_enter");

  if (const auto manifests = startup_audit_manifests(argc, argv)) return run_plugin_audit(*manifests);

  psx_game_codegen_forward_if_built(argc, argv);
  psx_crash_trace_install_handlers();
  psx_precise_slice_init_from_env();
  launcher_boot_timing_mark("host:crash_handlers");

  StartupArgs args;
  psx_netplay_config_defaults(&args.netplay);
  psx_netplay_apply_env(&args.netplay);
  startup_scan_args(argc, argv, args);
  startup_apply_env(args);
  s_start_interactive = startup_interactive(args, false);

  TitleState title;
  const std::string config = choose_title_config(args, argv0);
  if (!config.empty() && !load_title(config, title)) return 1;
  launcher_boot_timing_mark("host:game_config_done");

  if (!prepare_memcard_dir(args, argv0, title)) return 1;

  {
    std::string error;
    const fs::path mods = exe_dir_from_argv(argv0) / "mods";
    if (!KelvantorV4::mod_runtime_initialize(mods.string(), title.expected_serial, 0, title.configured_disc, error))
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
  if (startup_launcher_runs(args, false)) {
    launcher_boot_timing_mark("host:before_sdl_init");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD)) {
      sdl_started = true;
      launcher_boot_timing_mark("host:after_sdl_init");
      tarvic_launcher_set_preserve_sdl(true);
      const std::string bios =
          launcher_preselect_bios(args.bios_selected ? args.bios_path : std::string(), argv0);
      launcher_boot_timing_mark("host:before_run_window");
      char chosen_disc[4096];
      TarvicLauncherCGameInfo game_info{};
      game_info.disc_verify = ae_disc_verify;
      psx_game_codegen_setup_apply(&game_info);
      const int answer = tarvic_launcher_run_window(title.name.c_str(), nullptr, &game_info,
                                                    exe_dir_from_argv(argv0).c_str(),
                                                    args.disc_path.value_or("").c_str(), chosen_disc,
                                                    sizeof chosen_disc);
      launcher_boot_timing_mark("host:after_run_window");
      if (answer == 3) psx_game_codegen_relaunch_or_exit(chosen_disc[0] ? chosen_disc : nullptr);
      if (answer != 0) {
        SDL_Quit();
        return answer == 1 ? 0 : 1;
      }
      (void)bios;
    }
  }

  const int status = prepare_session(args, title, argv0, worker);
  if (sdl_started) SDL_Quit();
  return status;
}
