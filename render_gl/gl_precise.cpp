// Depth rules, seam widening and projected triangles of the OpenGL
// renderer's precise-triangle path.
#include "render_gl/gl_precise.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "render_gl/gl_internal.h"
#include "render_gl/gl_rt_internal.h"

namespace glr {

uint8_t s_depth_used = 0, s_depth_need_clear = 0;
int s_depth_need_reason = 0;
float s_depth_last_avg = 0.0f;
uint64_t s_depth_clear_reason[5] = {};
uint64_t s_depth_tris = 0, s_depth_clears = 0, s_seam_tris = 0;
float s_pu[3], s_pv[3];

namespace {

float s_near = -1.0f, s_tol = -1.0f, s_seam = -1.0f;
bool s_env_read = false;

void read_env() {
  if (s_env_read) return;
  s_env_read = true;
  s_near = precise_env_float(std::getenv("PSX_PGXP_DEPTH_NEAR"), 1024.0f);
  s_tol = std::clamp(precise_env_float(std::getenv("PSX_PGXP_DEPTH_TOL"), 0.02f), 0.0f, 0.5f);
  const float px = precise_env_float(std::getenv("PSX_PGXP_SEAM_PX"), 1.0f);
  s_seam = px >= 0.0f ? px : 1.0f;
}

struct V2 {
  double x, y;
};

}  // namespace

float precise_env_float(const char* text, float fallback) {
  if (!text || !*text) return fallback;
  char* end = nullptr;
  const float v = std::strtof(text, &end);
  if (!end || *end != '\0' || !std::isfinite(v)) return fallback;
  return v;
}

float depth_near_bound() {
  read_env();
  return s_near;
}
float depth_tolerance() {
  read_env();
  return s_tol;
}
float seam_px() {
  read_env();
  return s_seam;
}
void precise_reset_env_for_test() { s_env_read = false; }

void depth_note_reason(int reason) {
  if (reason != 0 && !s_depth_used) return;
  s_depth_need_clear = 0;
  s_depth_need_reason = reason;
}

bool depth_rule(const float z[3]) {
  const float mean = (z[0] + z[1] + z[2]) * 0.33333334f;
  if (s_depth_used && s_pgxp_depth_threshold > 0.0f && mean - s_depth_last_avg >= s_pgxp_depth_threshold) {
    s_depth_need_reason = 3;
    s_depth_last_avg = mean;
    s_depth_need_clear = 1;
    return true;
  }
  s_depth_last_avg = mean;
  if (s_depth_need_clear) return false;
  s_depth_need_clear = 1;
  return true;
}

void depth_before_tri(const float z[3]) {
  if (depth_rule(z)) {
    batch_site_note(1, 40);
    flush_flat_batch_impl();
    batch_site_note(0, 40);
    flush_tex_batch_impl();
    const float x0 = float(s_area_x1 - 1024), x1 = float(s_area_x2 + 1025);
    const float y0 = float(s_area_y1), y1 = float(s_area_y2 + 1);
    const FlatKey key{0, -1, s_mask_set, 0, 2, 0};
    FlatVertex* v = flat_batch_reserve(key, 6, 41);
    const float corners[6][2] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y0}, {x1, y1}, {x0, y1}};
    for (int i = 0; i < 6; ++i) v[i] = {corners[i][0], corners[i][1], 0.0f, 0.0f, 0.0f, -1.0f};
    flush_flat_batch_impl();
    ++s_depth_clears;
    ++s_depth_clear_reason[std::clamp(s_depth_need_reason, 0, 4)];
    if (FILE* log = pgxp_tri_log()) std::fputs("C\n", log);
  }
  s_depth_used = 1;
  ++s_depth_tris;
}

bool depth_participates(int semi, const float z[3]) {
  if (semi >= 0 || !s_pgxp_depth || !s_pc_valid || !s_pz_valid) return false;
  // NaN-safe: a NaN depth never reaches the bound.
  float mn = z[0];
  for (int i = 1; i < 3; ++i)
    if (!(z[i] >= mn)) mn = z[i];
  return mn >= depth_near_bound();
}

float seam_width(int mode, int out_scale) {
  if (out_scale < 2) return 0.0f;
  if (mode == 2) return 0.5f;
  if (mode == 1) return seam_px() / float(out_scale);
  return 0.0f;
}

int seam_expand(float xs[3], float ys[3], float weights[9], float width) {
  if (!(width > 0.0f)) return 0;
  const V2 p[3] = {{xs[0], ys[0]}, {xs[1], ys[1]}, {xs[2], ys[2]}};
  const double a = (p[1].x - p[0].x) * (p[2].y - p[0].y) - (p[1].y - p[0].y) * (p[2].x - p[0].x);
  if (!(std::fabs(a) >= 1e-4)) return 0;
  // Edges 01, 12, 20 and their outward unit normals.
  V2 n[3];
  for (int e = 0; e < 3; ++e) {
    const V2 d{p[(e + 1) % 3].x - p[e].x, p[(e + 1) % 3].y - p[e].y};
    const double len = std::hypot(d.x, d.y);
    if (len < 1e-5) return 0;
    n[e] = a > 0 ? V2{d.y / len, -d.x / len} : V2{-d.y / len, d.x / len};
  }
  // Corner k lies between edges (k-1) and k: corner 0 edges 01 and 20,
  // corner 1 edges 01 and 12, corner 2 edges 12 and 20.
  const int edge_a[3] = {0, 0, 1}, edge_b[3] = {2, 1, 2};
  V2 q[3];
  for (int k = 0; k < 3; ++k) {
    const V2 na = n[edge_a[k]], nb = n[edge_b[k]];
    V2 s{na.x + nb.x, na.y + nb.y};
    const double c = 1.0 + na.x * nb.x + na.y * nb.y;
    V2 off = s;
    if (c >= 0.25) {
      off = {s.x / c, s.y / c};
    } else {
      const double len = std::hypot(s.x, s.y);
      if (len > 1e-6) off = {s.x * 2.0 / len, s.y * 2.0 / len};
    }
    q[k] = {p[k].x + off.x * width, p[k].y + off.y * width};
  }
  for (int k = 0; k < 3; ++k) {
    // Edge functions of the new corner over the old triangle, divided by A.
    for (int i = 0; i < 3; ++i) {
      const V2 b = p[(i + 1) % 3], c = p[(i + 2) % 3];
      const double e = (c.x - b.x) * (q[k].y - b.y) - (c.y - b.y) * (q[k].x - b.x);
      weights[3 * k + i] = float(e / a);
    }
  }
  for (int k = 0; k < 3; ++k) {
    xs[k] = float(q[k].x);
    ys[k] = float(q[k].y);
  }
  ++s_seam_tris;
  return 1;
}

void seam_attr(const float weights[9], float* first, int stride, int count, const float* q) {
  float old[3][32];
  const int n = std::min(count, 32);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < n; ++j) old[i][j] = first[i * stride + j];
  for (int k = 0; k < 3; ++k) {
    const float* l = weights + 3 * k;
    double d = 0.0;
    if (q) d = double(l[0]) * q[0] + double(l[1]) * q[1] + double(l[2]) * q[2];
    for (int j = 0; j < n; ++j) {
      double v;
      if (q && d > 1e-12)
        v = (double(l[0]) * q[0] * old[0][j] + double(l[1]) * q[1] * old[1][j] + double(l[2]) * q[2] * old[2][j]) / d;
      else
        v = double(l[0]) * old[0][j] + double(l[1]) * old[1][j] + double(l[2]) * old[2][j];
      first[k * stride + j] = float(v);
    }
  }
}

void seam_depths(const float weights[9], const float z_old[3], float z_new[3]) {
  const float ceiling = std::max({z_old[0], z_old[1], z_old[2]}) > 65535.0f ? 2147483648.0f : 65535.0f;
  for (int k = 0; k < 3; ++k) {
    double s = 0.0;
    for (int i = 0; i < 3; ++i) s += double(weights[3 * k + i]) / double(z_old[i]);
    const float z = s > 1e-9 ? float(1.0 / s) : z_old[k];
    z_new[k] = std::clamp(z, 1.0f, ceiling);
  }
}

int clip_projected(const GlProjectedVertex in[3], double left, double right, double top, double bottom,
                   GlProjectedVertex out[9]) {
  GlProjectedVertex a[9], b[9];
  int n = 3;
  for (int i = 0; i < 3; ++i) a[i] = in[i];
  auto dist = [&](int plane, const GlProjectedVertex& v) {
    const double x = v.v[0], y = v.v[1], w = v.v[2];
    switch (plane) {
      case 0: return w - 1.0;
      case 1: return x - left * w;
      case 2: return right * w - x;
      case 3: return y - top * w;
      default: return bottom * w - y;
    }
  };
  GlProjectedVertex* src = a;
  GlProjectedVertex* dst = b;
  for (int plane = 0; plane < 5 && n > 0; ++plane) {
    int m = 0;
    for (int i = 0; i < n; ++i) {
      const GlProjectedVertex& p = src[i];
      const GlProjectedVertex& q = src[(i + 1) % n];
      const double t = dist(plane, p), u = dist(plane, q);
      if ((t >= 0) != (u >= 0) && m < 9) {
        const double f = t / (t - u);
        GlProjectedVertex c;
        for (int k = 0; k < 8; ++k) c.v[k] = p.v[k] + (q.v[k] - p.v[k]) * f;
        dst[m++] = c;
      }
      if (u >= 0 && m < 9) dst[m++] = q;
    }
    n = m;
    std::swap(src, dst);
  }
  for (int i = 0; i < n; ++i) out[i] = src[i];
  return n;
}

}  // namespace glr
