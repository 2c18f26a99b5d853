// BIOS kernel-call shortcuts and boot skip. The event functions of the B0
// table work on the kernel's event control blocks, whose table the kernel
// publishes at fixed addresses; answering them here saves running the
// kernel's table walk, with the same effects on the blocks and a fixed cost.
#include "core/bios_hle.h"

#include <cstring>
#include <memory>

#include "core/bios_backend.h"
#include "core/core_util.h"
#include "core/cpu_state.h"
#include "core/cycles.h"
#include "core/interp_dispatch.h"
#include "core/irq_delivery.h"
#include "core/memory.h"
#include "core/trace_hooks.h"

namespace {

constexpr uint32_t kEvcbTablePtr = 0xA0000120u;
constexpr uint32_t kEvcbTableSize = 0xA0000124u;
constexpr uint32_t kTcbCellPtr = 0xA0000108u;
constexpr uint32_t kEvcbBytes = 28u;
constexpr uint32_t kEvcbMaxTableBytes = 114715u;

constexpr uint32_t kStatusFree = 0, kStatusDisabled = 0x1000, kStatusEnabled = 0x2000, kStatusFired = 0x4000;
constexpr uint32_t kModeCall = 0x1000, kModeMark = 0x2000;
constexpr uint32_t kEventDescBase = 0xF1000000u;

enum : uint8_t { kPassed = 0, kNative = 1, kShellSkipped = 2 };

bool s_hle_on = false;
bool s_boot_skip_on = false;
bool s_shell_skipped = false;

// The call ring, allocated on the first record.
std::unique_ptr<HleCallRecord[]> s_ring;
uint64_t s_next_seq = 0;

uint32_t current_tcb(CPUState *cpu) {
  const uint32_t cell = bus_read(cpu, kTcbCellPtr);
  if (cell == 0 || (cell & 0x1FFFFFFFu) >= memory_get_ram_bytes()) return 0;
  return bus_read(cpu, cell);
}

void record(CPUState *cpu, uint32_t vector, uint32_t function, uint32_t result, uint8_t outcome) {
  if (!s_ring) s_ring.reset(new HleCallRecord[PSX_HLE_RING_SIZE]());
  const uint32_t tcb = current_tcb(cpu);
  const uint8_t in_exc = psx_get_in_exception() ? 1 : 0;
  const uint64_t now = psx_get_cycle_count();
  const uint64_t look = s_next_seq < 8 ? s_next_seq : 8;
  for (uint64_t k = 1; k <= look; ++k) {
    HleCallRecord &r = s_ring[(s_next_seq - k) & (PSX_HLE_RING_SIZE - 1)];
    if (r.vector == vector && r.function == function && r.outcome == outcome && r.args[0] == cpu->gpr[4] &&
        r.args[1] == cpu->gpr[5] && r.args[2] == cpu->gpr[6] && r.args[3] == cpu->gpr[7] && r.ra == cpu->gpr[31] &&
        r.result == result && r.tcb == tcb && r.in_exception == in_exc) {
      ++r.repeat;
      r.last_cycle = now;
      return;
    }
  }
  HleCallRecord &r = s_ring[s_next_seq & (PSX_HLE_RING_SIZE - 1)];
  r = HleCallRecord{};
  r.seq = s_next_seq++;
  r.first_cycle = r.last_cycle = now;
  r.vector = vector;
  r.function = function;
  for (int i = 0; i < 4; ++i) r.args[i] = cpu->gpr[4 + i];
  r.ra = cpu->gpr[31];
  r.result = result;
  r.repeat = 1;
  r.tcb = tcb;
  r.outcome = outcome;
  r.in_exception = in_exc;
}

// The event control block table as the kernel publishes it.
struct EventTable {
  uint32_t base;
  uint32_t count;
  uint32_t status_at(CPUState *cpu, uint32_t i) const { return bus_read(cpu, base + i * kEvcbBytes + 4); }
  uint32_t field(CPUState *cpu, uint32_t i, uint32_t off) const { return bus_read(cpu, base + i * kEvcbBytes + off); }
  void set(CPUState *cpu, uint32_t i, uint32_t off, uint32_t v) const {
    bus_write(cpu, base + i * kEvcbBytes + off, v);
  }
};

void deliver_event(CPUState *cpu, const EventTable &t) {
  const uint32_t cls = cpu->gpr[4], event_spec = cpu->gpr[5];
  const uint32_t ret = psx_bios_image.deliver_event_ret;
  for (uint32_t i = 0; i < t.count; ++i) {
    if (t.status_at(cpu, i) != kStatusEnabled || t.field(cpu, i, 0) != cls || t.field(cpu, i, 8) != event_spec)
      continue;
    const uint32_t mode = t.field(cpu, i, 12);
    if (mode == kModeCall) {
      const uint32_t handler = t.field(cpu, i, 16);
      if (handler == 0 || ret == 0) continue;
      const uint32_t saved_ra = cpu->gpr[31];
      const int32_t saved_phase = g_exec_phase;
      cpu->gpr[31] = ret;
      g_exec_phase = 3;
      psx_dispatch_call(cpu, handler, ret);
      cpu->gpr[31] = saved_ra;
      g_exec_phase = saved_phase;
    } else if (mode == kModeMark) {
      t.set(cpu, i, 4, kStatusFired);
    }
  }
  cpu->gpr[2] = 0;
}

// Answers B0 function f natively; false when the call must go to the BIOS.
bool event_shortcut(CPUState *cpu, uint32_t f, uint32_t *cost) {
  const uint32_t base = bus_read(cpu, kEvcbTablePtr);
  const uint32_t size = bus_read(cpu, kEvcbTableSize);
  if (!s_hle_on || base == 0 || size < kEvcbBytes || size > kEvcbMaxTableBytes || f < 7 || f > 13 || f == 10)
    return false;
  const EventTable t{base, size / kEvcbBytes};
  const uint32_t index = cpu->gpr[4] & 0xFFFFu;
  // A descriptor beyond the table names no block: the kernel answers it.
  if (f != 7 && f != 8 && index >= t.count) return false;
  switch (f) {
    case 7:
      deliver_event(cpu, t);
      *cost = 12 * t.count + 36;
      return true;
    case 8: {
      uint32_t i = 0;
      for (; i < t.count && t.status_at(cpu, i) != kStatusFree; ++i) {}
      *cost = 6 * (i < t.count ? i + 1 : t.count) + 40;
      if (i == t.count) {
        cpu->gpr[2] = 0xFFFFFFFFu;
        return true;
      }
      t.set(cpu, i, 0, cpu->gpr[4]);
      t.set(cpu, i, 8, cpu->gpr[5]);
      t.set(cpu, i, 12, cpu->gpr[6]);
      t.set(cpu, i, 16, cpu->gpr[7]);
      t.set(cpu, i, 4, kStatusDisabled);
      cpu->gpr[2] = kEventDescBase | i;
      return true;
    }
    case 9:
      t.set(cpu, index, 4, kStatusFree);
      cpu->gpr[2] = 1;
      *cost = 36;
      return true;
    case 11:
      if (t.status_at(cpu, index) == kStatusFired) {
        t.set(cpu, index, 4, kStatusEnabled);
        cpu->gpr[2] = 1;
      } else {
        cpu->gpr[2] = 0;
      }
      *cost = 40;
      return true;
    default:  // 12 enable, 13 disable
      if (t.status_at(cpu, index) != kStatusFree) t.set(cpu, index, 4, f == 12 ? kStatusEnabled : kStatusDisabled);
      cpu->gpr[2] = 1;
      *cost = 40;
      return true;
  }
}

}  // namespace

extern "C" {

PsxBiosHleHook g_psx_bios_hle_hook = nullptr;

BiosHlePlanResult psx_bios_hle_plan(BiosHlePlan p) {
  const bool skip_wanted = p.disc_present && (p.fast_boot_wanted || (p.hle_wanted && !p.keep_intro));
  BiosHlePlanResult r{};
  r.hle_on = p.hle_wanted && p.has_event_anchor;
  r.boot_skip_on = skip_wanted && p.has_shell_anchor;
  r.hle_unavailable = p.hle_wanted && !p.has_event_anchor;
  r.boot_skip_unavailable = skip_wanted && !p.has_shell_anchor;
  return r;
}

void psx_bios_hle_configure(int hle, int boot_skip) {
  s_hle_on = hle && psx_bios_image.deliver_event_ret != 0;
  s_boot_skip_on = boot_skip && psx_bios_image.shell_entry_phys != 0;
  s_shell_skipped = false;
  g_psx_bios_hle_hook = (hle || s_boot_skip_on) ? bios_hle_dispatch : nullptr;
}

int psx_bios_hle_enabled(void) { return s_hle_on ? 1 : 0; }
int psx_bios_hle_boot_skip_enabled(void) { return s_boot_skip_on ? 1 : 0; }
int psx_bios_hle_boot_turbo_active(void) { return s_boot_skip_on && !fntrace_is_game_started() ? 1 : 0; }
const char *psx_bios_hle_backend_name(void) { return s_hle_on ? "HLE (LLE fallback)" : "LLE (recompiled BIOS)"; }

uint64_t psx_hle_ring_seq(void) { return s_next_seq; }

const HleCallRecord *psx_hle_ring_entry(uint64_t seq) {
  if (!s_ring || seq >= s_next_seq || s_next_seq - seq > PSX_HLE_RING_SIZE) return nullptr;
  return &s_ring[seq & (PSX_HLE_RING_SIZE - 1)];
}

int bios_hle_dispatch(CPUState *cpu, uint32_t vector) {
  if (vector == 0xA0u || vector == 0xC0u) {
    record(cpu, vector, cpu->gpr[9], 0, kPassed);
    return 0;
  }
  if (vector == 0xB0u) {
    const uint32_t f = cpu->gpr[9];
    uint32_t cost = 0;
    if (!event_shortcut(cpu, f, &cost)) {
      record(cpu, vector, f, 0, kPassed);
      return 0;
    }
    psx_cpu_charge(cost);
    record(cpu, vector, f, cpu->gpr[2], kNative);
    return 1;
  }
  const uint32_t shell = psx_bios_image.shell_entry_phys;
  if (shell != 0 && vector == shell && s_boot_skip_on && !s_shell_skipped && !fntrace_is_game_started()) {
    s_shell_skipped = true;
    cpu->gpr[2] = 0;
    record(cpu, vector, 0, 0, kShellSkipped);
    return 1;
  }
  return 0;
}

void psx_bios_hle_reset_for_tests(void) {
  s_hle_on = s_boot_skip_on = s_shell_skipped = false;
  g_psx_bios_hle_hook = nullptr;
  s_ring.reset();
  s_next_seq = 0;
}

}  // extern "C"
