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
extern int32_t interlace_field, reverse_flag, texture_disable;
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

// Ends an upload: hands the rectangle to the renderer.
void gp0_commit_cpu_to_vram(void);
int gpu_dma_vram_upload_words(void);

}  // extern "C"
