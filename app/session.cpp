#include "app/session.h"

#include <SDL3/SDL.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "app/command_line.h"
#include "app/discovery.h"
#include "app/session_backend.h"
#include "app/session_hidden_gl.h"
#include "app/session_hooks.h"
#include "app/session_netplay.h"
#include "app/session_routes.h"
#include "app/session_savestates.h"
#include "app/session_shutdown.h"
#include "app/settings_apply.h"
#include "app/start_status.h"
#include "app/startup.h"
#include "cdrom/cdrom.h"
#include "cdrom/disc_access.h"
#include "cdrom/disc_launch.h"
#include "cdrom/mounted_disc.h"
#include "config/player_settings_launch.h"
#include "core/bios_backend.h"
#include "core/bios_hle.h"
#include "core/cpu_state.h"
#include "core/cycles.h"
#include "core/env.h"
#include "core/frame_counter.h"
#include "core/icache.h"
#include "core/interpreter.h"
#include "core/interrupts.h"
#include "core/irq_delivery.h"
#include "core/memory.h"
#include "core/program_share.h"
#include "core/scheduler.h"
#include "core/site_tables.h"
#include "debug/crash_trace.h"
#include "debug/debug_server.h"
#include "debug/fntrace.h"
#include "debug/parity_trace.h"
#include "debug/server_commands.h"
#include "devices/dma.h"
#include "devices/mdec.h"
#include "devices/memcard.h"
#include "devices/sio.h"
#include "devices/source_gpu_runtime.h"
#include "devices/spu.h"
#include "devices/timers.h"
#include "devices/timers_vblank.h"
#include "framegen/projection_capture.h"
#include "framegen/render_pass_transaction.h"
#include "gpu/gpu.h"
#include "gpu/gr_backend.h"
#include "host/audio_pump.h"
#include "host/audio_update.h"
#include "host/frame_steps.h"
#include "host/host_frame.h"
#include "host/host_window.h"
#include "host/local_mouse.h"
#include "host/mod_presentation.h"
#include "host/overlay_host.h"
#include "host/pad_ext.h"
#include "host/pad_sampling.h"
#include "host/replay_host.h"
#include "host/video_session.h"
#include "host/video_settings.h"
#include "kelvantor_openbios.h"
#include "mods/host_enh.h"
#include "mods/kelvantor_plugin.h"
#include "mods/mod_activation.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"
#include "mods/mod_texture_banks.h"
#include "modules/overlay_loader.h"
#include "netplay/netplay.h"
#include "netplay/netplay_selfcheck.h"
#include "state/input_route_session.h"
#include "state/savestate.h"
#include "state/state_digest.h"
#include "ui_ingame/game_menu.h"

namespace {

uint32_t s_emu_session = 0;
uint64_t s_execution_generation = 0;
OpenXrReadyLoadRequest s_load_request;

// The guest CPU of the session; lives for the process so that exits from
// inside the frame never see it destroyed.
CPUState s_cpu{};

// The open BIOS parks the CPU in its halt loop, after printing why, when it
// cannot boot the disc (no SYSTEM.CNF, a bad EXE, an unreadable disc). Such
// a run can never go on: it ends with status 1 instead of idling until the
// exit timer reports success. A program's own _exit also ends in the loop,
// but marks the exit-status words first.
bool boot_halted() {
  if (memory_get_bios_checksum() != KV_OPENBIOS_WORDSUM) return false;
  if (s_cpu.pc != KV_OPENBIOS_HALT_LOOP && s_cpu.pc != KV_OPENBIOS_HALT_LOOP + 4) return false;
  uint32_t mark = 0;
  std::memcpy(&mark, memory_get_ram_ptr() + (KV_OPENBIOS_EXIT_STATUS & 0x1FFFFFu), 4);
  return mark != 0x54495845u;  // "EXIT"
}

constexpr const char *kBootHaltedLine =
    "kelvantor: the BIOS stopped before the game started (see its message above); exiting with status 1\n";

void watch_boot_halt() {
  if (!boot_halted()) return;
  std::printf("%s", kBootHaltedLine);
  std::fflush(stdout);
  psx_session_exit(1, "boot_failed");
}

// The windowed host side: window, presenter and cadence, then the audio
// device with the resampling ring (180 ms target until the player settings
// give another).
bool open_window_host_side(const SessionPlan &plan) {
  HostWindowOptions options;
  options.title = plan.window_title;
  options.renderer = plan.renderer;
  options.width = g_video_win_w;
  options.hidden = g_hidden_window;
  options.fullscreen = static_cast<int>(g_fullscreen);
  options.aspect_num = g_video_aspect_num;
  options.aspect_den = g_video_aspect_den;
  // input.ini, keybinds.ini and the window icon live beside the running
  // executable.
  std::error_code ec;
  const std::string program = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  if (!ec) options.program = program;
  if (!host_window_open(options)) return false;
  host_audio_open(180.0);
  host_input_open(ec ? nullptr : program.c_str());
  // The fallback game menu the menu keys open.
  psx_runtime_menu_init();
  return true;
}

std::string disc_not_mounted_message(const std::string &disc) {
  return "The disc image was found and verified, but the CD-ROM drive could not mount it, so the game would boot "
         "with an empty drive.\n\nSelected:\n" +
         disc +
         "\n\nIf this is a .cue, check that every FILE line it names exists next to it; selecting the .bin directly "
         "also works.";
}

void prepare_cpu(CPUState &cpu) {
  cpu = CPUState{};
  cpu.pending_load_reg = 32;
  cpu.last_load_reg = 32;
  psx_icache_reset();
  memory_attach_cpu_bus(&cpu);
}

}  // namespace

void openxr_ready_record_load_request(int slot, const char *error) {
  s_load_request.id = s_load_request.id + 1 ? s_load_request.id + 1 : 1;
  s_load_request.generation = s_execution_generation;
  SavestateStatus status{};
  savestate_get_status(&status);
  s_load_request.savestate_status = status.generation;
  s_load_request.slot = slot;
  s_load_request.error = error ? error : "";
}

const OpenXrReadyLoadRequest &openxr_ready_last_load_request() { return s_load_request; }

void stage_load_slot(const char *value, bool netplay) {
  if (!value || !*value) return;
  constexpr int kMaxSlot = 11;
  int slot = -1;
  bool whole = std::strlen(value) <= 9;
  for (const char *p = value; *p && whole; ++p) whole = *p >= '0' && *p <= '9';
  if (whole) slot = std::atoi(value);
  if (!whole || slot > kMaxSlot) {
    openxr_ready_record_load_request(-1, "state_load_request_invalid");
    std::fprintf(stderr, "kelvantor: PSX_LOAD_SLOT=%s ignored (expected 0..%d)\n", value, kMaxSlot);
  } else if (netplay) {
    openxr_ready_record_load_request(slot, "state_load_unavailable_netplay");
    std::printf("kelvantor: PSX_LOAD_SLOT=%d ignored (use the save-state menu after netplay starts)\n", slot);
  } else if (savestate_request_load(slot)) {
    openxr_ready_record_load_request(slot, nullptr);
    std::printf("kelvantor: PSX_LOAD_SLOT=%d staged\n", slot);
  } else {
    openxr_ready_record_load_request(slot, "state_load_request_refused");
    std::fprintf(stderr, "kelvantor: PSX_LOAD_SLOT=%d could not be staged\n", slot);
  }
}

// The title's disc roster, each image normalised for launch, registered with
// the CD-ROM with the mounted disc's position as the selection.
void register_disc_roster(const SessionPlan &plan) {
  if (plan.disc_roster.empty()) return;
  std::vector<std::string> roster;
  for (const std::string &p : plan.disc_roster) roster.push_back(normalize_disc_path_for_launch(p));
  std::vector<const char *> paths;
  for (const std::string &p : roster) paths.push_back(p.c_str());
  const int selected = roster_index_for_disc(roster, plan.disc_path) + 1;
  cdrom_disc_roster_set(paths.data(), static_cast<int>(paths.size()), selected);
  std::printf("kelvantor: runtime disc roster registered=%d selected=%d\n", cdrom_disc_roster_count(),
              cdrom_disc_selected());
}

void session_apply_disc_region(const std::string &disc_region, const std::string &title_region,
                               const std::string &title_serial) {
  if (!disc_region.empty() && cdrom_set_region(disc_region.c_str())) return;
  if (!title_region.empty() && cdrom_set_region(title_region.c_str())) return;
  const std::string from_serial = KelvantorV4::region_from_serial(title_serial);
  cdrom_set_region(from_serial.empty() ? nullptr : from_serial.c_str());
}

// The committed mod plan comes to life for this session: its plugins are
// activated, the save-state scope is set and disc reads see the plan's disc
// changes. False (the session does not start) when activation or the
// save-state scope fails.
// The disc in the drive as mods read its files: the controller's mounted
// image and its roster entry (1-based, 0 outside the roster).
static const char *session_mounted_disc_path() {
  thread_local char path[4096];
  auto handle = static_cast<IsoHandle>(cdrom_route_media_handle());
  return handle && iso_image_path(handle, path, sizeof path) ? path : nullptr;
}
static long session_mounted_disc_index() { return cdrom_disc_selected(); }

// What the plan's built-in enhancement plugins asked for at activation: the
// look and resolution requests reach the host now (its video set-up ran
// before), and a mod's load multiplier turns turbo loads on.
static void apply_mod_enhancements() {
  PsxHostEnhRequests req{};
  psx_host_enh_requests(&req);
  if (req.crt.requested || req.image.requested)
    psx_host_enh_apply_live(req.crt.screen, req.crt.scanlines, req.crt.strength_pct);
  if (req.resolution.requested) psx_host_enh_apply_resolution_live(req.resolution.code);
  if (g_mod_load_wall_multiplier < 0) return;
  g_turbo_loads_enabled = 1;
  g_turbo_audio_sink_enabled = g_mod_load_wall_multiplier > 1 ? 1 : 0;
  if (g_mod_load_wall_multiplier == 0)
    std::printf("kelvantor: mod selected uncapped load acceleration (%d release frames)\n", g_mod_load_release_frames);
  else
    std::printf("kelvantor: mod selected %dx load acceleration (%d release frames)\n", g_mod_load_wall_multiplier,
                g_mod_load_release_frames);
  std::fflush(stdout);
}

static bool activate_session_mods() {
  mod_runtime_set_mounted_disc_resolver(session_mounted_disc_path, session_mounted_disc_index);
  psx_host_enh_reset();
  psx_mod_internal_resolution_reset();
  mod_texture_banks_session_boot();
  mod_runtime_activate_plugins();
  apply_mod_enhancements();
  const uint32_t seq = player_message_seq();
  std::string error;
  if (const char *failure = mod_runtime_activation_error()) error = failure;
  std::string scope;
  // A failed mods start-up was reported ("mods unavailable") and the game runs
  // without mods: the vanilla save-state scope holds, and the session starts.
  const bool mods_started = KelvantorV4::mod_runtime_state().initialized;
  if (error.empty() && mods_started && psx_mod_immediate_session_valid()) {
    if (KelvantorV4::mod_runtime_savestate_scope(scope, error)) savestate_set_content_scope(scope.c_str());
  }
  if (!error.empty()) {
    std::fprintf(stderr, "kelvantor: %s\n", error.c_str());
    refuse_start("mods", "Mods could not be applied", "The game cannot start with the selected mods.\n\n" + error, seq);
    return false;
  }
  mod_runtime_enable_disc_patches();
  return true;
}

// What compiled code did in the run: the loader's counts and, for a title
// whose module cache offered no function (none built, or built for another
// runtime or game.toml), why the program ran interpreted.
void session_report_compiled_code() {
  OverlayLoaderReport loader{};
  overlay_loader_report_snapshot(&loader);
  std::printf(
      "kelvantor runtime: compiled code: %llu native entries from the interpreter loop, %llu native "
      "dispatches, %u module(s) loaded\n",
      static_cast<unsigned long long>(session_native_entries()), static_cast<unsigned long long>(loader.disp_native),
      loader.modules);
  OverlayLoaderStatus cache{};
  overlay_loader_status_snapshot(&cache);
  if (cache.game_id[0] && cache.candidates == 0) {
    const char *why = overlay_loader_stale_cache_msg();
    std::printf("kelvantor runtime: the program ran interpreted: no usable compiled module for %s in %s%s%s\n",
                cache.game_id, cache.cache_dir, why && *why ? ": " : "", why ? why : "");
  }
  std::printf("%s\n", session_compiled_share_line().c_str());
  if (const char *seeds = env_value_nonempty("PSX_SEED_CAPTURE")) {
    std::string why;
    if (!psx_seed_capture_write(seeds, &why))
      std::fprintf(stderr, "kelvantor: seed capture %s not written: %s\n", seeds, why.c_str());
  }
}

int run_session(const SessionPlan &plan, std::shared_ptr<PS1::MountedDisc> disc) {
  const uint32_t session = s_emu_session++;
  if (++s_execution_generation == 0) s_execution_generation = 1;
  const char *rematch = session ? " (rematch)" : "";
  // The session disc, mounted once for the whole boot.
  if (plan.disc_path.empty()) disc.reset();
  else if (!disc || disc->chosen() != plan.disc_path) disc = KelvantorV4::mount_disc(plan.disc_path);
  // Required content: the title's accepted digests and TOC fingerprints.
  if (!plan.disc_path.empty()) {
    std::string error;
    if (!KelvantorV4::required_disc_content_matches(*disc, KelvantorV4::required_disc_sha256(), &error,
                                                    KelvantorV4::required_disc_fps())) {
      std::fprintf(stderr, "kelvantor: %s\n", error.c_str());
      return 1;
    }
  }
  std::printf("kelvantor runtime: loading BIOS from %s%s\n", plan.bios_path.c_str(), rematch);
  // The mod runtime and the netplay session serve the machine through its
  // service table (core/services.h).
  mod_runtime_services_install();
  psx_netplay_services_install();

  // Per-session resets. Mod input (controller sources, pad transforms, the
  // local mouse policy) is installed again by the mods' activation.
  psx_cycles_reset_for_boot();
  mod_controller_source_reset();
  mod_pad_transform_reset();
  psx_local_mouse_clear();
  gpu_vblank_clear_deferred_present();
  render_pass_reset_session();
  psx_projection_reset_session();
  s_frame_count = 0;

  // BIOS activation: a compiled backend made from this image, else the
  // interpreter runs the image.
  if (!validate_bios_for_launch(plan.bios_path)) {
    std::fprintf(stderr, "kelvantor: BIOS activate failed for %s%s\n", plan.bios_path.c_str(), rematch);
    refuse_start("bios_mismatch", "PlayStation BIOS could not be used",
                 "The PlayStation BIOS could not be made active, so the game cannot start.\n\n" + plan.bios_path,
                 player_message_seq());
    return 1;
  }
  uint32_t crc = 0;
  uint64_t size = 0;
  const bool compiled = bios_backend_for_file(plan.bios_path.c_str(), &crc, &size) != nullptr;
  if (!compiled && !session_interpreted_backend_activate("interpreted", crc, static_cast<uint32_t>(size))) {
    std::fprintf(stderr, "kelvantor: BIOS activate failed for %s%s\n", plan.bios_path.c_str(), rematch);
    refuse_start("bios_mismatch", "PlayStation BIOS could not be used",
                 "The PlayStation BIOS could not be made active, so the game cannot start.\n\n" + plan.bios_path,
                 player_message_seq());
    return 1;
  }
  memory_init(plan.bios_path.c_str());

  // Renderer: a headless run draws with the software renderer, except
  // `--headless-opengl`, which draws through OpenGL on a hidden window.
  const bool hardware = plan.renderer == 1 || plan.renderer == 2;
  if (g_headless_opengl) {
    gr_set_backend(1);
    std::printf("kelvantor: renderer backend requested: opengl (hidden context)\n");
  } else if (!plan.headless && plan.renderer == 1) {
    // The window's presenter brings the context up; without it the backend
    // falls back to software there.
    gr_set_backend(1);
    std::printf("kelvantor: renderer backend requested: opengl\n");
  } else if (!plan.headless && plan.renderer == 2) {
    // Likewise Vulkan: the window's presenter brings the device up.
    std::printf("kelvantor: renderer backend requested: vulkan\n");
    gr_set_backend(2);
  } else {
    gr_set_backend(0);
    std::printf("kelvantor: renderer backend requested: software%s\n", plan.headless && hardware ? " (headless)" : "");
  }
  gpu_init();
  {
    // The session's video settings: resolution, look, aspect.
    VideoBootOptions video;
    video.renderer = g_headless_opengl ? 1
                     : plan.headless   ? 0
                                       : (plan.renderer >= 0 ? plan.renderer : g_video_renderer);
    video.netplay = psx_netplay_active() != 0;
    video_settings_session_reset();
    g_overlay_settings_path = KelvantorV4::s_player_settings_path;
    session_video_settings(video);
  }

  // Devices, in their fixed order.
  dma_init();
  mdec_init();
  timers_init();
  interrupts_init();
  sio_init();
  psx_event_step_conservative_env_init();
  if (const char *model = std::getenv("PSX_GPU_DMA_MODEL");
      model && std::strcmp(model, "octoshock-2.2.2-bounded-quad") == 0) {
    const char *field = std::getenv("PSX_INPUT_ROUTE_FIELD_MODEL");
    if (!field || std::strcmp(field, "octoshock-2.2.2-ntsc-raster") != 0)
      psx_fatal_halt("source GPU model requires the source NTSC raster selector");
    source_gpu_runtime_init();
  }
  spu_init();
  // The drive shares the session disc when it names the file the drive
  // would open for the path.
  if (disc && disc->mount_path() == plan.disc_path) cdrom_init_mounted(disc);
  else cdrom_init(plan.disc_path.empty() ? nullptr : plan.disc_path.c_str());
  cdrom_set_exception_probe(psx_get_in_exception);
  if (!plan.disc_path.empty() && !cdrom_has_disc()) {
    const std::string message = disc_not_mounted_message(plan.disc_path);
    const uint32_t seq = player_message_seq();
    player_message_post("Disc Could Not Be Mounted", message);
    refuse_start("disc_not_mounted", "Disc Could Not Be Mounted", message, seq);
    return 1;
  }

  // Disc identification; GetID answers the disc's region, else the title's.
  bool pal = false;
  std::string disc_region;
  std::string disc_serial;
  if (!plan.disc_path.empty()) {
    const KelvantorV4::DiscIdentity id =
        KelvantorV4::identify_disc(*disc, plan.expected_serial, plan.expected_crc, plan.has_crc);
    disc_region = id.region;
    disc_serial = id.boot_serial;
    pal = id.region == "PAL";
    if (!id.region.empty())
      std::printf("kelvantor: disc region %s (serial %s)\n", id.region.c_str(), id.boot_serial.c_str());
  }
  session_apply_disc_region(disc_region, plan.title_region, plan.expected_serial);
  gpu_set_power_on_video_mode(pal ? 1 : 0);
  register_disc_roster(plan);
  if (!session_route_identity_setup(plan, disc_serial)) return 2;
  if (plan.title_active) arm_text_image_guard(plan.program_file, plan.load_address, plan.disc_path, disc.get());
  // PSX_SEED_CAPTURE=<file>: the interpreter records the targets of the
  // indirect calls and jumps it runs in the program's text, written to the
  // file at the end of the run (seeds for the code generator).
  if (env_value_nonempty("PSX_SEED_CAPTURE")) g_psx_seed_capture = 1;
  // From here on the drive alone holds the disc: a disc change releases it.
  disc.reset();

  // Memory cards: each at its own path, else its default name in the card folder.
  const MemcardConfig cards = {{{plan.card_path[0].c_str(), plan.card_enabled[0] ? 1 : 0},
                                {plan.card_path[1].c_str(), plan.card_enabled[1] ? 1 : 0}}};
  memcard_init_slots(plan.memcard_dir.c_str(), &cards);

  if (session == 0) {
    session_register_exit_handlers();
    if (const int status = session_route_admit(psx_netplay_active() != 0)) return status;
    if (const char *record = std::getenv("PSX_INPUT_ROUTE_RECORD")) {
      input_route_session_record_begin(record);
      return 2;
    }
  }

  // Host side.
  if (plan.headless && g_headless_opengl) {
    host_audio_install_headless();
    if (!session_open_hidden_gl()) return 1;
  } else if (plan.headless) {
    host_audio_install_headless();
    std::printf("kelvantor: headless frontend enabled\n");
  } else if (!open_window_host_side(plan)) {
    return 1;
  }
  dynres_setup();
  psx_video_current(&g_video_boot);
  // The in-game menu provider attaches to the OpenGL window once the boot
  // video settings are recorded and the frame loop knows it has a window.
  host_frame_configure(plan.headless, pal);
  ovl_set_session_disc(plan.disc_path.c_str());
  ovl_set_game_name(plan.window_title.c_str());
  if (!plan.headless) tarvic_overlay_setup(g_main_argc > 0 && g_main_argv ? g_main_argv[0] : nullptr);
  gpu_set_vblank_callback(sdl_vblank_present);
  host_frame_set_guest_watch(watch_boot_halt);
  auto back_to_launcher = [&] {
    std::printf("kelvantor runtime: session left for the launcher at PC=0x%08X\n", s_cpu.pc);
    std::fflush(stdout);
    teardown_game_session_keep_lobby();
    memory_set_sr_ptr(nullptr);
    psx_irq_set_cause_ptr(nullptr);
    gpu_set_vblank_callback(nullptr);
    host_frame_set_guest_watch(nullptr);
    host_frame_set_netplay_barrier(nullptr);
    return kSessionBackToLauncher;
  };
  if (plan.netplay.enabled) {
    PsxNetplayConfig cfg = plan.netplay;
    NetplayGateInputs gate;
    gate.disc = plan.disc_path;
    gate.roster = plan.disc_roster;
    gate.expected_serial = plan.expected_serial;
    gate.expected_crc = plan.expected_crc;
    gate.has_crc = plan.has_crc;
    gate.players = plan.players;
    gate.from_lobby = plan.netplay_from_lobby;
    for (int p = 0; p < 2; ++p) gate.device[p] = plan.device[p], gate.pad_mode[p] = plan.pad_mode[p];
    if (const int status = session_netplay_gates(cfg, gate)) return status;
    // A lobby match whose start failed is back in the lobby already.
    if (psx_return_to_lobby_requested()) return back_to_launcher();
    // The frame finish digests this CPU; the host frame runs the barrier.
    psx_netplay_bind_cpu(&s_cpu);
    host_frame_set_netplay_barrier(netplay_barrier_admit);
  }

  // CPU state and BIOS plan.
  prepare_cpu(s_cpu);
  debug_server_set_cpu(&s_cpu);
  replay_host_session_boot(&s_cpu, plan.bios_path.c_str(), disc_serial.c_str(), plan.disc_path.c_str(), "");
  if (plan.debug_port >= 0) {
    debug_server_set_quit_action([] { psx_session_exit(g_psx_fatal_reason ? 1 : 0, "tcp_quit"); });
    debug_server_init_on(plan.debug_port);
  }
  const bool hle = env_flag_set_not_zero("PSX_BIOS_HLE");
  psx_bios_hle_configure(hle && compiled ? 1 : 0, 0);
  if (hle && !compiled)
    std::fprintf(stderr,
                 "kelvantor: bios_hle kernel-call tier unavailable on %s (no DeliverEvent anchor); kernel calls stay "
                 "LLE\n",
                 plan.bios_path.c_str());
  if (session_route_verify(hle && compiled, false)) psx_session_exit(2, "input_route_identity");
  std::printf("kelvantor: bios_backend=%s  bios_boot=%s  image=%s\n", compiled ? "compiled" : "interpreted",
              "LLE (real intro)", psx_bios_image.image_id ? psx_bios_image.image_id : "?");
  s_cpu.pc = 0xBFC00000u;
  s_cpu.cop0[12] = 0x00400000u;
  if (!activate_session_mods()) return 1;
  // Save states, rewind and the staged load need the game's entry point;
  // without one they stay off and the switch is ignored silently.
  if (plan.entry_point) {
    session_configure_save_states(plan);
    // A guest's saves and cards live in the match's sandbox.
    psx_netplay_bind_guest_saves();
    stage_load_slot(std::getenv("PSX_LOAD_SLOT"), psx_netplay_active() != 0);
    psx_selfcheck_init(&s_cpu, memory_get_bios_checksum(), plan.entry_point);
  }
  // The game proper starts at the first dispatch of the title's entry PC.
  if (plan.entry_point) fntrace_set_game_range(plan.entry_point);
  parity_trace_arm_from_env();
  memory_set_sr_ptr(&s_cpu.cop0[12]);
  psx_irq_set_cause_ptr(&s_cpu.cop0[13]);
  psx_start_refusal_reset();
  std::printf("kelvantor runtime: executing from PC=0x%08X\n", s_cpu.pc);
  std::printf("kelvantor: thread scheduler = %s (PSX_HLE_SCHEDULER)\n",
              psx_hle_scheduler_enabled() ? "HLE (deterministic TCB)" : "LLE (host fibers)");
  std::fflush(stdout);

  // A match starts only once the peers admitted tick 0.
  if (psx_netplay_active() && !netplay_boot_barrier(session > 0)) return back_to_launcher();

  // Run.
  psx_scheduler_run(&s_cpu);

  // Back to the launcher (its hotkey, the in-game menu's entry or the end
  // of a lobby match): the game session is torn down and the launcher runs
  // again in this process.
  if (psx_return_to_lobby_requested()) return back_to_launcher();

  // Normal end (a run the BIOS stopped before the game is a failure).
  const bool halted = boot_halted();
  write_exit_trace("psx_cps_exit_trace.json", s_cpu);
  if (env_flag_set_not_zero("PSX_EXIT_HALT"))
    psx_fatal_halt("top-level dispatch returned PC=0 (abnormal boot exit — inspect live)");
  std::printf("kelvantor runtime: execution completed, PC=0x%08X\n", s_cpu.pc);
  // The slice model's own counters are not part of this build (0 here).
  std::printf(
      "kelvantor runtime: [slice diag] slice_fired=%llu slice_irq_taken=%llu dirty_insns=%llu "
      "exit_pc=0x%08X reason=%u iter=%u dispatchable=%u dirty=%u in_text=%u want=%u\n",
      0ULL, static_cast<unsigned long long>(g_slice_irq_taken), static_cast<unsigned long long>(g_dirty_ram_insns_run),
      s_cpu.pc, 0u, 0u, 0u, 0u, 0u, 0u);
  {
    // What compiled code did in this run, and the RAM it left: the same
    // digest with and without compiled modules is the check that they ran
    // the program as the interpreter does.
    session_report_compiled_code();
    std::printf("kelvantor runtime: final RAM digest %s\n", psx_state_digest_hex(&s_cpu, PSX_DIGEST_RAM).c_str());
  }
  std::fflush(stdout);
  psx_crash_trace_set_exit_origin("execution_completed");
  shutdown_runtime();
  memory_set_sr_ptr(nullptr);
  psx_irq_set_cause_ptr(nullptr);
  gpu_set_vblank_callback(nullptr);
  host_frame_set_guest_watch(nullptr);
  if (halted) {
    std::printf("%s", kBootHaltedLine);
    std::fflush(stdout);
    return 1;
  }
  return 0;
}
