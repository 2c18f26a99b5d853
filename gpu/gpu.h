// GPU core: register file, GP1 control port, GPUSTAT/GPUREAD, display state
// and the CPU-side VRAM image.
#pragma once

#include <cstdint>

extern "C" {

// The displayed picture, computed on demand from the display registers.
struct GpuDisplayInfo {
  int32_t display_x;
  int32_t display_y;
  int32_t width;
  int32_t height;
  int32_t screen_height;
  int32_t screen_origin_y;
  int32_t clip_top;
  int32_t screen_offset_y;
  int32_t depth24;
  int32_t disabled;
};

constexpr int kVramWidth = 1024;
constexpr int kVramHeight = 512;

// Start-up and reset.
void gpu_init(void);
void gpu_set_power_on_video_mode(int pal);
void gpu_reset_state(int hard);

// Guest ports.
void gpu_write_gp1(uint32_t word);
uint32_t gpu_read_gpustat(void);
uint32_t gpu_read_gpuread(void);
void gpu_set_gp0_source(uint32_t source);
void gpu_write_gp0(uint32_t word);

// Timed command queue (device service).
void gpu_queue_service(void);
uint32_t gpu_queue_cycles_to_event(void);
int gpu_queue_has_space(void);
// The same with the clock at device time `base` (the drawing timer resumes
// DMA at an absolute cycle).
uint32_t gpu_queue_cycles_to_event_from(uint64_t base);
int gpu_queue_has_space_at(uint64_t base);
// Whether a linked-list walk may go on (the quad floor of the queue model).
int gpu_dma_walk_ready(void);
// Collector readiness for the cycle-faithful DMA walker: 1 idle, 0 inside a
// monochrome polyline with two vertices, -1 outside the walker's profile.
int gpu_dma_source_ll_ready(void);
// Draw timing without a queue (configuration); returns the new state 0/1.
int gpu_set_draw_timing(int flag);
int gpu_draw_timing(void);
// Cost in draw-credit units of the command held in the command buffer; also
// sets the cost of a quad's second triangle.
int32_t gpu_queue_command_cost(void);

// VBlank and the present it triggers.
void gpu_vblank_tick(void);
void gpu_vblank_flush_present(void);
void gpu_vblank_clear_deferred_present(void);

// Display state getters.
int gpu_video_standard_is_pal(void);
int gpu_display_is_interlaced(void);
int gpu_display_is_depth24(void);
// Video clocks per dot of the horizontal resolution: 10, 8, 7, 5 or 4 for
// 256, 320, 368, 512 or 640 pixels.
int gpu_display_dot_divider(void);

// VRAM image (1024 x 512 pixels of 16 bits, row-major).
uint16_t* gpu_get_vram(void);
uint16_t* gpu_get_vram_ptr(void);
uint32_t gpu_get_vram_bytes(void);

}  // extern "C"

extern "C" {
void gpu_get_display_info(GpuDisplayInfo* out);
void gpu_get_crtc_debug(int* x1, int* x2, int* y1, int* y2, int* hres1, int* hres2);
// Six ints: left, top, right, bottom, offset x, offset y.
void gpu_get_draw_area(int* out6);
// Row parity the rasterizer skips while an interlaced 480-line picture draws
// one field, else -1.
int gpu_raster_skipped_row(void);
void gpu_observer_video_state(uint32_t* out5);
uint16_t gpu_vram_peek(uint32_t x, uint32_t y);
// Recent distinct display-start X values, oldest first; returns the count.
int gpu_display_start_list(int32_t out[4]);
uint32_t gpu_pollhack_fire_count(void);
}

extern "C" {
// Data words an upload in progress still expects (DMA block sizing).
int gpu_dma_vram_upload_words(void);
// Words of a GP0 command byte: 1..12, -1 for polylines, 0 for refused codes.
int gpu_gp0_command_word_count(uint32_t cmd);

// Debug history of CPU-to-VRAM uploads (the first 128) and VRAM-to-CPU reads
// (the last 256). Each reader answers 0 for an index out of range.
int gpu_get_a0_count(void);
int gpu_get_a0_history(int i, int* x, int* y, int* w, int* h, uint32_t* first, uint32_t* second, uint32_t* count);
int gpu_get_a0_extra(int i, uint32_t* function, uint32_t* sp, uint32_t* ra, uint32_t* s1, uint32_t stack[10]);
int gpu_get_a0_src(int i, uint32_t* s2, uint32_t* a0, uint32_t* a1, uint32_t* frame);
uint64_t gpu_get_c0_total(void);
int gpu_get_c0_count(void);
int gpu_get_c0_history(int i, int* x, int* y, int* w, int* h, uint32_t* function, uint32_t* sp, uint32_t* s1,
                       uint32_t* first, uint32_t* second, uint32_t* count);
uint32_t gpu_get_c0_frame(int i);
}
