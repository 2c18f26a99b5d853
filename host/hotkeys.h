// Host events and hotkeys of the windowed frame: the event drain, the fixed
// order in which a key press is tested against the eighteen host hotkey
// actions, gamepad hot-plug, the window close, the toggles the hotkeys call
// (controller port swap, mouse capture, analog mode), the gamepad shortcut
// codes, and the debug server's injection of synthetic key, button and mouse
// events. Main thread only; the injection only queues events.
#pragma once

#include <cstdint>

union SDL_Event;
struct SDL_KeyboardEvent;
struct PlayerInput;

extern "C" {
// Whether relative mouse mode is on (the wish is g_mouse_capture_wanted).
extern uint8_t g_mouse_captured;

// Debug-server injection: 1 when every event was queued, else 0.
int psx_debug_push_host_key(const char *name, int down, int modifiers);
int psx_debug_push_host_button(const char *name, int down);
int psx_debug_push_host_mouse(int wheel, int x, int y);
}

// Polls every pending event; false when it asked netplay to leave the match
// (the frame stops early). A window close outside netplay ends the process.
bool drain_host_events();
// The key-down decision list for one key event; false when netplay was asked
// to leave the match.
bool host_hotkey_key_down(const SDL_KeyboardEvent &key);

void mouse_capture_sync();
void controller_port_swap_toggle();
// The player's analog-mode button: flips a live DualShock between digital
// and analog (refused while a menu is open or the input guard holds).
void toggle_live_pad_mode(int port);
// Whether a gamepad shortcut code is held on player 1's gamepad; slot is the
// hotkey kind (0 rewind, 1 save-state menu, 2 fast forward, 3 fast-forward
// toggle; negative: never direct).
int hotkey_shortcut_down(int slot, int32_t code);
// The same test over a given button mask and left-stick/trigger axes (tests
// and the frame share it).
bool hotkey_shortcut_held(int slot, int32_t code, uint32_t buttons, const int16_t axes[6]);

// Player 1's navigation pad for the menus and the rewind browser: the button
// word (active low, PS1 bit order) through the gamepad's map with its
// deadzone and the claimed buttons, or the keyboard bindings while the window
// has focus; the gamepad's left stick X (0 without one).
struct HostNavPad {
  uint16_t word;
  int32_t stick_x;
};
HostNavPad host_nav_pad();

namespace KelvantorV4::hotkeys_test {
// Replaces player 1's navigation pad (null restores the devices).
void set_nav_pad(HostNavPad (*source)());
// Whether a netplay soft exit was asked, and its origin.
const char *soft_exit_origin();
void reset();
}  // namespace KelvantorV4::hotkeys_test
