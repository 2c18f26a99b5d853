// Code-change tracking: which RAM pages may still run compiled code.
#pragma once

#include <cstdint>

#include "core/interp_dispatch.h"

extern "C" {

extern uint32_t g_dirty_ram_code_gen;
extern uint32_t g_text_image_lo;
extern uint32_t g_overlay_region_floor;
extern uint64_t g_text_native_blocked;
extern uint64_t g_text_exact_mismatches;

// Pages holding code of loaded compiled modules, and the end of the
// registered text image (0 while none is registered). The bus reads both to
// skip the bookkeeping calls for stores that cannot concern them.
extern uint32_t g_overlay_watch_bitmap[64];
extern uint32_t g_text_ref_hi;

inline bool overlay_watch_store_matters(uint32_t offset) {
  uint32_t page = offset >> 12;
  return (((g_overlay_watch_bitmap[page >> 5] | g_dirty_ram_exec_page_bitmap[page >> 5]) >>
           (page & 31)) & 1) != 0;
}

int dirty_ram_is_dirty(uint32_t address);
int dirty_ram_text_native_ok(uint32_t offset);
int dirty_ram_text_native_ok_ranges_from(const uint32_t *pairs, uint32_t count);
int dirty_ram_text_native_ok_ranges(const uint32_t *pairs, uint32_t count);
void dirty_ram_mark_executable_range(uint32_t offset, uint32_t len);
void dirty_ram_clear_image_baseline(void);
int dirty_ram_register_text_image(uint32_t lo, uint8_t *image, uint32_t size);
int dirty_ram_text_image_registered(void);
int dirty_ram_text_image_range(uint32_t *lo, uint32_t *hi);
int dirty_ram_text_note_source_image(const uint8_t *data, uint32_t lo, uint32_t size,
                                     const uint32_t *page_crcs, uint32_t crc_count,
                                     uint32_t source_lo, uint32_t source_size,
                                     uint32_t *first_foreign);
void dirty_ram_text_bless(uint32_t offset, const void *bytes, uint32_t len);

void overlay_watch_set_range(uint32_t offset, uint32_t len);
void overlay_watch_clear_range(uint32_t offset, uint32_t len);
uint32_t overlay_watch_pagegen_sum(uint32_t offset, uint32_t len);
void overlay_watch_note_write(uint32_t offset, uint32_t size);

void dirty_ram_set_bitmap_words(const uint32_t *words, uint32_t count);
void dirty_ram_text_guard_resync_after_restore(void);
void overlay_watch_invalidate_after_ram_restore(void);
void dirty_ram_reset_for_boot(void);

// Called by the bus for RAM stores in the first 64 KiB.
void dirty_ram_note_low_store(uint32_t offset);
// Called by the bus for a RAM store that lands inside the text image.
void dirty_ram_note_text_store(uint32_t offset, uint32_t value, uint32_t size);

uint32_t dirty_ram_get_bitmap(void);
uint32_t dirty_ram_get_bitmap_word(uint32_t index);
uint32_t dirty_ram_get_bitmap_word_count(void);
uint32_t dirty_ram_text_modified_bitmap_word(uint32_t index);
uint32_t dirty_ram_text_diverged_bitmap_word(uint32_t index);
uint32_t dirty_ram_text_diverged_pages(void);
uint64_t dirty_ram_text_native_blocked(void);
uint32_t dirty_ram_text_foreign_pages(void);
void dirty_ram_text_exact_mismatch_stats(uint64_t *count, uint32_t last[5]);

// Test support: forget the cached PSX_FORCE_INTERP / PSX_SHELLWIN_INTERP,
// and forget a registered text image whose bytes are about to go away.
void dirty_ram_reset_env_cache_for_tests(void);
void dirty_ram_forget_text_image_for_tests(void);

}  // extern "C"
