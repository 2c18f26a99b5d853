// The launcher's store of the PS1 keyboard bindings: five players, 24 pad
// inputs, two keys per input, read from and written to "keybinds.ini" in the
// format the game's own keybinds loader reads. Codes are SDL scancodes (0
// unbound) and 513..517 for mouse buttons 1..5. Sections other than the
// [playerN] ones (the runtime's [guncon]) are kept. Launcher (main) thread
// only.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { TUI_PSX_KB_PLAYERS = 5, TUI_PSX_KB_INPUTS = 24 };

void tui_psx_binds_init(const char *path);
uint32_t tui_psx_binds_get(const char *path, int player, int input);
// slot 1: the secondary key; any other slot: the primary key.
uint32_t tui_psx_binds_get_slot(const char *path, int player, int input, int slot);
void tui_psx_binds_set(const char *path, int player, int input, uint32_t code);
void tui_psx_binds_set_slot(const char *path, int player, int input, int slot, uint32_t code);
void tui_psx_binds_reset(const char *path, int player);
void tui_psx_binds_save(const char *path);
// Imports one player's keys from another keybinds file; 1 when done.
int tui_psx_binds_load_profile(const char *path, int player, const char *other_path);

// A key name of the file as a code (SDL names, aliases, Mouse1..5); 0 unknown.
uint32_t psx_kb_name_to_scancode(const char *name);
// A code as the name the file uses ("None" for 0 or a code without a name).
const char *psx_kb_scancode_to_name(uint32_t code);

#ifdef __cplusplus
}  // extern "C"

// Test support: forgets the loaded bindings and path.
void tui_psx_binds_forget_for_tests();
#endif
