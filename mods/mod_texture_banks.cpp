// Mod texture banks and texture packets. Banks are host-held 16-bit images
// by id (1..65,535), defined once; packets that select them are recognised
// by where they were built: inside one of at most 16 packet arenas taken
// from the mod GPU-DMA memory.
#include "mods/mod_texture_banks.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "core/cycles.h"
#include "core/mod_arena.h"
#include "mods/mod_runtime.h"
#include "render_gl/gl_renderer.h"

namespace {

constexpr uint32_t kBankCount = 65536;
constexpr uint64_t kMaxBankBytes = 268435456;  // all banks together
constexpr int kMaxArenas = 16;
constexpr uint32_t kPacketWords = 9;
constexpr uint32_t kPacketBytes = kPacketWords * 4;
constexpr uint32_t kPrecisionEnd = 76;  // packet, tag, 3 weights, 6 positions
constexpr uint32_t kPrecisionTag = 0x48545031u;  // "1PTH"

struct Bank {
  std::unique_ptr<uint16_t[]> pixels;
  int32_t width = 0;
  int32_t height = 0;
};

struct Arena {
  uint32_t start;  // physical
  uint32_t length;
  uint32_t last_packet;  // the last start of a whole packet inside
};

// The bank table is large; it is allocated by the first bank use.
std::unique_ptr<Bank[]> s_banks;
uint64_t s_bank_bytes = 0;
void (*s_resolver)(uint32_t, int32_t *, int32_t *) = nullptr;
bool s_resolving = false;
bool s_batching = false;
Arena s_arenas[kMaxArenas];
int s_arena_count = 0;
// Physical span covering every arena: packets outside it are answered
// without walking the arenas (the common case of packets in main RAM).
uint32_t s_arena_lo = 0xFFFFFFFFu;
uint32_t s_arena_hi = 0;

Bank *banks() {
  if (!s_banks) s_banks.reset(new (std::nothrow) Bank[kBankCount]);
  return s_banks.get();
}

void free_bank(Bank &b) {
  if (!b.pixels) return;
  s_bank_bytes -= uint64_t(b.width) * uint64_t(b.height) * 2;
  b.pixels.reset();
  b.width = b.height = 0;
}

// The arena holding [phys, phys + bytes), or null.
const Arena *arena_of(uint32_t phys, uint32_t bytes) {
  if (phys < s_arena_lo || phys >= s_arena_hi) return nullptr;
  for (int i = 0; i < s_arena_count; ++i) {
    const Arena &a = s_arenas[i];
    if (phys >= a.start && a.length >= bytes && phys - a.start <= a.length - bytes) return &a;
  }
  return nullptr;
}

float word_float(uint32_t address) {
  const uint32_t w = psx_mod_read_word(address);
  float f;
  std::memcpy(&f, &w, 4);
  return f;
}

}  // namespace

extern "C" {

int psx_mod_define_texture_bank(uint32_t id, int32_t width, int32_t height, const uint16_t *pixels) {
  id &= 0xFFFFu;
  if (id == 0 || width < 1 || width > 1024 || height < 1 || height > 512 || !pixels) return 0;
  Bank *table = banks();
  if (!table) return 0;
  Bank &b = table[id];
  const size_t count = size_t(width) * size_t(height);
  if (b.pixels)
    return (b.width == width && b.height == height && std::memcmp(b.pixels.get(), pixels, count * 2) == 0) ? 1 : 0;
  if (s_bank_bytes + count * 2 > kMaxBankBytes) return 0;
  std::unique_ptr<uint16_t[]> copy(new (std::nothrow) uint16_t[count]);
  if (!copy) return 0;
  std::memcpy(copy.get(), pixels, count * 2);
  b.pixels = std::move(copy);
  b.width = width;
  b.height = height;
  s_bank_bytes += count * 2;
  return 1;
}

int psx_mod_forget_texture_bank_range(uint32_t first, uint32_t count) {
  first &= 0xFFFFu;
  if (first == 0 || count == 0 || uint64_t(first) + count > kBankCount || s_resolving) return 0;
  gl_renderer_forget_texture_bank_range(int(first), int(count));
  if (s_banks)
    for (uint32_t id = first; id < first + count; ++id) free_bank(s_banks[id]);
  return 1;
}

void psx_mod_set_texture_bank_resolver(void (*resolver)(uint32_t, int32_t *, int32_t *)) { s_resolver = resolver; }

void psx_mod_set_texture_bank_batching(int on) { s_batching = on != 0; }

uint32_t psx_mod_alloc_texture_packet_memory(uint32_t length, uint32_t alignment) {
  if (mod_runtime_guest_changes_blocked() || length < 40 || s_arena_count >= kMaxArenas) return 0;
  const uint32_t address = psx_mod_gpu_dma_memory_alloc(length, alignment);
  if (!address) return 0;
  const uint32_t start = address & 0x1FFFFFFFu;
  s_arenas[s_arena_count++] = {start, length, start + length - kPacketBytes};
  if (start < s_arena_lo) s_arena_lo = start;
  if (start + length > s_arena_hi) s_arena_hi = start + length;
  return address;
}

uint32_t mod_texture_packet_bank(uint32_t source, const uint32_t *words, uint32_t count) {
  if (count != kPacketWords || !words) return 0;
  const uint32_t command = words[0] >> 24;
  if (command < 0x34 || command > 0x37) return 0;
  const uint32_t phys = source & 0x1FFFFFFFu;
  if (phys < s_arena_lo || phys >= s_arena_hi) return 0;
  bool inside = false;
  for (int i = 0; i < s_arena_count; ++i) inside |= phys >= s_arenas[i].start && phys <= s_arenas[i].last_packet;
  if (!inside) return 0;
  return (words[3] >> 24) | ((words[6] >> 24) << 8);
}

int mod_texture_packet_precision(uint32_t source, float weights[3], float positions[6]) {
  if (!weights || !positions) return 0;
  const Arena *a = arena_of(source & 0x1FFFFFFFu, kPrecisionEnd);
  if (!a || a->length < 80) return 0;
  if (psx_mod_read_word(source + 36) != kPrecisionTag) return 0;
  for (int i = 0; i < 3; ++i) {
    const float w = word_float(source + 40 + 4 * uint32_t(i));
    if (!std::isfinite(w) || !(w > 0.0f) || w > 1.0f) return 0;
    weights[i] = w;
  }
  for (int i = 0; i < 6; ++i) {
    const float p = word_float(source + 52 + 4 * uint32_t(i));
    if (!std::isfinite(p) || std::fabs(p) > 2048.0f) return 0;
    positions[i] = p;
  }
  return 1;
}

const uint16_t *mod_texture_bank_pixels(int id, int *width, int *height) {
  id &= 0xFFFF;
  if (!width || !height || id == 0) return nullptr;
  Bank *table = banks();
  if (!table) return nullptr;
  Bank &b = table[id];
  if (!b.pixels && s_resolver && !s_resolving) {
    s_resolving = true;
    s_resolver(uint32_t(id), width, height);
    s_resolving = false;
  }
  *width = b.width;
  *height = b.height;
  return b.pixels.get();
}

int mod_texture_bank_batchable(int bank_selected, int mask_check, int semi_mode) {
  return (bank_selected && !mask_check && s_batching && (semi_mode == 0 || semi_mode == 1 || semi_mode == 3)) ? 1
                                                                                                          : 0;
}

int mod_texture_banks_reset_session(void) {
  if (s_resolving || g_psx_render_pass_active) return 0;
  gl_renderer_forget_texture_bank_range(1, 65535);
  if (s_banks)
    for (uint32_t id = 1; id < kBankCount; ++id) free_bank(s_banks[id]);
  s_bank_bytes = 0;
  s_arena_count = 0;
  s_arena_lo = 0xFFFFFFFFu;
  s_arena_hi = 0;
  s_resolver = nullptr;
  s_batching = false;
  return 1;
}

int mod_texture_banks_begin_session(int reset) { return reset ? mod_texture_banks_reset_session() : 1; }

void mod_texture_banks_session_boot(void) {
  static bool booted_before = false;
  mod_texture_banks_begin_session(0);
  // Banks and arenas outlive the session; the resolver and batching belong
  // to the plugins of the session that set them.
  if (booted_before) {
    s_resolver = nullptr;
    s_batching = false;
  }
  booted_before = true;
}

}  // extern "C"
