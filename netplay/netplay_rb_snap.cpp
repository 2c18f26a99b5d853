// The snapshot cadence and capture of the rollback core (see
// netplay_rb_snap.h).
#include "netplay/netplay_rb_snap.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

#include "core/cpu_state.h"
#include "core/env.h"
#include "core/hash.h"
#include "core/host_time.h"
#include "core/interp_dispatch.h"
#include "core/irq_delivery.h"
#include "core/le_bytes.h"
#include "devices/sio.h"
#include "net/snap_ring.h"
#include "netplay/netplay.h"
#include "netplay/netplay_rb.h"
#include "state/boot_state.h"

namespace {

constexpr uint32_t kFifoSize = 24;

int s_interval = -1;
int s_dense = -1;
np_rb::SnapContext s_ctx;
rbe_snap_ring *s_ring = nullptr;
uint32_t s_auth_through = 0;
uint32_t (*s_sim_tick)() = psx_netplay_sim_tick;

struct Fifo {
  uint32_t ticks[kFifoSize] = {};
  uint32_t head = 0, count = 0;
} s_fifo;

// Once-only messages.
bool s_said_drop = false, s_said_defer = false, s_said_failed = false, s_said_ok = false;

// Save telemetry for the life of the process.
struct Telemetry {
  uint32_t saves = 0;
  uint64_t ms_sum = 0;
  uint64_t bytes_sum = 0;
  uint64_t rows_sum = 0;
  uint32_t incremental = 0;
} s_tele;

uint32_t read_setting(const char *name, uint32_t lo, uint32_t hi, uint32_t fallback) {
  const char *v = env_value_nonempty(name);
  unsigned n = 0;
  if (!v || std::sscanf(v, "%u", &n) != 1 || n < lo || n > hi) return fallback;
  return n;
}

bool pinned(uint32_t tick) { return s_ctx.pin_valid && s_ctx.pin_tick == tick; }
bool episode_load_tick(uint32_t tick) { return s_ctx.episode_active && s_ctx.episode_load_tick == tick; }

void tip_dense_push(uint32_t tick) {
  uint32_t w = np_rb::tip_dense_window();
  if (w == 0) return;
  const uint32_t c = s_ctx.protected_bound;
  if (c) w = kFifoSize;
  while (s_fifo.count >= w) {
    const uint32_t oldest = s_fifo.ticks[s_fifo.head];
    if (c && oldest > c) break;
    s_fifo.head = (s_fifo.head + 1) % kFifoSize;
    --s_fifo.count;
    const bool agreed = s_ctx.agreed_valid && oldest >= s_ctx.agreed_lo && oldest <= s_ctx.agreed_through;
    if (!pinned(oldest) && !episode_load_tick(oldest) && !agreed) rbe_snap_ring_drop_tick(s_ring, oldest);
  }
  if (s_fifo.count < kFifoSize) {
    s_fifo.ticks[(s_fifo.head + s_fifo.count) % kFifoSize] = tick;
    ++s_fifo.count;
  }
}

// The snapshot audit (PSX_RB_SNAP_AUDIT, an existing folder, read at the
// first save): one line per save with each section's CRC.
int s_audit_state = -1;  // -1 not read yet, 0 off, 1 on
FILE *s_audit = nullptr;

void open_audit() {
  s_audit_state = 0;
  const char *dir = env_value_nonempty("PSX_RB_SNAP_AUDIT");
  if (!dir) return;
  struct stat st {};
  if (::stat(dir, &st) != 0 || !S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "kelvantor: rb snap audit off (PSX_RB_SNAP_AUDIT is not a folder: %s)\n", dir);
    return;
  }
  const psx_netplay_rb_binding *b = np_rb::binding();
  char path[1024];
  std::snprintf(path, sizeof path, "%s/snap-audit-p%d.txt", dir, b && b->local_slot ? *b->local_slot : 0);
  s_audit = std::fopen(path, "w");
  if (!s_audit) {
    std::fprintf(stderr, "kelvantor: rb snap audit off (cannot open %s)\n", path);
    return;
  }
  s_audit_state = 1;
}

// The offset of the snapshot's section chain: 16-byte headers (positive
// 32-bit id, 64-bit payload length at byte 8) that end exactly at the end
// after at least six sections; -1 when no start in the first 256 bytes does.
int64_t section_chain(const uint8_t *data, uint64_t size) {
  for (uint64_t h = 0; h <= 252 && h + 16 <= size; h += 4) {
    uint64_t at = h;
    uint32_t sections = 0;
    bool ok = true;
    while (at + 16 <= size) {
      const int32_t id = static_cast<int32_t>(le_bytes::get32(data + at));
      const uint64_t len = le_bytes::get64(data + at + 8);
      if (id <= 0 || len > size || at + 16 + len > size) {
        ok = false;
        break;
      }
      at += 16 + len;
      ++sections;
    }
    if (ok && at == size && sections >= 6) return int64_t(h);
  }
  return -1;
}

void audit_line(uint32_t tick, const uint8_t *data, uint64_t size) {
  const int64_t start = section_chain(data, size);
  if (start < 0) return;
  std::fprintf(s_audit, "%c %u", s_ctx.resimulating ? 'R' : 'L', tick);
  for (uint64_t at = uint64_t(start); at + 16 <= size;) {
    const uint32_t id = le_bytes::get32(data + at);
    const uint64_t len = le_bytes::get64(data + at + 8);
    const uint8_t *payload = data + at + 16;
    std::fprintf(s_audit, " %x:%08lx", id, static_cast<unsigned long>(crc32_compute(payload, len)));
    if (len <= 4096 && id != 16) {
      std::fputc('=', s_audit);
      for (uint64_t i = 0; i < len; ++i) std::fprintf(s_audit, "%02x", payload[i]);
    }
    at += 16 + len;
  }
  std::fputc('\n', s_audit);
  std::fflush(s_audit);
}

bool multiple_of(uint32_t tick, uint32_t interval) { return interval == 1 || tick % interval == 0; }

// The cadence's rules, the first that matches deciding.
bool wanted(uint32_t tick) {
  if (!s_ring || pinned(tick)) return false;
  if (episode_load_tick(tick)) return false;
  if (s_ctx.resimulating) return true;
  if (s_auth_through != 0 && s_auth_through >= tick) return false;
  if (s_ctx.tip_hold && np_rb::tip_dense_window() != 0) {
    tip_dense_push(tick);
    return true;
  }
  if (s_ctx.media) return multiple_of(tick, s_ctx.fmv_snap_interval);
  if (!s_ctx.post_fmv_zone) {
    if (multiple_of(tick, np_rb::snap_interval())) return true;
    if (np_rb::tip_dense_window() == 0) return false;
    tip_dense_push(tick);
    return true;
  }
  return true;
}

void apply_live_realign() {
  if (s_ctx.live_realign_pending && s_ctx.apply_live_realign) s_ctx.apply_live_realign();
}

}  // namespace

namespace np_rb {

uint32_t snap_interval() {
  if (s_interval < 0) s_interval = int(read_setting("PSX_NET_SNAP_INTERVAL", 1, 32, 16));
  return uint32_t(s_interval);
}

uint32_t tip_dense_window() {
  if (s_dense < 0) s_dense = int(read_setting("PSX_NET_SNAP_DENSE", 0, kFifoSize, 8));
  return uint32_t(s_dense);
}

SnapContext &snap_context() { return s_ctx; }
rbe_snap_ring *snap_ring() { return s_ring; }
void set_snap_ring(rbe_snap_ring *ring) { s_ring = ring; }
uint32_t auth_snap_through() { return s_auth_through; }

void reset_snap_state(bool all) {
  s_fifo = Fifo{};
  pending_save() = PendingSave{};
  if (!all) return;
  s_auth_through = 0;
  s_said_drop = s_said_defer = s_said_failed = s_said_ok = false;
}

uint32_t tip_dense_count() { return s_fifo.count; }
uint32_t tip_dense_at(uint32_t i) { return i < s_fifo.count ? s_fifo.ticks[(s_fifo.head + i) % kFifoSize] : 0; }

}  // namespace np_rb

namespace np_rb_test {
void reread_snap_settings() { s_interval = s_dense = -1; }
void set_sim_tick_source(uint32_t (*source)()) { s_sim_tick = source ? source : psx_netplay_sim_tick; }
}  // namespace np_rb_test

extern "C" {

void psx_netplay_rb_request_snap(uint32_t tick) {
  dirty_ram_irq_ambient_resync_after_restore();
  if (!wanted(tick)) return;
  np_rb::pending_save() = np_rb::PendingSave{true, tick};
}

void psx_netplay_rb_poll(CPUState *cpu, uint32_t hint) {
  if (!cpu || !s_ring) return;
  np_rb::PendingSave &pending = np_rb::pending_save();
  const psx_netplay_rb_binding *b = np_rb::binding();
  if (pending.valid && b && b->bios_checksum && b->entry_pc && np_rb::session_bound()) {
    const uint32_t sim = s_sim_tick();
    if (pending.tick < sim) {
      if (!s_said_drop) {
        s_said_drop = true;
        std::fprintf(stderr,
                     "kelvantor: rb snap save DROP tick=%u \xE2\x80\x94 sim advanced to %u before a dispatchable PC "
                     "(stale defer)\n",
                     pending.tick, sim);
      }
      pending = np_rb::PendingSave{};
      apply_live_realign();
      return;
    }
    const uint32_t pc = pick_snap_resume_pc(cpu, hint);
    if (!pc) {
      if (!s_said_defer) {
        s_said_defer = true;
        std::fprintf(stderr,
                     "kelvantor: rb snap save DEFERRED tick=%u \xE2\x80\x94 no dispatchable PC (hint=0x%08x cpu=0x%08x "
                     "irq=0x%08x check=0x%08x)\n",
                     pending.tick, hint, cpu->pc, psx_compiled_irq_resume_pc(), psx_last_irq_check_pc());
      }
    } else {
      CPUState copy = *cpu;
      copy.pc = pc;
      if (pending.tick == 0) sio_netplay_canonicalize_session_pads(b->seat_count ? *b->seat_count : 2);
      if (netplay_snap_ring_save(s_ring, pending.tick, &copy, *b->bios_checksum, *b->entry_pc)) {
        note_good_bb_pc(pc);
        if (s_ctx.resimulating && pending.tick > s_auth_through) s_auth_through = pending.tick;
        const uint32_t tick = pending.tick;
        pending = np_rb::PendingSave{};
        s_said_defer = s_said_failed = false;
        if (!s_said_ok) {
          s_said_ok = true;
          std::fprintf(stderr, "kelvantor: rb snap save ok tick=%u pc=0x%08x interval=%u (count=%u)\n", tick, pc,
                       np_rb::snap_interval(), rbe_snap_ring_count(s_ring));
        }
      } else if (!s_said_failed) {
        s_said_failed = true;
        std::fprintf(stderr, "kelvantor: rb snap save FAILED tick=%u (ring stays empty until saves succeed)\n",
                     pending.tick);
      }
    }
  }
  apply_live_realign();
}

int netplay_snap_ring_save(rbe_snap_ring *ring, uint32_t tick, CPUState *cpu, uint32_t bios_checksum,
                           uint32_t entry_pc) {
  if (!ring || !cpu) return 0;
  const uint64_t t0 = psx_host_mono_ms();
  if (!psx_capture_ring_save(ring, tick, cpu, bios_checksum, entry_pc)) return 0;
  const uint64_t ms = psx_host_mono_ms() - t0;
  uint64_t size = 0;
  const void *stored = rbe_snap_ring_peek(ring, tick, &size);
  if (s_audit_state < 0) open_audit();
  if (s_audit && stored) audit_line(tick, static_cast<const uint8_t *>(stored), size);
  const uint32_t rows = boot_state_last_vram_dirty_rows();
  const int incremental = boot_state_last_vram_incremental();
  Telemetry &t = s_tele;
  ++t.saves;
  t.ms_sum += ms;
  t.bytes_sum += size;
  t.rows_sum += rows;
  if (incremental) ++t.incremental;
  if (t.saves % 64 == 0)
    std::fprintf(stderr,
                 "kelvantor: rb snap tele n=%u last=%.2fms avg=%.2fms bytes=%zu avg_bytes=%.0f dirty_rows=%u incr=%d "
                 "(avg_dirty=%.1f incr%%=%.0f)\n",
                 t.saves, double(ms), double(t.ms_sum) / t.saves, size_t(size), double(t.bytes_sum) / t.saves, rows,
                 incremental, double(t.rows_sum) / t.saves, 100.0 * t.incremental / t.saves);
  return 1;
}

int netplay_snap_ring_load(rbe_snap_ring *ring, uint32_t tick, CPUState *cpu, uint32_t bios_checksum,
                           uint32_t entry_pc) {
  if (!ring || !cpu) return 0;
  uint64_t size = 0;
  const void *data = rbe_snap_ring_peek(ring, tick, &size);
  if (!data || size == 0) return 0;
  return boot_state_load_buffer(static_cast<const uint8_t *>(data), size_t(size), bios_checksum, entry_pc, cpu);
}

}  // extern "C"
