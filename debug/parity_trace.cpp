// Parity trace, device trace and publish ring. All recording runs on the
// emulation thread (dispatch, system calls, bus writes, interrupt raises,
// scheduler) and the commands run there at the safe point: no locks.
#include "debug/parity_trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/cycles.h"
#include "core/env.h"
#include "core/frame_counter.h"
#include "core/irq_delivery.h"
#include "core/memory.h"
#include "debug/debug_server.h"
#include "debug/debug_util.h"
#include "debug/lazy_ring.h"
#include "debug/machine_trace_hooks.h"
#include "debug/sio_hooks.h"

using kelvantor::debug::lazy_ring;

namespace {

// Parity trace configuration and state.
uint32_t s_watched_tcb = 0, s_trigger = 0;
int s_epc_off = 136, s_state_off = 0;
uint32_t s_watch[6] = {};
int s_watch_count = 0;
uint32_t s_wpc[6] = {}, s_wframe[6] = {}, s_wtcb[6] = {};
uint64_t s_wcycle[6] = {};
uint32_t s_last_current_tcb = 0;
int s_armed = 0, s_parity_frozen = 0;
uint64_t s_parity_seq = 0, s_rseq = 0;
std::atomic<ParityTraceEntry *> s_parity_ring{nullptr};
std::atomic<ParityTraceEntry *> s_rring{nullptr};

// Device trace.
int s_dev_armed = 0;
uint64_t s_dev_seq = 0;
std::atomic<DeviceTraceEntry *> s_dev_ring{nullptr};

// Publish ring: always on.
uint64_t s_publish_seq = 0;
std::atomic<PublishEntry *> g_publish_ring{nullptr};

// The bus's store probes run while the parity write trace records or the
// card data-write tracker waits for its byte.
void refresh_write_probes() {
  g_debug_write_probes_armed = (s_armed && !s_parity_frozen ? DEBUG_WRITE_PROBE_PARITY : 0) |
                               (card_data_writes_armed() ? DEBUG_WRITE_PROBE_CARD : 0);
}

void copy_writers(ParityTraceEntry &e, int only = -1) {
  for (int i = 0; i < 6; ++i) {
    if (only >= 0 && i != only) continue;
    e.wwpc[i] = s_wpc[i];
    e.wwcy[i] = s_wcycle[i];
    e.wwf[i] = s_wframe[i];
    e.wwt[i] = s_wtcb[i];
  }
}

template <class T>
uint32_t newest(const T *ring, uint32_t size, uint64_t total, T *out, uint32_t n) {
  if (!out || n == 0 || !ring) return 0;
  uint64_t count = n;
  if (count > total) count = total;
  if (count > size) count = size;
  for (uint64_t k = 0; k < count; ++k) out[k] = ring[(total - count + k) % size];
  return static_cast<uint32_t>(count);
}

}  // namespace

extern "C" {

uint64_t parity_host_cycle(void) { return psx_get_cycle_count(); }

uint32_t parity_rw_cb(CPUState *, uint32_t address) { return psx_peek_word_untraced(address); }

void parity_trace_config(uint32_t watched_tcb, uint32_t trigger, int epc_off, int state_off, const uint32_t *watch,
                         int n) {
  s_watched_tcb = watched_tcb;
  s_trigger = trigger;
  s_epc_off = epc_off;
  s_state_off = state_off;
  s_watch_count = n < 0 ? 0 : (n > 6 ? 6 : n);
  std::memset(s_wpc, 0, sizeof s_wpc);
  std::memset(s_wcycle, 0, sizeof s_wcycle);
  std::memset(s_wframe, 0, sizeof s_wframe);
  std::memset(s_wtcb, 0, sizeof s_wtcb);
  std::memset(s_watch, 0, sizeof s_watch);
  if (watch)
    for (int i = 0; i < s_watch_count; ++i) s_watch[i] = watch[i];
  s_rseq = 0;
}

void parity_trace_arm(int on) {
  s_armed = on != 0 ? 1 : 0;
  if (s_armed) {
    lazy_ring(s_parity_ring, kParityRingSize);
    lazy_ring(s_rring, kParityRingSize);
  }
  refresh_write_probes();
}

void parity_trace_reset(void) {
  s_parity_seq = s_rseq = 0;
  s_parity_frozen = 0;
  if (ParityTraceEntry *r = s_parity_ring.load()) std::memset(r, 0, sizeof(ParityTraceEntry) * kParityRingSize);
  if (ParityTraceEntry *r = s_rring.load()) std::memset(r, 0, sizeof(ParityTraceEntry) * kParityRingSize);
  std::memset(s_wpc, 0, sizeof s_wpc);
  std::memset(s_wcycle, 0, sizeof s_wcycle);
  std::memset(s_wframe, 0, sizeof s_wframe);
  std::memset(s_wtcb, 0, sizeof s_wtcb);
  s_last_current_tcb = 0;
  refresh_write_probes();
}

int debug_parity_trace_is_armed(void) { return s_armed; }
void debug_write_probes_refresh(void) { refresh_write_probes(); }
int parity_trace_is_frozen(void) { return s_parity_frozen; }
uint64_t parity_trace_total(void) { return s_parity_seq; }
uint64_t parity_trace_reads_total(void) { return s_rseq; }

const char *parity_kind_str(uint32_t kind) {
  static const char *const kNames[] = {"dispatch", "changethread", "rfe", "yield", "save", "restore", "trigger"};
  return kind < 7 ? kNames[kind] : "?";
}

void debug_parity_trace_record(uint32_t kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t target,
                               PsxParityReader reader, CPUState *user) {
  if (!reader || !s_armed || s_parity_frozen) return;
  uint32_t cur = reader(user, 0x108);
  if (cur != 0) cur = reader(user, cur);
  s_last_current_tcb = cur;
  if (s_watched_tcb != 0 && cur != s_watched_tcb) return;
  ParityTraceEntry *ring = lazy_ring(s_parity_ring, kParityRingSize);
  if (!ring) return;
  ParityTraceEntry &e = ring[s_parity_seq % kParityRingSize];
  e = ParityTraceEntry{};
  e.seq = s_parity_seq;
  e.frame = parity_host_frame();
  e.kind = kind;
  e.cycle = parity_host_cycle();
  e.cur_tcb = cur;
  e.pc = pc;
  e.ra = ra;
  e.sp = sp;
  if (s_watched_tcb != 0) {
    e.epc = reader(user, s_watched_tcb + static_cast<uint32_t>(s_epc_off));
    e.state = reader(user, s_watched_tcb + static_cast<uint32_t>(s_state_off));
  }
  e.target = target;
  for (int i = 0; i < s_watch_count; ++i)
    if (s_watch[i]) e.w[i] = reader(user, s_watch[i]);
  copy_writers(e);
  ++s_parity_seq;
  if (s_trigger != 0 && target == s_trigger) {
    e.kind = 6;
    s_parity_frozen = 1;
    refresh_write_probes();
  }
}

void debug_parity_trace_note_write(uint32_t address, uint32_t size, uint32_t writer_pc) {
  if (!s_armed || s_parity_frozen) return;
  const uint64_t a = address & kPhys;
  const uint64_t end = a + (size ? size : 1);
  for (int i = 0; i < s_watch_count; ++i) {
    if (!s_watch[i]) continue;
    const uint64_t w = s_watch[i] & kPhys;
    if (a < w + 4 && w < end) {
      s_wpc[i] = writer_pc;
      s_wcycle[i] = parity_host_cycle();
      s_wframe[i] = parity_host_frame();
      s_wtcb[i] = s_last_current_tcb;
    }
  }
}

void parity_trace_note_read(uint32_t address, uint32_t value, uint32_t pc) {
  if (!s_armed || s_parity_frozen) return;
  const uint64_t a = address & kPhys;
  for (int i = 0; i < s_watch_count; ++i) {
    if (!s_watch[i]) continue;
    const uint64_t w = s_watch[i] & kPhys;
    if (!(a < w + 4 && w < a + 4)) continue;
    ParityTraceEntry *ring = lazy_ring(s_rring, kParityRingSize);
    if (!ring) return;
    ParityTraceEntry &e = ring[s_rseq % kParityRingSize];
    e = ParityTraceEntry{};
    e.seq = s_rseq;
    e.frame = parity_host_frame();
    e.cycle = parity_host_cycle();
    e.pc = pc;
    e.epc = address;
    e.target = value;
    e.w[i] = value;
    copy_writers(e, i);
    ++s_rseq;
    return;
  }
}

uint32_t parity_trace_get(ParityTraceEntry *out, uint32_t n) {
  return newest(s_parity_ring.load(), kParityRingSize, s_parity_seq, out, n);
}
uint32_t parity_trace_reads_get(ParityTraceEntry *out, uint32_t n) {
  return newest(s_rring.load(), kParityRingSize, s_rseq, out, n);
}

void device_trace_arm(int on) {
  s_dev_armed = on != 0 ? 1 : 0;
  if (s_dev_armed) lazy_ring(s_dev_ring, kDeviceRingSize);
}

void device_trace_reset(void) {
  s_dev_seq = 0;
  if (DeviceTraceEntry *r = s_dev_ring.load()) std::memset(r, 0, sizeof(DeviceTraceEntry) * kDeviceRingSize);
}

int device_trace_is_armed(void) { return s_dev_armed; }
uint64_t device_trace_total(void) { return s_dev_seq; }

void debug_device_trace_note(uint32_t source, uint32_t detail) {
  if (!s_dev_armed) return;
  DeviceTraceEntry *ring = lazy_ring(s_dev_ring, kDeviceRingSize);
  if (!ring) return;
  ring[s_dev_seq % kDeviceRingSize] =
      DeviceTraceEntry{s_dev_seq, parity_host_cycle(), parity_host_frame(), source, detail};
  ++s_dev_seq;
}

uint32_t device_trace_get(DeviceTraceEntry *out, uint32_t n) {
  return newest(s_dev_ring.load(), kDeviceRingSize, s_dev_seq, out, n);
}

const char *device_source_str(uint32_t source) {
  static const char *const kNames[] = {"vblank", "gpu",  "cdrom", "dma", "timer0", "timer1",
                                       "timer2", "sio0", "sio1",  "spu", "pio"};
  return source < 11 ? kNames[source] : "?";
}

void debug_publish_note(uint32_t site, uint32_t pc, uint32_t value) {
  PublishEntry *ring = lazy_ring(g_publish_ring, kPublishRingSize);
  if (!ring) return;
  ring[s_publish_seq % kPublishRingSize] = PublishEntry{
      s_publish_seq, psx_get_cycle_count(), parity_host_frame(), site, pc, value, psx_is_dispatchable(pc) ? 1u : 0u};
  ++s_publish_seq;
}

uint64_t psx_publish_seq(void) { return s_publish_seq; }

const PublishEntry *psx_publish_get(uint64_t seq) {
  PublishEntry *ring = g_publish_ring.load();
  if (!ring || seq >= s_publish_seq || s_publish_seq - seq > kPublishRingSize) return nullptr;
  return &ring[seq % kPublishRingSize];
}

const PublishEntry *psx_publish_last_for(uint32_t pc) {
  PublishEntry *ring = g_publish_ring.load();
  if (!ring) return nullptr;
  const uint64_t held = s_publish_seq < kPublishRingSize ? s_publish_seq : kPublishRingSize;
  for (uint64_t k = 1; k <= held; ++k) {
    const PublishEntry &e = ring[(s_publish_seq - k) % kPublishRingSize];
    if ((e.pc & kPhys) == (pc & kPhys)) return &e;
  }
  return nullptr;
}

const char *psx_publish_site_name(uint32_t site) {
  static const char *const kNames[] = {
      "epc_real",  "epc_sentinel", "epc_delay_slot",  "cop0_swi",     "sched_resume_at",
      "sched_tcb", "rfe",          "deferred_switch", "precise_exit", "interp_exit"};
  return site >= 1 && site <= 10 ? kNames[site - 1] : "unknown";
}

}  // extern "C"

void parity_trace_arm_from_env() {
  const bool parity = env_flag_set_not_zero("PSX_PARITY_TRACE");
  if (parity) {
    const uint32_t tcb = static_cast<uint32_t>(env_ull_prefix_or("PSX_PARITY_TCB", 0xA000E35Cu, 0));
    const uint32_t trigger = static_cast<uint32_t>(env_ull_prefix_or("PSX_PARITY_TRIGGER", 0x800CD3F8u, 0));
    uint32_t watch[6] = {0x801FEB78u, 0x8006D9ACu, 0x800CD3F8u, 0x800CD3FCu, 0x800CD404u, 0x800200F4u};
    int count = 6;
    const char *list = std::getenv("PSX_PARITY_WATCH");
    if (list && *list) {
      count = 0;
      const char *p = list;
      while (*p && count < 6) {
        const char *comma = std::strchr(p, ',');
        const size_t len = comma ? static_cast<size_t>(comma - p) : std::strlen(p);
        if (len > 0) {
          char item[64];
          std::snprintf(item, sizeof item, "%.*s", static_cast<int>(len < 63 ? len : 63), p);
          watch[count++] = static_cast<uint32_t>(std::strtoull(item, nullptr, 0));
        }
        if (!comma) break;
        p = comma + 1;
      }
    }
    parity_trace_config(tcb, trigger, 136, 0, watch, count);
    parity_trace_arm(1);
    std::printf("kelvantor: parity trace ARMED tcb=0x%08X trigger=0x%08X (%d watch)\n", tcb, trigger, count);
    std::fflush(stdout);
  }
  if (parity || env_flag_set_not_zero("PSX_DEVTRACE")) {
    device_trace_arm(1);
    std::printf("kelvantor: device-event trace ARMED\n");
    std::fflush(stdout);
  }
}
