// Guest memory bus. RAM is tested first on every path; the hooks cost one flag
// test each while their feature is off.
#include "core/memory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/bios_backend.h"
#include "core/cpu_state.h"
#include "core/cycles.h"
#include "core/device_hooks.h"
#include "core/dirty_ram.h"
#include "core/env.h"
#include "core/icache.h"
#include "core/interpreter.h"
#include "core/interrupts.h"
#include "core/irq_delivery.h"
#include "core/kernel_bless.h"
#include "core/lockstep.h"
#include "core/mmio.h"
#include "core/mod_arena.h"
#include "core/module_hooks.h"
#include "core/outside_file.h"
#include "core/pgxp.h"
#include "core/trace_hooks.h"

// The status register the bus tests for an isolated cache (null: none), set
// by memory_set_sr_ptr; compiled code's RAM store path reads it too.
extern "C" uint32_t *g_psx_sr_ptr;
uint32_t *g_psx_sr_ptr = nullptr;

namespace {

constexpr uint32_t kRamMax = 0x800000;
constexpr uint32_t kBiosSize = 524288;
constexpr uint32_t kCacheCtrlAddr = 0xFFFE0130u;

alignas(64) uint8_t ram[kRamMax];
alignas(64) uint8_t scratchpad[1024];
alignas(64) uint8_t bios_rom[kBiosSize];
uint32_t cache_ctrl = 0;
int s_ls_op_active = 0;
uint32_t s_bios_checksum = 0;
bool s_ram_8mb_requested = false;
uint8_t s_low_ram_old[16];
uint8_t s_low_ram_at_entry[16];
bool s_low_ram_at_entry_valid = false;
bool s_low_ram_view_old = false;
int s_card_evcb_protect = -1;  // unset until the first RAM word store

inline uint32_t load_le(const uint8_t *p, int n) {
  uint32_t v = 0;
  std::memcpy(&v, p, n);
  return v;
}
inline void store_le(uint8_t *p, uint32_t v, int n) { std::memcpy(p, &v, n); }
inline uint32_t width_mask(int n) { return n == 4 ? 0xFFFFFFFFu : (n == 2 ? 0xFFFFu : 0xFFu); }
inline bool source_mode() { return device_hook::source_gpu_runtime_active() != 0; }

inline bool in_isolated_cache() {
  return g_psx_sr_ptr && (*g_psx_sr_ptr & 0x10000u) && g_dma_exec_depth == 0 && g_host_store_depth == 0;
}

inline bool ls_recording() {
  return g_ls_mode == 1 && !s_ls_op_active && g_ls_suppress_record == 0 && g_dma_exec_depth <= 0;
}

// Arena lookup for the physical address phys of an n-byte access.
uint8_t *arena_at(uint32_t phys, int n) {
  if (phys >= 0x00800000u && phys <= 0x00FFFFFFu) {
    uint32_t o = phys - 0x00800000u;
    if (mod_gpu_dma_memory && uint64_t(o) + n <= mod_gpu_dma_memory_used) return mod_gpu_dma_memory + o;
    return nullptr;
  }
  if (phys >= 0x1F000000u) {
    uint32_t o = phys - 0x1F000000u;
    if (mod_memory && uint64_t(o) + n <= mod_memory_used) return mod_memory + o;
  }
  return nullptr;
}

inline bool in_expansion(uint32_t phys) { return phys >= 0x1F000000u && phys <= 0x1F7FFFFFu; }
inline bool in_bios(uint32_t phys) { return (phys & 0x1FF80000u) == 0x1FC00000u; }

uint32_t io_read(uint32_t phys, int n) {
  if (n == 4) return mmio_read32(phys);
  if (n == 2) return mmio_read16(phys);
  return mmio_read8(phys);
}
void io_write(uint32_t phys, uint32_t v, int n) {
  if (n == 4) mmio_write32(phys, v);
  else if (n == 2) mmio_write16(phys, v);
  else mmio_write8(phys, v);
}

// Everything above RAM.
uint32_t read_upper(uint32_t phys, int n) {
  if (uint8_t *p = arena_at(phys, n)) return load_le(p, n);
  if (in_expansion(phys)) return source_mode() ? 0 : width_mask(n);
  if (phys - 0x1F800000u < 1024u) return load_le(scratchpad + (phys - 0x1F800000u), n);
  if (psx_in_io_window(phys)) return io_read(phys, n);
  if (in_bios(phys)) return load_le(bios_rom + (phys - 0x1FC00000u), n);
  return 0;
}

template <int N>
uint32_t read_raw(uint32_t address) {
  if (N == 4 && address == kCacheCtrlAddr) return cache_ctrl;
  if (address >= 0xC0000000u) {
    ++g_kseg2_ignored_reads;
    return 0;
  }
  uint32_t phys = address & 0x1FFFFFFFu;
  if (phys < kRamMax) {
    uint32_t off = phys & g_psx_ram_mask;
    uint32_t v = load_le(ram + off, N);
    if (g_ram_read_watch_active) debug_server_trace_ram_read_watch(off, v);
    return v;
  }
  return read_upper(phys, N);
}

inline uint32_t ram_word(uint32_t off) { return load_le(ram + off, 4); }

static const uint32_t kCardEventStatusWords[] = {4, 0x100, 0x200, 0x2000, 0x8000};

bool card_event_guard_drops(uint32_t off, uint32_t value) {
  if (s_card_evcb_protect < 0) {
    s_card_evcb_protect = env_flag_starts_with_one("PSX_DRAV_CARD_EVCB_PROTECT") ? 1 : 0;
  }
  if (!s_card_evcb_protect || !fntrace_is_game_started()) return false;
  if (value != 0x2000u || off < 4 || off > 0x7FFFF7u || off + 12 > kRamMax) return false;
  if (!scph1001_relocated_store(0x00001CE4u, 0xBFC117E4u)) return false;
  if (ram_word(off) != 0x4000u || ram_word(off - 4) != 0xF0000011u || ram_word(off + 8) != 0x2000u) return false;
  uint32_t event_spec = ram_word(off + 4);
  for (uint32_t w : kCardEventStatusWords)
    if (event_spec == w) return true;
  return false;
}

// Stores of a few relocated SCPH-1001 BIOS routines and game routines that
// must not reach low RAM.
bool store_filtered(uint32_t off) {
  if (off > 15 || source_mode() || !fntrace_is_game_started()) return false;
  if (scph1001_relocated_store(0x00000F00u, 0xBFC10A00u)) return true;
  if (off != 0) return false;
  static const uint32_t kDroppedPcs[] = {0x80012434u, 0x800125ACu, 0xBFC04E90u, 0xBFC04EF0u, 0xBFC05164u, 0xBFC0D634u};
  for (uint32_t pc : kDroppedPcs)
    if (g_debug_last_store_pc == pc) return true;
  static const uint32_t kRelocated[][2] = {
      {0x80056EB4u, 0xBFC3EEB4u}, {0x800585E4u, 0xBFC405E4u}, {0x80058788u, 0xBFC40788u}, {0x80059C50u, 0xBFC41C50u}};
  for (const auto &pair : kRelocated)
    if (scph1001_relocated_store(pair[0], pair[1])) return true;
  return false;
}

// source: the store's register; the I/O window sees all of it (a narrow
// store drives the whole data bus), everything else its low N bytes.
template <int N>
void write_raw(uint32_t address, uint32_t source) {
  const uint32_t value = source & width_mask(N);
  ++g_guest_store_count;
  if (g_psx_track_last_store) {
    if (N == 4) {
      g_guest_last_store_addr = address;
      g_guest_last_store_val = value;
    } else {
      g_guest_last_store_addr = 0xFFFFFFFFu;
    }
  }
  if (in_isolated_cache()) {
    if (g_ls_mode == 1) ls_shadow_record_unreplayable();
    psx_icache_isc_store(cache_ctrl, address, value);
    if ((cache_ctrl & 0x81u) == 0x80u)
      for (int k = 0; k < N; ++k) scratchpad[(address + k) & 0x3FFu] = static_cast<uint8_t>(value >> (8 * k));
    return;
  }
  if (N == 4 && address == kCacheCtrlAddr) {
    cache_ctrl = value;
    return;
  }
  if (address >= 0xC0000000u) {
    ++g_kseg2_ignored_writes;
    return;
  }
  const uint32_t phys = address & 0x1FFFFFFFu;
  const bool is_ram = phys < kRamMax;
  const uint32_t off = is_ram ? (phys & g_psx_ram_mask) : phys;
  if (N == 4 && is_ram && store_filtered(off)) return;
  if (!is_ram) {
    if (uint8_t *p = arena_at(phys, N)) {
      store_le(p, value, N);
    } else if (in_expansion(phys)) {
      // dropped
    } else if (phys - 0x1F800000u < 1024u) {
      if (g_dma_exec_depth > 0 || g_host_store_depth > 0) pgxp_invalidate_word(phys);
      store_le(scratchpad + (phys - 0x1F800000u), value, N);
    } else if (psx_in_io_window(phys)) {
      io_write(phys, source, N);
    }
    return;
  }
  if (N == 4) {
    if (card_event_guard_drops(off, value)) return;
    if (off == 0x79D44u) d44_note(ram_word(off), value);
  }
  if (g_debug_write_probes_armed) {
    if (g_debug_write_probes_armed & DEBUG_WRITE_PROBE_PARITY)
      parity_trace_note_write(
          off, N, (g_dma_exec_depth > 0 && g_dma_initiator_pc) ? g_dma_initiator_pc : g_debug_last_store_pc);
    if (int32_t(value & 0xFFu) == g_card_write_probe_byte) card_data_writes_check(off, value, N);
  }
  if (off <= 0xFFFFu) {
    if (off < g_psx_ram_size) dirty_ram_note_low_store(off);
    psx_kernel_bless_revoke_containing(off);
  }
  if (off < g_text_ref_hi) dirty_ram_note_text_store(off, value, N);
  if (overlay_watch_store_matters(off)) overlay_watch_note_write(off, N);
  if (g_dma_exec_depth > 0 || g_host_store_depth > 0) pgxp_invalidate_word(off);
  store_le(ram + off, value, N);
  if (off <= 15) {
    uint32_t k = 16 - off;
    if (k > uint32_t(N)) k = N;
    std::memcpy(s_low_ram_old + off, ram + off, k);
  }
}

template <int N>
uint32_t hooked_read(uint32_t address) {
  if (g_ls_mode == 2) return ls_read_hook(address, N, 0) & width_mask(N);
  if (g_ds_recording && g_dma_exec_depth == 0 && !psx_get_in_exception()) module_hook::ds_note_read(address, N);
  if (!ls_recording()) return read_raw<N>(address);
  s_ls_op_active = 1;
  uint32_t v = read_raw<N>(address);
  s_ls_op_active = 0;
  if (!psx_get_in_exception()) ls_read_hook(address, N, v);
  return v;
}

template <int N>
void hooked_write(uint32_t address, uint32_t source) {
  const uint32_t value = source & width_mask(N);
  if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
  if (g_psx_render_pass_active) {
    render_pass_store(address, value, N);
    return;
  }
  if (g_ls_mode == 2) {
    ls_write_hook(address, N, value);
    return;
  }
  if (g_ds_recording) {
    if (g_dma_exec_depth > 0) module_hook::ds_note_dma_write();
    else if (!psx_get_in_exception()) module_hook::ds_note_write(address, N);
  }
  if (!ls_recording()) {
    write_raw<N>(address, source);
    return;
  }
  if (!psx_get_in_exception()) ls_write_hook(address, N, value);
  s_ls_op_active = 1;
  write_raw<N>(address, source);
  s_ls_op_active = 0;
}

template <int N>
void host_write(uint32_t address, uint32_t value) {
  ++g_host_store_depth;
  hooked_write<N>(address, value);
  --g_host_store_depth;
}

}  // namespace

extern "C" {

uint32_t g_psx_ram_size = 0x200000;
uint32_t g_psx_ram_mask = 0x1FFFFF;
uint64_t g_guest_store_count = 0;
uint64_t g_kseg2_ignored_reads = 0;
uint64_t g_kseg2_ignored_writes = 0;
int32_t g_psx_track_last_store = 0;
uint32_t g_guest_last_store_addr = 0;
uint32_t g_guest_last_store_val = 0;
int32_t g_host_store_depth = 0;

uint32_t psx_read_word_raw(uint32_t a) { return read_raw<4>(a); }
uint32_t psx_read_half_raw(uint32_t a) { return read_raw<2>(a); }
uint32_t psx_read_byte_raw(uint32_t a) { return read_raw<1>(a); }
void psx_write_word_raw(uint32_t a, uint32_t v) { write_raw<4>(a, v); }
void psx_write_half_raw(uint32_t a, uint32_t v) { write_raw<2>(a, v); }
void psx_write_byte_raw(uint32_t a, uint32_t v) { write_raw<1>(a, v); }

uint32_t psx_read_word(uint32_t a) { return hooked_read<4>(a); }
uint32_t psx_read_half(uint32_t a) { return hooked_read<2>(a); }
uint32_t psx_read_byte(uint32_t a) { return hooked_read<1>(a); }
uint32_t psx_guest_read_word(uint32_t a) { return psx_read_word(a); }
uint32_t psx_guest_read_half(uint32_t a) { return psx_read_half(a); }
uint32_t psx_guest_read_byte(uint32_t a) { return psx_read_byte(a); }
void psx_write_word(uint32_t a, uint32_t v) { hooked_write<4>(a, v); }
void psx_write_half(uint32_t a, uint32_t v) { hooked_write<2>(a, v); }
void psx_write_byte(uint32_t a, uint32_t v) { hooked_write<1>(a, v); }

void psx_host_write_word(uint32_t a, uint32_t v) { host_write<4>(a, v); }
void psx_host_write_half(uint32_t a, uint32_t v) { host_write<2>(a, v); }
void psx_host_write_byte(uint32_t a, uint32_t v) { host_write<1>(a, v); }

int psx_peek_word(uint32_t address, uint32_t *out) {
  if (address > 0xBFFFFFFFu || (address & 3)) return 0;
  uint32_t p = address & 0x1FFFFFFCu;
  uint32_t v;
  if (p < kRamMax) {
    uint32_t off = p & g_psx_ram_mask;
    if (uint64_t(off) + 4 > g_psx_ram_size) return 0;
    v = ram_word(off);
  } else if (p - 0x1F800000u < 1024u) {
    v = load_le(scratchpad + (p - 0x1F800000u), 4);
  } else if (p - 0x1FC00000u < kBiosSize) {
    v = load_le(bios_rom + (p - 0x1FC00000u), 4);
  } else {
    return 0;
  }
  if (out) *out = v;
  return 1;
}

int memory_peek_instruction_word(uint32_t address, uint32_t *out) {
  if (!out || (address & 3) || address >= 0xC0000000u) return 0;
  uint32_t p = address & 0x1FFFFFFCu;
  if (p < g_psx_ram_size) {
    *out = ram_word(p);
    return 1;
  }
  if ((address & 0x1FF80000u) == 0x1FC00000u) {
    *out = load_le(bios_rom + (p - 0x1FC00000u), 4);
    return 1;
  }
  return 0;
}

uint32_t psx_peek_word_untraced(uint32_t address) { return read_raw<4>(address); }

void psx_ram_apply_size_request(void) {
  g_psx_ram_size = s_ram_8mb_requested ? 0x800000u : 0x200000u;
  g_psx_ram_mask = g_psx_ram_size - 1;
}
int psx_mod_set_main_ram_8mb(int on) {
  s_ram_8mb_requested = (on != 0);
  return 1;
}
void psx_ram_reset_size_request(void) { s_ram_8mb_requested = false; }

void memory_init(const char *bios_path) {
  psx_ram_apply_size_request();
  std::memset(ram, 0, sizeof(ram));
  psx_icache_attach_ram(ram, g_psx_ram_size);
  std::memset(s_low_ram_old, 0, sizeof(s_low_ram_old));
  s_low_ram_at_entry_valid = false;
  std::memset(scratchpad, 0, sizeof(scratchpad));
  mmio_reset_for_boot();
  i_stat = 0;
  i_mask = 0;
  dirty_ram_reset_for_boot();
  psx_kernel_bless_reset_for_boot();

  const char *path = bios_path ? bios_path : "";
  // Regular files only, opened without blocking (a FIFO or device named as
  // the BIOS must not hang the start).
  KelvantorV4::OutsideFile f;
  if (!f.open(path, 0)) {
    std::fprintf(stderr, "FATAL: cannot open BIOS file: %s\n", path);
    std::exit(1);
  }
  size_t got = f.read_at(0, bios_rom, kBiosSize);
  if (got < kBiosSize) {
    std::fprintf(stderr, "FATAL: BIOS file %s is %zu bytes (expected %d)\n", path, got, static_cast<int>(kBiosSize));
    std::exit(1);
  }
  uint32_t sum = 0;
  for (uint32_t i = 0; i < kBiosSize; i += 4) sum += load_le(bios_rom + i, 4);
  s_bios_checksum = sum;
}

uint8_t *memory_get_ram_ptr(void) { return ram; }
uint8_t *memory_get_scratchpad_ptr(void) { return scratchpad; }
uint8_t *memory_get_bios_ptr(void) { return bios_rom; }
uint32_t memory_get_ram_bytes(void) { return g_psx_ram_size; }
int psx_ram_8mb_active(void) { return g_psx_ram_size > 0x200000u; }
uint32_t memory_get_bios_checksum(void) { return s_bios_checksum; }
void memory_set_sr_ptr(uint32_t *sr) { g_psx_sr_ptr = sr; }
void memory_attach_cpu_bus(CPUState *cpu) {
  cpu->read_word = psx_read_word;
  cpu->write_word = psx_write_word;
  cpu->read_half = psx_read_half;
  cpu->write_half = psx_write_half;
  cpu->read_byte = psx_read_byte;
  cpu->write_byte = psx_write_byte;
}
uint32_t memory_get_sr(void) { return g_psx_sr_ptr ? *g_psx_sr_ptr : 0; }
uint32_t memory_get_cache_ctrl(void) { return cache_ctrl; }
void memory_set_cache_ctrl(uint32_t value) { cache_ctrl = value; }

int scph1001_relocated_store(uint32_t pc, uint32_t rom_address) {
  if (g_debug_last_store_pc != pc) return 0;
  if (psx_bios_image.crc32 != psx_known_bios_images[0].crc32) return 0;
  uint32_t p = pc & 0x1FFFFFFFu;
  if (p > 0x7FFFFCu) return 0;
  return ram_word(p) == load_le(bios_rom + (rom_address & 0x7FFFFu & ~3u), 4);
}

void memory_note_game_entry(void) {
  std::memcpy(s_low_ram_at_entry, ram, 16);
  s_low_ram_at_entry_valid = true;
  if (!source_mode()) std::memset(s_low_ram_old, 0, sizeof(s_low_ram_old));
}

int memory_set_low_ram_view_old(int on) {
  s_low_ram_view_old = (on != 0);
  return s_low_ram_view_old ? 1 : 0;
}

const uint8_t *memory_low_ram_view(void) { return s_low_ram_view_old ? s_low_ram_old : ram; }

int memory_low_ram_at_entry(uint8_t out[16]) {
  if (!s_low_ram_at_entry_valid) return 0;
  if (out) std::memcpy(out, s_low_ram_at_entry, 16);
  return 1;
}

void memory_refresh_low_ram_old(uint32_t offset, uint32_t len) {
  if (offset >= 16) return;
  const uint32_t end = len < 16 - offset ? offset + len : 16;
  std::memcpy(s_low_ram_old + offset, ram + offset, end - offset);
}

void memory_clear_low_boot_scratch(void) {
  std::memset(ram, 0, 16);
  std::memset(s_low_ram_old, 0, sizeof(s_low_ram_old));
  if (psx_kernel_bless_enabled() && psx_bios_image.kbless_ram_lo <= 15 && psx_bios_image.kbless_ram_hi != 0)
    psx_kernel_bless_revoke_all(1);
}

void memory_reset_env_cache_for_tests(void) { s_card_evcb_protect = -1; }

}  // extern "C"
