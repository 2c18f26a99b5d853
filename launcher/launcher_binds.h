// The launcher's binding operations for the PS1: opening the binding stores,
// the labels the controller page shows, PS1 gamepad sources kept in step with
// the connected pads, launch preparation, and the [KeyMap] hotkeys of
// "config.ini". Player numbers are 1-based unless stated. Launcher (main)
// thread only.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "launcher/launcher_input.h"
#include "launcher/launcher_model.h"

#ifdef __cplusplus
extern "C" {
#endif

// Remembers both paths (null or empty: "config.ini", "keybinds.ini"), opens
// the console's stores and refreshes every label and the hotkey texts.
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
