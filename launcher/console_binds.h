// The binding stores of the console ports other than the PS1, each in the
// format its runner reads: the N64 "input.cfg", the NES keybinds file, the
// Genesis [input.pN] sections, the Game Boy "keyboard.<action>.<slot>" lines,
// the shared two-player keyboard file of the consoles without a store of
// their own, and the SNES pad layouts kept in its "config.ini". Key codes are
// SDL scancodes (0 unbound); pad buttons and axes use SDL's gamepad numbering.
// Each store is one process-wide table filled from its file on first use and
// written back on every change. Launcher (main) thread only.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- N64: two devices (0 keyboard "kb", 1 controller "pad"), 18 inputs, 2 slots.
enum { TUI_N64_DEVICES = 2, TUI_N64_INPUTS = 18, TUI_N64_SLOTS = 2 };
// Binding kinds: 0 unbound (code -1), 1 key, 2 button, 3 axis+, 4 axis-,
// 5 joystick button, 6 joystick axis+, 7 joystick axis-.
void tui_n64_binds_init(const char *path);
void tui_n64_binds_get(const char *path, int dev, int input, int slot, int *kind, int *code);
void tui_n64_binds_set(const char *path, int dev, int input, int slot, int kind, int code);
void tui_n64_binds_reset_device(const char *path, int dev);
int tui_n64_binds_label(int kind, int code, char *buffer, size_t size);

// N64 gamepad profiles: the shared pad-profile store with the N64 layout.
void tui_n64_pad_binds_init(const char *path);
void tui_n64_pad_binds_source(const char *path, const char *pad_id, int button, char *out, size_t out_size);
void tui_n64_pad_binds_set(const char *path, const char *pad_id, int button, int kind, int index, int direction);
void tui_n64_pad_binds_reset(const char *path, const char *pad_id);
void tui_n64_pad_binds_remember(const char *path, const char *pad_id, const char *name, int deadzone);
void tui_n64_pad_binds_save_profile(const char *path, const char *pad_id, const char *name, int name_custom,
                                    int deadzone);
void tui_n64_pad_binds_rename(const char *path, const char *pad_id, const char *name);
void tui_n64_pad_binds_delete(const char *path, const char *pad_id);
int tui_n64_pad_binds_known_count(const char *path);
int tui_n64_pad_binds_known_at(const char *path, int i, char *id_out, size_t id_size, char *name_out,
                               size_t name_size);
void tui_n64_pad_binds_name(const char *path, const char *pad_id, char *out, size_t out_size);
int tui_n64_pad_binds_name_is_custom(const char *path, const char *pad_id);
int tui_n64_pad_binds_deadzone(const char *path, const char *pad_id);
// "input.ini" in the folder of `base`.
void tui_n64_pad_binds_path(const char *base, char *buffer, size_t size);

// ---- NES: 4 players x 8 buttons, 12 camera keys, the light-gun flags.
enum { TUI_NES_PLAYERS = 4, TUI_NES_BUTTONS = 8, TUI_NES_CAMERA_KEYS = 12 };
void tui_nes_binds_init(const char *path);
uint32_t tui_nes_binds_get(const char *path, int player, int button);
void tui_nes_binds_set(const char *path, int player, int button, uint32_t scancode);
void tui_nes_binds_reset(const char *path, int player);
void tui_nes_zapper_get(const char *path, int *mouse, int *crosshair);
void tui_nes_zapper_set(const char *path, int mouse, int crosshair);
uint32_t tui_nes_camera_bind_get(const char *path, int i);
void tui_nes_camera_bind_set(const char *path, int i, uint32_t scancode);
void tui_nes_camera_bind_reset(const char *path);
uint32_t nes_kb_name_to_scancode(const char *name);

// ---- Genesis: 4 players x 12 buttons, a key and a pad binding each.
enum { TUI_GEN_PLAYERS = 4, TUI_GEN_BUTTONS = 12 };
void tui_genesis_binds_init(const char *path);
uint32_t tui_genesis_binds_get_key(const char *path, int player, int button);
// kind 0 none, 1 button, 2 axis; direction -1 or +1 for an axis, else 0.
void tui_genesis_binds_get_pad(const char *path, int player, int button, int *kind, int *index, int *direction);
void tui_genesis_binds_set_key(const char *path, int player, int button, uint32_t scancode);
void tui_genesis_binds_set_pad(const char *path, int player, int button, int kind, int index, int direction);
void tui_genesis_binds_reset(const char *path, int player);
int gen_button_by_name(const char *name);

// ---- Game Boy: 8 actions, a primary and a secondary key each.
enum { TUI_GB_ACTIONS = 8 };
void tui_gb_binds_init(const char *path);
uint32_t tui_gb_binds_get(const char *path, int action);
uint32_t tui_gb_binds_get_slot(const char *path, int action, int slot);
void tui_gb_binds_set(const char *path, int action, uint32_t key);
void tui_gb_binds_set_slot(const char *path, int action, int slot, uint32_t key);
void tui_gb_binds_reset(const char *path);

// ---- The shared two-player keyboard file ("keybinds.ini"), 16 buttons.
enum { TARVICUI_KEYBINDS_BUTTONS = 16 };
typedef struct TarvicUiKeybinds {
  uint32_t keys[TARVICUI_KEYBINDS_BUTTONS];
} TarvicUiKeybinds;
void tarvicui_keybinds_init(const char *path_in_folder);
void tarvicui_keybinds_save(void);
// The two player records.
const TarvicUiKeybinds *tarvicui_keybinds_get(void);
int tarvicui_keybinds_button_count(void);
const char *tarvicui_keybinds_button_name(int button);
uint32_t tarvicui_keybinds_get_button(int player, int button);
void tarvicui_keybinds_set_button(int player, int button, uint32_t code);
void tarvicui_keybinds_reset_player(int player);
// The SNES-style button word of the player for an SDL keyboard state array
// (SDL_SCANCODE_COUNT entries).
uint32_t tarvicui_keybinds_read_player(const bool *keyboard_state, int player);
// The file in use ("keybinds.ini" until initialised).
const char *tarvicui_keybinds_path(void);

#ifdef __cplusplus
}  // extern "C"

// Test support: each store back to "not loaded" with its defaults.
void tui_n64_forget_for_tests();
void tui_nes_forget_for_tests();
void tui_genesis_forget_for_tests();
void tui_gb_forget_for_tests();
void tarvicui_keybinds_forget_for_tests();
inline void tui_console_binds_forget_for_tests() {
  tui_n64_forget_for_tests();
  tui_nes_forget_for_tests();
  tui_genesis_forget_for_tests();
  tui_gb_forget_for_tests();
  tarvicui_keybinds_forget_for_tests();
}
#endif
