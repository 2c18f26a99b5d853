#include "host/host_pause.h"

#include <SDL3/SDL.h>

#include "core/process.h"
#include "core/trace_hooks.h"
#include "debug/crash_trace.h"
#include "debug/freeze_dump.h"
#include "debug/guest_cycle_profile.h"
#include "gpu/gpu.h"
#include "host/audio_device.h"
#include "host/audio_pump.h"
#include "host/controller_read.h"
#include "host/depth24_present.h"
#include "host/frame_diag.h"
#include "host/frame_steps.h"
#include "host/host_frame.h"
#include "host/host_hud.h"
#include "host/host_window.h"
#include "host/hotkeys.h"
#include "host/local_mouse.h"
#include "host/player_devices.h"
#include "host/present_cadence.h"
#include "host/present_gl.h"
#include "host/present_vk.h"
#include "host/savestate_hooks.h"
#include "host/smooth_60.h"
#include "host/sw_present.h"
#include "netplay/netplay.h"
#include "render_gl/gl_pfx.h"
#include "render_gl/gl_renderer.h"
#include "state/rewind.h"
#include "ui_ingame/host_keymap.h"

namespace {

constexpr int kMaxDepth = 8;
constexpr int32_t kRewindStickLeft = -16000, kRewindStickRight = 16001;

int s_pause_depth = 0;
const char *s_pause_reason[kMaxDepth] = {};
PsxHostPauseRefuseProbe s_pause_refuse = nullptr;

uint32_t sdl_now() { return static_cast<uint32_t>(SDL_GetTicks()); }
void sdl_sleep(uint32_t ms) { SDL_Delay(ms); }
uint32_t (*s_clock)() = sdl_now;
void (*s_sleep)(uint32_t) = sdl_sleep;
uint64_t s_iterations = 0;

// Navigation key presses among the rewind loop's events, counted until the
// next navigation poll.
struct RewindKeyPresses {
  int left = 0, right = 0, confirm = 0, cancel = 0;
};
RewindKeyPresses s_rewind_presses;

void rewind_note_key(const SDL_KeyboardEvent &k) {
  if (k.repeat) return;
  switch (k.scancode) {
    case SDL_SCANCODE_LEFT: ++s_rewind_presses.left; break;
    case SDL_SCANCODE_RIGHT: ++s_rewind_presses.right; break;
    case SDL_SCANCODE_RETURN:
    case SDL_SCANCODE_SPACE: ++s_rewind_presses.confirm; break;
    case SDL_SCANCODE_ESCAPE:
    case SDL_SCANCODE_BACKSPACE: ++s_rewind_presses.cancel; break;
    default: break;
  }
}

bool keyboard_focus() {
  SDL_Window *window = host_window();
  return !window || (SDL_GetWindowFlags(window) & SDL_WINDOW_INPUT_FOCUS);
}

// Gamepad hot-plug inside a loop: any removal closes both players before
// they are bound again.
void loop_gamepad_event(const SDL_Event &e) {
  if (e.type == SDL_EVENT_GAMEPAD_ADDED) {
    refresh_player_devices();
  } else if (e.type == SDL_EVENT_GAMEPAD_REMOVED) {
    close_player(g_players[0]);
    close_player(g_players[1]);
    refresh_player_devices();
  }
}

}  // namespace

extern "C" {

int psx_host_pause_push(const char *reason) {
  if (s_pause_refuse && s_pause_refuse(reason)) return 0;
  if (s_pause_depth >= kMaxDepth) return 0;
  s_pause_reason[s_pause_depth++] = reason ? reason : "host";
  return 1;
}

void psx_host_pause_pop(void) {
  if (s_pause_depth <= 0) return;
  s_pause_reason[--s_pause_depth] = nullptr;
}

int psx_host_pause_depth(void) { return s_pause_depth; }

const char *psx_host_pause_reason(void) { return s_pause_depth > 0 ? s_pause_reason[s_pause_depth - 1] : nullptr; }

void psx_host_pause_set_refuse_probe(PsxHostPauseRefuseProbe probe) { s_pause_refuse = probe; }

int host_pause_refuse_netplay(const char *) { return psx_netplay_active() ? 1 : 0; }

}  // extern "C"

uint32_t host_loop_now_ms() { return s_clock(); }

void host_loop_arm_input_guard() {
  const uint32_t now = s_clock();
  g_savestate_input_guard_min_until = now + 90;
  g_savestate_input_guard_max_until = now + 700;
}

void host_loop_iteration_end() {
  ++s_iterations;
  // Debug commands run at guest safe points, which never come while the
  // guest is frozen: the loops serve the debug server themselves, so that a
  // debug host pause can be released at all.
  debug_server_poll();
  starvation_watchdog_heartbeat();
  s_sleep(host_frame_headless() ? 1 : 8);
}

void host_loop_stop_force_feedback() {
  for (PlayerInput &p : g_players) jogcon_ffb_stop_player(p);
}

void host_loop_window_closed() { psx_process_session_exit(0, "sdl_window_close"); }

void rewind_pause_present() {
  psx_rewind_present_tick(s_clock());
  if (host_present_gl_active()) {
    // A frozen guest has nothing to blend: the held frame is shown as is.
    gl_renderer_set_interpolation_suspended(1);
    if (!gl_renderer_present_hold_last()) gl_renderer_present_blank();
    return;
  }
  if (host_present_vk_active()) {
    host_present_vk_blank();
    return;
  }
  if (sdl_renderer) sw_present_paused();
}

void host_pause_resume_reset() {
  s_disabled_frame_presented = false;
  s_force_present_after_load = false;
  sw_present_drop_hold();
  fps_telemetry_restart();
  s_frame_pacer = FramePacer{};
  frame_steps_resume_reset();
  sdl_audio_fadein_left = 0;
  gpu_vblank_clear_deferred_present();
  smooth_60_reset();
  depth24_present_resume_reset();
  g_audio_cycle_resync = true;
}

void host_pause_loop() {
  const bool headless = host_frame_headless();
  freeze_heartbeat_set_paused(1);
  psx_sdl_audio_set_paused(sdl_audio_device, 1);
  while (psx_host_pause_depth() > 0) {
    if (!headless) {
      // The mouse a mod steers is free while the game is frozen.
      psx_local_mouse_begin(host_window(), false);
      psx_local_mouse_reset();
      SDL_Event e;
      while (SDL_PollEvent(&e)) {
        // The in-game menu that holds the pause sees every event first.
        if (psx_host_input_sink_dispatch(&e)) continue;
        if (e.type == SDL_EVENT_QUIT || e.type == SDL_EVENT_WINDOW_CLOSE_REQUESTED) host_loop_window_closed();
        loop_gamepad_event(e);
      }
    }
    host_pause_service();
    if (!headless) rewind_pause_present();
    host_loop_iteration_end();
  }
  psx_sdl_audio_set_paused(sdl_audio_device, 0);
  freeze_heartbeat_set_paused(0);
  host_pause_resume_reset();
  host_loop_arm_input_guard();
}

void rewind_poll_nav(uint32_t now_ms) {
  bool left = false, right = false, confirm = false, cancel = false;
  if (keyboard_focus()) {
    int count = 0;
    const bool *keys = SDL_GetKeyboardState(&count);
    if (keys && count > SDL_SCANCODE_RIGHT) {
      left = keys[SDL_SCANCODE_LEFT];
      right = keys[SDL_SCANCODE_RIGHT];
      confirm = keys[SDL_SCANCODE_RETURN] || keys[SDL_SCANCODE_SPACE];
      cancel = keys[SDL_SCANCODE_ESCAPE] || keys[SDL_SCANCODE_BACKSPACE];
    }
  }
  const RewindNav held = rewind_nav_merge_pad(RewindNav{left, right, confirm, cancel}, host_nav_pad());
  // Each key press seen among this iteration's events acts once, also when
  // the key was let go before the keyboard state was read: the browser sees
  // that input released, then pressed.
  const RewindKeyPresses presses = s_rewind_presses;
  s_rewind_presses = RewindKeyPresses{};
  const auto replay_presses = [&](int n, bool RewindNav::*input) {
    for (int i = 0; i < n && psx_rewind_is_open(); ++i) {
      RewindNav nav = held;
      nav.*input = false;
      psx_rewind_nav_held(nav.left, nav.right, nav.confirm, nav.cancel, now_ms);
      nav.*input = true;
      psx_rewind_nav_held(nav.left, nav.right, nav.confirm, nav.cancel, now_ms);
    }
  };
  replay_presses(presses.left, &RewindNav::left);
  replay_presses(presses.right, &RewindNav::right);
  replay_presses(presses.confirm, &RewindNav::confirm);
  replay_presses(presses.cancel, &RewindNav::cancel);
  psx_rewind_nav_held(held.left, held.right, held.confirm, held.cancel, now_ms);
}

RewindNav rewind_nav_merge_pad(RewindNav nav, const HostNavPad &pad) {
  nav.left = nav.left || !(pad.word & 0x0080) || pad.stick_x < kRewindStickLeft;
  nav.right = nav.right || !(pad.word & 0x0020) || pad.stick_x >= kRewindStickRight;
  nav.confirm = nav.confirm || !(pad.word & 0x4000);
  nav.cancel = nav.cancel || !(pad.word & 0x0001) || !(pad.word & 0x0004) || !(pad.word & 0x2000);
  return nav;
}

void rewind_host_pause_loop() {
  const bool headless = host_frame_headless();
  host_loop_stop_force_feedback();
  freeze_heartbeat_set_paused(1);
  while (psx_rewind_is_open()) {
    if (!headless) {
      // The mouse a mod steers is free while the game is frozen.
      psx_local_mouse_begin(host_window(), false);
      psx_local_mouse_reset();
      SDL_Event e;
      while (SDL_PollEvent(&e)) {
        if (e.type == SDL_EVENT_QUIT || e.type == SDL_EVENT_WINDOW_CLOSE_REQUESTED) host_loop_window_closed();
        if (e.type == SDL_EVENT_KEY_DOWN && !e.key.repeat &&
            host_keymap_match_event(HOST_KEY_REWIND, e.key.key, e.key.scancode, e.key.mod))
          psx_rewind_toggle();
        else if (e.type == SDL_EVENT_KEY_DOWN && keyboard_focus())
          rewind_note_key(e.key);
        loop_gamepad_event(e);
      }
    }
    rewind_poll_nav(s_clock());
    if (!headless) rewind_pause_present();
    host_loop_iteration_end();
  }
  s_rewind_presses = RewindKeyPresses{};
  freeze_heartbeat_set_paused(0);
  host_loop_arm_input_guard();
}

namespace KelvantorV4::host_loops_test {
void set_clock(uint32_t (*now_ms)()) { s_clock = now_ms ? now_ms : sdl_now; }
void set_sleep(void (*sleep_ms)(uint32_t)) { s_sleep = sleep_ms ? sleep_ms : sdl_sleep; }
uint64_t iterations() { return s_iterations; }
void reset() {
  while (s_pause_depth > 0) psx_host_pause_pop();
  s_pause_refuse = nullptr;
  s_clock = sdl_now;
  s_sleep = sdl_sleep;
  s_iterations = 0;
}
}  // namespace KelvantorV4::host_loops_test
