// Projected (homogeneous) triangles: clipped against w = 1 and the drawing
// bounds, then drawn as a fan through the textured-triangle path with
// perspective weights 1/w, so texture coordinates are perspective-correct.
// They carry no precise depth: never depth-tested nor widened.
#include "render_gl/gl_wide.h"
#include "render_gl/gl_projective.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "gpu/render_thread.h"
#include "render_gl/gl_internal.h"
#include "render_gl/gl_precise.h"
#include "render_gl/gl_rt_internal.h"
#include "render_gl/gl_pass_internal.h"

using namespace glr;

namespace {

void clear_precise() { s_pc_valid = s_pq_valid = s_pz_valid = s_projected_uv_valid = 0; }

// Command 28: the three vertices, then page, CLUT x, CLUT y, raw, semi and
// the perspective flag. False when the ring cannot take it.
bool record(const GlProjectedVertex v[3], int tpage, int clut_x, int clut_y, int raw, int mode, int perspective) {
  void* at = rt_cmd_begin(kOpDrawProjectedTriangle, rth_backdrop_tag(), 216);
  if (!at) return false;
  const int32_t words[6] = {tpage & 0xFFFF, clut_x & 0xFFFF, clut_y & 0xFFFF, raw, mode, perspective};
  std::memcpy(at, v, 192);
  std::memcpy(static_cast<uint8_t*>(at) + 192, words, sizeof words);
  rt_cmd_commit();
  return true;
}

}  // namespace

extern "C" {

int gl_renderer_projective_supported(void) {
  // During a render pass the raster surfaces are enough; otherwise a
  // native-wide target must be current (the recorder's copy while recording).
  if (s_pass_active) return s_raster_ok && s_hr_fbo ? 1 : 0;
  if (!s_raster_ok) return 0;
  if (!(rth_guard_applies() ? s_rthm_cur != 0 : g_wide_cur != 0)) return 0;
  return (s_hd_native_authority || s_cpu_auth_dual || s_depth24_skip_up) ? 0 : 1;
}

int gl_renderer_draw_projected_triangle(const GlProjectedVertex vertices[3], int tpage, int clut_x, int clut_y,
                                        int raw, int mode, int perspective) {
  if (!vertices) return 0;
  for (int i = 0; i < 3; ++i)
    for (double c : vertices[i].v)
      if (!std::isfinite(c)) return 0;
  if (rth_record_mode()) {
    if (record(vertices, tpage, clut_x, clut_y, raw, mode, perspective)) return 1;
    gl_rth_acquire("projected_oversize");
  }
  if (!s_raster_ok) return 0;
  // Bounds: the drawing area widened by one pixel, and the wide surface.
  const double d = double(s_view_shift + g_wide_off - g_wide_cur_base), wide_w = double(g_wide_w);
  const double left = std::min(double(s_area_x1), -d) - 1.0;
  const double right = std::max(double(s_area_x2) + 1.0, wide_w - d) + 1.0;
  const double top = double(s_area_y1) - 1.0, bottom = double(s_area_y2) + 1.0;
  GlProjectedVertex poly[9];
  const int n = clip_projected(vertices, left, right, top, bottom, poly);
  if (n < 3) {
    clear_precise();
    return 0;
  }
  int lim[4];
  for (int axis = 0; axis < 2; ++axis) {
    int mn = int(vertices[0].v[3 + axis]), mx = mn;
    for (int i = 1; i < 3; ++i) {
      const int t = int(vertices[i].v[3 + axis]);
      mn = std::min(mn, t);
      mx = std::max(mx, t);
    }
    lim[axis] = mn;
    lim[axis + 2] = mx;
  }
  for (int k = 1; k + 1 < n; ++k) {
    const GlProjectedVertex* tri[3] = {&poly[0], &poly[k], &poly[k + 1]};
    int xs[3], ys[3], us[3], vs[3];
    float cols[9];
    for (int i = 0; i < 3; ++i) {
      const double* v = tri[i]->v;
      const double x = v[0] / v[2], y = v[1] / v[2];
      s_pc_x[i] = float(x);
      s_pc_y[i] = float(y);
      xs[i] = int(std::floor(x));
      ys[i] = int(std::floor(y));
      s_pq[i] = float(1.0 / v[2]);
      s_pu[i] = float(v[3]);
      s_pv[i] = float(v[4]);
      us[i] = int(v[3]);
      vs[i] = int(v[4]);
      for (int c = 0; c < 3; ++c) cols[3 * i + c] = float(v[5 + c]);
    }
    s_pc_valid = 1;
    s_projected_uv_valid = 1;
    s_pq_valid = perspective ? 1 : 0;
    s_pz_valid = 0;
    gpu_textured_triangle(xs, ys, us, vs, cols, uint16_t(tpage), clut_x, clut_y, raw, mode, lim);
    clear_precise();
  }
  clear_precise();
  return 1;
}

}  // extern "C"
