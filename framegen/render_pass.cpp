// Render passes, least form until frame generation is built: no pass ever
// arms an abort point, so a refused device read simply answers 0. The store
// filter is complete: it decides what a pass may change.
#include "framegen/render_pass.h"

#include "core/cycles.h"

extern "C" {

static bool is_refused_device(uint32_t a) {
  return (a >= 0x1F801040u && a <= 0x1F80105Fu) ||  // SIO
         (a >= 0x1F801800u && a <= 0x1F80180Fu) ||  // CD-ROM
         (a >= 0x1F801820u && a <= 0x1F801827u) ||  // MDEC
         (a >= 0x1F801C00u && a <= 0x1F801FFFu);    // SPU
}

int render_pass_mmio_read_allowed(uint32_t address, int) {
  if (!g_psx_render_pass_active) return 1;
  return is_refused_device(address & 0x1FFFFFFFu) ? 0 : 1;
}

namespace {

void store_bytes(uint8_t *base, uint32_t mask, uint32_t offset, uint32_t value, uint32_t size) {
  for (uint32_t k = 0; k < size; ++k) base[(offset + k) & mask] = static_cast<uint8_t>(value >> (8 * k));
}

// Device stores a pass may make, else the drop reason.
int device_store_verdict(uint32_t phys, uint32_t value, uint32_t size) {
  if (phys == 0x1F801070u || phys == 0x1F801074u) return -1;                 // I_STAT, I_MASK
  if (phys == 0x1F8010F0u || phys == 0x1F8010F4u) return -1;                 // DMA control, interrupt
  if ((phys >= 0x1F8010A0u && phys <= 0x1F8010AFu) ||                          // DMA channel 2
      (phys >= 0x1F8010E0u && phys <= 0x1F8010EFu))                            // DMA channel 6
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

// No local-view pass is drawn yet.
int psx_mod_local_view_scope(void) { return 0; }

}  // extern "C"
