// Lockstep shadow record and compare: the bus hooks.
#pragma once

#include <cstdint>

extern "C" {

extern int32_t g_ls_mode;             // 0 off, 1 record, 2 replay
extern int32_t g_ls_suppress_record;
extern int32_t g_ls_replay_active;

uint32_t ls_read_hook(uint32_t address, uint32_t size, uint32_t value);
void ls_write_hook(uint32_t address, uint32_t size, uint32_t value);
void ls_shadow_record_unreplayable(void);
// The safe point entered the guest exception vector.
void ls_note_exception_entry(void);
// Raises / lowers (never below 0) the depth during which the recorder takes
// nothing into its recording.
void ls_suppress_begin(void);
void ls_suppress_end(void);

}  // extern "C"
