// Guest isolation during render passes: the store filter decides what a
// pass may change, the device-read fence refuses reads of devices the
// checkpoint does not hold (aborting the span), and the VRAM policy with its
// journal keeps writes outside the pass rectangle undoable.
#include "framegen/render_pass.h"

#include "framegen/render_pass_transaction.h"

#include "core/cycles.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

extern "C" {

static bool is_refused_device(uint32_t a) {
  return (a >= 0x1F801040u && a <= 0x1F80105Fu) ||  // SIO
         (a >= 0x1F801800u && a <= 0x1F80180Fu) ||  // CD-ROM
         (a >= 0x1F801820u && a <= 0x1F801827u) ||  // MDEC
         (a >= 0x1F801C00u && a <= 0x1F801FFFu);    // SPU
}

int render_pass_mmio_read_allowed(uint32_t address, int width) {
  if (!g_psx_render_pass_active) return 1;
  if (!is_refused_device(address & 0x1FFFFFFFu)) return 1;
  // Counts the read and, inside a span, jumps back to the transaction; the
  // bus answers 0 without touching the device otherwise.
  render_pass_device_read_refused(address, width);
  return 0;
}

namespace {

void store_bytes(uint8_t *base, uint32_t mask, uint32_t offset, uint32_t value, uint32_t size) {
  for (uint32_t k = 0; k < size; ++k) base[(offset + k) & mask] = static_cast<uint8_t>(value >> (8 * k));
}

// Device stores a pass may make, else the drop reason.
int device_store_verdict(uint32_t phys, uint32_t value, uint32_t size) {
  if (phys == 0x1F801070u || phys == 0x1F801074u) return -1;  // I_STAT, I_MASK
  if (phys == 0x1F8010F0u || phys == 0x1F8010F4u) return -1;  // DMA control, interrupt
  if ((phys >= 0x1F8010A0u && phys <= 0x1F8010AFu) ||         // DMA channel 2
      (phys >= 0x1F8010E0u && phys <= 0x1F8010EFu))           // DMA channel 6
    return -1;
  if (phys >= 0x1F801080u && phys <= 0x1F8010FFu) return kRenderPassDropDma;
  if (phys >= 0x1F801810u && phys <= 0x1F801817u) {
    if (size != 4) return kRenderPassDropGpu;
    if (phys == 0x1F801810u) return -1;
    const uint32_t command = value >> 24;
    if (phys == 0x1F801814u && (command == 0x04u || command == 0x10u)) return -1;
    return kRenderPassDropGpu;
  }
  if (phys >= 0x1F801C00u && phys <= 0x1F801FFFu) return kRenderPassDropSpu;
  if (phys >= 0x1F801800u && phys <= 0x1F801803u) return kRenderPassDropCdrom;
  if (phys >= 0x1F801100u && phys <= 0x1F80112Fu) return kRenderPassDropTimers;
  return kRenderPassDropOther;
}

}  // namespace

int render_pass_mmio_class(uint32_t address, uint32_t value, uint32_t size) {
  if (address > 0xBFFFFFFFu) return kRenderPassDropOther;
  const uint32_t phys = address & 0x1FFFFFFFu;
  if (phys < 0x1F801000u || phys > 0x1F803FFFu) return kRenderPassDropOther;
  return device_store_verdict(phys, value, size);
}

int render_pass_store_to(const RenderPassStoreContext *ctx, uint32_t address, uint32_t value, uint32_t size) {
  if (ctx->isolated) return -1;
  if (address > 0xBFFFFFFFu) return kRenderPassDropOther;
  const uint32_t phys = address & 0x1FFFFFFFu;
  if (phys < 0x00800000u) {
    if (!ctx->ram || ctx->ram_size == 0) return kRenderPassDropOther;
    store_bytes(ctx->ram, ctx->ram_size - 1, phys & (ctx->ram_size - 1), value, size);
    return -1;
  }
  if (phys >= 0x1F800000u && phys < 0x1F800000u + ctx->scratchpad_size) {
    store_bytes(ctx->scratchpad, ctx->scratchpad_size - 1, phys - 0x1F800000u, value, size);
    return -1;
  }
  if (phys < 0x1F801000u || phys > 0x1F802FFFu) return kRenderPassDropOther;
  const int verdict = device_store_verdict(phys, value, size);
  if (verdict < 0 && ctx->mmio_write) ctx->mmio_write(address, value, static_cast<int>(size));
  return verdict;
}

void framegen_fill_machine_hooks(void) {
  g_psx_render_pass_hooks.mmio_read_allowed = render_pass_mmio_read_allowed;
  g_psx_render_pass_hooks.store_to = render_pass_store_to;
}

namespace {

bool rect_inside(int x, int y, int w, int h, int ox, int oy, int ow, int oh) {
  return x >= ox && y >= oy && x + w <= ox + ow && y + h <= oy + oh;
}

}  // namespace

int render_pass_vram_policy(const RenderPassJournal *journal, int px, int py, int pw, int ph, int vram_w, int vram_h,
                            int journal_allowed, int *x, int *y, int *w, int *h) {
  if (!x || !y || !w || !h) return kRenderPassVramRefuse;
  if (*w <= 0 || *h <= 0) return kRenderPassVramAllow;
  if (*x < 0) {
    *w += *x;
    *x = 0;
  }
  if (*y < 0) {
    *h += *y;
    *y = 0;
  }
  if (*x + *w > vram_w) *w = vram_w - *x;
  if (*y + *h > vram_h) *h = vram_h - *y;
  if (*w <= 0 || *h <= 0) return kRenderPassVramAllow;
  if (rect_inside(*x, *y, *w, *h, px, py, pw, ph)) return kRenderPassVramAllow;
  if (!journal_allowed || !journal) return kRenderPassVramRefuse;
  const int count = std::clamp(journal->count, 0, int(kRenderPassJournalEntries));
  for (int i = 0; i < count; ++i) {
    const RenderPassJournalEntry &e = journal->entries[i];
    if (rect_inside(*x, *y, *w, *h, e.x, e.y, e.w, e.h)) return kRenderPassVramAllow;
  }
  if (count >= kRenderPassJournalEntries) return kRenderPassVramRefuse;
  if (count == kRenderPassJournalEntries - 1) {
    *x = 0;
    *y = 0;
    *w = vram_w;
    *h = vram_h;
  }
  return kRenderPassVramJournal;
}

int render_pass_journal_add(RenderPassJournal *journal, const uint16_t *vram, int stride, int x, int y, int w, int h) {
  if (!journal || !vram || w <= 0 || h <= 0 || x < 0 || y < 0 || x + w > stride) return -1;
  if (journal->count < 0 || journal->count >= kRenderPassJournalEntries) return -1;
  RenderPassJournalEntry &e = journal->entries[journal->count];
  const uint32_t need = uint32_t(w) * uint32_t(h);
  if (e.capacity < need) {
    auto *grown = static_cast<uint16_t *>(std::realloc(e.pixels, size_t(need) * sizeof(uint16_t)));
    if (!grown) return -1;
    e.pixels = grown;
    e.capacity = need;
  }
  for (int row = 0; row < h; ++row)
    std::memcpy(e.pixels + size_t(row) * w, vram + size_t(y + row) * stride + x, size_t(w) * sizeof(uint16_t));
  e.x = x;
  e.y = y;
  e.w = w;
  e.h = h;
  return journal->count++;
}

void render_pass_journal_rollback(RenderPassJournal *journal, uint16_t *vram, int stride) {
  if (!journal) return;
  const int count = std::clamp(journal->count, 0, int(kRenderPassJournalEntries));
  for (int i = count - 1; vram && i >= 0; --i) {
    const RenderPassJournalEntry &e = journal->entries[i];
    for (int row = 0; row < e.h; ++row)
      std::memcpy(vram + size_t(e.y + row) * stride + e.x, e.pixels + size_t(row) * e.w,
                  size_t(e.w) * sizeof(uint16_t));
  }
  journal->count = 0;
}

void render_pass_journal_free(RenderPassJournal *journal) {
  if (!journal) return;
  for (RenderPassJournalEntry &e : journal->entries) {
    std::free(e.pixels);
    e = RenderPassJournalEntry{};
  }
  journal->count = 0;
}

}  // extern "C"
