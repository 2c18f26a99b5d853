// GP0 primitive decoding: turns one complete command of the command buffer
// into renderer operations (polygons, lines, rectangles, copies), routes the
// environment commands and starts VRAM transfers.
//
// Every vertex passes the widescreen transforms in a fixed order before the
// draw offset is added: automatic UI and tag squeezes in stretch mode, HUD
// shifts, screen masks, full-screen rectangles and backdrops in native wide,
// and the cases that draw more than the primitive (split-screen dividers,
// mask margins, tiled, repeated and feedback sprites, host background
// packets).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/frame_counter.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/mod_arena.h"
#include "core/pgxp.h"
#include "core/trace_hooks.h"
#include "gpu/gp0_precise.h"
#include "gpu/gpu_diag.h"
#include "gpu/gpu_display24.h"
#include "gpu/gpu_host_hooks.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_util.h"
#include "gpu/gpu_widescreen.h"
#include "gpu/gr_backend.h"
#include "gpu/ws_auto_ui.h"
#include "gpu/ws_config.h"
#include "gpu/ws_local_viewport.h"
#include "gpu/ws_scene.h"
#include "gpu/ws_tags.h"
#include "gpu/ws_transforms.h"
#include "gpu/ws_view.h"

using namespace gpu_core;

namespace {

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
// margins and moved by the view's shift.
void widened_bounds(int32_t* left, int32_t* right) {
  *left = draw_area_left;
  *right = draw_area_right;
  const int32_t margin = draw_area_wide_x_margin();
  if (margin <= 0) return;
  int32_t vp[5];
  ws_view_packet(vp);
  const int32_t shift = vp[2];
  const int32_t w = ws_disp_w();
  *left = std::min(draw_area_left, draw_area_left - margin - std::max(shift, 0));
  *right = std::max(draw_area_right, draw_area_left + w + margin - std::min(shift, 0) - 1);
}

// Split-screen dividers: opaque black primitives in the middle of the
// display while a local viewport layout is active.
struct Divider {
  bool armed;
  int32_t cx, height;
};

Divider divider_for(uint32_t w0) {
  Divider d{false, 0, 0};
  if (color15(w0) != 0 || ((w0 >> 25) & 1) || !widened()) return d;
  if (!ws_local_viewport_layout(nullptr, nullptr, nullptr, nullptr)) return d;
  GpuDisplayInfo info;
  gpu_get_display_info(&info);
  d.armed = true;
  d.cx = info.display_x + info.width / 2;
  d.height = info.height > 0 ? info.height : 240;
  return d;
}

// Draws the divider once on the unwidened target, then restores the wide one.
template <typename Draw>
void draw_divider(Draw draw) {
  gr_wide_disable_target();
  gr_set_semi_transparency(0, semi_transparency);
  draw();
  ws_nw_sync_target();
}

bool in_ram_aligned(uint32_t addr) {
  const uint32_t a = addr & 0x1FFFFFFFu;
  return (addr & 3) == 0 && a < memory_get_ram_bytes();
}

int32_t scale_d(int32_t d) { return ws_scale_distance(d); }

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
  // A mod packet's exact vertices (16.16, offset applied) and weights.
  bool bank_precise = false;
  int32_t precise16[6];
  float weights[3];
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
  if (p.bank_precise) {
    const int32_t* q = p.precise16;
    gr_set_precise_triangle(1, q[0], q[1], q[2], q[3], q[4], q[5]);
    gr_set_perspective_triangle(1, p.weights[0], p.weights[1], p.weights[2]);
  }
  if (!p.textured) {
    if (p.shaded)
      gr_draw_gouraud_triangle(x[a], y[a], color15(p.col[a]), x[b], y[b], color15(p.col[b]), x[c], y[c],
                               color15(p.col[c]));
    else gr_draw_flat_triangle(x[a], y[a], x[b], y[b], x[c], y[c], color15(p.w0));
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

// The texture bank a mod's shaded textured triangle selects on the OpenGL
// renderer (0 for none or when the renderer cannot take it), with the
// packet's precision block when it carries one.
uint32_t select_mod_bank(Poly& p) {
  if (!p.shaded || !p.textured || gr_backend() != 1) return 0;
  const uint32_t bank = gpu_host_mod_texture_packet_bank(gp0_cmd_source_addr, gp0_cmd_buf, 9);
  if (!bank || !gr_select_texture_bank(int(bank))) return 0;
  float positions[6];
  if (gpu_host_mod_texture_packet_precision(gp0_cmd_source_addr, p.weights, positions)) {
    for (int k = 0; k < 6; ++k) {
      const float offset = float((k & 1) ? draw_offset_y : draw_offset_x);
      p.precise16[k] = int32_t(std::lround(double(positions[k] + offset) * 65536.0));
    }
    p.bank_precise = true;
  }
  return bank;
}

void draw_triangle_command(Poly& p) {
  decode_poly(&p);
  if (gpu_triangle_rejected(p.xs, p.ys, 0, 2)) return;
  ws_auto_ui_transform_part(p.xs, p.ys, 3);
  ws_nw_hud_shift_vertices(p.xs, 3);
  apply_offset(p.xs, p.ys, 3);
  if (draw_area_out_bbox(p.xs, p.ys, 3)) return;
  poly_state(p);
  const uint32_t bank = select_mod_bank(p);
  draw_poly_triangle(p, 0, 1, 2);
  if (bank) {
    gr_select_texture_bank(0);
    if (p.bank_precise) {
      gr_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
      gr_set_perspective_triangle(0, 0.0f, 0.0f, 0.0f);
    }
  }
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
  else gr_draw_textured_rect_scaled(left, top, width, height, u_lo, v_lo, u_hi, v_hi, p.clut_x, p.clut_y, p.tpage);
  return true;
}

// Screen-mask margin fill of a flat quad (coordinates before the offset).
void mask_margin_fill(const Poly& p) {
  const int32_t m = draw_area_wide_x_margin(), W = ws_disp_w(), H = ws_disp_h();
  if (m <= 0 || W <= 0 || H <= 0) return;
  semi_state(p.w0);
  const int32_t* X = p.xs;
  const int32_t* Y = p.ys;
  const uint16_t colour = color15(p.w0);
  auto fill = [&](int32_t x, int32_t y, int32_t w, int32_t h) {
    gr_draw_flat_rect(x + draw_offset_x, y + draw_offset_y, w, h, colour);
  };
  const bool bar = X[0] == X[2] && Y[1] == Y[0] && X[3] == X[1] && Y[2] > Y[0] && Y[2] == Y[3] && X[1] >= W &&
                   X[0] <= 0 && ((Y[2] >= H) == (Y[0] > 0));
  if (bar) {
    if (X[0] > -m) fill(-m, Y[0], X[0] + m, Y[2] - Y[0]);
    if (X[1] < W + m) fill(X[1], Y[0], W + m - X[1], Y[2] - Y[0]);
    return;
  }
  if (!(Y[2] == H && Y[0] == 0 && Y[2] == Y[3])) return;
  if (X[0] < X[1] && X[0] < X[3] && X[0] < 1 && X[0] == X[2] && X[0] > -m) fill(-m, 0, X[0] + m, H);
  else if (X[0] < X[1] && X[2] < X[1] && X[1] >= W && X[1] == X[3] && X[1] < W + m) fill(X[1], 0, W + m - X[1], H);
}

bool screen_mask_quad() {
  if (!widened() || !has_source()) return false;
  return ws_hud_anchor_lookup_result_ex(kWsScreenMaskTags, psx_gpu_packet_key(gp0_cmd_source_addr), 5, frame_now(),
                                        nullptr, nullptr) == 1;
}

// A flat quad covering the whole screen drawn as one (expanded) rectangle;
// returns whether it was.
bool fullscreen_flat_quad(const Poly& p) {
  const int32_t* X = p.xs;
  const int32_t* Y = p.ys;
  if (!(X[0] == X[2] && X[1] == X[3] && Y[0] == Y[1] && Y[2] == Y[3] && X[0] < X[1] && Y[0] < Y[2] && X[0] < 1 &&
        Y[0] < 1 && X[1] >= ws_disp_w() && Y[2] >= ws_disp_h()))
    return false;
  int32_t x = X[0], w = X[1] - X[0];
  const int32_t y = Y[0], h = Y[2] - Y[0];
  ws_expand_fullscreen_rect(&x, y, &w, h);
  semi_state(p.w0);
  gr_draw_flat_rect(x + draw_offset_x, y + draw_offset_y, w, h, color15(p.w0));
  return true;
}

// The widescreen transforms of a quad's four vertices; false when the
// command was drawn or dropped here.
bool quad_transforms(Poly& p) {
  int32_t* xs = p.xs;
  int32_t* ys = p.ys;
  if (!p.textured && !p.shaded) {
    const bool radial = ws_nw_radial_mask_transform(xs, ys) != 0;
    const bool mask = screen_mask_quad();
    if (!radial && !mask) ws_auto_ui_transform_quad(xs, ys);
    if (mask) mask_margin_fill(p);
    ws_screen_transform_quad(xs);
    if (widened() && fullscreen_flat_quad(p)) return false;
    if (!radial && !mask) {
      ws_nw_backdrop_stretch_quad(xs, ys);
      ws_nw_hud_shift_vertices(xs, 4);
    }
  } else if (p.textured && !p.shaded) {
    int32_t anchor = 0;
    if (ws_tagged_anchor(&anchor))
      for (int i = 0; i < 4; ++i) xs[i] = anchor + scale_d(xs[i] - anchor);
    ws_auto_ui_transform_quad(xs, ys);
    ws_nw_backdrop_stretch_quad(xs, ys);
    ws_nw_hud_shift_vertices(xs, 4);
  } else if (!p.textured) {
    if (!ws_nw_radial_mask_transform(xs, ys)) {
      ws_screen_transform_quad(xs);
      ws_auto_ui_transform_quad(xs, ys);
      ws_nw_backdrop_stretch_quad(xs, ys);
      ws_nw_hud_shift_vertices(xs, 4);
    }
  } else {
    ws_screen_transform_quad(xs);
    ws_auto_ui_transform_quad(xs, ys);
    ws_nw_hud_shift_vertices(xs, 4);
  }
  return true;
}

// Flat quad that is a split-screen divider: drawn here; returns whether.
bool divider_quad(const Poly& p) {
  const Divider d = divider_for(p.w0);
  if (!d.armed) return false;
  const int32_t* X = p.xs;
  const int32_t* Y = p.ys;
  if (!(X[0] == X[2] && X[1] == X[3] && Y[0] == Y[1] && Y[2] == Y[3])) return false;
  if (!(d.cx - 1 <= X[0] + draw_offset_x && X[1] + draw_offset_x <= d.cx + 1 && Y[0] < 1 && X[0] < X[1] &&
        Y[2] >= d.height))
    return false;
  draw_divider([&] { gr_draw_flat_rect(X[0] + draw_offset_x, Y[0] + draw_offset_y, X[1] - X[0], Y[2] - Y[0], 0); });
  return true;
}

void draw_quad_command(Poly& p) {
  decode_poly(&p);
  if (!p.textured && !p.shaded && divider_quad(p)) return;
  const bool rej_a = gpu_triangle_rejected(p.xs, p.ys, 0, 2) != 0;
  const bool rej_b = gpu_triangle_rejected(p.xs, p.ys, 2, 3) != 0;
  if (rej_a && rej_b) return;
  if (!quad_transforms(p)) return;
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
  if (p.quad) draw_quad_command(p);
  else draw_triangle_command(p);
}

void draw_line_command(uint32_t c) {
  const uint32_t w0 = gp0_cmd_buf[0];
  const bool shaded = (c & 0x10) != 0;
  int32_t xs[2], ys[2];
  parse_vertex(gp0_cmd_buf[1], &xs[0], &ys[0]);
  parse_vertex(gp0_cmd_buf[shaded ? 3 : 2], &xs[1], &ys[1]);
  if (std::abs(xs[1] - xs[0]) >= 1024 || std::abs(ys[1] - ys[0]) >= 512) return;
  if (!shaded && xs[0] == xs[1]) {
    const Divider d = divider_for(w0);
    if (d.armed && d.cx - 1 <= xs[0] + draw_offset_x && xs[0] + draw_offset_x <= d.cx && std::min(ys[0], ys[1]) < 1 &&
        std::max(ys[0], ys[1]) + 1 >= d.height) {
      draw_divider([&] {
        gr_draw_line(xs[0] + draw_offset_x, ys[0] + draw_offset_y, xs[1] + draw_offset_x, ys[1] + draw_offset_y, 0);
      });
      return;
    }
  }
  ws_nw_hud_shift_vertices(xs, 2);
  apply_offset(xs, ys, 2);
  if (draw_area_out_bbox(xs, ys, 2)) return;
  semi_state(w0);
  if (shaded) gr_draw_shaded_line(xs[0], ys[0], color15(w0), xs[1], ys[1], color15(gp0_cmd_buf[2]));
  else gr_draw_line(xs[0], ys[0], xs[1], ys[1], color15(w0));
}

struct Rect {
  uint32_t w0;
  int32_t x, y, w, h;
  int u, v;
  uint16_t clut_x, clut_y, tpage, colour;
};

void rect_state(const Rect& r, bool textured) {
  if (textured) modulation_state(r.w0);
  semi_state(r.w0);
}

// Draws `w` x `h` texels of a textured rectangle over `dw` x `dh` pixels at
// (x, y). With the draw mode's X flip (E1h bit 12) the texels of a row run
// backwards from (U OR 1), with its Y flip (bit 13) the rows run backwards
// from V.
void textured_rect(const Rect& r, int32_t x, int32_t y, int32_t dw, int32_t dh, int32_t w, int32_t h) {
  const bool flip_x = (texture_disable & 4) != 0, flip_y = (texture_disable & 8) != 0;
  if (!flip_x && !flip_y && dw == w && dh == h) {
    gr_draw_textured_rect(x, y, w, h, r.u, r.v, r.clut_x, r.clut_y, r.tpage);
    return;
  }
  const int u0 = flip_x ? (r.u | 1) : r.u;
  gr_draw_textured_rect_scaled(x, y, dw, dh, u0, r.v, flip_x ? u0 - w : u0 + w, flip_y ? r.v - h : r.v + h, r.clut_x,
                               r.clut_y, r.tpage);
}

// The column whose margins a reveal-clear sprite clears, or -1.
int32_t reveal_clear_column() {
  GpuDisplayInfo info;
  gpu_get_display_info(&info);
  int32_t lx = 0, half = 0;
  if (ws_local_viewport_layout(&lx, &half, nullptr, nullptr) && half >= 1 && info.height >= 1 &&
      draw_area_right >= lx && draw_area_left < lx + half && draw_area_bottom >= draw_area_top)
    return lx;
  if (ws_local_viewport_cfg) return -1;
  if (!info.depth24 && !info.disabled && info.width >= 1 && info.height >= 1 && draw_area_right >= info.display_x &&
      draw_area_left < info.display_x + info.width && draw_area_bottom >= info.display_y &&
      draw_area_top < info.display_y + info.height)
    return info.display_x;
  for (int i = 0; i < ws_fb_n; ++i)
    if (draw_area_left == ws_fb_base[i]) return draw_area_left;
  return -1;
}

void reveal_clear(const Rect& r) {
  const uint32_t a = gp0_cmd_source_addr;
  if (!widened() || !has_source() || !in_ram_aligned(a) || r.h == 0) return;
  if (ws_hud_anchor_lookup_result_ex(kWsRevealClearTags, a & 0x1FFFFFFFu, uint32_t(gp0_words_needed), frame_now(),
                                     nullptr, nullptr) != 1)
    return;
  const int32_t column = reveal_clear_column();
  if (column < 0) return;
  const int32_t y0 = r.y + draw_offset_y;
  const int32_t top = std::max(y0, draw_area_top), bottom = std::min(y0 + r.h, draw_area_bottom + 1);
  if (top < bottom) gr_wide_clear_margins(column, top, bottom - top, 0, 3);
}

// Screen-tag tiling: returns whether the sprite was drawn as tiles; may
// narrow the sprite to its tile width when there are too many tiles.
bool screen_tag_tiles(Rect& r) {
  WsScreenTag tag;
  if (!ws_screen_tag(&tag) || r.h == 0 || r.w == 0 || tag.period < 1) return false;
  const int32_t p = tag.period;
  int32_t tw = r.w;
  int32_t x = r.x;
  int u = r.u;
  if (tag.tile_width >= 1) {
    tw = tag.tile_width;
    x -= u;
    u = 0;
  }
  const int64_t a = tag.anchor, L = ws_disp_x(), W = ws_disp_w();
  const int64_t first = a + (L - a) * ws_xden / ws_xnum, last = a + (L + W - a) * ws_xden / ws_xnum;
  const int64_t i0 = (first - x) / p, i1 = (last - x) / p;
  if (i1 - i0 >= 127) {
    r.w = tw;
    return false;
  }
  rect_state(r, true);
  for (int64_t n = i0 - 1; n <= i1 + 1; ++n) {
    const int64_t t = x + n * p;
    if (!(t < last && first < t + tw)) continue;
    const int32_t s0 = scale_d(int32_t(t - a)), s1 = scale_d(int32_t(t + tw - a));
    if (s1 - s0 < 1) continue;
    const int32_t sx = int32_t(a) + s0 + draw_offset_x, sy = r.y + draw_offset_y;
    if (rect_culled(sx, sy, s1 - s0, r.h)) continue;
    gr_draw_textured_rect_scaled(sx, sy, s1 - s0, r.h, u, r.v, u + tw, r.v + r.h, r.clut_x, r.clut_y, r.tpage);
  }
  return true;
}

// Copies of a repeat-tagged sprite into the margins (x after the offset).
void repeat_into_margins(const Rect& r, int32_t x, int32_t y) {
  const int32_t m = draw_area_wide_x_margin(), W = ws_disp_w();
  const uint32_t a = gp0_cmd_source_addr;
  if (m < 1 || !has_source() || !in_ram_aligned(a)) return;
  if (!(draw_area_right >= draw_area_left && draw_area_left + W == draw_area_right + 1)) return;
  const int32_t p = ws_repeat_rect_tag_lookup(0, a, uint32_t(gp0_words_needed), frame_now());
  if (p == 0 || r.w < 1 || r.w > 256 || x < -8192 || x > 8192 || m > 2048 || draw_area_left < 0 ||
      draw_area_left >= 1024 || W < 1 || W > 1024 || r.u + r.w > 256 || p < 1 || p > 4096)
    return;
  const int64_t left = draw_area_left;
  const int64_t k_min = -floor_div(-(left - m - x - r.w + 1), p);
  const int64_t k_max = floor_div(left + W + m - 1 - x, p);
  if (k_max < k_min || k_max - k_min >= 128) return;
  struct Span {
    int32_t x, u, w;
  };
  Span spans[128];
  int n = 0;
  const int64_t margins[2][2] = {{left - m, left}, {left + W, left + W + m}};
  for (int pass = 0; pass < 2; ++pass) {
    int count = 0;
    for (int64_t k = k_min; k <= k_max; ++k) {
      const int64_t c0 = x + k * p, c1 = c0 + r.w;
      for (const auto& mg : margins) {
        const int64_t s0 = std::max(c0, mg[0]), s1 = std::min(c1, mg[1]);
        if (s0 >= s1) continue;
        if (pass == 1) spans[count] = Span{int32_t(s0), int32_t(r.u + (s0 - c0)), int32_t(s1 - s0)};
        ++count;
      }
    }
    if (pass == 0 && count > 128) return;
    n = count;
  }
  if (r.h == 0) return;
  for (int i = 0; i < n; ++i) {
    if (spans[i].w <= 0 || rect_culled(spans[i].x, y, spans[i].w, r.h)) continue;
    gr_draw_textured_rect(spans[i].x, y, spans[i].w, r.h, spans[i].u, r.v, r.clut_x, r.clut_y, r.tpage);
  }
}

void feedback_into_margins(const Rect& r, int32_t x, int32_t y) {
  const int32_t m = draw_area_wide_x_margin(), W = ws_disp_w();
  const uint32_t a = gp0_cmd_source_addr;
  if (m < 1 || !has_source() || draw_area_right - draw_area_left + 1 != W || !in_ram_aligned(a)) return;
  if (ws_repeat_rect_tag_lookup(1, a, uint32_t(gp0_words_needed), frame_now()) == 0) return;
  if (texpage_colors != 2) return;
  const int32_t sx = texpage_x * 64 + r.u;
  int32_t base = -1;
  for (int i = 0; i < ws_fb_n; ++i)
    if (ws_fb_base[i] <= sx && sx < ws_fb_base[i] + W) {
      base = ws_fb_base[i];
      break;
    }
  if (base < 0) return;
  int32_t spans[2][3];
  const int n = ws_feedback_rect_spans(x, r.w, sx, draw_area_left, W, m, spans);
  const int mode = ((r.w0 >> 25) & 1) ? semi_transparency : -1;
  for (int i = 0; i < n; ++i)
    gr_wide_feedback_rect(base, spans[i][1], r.v + texpage_y * 256, spans[i][0], y, spans[i][2], r.h, int(r.w0 & 0xFF),
                          int((r.w0 >> 8) & 0xFF), int((r.w0 >> 16) & 0xFF), int((r.w0 >> 24) & 1), mode);
}

void textured_variable_rect(Rect& r) {
  reveal_clear(r);
  if (screen_tag_tiles(r)) return;
  const int32_t w = r.w;
  int32_t sw = 0, h = r.h;
  if (ws_xnum != ws_xden && !gpu_ws_present_native_43() && w >= 1) {
    int32_t a = 0;
    int32_t w2 = w;
    if (ws_tagged_anchor(&a)) {
      r.x = a + scale_d(r.x - a);
      sw = ws_scaled_width(w);
    } else if (ws_auto_ui_transform_rect(&r.x, &r.y, &w2, &h)) {
      sw = w2;
    } else if (ws_hud_sprt) {
      a = ws_thirds_anchor(r.x, w, ws_disp_x(), ws_disp_w());
      r.x = a + scale_d(r.x - a);
      sw = ws_scaled_width(w);
    }
  }
  r.x += ws_nw_hud_shift(r.x, w);
  const int32_t dw = sw != 0 ? sw : w;
  const int32_t x = r.x + draw_offset_x, y = r.y + draw_offset_y;
  if (dw < 1 || h < 1 || rect_culled(x, y, dw, h)) return;
  rect_state(r, true);
  textured_rect(r, x, y, dw, h, w, r.h);
  repeat_into_margins(r, x, y);
  feedback_into_margins(r, x, y);
}

void monochrome_variable_rect(Rect& r) {
  const Divider d = divider_for(r.w0);
  if (d.armed && r.x + draw_offset_x >= d.cx - 1 && r.x + r.w + draw_offset_x <= d.cx + 1 && r.w != 0 && r.y < 1 &&
      r.y + r.h >= d.height) {
    draw_divider([&] { gr_draw_flat_rect(r.x + draw_offset_x, r.y + draw_offset_y, r.w, r.h, 0); });
    return;
  }
  ws_expand_fullscreen_rect(&r.x, r.y, &r.w, r.h);
  if (ws_xnum != ws_xden && !gpu_ws_present_native_43() && r.w >= 1) {
    WsScreenTag tag;
    if (ws_screen_tag(&tag)) {
      r.x = tag.anchor + scale_d(r.x - tag.anchor);
      r.w = ws_scaled_width(r.w);
    } else {
      ws_auto_ui_transform_rect(&r.x, &r.y, &r.w, &r.h);
    }
  }
  r.x += ws_nw_hud_shift(r.x, r.w) + draw_offset_x;
  r.y += draw_offset_y;
  if (r.w < 1 || r.h < 1 || rect_culled(r.x, r.y, r.w, r.h)) return;
  semi_state(r.w0);
  gr_draw_flat_rect(r.x, r.y, r.w, r.h, r.colour);
}

// 16x16 textured sprite of a host background packet in slot S.
void host_background_sprite(Rect& r, uint32_t slot) {
  r.x += draw_offset_x;
  r.y += draw_offset_y;
  if (rect_culled(r.x, r.y, 16, 16)) return;
  uint32_t tag = 0, bank_word = 0;
  psx_peek_word(slot + 28, &tag);
  psx_peek_word(slot + 16, &bank_word);
  bool bank = false;
  if ((tag & 0x7FFFFFFFu) == 0x4B5A4248u && bank_word >= 0x10000u) {
    if (gr_backend() != 1 || !gr_select_texture_bank_live_clut(int(bank_word >> 16))) return;
    bank = true;
  }
  rect_state(r, true);
  if (tag & 0x80000000u)
    gr_draw_textured_rect_scaled(r.x, r.y, 16, 16, r.u + 15, r.v, r.u - 1, r.v + 16, r.clut_x, r.clut_y, r.tpage);
  else gr_draw_textured_rect(r.x, r.y, 16, 16, r.u, r.v, r.clut_x, r.clut_y, r.tpage);
  if (bank) gr_select_texture_bank(0);
}

void draw_rect_command(uint32_t c) {
  Rect r{};
  r.w0 = gp0_cmd_buf[0];
  const bool textured = (c & 4) != 0;
  const int size_code = int((c >> 3) & 3);  // 0 variable, 1 dot, 2 8x8, 3 16x16
  parse_vertex(gp0_cmd_buf[1], &r.x, &r.y);
  const uint32_t tex = textured ? gp0_cmd_buf[2] : 0;
  r.u = int(tex & 0xFF);
  r.v = int((tex >> 8) & 0xFF);
  r.clut_x = clut_x_of(tex);
  r.clut_y = clut_y_of(tex);
  r.tpage = tpage_from_registers();
  r.colour = color15(r.w0);
  if (size_code == 0) {
    const uint32_t size = gp0_cmd_buf[textured ? 3 : 2];
    if (textured) {
      r.w = int32_t(size & 0x3FF);
      r.h = int32_t((size >> 16) & 0x1FF);
      textured_variable_rect(r);
    } else {
      r.w = int32_t(std::min<uint32_t>(size & 0xFFFF, 1023));
      r.h = int32_t(std::min<uint32_t>(size >> 16, 511));
      monochrome_variable_rect(r);
    }
    return;
  }
  const int32_t s = size_code == 1 ? 1 : (size_code == 2 ? 8 : 16);
  if (size_code == 3 && textured) {
    const uint32_t slot = ws_bg2d_host_packet();
    if (slot != 0) {
      host_background_sprite(r, slot);
      return;
    }
  }
  int32_t h = s;
  int32_t w = ws_sprt_fixed_transform(&r.x, &r.y, s, &h);
  if (w == 0 || w == s) w = s;
  r.x += ws_nw_hud_shift(r.x, s) + draw_offset_x;
  r.y += draw_offset_y;
  const int32_t x = r.x, y = r.y;
  if (size_code == 1) {
    if (textured) {
      rect_state(r, true);
      textured_rect(r, x, y, 1, 1, 1, 1);
      return;
    }
    int32_t left, right;
    widened_bounds(&left, &right);
    if (x < left || x > right || y < draw_area_top || y > draw_area_bottom) return;
    semi_state(r.w0);
    gr_draw_flat_rect(x, y, 1, 1, r.colour);
    return;
  }
  if (size_code == 3 && !textured) {
    // The 16x16 tile goes to the renderer unchecked; it clips it itself.
    semi_state(r.w0);
    gr_draw_flat_rect(x, y, w, h, r.colour);
    return;
  }
  if (w < 1 || h < 1 || rect_culled(x, y, w, h)) return;
  if (textured) {
    rect_state(r, true);
    textured_rect(r, x, y, w, h, s, s);
  } else {
    semi_state(r.w0);
    gr_draw_flat_rect(x, y, w, h, r.colour);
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
    if (xs[i] == x0 && ys[i] == y0) cls = 1;
    else if (xs[i] == x1 && ys[i] == y0) cls = 2;
    else if (xs[i] == x0 && ys[i] == y1) cls = 4;
    else if (xs[i] == x1 && ys[i] == y1) cls = 8;
    if (cls == 0) return 0;
    corners |= cls;
  }
  return corners == 15 ? 1 : 0;
}

int ws_feedback_rect_spans(int32_t x, int32_t w, int32_t sx, int32_t left, int32_t W, int32_t m, int32_t out[2][3]) {
  if (W <= 0 || w <= 0) return 0;
  int n = 0;
  if (x <= left && left < x + w) {
    out[n][0] = left - m;
    out[n][1] = sx - x + left - m;
    out[n][2] = m;
    ++n;
  }
  if (x < left + W && left + W <= x + w) {
    out[n][0] = left + W;
    out[n][1] = sx - x + left + W;
    out[n][2] = m;
    ++n;
  }
  return n;
}

int ws_wide_x_at(uint32_t source) {
  if (g_bg2d_host_size == 0) return 0;
  const uint32_t saved = gp0_cmd_source_addr;
  gp0_cmd_source_addr = source;
  const int wide = wide_vertex_x() ? 1 : 0;
  gp0_cmd_source_addr = saved;
  return wide;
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

// An oversized triangle is still drawn in native-wide mode on the OpenGL
// renderer when every vertex's tracked sub-pixel position agrees with its
// packed word: the vertex was clamped by the 11-bit field, not garbage.
static bool native_wide_vertex_recovered(int vertex, int32_t x) {
  const uint32_t t = 1u + ((gp0_cmd_buf[0] >> 26) & 1u) + ((gp0_cmd_buf[0] >> 28) & 1u);
  const uint32_t index = uint32_t(vertex) * t + 1u;
  const uint32_t word = gp0_cmd_buf[index];
  const int32_t y = sign11(word >> 16);
  if (y == -1024 || y == 1023) return false;
  int32_t px = 0, py = 0;
  uint16_t depth = 0;
  if (gte_precision_load_word(gp0_cmd_source_addr + 4u * index, word, &px, &py, &depth) != 1) return false;
  if ((py >> 16) != y || px < -0x0FFFFFFF || px > 0x0FFFFFFE) return false;
  const int32_t ip = px >> 16;
  if (x == 1023) return ip >= 1023;
  if (x == -1024) return ip <= -1024;
  return ip == x;
}

int gpu_triangle_rejected(const int32_t xs[4], const int32_t ys[4], int a, int b) {
  const int32_t tx[3] = {xs[a], xs[1], xs[b]}, ty[3] = {ys[a], ys[1], ys[b]};
  const int32_t w = *std::max_element(tx, tx + 3) - *std::min_element(tx, tx + 3);
  const int32_t h = *std::max_element(ty, ty + 3) - *std::min_element(ty, ty + 3);
  if (w < 1024 && h < 512) return 0;
  if (!gpu_ws_native_wide_projection_correction(nullptr) || ws_mode != 2 || gpu_ws_present_native_43() ||
      ws_nw_configured_offset() <= 0)
    return 1;
  if (gr_backend() != 1 || !has_source()) return 1;
  const int vertices[3] = {a, 1, b};
  for (int k = 0; k < 3; ++k)
    if (!native_wide_vertex_recovered(vertices[k], tx[k])) return 1;
  return 0;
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
// targets the picture shown: the local half of a split layout, the display,
// or a recent display start.
int draw_area_wide_x_margin(void) {
  if (!ws_native_wide_active()) return 0;
  GpuDisplayInfo info;
  gpu_get_display_info(&info);
  int32_t lx = 0, half = 0;
  if (ws_local_viewport_layout(&lx, &half, nullptr, nullptr) && half > 0 && info.height > 0 && draw_area_right >= lx &&
      draw_area_left < lx + half && draw_area_bottom >= draw_area_top)
    return ws_nw_configured_offset();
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
  gpu_timeline_note(9, uint32_t(y) << 16 | uint32_t(x), uint32_t(h) << 16 | uint32_t(w));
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
  // Bit 11 disables textures only where GP1(09h) allowed it (bit 1); bits
  // 12 and 13 are the rectangles' texture X and Y flips.
  texture_disable = (texture_disable & 2) | (texture_disable >> 1 & int32_t(w >> 11) & 1) | int32_t(w >> 10 & 0xC);
}

void gp0_exec_draw_area_tl(void) {
  draw_area_left = int32_t(gp0_cmd_buf[0] & 0x3FF);
  draw_area_top = int32_t((gp0_cmd_buf[0] >> 10) & 0x3FF);
  split_trace_note_draw_area();
  gpu_timeline_note(3, uint32_t(draw_area_left), uint32_t(draw_area_top));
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
      case 0xE1: gp0_exec_draw_mode(); break;
      case 0xE2:
        texture_window_value = int32_t(w0 & 0xFFFFF);
        gr_set_texture_window(uint32_t(texture_window_value));
        break;
      case 0xE3: gp0_exec_draw_area_tl(); break;
      case 0xE4: gp0_exec_draw_area_br(); break;
      case 0xE5: gp0_exec_draw_offset(); break;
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
