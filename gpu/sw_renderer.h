// Software rasterizer: the "software" renderer table and the direct entry
// points the hardware renderers and the GPU core call by name.
#pragma once

#include <cstdint>

extern "C" {

// State.
void sw_renderer_init(uint16_t* vram);
void sw_renderer_rebind_vram(uint16_t* vram);
void sw_renderer_set_scale(int scale);
int sw_renderer_scale(void);
int sw_set_texture_filter(int on);
int sw_texture_filter(void);
void sw_set_semi_transparency(int enable, int mode);
void sw_set_mask_bits(int set_bit, int check_bit);
void sw_set_texture_window(uint32_t word);
void sw_set_color_modulation(int r, int g, int b, int raw);
void sw_set_precise_triangle(int enable, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
void sw_set_perspective_triangle(int enable, float q0, float q1, float q2);
uint32_t sw_perspective_triangle_count(void);
void sw_set_faithful_authority(int on);
int sw_faithful_authority(void);
void sw_set_draw_area(int left, int top, int right, int bottom);
void sw_get_draw_area(int* left, int* top, int* right, int* bottom);
void sw_set_draw_offset(int x, int y);

// The high-resolution copy of VRAM (null at scale 1) and its size.
const uint16_t* sw_hires_surface(int* width, int* height);

// Semi-transparent blend of two VRAM pixels by mode 0-3 (result bit 15 clear;
// any other mode returns the source AND 0x7FFF).
uint16_t blend_pixels(uint16_t dest, uint16_t src, int mode);

// Texture lookup (reads the bound VRAM image).
uint16_t texel_fetch(int u, int v, uint16_t tpage, uint16_t clut_x, uint16_t clut_y);
uint16_t texel_fetch_bilinear(uint16_t tpage, uint16_t clut_x, uint16_t clut_y, float u, float v);
void sw_tri_uv_limits(const int32_t xs[3], const int32_t ys[3], const int32_t us[3], const int32_t vs[3]);
void sw_rect_uv_limits(int u, int v, int du, int dv);
void sw_uv_limits(int32_t out[4]);

// Triangles (coordinates include the drawing offset).
void sw_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t color);
void sw_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2, uint16_t c2);
void sw_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                               int v2, uint16_t clut_x, uint16_t clut_y, uint16_t tpage);
void sw_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                      uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, uint16_t clut_x,
                                      uint16_t clut_y, uint16_t tpage, int raw);

// Rectangles and lines (drawing coordinates, offset included).
void sw_draw_flat_rect(int x, int y, int w, int h, uint16_t color);
void sw_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y, uint16_t tpage);
void sw_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                  uint16_t clut_y, uint16_t tpage);
void sw_draw_line(int x0, int y0, int x1, int y1, uint16_t color);
void sw_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1);

// VRAM operations on raw VRAM coordinates (wrapping at 1024 x 512).
void sw_fill_rect(int x, int y, int w, int h, uint16_t color);
void sw_copy_rect(int sx, int sy, int dx, int dy, int w, int h);
void sw_vram_write(int x, int y, uint16_t pixel);
uint16_t sw_vram_read(int x, int y);
void sw_vram_transfer_in(int x, int y, int w, int h, const uint16_t* pixels);
void sw_vram_transfer_out(int x, int y, int w, int h, uint16_t* pixels);

// Display readout into 0xFFRRGGBB pixels; returns the pixel count.
int sw_render_display(uint32_t* dest, int pitch_bytes, int x, int y, int w, int h);
int sw_render_display_hires(uint32_t* dest, int pitch_bytes, int x, int y, int w, int h);

// Widescreen surfaces.
void sw_wide_configure(int width, int offset);
void sw_wide_set_view(int enabled, int shift, int pad_left, int pad_right);
void* sw_wide_set_target(int base);
void sw_wide_disable_target(void);
void* sw_wide_clear(int base, int y, int height, uint16_t color);
void sw_wide_clear_margins(int base, int y, int height, uint16_t color, int flags);
int sw_render_wide_display(uint32_t* dest, int pitch_bytes, int base, int y, int height);
int sw_wide_dump_full(uint32_t* dest, uint32_t capacity, int* width, int* height, int base);
void sw_wide_feedback_rect(int source_base, int sx, int sy, int x, int y, int w, int h, int r, int g, int b, int raw,
                           int mode);
int sw_wide_width(void);
void sw_wide_emit_tile(int band_y, int x, int y, int u, int v, int clut_x, int clut_y, int tpage, uint32_t colour24,
                       int semi, int mode, int raw);

// Backdrop stretch settings of the widescreen surface.
extern int32_t g_ws_bd_stretch_on;
extern int32_t g_ws_bd_stretch_pct;
// Extent test of backdrop primitives: tolerance in pixels (phase mode 0) and
// the mode (1: the GPU-side classification decides; 0: the x extent within
// the wide target's span widened by the tolerance, untagged).
extern int32_t g_ws_bd_phase_thresh;
extern int32_t g_ws_bd_phase_mode;
// The wide target: {current (0/1), base x, width, offset}.
void sw_wide_target_state(int out[4]);

}  // extern "C"

// Texel ranges shared by the filter limits and the texture-dump observer.
// Triangle: min and max of the three coordinates, narrowed by one texel on
// the far side of an axis-aligned mapping unless `plain` (perspective), then
// wrapped to a page. Span: the range from `first` to `second`.
void texel_range_triangle(const int32_t xs[3], const int32_t ys[3], const int32_t a[3], bool plain, int* lo, int* hi);
void texel_range_span(int first, int second, int* lo, int* hi);
