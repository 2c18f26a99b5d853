// Code-change tracking. All offsets are RAM offsets (physical address with
// the RAM mirror folded); a page is 4 KiB and every bitmap covers 8 MiB.
#include "core/dirty_ram.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/core_util.h"
#include "core/env.h"
#include "core/interp_dispatch.h"
#include "core/kernel_bless.h"
#include "core/memory.h"
#include "core/module_hooks.h"
#include "core/state_hooks.h"

extern "C" {
uint32_t g_overlay_watch_bitmap[64] = {};
uint32_t g_text_ref_hi = 0;
}

namespace {

constexpr int kWords = 64;
constexpr int kPages = 2048;

uint32_t dirty_ram_bitmap[kWords];
uint32_t text_modified_bitmap[kWords];
uint32_t text_diverged_bitmap[kWords];
uint32_t text_foreign_bitmap[kWords];
uint32_t overlay_page_gen[kPages];

uint8_t *text_ref_image = nullptr;
uint32_t text_ref_lo = 0;
uint32_t g_text_diverged_pages = 0;
uint32_t g_text_foreign_pages = 0;
uint32_t g_text_exact_last_range_lo = 0;
uint32_t g_text_exact_last_range_len = 0;
uint32_t g_text_exact_last_mismatch = 0;
uint32_t g_text_exact_last_live = 0;
uint32_t g_text_exact_last_ref = 0;

int s_force_interp = -1;
int s_shellwin_interp = -1;

bool force_interp() {
  if (s_force_interp < 0) s_force_interp = env_flag_set_not_zero("PSX_FORCE_INTERP") ? 1 : 0;
  return s_force_interp != 0;
}
bool shellwin_interp() {
  if (s_shellwin_interp < 0) s_shellwin_interp = env_flag_set_not_zero("PSX_SHELLWIN_INTERP") ? 1 : 0;
  return s_shellwin_interp != 0;
}

inline bool bit_test(const uint32_t *bm, uint32_t page) { return (bm[page >> 5] >> (page & 31)) & 1; }
inline void bit_set(uint32_t *bm, uint32_t page) { bm[page >> 5] |= 1u << (page & 31); }
inline void bit_clear(uint32_t *bm, uint32_t page) { bm[page >> 5] &= ~(1u << (page & 31)); }

// Pages [first, last] of a range clipped to live RAM; false for an ignored range.
bool page_span(uint32_t offset, uint32_t len, uint32_t *first, uint32_t *last) {
  if (len == 0 || offset >= g_psx_ram_size) return false;
  uint64_t end = uint64_t(offset) + len - 1;
  if (end >= g_psx_ram_size) end = g_psx_ram_size - 1;
  *first = offset >> 12;
  *last = static_cast<uint32_t>(end >> 12);
  return true;
}

bool image_registered() { return text_ref_image != nullptr; }

bool page_modified_or_dirty(uint32_t offset) {
  return bit_test(text_modified_bitmap, offset >> 12) || dirty_ram_is_dirty(offset);
}

bool range_has_foreign_page(uint32_t s, uint32_t len) {
  if (g_text_foreign_pages == 0) return false;
  for (uint32_t p = s >> 12; p <= (s + len - 1) >> 12; ++p)
    if (bit_test(text_foreign_bitmap, p)) return true;
  return false;
}

// Re-derives the modified bitmap from RAM after a restore.
void rederive_modified() {
  std::memset(text_modified_bitmap, 0, sizeof(text_modified_bitmap));
  std::memset(text_diverged_bitmap, 0, sizeof(text_diverged_bitmap));
  g_text_diverged_pages = 0;
  if (!image_registered()) return;
  const uint8_t *ram = memory_get_ram_ptr();
  uint32_t hi = std::min(g_text_ref_hi, g_psx_ram_size);
  for (uint32_t a = text_ref_lo; a < hi;) {
    uint32_t page_end = std::min((a & ~0xFFFu) + 0x1000u, hi);
    if (std::memcmp(ram + a, text_ref_image + (a - text_ref_lo), page_end - a) != 0)
      bit_set(text_modified_bitmap, a >> 12);
    a = page_end;
  }
}

int refuse_native() {
  ++g_text_native_blocked;
  return 0;
}

void clear_evidence_page(uint32_t page) {
  uint32_t *planes[5] = {g_dirty_ram_exec_pc_bitmap, g_dirty_ram_dispatch_pc_bitmap, g_dirty_ram_dispatch_seg_bitmap[0],
                         g_dirty_ram_dispatch_seg_bitmap[1], g_dirty_ram_dispatch_seg_bitmap[2]};
  for (uint32_t *plane : planes)
    if (plane) std::memset(plane + page * 32, 0, 128);
  bit_clear(g_dirty_ram_exec_page_bitmap, page);
}

}  // namespace

extern "C" {

uint32_t g_dirty_ram_code_gen = 1;
uint32_t g_text_image_lo = 0x10000;
uint32_t g_overlay_region_floor = 0x98000;
uint64_t g_text_native_blocked = 0;
uint64_t g_text_exact_mismatches = 0;

int dirty_ram_is_dirty(uint32_t address) {
  uint32_t o = ram_offset(address);
  if (o >= g_psx_ram_size) return 0;
  if (force_interp() && o > 0xFFFFu) return 1;
  if (shellwin_interp() && o >= 0x30000u && o < 0x5B000u) return 1;
  if (o >= g_overlay_region_floor) return 1;
  if (o >= 0x10000u && o < g_text_image_lo) return 1;
  return bit_test(dirty_ram_bitmap, o >> 12) ? 1 : 0;
}

int dirty_ram_text_native_ok(uint32_t o) {
  if (force_interp() && o > 0xFFFFu) return 0;
  if (!image_registered() || o < text_ref_lo || o >= g_text_ref_hi) return dirty_ram_is_dirty(o) ? 0 : 1;
  uint32_t page = o >> 12;
  if (g_text_foreign_pages && bit_test(text_foreign_bitmap, page)) return refuse_native();
  if (bit_test(text_diverged_bitmap, page)) return refuse_native();
  if (page_modified_or_dirty(o)) {
    uint32_t n = std::min<uint32_t>(256, g_text_ref_hi - o);
    if (std::memcmp(memory_get_ram_ptr() + o, text_ref_image + (o - text_ref_lo), n) != 0) {
      ++g_text_diverged_pages;
      bit_set(text_diverged_bitmap, page);
      return refuse_native();
    }
  }
  return 1;
}

int dirty_ram_text_native_ok_ranges_from(const uint32_t *pairs, uint32_t count) {
  if (!count || !pairs || !image_registered() || force_interp()) return 0;
  const uint8_t *ram = memory_get_ram_ptr();
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t s = pairs[2 * i] & 0x1FFFFFFFu;
    uint32_t len = pairs[2 * i + 1];
    if (len == 0 || s < text_ref_lo || s >= g_text_ref_hi || g_text_ref_hi - s < len) return refuse_native();
    if (range_has_foreign_page(s, len)) return refuse_native();
    for (uint32_t p = s >> 12; p <= (s + len - 1) >> 12; ++p) {
      if (!bit_test(text_modified_bitmap, p) && !dirty_ram_is_dirty(p << 12)) continue;
      const uint8_t *live = ram + s;
      const uint8_t *ref = text_ref_image + (s - text_ref_lo);
      if (std::memcmp(live, ref, len) != 0) {
        uint32_t k = 0;
        while (live[k] == ref[k]) ++k;
        ++g_text_exact_mismatches;
        g_text_exact_last_range_lo = s;
        g_text_exact_last_range_len = len;
        g_text_exact_last_mismatch = s + k;
        g_text_exact_last_live = live[k];
        g_text_exact_last_ref = ref[k];
        return refuse_native();
      }
      break;
    }
  }
  return 1;
}

int dirty_ram_text_native_ok_ranges(const uint32_t *pairs, uint32_t count) {
  return dirty_ram_text_native_ok_ranges_from(pairs, count);
}

void dirty_ram_mark_executable_range(uint32_t offset, uint32_t len) {
  uint32_t first, last;
  if (!page_span(offset, len, &first, &last)) return;
  for (uint32_t p = first; p <= last; ++p) bit_set(dirty_ram_bitmap, p);
  ++g_dirty_ram_code_gen;
}

void dirty_ram_clear_image_baseline(void) {
  if (g_overlay_region_floor <= 0x10000u) return;
  uint32_t first = std::max<uint32_t>(g_text_image_lo, 0x10000u) >> 12;
  uint32_t last = (std::min(g_psx_ram_size, g_overlay_region_floor) - 1) >> 12;
  for (uint32_t p = first; p <= last && p < uint32_t(kPages); ++p) bit_clear(dirty_ram_bitmap, p);
}

int dirty_ram_register_text_image(uint32_t lo, uint8_t *image, uint32_t size) {
  if (!image) return 1;
  if (size == 0) return 0;
  if (lo >= g_psx_ram_size) return static_cast<int>(g_psx_ram_size - lo);
  text_ref_image = image;
  text_ref_lo = lo;
  g_text_ref_hi = lo + std::min(size, g_psx_ram_size - lo);
  std::memset(text_modified_bitmap, 0, sizeof(text_modified_bitmap));
  std::memset(text_diverged_bitmap, 0, sizeof(text_diverged_bitmap));
  std::memset(text_foreign_bitmap, 0, sizeof(text_foreign_bitmap));
  g_text_foreign_pages = 0;
  g_text_native_blocked = 0;
  g_text_diverged_pages = 0;
  g_text_exact_mismatches = 0;
  g_text_exact_last_range_lo = g_text_exact_last_range_len = g_text_exact_last_mismatch = 0;
  g_text_exact_last_live = g_text_exact_last_ref = 0;
  return static_cast<int>(g_psx_ram_size - lo);
}

int dirty_ram_text_image_registered(void) { return image_registered() ? 1 : 0; }

int dirty_ram_text_image_range(uint32_t *lo, uint32_t *hi) {
  if (!image_registered()) return 0;
  if (lo) *lo = text_ref_lo;
  if (hi) *hi = g_text_ref_hi;
  return 1;
}

int dirty_ram_text_note_source_image(const uint8_t *data, uint32_t lo, uint32_t size, const uint32_t *page_crcs,
                                     uint32_t crc_count, uint32_t source_lo, uint32_t source_size,
                                     uint32_t *first_foreign) {
  std::memset(text_foreign_bitmap, 0, sizeof(text_foreign_bitmap));
  uint32_t count = 0;
  if (lo < g_psx_ram_size) {
    count = state_hook::text_source_mismatch(data, lo, std::min(size, g_psx_ram_size - lo), page_crcs, crc_count,
                                             source_lo, source_size, text_foreign_bitmap, kWords, first_foreign);
  } else if (first_foreign) {
    *first_foreign = 0;
  }
  g_text_foreign_pages = count;
  return static_cast<int>(count);
}

void dirty_ram_text_bless(uint32_t offset, const void *bytes, uint32_t len) {
  if (!len || !bytes || !image_registered()) return;
  uint64_t a = std::max<uint64_t>(offset, text_ref_lo);
  uint64_t b = std::min<uint64_t>(uint64_t(offset) + len, g_text_ref_hi);
  if (a >= b) return;
  const uint8_t *src = static_cast<const uint8_t *>(bytes) + (a - offset);
  uint8_t *dst = text_ref_image + (a - text_ref_lo);
  if (std::memcmp(dst, src, b - a) == 0) return;
  std::memcpy(dst, src, b - a);
  for (uint64_t p = a >> 12; p <= (b - 1) >> 12; ++p) bit_clear(text_diverged_bitmap, uint32_t(p));
}

void overlay_watch_set_range(uint32_t offset, uint32_t len) {
  uint32_t first, last;
  if (!page_span(offset, len, &first, &last)) return;
  for (uint32_t p = first; p <= last; ++p) bit_set(g_overlay_watch_bitmap, p);
}

void overlay_watch_clear_range(uint32_t offset, uint32_t len) {
  uint32_t first, last;
  if (!page_span(offset, len, &first, &last)) return;
  for (uint32_t p = first; p <= last; ++p) bit_clear(g_overlay_watch_bitmap, p);
}

uint32_t overlay_watch_pagegen_sum(uint32_t offset, uint32_t len) {
  uint32_t first, last, sum = 0;
  if (!page_span(offset, len, &first, &last)) return 0;
  for (uint32_t p = first; p <= last; ++p) sum += overlay_page_gen[p];
  return sum;
}

void overlay_watch_note_write(uint32_t offset, uint32_t size) {
  uint32_t page = offset >> 12;
  if (page >= (g_psx_ram_size >> 12)) return;
  if (bit_test(g_dirty_ram_exec_page_bitmap, page)) clear_evidence_page(page);
  if (bit_test(g_overlay_watch_bitmap, page)) {
    ++overlay_page_gen[page];
    module_hook::note_code_write();
    module_hook::active_write_check(offset, size);
  }
}

void dirty_ram_note_low_store(uint32_t offset) {
  uint32_t bit = 1u << (offset >> 12);
  if (!(dirty_ram_bitmap[0] & bit)) {
    dirty_ram_bitmap[0] |= bit;
    ++g_dirty_ram_code_gen;
  }
}

void dirty_ram_note_text_store(uint32_t offset, uint32_t value, uint32_t size) {
  if (!text_ref_image || offset < text_ref_lo || uint64_t(offset) + size > g_text_ref_hi) return;
  uint32_t old = 0;
  std::memcpy(&old, text_ref_image + (offset - text_ref_lo), size);
  uint32_t mask = size == 4 ? 0xFFFFFFFFu : (size == 2 ? 0xFFFFu : 0xFFu);
  if ((old & mask) != (value & mask)) bit_set(text_modified_bitmap, offset >> 12);
}

void dirty_ram_set_bitmap_words(const uint32_t *words, uint32_t count) {
  std::memset(dirty_ram_bitmap, 0, sizeof(dirty_ram_bitmap));
  if (words) {
    uint32_t n = std::min(count, dirty_ram_get_bitmap_word_count());
    std::memcpy(dirty_ram_bitmap, words, n * sizeof(uint32_t));
  }
  ++g_dirty_ram_code_gen;
}

void dirty_ram_text_guard_resync_after_restore(void) { rederive_modified(); }

void overlay_watch_invalidate_after_ram_restore(void) {
  for (uint32_t &g : overlay_page_gen) ++g;
  module_hook::note_code_write();
  rederive_modified();
  psx_kernel_bless_revoke_all(0);
  module_hook::resync_validation_after_restore();
}

void dirty_ram_reset_for_boot(void) {
  std::memset(dirty_ram_bitmap, 0, sizeof(dirty_ram_bitmap));
  std::memset(text_modified_bitmap, 0, sizeof(text_modified_bitmap));
  std::memset(text_diverged_bitmap, 0, sizeof(text_diverged_bitmap));
  std::memset(g_overlay_watch_bitmap, 0, sizeof(g_overlay_watch_bitmap));
  g_text_diverged_pages = 0;
  std::memset(overlay_page_gen, 0, sizeof(overlay_page_gen));
  std::memset(g_dirty_ram_exec_page_bitmap, 0, sizeof(g_dirty_ram_exec_page_bitmap));
  uint32_t *planes[5] = {g_dirty_ram_exec_pc_bitmap, g_dirty_ram_dispatch_pc_bitmap, g_dirty_ram_dispatch_seg_bitmap[0],
                         g_dirty_ram_dispatch_seg_bitmap[1], g_dirty_ram_dispatch_seg_bitmap[2]};
  for (uint32_t *plane : planes)
    if (plane) std::memset(plane, 0, PSX_EVIDENCE_WORDS * sizeof(uint32_t));
  ++g_dirty_ram_code_gen;
}

uint32_t dirty_ram_get_bitmap(void) { return dirty_ram_bitmap[0]; }
uint32_t dirty_ram_get_bitmap_word(uint32_t index) { return index < 64 ? dirty_ram_bitmap[index] : 0; }
uint32_t dirty_ram_get_bitmap_word_count(void) { return ((g_psx_ram_size >> 12) + 31) >> 5; }
uint32_t dirty_ram_text_modified_bitmap_word(uint32_t index) { return index < 64 ? text_modified_bitmap[index] : 0; }
uint32_t dirty_ram_text_diverged_bitmap_word(uint32_t index) { return index < 64 ? text_diverged_bitmap[index] : 0; }
uint32_t dirty_ram_text_diverged_pages(void) { return g_text_diverged_pages; }
uint64_t dirty_ram_text_native_blocked(void) { return g_text_native_blocked; }
uint32_t dirty_ram_text_foreign_pages(void) { return g_text_foreign_pages; }

void dirty_ram_text_exact_mismatch_stats(uint64_t *count, uint32_t last[5]) {
  if (count) *count = g_text_exact_mismatches;
  if (last) {
    last[0] = g_text_exact_last_range_lo;
    last[1] = g_text_exact_last_range_len;
    last[2] = g_text_exact_last_mismatch;
    last[3] = g_text_exact_last_live;
    last[4] = g_text_exact_last_ref;
  }
}

void dirty_ram_forget_text_image_for_tests(void) {
  text_ref_image = nullptr;
  text_ref_lo = 0;
  g_text_ref_hi = 0;
}

void dirty_ram_reset_env_cache_for_tests(void) {
  s_force_interp = -1;
  s_shellwin_interp = -1;
}

}  // extern "C"
