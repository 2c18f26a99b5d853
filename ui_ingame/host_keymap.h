// The host key map: the runtime's 18 keyboard actions bound to key chords,
// read from the "KeyMap" section of "config.ini" with built-in defaults.
// Key codes, scan codes and modifier bits are SDL3's.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

enum {
  HOST_KEY_FULLSCREEN = 0,
  HOST_KEY_TURBO,
  HOST_KEY_VOLUME_UP,
  HOST_KEY_VOLUME_DOWN,
  HOST_KEY_DISPLAY_PERF,
  HOST_KEY_REWIND,
  HOST_KEY_SAVE_STATE_MENU,
  HOST_KEY_SCANLINES,
  HOST_KEY_TURBO_TOGGLE,
  HOST_KEY_CAPTURE_MARK,
  HOST_KEY_OPEN_LAUNCHER,
  HOST_KEY_MOUSE_CAPTURE,
  HOST_KEY_REPLAY_RECORD,
  HOST_KEY_RUNTIME_MENU,
  HOST_KEY_SWAP_PORTS,
  HOST_KEY_ANALOG_MODE,
  HOST_KEY_QUICK_SAVE,
  HOST_KEY_QUICK_LOAD,
  HOST_KEY_ACTION_COUNT
};

// Resets the map, reads the file when the path is given and opens, then
// fills every action left without a binding (and not unbound) with defaults.
void host_keymap_load(const char* path);
bool host_keymap_match_event(int action, uint32_t key, uint32_t scancode, uint32_t mods);
bool host_keymap_match(int action, uint32_t key, uint32_t mods);
// True when a key of the action is held; `state` is SDL's held flags by scan code.
bool host_keymap_down(int action, const bool* state, uint32_t mods);
// The label of the action's first binding, e.g. "Ctrl+F10" or "Alt+RETURN".
const char* host_keymap_label(int action, char* buffer, size_t capacity);

}  // extern "C"
