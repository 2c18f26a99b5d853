// Bus and CPU latency model. The plain model charges a table of access costs
// and leaves a load shadow that later instructions overlap; the cycle-faithful
// model (while the GPU/DMA timing model runs) has its own table and services
// the devices before reads whose answer depends on exact timing.
#include "core/latency.h"

#include <cstdlib>

#include "core/device_hooks.h"
#include "core/env.h"

extern "C" {

int32_t g_psx_load_delay = -1;

const uint8_t PSX_MULT_TAB24[32] = {14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 10, 10, 10, 10,
                                    10, 10, 10, 10, 10, 7,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0};

}  // extern "C"

namespace {

using psx_latency::load_prologue;

int s_mmio_wait_plain = -1;
int s_mmio_wait_faithful = -1;
int s_poll_proof_plain = -1;
int s_poll_proof_faithful = -1;

int read_poll_proof() {
  int p = static_cast<int>(env_long_prefix_or("PSX_POLL_PROOF", 0));
  return p > 0 ? p : 0;
}

bool mmio_wait_plain() {
  if (s_mmio_wait_plain < 0) {
    s_mmio_wait_plain = env_flag_unless_starts_zero("PSX_MMIO_WAIT") ? 1 : 0;
  }
  return s_mmio_wait_plain != 0;
}

bool mmio_wait_faithful() {
  if (s_mmio_wait_faithful < 0) {
    const char *v = std::getenv("PSX_MMIO_WAIT");
    s_mmio_wait_faithful = (!v || std::atoi(v) != 0) ? 1 : 0;
  }
  return s_mmio_wait_faithful != 0;
}

uint32_t poll_proof_plain() {
  if (s_poll_proof_plain < 0) s_poll_proof_plain = read_poll_proof();
  return static_cast<uint32_t>(s_poll_proof_plain);
}

uint32_t poll_proof_faithful() {
  if (s_poll_proof_faithful < 0) s_poll_proof_faithful = read_poll_proof();
  return static_cast<uint32_t>(s_poll_proof_faithful);
}

inline bool scaled() { return g_psx_gcs_recip_q16 != 65536u; }

// Cycles through the guest cycle scale, keeping the shared fraction.
uint32_t scale(uint32_t n) {
  if (!scaled()) return n;
  uint64_t t = uint64_t(g_psx_gcs_recip_q16) * n + g_psx_gcs_frac;
  g_psx_gcs_frac = static_cast<uint32_t>(t & 0xFFFF);
  uint64_t whole = t >> 16;
  return whole > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(whole);
}

inline bool in_io_window(uint32_t paddr) { return paddr >= 0x1F801000u && paddr <= 0x1F802FFFu; }
inline bool paddr_in_main_ram(uint32_t paddr) { return paddr <= 0x007FFFFFu; }
inline bool in_range(uint32_t a, uint32_t lo, uint32_t len) { return a - lo < len; }

// Registers that answer in one cycle in the plain model and five in the
// cycle-faithful one (memory control, SIO, interrupt controller, GPU, MDEC).
bool short_wait_register(uint32_t paddr) {
  return in_range(paddr, 0x1F801000u, 36) || in_range(paddr, 0x1F801040u, 0x20) || in_range(paddr, 0x1F801070u, 8) ||
         in_range(paddr, 0x1F801810u, 8) || in_range(paddr, 0x1F801820u, 8);
}

void end_running_shadow(CPUState *cpu) {
  uint8_t s = cpu->shadow_reg <= 32 ? cpu->shadow_reg : 32;
  cpu->load_shadow[s] = 0;
  cpu->shadow_reg = 0;
}

// Extra cycles on every timed load from main RAM, for polling loops that must
// not spin faster than the console.
void charge_poll_proof(uint32_t paddr, uint32_t p, bool scaled_ok) {
  if (!p || !paddr_in_main_ram(paddr) || g_ls_replay_active) return;
  if (scaled_ok && scaled()) {
    psx_cpu_charge(p);
  } else if (!g_event_step_conservative && g_psx_cycle_fast_limit && psx_cycle_count + p <= g_psx_cycle_fast_limit) {
    psx_cycle_count += p;
  } else {
    psx_advance_cycles(p);
  }
}

// Access cost of the plain model; returns the cycles to charge after the read.
uint32_t cyc_readmem(CPUState *cpu, uint32_t paddr, uint32_t width, uint32_t extra, uint32_t rt, bool split) {
  end_running_shadow(cpu);
  if ((paddr & 0xFFFFFC00u) == 0x1F800000u) {
    cpu->pending_load_delay = 0;
    cpu->pending_load_reg = static_cast<uint8_t>(rt);
    return 0;
  }
  uint32_t base = 0;
  if (paddr_in_main_ram(paddr)) {
    base = 3;
  } else if (in_io_window(paddr) && mmio_wait_plain()) {
    if (in_range(paddr, 0x1F801C00u, 0x400)) base = width == 4 ? 36 : 16;
    else if (in_range(paddr, 0x1F801800u, 0x10)) base = 6 * width;
    else if (short_wait_register(paddr) || in_range(paddr, 0x1F801080u, 0x80) || in_range(paddr, 0x1F801100u, 64))
      base = 1;
  }
  const uint32_t total = base + extra + device_hook::dma_cpu_read_penalty();
  cpu->pending_load_delay = total;
  const uint32_t post = (split && in_io_window(paddr)) ? extra : 0;
  const uint32_t now = total - post + (cpu->last_load_reg == 32 ? 2 : 0);
  if (now) psx_cpu_charge(now);
  cpu->pending_load_reg = static_cast<uint8_t>(rt);
  charge_poll_proof(paddr, poll_proof_plain(), true);
  return post;
}

// Access cost of the cycle-faithful model; returns the cycles to charge after
// the read.
uint32_t faithful_before(CPUState *cpu, uint32_t addr, uint32_t width, uint32_t rt, uint32_t srcmask, bool forced,
                         bool reads) {
  if (!forced) load_prologue(cpu, rt, srcmask);
  end_running_shadow(cpu);
  const uint32_t paddr = addr & 0x1FFFFFFFu;
  if ((addr & 0x1FFFFC00u) == 0x1F800000u) {
    cpu->pending_load_delay = 0;
    cpu->pending_load_reg = static_cast<uint8_t>(rt);
    return 0;
  }
  const bool cdrom = in_range(paddr, 0x1F801800u, 0x10);
  uint32_t base;
  if (paddr_in_main_ram(paddr)) base = 7;
  else if (!mmio_wait_faithful()) base = 4;
  else if (cdrom) base = 6 * width + 4;
  else if (in_range(paddr, 0x1F801C00u, 0x400)) base = width == 4 ? 40 : 20;
  else if (short_wait_register(paddr) || in_range(paddr, 0x1F801080u, 192)) base = 5;
  else base = 4;
  const uint32_t f = forced ? 1 : 0;
  cpu->pending_load_delay = base - f + device_hook::dma_cpu_read_penalty() - 2;
  const uint32_t total = cpu->pending_load_delay + (cpu->last_load_reg == 32 ? 2 : 0);
  bool sync = false;
  if (addr < 0xC0000000u) {
    if (!forced && reads)
      sync = cdrom || in_range(paddr, 0x1F801070u, 8) || in_range(paddr, 0x1F801080u, 0x80) ||
             (width == 4 && in_range(paddr, 0x1F801810u, 8));
    else if (forced) sync = cdrom;
  }
  const uint32_t post = sync ? base - f - 2 : (in_io_window(paddr) ? 2 - f : 0);
  if (total > post) psx_advance_cycles(total - post);
  if (sync) psx_devices_service_to_now();
  cpu->pending_load_reg = static_cast<uint8_t>(rt);
  charge_poll_proof(paddr, poll_proof_faithful(), false);
  return post;
}

uint32_t sized_read(uint32_t addr, uint32_t width) {
  return width == 4 ? psx_read_word(addr) : width == 2 ? psx_read_half(addr) : psx_read_byte(addr);
}

uint32_t source_bus_load(CPUState *cpu, uint32_t addr, uint32_t rt, uint32_t srcmask, uint32_t width, bool timing_only,
                         bool forced) {
  uint32_t post = 0;
  if (forced || psx_load_delay_enabled()) post = faithful_before(cpu, addr, width, rt, srcmask, forced, true);
  uint32_t v = timing_only ? 0 : sized_read(addr, width);
  if (post) psx_advance_cycles(post);
  return v;
}

// Whether a byte or coprocessor load may read guest RAM directly.
bool direct_ram_ok(uint32_t addr) {
  return !g_ls_mode && !g_ls_replay_active && addr < 0xC0000000u && !g_ds_recording && !g_ram_read_watch_active &&
         g_dma_exec_depth <= 0 && paddr_in_main_ram(addr & 0x1FFFFFFFu);
}

uint32_t plain_load(CPUState *cpu, uint32_t addr, uint32_t rt, uint32_t srcmask, uint32_t width) {
  if (!psx_load_delay_enabled()) return sized_read(addr, width);
  load_prologue(cpu, rt, srcmask);
  const uint32_t post = cyc_readmem(cpu, addr & 0x1FFFFFFFu, width, 2, rt, true);
  const uint32_t v = sized_read(addr, width);
  if (post) psx_cpu_charge(post);
  return v;
}

}  // namespace

extern "C" {

int psx_load_delay_enabled(void) {
  if (g_psx_load_delay < 0) {
    g_psx_load_delay = env_flag_unless_starts_zero("PSX_LOAD_DELAY") ? 1 : 0;
  }
  return g_psx_load_delay;
}

uint32_t psx_cyc_load_word_slow(CPUState *cpu, uint32_t addr, uint32_t rt, uint32_t srcmask) {
  if (device_hook::source_gpu_runtime_active()) return source_bus_load(cpu, addr, rt, srcmask, 4, false, false);
  return plain_load(cpu, addr, rt, srcmask, 4);
}

uint32_t psx_cyc_load_half_slow(CPUState *cpu, uint32_t addr, uint32_t rt, uint32_t srcmask) {
  if (device_hook::source_gpu_runtime_active()) return source_bus_load(cpu, addr, rt, srcmask, 2, false, false);
  return plain_load(cpu, addr, rt, srcmask, 2);
}

uint32_t psx_cyc_load_byte(CPUState *cpu, uint32_t addr, uint32_t rt, uint32_t srcmask) {
  if (device_hook::source_gpu_runtime_active()) return source_bus_load(cpu, addr, rt, srcmask, 1, false, false);
  auto read = [addr]() -> uint32_t {
    if (direct_ram_ok(addr)) return memory_get_ram_ptr()[(addr & 0x1FFFFFFFu) & g_psx_ram_mask];
    return psx_read_byte(addr);
  };
  if (!psx_load_delay_enabled()) return read();
  load_prologue(cpu, rt, srcmask);
  const uint32_t post = cyc_readmem(cpu, addr & 0x1FFFFFFFu, 1, 2, rt, true);
  const uint32_t v = read();
  if (post) psx_cpu_charge(post);
  return v;
}

uint32_t psx_cyc_lwc2_read(CPUState *cpu, uint32_t addr) {
  if (device_hook::source_gpu_runtime_active()) return source_bus_load(cpu, addr, 32, 0, 4, false, true);
  const uint32_t post = cyc_readmem(cpu, addr & 0x1FFFFFFFu, 4, 1, 32, true);
  const uint32_t off = (addr & 0x1FFFFFFFu) & g_psx_ram_mask;
  uint32_t v;
  if (direct_ram_ok(addr) && off <= g_psx_ram_mask - 3) {
    const uint8_t *p = memory_get_ram_ptr() + off;
    v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  } else {
    v = psx_read_word(addr);
  }
  if (post) psx_cpu_charge(post);
  return v;
}

uint32_t psx_cyc_load_word_timing_only(CPUState *cpu, uint32_t addr, uint32_t rt, uint32_t srcmask) {
  if (device_hook::source_gpu_runtime_active()) return source_bus_load(cpu, addr, rt, srcmask, 4, true, false);
  if (!psx_load_delay_enabled()) return 0;
  load_prologue(cpu, rt, srcmask);
  cyc_readmem(cpu, addr & 0x1FFFFFFFu, 4, 2, rt, false);
  return 0;
}

uint32_t psx_mult_latency_u(uint32_t value) { return PSX_MULT_TAB24[__builtin_clz(value | 0x400u)]; }

uint32_t psx_mult_latency_s(int32_t value) { return psx_mult_latency_u(static_cast<uint32_t>(value ^ (value >> 31))); }

void psx_muldiv_set(CPUState *cpu, uint32_t cycles) {
  psx_cyc_batch_flush();
  cpu->muldiv_ready_cycle = psx_cycle_count + scale(cycles);
}

void psx_muldiv_stall(CPUState *cpu) {
  psx_cyc_batch_flush();
  const uint64_t now = psx_cycle_count;
  if (cpu->muldiv_ready_cycle <= now) return;
  if (cpu->muldiv_ready_cycle == now + 1) {
    cpu->muldiv_ready_cycle -= 1;
    return;
  }
  const uint64_t stall = cpu->muldiv_ready_cycle - now;
  uint8_t s = cpu->shadow_reg <= 32 ? cpu->shadow_reg : 32;
  cpu->load_shadow[s] = stall >= cpu->load_shadow[s] ? 0 : static_cast<uint8_t>(cpu->load_shadow[s] - stall);
  psx_advance_cycles(static_cast<uint32_t>(stall));
}

void psx_latency_reset_env_cache_for_tests(void) {
  g_psx_load_delay = -1;
  s_mmio_wait_plain = -1;
  s_mmio_wait_faithful = -1;
  s_poll_proof_plain = -1;
  s_poll_proof_faithful = -1;
}

}  // extern "C"
