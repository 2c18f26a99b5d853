// Rewind: raw machine snapshots every few frames in a snapshot ring, each
// with a 128 x 96 thumbnail, a browser panel (640 x 176) that slides in while
// the game is held in a pause loop, and the jump back to a chosen snapshot at
// the next safe point. Off during netplay and while a title or mod blocks it.
//
// Everything but the presenters' reads runs on the emulation thread. The
// panel image is rebuilt only on the emulation thread (`psx_rewind_poll`,
// `psx_rewind_present_tick` and the browser calls); presenters on other
// threads get the last built image and copy it there.
#pragma once

#include <cstdint>

struct CPUState;

extern "C" {

enum : int {
  REWIND_PANEL_W = 640,
  REWIND_PANEL_H = 176,
};

// Set while a capture is due or a jump is requested, so that the interrupt
// check reaches the poll promptly.
extern uint32_t g_psx_rewind_pending;

// Configuration (start-up).
void psx_rewind_set_enabled(int on);
void psx_rewind_set_depth(int n);
void psx_rewind_set_interval(int n);
void psx_rewind_configure(uint32_t bios_checksum, uint32_t entry_pc);
void psx_rewind_shutdown(void);
int psx_rewind_discard_history(void);
void psx_rewind_set_title_blocked(int on);
int psx_rewind_title_blocked(void);

// Queries.
int psx_rewind_enabled(void);
int psx_rewind_is_open(void);
int psx_rewind_snap_count(void);
// Non-zero while the panel must be presented (open, animating, or the slide
// above 0.01); the slide goes to `slide` when given.
int psx_rewind_needs_present_slide(float *slide);
int psx_rewind_needs_present(void);
float psx_rewind_slide(void);

// Per frame and at the safe point.
void psx_rewind_note_frame(void);
void psx_rewind_poll(CPUState *cpu, uint32_t resume_pc);

// Browser.
bool psx_rewind_toggle(void);
void psx_rewind_nav_held(int left, int right, int accept, int cancel, uint32_t now_ms);
void psx_rewind_move(int delta);
void psx_rewind_accept(void);
void psx_rewind_cancel(void);
int psx_rewind_present_tick(uint32_t now_ms);
bool psx_rewind_overlay_image(const uint32_t **pixels, int32_t *width, int32_t *height);

}  // extern "C"

namespace KelvantorV4::rewind_test {
// The list's ticks, oldest first, and the selection.
int tick_at(int index);
int selection();
uint32_t frame_counter();
int64_t last_capture();
uint32_t interval();
uint32_t fmv_interval();
uint32_t depth();
// Forgets the decision and every preference (back to the start-up state).
void reset();
}  // namespace KelvantorV4::rewind_test
