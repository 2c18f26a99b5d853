// Software rasterizer: render state, the three render targets and the
// "software" operation table.
#include "gpu/sw_renderer.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "gpu/gpu.h"
#include "gpu/gr_backend.h"
#include "gpu/sw_raster.h"
#include "gpu/ws_tags.h"

extern "C" {
int32_t g_ws_bd_stretch_on = 1;
int32_t g_ws_bd_stretch_pct = 0;
int32_t g_ws_bd_phase_thresh = 24;
int32_t g_ws_bd_phase_mode = 1;
}

namespace sw {

uint16_t* g_vram = nullptr;
int g_scale = 1;
uint16_t* g_hr = nullptr;
int g_hr_w = 1024, g_hr_h = 512;
int g_clip_x1 = 0, g_clip_y1 = 0, g_clip_x2 = 1023, g_clip_y2 = 511;
int g_semi_trans_enabled = 0, g_semi_trans_mode = 0;
int g_mask_set_bit = 0, g_mask_check_bit = 0;
uint8_t g_tw_mask_x = 0, g_tw_mask_y = 0, g_tw_off_x = 0, g_tw_off_y = 0;
uint8_t g_mod_r = 16, g_mod_g = 16, g_mod_b = 16;
int g_raw_texture = 0;
int g_texture_filter_req = 0;
int g_texture_filter = 0;
int g_faithful_authority = 0;
int g_precise_valid = 0;
int32_t g_precise_x16[3] = {0, 0, 0}, g_precise_y16[3] = {0, 0, 0};
int g_perspective_valid = 0;
float g_perspective_q[3] = {0.0f, 0.0f, 0.0f};
uint32_t g_perspective_triangles = 0;
int32_t g_uv_lim[4] = {0, 0, 255, 255};

uint16_t* g_wide_cur = nullptr;
int g_wide_w = 0, g_wide_off = 0, g_wide_cur_base = 0;
int view_shift = 0, view_pad_left = 0, view_pad_right = 0;

SwRasterTarget vram_target() {
  return SwRasterTarget{g_vram, 1024, 512, 1, gpu_raster_skipped_row(), g_clip_x1, g_clip_y1, g_clip_x2, g_clip_y2};
}

bool hires_target(SwRasterTarget* t) {
  if (!g_hr) return false;
  const int s = g_scale;
  *t = SwRasterTarget{g_hr,
                      uint32_t(g_hr_w),
                      g_hr_h,
                      s,
                      gpu_raster_skipped_row(),
                      s * g_clip_x1,
                      s * g_clip_y1,
                      s * g_clip_x2 + s - 1,
                      s * g_clip_y2 + s - 1};
  return true;
}

bool wide_target(SwRasterTarget* t) {
  if (!g_wide_cur) return false;
  const int s = g_scale;
  *t = SwRasterTarget{g_wide_cur,
                      uint32_t(s * g_wide_w),
                      512 * s,
                      s,
                      gpu_raster_skipped_row(),
                      s * view_pad_left,
                      s * g_clip_y1,
                      s * (g_wide_w - view_pad_right) - 1,
                      s * g_clip_y2 + s - 1};
  return true;
}

int32_t round_scaled_16(int32_t v16, int scale) {
  const int64_t v = int64_t(v16) * scale;
  if (v >= 0) return int32_t((v + 0x8000) >> 16);
  return int32_t(-((0x8000 - v) >> 16));
}

bool backdrop_stretch_applies() {
  const bool applies =
      g_wide_w > 0 && g_ws_bd_stretch_on != 0 && 2 * g_wide_off < g_wide_w && psx_ws_prim_in_backdrop() != 0;
  if (applies) ws_bd_stretch_note_applied();
  return applies;
}

int backdrop_stretch_x(int x) {
  const float visible = float(g_wide_w - 2 * g_wide_off);
  const float f = g_ws_bd_stretch_pct >= 1 ? float(g_ws_bd_stretch_pct) / 100.0f : float(g_wide_w) / visible;
  const float c = float(g_wide_cur_base) + visible * 0.5f;
  const float v = (float(x) - c) * f + c;
  return int(v >= 0.0f ? v + 0.5f : v - 0.5f);
}

}  // namespace sw

using namespace sw;

void sw_wide_target_state(int out[4]) {
  if (!out) return;
  out[0] = g_wide_cur != nullptr ? 1 : 0;
  out[1] = g_wide_cur_base;
  out[2] = g_wide_w;
  out[3] = g_wide_off;
}

namespace {

void free_surfaces() {
  std::free(g_hr);
  g_hr = nullptr;
  g_hr_w = 1024;
  g_hr_h = 512;
  // The widescreen surfaces are sized by the scale too.
  wide_free_surfaces();
}

}  // namespace

extern "C" {

void sw_renderer_init(uint16_t* vram) {
  g_vram = vram;
  g_clip_x1 = 0;
  g_clip_y1 = 0;
  g_clip_x2 = 1023;
  g_clip_y2 = 511;
  g_semi_trans_enabled = 0;
  g_semi_trans_mode = 0;
  g_mask_set_bit = 0;
  g_mask_check_bit = 0;
  g_tw_mask_x = g_tw_mask_y = g_tw_off_x = g_tw_off_y = 0;
  g_mod_r = g_mod_g = g_mod_b = 16;
  g_raw_texture = 0;
  g_texture_filter_req = 0;
  g_texture_filter = 0;
}

void sw_renderer_rebind_vram(uint16_t* vram) { g_vram = vram; }

void sw_renderer_set_scale(int scale) {
  free_surfaces();
  g_scale = scale < 2 ? 1 : (scale > 4 ? 4 : scale);
  if (scale < 2) return;
  const size_t w = size_t(1024) * size_t(g_scale), h = size_t(512) * size_t(g_scale);
  g_hr = static_cast<uint16_t*>(std::calloc(w * h, sizeof(uint16_t)));
  if (!g_hr) {
    static bool said = false;
    if (!said) {
      said = true;
      std::fprintf(stderr, "kelvantor: high-resolution surface of %zux%zu could not be allocated; drawing at scale 1\n",
                   w, h);
    }
    g_scale = 1;
    return;
  }
  g_hr_w = int(w);
  g_hr_h = int(h);
}

int sw_renderer_scale(void) { return g_scale; }

const uint16_t* sw_hires_surface(int* width, int* height) {
  if (width) *width = g_hr_w;
  if (height) *height = g_hr_h;
  return g_hr;
}

int sw_set_texture_filter(int on) {
  g_texture_filter_req = on != 0 ? 1 : 0;
  g_texture_filter = g_texture_filter_req && !g_faithful_authority;
  return g_texture_filter_req;
}

int sw_texture_filter(void) { return g_texture_filter; }

void sw_set_semi_transparency(int enable, int mode) {
  g_semi_trans_enabled = enable;
  g_semi_trans_mode = mode & 3;
}

void sw_set_mask_bits(int set_bit, int check_bit) {
  g_mask_set_bit = set_bit;
  g_mask_check_bit = check_bit;
}

void sw_set_texture_window(uint32_t word) {
  g_tw_mask_x = uint8_t(word & 31);
  g_tw_mask_y = uint8_t((word >> 5) & 31);
  g_tw_off_x = uint8_t((word >> 10) & 31);
  g_tw_off_y = uint8_t((word >> 15) & 31);
}

void sw_set_color_modulation(int r, int g, int b, int raw) {
  g_mod_r = uint8_t((r & 0xFF) >> 3);
  g_mod_g = uint8_t((g & 0xFF) >> 3);
  g_mod_b = uint8_t((b & 0xFF) >> 3);
  g_raw_texture = raw;
}

void sw_set_precise_triangle(int enable, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  g_precise_x16[0] = x0;
  g_precise_y16[0] = y0;
  g_precise_x16[1] = x1;
  g_precise_y16[1] = y1;
  g_precise_x16[2] = x2;
  g_precise_y16[2] = y2;
  g_precise_valid = (enable && !g_faithful_authority) ? 1 : 0;
}

void sw_set_perspective_triangle(int enable, float q0, float q1, float q2) {
  g_perspective_q[0] = q0;
  g_perspective_q[1] = q1;
  g_perspective_q[2] = q2;
  const bool usable = enable && q0 > 0.0f && q1 > 0.0f && q2 > 0.0f;
  if (usable) ++g_perspective_triangles;
  g_perspective_valid = (usable && !g_faithful_authority) ? 1 : 0;
}

uint32_t sw_perspective_triangle_count(void) { return g_perspective_triangles; }

void sw_set_faithful_authority(int on) {
  g_faithful_authority = on != 0 ? 1 : 0;
  g_texture_filter = g_faithful_authority ? 0 : g_texture_filter_req;
  if (g_faithful_authority) {
    g_precise_valid = 0;
    g_perspective_valid = 0;
  }
}

int sw_faithful_authority(void) { return g_faithful_authority; }

void sw_set_draw_area(int left, int top, int right, int bottom) {
  auto clamp = [](int v, int hi) { return v < 0 ? 0 : (v > hi ? hi : v); };
  g_clip_x1 = clamp(left, 1023);
  g_clip_y1 = clamp(top, 511);
  g_clip_x2 = clamp(right, 1023);
  g_clip_y2 = clamp(bottom, 511);
}

void sw_get_draw_area(int* left, int* top, int* right, int* bottom) {
  if (left) *left = g_clip_x1;
  if (top) *top = g_clip_y1;
  if (right) *right = g_clip_x2;
  if (bottom) *bottom = g_clip_y2;
}

// Every coordinate the rasterizer receives already includes the offset.
void sw_set_draw_offset(int x, int y) {
  (void)x;
  (void)y;
}

uint16_t blend_pixels(uint16_t dest, uint16_t src, int mode) { return blend_channels(dest, src, mode); }

const GrBackend SW_BACKEND = {
    "software",
    sw_renderer_init,
    sw_renderer_set_scale,
    sw_renderer_scale,
    sw_set_texture_filter,
    sw_texture_filter,
    sw_set_semi_transparency,
    sw_set_mask_bits,
    sw_set_texture_window,
    sw_set_color_modulation,
    sw_set_precise_triangle,
    sw_set_perspective_triangle,
    nullptr,  // set_dither
    nullptr,  // set_skip_field
    sw_fill_rect,
    sw_copy_rect,
    sw_draw_flat_triangle,
    sw_draw_gouraud_triangle,
    sw_draw_textured_triangle,
    sw_draw_shaded_textured_triangle,
    sw_draw_flat_rect,
    sw_draw_textured_rect,
    sw_draw_textured_rect_scaled,
    sw_draw_line,
    sw_draw_shaded_line,
    sw_render_display,
    sw_render_display_hires,
    sw_vram_write,
    sw_vram_read,
    sw_vram_transfer_in,
    sw_vram_transfer_out,
    sw_set_draw_area,
    sw_get_draw_area,
    sw_set_draw_offset,
    sw_wide_configure,
    sw_wide_set_view,
    sw_wide_set_target,
    sw_wide_disable_target,
    sw_wide_clear,
    sw_wide_clear_margins,
    sw_render_wide_display,
    sw_wide_dump_full,
    nullptr,  // set_depth_triangle
    nullptr,  // hd_texture_note
    nullptr,  // vram_upload_open
    sw_wide_feedback_rect,
    nullptr,  // display_mode_changed
    nullptr,  // texture_banks_supported
    nullptr,  // select_texture_bank
    nullptr,  // select_texture_bank_live_clut
    nullptr,  // projective_supported
    nullptr,  // draw_projected_triangle
};

}  // extern "C"
