// The resume-PC rule, the sticky basic-block PC and the candidates of a
// snapshot's resume PC.
#include <cstdio>

#include "core/cpu_state.h"
#include "core/irq_delivery.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "netplay/netplay.h"
#include "netplay/netplay_rb.h"

namespace {

psx_netplay_rb_binding s_binding{};
bool s_bound = false;
np_rb::PendingSave s_pending_save;
uint32_t s_last_good_bb_pc = 0;

bool in_bios_rom(uint32_t pc) { return (pc & 0xFFF00000u) == 0xBFC00000u; }

// Conditions 1 to 3 of the rule: aligned, dispatchable, no exception vector.
bool plain_ok(uint32_t pc) {
  if (pc == 0 || (pc & 3u) || !psx_is_dispatchable(pc)) return false;
  return pc != 0xBFC00180u && (pc & ~0x83u) != 0x80000000u;
}

}  // namespace

namespace np_rb {
PendingSave &pending_save() { return s_pending_save; }
bool session_bound() { return s_bound && s_binding.session && *s_binding.session; }
void clear_sticky_bb_pc() { s_last_good_bb_pc = 0; }
const psx_netplay_rb_binding *binding() { return s_bound ? &s_binding : nullptr; }
uint32_t sticky_bb_pc() { return s_last_good_bb_pc; }
void set_sticky_bb_pc(uint32_t pc) { s_last_good_bb_pc = pc; }
}  // namespace np_rb

extern "C" {

void psx_netplay_rb_bind(const psx_netplay_rb_binding *binding) {
  s_binding = binding ? *binding : psx_netplay_rb_binding{};
  s_bound = binding != nullptr;
}

int rb_resume_pc_ok(uint32_t pc) {
  if (!plain_ok(pc)) return 0;
  if (in_bios_rom(pc)) return 1;
  const uint32_t phys = pc & 0x1FFFFFFCu;
  return phys >= 0x1000u && phys < g_psx_ram_size ? 1 : 0;
}

uint32_t rb_canonical_resume_pc(uint32_t pc) {
  if (pc == 0x8006CD54u || pc == 0x8006CDA0u) return 0x8006CDA0u;
  if (pc == 0x80076880u || pc == 0x800768C8u) return 0x80076880u;
  return pc;
}

void note_good_bb_pc(uint32_t pc) {
  if (rb_resume_pc_ok(pc)) s_last_good_bb_pc = rb_canonical_resume_pc(pc);
}

uint32_t pick_snap_resume_pc(const CPUState *cpu, uint32_t hint) {
  const uint32_t candidates[] = {psx_last_irq_check_pc(), s_last_good_bb_pc, psx_compiled_irq_resume_pc(),
                                 cpu ? cpu->gpr[31] : 0u, cpu ? hint : 0u,   cpu ? cpu->pc : 0u};
  const bool running =
      np_rb::session_bound() && psx_netplay_sim_tick() != 0 && !(s_pending_save.valid && s_pending_save.tick == 0);
  for (uint32_t pc : candidates) {
    if (running) {
      if (rb_resume_pc_ok(pc)) return rb_canonical_resume_pc(pc);
    } else if (plain_ok(pc) && in_bios_rom(pc)) {
      // Still in the BIOS: every machine resumes inside the ROM.
      return pc;
    }
  }
  return 0;
}

int psx_netplay_rb_top_level_resume_active(void) { return psx_scheduler_top_level_resume_active(); }

}  // extern "C"
