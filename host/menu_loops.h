// The two host-drawn menus that freeze the game while open: the fallback
// runtime menu and the save-state menu (twelve slots and a replays tab).
// Each has a nested loop the frame enters from inside the VBlank callback and
// that presents until the menu closes; plus the save-state menu's toggle,
// submit and synchronisation, and the slot request the quick-state keys use.
// Main thread only.
#pragma once

#include <cstdint>

extern "C" {
extern uint8_t savestate_menu_open;
extern int32_t savestate_menu_slot;
extern int32_t savestate_menu_replays;
extern uint8_t savestate_menu_renaming;
extern char savestate_menu_name[100];
extern int32_t savestate_menu_delete_confirm;
extern int32_t savestate_menu_open_key;
extern uint8_t savestate_menu_ignore_toggle_release;
extern int32_t savestate_menu_key_direction;
// Whether the pad chord Back + left-stick click was held when the runtime
// menu loop ended (the frame opens the menu on the chord's rising edge).
extern uint8_t runtime_menu_chord_was;
}

void runtime_menu_host_loop();
void savestate_menu_host_pause_loop();
void savestate_menu_toggle(int open_key);
void savestate_menu_sync_overlay();
void savestate_menu_submit(int save);
// Requests a save or load of a slot (12 = the quick slot); non-zero when the
// request was queued for the next safe point.
int savestate_submit_slot(int slot, int save);
bool savestate_menu_is_open();

// The frame's runtime-menu chord (Back held with the left-stick click): opens
// the menu on the chord's rising edge.
void runtime_menu_chord_step(uint32_t buttons);

namespace KelvantorV4::menu_loops_test {
// Replaces player 1's gamepad buttons (bit b = SDL button b; null restores
// the gamepad); a source counts as a connected gamepad.
void set_buttons(uint32_t (*source)());
// Back to the start-up state.
void reset();
}  // namespace KelvantorV4::menu_loops_test
