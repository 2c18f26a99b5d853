// Save states and rewind: the services the interrupt safe point calls.
#pragma once

#include <cstdint>

struct CPUState;

extern "C" {

// Set while a save or load request waits for a safe point.
extern uint32_t g_psx_savestate_pending;
void savestate_poll(CPUState *cpu, uint32_t resume_pc);
void psx_rewind_poll(CPUState *cpu, uint32_t resume_pc);
// Non-zero while the rewind screen must be presented without new frames.
int psx_rewind_needs_present(void);
// The rewind strip as a host overlay image (see ui_ingame/host_osd.h).
bool psx_rewind_overlay_image(const uint32_t **pixels, int32_t *width, int32_t *height);
// How far the strip has slid in from the bottom, 0 to 1.
float psx_rewind_slide(void);

// --- Staged loads ---
// Stages a load of `slot` for the next safe point: 1 accepted, 0 refused.
int savestate_request_load(int slot);
// Status word of the save-state engine (0: idle, nothing ever done).
uint32_t savestate_get_status(void);

// --- Disc scope ---
// The disc number that becomes part of save-state slot file names (0 = no
// disc suffix); the CD-ROM controller sets it whenever another roster disc
// is mounted. Negative numbers count as 0.
void savestate_set_disc_scope(int n);
int savestate_disc_scope(void);

// Boot capture when the game proper starts (state/boot_state.h arms it).
void boot_state_trigger_capture(CPUState *cpu);

}  // extern "C"
