// The launcher's binding operations, one set for every console: opening the
// console's binding stores (chosen by the model's console id), the labels the
// controller page shows, key and pad captures, resets, the NES camera and
// light gun, N64 and SNES pad profiles, PS1 gamepad sources kept in step with
// the connected pads, launch preparation, and the [KeyMap] hotkeys of
// "config.ini". Player numbers are 1-based unless stated; an operation does
// nothing for a missing model or console id or numbers out of range.
// Launcher (main) thread only.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "launcher/launcher_input.h"
#include "launcher/launcher_model.h"

#ifdef __cplusplus
extern "C" {
#endif

// Remembers both paths (null or empty: "config.ini" and the console's own
// file: "keybinds.ini" for psx and nes, "input.cfg" for n64, "settings.ini"
// for genesis, "runtime_prefs.ini" for gb and gbc), opens the console's stores
// and refreshes every label, the NES camera labels and the hotkey texts.
void launcher_binds_load(LauncherModel *m, const char *config_path, const char *keybinds_path);
// Refreshes the labels of players 1..8.
void launcher_binds_refresh(LauncherModel *m);
void reload_player_display(LauncherModel *m, int player);
void launcher_binds_set_button(LauncherModel *m, int player, int button, int code);
void launcher_binds_set_button_slot(LauncherModel *m, int player, int button, int slot, int code);
void launcher_binds_set_pad_button(LauncherModel *m, int player, int button, int kind, int index, int direction);
void launcher_binds_reset_player(LauncherModel *m, int player);
void launcher_binds_save_psx_keyboard(LauncherModel *m, int player);
int launcher_binds_load_psx_keyboard(LauncherModel *m, int player, const char *path);
// N64: input 0..17 of the keyboard device, or of the controller device for a
// non-key kind when the player is on a gamepad.
void launcher_binds_set_field(LauncherModel *m, int player, int input, int slot, int kind, int code);
// NES camera keys (not with host shortcuts) and light gun flags.
void launcher_binds_refresh_camera(LauncherModel *m);
void launcher_binds_set_camera(LauncherModel *m, int action, int code);
void launcher_binds_reset_camera(LauncherModel *m);
void launcher_binds_set_zapper(int mouse, int crosshair);
// N64 pad profiles.
void launcher_binds_save_n64_gamepad(LauncherModel *m, int player);
void launcher_binds_rename_n64_gamepad(LauncherModel *m, int player, const char *name);
void launcher_binds_delete_n64_gamepad(LauncherModel *m, int player);
int is_snes_profile(const LauncherModel *m);
int is_n64_profile(const LauncherModel *m);
int is_gb_profile(const LauncherModel *m);
// The rows of the controller page of a console without a keyboard store of
// its own as buttons of the shared keyboard file (12 rows, 10 for "gba");
// the row count, 0 for the other consoles.
int active_kb_index(const LauncherModel *m, const int **rows);

// SNES pad layouts and profiles in "config.ini" ([GamepadMap] and
// [Controller.<guid>]); players 1 and 2; nothing unless the console is "snes".
enum { SNES_PAD_ROWS = 12, SNES_TOKEN_SIZE = 48 };
int snes_profile_get(const char *guid, const char *key, char *out, size_t out_size);
int launcher_binds_snes_profile_exists(const LauncherModel *m, int player);
void launcher_binds_apply_snes_pad_profile(LauncherModel *m, int player);
void launcher_binds_save_snes_gamepad(LauncherModel *m, int player);
void launcher_binds_rename_snes_gamepad(LauncherModel *m, int player, const char *name);
void launcher_binds_delete_snes_gamepad(LauncherModel *m, int player);
void launcher_binds_hydrate_snes_pad_names(LauncherModel *m, const LauncherPadInfo *pads, int count);
// Player index 0 or 1; lists in the runner's order (Up, Down, Left, Right,
// Select, Start, A, B, X, Y, L, R) or, for read_controls, the page's rows.
void snes_gamepad_read_config_order(int player_index, char tokens[SNES_PAD_ROWS][SNES_TOKEN_SIZE]);
void snes_gamepad_write_config_order(int player_index, const char tokens[SNES_PAD_ROWS][SNES_TOKEN_SIZE]);
void snes_gamepad_read_controls(int player_index, char tokens[SNES_PAD_ROWS][SNES_TOKEN_SIZE]);
void snes_gamepad_reset_player(int player_index);
void snes_gamepad_label(const char *token, char out[32]);
// The "snes" branch of launcher_binds_set_pad_button (player 1 or 2, row 0..11).
void launcher_binds_snes_set_pad_row(LauncherModel *m, int player, int row, int kind, int index, int direction);
// A key code as the page shows it: "(unbound)", "Mouse1".."Mouse5" or SDL's
// scancode name, at most 31 characters.
void scancode_label(uint32_t code, char *out, size_t out_size);
// The paths in use: "config.ini" and "keybinds.ini" until loaded, and
// "input.ini" beside the keybinds file.
const char *launcher_binds_config_path(void);
const char *launcher_binds_keybinds_path(void);
const char *launcher_binds_pad_profiles_path(void);

// PS1 gamepad sources.
int psx_instance_claimed_by_other(const LauncherModel *m, int p, uint32_t instance);
void launcher_binds_sync_psx_pad_sources(LauncherModel *m, const LauncherPadInfo *pads, int count);
void launcher_binds_prepare_psx_launch(LauncherModel *m, const LauncherPadInfo *pads, int count);
void launcher_binds_hydrate_psx_pad_names(LauncherModel *m);
void launcher_binds_apply_psx_pad_profile(LauncherModel *m, int player);
void launcher_binds_save_psx_gamepad(LauncherModel *m, int player);
void launcher_binds_rename_psx_gamepad(LauncherModel *m, int player, const char *name);
void launcher_binds_delete_psx_gamepad(LauncherModel *m, int player);
int launcher_binds_psx_known_count(void);
int launcher_binds_psx_known_at(int i, char *id_out, size_t id_size, char *name_out, size_t name_size);
int launcher_binds_psx_name_is_custom(const char *guid);

// Hotkeys: the [KeyMap] section of the config file.
void reload_hotkey_display(LauncherModel *m);
int launcher_binds_hotkey_slots(const LauncherModel *m, int hotkey, char out[4][64]);
void launcher_binds_set_hotkey_slot(LauncherModel *m, int hotkey, int slot, uint32_t key, uint32_t modifiers);
void launcher_binds_set_hotkey(LauncherModel *m, int hotkey, uint32_t key, uint32_t modifiers);
void launcher_binds_reset_hotkeys(LauncherModel *m, uint32_t mask);
int launcher_binds_hotkeys_equal(const char *a, const char *b);
void format_hotkey(uint32_t key, uint32_t modifiers, char out[64]);
int hotkey_token(const char *text, uint32_t *key_out, uint32_t *modifiers_out);
// The [KeyMap] key of hotkey 0..26; null outside.
const char *launcher_hotkey_key(int index);

#ifdef __cplusplus
}  // extern "C"
#endif
