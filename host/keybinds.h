// Keyboard and mouse bindings of the PS1 pads: the "keybinds.ini" file beside
// the executable, five keyboard players and the GunCon light gun, and the
// queries that turn SDL's keyboard and mouse state into a PS1 button word and
// stick bytes. Binding codes: 0 unbound, 1..511 an SDL scancode, 513..517
// mouse buttons 1..5. The entry points are exported by plain name so that
// modules loaded at run time can query and rebind. Main thread only.
#pragma once

#include <cstdint>

extern "C" {
void psx_keybinds_init(const char *program_path);
void psx_keybinds_save(void);
const uint32_t (*psx_keybinds_get(void))[24];
const char *psx_keybinds_path(void);
int psx_keybinds_button_count(void);
const char *psx_keybinds_button_name(int index);
const char *psx_keybinds_button_label(int index);
uint32_t psx_keybinds_get_button(int player, int index);
void psx_keybinds_set_button(int player, int index, uint32_t code);
uint32_t psx_keybinds_get_button_alt(int player, int index);
void psx_keybinds_set_button_alt(int player, int index, uint32_t code);
void psx_keybinds_reset_player(int player);
uint16_t psx_keybinds_pad_word(const uint8_t *keys, int player);
void psx_keybinds_sticks(const uint8_t *keys, int player, uint8_t sticks[4]);
int psx_keybinds_dpad_active(const uint8_t *keys, int player);
int psx_keybinds_guncon_held(const uint8_t *keys, int control);
uint32_t psx_keybinds_guncon_get(int control, int which);
const char *psx_keybinds_guncon_name(int control);
void psx_keybinds_suppress_control(int player, uint32_t code);
void psx_keybinds_release_control(int player, uint32_t code);
int psx_keybinds_control_suppressed(int player, uint32_t code);
void psx_keybinds_host_keys(const uint8_t *keys, uint8_t out[512]);
int psx_keybinds_set_session_player(int player, const uint32_t binds[24]);
void psx_keybinds_clear_session_players(void);
}

// Source of the mouse button mask the held test reads (SDL's by default);
// tests replace it.
using KeybindsMouseStateFn = uint32_t (*)();
void psx_keybinds_set_mouse_state_source(KeybindsMouseStateFn fn);

// Picks the hotkeys' "config.ini" (beside the program, else in the working
// folder, else none) and loads the host key map from it.
void load_host_keymap(const char *program_path);

// A binding name ("Return", "rshift", "Mouse3", "None", ...) as its code; 0
// for anything unknown.
uint32_t psx_keybinds_name_to_code(const char *name);
