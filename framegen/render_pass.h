// Render passes (guest re-runs for extra views): the checks the bus asks.
#pragma once

#include <cstdint>

#include "core/framegen_hooks.h"

extern "C" {

// 1 when a device read may happen; inside a render pass device reads of the
// SIO, CD-ROM, MDEC and SPU are refused (0).
int render_pass_mmio_read_allowed(uint32_t address, int width);

// The store filter of a render pass: -1 when the store was performed (RAM,
// scratchpad, or an allowed device store handed to the callback) or went to
// the isolated cache; otherwise the reason it was dropped.
int render_pass_store_to(const RenderPassStoreContext *ctx, uint32_t address, uint32_t value, uint32_t size);

// Installs render_pass_mmio_read_allowed and render_pass_store_to in the
// bus's hooks (core/framegen_hooks.h); called once at start-up.
void framegen_fill_machine_hooks(void);

// The store filter's verdict for a device address alone: -1 passes through,
// else the drop reason (the I/O window and its mirror; everything else 5).
int render_pass_mmio_class(uint32_t address, uint32_t value, uint32_t size);

// VRAM writes outside a pass rectangle. The renderer's pass_refuse_write
// applies the policy to every fill, copy, poke and upload while a pass is
// open, journals what the policy allows (its CPU pixels here, its GPU backups
// beside) and rolls the journal back, newest first, when the pass ends.
enum : int {
  kRenderPassJournalEntries = 64,
  kRenderPassVramAllow = 0,
  kRenderPassVramJournal = 1,
  kRenderPassVramRefuse = 2,
};

struct RenderPassJournalEntry {
  int32_t x, y, w, h;  // VRAM pixels
  uint16_t *pixels;    // w * h saved pixels, row after row
  uint32_t capacity;   // pixels the buffer holds
};

struct RenderPassJournal {
  int32_t count;  // 0..64
  RenderPassJournalEntry entries[kRenderPassJournalEntries];
};

// Decides a write rectangle (clipped in place to the VRAM) against the pass
// rectangle: allow (inside the pass or an existing entry, or empty), journal,
// or refuse (journaling not allowed or the journal full). With 63 entries in
// use the rectangle widens to the whole VRAM so the last entry covers every
// later write.
int render_pass_vram_policy(const RenderPassJournal *journal, int px, int py, int pw, int ph, int vram_w, int vram_h,
                            int journal_allowed, int *x, int *y, int *w, int *h);
// Saves the pixels of the rectangle (stride in pixels); the new entry's index,
// or -1 (empty rectangle, journal full, no memory).
int render_pass_journal_add(RenderPassJournal *journal, const uint16_t *vram, int stride, int x, int y, int w, int h);
// Writes the saved pixels back, newest entry first, and empties the journal.
void render_pass_journal_rollback(RenderPassJournal *journal, uint16_t *vram, int stride);
// Frees every entry's buffer and empties the journal.
void render_pass_journal_free(RenderPassJournal *journal);

}  // extern "C"
