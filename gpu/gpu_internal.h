// GPU core internals shared by its source files: the register file, the GP0
// collector and the VRAM transfer cursors. Emulation thread only.
#pragma once

#include <cstdint>

#include "gpu/gpu.h"

namespace gpu_core {

extern uint16_t vram[kVramWidth * kVramHeight];

// Register file (owned by gpu.cpp).
extern int32_t texpage_x, texpage_y, semi_transparency, texpage_colors;
extern int32_t dither_enabled, draw_to_display, set_mask_bit, check_mask_bit;
extern int32_t interlace_field, reverse_flag;
// The draw mode's bits beyond GPUSTAT's first eleven: bit 0 textures disabled
// (GPUSTAT bit 15, from E1h bit 11); bit 1 GP1(09h) allows E1h to set bit 0;
// bits 2 and 3 the textured rectangles' X and Y flips (E1h bits 12 and 13).
extern int32_t texture_disable;
extern int32_t hres1, hres2, vres, video_mode, display_depth, vertical_interlace, display_disabled;
extern int32_t irq1_flag, dma_direction, lcf;
extern int32_t display_area_x, display_area_y;
extern int32_t draw_area_left, draw_area_top, draw_area_right, draw_area_bottom;
extern int32_t draw_offset_x, draw_offset_y;
extern int32_t texture_window_value;
extern int32_t gpuread_latch, gpuread_data_last;
extern int32_t ws_fb_base[4];
extern int32_t ws_fb_n;

// GP0 collector (gp0_intake.cpp): 0 idle, 1 collecting, 2 streaming an
// upload, 3 monochrome polyline, 4 shaded polyline.
extern int32_t gp0_state;
extern uint32_t gp0_cmd_buf[16];
extern int32_t gp0_words_collected, gp0_words_needed;
extern uint32_t gp0_next_source_addr, gp0_cmd_source_addr;
extern int16_t gp0_ot_rank;
extern uint64_t gp0_write_count;

// Polyline progress (gp0_intake.cpp): colour, previous vertex (drawing
// offset applied) and colour, semi-transparency, and how far the vertex
// sequence has come (0 none, 1..3 as the mono and shaded walks count).
extern uint16_t polyline_color, polyline_prev_c;
extern int32_t polyline_prev_x, polyline_prev_y;
extern int32_t polyline_semi_trans, polyline_has_prev;

// VRAM transfer cursors (vram_transfer.cpp): the upload rectangle, its next
// pixel and the data words still expected; the read rectangle and cursor.
extern uint16_t vram_write_x, vram_write_y, vram_write_w, vram_write_h, vram_write_col, vram_write_row;
extern int32_t vram_write_remaining;
extern int32_t vram_read_on;
extern uint16_t vram_read_x, vram_read_y, vram_read_w, vram_read_h, vram_read_col, vram_read_row;

// Display ranges and the GPUSTAT poll counter (gpu.cpp).
extern int32_t h_display_x1, h_display_x2, v_display_y1, v_display_y2;
extern int32_t gpustat_poll_count;

// Timed command queue and draw-time credit (gpu_queue.cpp).
struct GpuQueue {
  uint32_t words[16];
  uint32_t source_addrs[16];
  uint32_t ot_ranks[16];
  int32_t count;
  int32_t credit;
  uint64_t clock;
};
extern GpuQueue gpu_queue;
extern int32_t source_gpu_queue_enabled, source_gpu_config;
extern int32_t gpu_walk_quad_pending, gpu_walk_quad_floor, gpu_queue_quad_second;
extern int32_t source_ll_polyline_vertices, source_ll_incomplete_terminator;
extern int32_t gpu_draw_timing_on, gpu_draw_credit;
extern uint64_t gpu_draw_cycle, gpu_dma_resume_at;
// Empties the queue, zeroes both credits and the quad state, and dates both
// clocks now (init, resets, GP1(00) and GP1(01)).
void gpu_queue_reset();

// Per-command statistics (gp0_intake.cpp).
extern uint32_t gp0_opcode_count[256];
extern uint64_t gp0_nop_count, gp0_fill_count, gp0_draw_count, gp0_copy_count, gp0_env_count;

// Whole collector, polyline and transfer state back to idle (resets).
void gp0_reset_collector();
// GP1(01): the collector idles and an upload in progress is abandoned.
void gp0_abort_command();

// VRAM transfers (vram_transfer.cpp).
void vram_transfer_reset();
// Drops an upload in progress without committing it (reads go on).
void vram_upload_abandon();
void gp0_begin_cpu_to_vram(const uint32_t* words);
void gp0_begin_vram_to_cpu(const uint32_t* words);
void gp0_upload_word(uint32_t word);
bool vram_read_active();
uint32_t vram_read_next_word();

// 15-bit colour of a 24-bit command colour.
inline uint16_t color15(uint32_t word) {
  return uint16_t(((word >> 3) & 31) | ((word >> 11) & 31) << 5 | ((word >> 19) & 31) << 10);
}

}  // namespace gpu_core

extern "C" {

// Words per GP0 command byte: 1..12, -1 for polylines, 0 for refused codes.
int gp0_command_word_count(uint32_t cmd);
int gpu_gp0_command_word_count(uint32_t cmd);
// The collector (also fed by a command queue).
void gpu_write_gp0_body(uint32_t word);
// Runs the complete command held in the command buffer.
void gp0_execute_command(void);
// The five widescreen view values of the command being executed.
void ws_view_packet(int32_t out[5]);
// -1, or the split-screen half a shared UI primitive is being drawn for.
extern int32_t ws_shared_ui_copy;
void gp0_dispatch_command(uint32_t command);

// Environment commands on the command buffer.
void gp0_exec_fill_rect(void);
void gp0_exec_draw_mode(void);
void gp0_exec_draw_area_tl(void);
void gp0_exec_draw_area_br(void);
void gp0_exec_draw_offset(void);

// Vertex decoding and the culling helpers of primitive decoding.
void parse_vertex(uint32_t word, int32_t* x, int32_t* y);
uint32_t ws_bg2d_host_packet(void);
int gpu_triangle_rejected(const int32_t xs[4], const int32_t ys[4], int a, int b);
int draw_area_out_bbox(const int32_t* xs, const int32_t* ys, int n);
int draw_area_wide_x_margin(void);
// Nonzero when the four vertices sit on the four corners of their bounding box.
int ws_axis_aligned_quad(const int32_t xs[4], const int32_t ys[4]);

// Faithful drawing of the cycle-faithful GPU service model (gpu_source.cpp):
// installs the dispatch sink and clears the faithful caches (GPU init).
void gpu_source_init(void);
// Draws one command the model hands back; its texture cost.
int32_t gpu_source_dispatch(const struct SourceGpuPacket* packet);

// Ends an upload: hands the rectangle to the renderer.
void gp0_commit_cpu_to_vram(void);
int gpu_dma_vram_upload_words(void);

}  // extern "C"

struct SourceGpuCommandState;
extern "C" {
// Cost of triangle 0 or 1 of the polygon command in the command buffer under
// a drawing context (only its drawing environment is read); -1 when the
// triangle's edges do not bound one of its lines.
int32_t source_gpu_command_polygon_cost(const SourceGpuCommandState* context, int triangle);
}
