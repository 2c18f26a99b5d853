// Render passes (guest re-runs for extra views): the checks the bus asks.
#pragma once

#include <cstdint>

extern "C" {

// 1 when a device read may happen; inside a render pass device reads of the
// SIO, CD-ROM, MDEC and SPU are refused (0).
int render_pass_mmio_read_allowed(uint32_t address, int width);

// Where the store filter of a render pass puts what it lets through.
struct RenderPassStoreContext {
  uint8_t *ram;
  uint32_t ram_size;  // live RAM size (a power of two); addresses fold by it
  uint8_t *scratchpad;
  uint32_t scratchpad_size;  // 1024
  int isolated;              // the store went to the isolated cache
  void (*mmio_write)(uint32_t address, uint32_t value, int width);
};

// Drop reasons of the store filter.
enum : int {
  kRenderPassDropSpu = 0,
  kRenderPassDropCdrom = 1,
  kRenderPassDropTimers = 2,
  kRenderPassDropDma = 3,
  kRenderPassDropGpu = 4,
  kRenderPassDropOther = 5,
  kRenderPassDropReasons = 6,
};

// The store filter of a render pass: -1 when the store was performed (RAM,
// scratchpad, or an allowed device store handed to the callback) or went to
// the isolated cache; otherwise the reason it was dropped.
int render_pass_store_to(const RenderPassStoreContext *ctx, uint32_t address, uint32_t value, uint32_t size);

// The local-view scope of the render pass being drawn; 0 outside a
// local-view pass (local-view passes are not drawn yet: always 0).
int psx_mod_local_view_scope(void);

}  // extern "C"
