// Guest cycle accounting. Charges grow a batch (or a compiled module's local
// accumulator) and commit at most every 64 cycles or at the next service
// point; devices are brought up to the counter lazily, in slices that end on
// their nearest event.
#include "core/cycles.h"

#include <cstdlib>

#include "core/cpu_state.h"
#include "core/device_ops.h"
#include "core/env.h"
#include "core/idle_skip.h"
#include "core/interp_dispatch.h"
#include "core/interrupts.h"
#include "core/lockstep.h"
#include "core/services.h"
#include "core/trace_hooks.h"

extern "C" {

uint64_t psx_cycle_count = 0;
uint32_t g_psx_cyc_batch = 0;
uint32_t g_psx_cyc_batch_limit = 0;
int32_t g_psx_cyc_bb_defer = 0;
uint32_t *g_psx_cyc_local_acc = nullptr;
uint64_t psx_next_service_cycle = 0;
int32_t psx_in_device_service = 0;
int32_t g_event_step_conservative = 0;
int32_t g_psx_guest_time_frozen = 0;
int32_t g_psx_render_pass_active = 0;
uint32_t g_psx_gcs_recip_q16 = 65536;
uint32_t g_psx_gcs_frac = 0;
int32_t g_psx_gcs_batch = 0;
uint32_t psx_cycle_sample_period = 0;
PsxCycleSampleHook psx_cycle_sample_hook = nullptr;
int32_t g_plp_cycle_diag = 0;
uint64_t g_plp_svc_calls = 0;
uint64_t g_psx_cycle_fast_limit = 0;
uint32_t psx_watchdog_throttle = 0;
uint32_t psx_pc_sample_throttle = 0;
// Off by default: the reads the I/O window picks take the narrow syncs.
int32_t g_device_read_full_sync = 0;
uint64_t g_device_reads[PSX_READ_SYNC_KINDS] = {};
uint64_t g_device_read_full_syncs[PSX_READ_SYNC_KINDS] = {};

}  // extern "C"

namespace {

constexpr uint32_t kNoEvent = 0xFFFFFFFFu;
constexpr uint32_t kFrozenServiceStep = 16384;

uint64_t s_synced = 0;
// The deadline was set by a service or an interrupt-register read after the
// last device register write.
bool s_deadline_holds = false;
// A device step has run since the last device register write.
bool s_settled = false;
// Set while a read-ahead read is dispatched: the cycles the devices are
// behind the counter, and the read's kind.
uint32_t s_read_lag = 0;
int32_t s_read_kind = 0;
uint64_t s_next_watchdog = 0;
uint64_t s_next_pc_sample = 0;
uint64_t s_next_cycle_sample = 0;
uint64_t s_freeze_start = 0;
uint64_t s_freeze_limit = 0;
PsxCycleOverrunFn s_overrun = nullptr;
uint8_t s_uncharged_active = 0;
uint8_t s_uncharged_thawed = 0;
bool s_cycle_replay = false;
uint64_t s_saved_live = 0;
uint32_t s_netplay_pump_acc = 0;

struct GcsRamGate {
  uint32_t address;
  uint32_t width;
  uint32_t mask;
  uint32_t expected;
};
uint32_t s_scale_cfg = 1;
uint32_t s_scale_eff = 1;
bool s_gated = false;
bool s_gate_open = false;
bool s_ram_gates_open = true;
PsxGcsRamReader s_ram_reader = nullptr;
GcsRamGate s_gates[8];
uint32_t s_gate_count = 0;

inline bool slow_commit_mode() { return g_ls_replay_active || g_event_step_conservative; }
inline uint32_t umin(uint32_t a, uint32_t b) { return a < b ? a : b; }

void apply_effective_scale() {
  uint32_t eff;
  if (s_gated && !s_gate_open) eff = 1;
  else if (s_gate_count && !s_ram_gates_open) eff = 1;
  else eff = s_scale_cfg;
  if (eff == s_scale_eff) return;
  s_scale_eff = eff;
  g_psx_gcs_recip_q16 = eff <= 1 ? 65536u : (65536u + eff / 2) / eff;
  g_psx_gcs_frac = 0;
}

// Adds n to the counter and runs device service when it is due.
void add_and_service(uint32_t n) {
  psx_cycle_count += n;
  if (!psx_in_device_service && (psx_next_service_cycle == 0 || psx_cycle_count >= psx_next_service_cycle))
    psx_devices_service_to_now();
}

void apply_freeze_limit() {
  if (!s_freeze_limit || psx_cycle_count - s_freeze_start <= s_freeze_limit) return;
  if (s_uncharged_active) {
    g_psx_guest_time_frozen = 0;
    s_freeze_limit = 0;
    s_uncharged_thawed = 1;
    psx_next_service_cycle = 0;
  } else if (s_overrun) {
    PsxCycleOverrunFn cb = s_overrun;
    s_overrun = nullptr;
    cb();
  }
}

void frozen_service_point() {
  psx_next_service_cycle = psx_cycle_count + kFrozenServiceStep;
  s_deadline_holds = false;
  apply_freeze_limit();
}

// The distance from device time `base` to the nearest device event, at
// least 1. `base` is where the devices stand: the service asks from each
// step's start, the read and write paths from the synced cycle while the
// counter has run ahead of it.
uint32_t min_event_distance_from(uint64_t base) {
  const PsxDeviceOps *d = g_psx_devices;
  uint32_t m = interrupts_cycles_to_vblank();
  m = umin(m, d->timers_cycles_to_irq_from(kNoEvent, base));
  m = umin(m, d->cdrom_cycles_to_irq_from(kNoEvent, base));
  m = umin(m, d->source_gpu_runtime_cycles_to_event_from(base));
  m = umin(m, d->gpu_queue_cycles_to_event_from(base));
  m = umin(m, d->dma_cycles_to_internal_event_from(base));
  m = umin(m, d->sio_cycles_to_irq_from(kNoEvent, base));
  m = umin(m, psx_spu_sample_event_cycles_to_next_from(base));
  return m ? m : 1;
}

// One device step of s cycles, in the fixed device order.
void device_step(uint32_t s, bool scheduled_events) {
  const PsxDeviceOps *d = g_psx_devices;
  psx_cycle_count += s;
  s_settled = true;
  d->sio_advance(s);
  d->cdrom_advance(s);
  d->source_gpu_runtime_advance();
  d->gpu_queue_service();
  d->dma_advance(s);
  d->timers_advance(s);
  interrupts_advance_clock(s);
  psx_spu_sample_event_service();
  if (scheduled_events) interrupts_service_scheduled_events();
}

void pump_netplay_every_64k(uint32_t n) {
  uint64_t acc = uint64_t(s_netplay_pump_acc) + n;
  if (acc >= 65536) {
    s_netplay_pump_acc = 0;
    if (psx_svc_netplay_active()) psx_svc_netplay_pump();
  } else {
    s_netplay_pump_acc = static_cast<uint32_t>(acc);
  }
}

// Batch rule shared by plain and scaled charges.
void batch_charge(uint32_t n, bool defer_allowed) {
  uint32_t b = g_psx_cyc_batch;
  if (uint64_t(b) + n > 0xFFFFFFFFull) {
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    add_and_service(b);
    psx_advance_cycles(n);
    return;
  }
  if (defer_allowed && g_psx_cyc_bb_defer > 0) {
    g_psx_cyc_batch = b + n;
    return;
  }
  if (b == 0) {  // no open batch: open one
    if (psx_next_service_cycle > psx_cycle_count) {
      uint64_t ahead = psx_next_service_cycle - psx_cycle_count;
      g_psx_cyc_batch_limit = ahead < 64 ? static_cast<uint32_t>(ahead) : 64;
    } else {
      g_psx_cyc_batch_limit = 1;
    }
  }
  if (b + n < g_psx_cyc_batch_limit) g_psx_cyc_batch = b + n;
  else psx_advance_cycles(n);  // merges the open batch
}

uint32_t scale_cycles(uint32_t n) {
  uint64_t t = uint64_t(g_psx_gcs_recip_q16) * n + g_psx_gcs_frac;
  g_psx_gcs_frac = static_cast<uint32_t>(t & 0xFFFF);
  uint64_t whole = t >> 16;
  return whole > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(whole);
}

void save_state(PsxCycleSave *s) {
  s->counter = psx_cycle_count;
  s->next_service = psx_next_service_cycle;
  s->fast_limit = g_psx_cycle_fast_limit;
  s->batch = g_psx_cyc_batch;
  s->batch_limit = g_psx_cyc_batch_limit;
  s->acc = g_psx_cyc_local_acc;
  s->acc_value = g_psx_cyc_local_acc ? *g_psx_cyc_local_acc : 0;
  s->in_service = static_cast<uint32_t>(psx_in_device_service);
  s->bb_defer = static_cast<uint32_t>(g_psx_cyc_bb_defer);
  s->frac = g_psx_gcs_frac;
  s->gate_open = s_gate_open ? 1 : 0;
  s->ram_gates_open = s_ram_gates_open ? 1 : 0;
}

void restore_batch_state(const PsxCycleSave *s) {
  g_psx_cyc_batch = s->batch;
  g_psx_cyc_batch_limit = s->batch_limit;
  g_psx_cyc_local_acc = s->acc;
  if (s->acc) *s->acc = s->acc_value;
  psx_in_device_service = static_cast<int32_t>(s->in_service);
  g_psx_cyc_bb_defer = static_cast<int32_t>(s->bb_defer);
}

void freeze_common(PsxCycleSave *save, uint64_t limit) {
  save_state(save);
  g_psx_cyc_batch = 0;
  g_psx_cyc_batch_limit = 0;
  g_psx_cyc_local_acc = nullptr;
  psx_in_device_service = 0;
  s_freeze_start = psx_cycle_count;
  s_freeze_limit = limit;
  g_psx_guest_time_frozen = 1;
  g_psx_cycle_fast_limit = 0;
  psx_next_service_cycle = psx_cycle_count + kFrozenServiceStep;
  s_deadline_holds = false;
}

void restore_fraction(uint32_t frac) { g_psx_gcs_frac = g_psx_gcs_recip_q16 != 65536u ? (frac & 0xFFFF) : 0; }

}  // namespace

extern "C" {

uint64_t psx_get_cycle_count(void) {
  return psx_cycle_count + g_psx_cyc_batch + (g_psx_cyc_local_acc ? *g_psx_cyc_local_acc : 0);
}

void psx_advance_cycles(uint32_t n) {
  uint32_t b = g_psx_cyc_batch;
  if (b) {
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    if (uint64_t(b) + n <= 0xFFFFFFFFull) n += b;
    else add_and_service(b);
  }
  if (n == 0) return;
  if (slow_commit_mode()) {
    psx_advance_cycles_slow(n);
    return;
  }
  add_and_service(n);
}

void psx_advance_cycles_slow(uint32_t n) {
  if (g_ls_replay_active) {
    if (s_cycle_replay) psx_cycle_count += n;
    return;
  }
  if (n == 0) return;
  if (g_psx_guest_time_frozen) {
    psx_cycle_count += n;
    if (psx_cycle_count < psx_next_service_cycle) return;
    frozen_service_point();
    return;
  }
  if (g_event_step_conservative) {
    interrupts_service_scheduled_events();
    uint32_t rem = n;
    while (rem) {
      uint32_t s = 1;
      if (!g_event_step_conservative) {
        uint32_t to_vblank = interrupts_cycles_to_vblank();
        s = to_vblank == 0 ? rem : umin(rem, to_vblank);
      }
      device_step(s, true);
      rem -= s;
    }
    s_synced = psx_cycle_count;
    psx_next_service_cycle = 0;
  } else {
    add_and_service(n);
  }
  pump_netplay_every_64k(n);
}

void psx_cyc_charge(uint32_t n) {
  if (n == 0) return;
  if (g_psx_gcs_recip_q16 == 65536u) {
    if (slow_commit_mode()) {
      psx_advance_cycles(n);
      return;
    }
    if (psx_in_device_service) {
      psx_cycle_count += n;
      return;
    }
    if (uint32_t *acc = g_psx_cyc_local_acc) {
      uint64_t sum = uint64_t(*acc) + n;
      if (sum <= 0x0FFFFFFFu) {
        *acc = static_cast<uint32_t>(sum);
        return;
      }
      uint32_t old = *acc;
      g_psx_cyc_local_acc = nullptr;
      *acc = 0;
      if (old) psx_advance_cycles(old);
      g_psx_cyc_local_acc = acc;
      *acc = n;
      return;
    }
    batch_charge(n, true);
    return;
  }
  if (!g_psx_gcs_batch) {
    psx_cpu_charge(n);
    return;
  }
  uint32_t scaled = scale_cycles(n);
  if (scaled == 0) return;
  if (slow_commit_mode()) {
    psx_advance_cycles(scaled);
    return;
  }
  if (psx_in_device_service) {
    psx_cycle_count += scaled;
    return;
  }
  batch_charge(scaled, false);
}

void psx_cpu_charge(uint32_t n) {
  if (g_psx_gcs_recip_q16 != 65536u) {
    n = scale_cycles(n);
    if (n == 0) return;
  }
  psx_advance_cycles(n);
}

void psx_cyc_base(CPUState *cpu) {
  uint8_t idx = cpu->shadow_reg <= 32 ? cpu->shadow_reg : 32;
  uint8_t &counter = cpu->load_shadow[idx];
  if (counter) --counter;
  else psx_cyc_charge(1);
}

void psx_cyc_step(CPUState *cpu) {
  psx_cyc_base(cpu);
  uint8_t pending = cpu->pending_load_reg <= 32 ? cpu->pending_load_reg : 32;
  cpu->load_shadow[pending] = static_cast<uint8_t>(cpu->pending_load_delay & 0xFF);
  cpu->last_load_reg = pending;
  cpu->shadow_reg = static_cast<uint8_t>(cpu->shadow_reg | (pending & 31));
  cpu->pending_load_reg = 32;
}

void psx_cyc_batch_flush(void) {
  if (uint32_t *acc = g_psx_cyc_local_acc) {
    if (*acc) {
      uint32_t v = *acc;
      *acc = 0;
      g_psx_cyc_local_acc = nullptr;
      psx_advance_cycles(v);
      g_psx_cyc_local_acc = acc;
    }
  }
  if (g_psx_cyc_batch || g_psx_cyc_batch_limit) {
    uint32_t b = g_psx_cyc_batch;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    if (b == 0) return;
    if (slow_commit_mode()) psx_advance_cycles_slow(b);
    else add_and_service(b);
  }
}

void psx_devices_service_to_now(void) {
  if (g_psx_guest_time_frozen) {
    frozen_service_point();
    return;
  }
  if (psx_in_device_service) return;
  if (g_plp_cycle_diag) ++g_plp_svc_calls;
  psx_in_device_service = 1;
  g_psx_cycle_fast_limit = 0;
  const uint64_t target = psx_cycle_count;
  if (s_synced < target) {
    psx_cycle_count = s_synced;
    interrupts_service_scheduled_events();
    while (psx_cycle_count < target) {
      uint64_t remaining = target - psx_cycle_count;
      uint32_t next = min_event_distance_from(psx_cycle_count);
      if (remaining < 2 || next < 2) {
        device_step(1, true);
      } else if (remaining < next) {
        device_step(static_cast<uint32_t>(remaining), true);
      } else {
        device_step(next - 1, false);
        device_step(1, true);
      }
    }
    s_synced = target;
  }
  if (psx_cycle_sample_period && psx_cycle_sample_hook) {
    const uint64_t period = psx_cycle_sample_period;
    if (s_next_cycle_sample == 0 || s_next_cycle_sample > target + period) {
      s_next_cycle_sample = target + period;
    } else if (target >= s_next_cycle_sample) {
      uint64_t k = (target - s_next_cycle_sample) / period + 1;
      s_next_cycle_sample += k * period;
      psx_cycle_sample_hook(target, k > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(k));
    }
  }
  psx_devices_recompute_deadline();
  psx_in_device_service = 0;
  if (target >= s_next_watchdog) {
    s_next_watchdog = target + 65536;
    starvation_watchdog_check();
    if (psx_svc_netplay_active()) psx_svc_netplay_pump();
  }
  if (target >= s_next_pc_sample) {
    s_next_pc_sample = target + 1048576;
    starvation_ring_pc_sample();
  }
}

void psx_devices_recompute_deadline(void) {
  uint64_t d = min_event_distance_from(psx_cycle_count);
  if (d > kFrozenServiceStep) d = kFrozenServiceStep;
  if (psx_cycle_sample_period && s_next_cycle_sample > psx_cycle_count) {
    uint64_t to_sample = s_next_cycle_sample - psx_cycle_count;
    if (to_sample < d) d = to_sample;
  }
  psx_next_service_cycle = psx_cycle_count + d;
  // Distances are the devices' own, from where they were serviced to.
  s_deadline_holds = s_synced == psx_cycle_count;
}

void psx_devices_mmio_sync(void) {
  s_read_lag = 0;
  psx_cyc_batch_flush();
  if (g_psx_guest_time_frozen) {
    frozen_service_point();
    return;
  }
  if (s_synced == psx_cycle_count) {
    psx_devices_recompute_deadline();
    return;
  }
  psx_devices_service_to_now();
}

}  // extern "C"

namespace {

typedef int (*ReadQuietFn)(uint32_t address, uint64_t behind);

// The sync between events; `device_check` adds the settled rule and the
// device's own check (none given: the full sync). False when it took the
// full sync.
bool read_sync_between_events(bool device_check, ReadQuietFn quiet, uint32_t address) {
  psx_cyc_batch_flush();
  const uint64_t now = psx_cycle_count;
  // The full service from s_synced would be one device step of `behind`
  // cycles with no event, VBlank, sample, watchdog or SIO note in it.
  // With the guest-cycle sampler on, the service at now must neither take a
  // sample nor place the first sample point.
  const bool sample_due =
      psx_cycle_sample_period && psx_cycle_sample_hook &&
      (s_next_cycle_sample == 0 || now >= s_next_cycle_sample || s_next_cycle_sample > now + psx_cycle_sample_period);
  if (g_device_read_full_sync || g_psx_guest_time_frozen || psx_in_device_service || s_synced >= now ||
      now >= s_next_watchdog || now >= s_next_pc_sample || sample_due || interrupts_sio_progress_unseen() ||
      (device_check && (!s_settled || !quiet || !quiet(address, now - s_synced)))) {
    psx_devices_mmio_sync();
    return false;
  }
  g_psx_cycle_fast_limit = 0;
  // The deadline of the last service (or of the last read here) lies at or
  // before the devices' next event: while it is ahead nothing is due, and
  // the read needs no device work at all. This check is most reads.
  if (s_deadline_holds && now < psx_next_service_cycle) return true;
  const uint64_t behind = now - s_synced;
  const uint32_t next = min_event_distance_from(s_synced);
  if (behind >= next) {
    psx_devices_mmio_sync();
    return false;
  }
  uint64_t d = next - behind;
  if (d > kFrozenServiceStep) d = kFrozenServiceStep;
  if (psx_cycle_sample_period && s_next_cycle_sample > now && s_next_cycle_sample - now < d)
    d = s_next_cycle_sample - now;  // as the full sync's deadline stops at the sample point
  psx_next_service_cycle = now + d;
  s_deadline_holds = true;
  return true;
}

}  // namespace

extern "C" {

void psx_devices_read_sync_own_deadline(void) { (void)read_sync_between_events(false, nullptr, 0); }

void psx_devices_read_sync(int32_t kind, uint32_t address) {
  const PsxDeviceOps *d = g_psx_devices;
  ReadQuietFn quiet = nullptr;
  switch (kind) {
    case PSX_READ_SYNC_INTERRUPTS: break;
    case PSX_READ_SYNC_SIO: quiet = d->sio_read_quiet_for; break;
    case PSX_READ_SYNC_DMA: quiet = d->dma_read_quiet_for; break;
    case PSX_READ_SYNC_CDROM: quiet = d->cdrom_read_quiet_for; break;
    case PSX_READ_SYNC_MDEC: quiet = d->mdec_read_quiet_for; break;
    case PSX_READ_SYNC_SPU: quiet = d->spu_read_quiet_for; break;
    case PSX_READ_SYNC_TIMERS:
    case PSX_READ_SYNC_GPU: break;
    default: kind = PSX_READ_SYNC_ALL; break;
  }
  ++g_device_reads[kind];
  // Interrupt and read-ahead registers need no device check.
  const bool device_check =
      kind != PSX_READ_SYNC_INTERRUPTS && kind != PSX_READ_SYNC_TIMERS && kind != PSX_READ_SYNC_GPU;
  const bool narrow = kind != PSX_READ_SYNC_ALL && read_sync_between_events(device_check, quiet, address);
  if (kind == PSX_READ_SYNC_ALL) psx_devices_mmio_sync();
  if (!narrow) {
    ++g_device_read_full_syncs[kind];
  } else if (!device_check && kind != PSX_READ_SYNC_INTERRUPTS) {
    s_read_lag = static_cast<uint32_t>(psx_cycle_count - s_synced);
    s_read_kind = kind;
  }
}

void psx_devices_read_ahead_end(void) { s_read_lag = 0; }

uint32_t psx_devices_read_lag(void) { return s_read_lag; }

void psx_devices_read_catch_up(void) {
  if (!s_read_lag) return;
  s_read_lag = 0;
  ++g_device_read_full_syncs[s_read_kind];
  psx_devices_mmio_sync();
}

uint64_t psx_device_reads_full_total(void) {
  uint64_t n = 0;
  for (int k = 0; k < PSX_READ_SYNC_KINDS; ++k) n += g_device_read_full_syncs[k];
  return n;
}

uint64_t psx_device_reads_narrow_total(void) {
  uint64_t n = 0;
  for (int k = 0; k < PSX_READ_SYNC_KINDS; ++k) n += g_device_reads[k] - g_device_read_full_syncs[k];
  return n;
}

const char *psx_read_sync_kind_name(int32_t kind) {
  static const char *const kNames[PSX_READ_SYNC_KINDS] = {"other", "interrupts", "sio",    "dma", "cdrom",
                                                          "mdec",  "spu",        "timers", "gpu"};
  return kind >= 0 && kind < PSX_READ_SYNC_KINDS ? kNames[kind] : "?";
}

void psx_devices_note_register_write(int may_move_events) {
  s_deadline_holds = false;
  s_settled = false;
  // A write that arms an event sooner than the deadline (a counter target,
  // a DMA start, a CD-ROM command) moves the deadline in; it never moves it
  // out, and a deadline of 0 (service at the next charge) stays.
  if (!may_move_events || psx_in_device_service || g_psx_guest_time_frozen) return;
  const uint64_t event = s_synced + min_event_distance_from(s_synced);
  if (psx_next_service_cycle != 0 && event < psx_next_service_cycle) psx_next_service_cycle = event;
}

uint32_t psx_idle_cycles_to_next_observable_event(void) {
  // From the devices' synced cycle, as the device service would count it.
  const PsxDeviceOps *d = g_psx_devices;
  const uint64_t base = s_synced;
  uint32_t m = interrupts_cycles_to_vblank();
  m = umin(m, d->timers_cycles_to_irq_from(i_mask, base));
  m = umin(m, d->cdrom_cycles_to_irq_from(i_mask, base));
  m = umin(m, d->dma_cycles_to_deliverable_irq_from(i_mask, base));
  m = umin(m, d->sio_cycles_to_irq_from(i_mask, base));
  if (i_mask & 0x200u) m = umin(m, psx_spu_sample_event_cycles_to_next_from(base));
  return m ? m : 1;
}

void psx_cycles_watchdog_fire(void) { starvation_watchdog_check(); }
void psx_cycles_pc_sample_fire(void) { starvation_ring_pc_sample(); }

void psx_guest_cycle_scale_set(uint32_t scale) {
  if (scale == 0) scale = 1;
  if (scale > 64) scale = 64;
  s_scale_cfg = scale;
  apply_effective_scale();
}
void psx_guest_cycle_scale_set_gated(int gated) {
  s_gated = gated != 0;
  apply_effective_scale();
}
void psx_guest_cycle_scale_gate_open(int open) {
  s_gate_open = open != 0;
  apply_effective_scale();
}
void psx_mod_set_guest_cycle_scale_gate(int open) {
  if (psx_svc_mod_host_output_scope()) return;
  psx_guest_cycle_scale_gate_open(open);
}
void psx_guest_cycle_scale_set_ram_reader(PsxGcsRamReader reader) { s_ram_reader = reader; }

int psx_guest_cycle_scale_ram_gate_add(uint32_t address, uint32_t width, uint32_t mask, uint32_t value) {
  if (s_gate_count >= 8) return 0;
  if (width != 1 && width != 2 && width != 4) return 0;
  uint32_t phys = address & 0x1FFFFFFFu;
  if (phys % width || phys >= 0x00800000u) return 0;
  uint32_t m = width == 1 ? (mask & 0xFFu) : width == 2 ? (mask & 0xFFFFu) : mask;
  s_gates[s_gate_count++] = GcsRamGate{phys, width, m, value & m};
  s_ram_gates_open = false;
  apply_effective_scale();
  return 1;
}

void psx_guest_cycle_scale_ram_gate_clear(void) {
  s_gate_count = 0;
  apply_effective_scale();
}

void psx_guest_cycle_scale_vblank(void) {
  if (!s_gate_count || !s_ram_reader) return;
  bool open = true;
  for (uint32_t i = 0; i < s_gate_count; ++i) {
    const GcsRamGate &g = s_gates[i];
    if ((s_ram_reader(g.address, g.width) & g.mask) != g.expected) {
      open = false;
      break;
    }
  }
  if (open != s_ram_gates_open) {
    s_ram_gates_open = open;
    apply_effective_scale();
  }
}

uint32_t psx_guest_cycle_scale(void) { return s_scale_eff; }
uint32_t psx_mod_guest_cycle_scale(void) { return s_scale_eff; }
uint32_t psx_guest_cycle_scale_config(void) { return s_scale_cfg; }

void psx_guest_cycle_scale_snapshot(uint8_t out[12]) {
  if (!out) return;
  uint32_t words[3] = {g_psx_gcs_frac, s_gate_open ? 1u : 0u, s_ram_gates_open ? 1u : 0u};
  for (int w = 0; w < 3; ++w)
    for (int i = 0; i < 4; ++i) out[4 * w + i] = static_cast<uint8_t>(words[w] >> (8 * i));
}

void psx_guest_cycle_scale_restore(const uint8_t in[12]) {
  if (!in) return;
  uint32_t words[3];
  for (int w = 0; w < 3; ++w)
    words[w] = uint32_t(in[4 * w]) | (uint32_t(in[4 * w + 1]) << 8) | (uint32_t(in[4 * w + 2]) << 16) |
               (uint32_t(in[4 * w + 3]) << 24);
  s_gate_open = words[1] != 0;
  s_ram_gates_open = words[2] != 0;
  apply_effective_scale();
  restore_fraction(words[0]);
}

int psx_cycle_freeze_begin(PsxCycleSave *save, uint64_t limit, PsxCycleOverrunFn overrun) {
  if (!save || g_psx_guest_time_frozen) return 0;
  freeze_common(save, limit);
  s_overrun = overrun;
  g_psx_render_pass_active = 1;
  return 1;
}

void psx_cycle_freeze_end(PsxCycleSave *save) {
  g_psx_render_pass_active = 0;
  g_psx_guest_time_frozen = 0;
  s_overrun = nullptr;
  s_freeze_limit = 0;
  if (!save) return;
  psx_cycle_count = save->counter;
  psx_next_service_cycle = save->next_service;
  g_psx_cycle_fast_limit = save->fast_limit;
  restore_batch_state(save);
  s_gate_open = save->gate_open != 0;
  s_ram_gates_open = save->ram_gates_open != 0;
  apply_effective_scale();
  restore_fraction(save->frac);
}

int psx_cycle_uncharged_begin(PsxCycleSave *save, uint64_t limit) {
  if (!save || g_psx_guest_time_frozen) return 0;
  freeze_common(save, limit);
  s_overrun = nullptr;
  s_uncharged_active = 1;
  s_uncharged_thawed = 0;
  return 1;
}

uint64_t psx_cycle_uncharged_counted(void) {
  if (!s_uncharged_active) return 0;
  return psx_cycle_count - s_freeze_start + g_psx_cyc_batch;
}

int psx_cycle_uncharged_end(PsxCycleSave *save) {
  bool thawed = s_uncharged_thawed != 0;
  g_psx_guest_time_frozen = 0;
  s_uncharged_active = 0;
  s_uncharged_thawed = 0;
  s_freeze_limit = 0;
  if (!save) return 0;
  if (!thawed) {
    psx_cycle_count = save->counter;
    psx_next_service_cycle = save->next_service;
  }
  restore_batch_state(save);
  return thawed ? 0 : 1;
}

int psx_cycle_replay_begin(uint64_t start_cycle) {
  if (!g_ls_replay_active || s_cycle_replay) return 0;
  s_saved_live = psx_cycle_count;
  psx_cycle_count = start_cycle;
  s_cycle_replay = true;
  return 1;
}

uint64_t psx_cycle_replay_end(void) {
  uint64_t reached = psx_cycle_count;
  if (s_cycle_replay) {
    psx_cycle_count = s_saved_live;
    s_cycle_replay = false;
  }
  return reached;
}

void psx_cycles_resync_after_restore(void) {
  if (g_psx_cyc_local_acc) *g_psx_cyc_local_acc = 0;
  g_psx_cyc_local_acc = nullptr;
  g_psx_cyc_batch = 0;
  g_psx_cyc_batch_limit = 0;
  g_psx_cyc_bb_defer = 0;
  s_synced = psx_cycle_count;
  psx_next_service_cycle = 0;
  s_deadline_holds = false;
  s_settled = false;
  psx_in_device_service = 0;
  psx_idle_skip_resync_after_restore(psx_cycle_count);
  psx_interp_poll_reset();
}

void psx_cycles_reset_for_boot(void) {
  if (g_psx_cyc_local_acc) *g_psx_cyc_local_acc = 0;
  g_psx_cyc_local_acc = nullptr;
  g_psx_cyc_batch = 0;
  g_psx_cyc_batch_limit = 0;
  g_psx_cyc_bb_defer = 0;
  psx_cycle_count = 0;
  s_synced = 0;
  psx_next_service_cycle = 0;
  s_deadline_holds = false;
  s_settled = false;
  psx_in_device_service = 0;
  for (int k = 0; k < PSX_READ_SYNC_KINDS; ++k) g_device_reads[k] = g_device_read_full_syncs[k] = 0;
  s_next_watchdog = 0;
  s_next_pc_sample = 0;
  s_next_cycle_sample = 0;
  s_read_lag = 0;
}

void psx_event_step_conservative_env_init(void) {
  g_event_step_conservative = env_flag_starts_with_one("PSX_EVENT_STEP_CONSERVATIVE") ? 1 : 0;
}

uint64_t psx_devices_synced_cycle(void) { return s_synced; }

}  // extern "C"
