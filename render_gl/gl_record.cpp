// Recording side of the render thread: GL_RT_BACKEND records every drawing
// operation of the GPU core into the render ring as a fixed command, the
// render-thread guard lends the context and the CPU-side VRAM back to the
// main thread, and the mirrors answer the getters the GPU core calls every
// frame. The decoding half (rth_dispatch) replays a record through a table
// of direct operations on the render thread.
#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>

#include "core/process.h"
#include "gpu/gpu.h"
#include "gpu/sw_renderer.h"
#include "gpu/ws_config.h"
#include "gpu/ws_local_viewport.h"
#include "gpu/ws_tags.h"
#include "render_gl/gl_internal.h"
#include "render_gl/gl_projective.h"
#include "render_gl/gl_renderer.h"
#include "render_gl/gl_rt_internal.h"
#include "render_gl/gl_wide.h"
#include "state/rewind.h"
#include "textures/gpu_hd_textures.h"
#include "ui_ingame/host_menu_overlay.h"

namespace glr {

uint8_t s_rth_on = 0;
uint16_t* s_rth_vram_pub = nullptr;
uint16_t* s_rth_vram_priv = nullptr;
int s_rth_a0_open = 0;
int s_rthm_scale = 1, s_rthm_wide_w = 0, s_rthm_wide_off = 0, s_rthm_cur = 0;
int s_rthm_base[4] = {-1, -1, -1, -1};
int s_rthm_area[4] = {0, 0, 1023, 511};
int s_rthe_flat_bd = -1, s_rthe_vp_w = -1, s_rthe_bg_full = -1;
uint64_t s_rth_presents = 0;
uint64_t s_wide_triangle_recovery_count = 0;
uint64_t s_rth_refused = 0;
int s_rthx_prim = 0, s_rthx_tagged = 0, s_rthx_backdrop = 0;
int s_rths_flat_bd = 0, s_rths_vp_w = 0, s_rths_bg_full = 0;
RthOverlaySet s_rth_ov;

namespace {

uint32_t fbits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}
uint32_t u16w(uint16_t v) { return uint32_t(v); }

// The tag of a draw command (header argument).
uint32_t backdrop_tag() {
  if (s_rthm_wide_w <= 0 || !g_ws_bd_stretch_on) return 0;
  // No backdrop phase mode exists in this build, so the tag only says
  // whether the primitive is tagged.
  return psx_ws_prim_is_tagged() ? 3u : 1u;
}

// Records `words` as `opcode`; a refusal outside the four fallbacks is
// counted (and stops a debug build: the ring refuses fixed records only
// with a reservation open or the ring stopped).
void rec(uint32_t opcode, uint32_t argument, std::initializer_list<uint32_t> words) {
  if (!rth_rec_ints(opcode, argument, int(words.size()), words.begin())) {
    ++s_rth_refused;
    assert(!"render ring refused a fixed-size record");
  }
}

// Wide-target slot choice of the mirror; true when `base` has or gets a slot.
bool mirror_slot_choice(int base) {
  for (int i = 0; i < 4; ++i)
    if (s_rthm_base[i] == base) return true;
  if (s_gl_max_dim > 0) {
    const int scale = std::max(s_rthm_scale, s_hr_alloc);
    if (int64_t(s_rthm_wide_w) * scale > s_gl_max_dim || int64_t(512) * scale > s_gl_max_dim) return false;
  }
  for (int i = 0; i < 4; ++i)
    if (s_rthm_base[i] < 0) {
      s_rthm_base[i] = base;
      return true;
    }
  return false;
}

// ---- GL_RT_BACKEND -------------------------------------------------------

void rtb_init(uint16_t* vram) {
  if (s_rth_on) {
    if (!rt_on_render_thread()) gl_rth_acquire("init");
    s_rth_vram_pub = vram;
  }
  s_rth_a0_open = 0;
  s_vram = vram;
  sw_renderer_init(vram);
  if (s_hd_authority_pending) gl_renderer_set_hd_texture_mode(1);
  if (s_rth_on && !rt_held() && s_rth_vram_priv) {
    sw_renderer_rebind_vram(s_rth_vram_priv);
    gpu_hd_textures_bind_vram(s_rth_vram_priv);
  }
}
void rtb_set_scale(int n) {
  gl_rth_acquire("set_scale");
  GL_BACKEND.set_scale(n);
}
int rtb_scale(void) { return rth_guard_applies() ? s_rthm_scale : GL_BACKEND.scale(); }
int rtb_set_texture_filter(int n) {
  gl_rth_acquire("texture_filter");
  return GL_BACKEND.set_texture_filter(n);
}
int rtb_texture_filter(void) { return GL_BACKEND.texture_filter(); }

#define KV_RT_OR_DIRECT(entry, ...) \
  if (!rth_record_mode()) {         \
    GL_BACKEND.entry(__VA_ARGS__);  \
    return;                         \
  }

void rtb_set_semi_transparency(int enable, int mode) {
  KV_RT_OR_DIRECT(set_semi_transparency, enable, mode)
  rec(kOpSetSemiTransparency, 0, {uint32_t(enable), uint32_t(mode)});
}
void rtb_set_mask_bits(int set, int check) {
  KV_RT_OR_DIRECT(set_mask_bits, set, check)
  rec(kOpSetMaskBits, 0, {uint32_t(set), uint32_t(check)});
}
void rtb_set_texture_window(uint32_t word) {
  KV_RT_OR_DIRECT(set_texture_window, word)
  rec(kOpSetTextureWindow, 0, {word});
}
void rtb_set_color_modulation(int r, int g, int b, int raw) {
  KV_RT_OR_DIRECT(set_color_modulation, r, g, b, raw)
  rec(kOpSetColorModulation, 0, {uint32_t(r), uint32_t(g), uint32_t(b), uint32_t(raw)});
}
void rtb_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  KV_RT_OR_DIRECT(set_precise_triangle, valid, x0, y0, x1, y1, x2, y2)
  rec(kOpSetPreciseTriangle, 0,
      {uint32_t(valid), uint32_t(x0), uint32_t(y0), uint32_t(x1), uint32_t(y1), uint32_t(x2), uint32_t(y2)});
}
void rtb_set_perspective_triangle(int valid, float q0, float q1, float q2) {
  KV_RT_OR_DIRECT(set_perspective_triangle, valid, q0, q1, q2)
  rec(kOpSetPerspectiveTriangle, 0, {uint32_t(valid), fbits(q0), fbits(q1), fbits(q2)});
}
void rtb_set_dither(int d) {
  KV_RT_OR_DIRECT(set_dither, d)
  rec(kOpSetDither, 0, {d ? 1u : 0u});
}
void rtb_set_skip_field(int parity) {
  KV_RT_OR_DIRECT(set_skip_field, parity)
  rec(kOpSetSkipField, 0, {uint32_t(parity)});
}
void rtb_fill_rect(int x, int y, int w, int h, uint16_t c) {
  KV_RT_OR_DIRECT(fill_rect, x, y, w, h, c)
  rec(kOpFillRect, 0, {uint32_t(x), uint32_t(y), uint32_t(w), uint32_t(h), u16w(c)});
}
void rtb_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
  KV_RT_OR_DIRECT(copy_rect, sx, sy, dx, dy, w, h)
  rec(kOpCopyRect, 0, {uint32_t(sx), uint32_t(sy), uint32_t(dx), uint32_t(dy), uint32_t(w), uint32_t(h)});
}
void rtb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c) {
  KV_RT_OR_DIRECT(draw_flat_triangle, x0, y0, x1, y1, x2, y2, c)
  rec(kOpDrawFlatTriangle, backdrop_tag(),
      {uint32_t(x0), uint32_t(y0), uint32_t(x1), uint32_t(y1), uint32_t(x2), uint32_t(y2), u16w(c)});
}
void rtb_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2, uint16_t c2) {
  KV_RT_OR_DIRECT(draw_gouraud_triangle, x0, y0, c0, x1, y1, c1, x2, y2, c2)
  rec(kOpDrawGouraudTriangle, backdrop_tag(),
      {uint32_t(x0), uint32_t(y0), u16w(c0), uint32_t(x1), uint32_t(y1), u16w(c1), uint32_t(x2), uint32_t(y2),
       u16w(c2)});
}
void rtb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                                int v2, uint16_t cx, uint16_t cy, uint16_t tp) {
  KV_RT_OR_DIRECT(draw_textured_triangle, x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, cx, cy, tp)
  rec(kOpDrawTexturedTriangle, backdrop_tag(),
      {uint32_t(x0), uint32_t(y0), uint32_t(u0), uint32_t(v0), uint32_t(x1), uint32_t(y1), uint32_t(u1), uint32_t(v1),
       uint32_t(x2), uint32_t(y2), uint32_t(u2), uint32_t(v2), u16w(cx), u16w(cy), u16w(tp)});
}
void rtb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                       uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, uint16_t cx,
                                       uint16_t cy, uint16_t tp, int raw) {
  KV_RT_OR_DIRECT(draw_shaded_textured_triangle, x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, cx, cy, tp,
                  raw)
  rec(kOpDrawShadedTexturedTriangle, backdrop_tag(),
      {uint32_t(x0), uint32_t(y0), uint32_t(u0), uint32_t(v0), c0, uint32_t(x1), uint32_t(y1), uint32_t(u1),
       uint32_t(v1), c1, uint32_t(x2), uint32_t(y2), uint32_t(u2), uint32_t(v2), c2, u16w(cx), u16w(cy), u16w(tp),
       uint32_t(raw)});
}
void rtb_draw_flat_rect(int x, int y, int w, int h, uint16_t c) {
  KV_RT_OR_DIRECT(draw_flat_rect, x, y, w, h, c)
  rec(kOpDrawFlatRect, backdrop_tag(), {uint32_t(x), uint32_t(y), uint32_t(w), uint32_t(h), u16w(c)});
}
void rtb_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t cx, uint16_t cy, uint16_t tp) {
  KV_RT_OR_DIRECT(draw_textured_rect, x, y, w, h, u, v, cx, cy, tp)
  rec(kOpDrawTexturedRect, backdrop_tag(),
      {uint32_t(x), uint32_t(y), uint32_t(w), uint32_t(h), uint32_t(u), uint32_t(v), u16w(cx), u16w(cy), u16w(tp)});
}
void rtb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t cx, uint16_t cy,
                                   uint16_t tp) {
  KV_RT_OR_DIRECT(draw_textured_rect_scaled, x, y, w, h, u0, v0, u1, v1, cx, cy, tp)
  rec(kOpDrawTexturedRectScaled, backdrop_tag(),
      {uint32_t(x), uint32_t(y), uint32_t(w), uint32_t(h), uint32_t(u0), uint32_t(v0), uint32_t(u1), uint32_t(v1),
       u16w(cx), u16w(cy), u16w(tp)});
}
void rtb_draw_line(int x0, int y0, int x1, int y1, uint16_t c) {
  KV_RT_OR_DIRECT(draw_line, x0, y0, x1, y1, c)
  rec(kOpDrawLine, backdrop_tag(), {uint32_t(x0), uint32_t(y0), uint32_t(x1), uint32_t(y1), u16w(c)});
}
void rtb_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
  KV_RT_OR_DIRECT(draw_shaded_line, x0, y0, c0, x1, y1, c1)
  rec(kOpDrawShadedLine, backdrop_tag(), {uint32_t(x0), uint32_t(y0), u16w(c0), uint32_t(x1), uint32_t(y1), u16w(c1)});
}
int rtb_render_display(uint32_t* dest, int pitch, int x, int y, int w, int h) {
  gl_rth_acquire("render_display");
  return GL_BACKEND.render_display(dest, pitch, x, y, w, h);
}
int rtb_render_display_hires(uint32_t* dest, int pitch, int x, int y, int w, int h) {
  gl_rth_acquire("render_display_hires");
  return GL_BACKEND.render_display_hires(dest, pitch, x, y, w, h);
}
void rtb_vram_write(int x, int y, uint16_t v) {
  KV_RT_OR_DIRECT(vram_write, x, y, v)
  rec(kOpVramWrite, 0, {uint32_t(x), uint32_t(y), u16w(v)});
}
uint16_t rtb_vram_read(int x, int y) {
  gl_rth_acquire("vram_read");
  return GL_BACKEND.vram_read(x, y);
}
void rtb_vram_transfer_in(int x, int y, int w, int h, const uint16_t* px) {
  if (!rth_record_mode()) {
    GL_BACKEND.vram_transfer_in(x, y, w, h, px);
    return;
  }
  const uint64_t n = (w >= 1 && h >= 1 && px) ? uint64_t(w) * uint64_t(h) : 0;
  const uint64_t bytes = 16 + 2 * n;
  void* at = bytes <= 0xFFFFFFFFull ? rt_cmd_begin(kOpVramTransferIn, 0, uint32_t(bytes)) : nullptr;
  if (!at) {
    gl_rth_acquire("oversize_upload");
    GL_BACKEND.vram_transfer_in(x, y, w, h, px);
    return;
  }
  const uint32_t head[4] = {uint32_t(x), uint32_t(y), uint32_t(w), uint32_t(h)};
  std::memcpy(at, head, 16);
  if (n) std::memcpy(static_cast<uint8_t*>(at) + 16, px, size_t(2 * n));
  rt_cmd_commit();
}
void rtb_vram_transfer_out(int x, int y, int w, int h, uint16_t* out) {
  gl_rth_acquire("vram_transfer_out");
  GL_BACKEND.vram_transfer_out(x, y, w, h, out);
}
void rtb_set_draw_area(int x1, int y1, int x2, int y2) {
  KV_RT_OR_DIRECT(set_draw_area, x1, y1, x2, y2)
  s_rthm_area[0] = x1;
  s_rthm_area[1] = y1;
  s_rthm_area[2] = x2;
  s_rthm_area[3] = y2;
  rec(kOpSetDrawArea, 0, {uint32_t(x1), uint32_t(y1), uint32_t(x2), uint32_t(y2)});
}
void rtb_get_draw_area(int* x1, int* y1, int* x2, int* y2) {
  if (!rth_guard_applies()) {
    GL_BACKEND.get_draw_area(x1, y1, x2, y2);
    return;
  }
  if (x1) *x1 = s_rthm_area[0];
  if (y1) *y1 = s_rthm_area[1];
  if (x2) *x2 = s_rthm_area[2];
  if (y2) *y2 = s_rthm_area[3];
}
void rtb_set_draw_offset(int x, int y) {
  KV_RT_OR_DIRECT(set_draw_offset, x, y)
  rec(kOpSetDrawOffset, 0, {uint32_t(x), uint32_t(y)});
}

// The wide slots record, keeping the mirrors of the slots the direct table
// will allocate.
void rtb_wide_configure(int width, int offset) {
  if (!rth_record_mode()) {
    if (GL_BACKEND.wide_configure) GL_BACKEND.wide_configure(width, offset);
    return;
  }
  if (s_raster_ok) {
    if (width < 1 || width != s_rthm_wide_w) {
      for (int& b : s_rthm_base) b = -1;
      s_rthm_cur = 0;
    }
    s_rthm_wide_w = std::max(width, 0);
    s_rthm_wide_off = width < 1 ? 0 : offset;
  }
  rec(kOpWideConfigure, 0, {uint32_t(width), uint32_t(offset)});
}
void rtb_wide_set_view(int enabled, int shift, int pl, int pr) {
  if (!rth_record_mode()) {
    if (GL_BACKEND.wide_set_view) GL_BACKEND.wide_set_view(enabled, shift, pl, pr);
    return;
  }
  rec(kOpWideSetView, 0, {uint32_t(enabled), uint32_t(shift), uint32_t(pl), uint32_t(pr)});
}
void* rtb_wide_set_target(int base) {
  if (!rth_record_mode()) return GL_BACKEND.wide_set_target ? GL_BACKEND.wide_set_target(base) : nullptr;
  s_rthm_cur = (s_raster_ok && s_rthm_wide_w >= 1 && mirror_slot_choice(base)) ? 1 : 0;
  rec(kOpWideSetTarget, 0, {uint32_t(base)});
  return nullptr;
}
void rtb_wide_disable_target(void) {
  if (!rth_record_mode()) {
    if (GL_BACKEND.wide_disable_target) GL_BACKEND.wide_disable_target();
    return;
  }
  s_rthm_cur = 0;
  rec(kOpWideDisableTarget, 0, {0u});
}
void* rtb_wide_clear(int base, int y, int h, uint16_t c) {
  if (!rth_record_mode()) return GL_BACKEND.wide_clear ? GL_BACKEND.wide_clear(base, y, h, c) : nullptr;
  if (s_raster_ok && s_rthm_wide_w > 0) (void)mirror_slot_choice(base);
  rec(kOpWideClear, 0, {uint32_t(base), uint32_t(y), uint32_t(h), u16w(c)});
  return nullptr;
}
void rtb_wide_clear_margins(int base, int y, int h, uint16_t c, int flags) {
  if (!rth_record_mode()) {
    if (GL_BACKEND.wide_clear_margins) GL_BACKEND.wide_clear_margins(base, y, h, c, flags);
    return;
  }
  if (s_raster_ok && s_rthm_wide_w > 0 && s_rthm_wide_off > 0) (void)mirror_slot_choice(base);
  rec(kOpWideClearMargins, 0, {uint32_t(base), uint32_t(y), uint32_t(h), u16w(c), uint32_t(flags)});
}
void rtb_set_depth_triangle(int valid, float z0, float z1, float z2) {
  KV_RT_OR_DIRECT(set_depth_triangle, valid, z0, z1, z2)
  rec(kOpSetDepthTriangle, 0, {uint32_t(valid), fbits(z0), fbits(z1), fbits(z2)});
}
void rtb_hd_texture_note(int kind, int a, int b, int c, int d, int e, int f) {
  if (!rth_record_mode()) {
    hd_note_exec(kind, a, b, c, d, e, f);
    return;
  }
  rec(kOpHdTextureNote, 0,
      {uint32_t(kind), uint32_t(a), uint32_t(b), uint32_t(c), uint32_t(d), uint32_t(e), uint32_t(f)});
}
void rtb_vram_upload_open(int open) {
  s_rth_a0_open = open;
  if (!open && s_hd_authority_pending) {
    gl_renderer_set_hd_texture_mode(1);
    return;
  }
  if (open && s_hd_native_authority && rth_guard_applies()) gl_rth_acquire("hd_upload");
}
void rtb_wide_feedback_rect(int sb, int sx, int sy, int x, int y, int w, int h, int r, int g, int b, int raw,
                            int mode) {
  if (!rth_record_mode()) {
    if (GL_BACKEND.wide_feedback_rect) GL_BACKEND.wide_feedback_rect(sb, sx, sy, x, y, w, h, r, g, b, raw, mode);
    return;
  }
  rec(kOpWideFeedbackRect, 0,
      {uint32_t(sb), uint32_t(sx), uint32_t(sy), uint32_t(x), uint32_t(y), uint32_t(w), uint32_t(h), uint32_t(r),
       uint32_t(g), uint32_t(b), uint32_t(raw), uint32_t(mode)});
}
void rtb_display_mode_changed(void) {
  gl_rth_acquire("display_mode_changed");
  GL_BACKEND.display_mode_changed();
}

#undef KV_RT_OR_DIRECT

}  // namespace

bool rth_guard_applies() { return s_rth_on == 1 && !rt_on_render_thread() && !rt_held(); }

void rth_bind_vram(uint16_t* vram) {
  s_vram = vram;
  sw_renderer_rebind_vram(vram);
  gpu_hd_textures_bind_vram(vram);
}

void gl_rth_acquire(const char* label) {
  if (!rth_guard_applies()) return;
  rt_acquire(label);
  if (s_hd_native_authority && s_rth_vram_priv && s_rth_vram_pub)
    std::memcpy(s_rth_vram_pub, s_rth_vram_priv, kVramBytes);
  rth_bind_vram(s_rth_vram_pub);
}

uint32_t rth_backdrop_tag() { return backdrop_tag(); }

int rth_record_mode() {
  if (!rth_guard_applies()) return 0;
  if (gpu_display_is_depth24()) {
    gl_rth_acquire("depth24");
    return 0;
  }
  if (s_rthm_wide_w <= 0) return 1;
  const int flat = gpu_ws_nw_flat_backdrop_enabled() ? 1 : 0;
  const int vp = int(gpu_ws_netplay_local_viewport_width());
  const int full = gpu_ws_background_requires_full_composite() ? 1 : 0;
  if (flat == s_rthe_flat_bd && vp == s_rthe_vp_w && full == s_rthe_bg_full) return 1;
  const uint32_t words[3] = {uint32_t(flat), uint32_t(vp), uint32_t(full)};
  if (rth_rec_ints(kOpWidescreenEnv, 0, 3, words)) {
    s_rthe_flat_bd = flat;
    s_rthe_vp_w = vp;
    s_rthe_bg_full = full;
  } else {
    // Not sent: the next command sends it again.
    ++s_rth_refused;
    s_rthe_flat_bd = s_rthe_vp_w = s_rthe_bg_full = -1;
  }
  return 1;
}

int rth_record_present(int opcode, int n, const int32_t* args) {
  RtPresentRecord head{};
  head.needs_present = psx_process_osd_needs_present() ? 1 : 0;
  bool (*const producers[5])(const uint32_t**, int32_t*, int32_t*) = {
      psx_process_osd_image, psx_process_osd_volume_image, psx_rewind_overlay_image, psx_host_menu_overlay_image,
      psx_process_osd_rec_image};
  const uint32_t* pixels[5] = {};
  uint64_t bytes = sizeof head;
  for (int i = 0; i < 5; ++i) {
    const uint32_t* px = nullptr;
    int32_t w = 0, h = 0;
    if (producers[i](&px, &w, &h) && px && w > 0 && h > 0) {
      head.image_mask |= 1u << i;
      head.width[i] = w;
      head.height[i] = h;
      pixels[i] = px;
      bytes += uint64_t(w) * uint64_t(h) * 4;
    }
  }
  head.rewind_slide = psx_rewind_slide();
  for (int i = 0; i < std::min(std::max(n, 0), 8); ++i) head.args[i] = args ? args[i] : 0;
  head.n = n;
  void* at = bytes <= 0xFFFFFFFFull ? rt_cmd_begin(uint32_t(opcode), 0, uint32_t(bytes)) : nullptr;
  if (!at) return 0;
  uint8_t* out = static_cast<uint8_t*>(at);
  std::memcpy(out, &head, sizeof head);
  out += sizeof head;
  for (int i = 0; i < 5; ++i) {
    if (!(head.image_mask & (1u << i))) continue;
    const size_t len = size_t(head.width[i]) * size_t(head.height[i]) * 4;
    std::memcpy(out, pixels[i], len);
    out += len;
  }
  rt_cmd_commit();
  psx_process_osd_present_done();
  psx_ws_dbg_gate_frame_snapshot();
  ++s_rth_presents;
  return 1;
}

void rth_mirrors_refresh() {
  s_rthm_scale = s_out_scale;
  s_rthm_wide_w = g_wide_w;
  s_rthm_wide_off = g_wide_off;
  s_rthm_cur = g_wide_cur ? 1 : 0;
  for (int i = 0; i < 4; ++i) s_rthm_base[i] = s_wide_fbo[i] ? s_wide_base[i] : -1;
  s_rthm_area[0] = s_area_x1;
  s_rthm_area[1] = s_area_y1;
  s_rthm_area[2] = s_area_x2;
  s_rthm_area[3] = s_area_y2;
}

void hd_note_exec(int kind, int x, int y, int w, int h, int sx, int sy) {
  switch (kind) {
    case 1: gpu_hd_textures_track_upload(x, y, w, h, nullptr); break;
    case 2: gpu_hd_textures_begin_upload(x, y, w, h); break;
    case 3: gpu_hd_textures_begin_copy(sx, sy, x, y, w, h, 0); break;
    case 4: gpu_hd_textures_end_copy(); break;
    default: gpu_hd_textures_invalidate(x, y, w, h); break;
  }
}

}  // namespace glr

using namespace glr;

extern "C" {

void gl_renderer_note_wide_triangle_recovery(int flag) {
  if (rth_guard_applies()) {
    const uint32_t w = uint32_t(flag);
    if (!rth_rec_ints(kOpNoteWideTriangleRecovery, 0, 1, &w)) ++s_rth_refused;
    return;
  }
  // No native-wide target is ever current in this build.
  (void)flag;
}

uint64_t gl_renderer_wide_triangle_recovery_count(void) {
  gl_rth_acquire("wide_triangle_recovery_count");
  return s_wide_triangle_recovery_count;
}

const GrBackend GL_RT_BACKEND = {
    "opengl",
    rtb_init,
    rtb_set_scale,
    rtb_scale,
    rtb_set_texture_filter,
    rtb_texture_filter,
    rtb_set_semi_transparency,
    rtb_set_mask_bits,
    rtb_set_texture_window,
    rtb_set_color_modulation,
    rtb_set_precise_triangle,
    rtb_set_perspective_triangle,
    rtb_set_dither,
    rtb_set_skip_field,
    rtb_fill_rect,
    rtb_copy_rect,
    rtb_draw_flat_triangle,
    rtb_draw_gouraud_triangle,
    rtb_draw_textured_triangle,
    rtb_draw_shaded_textured_triangle,
    rtb_draw_flat_rect,
    rtb_draw_textured_rect,
    rtb_draw_textured_rect_scaled,
    rtb_draw_line,
    rtb_draw_shaded_line,
    rtb_render_display,
    rtb_render_display_hires,
    rtb_vram_write,
    rtb_vram_read,
    rtb_vram_transfer_in,
    rtb_vram_transfer_out,
    rtb_set_draw_area,
    rtb_get_draw_area,
    rtb_set_draw_offset,
    rtb_wide_configure,
    rtb_wide_set_view,
    rtb_wide_set_target,
    rtb_wide_disable_target,
    rtb_wide_clear,
    rtb_wide_clear_margins,
    // The direct table draws no widescreen display, so the GPU core must not
    // see wide support through this table either (render_wide_display and
    // wide_dump_full stay empty like the direct ones).
    nullptr,
    nullptr,
    rtb_set_depth_triangle,
    rtb_hd_texture_note,
    rtb_vram_upload_open,
    rtb_wide_feedback_rect,
    rtb_display_mode_changed,
    // Bank selection and projected triangles: the direct table's own
    // functions.
    gl_renderer_texture_banks_supported,
    gl_renderer_select_texture_bank,
    gl_renderer_select_texture_bank_live_clut,
    gl_renderer_projective_supported,
    gl_renderer_draw_projected_triangle,
};

}  // extern "C"
