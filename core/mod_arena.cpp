// Mod memory arenas. Two bump-allocated arenas beside guest RAM that mods fill
// and the game reaches; during a render pass every guest store comes here
// first, arena pages are copied before their first change so that the pass
// can be rolled back, and other stores go through the pass's store filter.
#include "core/mod_arena.h"

#include <cstdlib>
#include <cstring>

#include "core/cycles.h"
#include "core/device_hooks.h"
#include "core/framegen_hooks.h"
#include "core/icache.h"
#include "core/le_bytes.h"
#include "core/lockstep.h"
#include "core/memory.h"
#include "core/mmio.h"

extern "C" {

uint8_t *mod_memory = nullptr;
uint32_t mod_memory_used = 0;
uint8_t *mod_gpu_dma_memory = nullptr;
uint32_t mod_gpu_dma_memory_used = 0;
uint32_t g_render_pass_mod_pages = 0;
uint64_t g_render_pass_dropped_writes[6] = {};

}  // extern "C"

namespace {

constexpr uint32_t kModSize = 0x100000u;
constexpr uint32_t kGpuDmaSize = 0x800000u;
constexpr uint32_t kGpuDmaPhys = 0x00800000u;
constexpr uint32_t kModPhys = 0x1F000000u;
constexpr uint32_t kPage = 4096u;
constexpr uint32_t kGpuDmaBitBase = 256u;
constexpr uint32_t kJournalBits = 256u + 2048u;
constexpr uint32_t kSnapshotVersion = 1;
// Mixed into the layout cookie: identifies this section's format.
constexpr uint32_t kCookieTag = 0x4B4D4152u;  // "KMAR"
// Seed of the arena hash used to compare state across a render pass.
constexpr uint64_t kHashSeed = 0x6B656C76616E6D61ull;

struct JournalEntry {
  uint8_t *page;
  uint32_t bit;
  uint8_t before[kPage];
};

uint8_t s_rp_mod_bits[kJournalBits / 8];
JournalEntry *s_rp_mod_log = nullptr;
uint32_t s_rp_mod_n = 0;
uint32_t s_rp_mod_cap = 0;

uint32_t alloc_in(uint8_t *&arena, uint32_t &used, uint32_t size, uint32_t len, uint32_t align) {
  if (len == 0 || align > 4096) return UINT32_MAX;
  if (align == 0) align = 1;
  if (align & (align - 1)) return UINT32_MAX;
  const uint64_t off = (uint64_t(used) + align - 1) & ~uint64_t(align - 1);
  if (off > size || size - off < len) return UINT32_MAX;
  if (!arena) {
    arena = static_cast<uint8_t *>(std::calloc(size, 1));
    if (!arena) return UINT32_MAX;
  }
  std::memset(arena + off, 0, len);
  used = static_cast<uint32_t>(off + len);
  return static_cast<uint32_t>(off);
}

bool in_gpu_dma_window(uint32_t a) { return (a & 0x1F800000u) == kGpuDmaPhys; }

bool mod_bit_is_set(uint32_t bit) { return (s_rp_mod_bits[bit >> 3] >> (bit & 7)) & 1u; }

void empty_arenas() {
  render_pass_mod_arenas_rollback();
  std::memset(s_rp_mod_bits, 0, sizeof s_rp_mod_bits);
  if (mod_memory) std::memset(mod_memory, 0, kModSize);
  if (mod_gpu_dma_memory) std::memset(mod_gpu_dma_memory, 0, kGpuDmaSize);
  mod_memory_used = 0;
  mod_gpu_dma_memory_used = 0;
  g_render_pass_mod_pages = 0;
}

// Isolated-cache stores are answered as a raw store answers them.
bool isolated_store(uint32_t address, uint32_t value, uint32_t size) {
  if (!((memory_get_sr() & 0x10000u) && g_dma_exec_depth == 0)) return false;
  if (g_host_store_depth > 0) return false;
  if (g_ls_mode == 1) ls_shadow_record_unreplayable();
  const uint32_t cache_ctrl = memory_get_cache_ctrl();
  psx_icache_isc_store(cache_ctrl, address, value);
  if ((cache_ctrl & 0x81u) == 0x80u) {
    uint8_t *scratchpad = memory_get_scratchpad_ptr();
    for (uint32_t k = 0; k < size; ++k) scratchpad[(address + k) & 0x3FFu] = static_cast<uint8_t>(value >> (8 * k));
  }
  return true;
}

}  // namespace

extern "C" {

uint32_t psx_mod_memory_alloc(uint32_t len, uint32_t align) {
  const uint32_t off = alloc_in(mod_memory, mod_memory_used, kModSize, len, align);
  return off == UINT32_MAX ? 0 : (off | 0x9F000000u);
}

uint32_t psx_mod_gpu_dma_memory_alloc(uint32_t len, uint32_t align) {
  const uint32_t off = alloc_in(mod_gpu_dma_memory, mod_gpu_dma_memory_used, kGpuDmaSize, len, align);
  return off == UINT32_MAX ? 0 : 0x80800000u + off;
}

int psx_mod_gpu_dma_memory_contains(uint32_t address, uint32_t length) {
  if (length == 0 || !in_gpu_dma_window(address)) return 0;
  const uint32_t o = (address & 0xFFFFFFu) - 0x800000u;
  return (o <= mod_gpu_dma_memory_used && mod_gpu_dma_memory_used - o >= length) ? 1 : 0;
}

uint32_t psx_gpu_packet_key(uint32_t address) {
  if (in_gpu_dma_window(address)) {
    const uint32_t o = (address & 0xFFFFFCu) - 0x800000u;
    if (o <= mod_gpu_dma_memory_used && mod_gpu_dma_memory_used - o >= 4) return address & 0xFFFFFCu;
  }
  return address & g_psx_ram_mask & 0x7FFFFCu;
}

uint32_t psx_mod_gpu_dma_resolve_address(uint32_t address) {
  if (address & 0x800000u) {
    const uint32_t o = (address & 0xFFFFFCu) - 0x800000u;
    if (o <= mod_gpu_dma_memory_used && mod_gpu_dma_memory_used - o >= 4) return address & 0xFFFFFCu;
  }
  return address & g_psx_ram_mask & 0x7FFFFCu;
}

int psx_gpu_dma_link_ends(uint32_t link) {
  link &= 0xFFFFFFu;
  if (!(link & 0x800000u)) return 0;
  return (link == 0xFFFFFFu || !(psx_mod_gpu_dma_resolve_address(link) & 0x800000u)) ? 1 : 0;
}

int psx_mod_memory_reset_session(void) {
  if (g_psx_render_pass_active) return 0;
  empty_arenas();
  return 1;
}

int psx_mod_memory_begin_session(int reset) { return reset ? psx_mod_memory_reset_session() : 1; }

uint32_t psx_mod_memory_snapshot_bytes(void) {
  if (mod_memory_used == 0 && mod_gpu_dma_memory_used == 0) return 0;
  return mod_memory_used + mod_gpu_dma_memory_used + 16;
}

uint32_t psx_mod_memory_layout_cookie(void) {
  if (mod_memory_used == 0 && mod_gpu_dma_memory_used == 0) return 0;
  return mod_gpu_dma_memory_used ^ (mod_memory_used * 16777619u) ^ kCookieTag;
}

void psx_mod_memory_snapshot_write(uint8_t *buffer) {
  if (!buffer || psx_mod_memory_snapshot_bytes() == 0) return;
  le_bytes::put32(buffer, kSnapshotVersion);
  le_bytes::put32(buffer + 4, kGpuDmaPhys);
  le_bytes::put32(buffer + 8, mod_memory_used);
  le_bytes::put32(buffer + 12, mod_gpu_dma_memory_used);
  if (mod_memory_used) std::memcpy(buffer + 16, mod_memory, mod_memory_used);
  if (mod_gpu_dma_memory_used) std::memcpy(buffer + 16 + mod_memory_used, mod_gpu_dma_memory, mod_gpu_dma_memory_used);
}

int psx_mod_memory_snapshot_validate(const uint8_t *buffer, uint32_t length) {
  if (!buffer || length < 16 || length != psx_mod_memory_snapshot_bytes()) return 0;
  return le_bytes::get32(buffer) == kSnapshotVersion && le_bytes::get32(buffer + 4) == kGpuDmaPhys &&
                 le_bytes::get32(buffer + 8) == mod_memory_used &&
                 le_bytes::get32(buffer + 12) == mod_gpu_dma_memory_used
             ? 1
             : 0;
}

int psx_mod_memory_snapshot_read(const uint8_t *buffer, uint32_t length) {
  if (!psx_mod_memory_snapshot_validate(buffer, length)) return 0;
  if (g_psx_render_pass_active) {
    if (mod_memory_used && !rp_mod_journal(mod_memory, 0, 0, mod_memory_used)) return 0;
    if (mod_gpu_dma_memory_used && !rp_mod_journal(mod_gpu_dma_memory, kGpuDmaBitBase, 0, mod_gpu_dma_memory_used))
      return 0;
  }
  if (mod_memory_used) std::memcpy(mod_memory, buffer + 16, mod_memory_used);
  if (mod_gpu_dma_memory_used) std::memcpy(mod_gpu_dma_memory, buffer + 16 + mod_memory_used, mod_gpu_dma_memory_used);
  return 1;
}

int rp_mod_journal(uint8_t *base, uint32_t bit_base, uint32_t offset, uint32_t length) {
  if (length == 0) return 1;
  const uint32_t last = static_cast<uint32_t>((uint64_t(offset) + length - 1) >> 12);
  for (uint32_t p = offset >> 12; p <= last; ++p) {
    const uint32_t bit = bit_base + p;
    if (bit >= kJournalBits) return 0;
    if (mod_bit_is_set(bit)) continue;
    if (s_rp_mod_n == s_rp_mod_cap) {
      const uint32_t cap = s_rp_mod_cap ? s_rp_mod_cap * 2 : 64;
      auto *grown = static_cast<JournalEntry *>(std::realloc(s_rp_mod_log, sizeof(JournalEntry) * size_t(cap)));
      if (!grown) return 0;
      s_rp_mod_log = grown;
      s_rp_mod_cap = cap;
    }
    s_rp_mod_bits[bit >> 3] |= static_cast<uint8_t>(1u << (bit & 7));
    JournalEntry &e = s_rp_mod_log[s_rp_mod_n++];
    e.page = base + size_t(p) * kPage;
    e.bit = bit;
    std::memcpy(e.before, e.page, kPage);
    ++g_render_pass_mod_pages;
  }
  return 1;
}

void render_pass_mod_arenas_rollback(void) {
  for (uint32_t i = s_rp_mod_n; i-- > 0;) {
    JournalEntry &e = s_rp_mod_log[i];
    std::memcpy(e.page, e.before, kPage);
    s_rp_mod_bits[e.bit >> 3] &= static_cast<uint8_t>(~(1u << (e.bit & 7)));
  }
  s_rp_mod_n = 0;
}

uint64_t render_pass_mod_arenas_hash(void) {
  uint64_t h = kHashSeed;
  auto mix = [&h](const uint8_t *p, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
  };
  if (mod_memory) mix(mod_memory, mod_memory_used);
  if (mod_gpu_dma_memory) mix(mod_gpu_dma_memory, mod_gpu_dma_memory_used);
  return h;
}

void render_pass_store(uint32_t address, uint32_t value, uint32_t size) {
  if (address <= 0xBFFFFFFFu) {
    const uint32_t phys = address & 0x1FFFFFFFu;
    uint8_t *base = nullptr;
    uint32_t bit_base = 0, o = 0, used = 0;
    if (in_gpu_dma_window(address)) {
      base = mod_gpu_dma_memory;
      bit_base = kGpuDmaBitBase;
      o = (address & 0xFFFFFFu) - 0x800000u;
      used = mod_gpu_dma_memory_used;
    } else if (phys >= kModPhys && phys < kModPhys + kModSize) {
      base = mod_memory;
      o = phys - kModPhys;
      used = mod_memory_used;
    }
    if (base && o <= used && used - o >= size) {
      // A page already journalled in this pass costs one bit test.
      const uint32_t page = o >> 12;
      const bool journalled = page == (o + size - 1) >> 12 && mod_bit_is_set(bit_base + page);
      if (journalled || rp_mod_journal(base, bit_base, o, size)) {
        if (size == 4) {
          const uint8_t le[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
          std::memcpy(base + o, le, 4);
        } else {
          for (uint32_t k = 0; k < size; ++k) base[o + k] = static_cast<uint8_t>(value >> (8 * k));
        }
      }
      return;
    }
  }
  RenderPassStoreContext ctx{memory_get_ram_ptr(),
                             g_psx_ram_size,
                             memory_get_scratchpad_ptr(),
                             1024,
                             isolated_store(address, value, size) ? 1 : 0,
                             render_pass_mmio_write};
  const int r = g_psx_render_pass_hooks.store_to(&ctx, address, value, size);
  if (r >= 0 && r < kRenderPassDropReasons) ++g_render_pass_dropped_writes[r];
}

}  // extern "C"
