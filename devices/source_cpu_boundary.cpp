// CPU step boundary of the cycle-faithful mode: it consumes the GPU service
// model's frame-return points (the frame count input routes count in),
// publishes the DMA machines' CPU read wait and keeps the CPU stalled, one
// cycle at a time, while a burst DMA machine halts it. Precise interrupt
// handoff and the boundary probes are not part of this build.
#include <cstdint>

#include "core/cpu_state.h"
#include "core/cycles.h"
#include "core/icache.h"
#include "devices/dma.h"
#include "devices/source_gpu_runtime.h"

extern "C" {

int source_gpu_frame_return_pending(void);
void source_gpu_frame_return_consume(uint64_t cycle);

uint32_t psx_cyc_dep_res_mask(uint32_t word) {
  enum : uint32_t { kRs = 1, kRt = 2, kRd = 4, kLink = 8 };
  const uint32_t op = word >> 26;
  uint32_t roles = 0;
  if (op == 0x00) {
    const uint32_t fn = word & 0x3Fu;
    if (fn == 0x00 || fn == 0x02 || fn == 0x03) roles = kRt | kRd;
    else if (fn == 0x04 || fn == 0x06 || fn == 0x07) roles = kRs | kRt | kRd;
    else if (fn == 0x08 || fn == 0x09) roles = kRs | kRd;
    else if (fn == 0x10 || fn == 0x12) roles = kRd;
    else if (fn == 0x11 || fn == 0x13) roles = kRs;
    else if (fn >= 0x18 && fn <= 0x1B) roles = kRs | kRt;
    else if ((fn >= 0x20 && fn <= 0x27) || fn == 0x2A || fn == 0x2B) roles = kRs | kRt | kRd;
  } else if (op == 0x01) {
    roles = kRs | (((word >> 16) & 0x1Eu) == 0x10u ? kLink : 0);
  } else if (op == 0x03) {
    roles = kLink;
  } else if (op == 0x04 || op == 0x05 || (op >= 0x08 && op <= 0x0E) || (op >= 0x28 && op <= 0x2B) || op == 0x2E) {
    roles = kRs | kRt;
  } else if (op == 0x06 || op == 0x07 || (op >= 0x20 && op <= 0x26)) {
    roles = kRs;
  } else if (op == 0x0F) {
    roles = kRt;
  }
  uint32_t mask = 0;
  if (roles & kRs) mask |= 1u << ((word >> 21) & 31u);
  if (roles & kRt) mask |= 1u << ((word >> 16) & 31u);
  if (roles & kRd) mask |= 1u << ((word >> 11) & 31u);
  if (roles & kLink) mask |= 1u << 31;
  return mask;
}

void source_gpu_cpu_boundary(CPUState *ctx, uint32_t pc, uint64_t cycle) {
  for (;;) {
    if (source_gpu_frame_return_pending()) source_gpu_frame_return_consume(cycle);
    dma_cpu_read_wait_boundary();
    if (!dma_cpu_source_halted()) return;
    // A COP2 instruction does not wait for the DMA halt.
    const uint32_t word = ctx && ctx->read_word ? ctx->read_word(pc) : 0;
    if ((word >> 26) == 0x12u) return;
    if (ctx) {
      psx_icache_fetch_miss(ctx, pc);
      uint8_t &absorb = ctx->load_shadow[ctx->shadow_reg < 33 ? ctx->shadow_reg : 32];
      if (absorb) {
        --absorb;
      } else {
        psx_advance_cycles_slow(1);
      }
    } else {
      psx_advance_cycles_slow(1);
    }
    psx_devices_service_to_now();
    cycle = psx_get_cycle_count();
  }
}

}  // extern "C"
