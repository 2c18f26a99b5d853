// Idle-loop skipping: loops whose every iteration does exactly the same thing
// to the machine are recognised at the safe point and guest time jumps over
// whole iterations up to the next event the guest could observe.
#pragma once

#include <cstdint>

extern "C" {

struct CPUState;

// On/off switch: -1 until decided (PSX_IDLE_SKIP at first use), 0 or 1.
extern int32_t g_idle_skip_enabled;
// Memory-counter loops: -1 until decided (PSX_IDLE_SKIP_EXT at first use).
extern int32_t g_idle_skip_ext;
// Nesting count: while non-zero, idle observations are ignored (raised by the
// module loader around interrupt checks it makes for compiled code).
extern int32_t g_idle_note_suppress;
extern uint64_t g_idle_skip_count;
extern uint64_t g_idle_skip_cycles;
extern uint32_t g_idle_skip_last_pc;
extern uint32_t g_idle_skip_last_quantum;

typedef void (*PsxIdleHostWriter)(uint32_t address, uint32_t value);

// 0 under netplay or an armed rollback self-check, else the switch.
int psx_idle_skip_is_enabled(void);
void psx_idle_skip_set_host_writer(PsxIdleHostWriter writer);
// The bus's last-store tracker; null arguments select private fallbacks.
void psx_idle_skip_set_store_tracker(int32_t *flag, uint32_t *last_address, uint32_t *last_value);
// Up to 16 guest PCs of loops that count a memory word down.
void psx_idle_skip_set_store_counter_sites(const uint32_t *sites, int32_t count);
void psx_idle_skip_set_audited_only(int flag);
// Start-up: the switches from PSX_IDLE_SKIP and PSX_IDLE_SKIP_EXT when set
// (on when the first character is "1"), else from the configuration; the
// counter sites; the bus's host word store and last-store tracker.
void psx_idle_skip_apply_config(int idle_skip, int store_counters, const uint32_t *sites, int32_t count);
// One observation at the safe point (no exception, no interrupt pending).
void psx_idle_note_check(CPUState *cpu, uint32_t pc);
// Forgets the detector's candidate after a state restore.
void psx_idle_skip_resync_after_restore(uint64_t counter);

}  // extern "C"
