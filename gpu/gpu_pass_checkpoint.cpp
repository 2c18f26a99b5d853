// Render-pass checkpoint: the GPU registers saved around a pass that re-runs
// guest code to draw an extra view, restored afterwards so that the guest
// sees nothing of it, and a hash that shows whether the restore was exact.
#include <cstring>
#include <vector>

#include "gpu/gpu_internal.h"
#include "gpu/gpu_snapshot.h"
#include "gpu/gr_backend.h"
#include "gpu/pst_cursor.h"
#include "gpu/ws_config.h"
#include "gpu/ws_scene.h"

using namespace gpu_core;

namespace {

constexpr uint32_t kPassBytes = 512;

uint8_t s_pass_regs[kPassBytes];
uint32_t s_pass_regs_len = 0;
int32_t s_pass_poll_count = 0;
// The widescreen presentation state (classification, backdrop scan, tags),
// sized on the first save.
std::vector<uint8_t> s_pass_ws;

// The main part in `buffer` (zeroed first, so bytes the emitter does not
// write are always zero); the section size, or 0 when it does not fit.
uint32_t emit_registers(uint8_t* buffer) {
  const uint32_t size = gpu_snapshot_bytes();
  if (size > kPassBytes) return 0;
  std::memset(buffer, 0, kPassBytes);
  PstCursor c = pst_buffer_cursor(buffer, size);
  return gpu_snapshot_emit_main(&c) ? size : 0;
}

}  // namespace

extern "C" {

int gpu_pass_checkpoint_save(void) {
  const uint32_t size = emit_registers(s_pass_regs);
  if (size == 0) return 0;
  s_pass_regs_len = size;
  s_pass_poll_count = gpustat_poll_count;
  s_pass_ws.resize(gpu_ws_presentation_size());
  gpu_ws_presentation_copy(s_pass_ws.data());
  return 1;
}

void gpu_pass_checkpoint_restore(void) {
  if (s_pass_regs_len == 0) return;
  gpu_snapshot_assign_main(s_pass_regs);
  gpustat_poll_count = s_pass_poll_count;
  gr_set_texture_window(uint32_t(texture_window_value));
  gr_set_draw_area(draw_area_left, draw_area_top, draw_area_right, draw_area_bottom);
  gr_set_draw_offset(draw_offset_x, draw_offset_y);
  gr_set_mask_bits(set_mask_bit, check_mask_bit);
  gr_set_dither(dither_enabled);
  gpu_ws_presentation_restore(s_pass_ws.data());
  ws_nw_sync_target();
  s_pass_regs_len = 0;
}

uint64_t gpu_pass_state_hash(void) {
  uint8_t scratch[kPassBytes];
  const uint32_t size = emit_registers(scratch);
  if (size == 0) return 0;
  constexpr uint64_t kPrime = 0x100000001B3ull;
  uint64_t h = 0x14650FB0739D0383ull;
  for (uint32_t i = 0; i < size; ++i) h = (h ^ scratch[i]) * kPrime;
  return (h ^ uint64_t(uint32_t(gpustat_poll_count))) * kPrime;
}

}  // extern "C"
