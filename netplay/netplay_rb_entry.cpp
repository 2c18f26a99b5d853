// The rollback core's entries of the machine's service table: the sticky
// basic-block PC, the scheduler's recovery from a restored machine without a
// usable PC, and the safe point's snapshot service. Their own archive member:
// a program that stands in for the session's entry points defines these
// names itself.
#include <cstdio>

#include "core/cpu_state.h"
#include "core/irq_delivery.h"
#include "core/scheduler.h"
#include "netplay/netplay.h"
#include "netplay/netplay_frame.h"
#include "netplay/netplay_rb.h"
#include "netplay/netplay_rb_snap.h"

extern "C" {

uint32_t psx_netplay_rb_sticky_bb_pc(void) { return np_rb::sticky_bb_pc(); }

int psx_netplay_rb_recover_null_pc(CPUState *cpu, uint32_t *out_pc) {
  if (!psx_scheduler_top_level_resume_active() || !cpu || !out_pc) return 0;
  const uint32_t ra = cpu->gpr[31];
  const uint32_t candidates[] = {ra, np_rb::sticky_bb_pc(), psx_last_irq_check_pc(), psx_compiled_irq_resume_pc()};
  for (uint32_t pc : candidates) {
    if (!rb_resume_pc_ok(pc)) continue;
    std::fprintf(stderr, "kelvantor: rb recover null-pc \xE2\x86\x92 0x%08x (ra=0x%08x sticky=0x%08x)\n", pc, ra,
                 np_rb::sticky_bb_pc());
    *out_pc = pc;
    np_rb::set_sticky_bb_pc(rb_canonical_resume_pc(pc));
    return 1;
  }
  std::fprintf(stderr, "kelvantor: rb recover null-pc FAILED ra=0x%08x sticky=0x%08x\n", ra, np_rb::sticky_bb_pc());
  psx_scheduler_top_level_resume_clear();
  return 0;
}

// A top-level dispatch that returned while resuming a restored machine goes
// on at the recovered PC.
uint32_t psx_netplay_scheduler_resume_pc(CPUState *cpu) {
  uint32_t pc = 0;
  return psx_netplay_rb_recover_null_pc(cpu, &pc) ? pc : 0;
}

// While a rollback match runs the safe point takes its pending snapshot.
void psx_netplay_poll_snap(CPUState *cpu, uint32_t) {
  if (!psx_netplay_active() || !psx_netplay_rollback_mode()) return;
  psx_netplay_rb_poll(cpu, psx_netplay_snap_resume_hint(cpu));
}

}  // extern "C"
