// GP0 primitive decoding: turns one complete command of the command buffer
// into renderer operations (polygons, lines, rectangles, copies), routes the
// environment commands and starts VRAM transfers.
//
// The widescreen transforms of vertices are not built yet: they leave every
// vertex where it is. The widescreen state they depend on (mode, reveal
// offset, tags, host background arena) is queried here and is off until
// configured.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "core/interrupts.h"
#include "core/memory.h"
#include "debug/debug_server.h"
#include "gpu/gp0_precise.h"
#include "gpu/gpu_display24.h"
#include "gpu/gpu_diag.h"
#include "gpu/gpu_internal.h"
#include "gpu/gr_backend.h"
#include "gpu/ws_config.h"
#include "gpu/ws_local_viewport.h"
#include "gpu/ws_scene.h"
#include "gpu/ws_tags.h"

using namespace gpu_core;

namespace {

int32_t sign11(uint32_t v) { return int32_t(v << 21) >> 21; }

// Texture page fields carried by a polygon's second texture word.
void store_tpage(uint32_t tpage_word) {
  texpage_x = int32_t((tpage_word >> 16) & 15);
  texpage_y = int32_t((tpage_word >> 20) & 1);
  semi_transparency = int32_t((tpage_word >> 21) & 3);
  texpage_colors = int32_t((tpage_word >> 23) & 3);
}

uint16_t tpage_from_registers() {
  return uint16_t(texpage_x | texpage_y << 4 | semi_transparency << 5 | texpage_colors << 7);
}

uint16_t clut_x_of(uint32_t word) { return uint16_t(((word >> 16) & 0x3F) * 16); }
uint16_t clut_y_of(uint32_t word) { return uint16_t((word >> 22) & 0x1FF); }

void semi_state(uint32_t w0) { gr_set_semi_transparency(int((w0 >> 25) & 1), semi_transparency); }

void modulation_state(uint32_t w0) {
  gr_set_color_modulation(int(w0 & 0xFF), int((w0 >> 8) & 0xFF), int((w0 >> 16) & 0xFF), int((w0 >> 24) & 1));
}

// Draw area bounds, widened by draw_area_wide_x_margin() for the widescreen
// margins. The widescreen view's shift is not built yet and counts as 0.
void widened_bounds(int32_t* left, int32_t* right) {
  *left = draw_area_left;
  *right = draw_area_right;
  const int32_t margin = draw_area_wide_x_margin();
  if (margin <= 0) return;
  GpuDisplayInfo info;
  gpu_get_display_info(&info);
  const int32_t w = info.width > 0 ? info.width : 320;
  *left = std::min(draw_area_left, draw_area_left - margin);
  *right = std::max(draw_area_right, draw_area_left + w + margin - 1);
}

// Vertex X is 16 bits wide for host background packets and tagged world
// primitives in native-wide mode, and only while a host arena exists.
bool wide_vertex_x() {
  if (g_bg2d_host_size == 0) return false;
  if (ws_bg2d_host_packet() != 0) return true;
  return ws_native_wide_active() && ws_tagged_world_primitive();
}

bool rect_culled(int32_t x, int32_t y, int32_t w, int32_t h) {
  int32_t left, right;
  widened_bounds(&left, &right);
  return left >= x + w || right < x || draw_area_top >= y + h || draw_area_bottom < y;
}

[[noreturn]] void halt_unimplemented(uint32_t command, uint32_t word) {
  char reason[96];
  std::snprintf(reason, sizeof(reason), "GPU GP0 unimplemented command 0x%02X (word 0x%08X)", command, word);
  psx_fatal_halt(reason);
}

struct Poly {
  uint32_t w0;
  bool shaded, textured, quad;
  int32_t xs[4], ys[4];
  int u[4], v[4];
  uint32_t col[4];  // 24-bit colours
  uint16_t clut_x, clut_y, tpage;
};

void decode_poly(Poly* p) {
  // Per vertex: [colour] xy [texture]; word 0 is the first colour.
  const int stride = 1 + (p->shaded ? 1 : 0) + (p->textured ? 1 : 0);
  const int vertices = p->quad ? 4 : 3;
  for (int k = 0; k < vertices; ++k) {
    const int xy = 1 + k * stride;
    parse_vertex(gp0_cmd_buf[xy], &p->xs[k], &p->ys[k]);
    p->col[k] = (p->shaded ? gp0_cmd_buf[xy - 1] : p->w0) & 0xFFFFFF;
    if (p->textured) {
      const uint32_t t = gp0_cmd_buf[xy + 1];
      p->u[k] = int(t & 0xFF);
      p->v[k] = int((t >> 8) & 0xFF);
    } else {
      p->u[k] = p->v[k] = 0;
    }
  }
  if (p->textured) {
    const uint32_t clut_word = gp0_cmd_buf[2];
    const uint32_t tpage_word = gp0_cmd_buf[stride + 2];
    p->clut_x = clut_x_of(clut_word);
    p->clut_y = clut_y_of(clut_word);
    p->tpage = uint16_t((tpage_word >> 16) & 0x1FF);
    store_tpage(tpage_word);
  } else {
    p->clut_x = p->clut_y = p->tpage = 0;
  }
}

// One triangle of vertices a, b, c of a decoded polygon (offset applied),
// with its sub-pixel vertices and perspective weights.
void draw_poly_triangle(const Poly& p, int a, int b, int c) {
  const int32_t* x = p.xs;
  const int32_t* y = p.ys;
  const int stride = 1 + (p.shaded ? 1 : 0) + (p.textured ? 1 : 0);
  const int32_t tx[3] = {x[a], x[b], x[c]}, ty[3] = {y[a], y[b], y[c]};
  prepare_precise_triangle(1 + a * stride, 1 + b * stride, 1 + c * stride, tx, ty);
  if (p.textured) prepare_texture_triangle(1 + a * stride, 1 + b * stride, 1 + c * stride);
  if (!p.textured) {
    if (p.shaded)
      gr_draw_gouraud_triangle(x[a], y[a], color15(p.col[a]), x[b], y[b], color15(p.col[b]), x[c], y[c],
                               color15(p.col[c]));
    else
      gr_draw_flat_triangle(x[a], y[a], x[b], y[b], x[c], y[c], color15(p.w0));
    return;
  }
  if (p.shaded)
    gr_draw_shaded_textured_triangle(x[a], y[a], p.u[a], p.v[a], p.col[a], x[b], y[b], p.u[b], p.v[b], p.col[b], x[c],
                                     y[c], p.u[c], p.v[c], p.col[c], p.clut_x, p.clut_y, p.tpage,
                                     int((p.w0 >> 24) & 1));
  else
    gr_draw_textured_triangle(x[a], y[a], p.u[a], p.v[a], x[b], y[b], p.u[b], p.v[b], x[c], y[c], p.u[c], p.v[c],
                              p.clut_x, p.clut_y, p.tpage);
}

void apply_offset(int32_t* xs, int32_t* ys, int n) {
  for (int i = 0; i < n; ++i) {
    xs[i] += draw_offset_x;
    ys[i] += draw_offset_y;
  }
}

// Render state every polygon sets before it draws.
void poly_state(const Poly& p) {
  if (p.textured && !p.shaded) modulation_state(p.w0);
  semi_state(p.w0);
}

void draw_triangle_command(Poly& p) {
  decode_poly(&p);
  if (gpu_triangle_rejected(p.xs, p.ys, 0, 2)) return;
  apply_offset(p.xs, p.ys, 3);
  if (draw_area_out_bbox(p.xs, p.ys, 3)) return;
  poly_state(p);
  draw_poly_triangle(p, 0, 1, 2);
}

// A textured quad whose corners and texels line up becomes one rectangle;
// returns whether it was drawn that way. Coordinates include the offset.
bool textured_quad_as_rect(const Poly& p) {
  const int32_t* x = p.xs;
  const int32_t* y = p.ys;
  if (!(x[0] == x[2] && x[1] == x[3] && y[0] == y[1] && y[2] == y[3])) return false;
  if (!(p.u[0] == p.u[2] && p.u[1] == p.u[3] && p.v[0] == p.v[1] && p.v[2] == p.v[3])) return false;
  const int32_t width = std::abs(x[1] - x[0]), height = std::abs(y[2] - y[0]);
  if (width == 0 || height == 0) return false;
  const bool right_first = x[0] > x[1], bottom_first = y[0] > y[2];
  const int32_t left = right_first ? x[1] : x[0], top = bottom_first ? y[2] : y[0];
  const int u_lo = right_first ? p.u[1] : p.u[0], u_hi = right_first ? p.u[0] : p.u[1];
  const int v_lo = bottom_first ? p.v[2] : p.v[0], v_hi = bottom_first ? p.v[0] : p.v[2];
  if (u_hi - u_lo == width && v_hi - v_lo == height)
    gr_draw_textured_rect(left, top, width, height, u_lo, v_lo, p.clut_x, p.clut_y, p.tpage);
  else
    gr_draw_textured_rect_scaled(left, top, width, height, u_lo, v_lo, u_hi, v_hi, p.clut_x, p.clut_y, p.tpage);
  return true;
}

void draw_quad_command(Poly& p) {
  decode_poly(&p);
  const bool rej_a = gpu_triangle_rejected(p.xs, p.ys, 0, 2) != 0;
  const bool rej_b = gpu_triangle_rejected(p.xs, p.ys, 2, 3) != 0;
  if (rej_a && rej_b) return;
  apply_offset(p.xs, p.ys, 4);
  if (draw_area_out_bbox(p.xs, p.ys, 4)) return;
  poly_state(p);
  if (!p.textured && !p.shaded && ((p.w0 >> 25) & 1) && ws_axis_aligned_quad(p.xs, p.ys)) {
    const int32_t x0 = *std::min_element(p.xs, p.xs + 4), x1 = *std::max_element(p.xs, p.xs + 4);
    const int32_t y0 = *std::min_element(p.ys, p.ys + 4), y1 = *std::max_element(p.ys, p.ys + 4);
    if (x1 > x0 && y1 > y0) {
      gr_draw_flat_rect(x0, y0, x1 - x0, y1 - y0, color15(p.w0));
      return;
    }
  }
  if (p.shaded && !p.textured) gpu_shaded_quad_capture_note(p.xs, p.ys, p.col);
  if (p.textured && !p.shaded && textured_quad_as_rect(p)) return;
  if (!rej_a) draw_poly_triangle(p, 0, 1, 2);
  if (!rej_b) draw_poly_triangle(p, 2, 1, 3);
}

void draw_polygon(uint32_t c) {
  if ((c & 4) && native_wide_projective_draw()) return;
  Poly p;
  p.w0 = gp0_cmd_buf[0];
  p.shaded = (c & 0x10) != 0;
  p.textured = (c & 4) != 0;
  p.quad = (c & 8) != 0;
  if (p.quad)
    draw_quad_command(p);
  else
    draw_triangle_command(p);
}

void draw_line_command(uint32_t c) {
  const uint32_t w0 = gp0_cmd_buf[0];
  const bool shaded = (c & 0x10) != 0;
  int32_t xs[2], ys[2];
  parse_vertex(gp0_cmd_buf[1], &xs[0], &ys[0]);
  parse_vertex(gp0_cmd_buf[shaded ? 3 : 2], &xs[1], &ys[1]);
  if (std::abs(xs[1] - xs[0]) >= 1024 || std::abs(ys[1] - ys[0]) >= 512) return;
  apply_offset(xs, ys, 2);
  if (draw_area_out_bbox(xs, ys, 2)) return;
  semi_state(w0);
  if (shaded)
    gr_draw_shaded_line(xs[0], ys[0], color15(w0), xs[1], ys[1], color15(gp0_cmd_buf[2]));
  else
    gr_draw_line(xs[0], ys[0], xs[1], ys[1], color15(w0));
}

void draw_rect_command(uint32_t c) {
  const uint32_t w0 = gp0_cmd_buf[0];
  const bool textured = (c & 4) != 0;
  const int size_code = int((c >> 3) & 3);  // 0 variable, 1 dot, 2 8x8, 3 16x16
  int32_t x, y;
  parse_vertex(gp0_cmd_buf[1], &x, &y);
  const uint32_t tex = textured ? gp0_cmd_buf[2] : 0;
  const int u = int(tex & 0xFF), v = int((tex >> 8) & 0xFF);
  const uint16_t clut_x = clut_x_of(tex), clut_y = clut_y_of(tex);
  const uint16_t color = color15(w0);
  int32_t w, h;
  if (size_code == 0) {
    const uint32_t size = gp0_cmd_buf[textured ? 3 : 2];
    if (textured) {
      w = int32_t(size & 0x3FF);
      h = int32_t((size >> 16) & 0x1FF);
    } else {
      w = int32_t(std::min<uint32_t>(size & 0xFFFF, 1023));
      h = int32_t(std::min<uint32_t>(size >> 16, 511));
    }
  } else {
    w = h = size_code == 1 ? 1 : (size_code == 2 ? 8 : 16);
  }
  x += draw_offset_x;
  y += draw_offset_y;
  if (size_code == 1) {
    if (textured) {
      modulation_state(w0);
      semi_state(w0);
      gr_draw_textured_rect(x, y, 1, 1, u, v, clut_x, clut_y, tpage_from_registers());
      return;
    }
    int32_t left, right;
    widened_bounds(&left, &right);
    if (x < left || x > right || y < draw_area_top || y > draw_area_bottom) return;
    semi_state(w0);
    gr_draw_flat_rect(x, y, 1, 1, color);
    return;
  }
  if (size_code == 3 && !textured) {
    // The 16x16 tile goes to the renderer unchecked; it clips it itself.
    semi_state(w0);
    gr_draw_flat_rect(x, y, w, h, color);
    return;
  }
  if (w < 1 || h < 1 || rect_culled(x, y, w, h)) return;
  if (textured) {
    modulation_state(w0);
    semi_state(w0);
    gr_draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, tpage_from_registers());
  } else {
    semi_state(w0);
    gr_draw_flat_rect(x, y, w, h, color);
  }
}

void copy_command() {
  const uint32_t src = gp0_cmd_buf[1], dst = gp0_cmd_buf[2], size = gp0_cmd_buf[3];
  const int sx = int(src & 0x3FF), sy = int((src >> 16) & 0x1FF);
  const int dx = int(dst & 0x3FF), dy = int((dst >> 16) & 0x1FF);
  const int w = (size & 0x3FF) ? int(size & 0x3FF) : 1024;
  const int h = ((size >> 16) & 0x1FF) ? int((size >> 16) & 0x1FF) : 512;
  gr_copy_rect(sx, sy, dx, dy, w, h);
  gpu_depth24_on_copy(sy, dy, h, display_depth & 1);
}

// The console's GPU interrupt request: GPUSTAT bit 24 until GP1(02).
void interrupt_request() {
  irq1_flag = 1;
  psx_irq_raise(1, 0);
}

}  // namespace

extern "C" {

int ws_axis_aligned_quad(const int32_t xs[4], const int32_t ys[4]) {
  const int32_t x0 = *std::min_element(xs, xs + 4), x1 = *std::max_element(xs, xs + 4);
  const int32_t y0 = *std::min_element(ys, ys + 4), y1 = *std::max_element(ys, ys + 4);
  int corners = 0;
  for (int i = 0; i < 4; ++i) {
    int cls = 0;
    if (xs[i] == x0 && ys[i] == y0)
      cls = 1;
    else if (xs[i] == x1 && ys[i] == y0)
      cls = 2;
    else if (xs[i] == x0 && ys[i] == y1)
      cls = 4;
    else if (xs[i] == x1 && ys[i] == y1)
      cls = 8;
    if (cls == 0) return 0;
    corners |= cls;
  }
  return corners == 15 ? 1 : 0;
}

void parse_vertex(uint32_t word, int32_t* x, int32_t* y) {
  *y = sign11(word >> 16);
  *x = wide_vertex_x() ? int32_t(int16_t(word & 0xFFFF)) : sign11(word);
}

uint32_t ws_bg2d_host_packet(void) {
  if (g_bg2d_host_size == 0) return 0;
  const uint32_t a = gp0_cmd_source_addr & 0x1FFFFFFFu;
  const uint32_t base = g_bg2d_host_base;
  if (a < base + 4 || a == 4) return 0;
  const uint32_t rel = a - base - 4;
  if (rel % 32 != 0 || g_bg2d_host_size < 32 || rel > g_bg2d_host_size - 32) return 0;
  uint32_t tag = 0;
  if (!psx_peek_word(a + 24, &tag)) return 0;
  tag &= 0x7FFFFFFFu;
  return (tag == 0x4B5A4247u || tag == 0x4B5A4248u) ? a - 4 : 0;
}

int gpu_triangle_rejected(const int32_t xs[4], const int32_t ys[4], int a, int b) {
  const int32_t tx[3] = {xs[a], xs[1], xs[b]}, ty[3] = {ys[a], ys[1], ys[b]};
  const int32_t w = *std::max_element(tx, tx + 3) - *std::min_element(tx, tx + 3);
  const int32_t h = *std::max_element(ty, ty + 3) - *std::min_element(ty, ty + 3);
  return (w < 1024 && h < 512) ? 0 : 1;
}

int draw_area_out_bbox(const int32_t* xs, const int32_t* ys, int n) {
  if (n < 1) return 1;
  const int32_t x0 = *std::min_element(xs, xs + n), x1 = *std::max_element(xs, xs + n);
  const int32_t y0 = *std::min_element(ys, ys + n), y1 = *std::max_element(ys, ys + n);
  int32_t left, right;
  widened_bounds(&left, &right);
  return (draw_area_bottom < y0 || right < x0 || y1 < draw_area_top || x1 < left) ? 1 : 0;
}

// The draw area is widened only in native-wide mode, and only while it
// targets the picture shown (the split-screen layouts are not built yet).
int draw_area_wide_x_margin(void) {
  if (!ws_native_wide_active()) return 0;
  GpuDisplayInfo info;
  gpu_get_display_info(&info);
  const bool shown = info.width > 0 && info.height > 0 && !info.depth24 && !info.disabled &&
                     draw_area_right >= info.display_x && draw_area_left < info.display_x + info.width &&
                     draw_area_bottom >= info.display_y && draw_area_top < info.display_y + info.height;
  bool frame_buffer = false;
  for (int i = 0; i < ws_fb_n; ++i) frame_buffer |= draw_area_left == ws_fb_base[i];
  return (shown || frame_buffer) ? ws_nw_configured_offset() : 0;
}

void gp0_exec_fill_rect(void) {
  const uint32_t w1 = gp0_cmd_buf[1], w2 = gp0_cmd_buf[2];
  const int x = int(w1 & 0x3F0), y = int((w1 >> 16) & 0x1FF);
  const int w = int(((w2 & 0x3FF) + 15) & ~15u), h = int((w2 >> 16) & 0x1FF);
  const uint16_t colour = color15(gp0_cmd_buf[0]);
  gr_fill_rect(x, y, w, h, colour);
  if (ws_mode != 2 || gpu_ws_present_native_43()) return;
  bool wide = false;
  for (int i = 0; i < ws_fb_n; ++i) wide |= x == ws_fb_base[i];
  int32_t left = 0, half = 0;
  if (!wide && ws_local_viewport_layout(&left, &half, nullptr, nullptr) && half > 0) {
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    wide = info.height > 0 && draw_area_right >= left && draw_area_left < left + half &&
           draw_area_bottom >= draw_area_top && x == left;
  }
  if (wide) gr_wide_clear(x, y, h, colour);
}

void gp0_exec_draw_mode(void) {
  const uint32_t w = gp0_cmd_buf[0];
  texpage_x = int32_t(w & 15);
  texpage_y = int32_t((w >> 4) & 1);
  semi_transparency = int32_t((w >> 5) & 3);
  texpage_colors = int32_t((w >> 7) & 3);
  dither_enabled = int32_t((w >> 9) & 1);
  gr_set_dither(dither_enabled);
  draw_to_display = int32_t((w >> 10) & 1);
  texture_disable = 0;
}

void gp0_exec_draw_area_tl(void) {
  draw_area_left = int32_t(gp0_cmd_buf[0] & 0x3FF);
  draw_area_top = int32_t((gp0_cmd_buf[0] >> 10) & 0x3FF);
  split_trace_note_draw_area();
  gr_set_draw_area(draw_area_left, draw_area_top, draw_area_right, draw_area_bottom);
  ws_nw_sync_target();
}

void gp0_exec_draw_area_br(void) {
  draw_area_right = int32_t(gp0_cmd_buf[0] & 0x3FF);
  draw_area_bottom = int32_t((gp0_cmd_buf[0] >> 10) & 0x3FF);
  split_trace_note_draw_area();
  gr_set_draw_area(draw_area_left, draw_area_top, draw_area_right, draw_area_bottom);
  ws_nw_sync_target();
}

void gp0_exec_draw_offset(void) {
  draw_offset_x = sign11(gp0_cmd_buf[0]);
  draw_offset_y = sign11(gp0_cmd_buf[0] >> 11);
  gr_set_draw_offset(draw_offset_x, draw_offset_y);
}

void gp0_dispatch_command(uint32_t command) {
  const uint32_t c = command & 0xFF;
  const uint32_t w0 = gp0_cmd_buf[0];
  if (c == 0x1F) {
    interrupt_request();
  } else if (c == 0x02) {
    gp0_exec_fill_rect();
  } else if (c < 0x20) {
    // no operation
  } else if (c < 0x40) {
    draw_polygon(c);
  } else if (c < 0x60) {
    if (c & 8) halt_unimplemented(c, w0);  // polylines never get here
    draw_line_command(c);
  } else if (c < 0x80) {
    draw_rect_command(c);
  } else if (c < 0xA0) {
    copy_command();
  } else if (c < 0xC0) {
    gp0_begin_cpu_to_vram(gp0_cmd_buf);
  } else if (c < 0xE0) {
    gp0_begin_vram_to_cpu(gp0_cmd_buf);
  } else {
    switch (c) {
      case 0xE1:
        gp0_exec_draw_mode();
        break;
      case 0xE2:
        texture_window_value = int32_t(w0 & 0xFFFFF);
        gr_set_texture_window(uint32_t(texture_window_value));
        break;
      case 0xE3:
        gp0_exec_draw_area_tl();
        break;
      case 0xE4:
        gp0_exec_draw_area_br();
        break;
      case 0xE5:
        gp0_exec_draw_offset();
        break;
      case 0xE6:
        set_mask_bit = int32_t(w0 & 1);
        check_mask_bit = int32_t((w0 >> 1) & 1);
        gr_set_mask_bits(set_mask_bit, check_mask_bit);
        break;
      default:
        if (c >= 0xF0 && c <= 0xFE) halt_unimplemented(c, w0);
        break;  // 0xE0, 0xE7-0xEF, 0xFF: no operation
    }
  }
}

}  // extern "C"
