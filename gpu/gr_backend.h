// Renderer backend table and the gr_* dispatch every drawing, VRAM and
// presentation request of the GPU core goes through.
#pragma once

#include <cstdint>

extern "C" {

// A vertex of a projected (homogeneous) triangle: x·w + w·offset x,
// y·w + w·offset y, w, U, V, red, green, blue (0..1).
struct GlProjectedVertex {
  double v[8];
};

// One renderer: a name and 51 operations in this fixed order. An entry may be
// empty (null); the dispatch never calls an empty entry.
struct GrBackend {
  const char* name;
  void (*init)(uint16_t* vram);
  void (*set_scale)(int scale);
  int (*scale)(void);
  int (*set_texture_filter)(int filter);
  int (*texture_filter)(void);
  void (*set_semi_transparency)(int enable, int mode);
  void (*set_mask_bits)(int set_bit, int check_bit);
  void (*set_texture_window)(uint32_t word);
  void (*set_color_modulation)(int r, int g, int b, int raw);
  void (*set_precise_triangle)(int enable, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  void (*set_perspective_triangle)(int enable, float q0, float q1, float q2);
  void (*set_dither)(int dither);
  void (*set_skip_field)(int parity);
  void (*fill_rect)(int x, int y, int w, int h, uint16_t color);
  void (*copy_rect)(int sx, int sy, int dx, int dy, int w, int h);
  void (*draw_flat_triangle)(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t color);
  void (*draw_gouraud_triangle)(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2, uint16_t c2);
  void (*draw_textured_triangle)(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                                 int v2, uint16_t clut_x, uint16_t clut_y, uint16_t tpage);
  void (*draw_shaded_textured_triangle)(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                        uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, uint16_t clut_x,
                                        uint16_t clut_y, uint16_t tpage, int raw);
  void (*draw_flat_rect)(int x, int y, int w, int h, uint16_t color);
  void (*draw_textured_rect)(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y,
                             uint16_t tpage);
  void (*draw_textured_rect_scaled)(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                    uint16_t clut_y, uint16_t tpage);
  void (*draw_line)(int x0, int y0, int x1, int y1, uint16_t color);
  void (*draw_shaded_line)(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1);
  int (*render_display)(uint32_t* dest, int pitch_bytes, int x, int y, int w, int h);
  int (*render_display_hires)(uint32_t* dest, int pitch_bytes, int x, int y, int w, int h);
  void (*vram_write)(int x, int y, uint16_t pixel);
  uint16_t (*vram_read)(int x, int y);
  void (*vram_transfer_in)(int x, int y, int w, int h, const uint16_t* pixels);
  void (*vram_transfer_out)(int x, int y, int w, int h, uint16_t* pixels);
  void (*set_draw_area)(int left, int top, int right, int bottom);
  void (*get_draw_area)(int* left, int* top, int* right, int* bottom);
  void (*set_draw_offset)(int x, int y);
  void (*wide_configure)(int width, int offset);
  void (*wide_set_view)(int enabled, int shift, int pad_left, int pad_right);
  void* (*wide_set_target)(int base);
  void (*wide_disable_target)(void);
  void* (*wide_clear)(int base, int y, int height, uint16_t color);
  void (*wide_clear_margins)(int base, int y, int height, uint16_t color, int flags);
  int (*render_wide_display)(uint32_t* dest, int pitch_bytes, int base, int y, int height);
  int (*wide_dump_full)(uint32_t* dest, uint32_t capacity, int* width, int* height, int base);
  void (*set_depth_triangle)(int enable, float z0, float z1, float z2);
  void (*hd_texture_note)(int kind, int a, int b, int c, int d, int e, int f);
  void (*vram_upload_open)(int open);
  void (*wide_feedback_rect)(int source_base, int sx, int sy, int x, int y, int w, int h, int r, int g, int b, int raw,
                             int mode);
  void (*display_mode_changed)(void);
  // Mod texture banks and projected triangles, which only the OpenGL
  // renderer draws: empty in every other table, and an empty entry answers
  // as a renderer without them (no banks, nothing projected).
  int (*texture_banks_supported)(void);
  int (*select_texture_bank)(int id);
  int (*select_texture_bank_live_clut)(int id);
  int (*projective_supported)(void);
  int (*draw_projected_triangle)(const GlProjectedVertex vertices[3], int tpage, int clut_x, int clut_y, int raw,
                                 int mode, int perspective);
};

extern const GrBackend SW_BACKEND;

// Backend choice: 0 software, 1 OpenGL, 2 Vulkan.
void gr_set_backend(int kind);
// A renderer folder registers the getter of its current table as renderer
// `kind` (1 OpenGL, 2 Vulkan; other kinds are ignored) before main runs.
// gr_set_backend and gr_refresh_backend ask it each time; without a getter,
// or when it answers null, that renderer is unavailable.
typedef const GrBackend* (*GrBackendGetter)(void);
void gr_register_backend(int kind, GrBackendGetter get);
int gr_backend(void);
void gr_refresh_backend(void);
const GrBackend* gr_backend_table(void);
// Makes `table` active as renderer `kind` directly (null: software). For
// renderers that hand over their own table, and for recording tables in tests.
void gr_use_table(const GrBackend* table, int kind);

void gr_init(uint16_t* vram);
void gr_set_scale(int scale);
int gr_scale(void);
int gr_set_texture_filter(int filter);
int gr_texture_filter(void);
void gr_set_semi_transparency(int enable, int mode);
void gr_set_mask_bits(int set_bit, int check_bit);
void gr_set_texture_window(uint32_t word);
void gr_set_color_modulation(int r, int g, int b, int raw);
void gr_set_precise_triangle(int enable, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
void gr_set_perspective_triangle(int enable, float q0, float q1, float q2);
void gr_set_dither(int dither);
void gr_set_depth_triangle(int enable, float z0, float z1, float z2);

void gr_fill_rect(int x, int y, int w, int h, uint16_t color);
void gr_copy_rect(int sx, int sy, int dx, int dy, int w, int h);
void gr_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t color);
void gr_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2, uint16_t c2);
void gr_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                               int v2, uint16_t clut_x, uint16_t clut_y, uint16_t tpage);
void gr_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                      uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, uint16_t clut_x,
                                      uint16_t clut_y, uint16_t tpage, int raw);
void gr_draw_flat_rect(int x, int y, int w, int h, uint16_t color);
void gr_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y, uint16_t tpage);
void gr_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                  uint16_t clut_y, uint16_t tpage);
void gr_draw_line(int x0, int y0, int x1, int y1, uint16_t color);
void gr_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1);

int gr_render_display(uint32_t* dest, int pitch_bytes, int x, int y, int w, int h);
int gr_render_display_hires(uint32_t* dest, int pitch_bytes, int x, int y, int w, int h);
uint16_t gr_vram_read(int x, int y);
void gr_vram_transfer_out(int x, int y, int w, int h, uint16_t* pixels);
void gr_vram_upload_begin(int x, int y, int w, int h);
void gr_vram_upload_commit(int x, int y, int w, int h, const uint16_t* pixels);
void gr_vram_transfer_in(int x, int y, int w, int h, const uint16_t* pixels);
void gr_vram_write(int x, int y, uint16_t pixel);
void gr_vram_upload_set_open(int flag);

void gr_set_draw_area(int left, int top, int right, int bottom);
void gr_get_draw_area(int* left, int* top, int* right, int* bottom);
void gr_set_draw_offset(int x, int y);

void gr_wide_configure(int width, int offset);
void gr_wide_set_view(int enabled, int shift, int pad_left, int pad_right);
void* gr_wide_set_target(int base);
void gr_wide_disable_target(void);
void* gr_wide_clear(int base, int y, int height, uint32_t color);
void gr_wide_clear_margins(int base, int y, int height, uint32_t color, int flags);
void gr_wide_feedback_rect(int source_base, int sx, int sy, int x, int y, int w, int h, int r, int g, int b, int raw,
                           int mode);
int gr_render_wide_display(uint32_t* dest, int pitch_bytes, int base, int y, int height);
int gr_wide_dump_full(uint32_t* dest, uint32_t capacity, int* width, int* height, int base);
int gr_wide_supported(void);
void gr_display_mode_changed(void);

// Mod texture banks: 0 from a table without them. Selecting bank 0 returns
// to the primitive's own texture.
int gr_texture_banks_supported(void);
int gr_select_texture_bank(int id);
int gr_select_texture_bank_live_clut(int id);
// Projected triangles: 0 (nothing drawn) from a table without them.
int gr_projective_supported(void);
int gr_draw_projected_triangle(const GlProjectedVertex vertices[3], int tpage, int clut_x, int clut_y, int raw,
                               int mode, int perspective);

}  // extern "C"
