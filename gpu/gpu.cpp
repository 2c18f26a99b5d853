// GPU core: register file, GP1 control port, GPUSTAT/GPUREAD, display state.
#include "gpu/gpu.h"

#include <cstring>

namespace {

uint16_t vram[kVramWidth * kVramHeight];

int32_t video_mode = 0;
int32_t vertical_interlace = 0;
int32_t display_disabled = 1;
int32_t display_depth = 0;
int32_t gpuread_latch = 0;

}  // namespace

extern "C" {

void gpu_init(void) { gpu_reset_state(1); }

void gpu_set_power_on_video_mode(int pal) { video_mode = pal != 0 ? 1 : 0; }

void gpu_reset_state(int hard) {
  if (hard) std::memset(vram, 0, sizeof(vram));
  video_mode = 0;
  vertical_interlace = 0;
  display_depth = 0;
  display_disabled = 1;
  gpuread_latch = 0;
}

void gpu_write_gp1(uint32_t word) { (void)word; }

uint32_t gpu_read_gpustat(void) {
  return (1u << 26) | (1u << 28) | (uint32_t(display_disabled & 1) << 23) | (uint32_t(video_mode & 1) << 20) |
         (uint32_t(display_depth & 1) << 21) | (uint32_t(vertical_interlace & 1) << 22);
}

uint32_t gpu_read_gpuread(void) { return uint32_t(gpuread_latch); }

void gpu_set_gp0_source(uint32_t source) { (void)source; }

void gpu_write_gp0(uint32_t word) { (void)word; }

// The timed command queue is off: nothing to service, no event due.
void gpu_queue_service(void) {}
uint32_t gpu_queue_cycles_to_event(void) { return 0xFFFFFFFFu; }

void gpu_vblank_tick(void) {}
void gpu_vblank_flush_present(void) {}
void gpu_vblank_clear_deferred_present(void) {}

int gpu_video_standard_is_pal(void) { return video_mode & 1; }
int gpu_display_is_interlaced(void) { return vertical_interlace & 1; }
int gpu_display_is_depth24(void) { return display_depth & 1; }

uint16_t* gpu_get_vram(void) { return vram; }
uint16_t* gpu_get_vram_ptr(void) { return vram; }
uint32_t gpu_get_vram_bytes(void) { return uint32_t(sizeof(vram)); }

}  // extern "C"
