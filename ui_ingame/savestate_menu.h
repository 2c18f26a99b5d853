// The save-state menu: the 640 x 480 panel listing the twelve save-state
// slots (or, on its second tab, the twelve replay slots) as cards with
// thumbnails and dates, a legend of the pad buttons and one status line, and
// its "RUNTIME SETTINGS" page. The host frame loop owns navigation and the
// actions and pushes what to show through the setters; the picture is
// rebuilt on the first fetch after something changed. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ui_ingame/host_menu_overlay.h"

struct TarvicRuntimeUi;

extern "C" {

// Rows 0..11 are the numbered slots (shown as 1..12), row 12 on the
// save-state tab is the quick slot; a row is its save-state slot index.
enum {
  SAVESTATE_MENU_W = 640,
  SAVESTATE_MENU_H = 480,
  SAVESTATE_MENU_ROWS = 12,
  SAVESTATE_MENU_QUICK_ROW = 12,
  SAVESTATE_MENU_STATE_ROWS = 13
};

void psx_savestate_menu_set_state(int open, int selected);
void psx_savestate_menu_set_replays(int on);
void psx_savestate_menu_set_notice(const char* text);
void psx_savestate_menu_set_unavailable(const char* text);
void psx_savestate_menu_set_runtime_settings(int runtime_open, int route_swapped, int route_available);
void psx_savestate_menu_set_runtime_ui(TarvicRuntimeUi* ui);
void psx_savestate_menu_note_slots_changed(void);
void psx_savestate_menu_note_runtime_changed(void);
void psx_savestate_menu_get_state(int* open, int* row, int* unavailable);

}  // extern "C"

namespace KelvantorV4::savestate_menu {
// A replay name as the panel's font shows it: the middle dot (C2 B7) as '-',
// any other multi-byte UTF-8 sequence as one '?', and more than 36
// characters cut to 34 followed by "..".
void font_name(const char* name, char* out, size_t capacity);
}  // namespace KelvantorV4::savestate_menu

namespace KelvantorV4::savestate_menu_test {
// How many times the slot or runtime page was drawn since the last reset.
int rebuild_count();
// Back to the start-up state: closed, save-state tab, row 0, no texts.
void reset();
}  // namespace KelvantorV4::savestate_menu_test
