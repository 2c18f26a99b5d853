// Netplay session: the queries and pump the guest machine core calls.
#pragma once

#include <cstdint>

extern "C" {

int psx_netplay_active(void);
void psx_netplay_pump(void);
// The last good basic-block PC recorded by the rollback code (0: none).
uint32_t psx_netplay_rb_sticky_bb_pc(void);

// --- Safe-point polls and rollback helpers ---
struct CPUState;
int psx_selfcheck_enabled(void);
void psx_netplay_poll_snap(CPUState *cpu, uint32_t resume_pc);
void psx_selfcheck_poll(CPUState *cpu, uint32_t resume_pc);
int psx_netplay_rb_recover_null_pc(CPUState *cpu, uint32_t *out_pc);
// Replacement resume PC offered when the scheduler's top-level dispatch ends
// (0 = none).
uint32_t psx_netplay_scheduler_resume_pc(CPUState *cpu);

}  // extern "C"
