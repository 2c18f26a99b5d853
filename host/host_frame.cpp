#include "host/host_frame.h"

#include <SDL3/SDL.h>

#include <vector>

#include "core/frame_counter.h"
#include "core/interpreter.h"
#include "core/scheduler.h"
#include "core/trace_hooks.h"
#include "debug/server_commands.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/timers_vblank.h"
#include "framegen/frame_clock.h"
#include "gpu/gpu.h"
#include "host/audio_update.h"
#include "host/dynres_host.h"
#include "host/frame_diag.h"
#include "host/frame_steps.h"
#include "host/host_pause.h"
#include "host/host_window.h"
#include "host/hotkeys.h"
#include "host/keybinds.h"
#include "host/menu_loops.h"
#include "host/netplay_present.h"
#include "host/pad_ext.h"
#include "host/pad_sampling.h"
#include "host/present_cadence.h"
#include "host/present_gl.h"
#include "host/replay_host.h"
#include "host/rumble.h"
#include "host/sw_present.h"
#include "host/video_restart.h"
#include "mods/mod_activation.h"
#include "modules/autocompile.h"
#include "modules/overlay_autocapture.h"
#include "netplay/netplay.h"
#include "netplay/netplay_frame.h"
#include "netplay/netplay_selfcheck.h"
#include "state/input_route_session.h"
#include "state/rewind.h"
#include "ui_ingame/disc_tray.h"
#include "ui_ingame/game_menu.h"
#include "ui_ingame/host_keymap.h"

namespace {

bool s_headless = true;
bool s_pal = false;
void (*s_guest_watch)() = nullptr;
int (*s_netplay_barrier)(int32_t pad_word) = nullptr;

std::vector<void (*)()> &mod_frame_hooks() {
  static std::vector<void (*)()> hooks;
  return hooks;
}

// Records the frame end for the runtime-performance diagnostics on every way
// out of the body.
struct RuntimePerfFrameScope {
  RuntimePerfFrameScope() { runtime_perf_frame_begin(); }
  ~RuntimePerfFrameScope() { runtime_perf_frame_end(); }
};

constexpr uint64_t kStatusSkipped = 1ull << 32;

// Rising edges of the save-state-menu and rewind pad hotkeys.
bool s_savestate_pad_was = false, s_rewind_pad_was = false;

void pad_hotkey_toggles() {
  const bool savestate = hotkey_shortcut_down(1, g_hotkey_pad_save_state_menu) != 0;
  if (savestate && !s_savestate_pad_was && !psx_rewind_is_open()) savestate_menu_toggle(0);
  s_savestate_pad_was = savestate;
  const bool rewind = hotkey_shortcut_down(0, g_hotkey_pad_rewind) != 0;
  if (rewind && !s_rewind_pad_was && !psx_rewind_is_open()) psx_rewind_toggle();
  s_rewind_pad_was = rewind;
}

// The nested loops of a windowed frame, each only when its condition holds
// at that moment; the guest stands still while one runs.
void windowed_loops() {
  if (psx_runtime_menu_is_open()) runtime_menu_host_loop();
  if (savestate_menu_is_open()) savestate_menu_host_pause_loop();
  if (psx_rewind_is_open()) rewind_host_pause_loop();
  if (psx_host_pause_depth() > 0) host_pause_loop();
}

}  // namespace

// The fast-forward inputs of a windowed frame: the host key (only while the
// window has the input focus), the pad hotkeys in every form the shortcut
// codes take (chords, Back + button, Back + stick, direct buttons), and the
// toggle.
bool manual_fast_forward_this_frame() {
  bool key = false;
  SDL_Window *window = host_window();
  if (!window || (SDL_GetWindowFlags(window) & SDL_WINDOW_INPUT_FOCUS)) {
    int count = 0;
    const bool *state = SDL_GetKeyboardState(&count);
    if (state && count >= 512) {
      uint8_t raw[512], host[512];
      bool down[512];
      for (int i = 0; i < 512; ++i) raw[i] = state[i] ? 1 : 0;
      psx_keybinds_host_keys(raw, host);
      for (int i = 0; i < 512; ++i) down[i] = host[i] != 0;
      key = host_keymap_down(HOST_KEY_TURBO, down, SDL_GetModState());
    }
  }
  return fast_forward_inputs(key, hotkey_shortcut_down(2, g_hotkey_pad_fast_forward) != 0,
                             hotkey_shortcut_down(3, g_hotkey_pad_fast_forward_toggle) != 0);
}

void host_frame_configure(bool headless, bool pal) {
  s_headless = headless;
  s_pal = pal;
}

void host_frame_set_guest_watch(void (*watch)()) { s_guest_watch = watch; }

void host_frame_set_netplay_barrier(int (*barrier)(int32_t pad_word)) { s_netplay_barrier = barrier; }

bool host_frame_headless() { return s_headless; }

HostFrameResult sdl_vblank_present_body() {
  psx_scheduler_top_level_resume_clear();
  // The frame hook is the one place the frame counter advances; it also
  // records the frame while the debug server listens.
  debug_server_record_frame();
  host_frame_stamp(static_cast<uint32_t>(s_frame_count), static_cast<uint32_t>(g_dirty_ram_insns_run), 0);
  HostFrameResult result{0, -1};
  RuntimePerfFrameScope scope;

  openxr_ready_report_tick(s_frame_count);
  frame_report_tick(s_frame_count);
  exit_after_tick();
  if (s_guest_watch) s_guest_watch();
  runtime_perf_diag_tick();
  fps_telemetry_tick(s_frame_count, s_headless, s_pal);

  // Headless: the runtime menu opened by a debug command runs here.
  if (s_headless && psx_runtime_menu_is_open()) runtime_menu_host_loop();

  // Buttons of player 1's gamepad that direct pad hotkeys own.
  const uint32_t held = player1_gamepad_buttons();
  update_claimed_buttons(held, false);

  // Windowed: host events and hotkeys first (a window close ends the session
  // here), the menu host service, the runtime-menu chord, lost controllers,
  // the pad hotkeys and fast-forward inputs, the rewind note, then the nested
  // menu, rewind and pause loops.
  bool manual_ff = false;
  if (!s_headless) {
    if (!drain_host_events()) return HostFrameResult{0, -1};
    host_pause_service();
    video_restart_service();
    runtime_menu_chord_step(held);
    recover_disconnected_controllers(SDL_GetTicks());
    pad_hotkey_toggles();
    manual_ff = manual_fast_forward_this_frame();
    mouse_capture_sync();
    psx_rewind_note_frame();
    psx_rewind_present_tick(static_cast<uint32_t>(SDL_GetTicks()));
    windowed_loops();
  } else {
    psx_rewind_note_frame();
    if (psx_host_pause_depth() > 0) host_pause_loop();
  }
  // Windowed: the players' devices into the SIO's pad ports; held words and
  // the motors.
  // An admitted input route drives the pads in place of the players.
  const int route_word = input_route_frame_step();
  result.p1_override = route_word;
  if (psx_netplay_active()) {
    // A match closes its tick here; the pads come from the agreed inputs of
    // the next admission, never from the local devices directly.
    result.status |= 1u;
    psx_netplay_finish_frame();
  } else {
    // Each mod controller source runs at most once this frame.
    mod_controller_source_begin_frame();
    // While the self-check re-runs a window it applies the recorded pads
    // itself; while it records, its masher may drive pad 1.
    if (!psx_selfcheck_replay_input()) {
      uint16_t mash = 0xFFFF;
      if (route_word < 0 && psx_selfcheck_mash_override(&mash)) {
        result.p1_override = mash;
        sample_pad_into_sio(mash);
      } else if (!s_headless && route_word < 0) {
        sample_pad_into_sio(-1);
      }
      // Replays record or drive pad 1 after the players were sampled.
      if (!psx_selfcheck_input_locked()) replay_frame_step(route_word);
      env_pad_hold_apply();
    }
    psx_selfcheck_finish_frame(g_offline_pad_count > 2 && !sio_get_multitap());
  }
  if (!s_headless || rumble_trace_on()) update_controller_rumble();
  latency_ring_frame_begin();

  const bool turbo = turbo_loads_tick(static_cast<uint32_t>(s_frame_count), static_cast<uint32_t>(SDL_GetTicks()));
  s_presentation_fast_forward = turbo ? 1 : 0;
  const bool fmv_skipping = fmv_auto_skip_tick(false);

  // Sound: sink during fast forward and catch-up, mute around FMV skips.
  if (!psx_netplay_is_resimulating() && !psx_selfcheck_resim_active())
    sdl_audio_update(AudioUpdateInputs{!fmv_skipping, fmv_skipping, turbo, manual_ff});

  // Mod frame hooks: a hook registered while hooks run waits for the next
  // frame.
  const size_t count = mod_frame_hooks().size();
  for (size_t i = 0; i < count; ++i) mod_frame_hooks()[i]();
  // A plan plugin's disc-change request goes to the tray's automatic poll.
  {
    uint32_t value = 0;
    const int answer = mod_runtime_disc_request(&value);
    psx_disc_tray_auto_poll(answer, int(value));
  }

  // Run-time overlays: automatic capture, then the code provider collects a
  // finished background compile.
  overlay_autocapture_tick();
  if (const PSXCodeProvider *provider = code_provider_active())
    if (provider->poll_main) provider->poll_main();

  // The widescreen aspect refresh runs headless too: a title's widescreen
  // engages at game entry whether or not a window presents it.
  widescreen_aspect_refresh();

  // Headless: nothing is presented or paced.
  if (s_headless) {
    result.status |= kStatusSkipped;
    return result;
  }

  refresh_host_display_cadence(0, 0);
  // Fast forward and turbo loads thin presentation, not the guest.
  const FrameSpeedResult speed = frame_speed_step(FrameSpeedInputs{manual_ff, turbo, fmv_skipping});
  if (speed.skip_present) {
    result.status |= kStatusSkipped;
    return result;
  }
  // A netplay 24-bit movie presents one frame in PSX_NET_FMV_PRESENT_DIV.
  {
    const bool movie = psx_netplay_active() && gpu_display_is_depth24();
    if (netplay_depth24_present_skip(movie, movie, movie && mdec_recently_active(8) != 0)) return result;
  }
  // Offline wall pacing, then the present.
  if (!psx_netplay_active() && !manual_ff && !speed.paced && present_should_wall_pace()) {
    const uint64_t before = frame_clock_counter();
    frame_pacer_wait(&s_frame_pacer, g_frame_period_ms);
    dynres_note_pacer_wait(frame_clock_counter() - before);
  }
  latency_ring_mark(1);
  // A 24-bit picture that changed size is held for a few VBlanks: the VBlank
  // tick counted the hold down and says whether this VBlank's present is
  // skipped (the frame then ends without presenting).
  if (gpu_vblank_present_skipped()) return result;
  // Rollback catch-up holds the last picture unless it may present live.
  if (netplay_rollback_holds_present(psx_netplay_is_resimulating() != 0)) return result;
  host_present_frame();
  return result;
}

extern "C" {

void sdl_vblank_present(void) {
  sync_guest_cadence_to_video_standard();
  if (!s_headless) host_render_thread_frame_start();
  const HostFrameResult result = sdl_vblank_present_body();
  // A self-check load waiting for presentation resumes the guest from its
  // snapshot and does not return.
  psx_selfcheck_flush_load();
  // Dynamic resolution measures the frame and applies its level.
  dynres_frame_sample();
  // A match holds the guest until the next tick is admitted.
  if ((result.status & 1u) && !psx_return_to_lobby_requested() && s_netplay_barrier)
    s_netplay_barrier(result.p1_override);
  // Netplay paces presented frames itself: a 24-bit movie or an empty
  // catch-up budget waits for the wall clock, otherwise one catch-up frame
  // runs back to back.
  if ((result.status & 1u) && !(result.status & kStatusSkipped) && !psx_return_to_lobby_requested() &&
      !psx_netplay_is_resimulating() && !psx_netplay_rb_tip_holding()) {
    if (gpu_display_is_depth24() || psx_netplay_catchup_budget() < 1) {
      if (present_should_wall_pace()) frame_pacer_wait(&s_frame_pacer, g_frame_period_ms);
      latency_ring_mark(1);
    } else {
      psx_netplay_catchup_consume_frame();
    }
  }
  host_render_thread_frame_end();
}

void mod_register_frame_hook(void (*fn)()) {
  if (fn) mod_frame_hooks().push_back(fn);
}

}  // extern "C"

size_t mod_frame_hook_count() { return mod_frame_hooks().size(); }

void mod_frame_hooks_clear_for_tests() { mod_frame_hooks().clear(); }
