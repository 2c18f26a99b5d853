// GL_BACKEND: the operation table the GPU core draws through with OpenGL.
// Each operation keeps the renderer's copy of the drawing state, the GL
// surfaces and, where the CPU copy is the authority or the pipeline is down,
// the software renderer in step.
#include <algorithm>
#include <cstring>

#include "gpu/gpu.h"
#include "gpu/sw_renderer.h"
#include "render_gl/gl_fg_internal.h"
#include "render_gl/gl_hiw.h"
#include "render_gl/gl_internal.h"
#include "render_gl/gl_pass_internal.h"
#include "render_gl/gl_precise.h"
#include "render_gl/gl_projective.h"
#include "render_gl/gl_renderer.h"
#include "render_gl/gl_wide.h"

namespace glr {

int s_semi_en = 0, s_semi_mode = 0, s_mask_set = 0, s_mask_check = 0;
int s_tw_mask_x = 0, s_tw_mask_y = 0, s_tw_off_x = 0, s_tw_off_y = 0;
int s_mod_r = 128, s_mod_g = 128, s_mod_b = 128, s_mod_raw = 0;
int s_dither_bit = 0, s_skip_field = -1;
int s_area_x1 = 0, s_area_y1 = 0, s_area_x2 = 1023, s_area_y2 = 511;
int s_off_x = 0, s_off_y = 0;
int s_tex_filter = 0;
int s_prim_shaded = 0, s_prim_rect = 0;

namespace {

// The software renderer draws too (see the mirror rule).
// Frame-generation drawing and render passes never reach the CPU copy.
bool mirror() {
  return !s_raster_ok || s_depth24_skip_up ||
         ((s_hd_native_authority || s_cpu_auth_dual) && !s_pass_active && !s_fg_drawing);
}

int semi_arg() { return s_semi_en ? s_semi_mode : -1; }

// Textured draws: the software draw runs first except under HD-native
// authority, where it runs after the GL draw with faithful authority on.
template <typename Sw, typename Gl>
void textured_op(Sw&& sw, Gl&& gl) {
  depth24_upload_policy();
  const bool m = mirror();
  if (m && !s_hd_native_authority) sw();
  if (s_raster_ok) gl();
  if (m && s_hd_native_authority) {
    const int old = sw_faithful_authority();
    sw_set_faithful_authority(1);
    sw();
    sw_set_faithful_authority(old);
  }
}

void fill_segment(int x, int y, int w, int h, float r, float g, float b) {
  if (w <= 0 || h <= 0) return;
  const int s = s_hr_scale;
  glScissor(x * s, y * s, w * s, h * s);
  glClearColor(r, g, b, 0.0f);
  glStencilMask(0xFF);
  glClearStencil(0);
  glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  rect_add(s_pack_dirty, x, y, x + w - 1, y + h - 1);
  if (!cpu_authoritative()) rect_add(s_cpu_dirty, x, y, x + w - 1, y + h - 1);
  present_dirty_rect(x, y, x + w - 1, y + h - 1);
}

void draw_textured_tri(const int* xs, const int* ys, const int* us, const int* vs, const float* cols, uint16_t tpage,
                       int cx, int cy, int raw) {
  const int semi = semi_arg();
  if (s_out_scale >= 2) {
    int us1[3], vs1[3], xs2[3], ys2[3], us2[3], vs2[3];
    float c1[9], c2[9];
    if (psx_thin_tri_strip(xs, ys, us, vs, cols, us1, vs1, c1, xs2, ys2, us2, vs2, c2)) {
      gpu_textured_triangle(xs, ys, us1, vs1, c1, tpage, cx, cy, raw, semi, nullptr);
      gpu_textured_triangle(xs2, ys2, us2, vs2, c2, tpage, cx, cy, raw, semi, nullptr);
      return;
    }
  }
  gpu_textured_triangle(xs, ys, us, vs, cols, tpage, cx, cy, raw, semi, nullptr);
}

// Readback rule: the CPU copy made current, then answered by software.
void readback() {
  depth24_upload_policy();
  ensure_cpu();
}

void glb_init(uint16_t* vram) {
  s_vram = vram;
  sw_renderer_init(vram);
}
void glb_set_scale(int n) {
  s_req_scale = std::clamp(n, 1, 32);
  sw_renderer_set_scale(1);
}
int glb_scale(void) { return s_out_scale; }
int glb_set_texture_filter(int n) {
  s_tex_filter = (n >= 0 && n < 4) ? n : 0;
  sw_set_texture_filter(n != 0);
  return s_tex_filter;
}
int glb_texture_filter(void) { return s_tex_filter; }
void glb_set_semi_transparency(int enable, int mode) {
  s_semi_en = enable ? 1 : 0;
  s_semi_mode = mode & 3;
  sw_set_semi_transparency(enable, mode);
}
void glb_set_mask_bits(int set, int check) {
  const int c = check ? 1 : 0;
  if (c != s_mask_check) break_and_flush(30);
  if (c && !s_mask_check && s_raster_ok) {
    flush_cpu_upload();
    rebuild_mask_stencils();
  }
  s_mask_set = set ? 1 : 0;
  s_mask_check = c;
  sw_set_mask_bits(set, check);
}
void glb_set_texture_window(uint32_t word) {
  s_tw_mask_x = int(word & 31);
  s_tw_mask_y = int((word >> 5) & 31);
  s_tw_off_x = int((word >> 10) & 31);
  s_tw_off_y = int((word >> 15) & 31);
  sw_set_texture_window(word);
}
void glb_set_color_modulation(int r, int g, int b, int raw) {
  s_mod_r = r;
  s_mod_g = g;
  s_mod_b = b;
  s_mod_raw = raw ? 1 : 0;
  sw_set_color_modulation(r, g, b, raw);
}
void glb_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  s_pc_valid = valid ? 1 : 0;
  const int32_t v[6] = {x0, y0, x1, y1, x2, y2};
  for (int i = 0; i < 3; ++i) {
    s_pc_x[i] = float(v[2 * i]) / 65536.0f;
    s_pc_y[i] = float(v[2 * i + 1]) / 65536.0f;
  }
  sw_set_precise_triangle(valid, x0, y0, x1, y1, x2, y2);
}
void glb_set_perspective_triangle(int valid, float q0, float q1, float q2) {
  s_pq_valid = (valid && q0 > 0 && q1 > 0 && q2 > 0) ? 1 : 0;
  s_pq[0] = q0;
  s_pq[1] = q1;
  s_pq[2] = q2;
  sw_set_perspective_triangle(valid, q0, q1, q2);
}
void glb_set_dither(int bit) { s_dither_bit = bit ? 1 : 0; }
void glb_set_skip_field(int parity) {
  const int f = parity < 0 ? -1 : (parity & 1);
  if (f == s_skip_field) return;
  if (!s_ctx) {
    s_skip_field = f;
    return;
  }
  break_and_flush(31);
  s_skip_field = f;
  skip_field_apply_uniforms();
}

void glb_fill_rect(int x, int y, int w, int h, uint16_t colour) {
  if (pass_refuse_write(x, y, w, h)) return;
  depth24_upload_policy();
  if (mirror()) sw_fill_rect(x, y, w, h, colour);
  if (!s_raster_ok || w < 1 || h < 1) return;
  depth_note_reason(2);
  break_and_flush(32);
  flush_cpu_upload();
  const int kr = colour & 31, kg = (colour >> 5) & 31, kb = (colour >> 10) & 31;
  auto conv = [](int k) { return s_accurate_blend ? float(k * 8) / 255.0f : float(k) / 31.0f; };
  x &= 1023;
  y &= 511;
  w = std::min(w, 1024);
  h = std::min(h, 512);
  glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
  glViewport(0, 0, 1024 * s_hr_scale, 512 * s_hr_scale);
  glEnable(GL_SCISSOR_TEST);
  for_each_wrapped(x, y, w, h, [&](int px, int py, int pw, int ph, int, int) {
    fill_segment(px, py, pw, ph, conv(kr), conv(kg), conv(kb));
  });
  gl_clean();
  if (s_hiw_n)
    for_each_wrapped(x, y, w, h, [&](int px, int py, int pw, int ph, int, int) {
      hiw_clear_rect(px, py, pw, ph, conv(kr), conv(kg), conv(kb));
    });
  if (!cpu_authoritative()) s_gpu_dirty = 1;
  coh_note(2, x, y, x + w - 1, y + h - 1);
}

void glb_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
  if (pass_refuse_write(dx, dy, w, h)) return;
  depth24_upload_policy();
  if (mirror()) sw_copy_rect(sx, sy, dx, dy, w, h);
  if (!s_raster_ok || w < 1 || h < 1) return;
  break_and_flush(33);
  flush_cpu_upload();
  // Copies wrap at the VRAM edges like the console's; the whole source is
  // staged first, so overlapping copies read it before any write.
  sx &= 1023;
  sy &= 511;
  dx &= 1023;
  dy &= 511;
  w = std::min(w, 1024);
  h = std::min(h, 512);
  const int s = s_hr_scale;
  static bool logged = false;
  if (!stage_tex_grow(s_scratch_tex, &s_scratch_w, &s_scratch_h, w * s, h * s, "copy/stencil scratch", &logged)) {
    return;
  }
  glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_scratch_fbo);
  glDisable(GL_SCISSOR_TEST);
  for_each_wrapped(sx, sy, w, h, [&](int px, int py, int pw, int ph, int i0, int j0) {
    glBlitFramebuffer(px * s, py * s, (px + pw) * s, (py + ph) * s, i0 * s, j0 * s, (i0 + pw) * s, (j0 + ph) * s,
                      GL_COLOR_BUFFER_BIT, GL_NEAREST);
  });
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
  glViewport(0, 0, 1024 * s, 512 * s);
  glEnable(GL_SCISSOR_TEST);
  glDisable(GL_BLEND);
  glUseProgram(s_blit_prog);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, s_scratch_tex);
  glUniform1i(s_uBlitSrc, 0);
  glUniform1i(s_uBlitMaskset, s_mask_set);
  glUniform1i(s_uBlitSrcDiv, 1);
  glBindVertexArray(s_blit_vao);
  for_each_wrapped(dx, dy, w, h, [&](int px, int py, int pw, int ph, int i0, int j0) {
    glScissor(px * s, py * s, pw * s, ph * s);
    glUniform2i(s_uBlitSrcOff, s * (i0 - px), s * (j0 - py));
    copy_mask_passes(s_uBlitPass, px, py, px + pw, py + ph);
    rect_add(s_pack_dirty, px, py, px + pw - 1, py + ph - 1);
    if (!cpu_authoritative()) rect_add(s_cpu_dirty, px, py, px + pw - 1, py + ph - 1);
    present_dirty_rect(px, py, px + pw - 1, py + ph - 1);
  });
  glBindTexture(GL_TEXTURE_2D, 0);
  gl_clean();
  // The tiles copy among themselves (the 1x staging stands in for columns
  // no tile holds).
  if (s_hiw_n) hiw_copy_rect(sx, sy, dx, dy, w, h, s_scratch_fbo);
  if (!cpu_authoritative()) s_gpu_dirty = 1;
  coh_note(3, sx, sy, sx + w - 1, sy + h - 1);
  coh_note(4, dx, dy, dx + w - 1, dy + h - 1);
}

void glb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c) {
  depth24_upload_policy();
  if (mirror()) sw_draw_flat_triangle(x0, y0, x1, y1, x2, y2, c);
  if (s_raster_ok) {
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    const uint16_t cs[3] = {c, c, c};
    gpu_geometry(0, xs, ys, cs, 3, semi_arg());
  }
  clear_hints();
}

void glb_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2, uint16_t c2) {
  depth24_upload_policy();
  if (mirror()) sw_draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
  if (s_raster_ok) {
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    const uint16_t cs[3] = {c0, c1, c2};
    s_prim_shaded = 1;
    gpu_geometry(0, xs, ys, cs, 3, semi_arg());
    s_prim_shaded = 0;
  }
  clear_hints();
}

void glb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                                int v2, uint16_t clut_x, uint16_t clut_y, uint16_t tpage) {
  textured_op([&] { sw_draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, tpage); },
              [&] {
                const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
                float cols[9];
                for (int i = 0; i < 3; ++i) {
                  cols[3 * i] = float(s_mod_r) / 255.0f;
                  cols[3 * i + 1] = float(s_mod_g) / 255.0f;
                  cols[3 * i + 2] = float(s_mod_b) / 255.0f;
                }
                draw_textured_tri(xs, ys, us, vs, cols, tpage, clut_x, clut_y, s_mod_raw);
              });
  clear_hints();
}

void glb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                       uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, uint16_t clut_x,
                                       uint16_t clut_y, uint16_t tpage, int raw) {
  textured_op(
      [&] {
        sw_draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, clut_x, clut_y,
                                         tpage, raw);
      },
      [&] {
        const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
        const uint32_t cs[3] = {c0, c1, c2};
        float cols[9];
        for (int i = 0; i < 3; ++i)
          for (int k = 0; k < 3; ++k) cols[3 * i + k] = float((cs[i] >> (8 * k)) & 255) / 255.0f;
        draw_textured_tri(xs, ys, us, vs, cols, tpage, clut_x, clut_y, raw);
      });
  clear_hints();
}

void glb_draw_flat_rect(int x, int y, int w, int h, uint16_t c) {
  depth24_upload_policy();
  if (mirror()) sw_draw_flat_rect(x, y, w, h, c);
  if (!s_raster_ok || w < 1 || h < 1) return;
  const uint16_t cs[3] = {c, c, c};
  const int xs1[3] = {x, x + w, x}, ys1[3] = {y, y, y + h};
  const int xs2[3] = {x + w, x, x + w}, ys2[3] = {y, y + h, y + h};
  gpu_geometry(0, xs1, ys1, cs, 3, semi_arg());
  gpu_geometry(0, xs2, ys2, cs, 3, semi_arg());
}

void glb_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y,
                            uint16_t tpage) {
  textured_op([&] { sw_draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, tpage); },
              [&] {
                s_prim_rect = 1;
                gpu_textured_rect(x, y, w, h, u, v, u + w, v + h, clut_x, clut_y, tpage, semi_arg());
                s_prim_rect = 0;
              });
}

void glb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                   uint16_t clut_y, uint16_t tpage) {
  textured_op([&] { sw_draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, tpage); },
              [&] {
                s_prim_rect = 1;
                gpu_textured_rect(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, tpage, semi_arg());
                s_prim_rect = 0;
              });
}

void glb_draw_line(int x0, int y0, int x1, int y1, uint16_t c) {
  depth24_upload_policy();
  if (mirror()) sw_draw_line(x0, y0, x1, y1, c);
  if (!s_raster_ok) return;
  const int xs[2] = {x0, x1}, ys[2] = {y0, y1};
  const uint16_t cs[2] = {c, c};
  gpu_geometry(1, xs, ys, cs, 2, semi_arg());
}

void glb_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
  depth24_upload_policy();
  if (mirror()) sw_draw_shaded_line(x0, y0, c0, x1, y1, c1);
  if (!s_raster_ok) return;
  const int xs[2] = {x0, x1}, ys[2] = {y0, y1};
  const uint16_t cs[2] = {c0, c1};
  s_prim_shaded = 1;
  gpu_geometry(1, xs, ys, cs, 2, semi_arg());
  s_prim_shaded = 0;
}

int glb_render_display(uint32_t* dest, int pitch, int x, int y, int w, int h) {
  readback();
  return sw_render_display(dest, pitch, x, y, w, h);
}
int glb_render_display_hires(uint32_t* dest, int pitch, int x, int y, int w, int h) {
  readback();
  return sw_render_display_hires(dest, pitch, x, y, w, h);
}
void glb_vram_write(int x, int y, uint16_t value) {
  if (pass_refuse_write(x, y, 1, 1)) return;
  depth24_upload_policy();
  sw_vram_write(x, y, value);
  up_add(x & 1023, y & 511, x & 1023, y & 511);
}
uint16_t glb_vram_read(int x, int y) {
  readback();
  return sw_vram_read(x, y);
}
void glb_vram_transfer_in(int x, int y, int w, int h, const uint16_t* words) {
  if (pass_refuse_write(x, y, w, h)) return;
  depth24_upload_policy();
  sw_vram_transfer_in(x, y, w, h, words);
  bool queue = true;
  if (s_depth24_skip_up && w > 0 && h > 0) {
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    const int hd = std::max(d.height, 1), wd = std::max((d.width * 3 + 1) >> 1, 8);
    const int dx = d.display_x & 1023, dy = d.display_y & 511;
    const bool overlaps = x < dx + wd && x + w > dx && y < dy + hd && y + h > dy;
    const bool frame_sized = (h >= hd - 8 && h <= hd + 16 && w >= 3 * wd / 4) || int64_t(w) * h >= int64_t(wd) * hd / 2;
    if ((w > 256 || h > 256) && overlaps && frame_sized && !(w >= 1024 && h >= 512)) {
      depth24_mark_scanout_band();
      queue = false;
    }
  }
  if (queue) up_add_transfer(x, y, w, h);
  coh_note(9, x, y, x + w - 1, y + h - 1);
}
void glb_vram_transfer_out(int x, int y, int w, int h, uint16_t* out) {
  readback();
  sw_vram_transfer_out(x, y, w, h, out);
}
void glb_set_draw_area(int x1, int y1, int x2, int y2) {
  break_batches(34);
  if (x1 != s_area_x1 || y1 != s_area_y1 || x2 != s_area_x2 || y2 != s_area_y2) depth_note_reason(1);
  s_area_x1 = x1;
  s_area_y1 = y1;
  s_area_x2 = x2;
  s_area_y2 = y2;
  sw_set_draw_area(x1, y1, x2, y2);
}
void glb_get_draw_area(int* x1, int* y1, int* x2, int* y2) { sw_get_draw_area(x1, y1, x2, y2); }
void glb_set_draw_offset(int x, int y) {
  break_batches(35);
  s_off_x = x;
  s_off_y = y;
  sw_set_draw_offset(x, y);
}
void glb_set_depth_triangle(int valid, float z0, float z1, float z2) {
  s_pz_valid = (valid && z0 > 0 && z1 > 0 && z2 > 0) ? 1 : 0;
  s_pz[0] = z0;
  s_pz[1] = z1;
  s_pz[2] = z2;
}
void glb_display_mode_changed(void) { depth24_upload_policy(); }

}  // namespace
}  // namespace glr

using namespace glr;

// The wide feedback rectangle is not drawn by OpenGL yet (its slot stays
// empty).
extern "C" const GrBackend GL_BACKEND = {
    "opengl",
    glb_init,
    glb_set_scale,
    glb_scale,
    glb_set_texture_filter,
    glb_texture_filter,
    glb_set_semi_transparency,
    glb_set_mask_bits,
    glb_set_texture_window,
    glb_set_color_modulation,
    glb_set_precise_triangle,
    glb_set_perspective_triangle,
    glb_set_dither,
    glb_set_skip_field,
    glb_fill_rect,
    glb_copy_rect,
    glb_draw_flat_triangle,
    glb_draw_gouraud_triangle,
    glb_draw_textured_triangle,
    glb_draw_shaded_textured_triangle,
    glb_draw_flat_rect,
    glb_draw_textured_rect,
    glb_draw_textured_rect_scaled,
    glb_draw_line,
    glb_draw_shaded_line,
    glb_render_display,
    glb_render_display_hires,
    glb_vram_write,
    glb_vram_read,
    glb_vram_transfer_in,
    glb_vram_transfer_out,
    glb_set_draw_area,
    glb_get_draw_area,
    glb_set_draw_offset,
    glb_wide_configure,
    glb_wide_set_view,
    glb_wide_set_target,
    glb_wide_disable_target,
    glb_wide_clear,
    glb_wide_clear_margins,
    glb_render_wide_display,
    glb_wide_dump_full,
    glb_set_depth_triangle,
    nullptr,  // hd_texture_note
    nullptr,  // vram_upload_open
    glb_wide_feedback_rect,
    glb_display_mode_changed,
    gl_renderer_texture_banks_supported,
    gl_renderer_select_texture_bank,
    gl_renderer_select_texture_bank_live_clut,
    gl_renderer_projective_supported,
    gl_renderer_draw_projected_triangle,
};
