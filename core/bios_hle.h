// BIOS kernel-call shortcuts and boot skip: the hook a compiled BIOS module
// calls at the A0, B0 and C0 kernel call vectors and at the BIOS shell entry.
// It records every kernel call, answers the B0 event functions natively and
// can skip the shell once.
#pragma once

#include <cstdint>

struct CPUState;

extern "C" {

// One recorded kernel call (or run of identical calls).
struct HleCallRecord {
  uint64_t seq;
  uint64_t first_cycle;
  uint64_t last_cycle;
  uint32_t vector;    // 0xA0, 0xB0, 0xC0 or the shell entry address
  uint32_t function;  // R9
  uint32_t args[4];   // R4-R7
  uint32_t ra;        // R31
  uint32_t result;    // R2 after a shortcut, else 0
  uint32_t repeat;
  uint32_t tcb;       // current thread control block, 0 when unknown
  uint8_t outcome;    // 0 passed to the BIOS, 1 done natively, 2 shell skipped
  uint8_t in_exception;
};

enum { PSX_HLE_RING_SIZE = 16384 };

// Start-up's decision inputs and the result.
struct BiosHlePlan {
  uint32_t hle_wanted;
  uint32_t keep_intro;
  uint32_t fast_boot_wanted;
  uint32_t has_event_anchor;
  uint32_t has_shell_anchor;
  uint32_t disc_present;
};
struct BiosHlePlanResult {
  uint32_t hle_on;
  uint32_t boot_skip_on;
  uint32_t hle_unavailable;
  uint32_t boot_skip_unavailable;
};

typedef int (*PsxBiosHleHook)(CPUState *cpu, uint32_t vector);
// bios_hle_dispatch while the hook is installed, else null.
extern PsxBiosHleHook g_psx_bios_hle_hook;

BiosHlePlanResult psx_bios_hle_plan(BiosHlePlan plan);
void psx_bios_hle_configure(int hle, int boot_skip);
int psx_bios_hle_enabled(void);
int psx_bios_hle_boot_skip_enabled(void);
int psx_bios_hle_boot_turbo_active(void);
const char *psx_bios_hle_backend_name(void);

uint64_t psx_hle_ring_seq(void);
const HleCallRecord *psx_hle_ring_entry(uint64_t seq);

// 1 when the call was completed natively (the caller returns without running
// the BIOS code), 0 to run the BIOS code.
int bios_hle_dispatch(CPUState *cpu, uint32_t vector);

// Test support: empties the ring and switches everything off.
void psx_bios_hle_reset_for_tests(void);

}  // extern "C"
