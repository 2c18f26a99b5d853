// Module loader: notifications from code-change tracking and the runtime
// entries compiled code calls for guest calls, interrupt checks, cycle
// charging and bad entries.
#pragma once

#include <cstdint>

#include "core/cpu_state.h"

extern "C" {

void overlay_loader_note_code_write(void);
void overlay_loader_active_write_check(uint32_t offset, uint32_t size);
void overlay_loader_resync_validation_after_restore(void);

// Entries of compiled code (callbacks table slots 0 to 3 and 16).
void overlay_dispatch_call_probed(CPUState *cpu, uint32_t target, uint32_t return_address);
void overlay_ci_wrapper(CPUState *cpu);
void overlay_ci_at_wrapper(CPUState *cpu, uint32_t resume_pc);
void overlay_cpu_charge(uint32_t cycles);
void psx_native_bad_entry(CPUState *cpu, uint32_t owner_entry, uint32_t entry_pc);

// Raised by psx_native_bad_entry; the dispatcher clears it.
extern int32_t g_native_bad_entry;
// Owner entry, entry PC and count of the reported bad entries.
void overlay_loader_bad_entry_stats(uint32_t *owner, uint32_t *pc, uint64_t *count);

}  // extern "C"
