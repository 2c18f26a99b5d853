// Renderer backend dispatch: picks the active operation table, forwards each
// request to it and adds the work that is the same for every renderer
// (interlace skip-field notes, field-split fills, texture-replacement
// tracking).
#include "gpu/gr_backend.h"

#include <algorithm>
#include <cstdio>

#include "gpu/gpu.h"
#include "gpu/gpu_host_hooks.h"
#include "gpu/sw_renderer.h"

namespace {

const GrBackend* g_b = &SW_BACKEND;
// The renderers' table getters by kind (1 OpenGL, 2 Vulkan), registered by
// their folders before main; an empty one is a renderer this program lacks.
constinit GrBackendGetter g_backend_getters[3] = {nullptr, nullptr, nullptr};

const GrBackend* registered_backend(int kind) {
  const GrBackendGetter get = g_backend_getters[kind];
  return get ? get() : nullptr;
}
int g_effective = 0;
int g_skip_field_sent = -2;

// Texture-replacement context remembered from the requests that pass.
int g_hd_offset_x = 0;
int g_hd_offset_y = 0;
uint32_t g_hd_texture_window = 0;
int g_hd_semi = 0;
int g_hd_perspective = 0;

// Sends the interlace skip parity to renderers that want it, once per change.
void note_skip_field() {
  if (!g_b->set_skip_field) return;
  const int parity = gpu_raster_skipped_row();
  if (parity != g_skip_field_sent) {
    g_skip_field_sent = parity;
    g_b->set_skip_field(parity);
  }
}

// Forgets replacement tracking under a VRAM rectangle.
void hd_invalidate(int x, int y, int w, int h) {
  if (g_b->hd_texture_note) g_b->hd_texture_note(0, x, y, w, h, 0, 0);
  else gpu_host_hd_invalidate(x, y, w, h);
}

// After a primitive: invalidates its inclusive bounding box (drawing
// coordinates) clamped to the draw area.
void hd_invalidate_draw(int left, int top, int right, int bottom) {
  if (!gpu_host_hd_active()) return;
  int al = 0, at = 0, ar = 0, ab = 0;
  if (g_b->get_draw_area) g_b->get_draw_area(&al, &at, &ar, &ab);
  left += g_hd_offset_x;
  right += g_hd_offset_x;
  top += g_hd_offset_y;
  bottom += g_hd_offset_y;
  left = std::max(left, al);
  top = std::max(top, at);
  right = std::min(right, ar);
  bottom = std::min(bottom, ab);
  if (right < left || bottom < top) return;
  if (!gpu_host_hd_active()) return;
  hd_invalidate(left, top, right - left + 1, bottom - top + 1);
}

void hd_invalidate_triangle(int x0, int y0, int x1, int y1, int x2, int y2) {
  hd_invalidate_draw(std::min({x0, x1, x2}), std::min({y0, y1, y2}), std::max({x0, x1, x2}), std::max({y0, y1, y2}));
}

void hd_invalidate_rect(int x, int y, int w, int h) {
  if (w < 1 || h < 1) return;
  hd_invalidate_draw(x, y, x + w - 1, y + h - 1);
}

void observe_texture(uint16_t tpage, uint16_t clut_x, uint16_t clut_y, const int rect[4]) {
  gpu_host_hd_observe_draw(tpage, clut_x, clut_y, rect, g_hd_texture_window, g_hd_semi);
}

bool dumping_textures() {
  if (g_effective == 1 || !gpu_host_hd_dump_enabled()) return false;
  if (g_effective == 2 && g_b->vram_read) (void)g_b->vram_read(0, 0);
  return true;
}

void observe_triangle(const int32_t xs[3], const int32_t ys[3], const int32_t us[3], const int32_t vs[3],
                      uint16_t clut_x, uint16_t clut_y, uint16_t tpage) {
  if (!dumping_textures()) return;
  int rect[4];
  texel_range_triangle(xs, ys, us, g_hd_perspective != 0, &rect[0], &rect[2]);
  texel_range_triangle(xs, ys, vs, g_hd_perspective != 0, &rect[1], &rect[3]);
  observe_texture(tpage, clut_x, clut_y, rect);
}

void observe_rect(int u0, int v0, int u1, int v1, uint16_t clut_x, uint16_t clut_y, uint16_t tpage) {
  if (!dumping_textures()) return;
  int rect[4];
  texel_range_span(u0, u1, &rect[0], &rect[2]);
  texel_range_span(v0, v1, &rect[1], &rect[3]);
  observe_texture(tpage, clut_x, clut_y, rect);
}

void track_upload(int x, int y, int w, int h, const uint16_t* pixels) {
  if (!gpu_host_hd_active()) return;
  if (g_b->hd_texture_note) g_b->hd_texture_note(1, x, y, w, h, 0, 0);
  else gpu_host_hd_track_upload(x, y, w, h, pixels);
}

}  // namespace

extern "C" {

void gr_set_backend(int kind) {
  g_skip_field_sent = -2;
  if (kind == 2) {
    if (const GrBackend* vk = registered_backend(2)) {
      g_b = vk;
      g_effective = 2;
      std::printf("kelvantor: renderer = vulkan (%s)\n", vk->name);
      return;
    }
    std::printf("kelvantor: renderer = vulkan requested but unavailable — falling back to software\n");
  } else if (kind == 1) {
    if (const GrBackend* gl = registered_backend(1)) {
      g_b = gl;
      g_effective = 1;
      std::printf("kelvantor: renderer = opengl (%s)\n", gl->name);
      return;
    }
    std::printf("kelvantor: renderer = opengl requested but unavailable — falling back to software\n");
  }
  g_b = &SW_BACKEND;
  g_effective = 0;
}

void gr_register_backend(int kind, GrBackendGetter get) {
  if (kind == 1 || kind == 2) g_backend_getters[kind] = get;
}

int gr_backend(void) { return g_effective; }

const GrBackend* gr_backend_table(void) { return g_b; }

void gr_use_table(const GrBackend* table, int kind) {
  g_skip_field_sent = -2;
  g_b = table ? table : &SW_BACKEND;
  g_effective = table ? kind : 0;
}

void gr_refresh_backend(void) {
  g_skip_field_sent = -2;
  if (g_effective == 1) {
    if (const GrBackend* gl = registered_backend(1)) g_b = gl;
  }
}

void gr_init(uint16_t* vram) {
  g_skip_field_sent = -2;
  gpu_host_hd_set_vram(vram);
  if (g_b->init) g_b->init(vram);
  g_hd_offset_x = g_hd_offset_y = 0;
  g_hd_texture_window = 0;
  g_hd_semi = 0;
  g_hd_perspective = 0;
}

// Plain forwarders. A table missing one of these entries answers 0.
void gr_set_scale(int scale) {
  if (g_b->set_scale) g_b->set_scale(scale);
}
int gr_scale(void) { return g_b->scale ? g_b->scale() : 1; }
int gr_set_texture_filter(int filter) { return g_b->set_texture_filter ? g_b->set_texture_filter(filter) : 0; }
int gr_texture_filter(void) { return g_b->texture_filter ? g_b->texture_filter() : 0; }
void gr_set_mask_bits(int set_bit, int check_bit) {
  if (g_b->set_mask_bits) g_b->set_mask_bits(set_bit, check_bit);
}
void gr_set_color_modulation(int r, int g, int b, int raw) {
  if (g_b->set_color_modulation) g_b->set_color_modulation(r, g, b, raw);
}
int gr_render_display(uint32_t* dest, int pitch_bytes, int x, int y, int w, int h) {
  return g_b->render_display ? g_b->render_display(dest, pitch_bytes, x, y, w, h) : 0;
}
int gr_render_display_hires(uint32_t* dest, int pitch_bytes, int x, int y, int w, int h) {
  return g_b->render_display_hires ? g_b->render_display_hires(dest, pitch_bytes, x, y, w, h) : 0;
}
uint16_t gr_vram_read(int x, int y) { return g_b->vram_read ? g_b->vram_read(x, y) : 0; }
void gr_vram_transfer_out(int x, int y, int w, int h, uint16_t* pixels) {
  if (g_b->vram_transfer_out) g_b->vram_transfer_out(x, y, w, h, pixels);
}
void gr_set_draw_area(int left, int top, int right, int bottom) {
  if (g_b->set_draw_area) g_b->set_draw_area(left, top, right, bottom);
}
void gr_get_draw_area(int* left, int* top, int* right, int* bottom) {
  if (g_b->get_draw_area) g_b->get_draw_area(left, top, right, bottom);
}

// Guarded forwarders.
void gr_set_precise_triangle(int enable, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  if (g_b->set_precise_triangle) g_b->set_precise_triangle(enable, x0, y0, x1, y1, x2, y2);
}
void gr_set_dither(int dither) {
  if (g_b->set_dither) g_b->set_dither(dither);
}
void gr_set_depth_triangle(int enable, float z0, float z1, float z2) {
  if (g_b->set_depth_triangle) g_b->set_depth_triangle(enable, z0, z1, z2);
}
void gr_wide_configure(int width, int offset) {
  if (g_b->wide_configure) g_b->wide_configure(width, offset);
}
void gr_wide_set_view(int enabled, int shift, int pad_left, int pad_right) {
  if (g_b->wide_set_view) g_b->wide_set_view(enabled, shift, pad_left, pad_right);
}
void* gr_wide_set_target(int base) { return g_b->wide_set_target ? g_b->wide_set_target(base) : nullptr; }
void gr_wide_disable_target(void) {
  if (g_b->wide_disable_target) g_b->wide_disable_target();
}
void* gr_wide_clear(int base, int y, int height, uint32_t color) {
  return g_b->wide_clear ? g_b->wide_clear(base, y, height, uint16_t(color)) : nullptr;
}
void gr_wide_clear_margins(int base, int y, int height, uint32_t color, int flags) {
  if (g_b->wide_clear_margins) g_b->wide_clear_margins(base, y, height, uint16_t(color), flags);
}
void gr_wide_feedback_rect(int source_base, int sx, int sy, int x, int y, int w, int h, int r, int g, int b, int raw,
                           int mode) {
  if (g_b->wide_feedback_rect) g_b->wide_feedback_rect(source_base, sx, sy, x, y, w, h, r, g, b, raw, mode);
}
int gr_render_wide_display(uint32_t* dest, int pitch_bytes, int base, int y, int height) {
  return g_b->render_wide_display ? g_b->render_wide_display(dest, pitch_bytes, base, y, height) : 0;
}
int gr_wide_dump_full(uint32_t* dest, uint32_t capacity, int* width, int* height, int base) {
  return g_b->wide_dump_full ? g_b->wide_dump_full(dest, capacity, width, height, base) : 0;
}
int gr_wide_supported(void) { return g_b->render_wide_display ? 1 : 0; }
void gr_display_mode_changed(void) {
  if (g_b->display_mode_changed) g_b->display_mode_changed();
}
void gr_vram_upload_set_open(int flag) {
  if (g_b->vram_upload_open) g_b->vram_upload_open(flag != 0 ? 1 : 0);
}
int gr_texture_banks_supported(void) { return g_b->texture_banks_supported ? g_b->texture_banks_supported() : 0; }
int gr_select_texture_bank(int id) { return g_b->select_texture_bank ? g_b->select_texture_bank(id) : 0; }
int gr_select_texture_bank_live_clut(int id) {
  return g_b->select_texture_bank_live_clut ? g_b->select_texture_bank_live_clut(id) : 0;
}
int gr_projective_supported(void) { return g_b->projective_supported ? g_b->projective_supported() : 0; }
int gr_draw_projected_triangle(const GlProjectedVertex vertices[3], int tpage, int clut_x, int clut_y, int raw,
                               int mode, int perspective) {
  return g_b->draw_projected_triangle
             ? g_b->draw_projected_triangle(vertices, tpage, clut_x, clut_y, raw, mode, perspective)
             : 0;
}

// Forwarders that remember texture-replacement context.
void gr_set_semi_transparency(int enable, int mode) {
  if (g_b->set_semi_transparency) g_b->set_semi_transparency(enable, mode);
  g_hd_semi = enable;
}
void gr_set_texture_window(uint32_t word) {
  if (g_b->set_texture_window) g_b->set_texture_window(word);
  g_hd_texture_window = word;
}
void gr_set_draw_offset(int x, int y) {
  if (g_b->set_draw_offset) g_b->set_draw_offset(x, y);
  g_hd_offset_x = x;
  g_hd_offset_y = y;
}
void gr_set_perspective_triangle(int enable, float q0, float q1, float q2) {
  g_hd_perspective = (enable && q0 > 0.0f && q1 > 0.0f && q2 > 0.0f) ? 1 : 0;
  if (g_b->set_perspective_triangle) g_b->set_perspective_triangle(enable, q0, q1, q2);
}

// Fills: split by field while an interlaced picture draws one field.
void gr_fill_rect(int x, int y, int w, int h, uint16_t color) {
  const int parity = gpu_raster_skipped_row();
  if (g_b->fill_rect) {
    if (parity < 0) {
      g_b->fill_rect(x, y, w, h, color);
    } else {
      const int s = ((y & 1) == parity) ? 1 : 0;
      for (int i = s; i < h; i += 2) g_b->fill_rect(x, (y + i) & 511, w, 1, color);
    }
  }
  if (gpu_host_hd_active()) hd_invalidate(x, y, w, h);
}

void gr_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
  if (!gpu_host_hd_active()) {
    if (g_b->copy_rect) g_b->copy_rect(sx, sy, dx, dy, w, h);
    return;
  }
  if (g_b->hd_texture_note) {
    g_b->hd_texture_note(3, dx, dy, w, h, sx, sy);
    if (g_b->copy_rect) g_b->copy_rect(sx, sy, dx, dy, w, h);
    g_b->hd_texture_note(4, 0, 0, 0, 0, 0, 0);
    return;
  }
  if (g_effective == 2 && g_b->vram_read) (void)g_b->vram_read(0, 0);
  gpu_host_hd_begin_copy(sx, sy, dx, dy, w, h, 0);
  if (g_b->copy_rect) g_b->copy_rect(sx, sy, dx, dy, w, h);
  if (g_effective == 2 && g_b->vram_read) (void)g_b->vram_read(0, 0);
  gpu_host_hd_end_copy();
}

void gr_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t color) {
  note_skip_field();
  if (g_b->draw_flat_triangle) g_b->draw_flat_triangle(x0, y0, x1, y1, x2, y2, color);
  hd_invalidate_triangle(x0, y0, x1, y1, x2, y2);
  g_hd_perspective = 0;
}

void gr_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2, uint16_t c2) {
  note_skip_field();
  if (g_b->draw_gouraud_triangle) g_b->draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
  hd_invalidate_triangle(x0, y0, x1, y1, x2, y2);
  g_hd_perspective = 0;
}

void gr_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                               int v2, uint16_t clut_x, uint16_t clut_y, uint16_t tpage) {
  note_skip_field();
  const int32_t xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
  observe_triangle(xs, ys, us, vs, clut_x, clut_y, tpage);
  if (g_b->draw_textured_triangle)
    g_b->draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, tpage);
  hd_invalidate_triangle(x0, y0, x1, y1, x2, y2);
  g_hd_perspective = 0;
}

void gr_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                      uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, uint16_t clut_x,
                                      uint16_t clut_y, uint16_t tpage, int raw) {
  note_skip_field();
  const int32_t xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
  observe_triangle(xs, ys, us, vs, clut_x, clut_y, tpage);
  if (g_b->draw_shaded_textured_triangle)
    g_b->draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, clut_x, clut_y,
                                       tpage, raw);
  hd_invalidate_triangle(x0, y0, x1, y1, x2, y2);
  g_hd_perspective = 0;
}

void gr_draw_flat_rect(int x, int y, int w, int h, uint16_t color) {
  note_skip_field();
  if (g_b->draw_flat_rect) g_b->draw_flat_rect(x, y, w, h, color);
  hd_invalidate_rect(x, y, w, h);
}

void gr_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y, uint16_t tpage) {
  note_skip_field();
  observe_rect(u, v, u + w, v + h, clut_x, clut_y, tpage);
  if (g_b->draw_textured_rect) g_b->draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, tpage);
  hd_invalidate_rect(x, y, w, h);
}

void gr_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                  uint16_t clut_y, uint16_t tpage) {
  note_skip_field();
  observe_rect(u0, v0, u1, v1, clut_x, clut_y, tpage);
  if (g_b->draw_textured_rect_scaled) g_b->draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, tpage);
  hd_invalidate_rect(x, y, w, h);
}

void gr_draw_line(int x0, int y0, int x1, int y1, uint16_t color) {
  note_skip_field();
  if (g_b->draw_line) g_b->draw_line(x0, y0, x1, y1, color);
  hd_invalidate_draw(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1));
}

void gr_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
  note_skip_field();
  if (g_b->draw_shaded_line) g_b->draw_shaded_line(x0, y0, c0, x1, y1, c1);
  hd_invalidate_draw(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1));
}

// CPU-to-VRAM changes.
void gr_vram_upload_begin(int x, int y, int w, int h) {
  if (g_b->vram_upload_open) g_b->vram_upload_open(1);
  if (!gpu_host_hd_active()) return;
  if (g_b->hd_texture_note) g_b->hd_texture_note(2, x, y, w, h, 0, 0);
  else gpu_host_hd_begin_upload(x, y, w, h);
}

void gr_vram_upload_commit(int x, int y, int w, int h, const uint16_t* pixels) {
  if (g_b->vram_transfer_in) g_b->vram_transfer_in(x, y, w, h, pixels);
  track_upload(x, y, w, h, pixels);
  if (g_b->vram_upload_open) g_b->vram_upload_open(0);
}

void gr_vram_transfer_in(int x, int y, int w, int h, const uint16_t* pixels) {
  if (g_b->vram_transfer_in) g_b->vram_transfer_in(x, y, w, h, pixels);
  track_upload(x, y, w, h, pixels);
}

void gr_vram_write(int x, int y, uint16_t pixel) {
  if (g_b->vram_write) g_b->vram_write(x, y, pixel);
  if (gpu_host_hd_active()) hd_invalidate(x, y, 1, 1);
}

}  // extern "C"
