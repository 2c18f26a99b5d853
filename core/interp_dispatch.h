// Interpreted dispatch of code without a module: execution evidence kept per
// RAM page and per RAM word.
#pragma once

#include <cstdint>

extern "C" {

// Pages holding interpreted code with evidence bits (64 words, 2048 pages).
extern uint32_t g_dirty_ram_exec_page_bitmap[64];
// One bit per RAM word (8 MiB / 4 = 2M bits = 65536 words). Null until first
// use; see psx_interp_evidence_plane.
extern uint32_t *g_dirty_ram_exec_pc_bitmap;
extern uint32_t *g_dirty_ram_dispatch_pc_bitmap;
extern uint32_t *g_dirty_ram_dispatch_seg_bitmap[3];

enum { PSX_EVIDENCE_WORDS = 65536 };

// Allocates the five per-word planes on first use.
void psx_interp_evidence_alloc(void);
// Resets the interpreter's poll bookkeeping after a state restore.
void psx_interp_poll_reset(void);

// --- Dispatch bookkeeping that escapes save and restore ---
extern int32_t g_dirty_interp_active;   // 1 while interpreted dispatch runs
extern int32_t g_exec_phase;            // 0 other, 1 interpreter, 2 compiled, 3 nested call, 4 GPU
extern int32_t g_psx_dispatch_depth;    // nested dispatches in progress
extern int32_t g_psx_call_bail;         // a call broke its contract; unwind to the dispatcher
extern int32_t g_precise_mode;          // 1 while a precise slice runs
extern uint64_t g_sentinel_reach_traps; // jumps to the exception sentinel seen by the trap path
extern uint64_t g_async_rfe_fire_count; // such jumps resumed at an asynchronous RFE PC

}  // extern "C"
