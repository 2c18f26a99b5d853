// Module loader, least form until loading is built: no module is loaded, so
// there is nothing to revalidate when watched code changes.
#include "modules/overlay_loader.h"

#include "core/cycles.h"
#include "core/interp_dispatch.h"
#include "core/interp_links.h"

extern "C" {

void overlay_loader_note_code_write(void) {}
void overlay_loader_active_write_check(uint32_t, uint32_t) {}
void overlay_loader_resync_validation_after_restore(void) {}

// Entries compiled code calls. Least forms: no suppression switches, no
// execution probes; the checks and charges themselves are the real ones.

void overlay_dispatch_call_probed(CPUState *cpu, uint32_t target, uint32_t return_address) {
  const int32_t phase = g_exec_phase;
  g_exec_phase = 3;
  psx_dispatch_call(cpu, target, return_address);
  g_exec_phase = phase;
}

void overlay_ci_wrapper(CPUState *cpu) { psx_check_interrupts(cpu); }

void overlay_ci_at_wrapper(CPUState *cpu, uint32_t resume_pc) { psx_check_interrupts_at(cpu, resume_pc); }

void overlay_cpu_charge(uint32_t cycles) {
  if (cycles) psx_cpu_charge(cycles);
}

int32_t g_native_bad_entry = 0;
namespace {
uint32_t s_bad_owner = 0;
uint32_t s_bad_pc = 0;
uint64_t s_bad_count = 0;
}  // namespace

void psx_native_bad_entry(CPUState *, uint32_t owner_entry, uint32_t entry_pc) {
  g_native_bad_entry = 1;
  s_bad_owner = owner_entry;
  s_bad_pc = entry_pc;
  ++s_bad_count;
}

void overlay_loader_bad_entry_stats(uint32_t *owner, uint32_t *pc, uint64_t *count) {
  if (owner) *owner = s_bad_owner;
  if (pc) *pc = s_bad_pc;
  if (count) *count = s_bad_count;
}

}  // extern "C"
