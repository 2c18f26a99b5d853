#include "core/gte_latency.h"

#include "core/cycles.h"

#include "core/cycles.h"

extern "C" {

const uint8_t PSX_GTE_LAT_M1[64] = {
    /* 0x00 */ 14, 14, 0, 0, 0, 0, 7, 0,
    /* 0x08 */ 0, 0, 0, 0, 5, 0, 0, 0,
    /* 0x10 */ 7, 7, 7, 18, 12, 0, 43, 0,
    /* 0x18 */ 0, 0, 7, 16, 10, 0, 13, 0,
    /* 0x20 */ 29, 0, 0, 0, 0, 0, 0, 0,
    /* 0x28 */ 4, 7, 16, 0, 0, 4, 4, 0,
    /* 0x30 */ 22, 0, 0, 0, 0, 0, 0, 0,
    /* 0x38 */ 0, 0, 0, 0, 0, 4, 4, 38,
};

uint32_t psx_gte_cmd_latency(uint32_t command) { return PSX_GTE_LAT_M1[command & 63]; }

}  // extern "C"

// ---- Waits on the running command ----
// The guest clock is read after folding the open batch; waits are committed
// as plain cycles, while a new command's busy time follows the guest cycle
// scale like every other CPU charge.

namespace {

// Commits the cycles until the running command ends; returns the counter.
uint64_t wait_for_gte(CPUState* cpu, uint32_t* waited) {
  psx_cyc_batch_flush();
  uint64_t now = psx_get_cycle_count();
  uint32_t w = 0;
  if (cpu->gte_ready_cycle > now) {
    const uint64_t d = cpu->gte_ready_cycle - now;
    w = d > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(d);
    psx_advance_cycles(w);
    now = psx_get_cycle_count();
  }
  if (waited) *waited = w;
  return now;
}

}  // namespace

extern "C" {

void psx_gte_set(CPUState* cpu, uint32_t cycles) {
  const uint64_t now = wait_for_gte(cpu, nullptr);
  uint64_t busy = cycles;
  if (psx_guest_cycle_scale() > 1) {
    // Scaled like every CPU charge: the reciprocal with the shared fraction.
    const uint64_t t = busy * g_psx_gcs_recip_q16 + g_psx_gcs_frac;
    busy = t >> 16;
    g_psx_gcs_frac = static_cast<uint32_t>(t & 0xFFFF);
  }
  cpu->gte_ready_cycle = now + busy;
}

void psx_gte_read(CPUState* cpu, uint32_t rt) {
  uint32_t waited = 0;
  wait_for_gte(cpu, &waited);
  cpu->pending_load_delay = waited;
  cpu->pending_load_reg = static_cast<uint8_t>(rt & 0xFF);
}

void psx_gte_stall(CPUState* cpu) { wait_for_gte(cpu, nullptr); }

}  // extern "C"
