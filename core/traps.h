// System calls, BREAK and other traps, jumps to targets without a known
// function, and the fatal reports they end in.
#pragma once

#include <cstdint>

struct CPUState;

extern "C" {

// Why the PC was left 0: 1 change to the current thread with fibers, 2 return
// from a fiber thread change, 3 critical-section call, 4 survived jump.
extern uint32_t g_pc0_reason;
extern uint32_t g_async_rfe_resume_pc;
extern uint32_t g_sentinel_reach_async;

uint32_t psx_syscall(CPUState *cpu, uint32_t code);
void psx_break(CPUState *cpu, uint32_t code, uint32_t pc);
void psx_game_break(CPUState *cpu, uint32_t code, uint32_t pc, uint32_t no_vector);
int psx_break_enter_guest_vector(CPUState *cpu, uint32_t pc);
uint32_t psx_break_guest_vector_stats(uint32_t out[3]);
void psx_arith_overflow(CPUState *cpu);
void psx_unaligned_access(CPUState *cpu, uint32_t addr, uint32_t pc);
void psx_unknown_dispatch(CPUState *cpu, uint32_t target, uint32_t physical);
void psx_load_value_commit(CPUState *cpu);
int psx_guest_syscalls_active(void);
[[noreturn]] void trap_crash(const char *message);

void psx_bail_record(uint32_t site_ra, uint32_t site_sp, uint32_t wild_pc, uint32_t guest_sp);
void psx_bail_ledger_top(uint32_t *out_ra, uint32_t *out_wild_pc, uint32_t *out_site_sp,
                         uint32_t *out_guest_sp, uint64_t *out_count, uint32_t *out_unique);
void psx_ra_tripwire(CPUState *cpu, uint32_t prev_ra, uint32_t pc, uint32_t site);
// The latched tripwire: site, pc, previous ra, frame, in-exception, sp; 0 when
// nothing was latched.
int psx_ra_tripwire_latched(uint32_t out[6]);
uint32_t traps_parity_rw(CPUState *cpu, uint32_t addr);

// Test support: clears the latches, statistics and cached switches.
void psx_traps_reset_for_tests(void);

}  // extern "C"
