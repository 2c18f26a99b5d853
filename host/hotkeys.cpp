#include "host/hotkeys.h"
#include "host/local_mouse.h"
#include "host/pad_ext.h"

#include <SDL3/SDL.h>

#include <cstdio>

#include "app/command_line.h"
#include "core/process.h"
#include "devices/sio.h"
#include "host/controller_read.h"
#include "host/frame_diag.h"
#include "host/frame_steps.h"
#include "host/host_frame.h"
#include "host/host_hud.h"
#include "host/host_pause.h"
#include "host/host_util.h"
#include "host/host_window.h"
#include "host/live_settings.h"
#include "host/menu_host.h"
#include "host/menu_loops.h"
#include "host/pad_sampling.h"
#include "host/player_devices.h"
#include "host/present_cadence.h"
#include "host/savestate_hooks.h"
#include "host/video_settings.h"
#include "host/window_fullscreen.h"
#include "netplay/netplay.h"
#include "state/replay_session.h"
#include "state/rewind.h"
#include "ui_ingame/disc_tray.h"
#include "ui_ingame/game_menu.h"
#include "ui_ingame/host_keymap.h"
#include "ui_ingame/host_osd.h"

uint8_t g_mouse_captured = 0;

namespace {

constexpr int kGamepadButtons = 26;
constexpr int32_t kAxisHeld = 16000;

HostNavPad (*s_nav_source)() = nullptr;
const char *s_soft_exit_origin = nullptr;

bool any_mouse_player() {
  return g_players[0].source == PlayerInput::Mouse || g_players[1].source == PlayerInput::Mouse;
}

bool matches(int action, const SDL_KeyboardEvent &k) {
  return host_keymap_match_event(action, k.key, k.scancode, k.mod);
}

// Leaving a netplay match from the frame: the match is asked to end; the
// frame stops early.
bool leave_netplay(const char *origin) {
  s_soft_exit_origin = origin;
  psx_process_netplay_soft_exit(origin);
  return false;
}

void toggle_fullscreen() {
  SDL_Window *window = host_window();
  if (!window) return;
  const bool fullscreen_now = (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN) != 0;
  const int target = fullscreen_now ? 0 : (g_fullscreen ? static_cast<int>(g_fullscreen) : 1);
  if (psx_window_fullscreen_set(window, &s_window_fullscreen, target) != 0) {
    host_osd_push("Fullscreen change failed", 1500);
    return;
  }
  apply_present_cadence();
  log_present_cadence();
  host_osd_push(fullscreen_now ? "Windowed" : "Fullscreen", 1500);
}

constexpr float kDefaultScanlineStrength = 0.5f;

void toggle_scanlines() {
  float strength = 0.0f;
  const int on = psx_video_get_scanlines(&strength) ? 0 : 1;
  // Scanlines switched on at strength 0 would draw nothing under "Scanlines
  // on": they come on at the default strength, as the launcher's switch does.
  if (on && strength <= 0.0f) strength = kDefaultScanlineStrength;
  psx_video_set_scanlines(on, strength);
  mh_note_scanlines_changed();
  char text[48];
  std::snprintf(text, sizeof text, "Scanlines %s", on ? "on" : "off");
  host_osd_push(text, 1200);
}

void toggle_mouse_capture() {
  g_mouse_capture_wanted = !g_mouse_capture_wanted;
  mouse_capture_sync();
  char label[32];
  host_keymap_label(HOST_KEY_MOUSE_CAPTURE, label, sizeof label);
  char text[80];
  std::snprintf(text, sizeof text,
                g_mouse_capture_wanted ? "Mouse captured (%s releases)" : "Mouse released (%s captures)", label);
  host_osd_push(text, 1500);
}

HostNavPad devices_nav_pad() {
  HostNavPad pad{0xFFFF, 0};
  const PlayerInput &p = g_players[0];
  if (p.source == PlayerInput::Gamepad && p.gamepad) {
    pad.word = pad_buttons_for(p, 1, false);
    pad.stick_x = SDL_GetGamepadAxis(p.gamepad, SDL_GAMEPAD_AXIS_LEFTX);
  } else if (p.source == PlayerInput::Keyboard) {
    pad.word = pad_from_keyboard(1);
  }
  return pad;
}

}  // namespace

HostNavPad host_nav_pad() { return s_nav_source ? s_nav_source() : devices_nav_pad(); }

bool host_hotkey_key_down(const SDL_KeyboardEvent &k) {
  const bool repeat = k.repeat;
  // 1. Analog mode.
  if (!repeat && window_has_focus() && matches(HOST_KEY_ANALOG_MODE, k)) {
    toggle_live_pad_mode(0);
    return true;
  }
  // 2. Mouse capture: swallowed silently without a mouse player.
  if (!repeat && matches(HOST_KEY_MOUSE_CAPTURE, k)) {
    if (any_mouse_player()) toggle_mouse_capture();
    return true;
  }
  // 3. A key bound both as a menu key and as a quick-state key does neither.
  const bool launcher_key = matches(HOST_KEY_OPEN_LAUNCHER, k);
  const bool menu_key = launcher_key || matches(HOST_KEY_RUNTIME_MENU, k);
  const bool quick_save = matches(HOST_KEY_QUICK_SAVE, k), quick_load = matches(HOST_KEY_QUICK_LOAD, k);
  if (menu_key && (quick_save || quick_load)) {
    if (!repeat) host_osd_push("Hotkey conflict: change the menu or quick-state binding in Settings", 2500);
    return true;
  }
  // 4. "Open launcher" returns to the launcher (posted: the frame's menu
  // host service tears the game down at its safe point); the runtime-menu
  // key opens the fallback runtime menu.
  if (!repeat && menu_key && !savestate_menu_is_open() && !psx_rewind_is_open()) {
    if (launcher_key) {
      mh_request_exit(1);
      return true;
    }
    if (psx_runtime_menu_open()) return true;
  }
  // 5. Escape leaves a netplay match.
  if (k.key == SDLK_ESCAPE && psx_netplay_active()) return leave_netplay("netplay_escape");
  const bool ctrl_c = k.key == SDLK_C && (k.mod & SDL_KMOD_CTRL);
  if (!repeat || ctrl_c) {
    if (!repeat) {
      // 7. Replay recording.
      if (matches(HOST_KEY_REPLAY_RECORD, k)) {
        if (savestate_menu_is_open() || psx_rewind_is_open() || psx_runtime_menu_is_open())
          host_osd_push("Close the menu to record a replay", 1500);
        else replay_session_toggle_record();
        return true;
      }
      // 8. Rewind browser.
      if (matches(HOST_KEY_REWIND, k)) {
        if (replay_session_state() != 0) host_osd_push("Rewind is off while a replay records or plays", 1500);
        else psx_rewind_toggle();
        return true;
      }
      // 9. Save-state menu, port swap.
      if (matches(HOST_KEY_SAVE_STATE_MENU, k)) {
        savestate_menu_toggle(static_cast<int>(k.key));
        return true;
      }
      if (matches(HOST_KEY_SWAP_PORTS, k)) {
        controller_port_swap_toggle();
        return true;
      }
    }
    // 10. Ctrl+C reinserts the disc (also on repeat).
    if (ctrl_c) {
      const int result = psx_disc_tray_cycle(0, DISC_TRAY_ORIGIN_HOTKEY_REINSERT);
      host_osd_push(result == 0 ? "CD reinsert" : "Disc changes are unavailable in this game mode.", 1500);
      return true;
    }
    // 11. Quick save and load.
    if (quick_save || quick_load) {
      if (quick_save && quick_load) host_osd_push("Quick save/load bindings conflict", 2000);
      else savestate_submit_slot(12, quick_save ? 1 : 0);
      return true;
    }
    // 12-14. Fast-forward latch, capture mark, FPS readout, scanlines.
    if (matches(HOST_KEY_TURBO_TOGGLE, k)) {
      fast_forward_toggle_flip();
      return true;
    }
    if (matches(HOST_KEY_CAPTURE_MARK, k)) {
      host_osd_push("Capture mark needs a debug-tools build", 2000);
      return true;
    }
    if (matches(HOST_KEY_DISPLAY_PERF, k)) {
      fps_telemetry_toggle();
      return true;
    }
    if (matches(HOST_KEY_SCANLINES, k)) {
      toggle_scanlines();
      return true;
    }
  }
  // 15. Volume, honoured on repeat.
  if (matches(HOST_KEY_VOLUME_UP, k)) {
    host_volume_adjust(5);
    return true;
  }
  if (matches(HOST_KEY_VOLUME_DOWN, k)) {
    host_volume_adjust(-5);
    return true;
  }
  // 16. Fullscreen.
  if (!repeat && matches(HOST_KEY_FULLSCREEN, k)) toggle_fullscreen();
  return true;
}

bool drain_host_events() {
  SDL_Window *window = host_window();
  SDL_Event e;
  psx_local_mouse_begin(window, local_mouse_live());
  while (SDL_PollEvent(&e)) {
    // An attached in-game menu sees every event before the hotkeys.
    if (psx_host_input_sink_dispatch(&e)) continue;
    // The click that captures the mouse for a mod and the Escape that
    // releases it reach neither the pad nor the hotkeys.
    if (psx_local_mouse_event(e)) continue;
    switch (e.type) {
      case SDL_EVENT_WINDOW_CLOSE_REQUESTED:
        if (!window || e.window.windowID != SDL_GetWindowID(window)) break;
        [[fallthrough]];
      case SDL_EVENT_QUIT:
        if (psx_netplay_active()) return leave_netplay("sdl_window_close");
        psx_process_session_exit(0, "sdl_window_close");
      case SDL_EVENT_GAMEPAD_BUTTON_DOWN:
        if (e.gbutton.button == SDL_GAMEPAD_BUTTON_MISC1 && window_has_focus())
          for (int i = 0; i < 2; ++i)
            if (g_players[i].source == PlayerInput::Gamepad &&
                g_players[i].instance_id == static_cast<int32_t>(e.gbutton.which))
              toggle_live_pad_mode(i);
        break;
      case SDL_EVENT_GAMEPAD_ADDED: refresh_player_devices(); break;
      case SDL_EVENT_GAMEPAD_REMOVED: {
        const int32_t id = static_cast<int32_t>(e.gdevice.which);
        if (id == g_players[0].instance_id || id == g_players[1].instance_id) {
          close_player(g_players[0]);
          close_player(g_players[1]);
          refresh_player_devices();
        }
        break;
      }
      case SDL_EVENT_KEY_DOWN:
        if (!host_hotkey_key_down(e.key)) return false;
        break;
      default: break;
    }
  }
  return true;
}

void mouse_capture_sync() {
  SDL_Window *window = host_window();
  if (host_frame_headless() || !any_mouse_player()) {
    if (window && g_mouse_captured) {
      SDL_SetWindowRelativeMouseMode(window, false);
      g_mouse_captured = 0;
    }
    return;
  }
  if (!window) return;
  const bool wanted = g_mouse_capture_wanted && (SDL_GetWindowFlags(window) & SDL_WINDOW_INPUT_FOCUS) &&
                      !savestate_menu_is_open() && !psx_rewind_is_open() && !psx_host_ui_capture_active();
  if (wanted != (g_mouse_captured != 0)) {
    SDL_SetWindowRelativeMouseMode(window, wanted);
    g_mouse_captured = wanted ? 1 : 0;
  }
}

void controller_port_swap_toggle() {
  if (psx_netplay_active()) {
    host_osd_push("Port swap is unavailable during netplay", 1800);
    return;
  }
  if (sio_get_multitap()) {
    host_osd_push("Port swap is unavailable with this input setup", 1800);
    return;
  }
  // A replay keeps the port assignment it was recorded with.
  if (replay_session_state() != 0) {
    host_osd_push("Port swap is unavailable while a replay records or plays", 1800);
    return;
  }
  g_controller_ports_swapped = g_controller_ports_swapped ? 0 : 1;
  sio_set_pads_swapped(g_controller_ports_swapped);
  host_loop_arm_input_guard();
  host_osd_push(g_controller_ports_swapped ? "Controller 1 is in console port 2" : "Controller 1 is in console port 1",
                1800);
}

void toggle_live_pad_mode(int port) {
  if (port < 0 || port > 1 || !live_pad_mode(port) || replay_session_state() != 0 || !sio_get_pad_connected(port))
    return;
  if (savestate_menu_is_open() || psx_rewind_is_open() || psx_runtime_menu_is_open() || savestate_input_guard_active())
    return;
  const bool analog = sio_get_pad_analog(port) == 1;
  if (sio_toggle_pad_mode(port)) host_osd_push(analog ? "Digital mode requested" : "Analog mode requested", 1500);
  else host_osd_push("Controller mode is locked by the game", 1500);
}

bool hotkey_shortcut_held(int slot, int32_t code, uint32_t buttons, const int16_t axes[6]) {
  if (code <= 0 || code == 1000) return false;
  constexpr uint32_t kBack = 1u << SDL_GAMEPAD_BUTTON_BACK;
  const bool back = (buttons & kBack) != 0;
  if (code < 1000) {
    if (!back) return false;
    if (code >= 1 && code <= kGamepadButtons) return (buttons >> (code - 1)) & 1u;
    if (code >= 100 && code <= 111) {
      const int32_t v = axes[(code - 100) / 2];
      return (code & 1) ? v > kAxisHeld : v < -kAxisHeld;
    }
    return false;
  }
  const uint32_t chord = static_cast<uint32_t>(code - 1000);
  if (chord >> kGamepadButtons) return false;
  if ((buttons & chord) != chord) return false;
  if ((chord & (chord - 1)) != 0) return true;  // two or more buttons
  bool direct = slot >= 0 && slot < 4 && ((g_direct_shortcut_allowed >> slot) & 1u);
  if (direct && slot == 0) direct = psx_rewind_enabled() && !psx_rewind_title_blocked();
  return direct || back;
}

int hotkey_shortcut_down(int slot, int32_t code) {
  SDL_Gamepad *pad = g_players[0].gamepad;
  if (!pad || code <= 0 || code == 1000) return 0;
  uint32_t buttons = 0;
  for (int b = 0; b < kGamepadButtons; ++b)
    if (SDL_GetGamepadButton(pad, static_cast<SDL_GamepadButton>(b))) buttons |= 1u << b;
  int16_t axes[6];
  for (int a = 0; a < 6; ++a) axes[a] = SDL_GetGamepadAxis(pad, static_cast<SDL_GamepadAxis>(a));
  return hotkey_shortcut_held(slot, code, buttons, axes) ? 1 : 0;
}

extern "C" {

int psx_debug_push_host_key(const char *name, int down, int modifiers) {
  const SDL_Scancode scancode = SDL_GetScancodeFromName(name ? name : "");
  if (scancode == SDL_SCANCODE_UNKNOWN) return 0;
  SDL_Event e{};
  e.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
  e.key.scancode = scancode;
  e.key.key = SDL_GetKeyFromScancode(scancode, SDL_KMOD_NONE, false);
  e.key.mod = static_cast<SDL_Keymod>(modifiers & 0xFFFF);
  e.key.down = down != 0;
  e.key.windowID = host_window() ? SDL_GetWindowID(host_window()) : 0;
  return SDL_PushEvent(&e) ? 1 : 0;
}

int psx_debug_push_host_button(const char *name, int down) {
  // The event goes to player 1's gamepad; without one nothing is sent.
  if (!g_players[0].gamepad) return 0;
  const SDL_GamepadButton button = SDL_GetGamepadButtonFromString(name ? name : "");
  if (button < 0) return 0;
  SDL_Event e{};
  e.type = down ? SDL_EVENT_GAMEPAD_BUTTON_DOWN : SDL_EVENT_GAMEPAD_BUTTON_UP;
  e.gbutton.which = static_cast<SDL_JoystickID>(g_players[0].instance_id);
  e.gbutton.button = static_cast<uint8_t>(button);
  e.gbutton.down = down != 0;
  return SDL_PushEvent(&e) ? 1 : 0;
}

int psx_debug_push_host_mouse(int wheel, int x, int y) {
  const SDL_WindowID window = host_window() ? SDL_GetWindowID(host_window()) : 0;
  SDL_Event e{};
  e.type = SDL_EVENT_MOUSE_MOTION;
  e.motion.windowID = window;
  e.motion.x = static_cast<float>(x);
  e.motion.y = static_cast<float>(y);
  if (!SDL_PushEvent(&e)) return 0;
  if (wheel != 0) {
    e = SDL_Event{};
    e.type = SDL_EVENT_MOUSE_WHEEL;
    e.wheel.windowID = window;
    e.wheel.y = static_cast<float>(wheel);
    e.wheel.mouse_x = static_cast<float>(x);
    e.wheel.mouse_y = static_cast<float>(y);
    return SDL_PushEvent(&e) ? 1 : 0;
  }
  for (const bool down : {true, false}) {
    e = SDL_Event{};
    e.type = down ? SDL_EVENT_MOUSE_BUTTON_DOWN : SDL_EVENT_MOUSE_BUTTON_UP;
    e.button.windowID = window;
    e.button.button = 1;
    e.button.clicks = 1;
    e.button.down = down;
    e.button.x = static_cast<float>(x);
    e.button.y = static_cast<float>(y);
    if (!SDL_PushEvent(&e)) return 0;
  }
  return 1;
}

}  // extern "C"

namespace KelvantorV4::hotkeys_test {
void set_nav_pad(HostNavPad (*source)()) { s_nav_source = source; }
const char *soft_exit_origin() { return s_soft_exit_origin; }
void reset() {
  s_nav_source = nullptr;
  s_soft_exit_origin = nullptr;
  g_mouse_capture_wanted = true;
  g_mouse_captured = 0;
}
}  // namespace KelvantorV4::hotkeys_test
