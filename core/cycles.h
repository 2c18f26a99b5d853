// The guest clock: one 64-bit cycle counter that compiled code, the
// interpreter and the devices charge, with device service at event deadlines.
#pragma once

#include <cstdint>

struct CPUState;

extern "C" {

extern uint64_t psx_cycle_count;
extern uint32_t g_psx_cyc_batch;
extern uint32_t g_psx_cyc_batch_limit;
extern int32_t g_psx_cyc_bb_defer;
extern uint32_t *g_psx_cyc_local_acc;
extern uint64_t psx_next_service_cycle;
extern int32_t psx_in_device_service;
extern int32_t g_event_step_conservative;
extern int32_t g_psx_guest_time_frozen;
extern int32_t g_psx_render_pass_active;
extern uint32_t g_psx_gcs_recip_q16;
extern uint32_t g_psx_gcs_frac;
extern int32_t g_psx_gcs_batch;
typedef void (*PsxCycleSampleHook)(uint64_t cycle, uint32_t periods);
extern uint32_t psx_cycle_sample_period;
extern PsxCycleSampleHook psx_cycle_sample_hook;
extern int32_t g_plp_cycle_diag;
extern uint64_t g_plp_svc_calls;
extern uint64_t g_psx_cycle_fast_limit;
extern uint32_t psx_watchdog_throttle;
extern uint32_t psx_pc_sample_throttle;

uint64_t psx_get_cycle_count(void);
void psx_advance_cycles(uint32_t n);
void psx_advance_cycles_slow(uint32_t n);
void psx_cyc_charge(uint32_t n);
void psx_cpu_charge(uint32_t n);
void psx_cyc_base(CPUState *cpu);
void psx_cyc_step(CPUState *cpu);
void psx_cyc_batch_flush(void);

void psx_devices_service_to_now(void);
void psx_devices_mmio_sync(void);
// Sync before a read whose value changes only at a device event (I_STAT,
// I_MASK): when nothing is due between the last service and now, the devices
// are left where they are and only the deadline is moved as the full sync
// would move it; otherwise the full sync. While the deadline set since the
// last device register write lies ahead, the read does no device work.
void psx_devices_read_sync_own_deadline(void);
// Every device register write, after the device took it. With
// `may_move_events` (the write reached a device that keeps events) the
// deadline is brought in to the devices' nearest event when the write made
// one nearer than it, so that the event is serviced on time.
void psx_devices_note_register_write(int may_move_events);
// 1: every device read takes the full sync; 0 (the default): I_STAT and
// I_MASK reads take the sync above, and the device families below theirs.
extern int32_t g_device_read_full_sync;

// What a read of a device register needs of the devices first. The family
// kinds take the sync between events above when, besides, the device's own
// check says that `behind` cycles of its progress without an event would
// not change what the read returns or what it leaves behind, and a device
// step has run since the last register write (a write's follow-up, such as
// a held CD-ROM command, runs at the next step); otherwise the full sync.
enum PsxReadSyncKind : int32_t {
  PSX_READ_SYNC_ALL = 0,      // every device up to now
  PSX_READ_SYNC_INTERRUPTS,   // I_STAT, I_MASK
  PSX_READ_SYNC_SIO,          // 0x1F801040-0x1F80105F
  PSX_READ_SYNC_DMA,          // 0x1F801080-0x1F8010FF
  PSX_READ_SYNC_CDROM,        // 0x1F801800-0x1F80180F
  PSX_READ_SYNC_MDEC,         // 0x1F801820-0x1F801827
  PSX_READ_SYNC_SPU,          // 0x1F801C00-0x1F801FFF
  PSX_READ_SYNC_TIMERS,       // 0x1F801100-0x1F80112F, read ahead (below)
  PSX_READ_SYNC_GPU,          // 0x1F801810-0x1F801817, read ahead (below)
  PSX_READ_SYNC_KINDS
};
void psx_devices_read_sync(int32_t kind, uint32_t address);
// Reads per kind since boot, and how many of them took the full sync.
extern uint64_t g_device_reads[PSX_READ_SYNC_KINDS];
extern uint64_t g_device_read_full_syncs[PSX_READ_SYNC_KINDS];
const char *psx_read_sync_kind_name(int32_t kind);
// The read-ahead kinds take the sync between events without a device check;
// when it leaves the devices where they were, how far behind the counter
// they are is published until psx_devices_read_ahead_end() (0 when they were
// brought to now): the device's read answers for now from there, or calls
// psx_devices_read_catch_up() first (all devices to now, as the full sync,
// and the read counted as a full one).
void psx_devices_read_ahead_end(void);
uint32_t psx_devices_read_lag(void);
void psx_devices_read_catch_up(void);
// Totals over every kind: reads that brought every device to now, and those
// that left the devices where they were.
uint64_t psx_device_reads_full_total(void);
uint64_t psx_device_reads_narrow_total(void);
void psx_devices_recompute_deadline(void);
// The nearest event the guest can observe, counted from the cycle the devices
// were last brought up to (psx_devices_synced_cycle).
uint32_t psx_idle_cycles_to_next_observable_event(void);
void psx_cycles_watchdog_fire(void);
void psx_cycles_pc_sample_fire(void);

// Guest cycle scale.
typedef uint32_t (*PsxGcsRamReader)(uint32_t address, uint32_t width);
void psx_guest_cycle_scale_set(uint32_t scale);
void psx_guest_cycle_scale_set_gated(int gated);
void psx_guest_cycle_scale_gate_open(int open);
void psx_mod_set_guest_cycle_scale_gate(int open);
void psx_guest_cycle_scale_set_ram_reader(PsxGcsRamReader reader);
int psx_guest_cycle_scale_ram_gate_add(uint32_t address, uint32_t width, uint32_t mask, uint32_t value);
void psx_guest_cycle_scale_ram_gate_clear(void);
void psx_guest_cycle_scale_vblank(void);
uint32_t psx_guest_cycle_scale(void);
uint32_t psx_mod_guest_cycle_scale(void);
uint32_t psx_guest_cycle_scale_config(void);
void psx_guest_cycle_scale_snapshot(uint8_t out[12]);
void psx_guest_cycle_scale_restore(const uint8_t in[12]);

// Freezes (render passes) and uncharged regions (mod calls into guest code).
struct PsxCycleSave {
  uint64_t counter;
  uint64_t next_service;
  uint64_t fast_limit;
  uint32_t batch;
  uint32_t batch_limit;
  uint32_t *acc;
  uint32_t acc_value;
  uint32_t in_service;
  uint32_t bb_defer;
  uint32_t frac;
  uint32_t gate_open;
  uint32_t ram_gates_open;
};
typedef void (*PsxCycleOverrunFn)(void);
int psx_cycle_freeze_begin(PsxCycleSave *save, uint64_t limit, PsxCycleOverrunFn overrun);
void psx_cycle_freeze_end(PsxCycleSave *save);
int psx_cycle_uncharged_begin(PsxCycleSave *save, uint64_t limit);
uint64_t psx_cycle_uncharged_counted(void);
int psx_cycle_uncharged_end(PsxCycleSave *save);

int psx_cycle_replay_begin(uint64_t start_cycle);
uint64_t psx_cycle_replay_end(void);
void psx_cycles_resync_after_restore(void);
void psx_cycles_reset_for_boot(void);
void psx_event_step_conservative_env_init(void);

// The cycle up to which the devices were last advanced.
uint64_t psx_devices_synced_cycle(void);

}  // extern "C"
