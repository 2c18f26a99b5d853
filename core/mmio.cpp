// The I/O window: the core's own registers and dispatch to the devices at
// the three access widths, with the lane rules of narrow accesses.
#include "core/mmio.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "core/cpu_state.h"
#include "core/cycles.h"
#include "core/device_hooks.h"
#include "core/device_ops.h"
#include "core/frame_counter.h"
#include "core/framegen_hooks.h"
#include "core/interpreter.h"
#include "core/interrupts.h"
#include "core/irq_delivery.h"
#include "core/le_bytes.h"
#include "core/memory.h"
#include "core/mod_arena.h"
#include "core/trace_hooks.h"

namespace {

uint32_t mem_ctrl[16];
uint32_t ram_size_reg = 0;

constexpr int kImaskTraceSize = 4096;
std::unique_ptr<ImaskTraceRecord[]> imask_trace;
uint32_t imask_trace_idx = 0;
uint32_t imask_trace_count = 0;
uint32_t imask_bit7_set_count = 0;
uint32_t imask_bit7_clear_count = 0;

uint64_t g_d44_seq = 0;
D44Record g_d44_ring[32];

constexpr uint32_t kTtyRing = 65536;
std::unique_ptr<uint8_t[]> s_guest_tty_ring;
uint64_t s_guest_tty_total = 0;
char s_guest_tty_line[257];
uint32_t s_guest_tty_line_len = 0;

// Lane shift of a narrow access.
inline uint32_t lane_shift(uint32_t a, int n) {
  if (n == 2) return (a & 2) ? 16 : 0;
  if (n == 1) return 8 * (a & 3);
  return 0;
}
inline uint32_t lane_mask(int n) { return n == 2 ? 0xFFFFu : 0xFFu; }
inline uint32_t lane_read(uint32_t src, uint32_t a, int n) {
  if (n == 4) return src;
  return (src >> lane_shift(a, n)) & lane_mask(n);
}
inline uint32_t lane_merge(uint32_t old, uint32_t v, uint32_t a, int n) {
  if (n == 4) return v;
  uint32_t s = lane_shift(a, n), m = lane_mask(n);
  return (old & ~(m << s)) | ((v & m) << s);
}

uint32_t openbus_read() {
  ++g_io_openbus_reads;
  return 0;
}
void openbus_write() { ++g_io_openbus_writes; }

inline bool in(uint32_t a, uint32_t lo, uint32_t hi) { return a >= lo && a <= hi; }

uint32_t dispatch_read(uint32_t a, int n) {
  const PsxDeviceOps *d = g_psx_devices;
  if (in(a, 0x1F801000u, 0x1F80103Fu)) return lane_read(mem_ctrl[(a - 0x1F801000u) >> 2], a, n);
  if (in(a, 0x1F801040u, 0x1F80105Fu)) {
    if (n == 4) return d->sio_read(a);
    if (n == 2) return d->sio_read(a) & 0xFFFFu;
    if (a <= 0x1F80104Fu) return d->sio_read(a & ~3u) & 0xFFu;
    return openbus_read();
  }
  if (in(a, 0x1F801060u, 0x1F801063u)) return lane_read(ram_size_reg, a, n);
  if (in(a, 0x1F801070u, 0x1F801073u)) {
    if (!g_psx_render_pass_active) d->sio_tick(0);
    return lane_read(i_stat, a, n);
  }
  if (in(a, 0x1F801074u, 0x1F801077u)) return lane_read(i_mask, a, n);
  if (in(a, 0x1F801080u, 0x1F8010FFu)) {
    if (n == 4) return d->dma_read(a);
    return lane_read(d->dma_read(a & 0x1F8010FCu), a, n);
  }
  if (in(a, 0x1F801100u, 0x1F80112Fu)) {
    if (n == 4) return d->timers_read(a);
    if (n == 2) return d->timers_read(a) & 0xFFFFu;
    return openbus_read();
  }
  if (in(a, 0x1F801800u, 0x1F80180Fu)) {
    if (n == 4) return d->cdrom_read(a & 0x1F801803u);
    if (n == 1) return d->cdrom_read(a & 0x1F801803u) & 0xFFu;
    return openbus_read();
  }
  if (a == 0x1F801810u && n == 4) return d->gpu_read_gpuread();
  if (a == 0x1F801814u && n == 4) return d->gpu_read_gpustat();
  if (in(a, 0x1F801820u, 0x1F801827u)) {
    if (n == 4) return (a == 0x1F801820u || a == 0x1F801824u) ? d->mdec_read(a) : openbus_read();
    return lane_read(d->mdec_read(a & 0x1F801824u), a, n);
  }
  if (in(a, 0x1F801C00u, 0x1F801FFFu)) {
    if (n == 4) return d->spu_read(a);
    if (n == 2) return d->spu_read(a) & 0xFFFFu;
    return openbus_read();
  }
  // Expansion region 2: nothing answers on a retail console, so the data bus
  // floats high at every width.
  if (in(a, 0x1F802000u, 0x1F803FFFu)) return n == 4 ? 0xFFFFFFFFu : lane_mask(n);
  return openbus_read();
}

void i_stat_acknowledge(uint32_t v, uint32_t a, int n) {
  uint32_t s = lane_shift(a, n);
  uint32_t L = n == 4 ? 0xFFFFFFFFu : (lane_mask(n) << s);
  uint32_t vl = n == 4 ? v : ((v & lane_mask(n)) << s);
  uint32_t old = i_stat;
  i_stat = old & (vl | ~L | 0xFFFFF800u);
  if ((old & 1) && !(i_stat & 1)) ++g_vblank_ack_count;
  psx_irq_refresh_cause_ip2();
}

void gp0_store(uint32_t v) {
  const PsxDeviceOps *d = g_psx_devices;
  uint32_t source = 0x1F801810u;
  if (debug_cpu_ptr && scph1001_relocated_store(0x80050B1Cu, 0xBFC38B1Cu))
    source = psx_gpu_packet_key(debug_cpu_ptr->gpr[4] - 4);
  d->gpu_set_gp0_source(source);
  d->gpu_write_gp0(v);
}

// v is the store's source register. A narrow store still drives the whole
// 32-bit data bus: the register moved up to the lane of the address. The
// registers that are 32 bits wide take that whole bus word; the narrow ones
// (and the byte-wide ports) take the lane's bits.
void dispatch_write(uint32_t a, uint32_t v, int n) {
  const PsxDeviceOps *d = g_psx_devices;
  const uint32_t s = lane_shift(a, n);
  const uint32_t bus = v << s;
  if (n != 4) v &= lane_mask(n);
  if (in(a, 0x1F801000u, 0x1F80103Fu)) {
    uint32_t &r = mem_ctrl[(a - 0x1F801000u) >> 2];
    r = lane_merge(r, v, a, n);
    return;
  }
  if (in(a, 0x1F801040u, 0x1F80105Fu)) {
    d->sio_write(n == 1 ? (a & 0x1F80105Cu) : a, v);
    return;
  }
  if (in(a, 0x1F801060u, 0x1F801063u)) {
    ram_size_reg = lane_merge(ram_size_reg, v, a, n);
    return;
  }
  if (in(a, 0x1F801070u, 0x1F801073u)) {
    i_stat_acknowledge(v, a, n);
    return;
  }
  if (in(a, 0x1F801074u, 0x1F801077u)) {
    interrupt_write_mask_masked(bus, 0xFFFFFFFFu, n * 8);
    return;
  }
  if (in(a, 0x1F801080u, 0x1F8010FFu)) {
    d->dma_write(a & 0x1F8010FCu, bus);
    return;
  }
  if (in(a, 0x1F801100u, 0x1F80112Fu)) {
    if (n != 1) {
      d->timers_write(a, v);
    } else {
      uint32_t w = a & 0x1F80113Cu;
      d->timers_write(w, lane_merge(d->timers_read(w), v, a, n));
    }
    return;
  }
  if (in(a, 0x1F801800u, 0x1F80180Fu)) {
    if (n == 2) openbus_write();
    else d->cdrom_write(a & 0x1F801803u, v);
    return;
  }
  if (a == 0x1F801810u && n == 4) {
    gp0_store(v);
    return;
  }
  if (a == 0x1F801814u && n == 4) {
    d->gpu_write_gp1(v);
    return;
  }
  if (in(a, 0x1F801820u, 0x1F801827u)) {
    // Both MDEC ports are 32 bits wide and take the bus word; reading the
    // data port to merge would take an output word away from the guest.
    if (n == 4 && a != 0x1F801820u && a != 0x1F801824u) openbus_write();
    else d->mdec_write(a & 0x1F801824u, bus);
    return;
  }
  if (in(a, 0x1F801C00u, 0x1F801FFFu)) {
    if (n == 1) openbus_write();
    else d->spu_write(a, v);
    return;
  }
  if (in(a, 0x1F802000u, 0x1F802FFFu) && n != 2) {
    // Expansion-2 serial port transmit register: the kernel's TTY output.
    if (a == 0x1F802023u && n == 1) psx_guest_tty_putchar(static_cast<int>(v & 0xFF));
    return;
  }
  openbus_write();
}

struct ReadSyncRow {
  uint32_t first, last;
  int32_t kind;
};

// What a read needs of the devices first (core/cycles.h); every address not
// listed takes the full sync.
constexpr ReadSyncRow kReadSyncRows[] = {
    // I_STAT and I_MASK change only at device events (and I_STAT's SIO tick
    // counts reads, not cycles).
    {0x1F801070u, 0x1F801077u, PSX_READ_SYNC_INTERRUPTS},
    {0x1F801040u, 0x1F80105Fu, PSX_READ_SYNC_SIO},
    {0x1F801080u, 0x1F8010FFu, PSX_READ_SYNC_DMA},
    // Root counters: value, mode (its reached flags clear on the read), target.
    {0x1F801100u, 0x1F80112Fu, PSX_READ_SYNC_TIMERS},
    {0x1F801800u, 0x1F80180Fu, PSX_READ_SYNC_CDROM},
    // GPUREAD and GPUSTAT (the interlace line bit follows the clock).
    {0x1F801810u, 0x1F801817u, PSX_READ_SYNC_GPU},
    {0x1F801820u, 0x1F801827u, PSX_READ_SYNC_MDEC},
    {0x1F801C00u, 0x1F801FFFu, PSX_READ_SYNC_SPU},
};

int32_t read_sync_kind(uint32_t a) {
  for (const ReadSyncRow &row : kReadSyncRows)
    if (in(a, row.first, row.last)) return row.kind;
  return PSX_READ_SYNC_ALL;
}

// A read passes its kind; a write (no kind) syncs all devices.
inline void access_prologue(int32_t read_kind = -1, uint32_t a = 0) {
  if (read_kind >= 0) psx_devices_read_sync(read_kind, a);
  else psx_devices_mmio_sync();
  ++g_mmio_access_count;
  g_shadow_mmio_hits += static_cast<uint64_t>(static_cast<int64_t>(g_shadow_mmio_watch));
}

uint32_t mmio_read(uint32_t a, int n) {
  if (g_psx_render_pass_active && !g_psx_render_pass_hooks.mmio_read_allowed(a, n)) return 0;
  // A read ahead of the devices hears their lag only while it is dispatched.
  const int32_t kind = read_sync_kind(a);
  access_prologue(kind, a);
  uint32_t v = dispatch_read(a, n);
  if (kind == PSX_READ_SYNC_TIMERS || kind == PSX_READ_SYNC_GPU) psx_devices_read_ahead_end();
  debug_server_trace_mmio_read(a, v, n);
  return v;
}

// Writes that reach a device whose next event they may move: all but memory
// control, the RAM size, I_STAT acknowledges and expansion region 2 (the
// TTY port).
inline bool write_may_move_events(uint32_t a) {
  return a >= 0x1F801040u && a < 0x1F802000u && !in(a, 0x1F801060u, 0x1F801073u);
}

void mmio_write(uint32_t a, uint32_t v, int n) {
  access_prologue();
  g_psx_cycle_fast_limit = 0;
  debug_server_trace_mmio_write(a, n == 4 ? v : v & lane_mask(n), n);
  dispatch_write(a, v, n);
  psx_devices_note_register_write(write_may_move_events(a) ? 1 : 0);
}

}  // namespace

extern "C" {

uint64_t g_mmio_access_count = 0;
uint64_t g_shadow_mmio_hits = 0;
int32_t g_shadow_mmio_watch = 0;
uint64_t g_io_openbus_reads = 0;
uint64_t g_io_openbus_writes = 0;
uint64_t g_vblank_ack_count = 0;

uint32_t mmio_read32(uint32_t a) { return mmio_read(a, 4); }
uint32_t mmio_read16(uint32_t a) { return mmio_read(a, 2); }
uint32_t mmio_read8(uint32_t a) { return mmio_read(a, 1); }
void mmio_write32(uint32_t a, uint32_t v) { mmio_write(a, v, 4); }
void mmio_write16(uint32_t a, uint32_t v) { mmio_write(a, v, 2); }
void mmio_write8(uint32_t a, uint32_t v) { mmio_write(a, v, 1); }

void render_pass_mmio_write(uint32_t address, uint32_t value, int width) {
  if (width == 2) mmio_write16(address, value & 0xFFFFu);
  else if (width == 4) mmio_write32(address, value);
  else mmio_write8(address, value & 0xFFu);
}

void interrupt_write_mask_masked(uint32_t v, uint32_t L, int width) {
  uint32_t old = i_mask;
  uint32_t nw = (old & ~L) | (v & L);
  i_mask = nw & 0x7FFu;
  if (!imask_trace) imask_trace.reset(new ImaskTraceRecord[kImaskTraceSize]());
  ImaskTraceRecord &r = imask_trace[imask_trace_idx];
  r.old_mask = old;
  r.new_mask = i_mask;
  r.func = g_debug_current_func_addr;
  r.pc = g_debug_last_store_pc;
  r.width = static_cast<uint8_t>(width);
  r.bit7_set = ((L & 0x80u) && (v & 0x80u) && !(old & 0x80u)) ? 1 : 0;
  r.bit7_cleared = ((old & 0x80u) && !(nw & 0x80u)) ? 1 : 0;
  r.in_exception = psx_get_in_exception() ? 1 : 0;
  if (r.bit7_set) ++imask_bit7_set_count;
  if (r.bit7_cleared) ++imask_bit7_clear_count;
  imask_trace_idx = (imask_trace_idx + 1) % kImaskTraceSize;
  ++imask_trace_count;
  g_psx_devices->sio_card_handoff_on_imask(old, i_mask);
  psx_irq_refresh_cause_ip2();
}

void mmio_reset_for_boot(void) {
  std::memset(mem_ctrl, 0, sizeof(mem_ctrl));
  ram_size_reg = 0;
}

void d44_note(uint32_t old_value, uint32_t new_value) {
  uint64_t s = g_d44_seq++;
  g_d44_ring[s & 31] = D44Record{s,
                                 new_value,
                                 old_value,
                                 g_debug_last_store_pc,
                                 static_cast<uint32_t>(g_dma_exec_depth),
                                 g_dma_cur_ch,
                                 g_dma_cur_madr,
                                 g_dma_cur_bcr,
                                 static_cast<uint32_t>(s_frame_count)};
}

const D44Record *memory_get_d44_ring(uint64_t *seq) {
  if (seq) *seq = g_d44_seq;
  return g_d44_ring;
}

uint32_t memory_control_snapshot_bytes(void) { return 72; }

void memory_control_snapshot_write(uint8_t *buffer) {
  if (!buffer) return;
  for (int i = 0; i < 16; ++i) le_bytes::put32(buffer + 4 * i, mem_ctrl[i]);
  le_bytes::put32(buffer + 64, ram_size_reg);
  le_bytes::put32(buffer + 68, memory_get_cache_ctrl());
}

int memory_control_snapshot_read(const uint8_t *buffer, int length) {
  if (!buffer || length != 72) return 0;
  for (int i = 0; i < 16; ++i) mem_ctrl[i] = le_bytes::get32(buffer + 4 * i);
  ram_size_reg = le_bytes::get32(buffer + 64);
  memory_set_cache_ctrl(le_bytes::get32(buffer + 68));
  return 1;
}

uint32_t memory_get_imask_bit7_set_count(void) { return imask_bit7_set_count; }
uint32_t memory_get_imask_bit7_clear_count(void) { return imask_bit7_clear_count; }

const ImaskTraceRecord *memory_get_imask_trace(int *next_index, int *count) {
  if (next_index) *next_index = static_cast<int>(imask_trace_idx);
  if (count) *count = static_cast<int>(imask_trace_count);
  return imask_trace.get();
}

void psx_guest_tty_putchar(int ch) {
  uint8_t c = static_cast<uint8_t>(ch & 0xFF);
  if (!s_guest_tty_ring) s_guest_tty_ring.reset(new uint8_t[kTtyRing]());
  s_guest_tty_ring[s_guest_tty_total & (kTtyRing - 1)] = c;
  ++s_guest_tty_total;
  if (s_guest_tty_line_len >= 256 || c == 10) {
    s_guest_tty_line[s_guest_tty_line_len] = 0;
    std::fprintf(stderr, "tty: %s\n", s_guest_tty_line);
    s_guest_tty_line_len = 0;
    if (c == 10 || c == 13) return;
    s_guest_tty_line[s_guest_tty_line_len++] = static_cast<char>(c);
    return;
  }
  if (c == 13) return;
  s_guest_tty_line[s_guest_tty_line_len++] = static_cast<char>(c);
}

uint64_t psx_guest_tty_snapshot(uint8_t *buffer, uint64_t capacity, uint64_t *total) {
  if (total) *total = s_guest_tty_total;
  uint64_t n = s_guest_tty_total;
  if (n > capacity) n = capacity;
  if (n > kTtyRing) n = kTtyRing;
  if (buffer && capacity && s_guest_tty_ring) {
    for (uint64_t i = 0; i < n; ++i) buffer[i] = s_guest_tty_ring[(s_guest_tty_total - n + i) & (kTtyRing - 1)];
  }
  return n;
}

void psx_guest_tty_reset(void) {
  s_guest_tty_total = 0;
  s_guest_tty_line_len = 0;
}

}  // extern "C"
