#include "framegen/fg_place.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

struct Cam {
  double Rs[3][3], R[3][3], t[3], st[3];
};

void mul(const double A[3][3], const double* v, double* out) {
  for (int r = 0; r < 3; ++r) out[r] = A[r][0] * v[0] + A[r][1] * v[1] + A[r][2] * v[2];
}

void mul_t(const double A[3][3], const double* v, double* out) {
  for (int r = 0; r < 3; ++r) out[r] = A[0][r] * v[0] + A[1][r] * v[1] + A[2][r] * v[2];
}

uint32_t pow2_at_least(uint64_t n) {
  uint32_t s = 64;
  while (s < n) s <<= 1;
  return s;
}

// Open-addressing sums keyed by a pair of integers.
class SumTable {
 public:
  struct Slot {
    int32_t X = 0, Y = 0;
    double sx = 0, sy = 0;
    int n = 0;
    bool used = false;
  };
  explicit SumTable(uint64_t at_least) : size_(pow2_at_least(at_least)), slots_(size_) {}
  void add(int32_t X, int32_t Y, double dx, double dy) {
    Slot& s = find(X, Y, true);
    s.sx += dx, s.sy += dy, s.n += 1;
  }
  const Slot* get(int32_t X, int32_t Y) {
    Slot& s = find(X, Y, false);
    return s.used ? &s : nullptr;
  }


 private:
  Slot& find(int32_t X, int32_t Y, bool make) {
    uint32_t i = (uint32_t(X) * 73856093u ^ uint32_t(Y) * 19349663u) & (size_ - 1);
    for (uint32_t probes = 0; probes < size_; ++probes, i = (i + 1) & (size_ - 1)) {
      Slot& s = slots_[i];
      if (!s.used) {
        if (make) {
          s.used = true;
          s.X = X, s.Y = Y;
        }
        return s;
      }
      if (s.X == X && s.Y == Y) return s;
    }
    return spare_;
  }
  uint32_t size_;
  std::vector<Slot> slots_;
  Slot spare_;
};

int32_t q16(float v) { return int32_t(std::nearbyint(16.0 * double(v))); }

bool moving(uint8_t cls) { return cls == 1 || cls == 2; }

}  // namespace

void fg_interp_rotation(const double q[4], double s, double Rs[3][3]) {
  const double a = std::min(std::fabs(q[0]), 1.0);
  const double sigma = std::sqrt(std::max(1.0 - a * a, 0.0));
  double qs[4] = {1, 0, 0, 0};
  if (sigma > 1e-9) {
    const double phi = 2.0 * std::acos(a);
    const double sn = std::sin(s * phi / 2), cs = std::cos(s * phi / 2);
    const double sign = q[0] < 0 ? -1.0 : 1.0;
    qs[0] = cs;
    for (int k = 0; k < 3; ++k) qs[k + 1] = sn * sign * q[k + 1] / sigma;
  }
  fg_quat_matrix(qs, Rs);
}

namespace {

bool view_cam(const FgCamFit* fit, int view, double s, Cam* c) {
  if (!fit || view < 0 || view >= fit->view_count) return false;
  const FgCamView& v = fit->views[view];
  fg_interp_rotation(v.q, s, c->Rs);
  fg_quat_matrix(v.q, c->R);
  for (int k = 0; k < 3; ++k) c->t[k] = v.t[k], c->st[k] = s * v.t[k];
  return true;
}

}  // namespace

int fg_view_affine(const FgCamFit* fit, int view, float m[9], float off[3], double s) {
  Cam c;
  if (!view_cam(fit, view, s, &c)) return 0;
  double M[3][3];
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) M[r][k] = c.Rs[r][0] * c.R[k][0] + c.Rs[r][1] * c.R[k][1] + c.Rs[r][2] * c.R[k][2];
  double mt[3];
  mul(M, c.t, mt);
  for (int r = 0; r < 3; ++r) {
    for (int k = 0; k < 3; ++k) m[3 * r + k] = float(M[r][k]);
    off[r] = float(c.st[r] - mt[r]);
  }
  return 1;
}

int fg_view_affine_older(const FgCamFit* fit, int view, float m[9], float off[3], double s) {
  Cam c;
  if (!view_cam(fit, view, s, &c)) return 0;
  for (int r = 0; r < 3; ++r) {
    for (int k = 0; k < 3; ++k) m[3 * r + k] = float(c.Rs[r][k]);
    off[r] = float(c.st[r]);
  }
  return 1;
}

void fg_cam_place(const FgPrimList* drawn, FgCamFit* fit, const FgVertFit* verts, float* px, float* py,
                  float (*margins)[4], double phase) {
  if (margins) std::memset(margins, 0, sizeof(float) * 16);
  const uint32_t np = drawn->count, nv = np * 3;
  for (uint32_t i = 0; i < np; ++i)
    for (int v = 0; v < 3; ++v) px[3 * i + v] = drawn->p[i].x[v], py[3 * i + v] = drawn->p[i].y[v];
  if (phase >= 1 || !fit || !fit->ok) return;
  const double s = std::max(phase, 0.0);
  Cam cams[4];
  for (int k = 0; k < fit->view_count && k < 4; ++k) view_cam(fit, k, s, &cams[k]);
  std::vector<double> dx, dy;
  try {
    dx.assign(nv, 0.0);
    dy.assign(nv, 0.0);
  } catch (...) {
    return;
  }
  int near_clamped = 0, spread_count = 0;
  for (uint32_t i = 0; i < np; ++i) {
    const FgPrim& pr = drawn->p[i];
    for (int v = 0; v < 3; ++v) {
      const FgVertFit& vf = verts[3 * i + v];
      if (!moving(vf.cls) || vf.view < 0 || vf.view >= fit->view_count) continue;
      const double b[3] = {pr.src_pos[3 * v], pr.src_pos[3 * v + 1], pr.src_pos[3 * v + 2]};
      const double k = pr.src_scale[v];
      double p[3];
      if (vf.cls == 1) {
        const Cam& c = cams[int(vf.view)];
        const double d[3] = {b[0] - c.t[0], b[1] - c.t[1], b[2] - c.t[2]};
        double back[3];
        mul_t(c.R, d, back);
        mul(c.Rs, back, p);
        for (int a = 0; a < 3; ++a) p[a] += c.st[a];
      } else {
        for (int a = 0; a < 3; ++a) p[a] = vf.counterpart[a] + (b[a] - vf.counterpart[a]) * s;
      }
      if (b[2] < 1) continue;
      double depth = p[2];
      const double near = std::max(0.25 * b[2], 16.0);
      if (near > p[2]) {
        depth = near;
        near_clamped += 1;
      }
      dx[3 * i + v] = k * p[0] / depth - k * b[0] / b[2];
      dy[3 * i + v] = k * p[1] / depth - k * b[1] / b[2];
    }
  }
  // Class 3 vertices lying on an edge of a moving primitive take its motion.
  std::vector<uint8_t> borrowed(nv, 0);
  if (nv > 0) {
    int gx0 = INT32_MAX, gy0 = INT32_MAX, gx1 = INT32_MIN, gy1 = INT32_MIN;
    auto cell = [](float v) { return int(std::floor(double(v) / 16.0)); };
    for (uint32_t i = 0; i < nv; ++i) {
      const float x = px[i], y = py[i];
      if (!std::isfinite(x) || !std::isfinite(y)) continue;
      gx0 = std::min(gx0, cell(x)), gx1 = std::max(gx1, cell(x));
      gy0 = std::min(gy0, cell(y)), gy1 = std::max(gy1, cell(y));
    }
    gx0 = std::max(gx0, -64), gy0 = std::max(gy0, -64);
    gx1 = std::min(gx1, 128), gy1 = std::min(gy1, 128);
    if (gx0 <= gx1 && gy0 <= gy1) {
      const int gw = gx1 - gx0 + 1, gh = gy1 - gy0 + 1;
      std::vector<std::vector<uint32_t>> grid;
      bool have_grid = true;
      try {
        grid.resize(size_t(gw) * size_t(gh));
        for (uint32_t i = 0; i < nv; ++i) {
          if (verts[i].cls != 3 || !std::isfinite(px[i]) || !std::isfinite(py[i])) continue;
          const int cx = cell(px[i]), cy = cell(py[i]);
          if (cx < gx0 || cx > gx1 || cy < gy0 || cy > gy1) continue;
          grid[size_t(cy - gy0) * gw + size_t(cx - gx0)].push_back(i);
        }
      } catch (...) {
        have_grid = false;
      }
      if (have_grid) {
        std::vector<double> best(nv, 0.75);
        for (uint32_t i = 0; i < np; ++i)
          for (int e = 0; e < 3; ++e) {
            const uint32_t a = 3 * i + e, b = 3 * i + (e + 1) % 3;
            if (!moving(verts[a].cls) || !moving(verts[b].cls)) continue;
            const double ex = double(px[b]) - px[a], ey = double(py[b]) - py[a];
            const double len2 = ex * ex + ey * ey;
            if (!(len2 >= 1)) continue;
            const int cx0 = std::max(cell(std::min(px[a], px[b])), gx0);
            const int cx1 = std::min(cell(std::max(px[a], px[b])), gx1);
            const int cy0 = std::max(cell(std::min(py[a], py[b])), gy0);
            const int cy1 = std::min(cell(std::max(py[a], py[b])), gy1);
            if (cx0 > cx1 || cy0 > cy1) continue;
            if (int64_t(cx1 - cx0 + 1) * (cy1 - cy0 + 1) > 4096) continue;
            for (int cy = cy0; cy <= cy1; ++cy)
              for (int cx = cx0; cx <= cx1; ++cx)
                for (uint32_t P : grid[size_t(cy - gy0) * gw + size_t(cx - gx0)]) {
                  const double t = ((double(px[P]) - px[a]) * ex + (double(py[P]) - py[a]) * ey) / len2;
                  if (!(t > 0 && t < 1)) continue;
                  const double qx = px[a] + t * ex - px[P], qy = py[a] + t * ey - py[P];
                  const double d = std::sqrt(qx * qx + qy * qy);
                  if (d < best[P]) {
                    best[P] = d;
                    dx[P] = dx[a] + (dx[b] - dx[a]) * t;
                    dy[P] = dy[a] + (dy[b] - dy[a]) * t;
                    borrowed[P] = 1;
                  }
                }
          }
      }
    }
  }
  // The other class 3 vertices take the mean motion of the primitives
  // around them.
  uint64_t n3 = 0;
  for (uint32_t i = 0; i < nv; ++i) n3 += verts[i].cls == 3 && !borrowed[i];
  if (n3) {
    try {
      SumTable table(2 * n3);
      for (uint32_t i = 0; i < np; ++i) {
        double ux = 0, uy = 0;
        int m = 0;
        for (int v = 0; v < 3; ++v) {
          const uint32_t k = 3 * i + v;
          if (moving(verts[k].cls) && !std::isnan(dx[k])) ux += dx[k], uy += dy[k], ++m;
        }
        if (!m) continue;
        ux /= m, uy /= m;
        double spread = 0;
        for (int v = 0; v < 3; ++v) {
          const uint32_t k = 3 * i + v;
          if (moving(verts[k].cls) && !std::isnan(dx[k]))
            spread = std::max(spread, (dx[k] - ux) * (dx[k] - ux) + (dy[k] - uy) * (dy[k] - uy));
        }
        for (int v = 0; v < 3; ++v) {
          const uint32_t k = 3 * i + v;
          if (verts[k].cls != 3 || borrowed[k]) continue;
          table.add(q16(px[k]), q16(py[k]), ux, uy);
          if (spread > 1) spread_count += 1;
        }
      }
      for (uint32_t k = 0; k < nv; ++k) {
        if (verts[k].cls != 3 || borrowed[k]) continue;
        if (const SumTable::Slot* sl = table.get(q16(px[k]), q16(py[k])); sl && sl->n > 0)
          dx[k] = sl->sx / sl->n, dy[k] = sl->sy / sl->n;
      }
    } catch (...) {
    }
  }
  // Vertices at one position (to 1/16 pixel) in one view move together.
  try {
    SumTable weld(uint64_t(6) * np);
    for (uint32_t k = 0; k < nv; ++k)
      if (verts[k].cls) weld.add(q16(px[k]) ^ (int32_t(verts[k].view) << 24), q16(py[k]), dx[k], dy[k]);
    for (uint32_t k = 0; k < nv; ++k)
      if (verts[k].cls)
        if (const SumTable::Slot* sl = weld.get(q16(px[k]) ^ (int32_t(verts[k].view) << 24), q16(py[k])))
          dx[k] = sl->sx / sl->n, dy[k] = sl->sy / sl->n;
  } catch (...) {
  }
  fit->near_clamped = near_clamped;
  fit->spread = spread_count;
  if (fit->small_view_freeze) {
    double largest = 0;
    double area[4] = {};
    for (int v = 0; v < fit->view_count; ++v) {
      const float* r = fit->views[v].rect;
      area[v] = double(r[2] - r[0]) * double(r[3] - r[1]);
      largest = std::max(largest, area[v]);
    }
    const double a = 0.15 * largest;
    for (uint32_t k = 0; k < nv; ++k) {
      const int v = verts[k].view;
      if (v >= 0 && v < fit->view_count && area[v] < a) dx[k] = dy[k] = 0;
    }
  }
  for (uint32_t k = 0; k < nv; ++k) px[k] = float(px[k] + dx[k]), py[k] = float(py[k] + dy[k]);
  if (!margins) return;
  for (uint32_t i = 0; i < np; ++i)
    for (int v = 0; v < 3; ++v) {
      const uint32_t k = 3 * i + v;
      const int view = verts[k].view;
      if (view < 0 || view >= fit->view_count || view >= 4 || !verts[k].cls || std::isnan(dx[k])) continue;
      const float* r = fit->views[view].rect;
      const double x = drawn->p[i].x[v], y = drawn->p[i].y[v];
      float* m = margins[view];
      if (x <= r[0] + 1) m[0] = float(std::max(double(m[0]), x + dx[k] - r[0]));
      if (y <= r[1] + 1) m[1] = float(std::max(double(m[1]), y + dy[k] - r[1]));
      if (x >= r[2] - 1) m[2] = float(std::max(double(m[2]), r[2] - (x + dx[k])));
      if (y >= r[3] - 1) m[3] = float(std::max(double(m[3]), r[3] - (y + dy[k])));
    }
}

void fg_hud_lerp(const FgPrimList* drawn, const FgPrimList* other, float* px, float* py, double c, float tol) {
  if (!drawn || !other || c >= 1 || c <= 0) return;
  uint32_t cursor = 0;
  for (uint32_t i = 0; i < drawn->count; ++i) {
    const FgPrim& d = drawn->p[i];
    if (d.src_key[0] || d.src_key[1] || d.src_key[2]) continue;
    if (cursor >= other->count) continue;
    int candidates = 0;
    for (uint32_t j = cursor; j < other->count && candidates < 8; ++j) {
      const FgPrim& o = other->p[j];
      if (o.src_key[0] || o.src_key[1] || o.src_key[2]) continue;
      ++candidates;
      if (o.key != d.key || o.view_key != d.view_key) continue;
      cursor = j + 1;
      bool close = true, same = true;
      for (int v = 0; v < 3; ++v) {
        close = close && std::fabs(o.x[v] - d.x[v]) <= tol && std::fabs(o.y[v] - d.y[v]) <= tol;
        same = same && o.x[v] == d.x[v] && o.y[v] == d.y[v];
      }
      if (close && !same)
        for (int v = 0; v < 3; ++v) {
          px[3 * i + v] = float(d.x[v] + (double(o.x[v]) - d.x[v]) * c);
          py[3 * i + v] = float(d.y[v] + (double(o.y[v]) - d.y[v]) * c);
        }
      break;
    }
  }
}

void fg_hud_match(const FgPrimList* list, const FgPrimList* other, uint8_t* flags, float tol) {
  if (!list) return;
  std::memset(flags, 0, list->count);
  if (!other) return;
  std::vector<float> px(size_t(list->count) * 3), py(size_t(list->count) * 3);
  for (uint32_t i = 0; i < list->count; ++i)
    for (int v = 0; v < 3; ++v) px[3 * i + v] = list->p[i].x[v], py[3 * i + v] = list->p[i].y[v];
  fg_hud_lerp(list, other, px.data(), py.data(), 0.5, tol);
  for (uint32_t i = 0; i < list->count; ++i) {
    const FgPrim& p = list->p[i];
    const float w = std::max({p.x[0], p.x[1], p.x[2]}) - std::min({p.x[0], p.x[1], p.x[2]});
    const float h = std::max({p.y[0], p.y[1], p.y[2]}) - std::min({p.y[0], p.y[1], p.y[2]});
    if (w > 48 || h > 48) continue;
    for (int v = 0; v < 3; ++v)
      if (px[3 * i + v] != p.x[v] || py[3 * i + v] != p.y[v]) flags[i] = 1;
  }
}

int fg_fit_verify(const FgPrimList* base, FgCamFit* fit, const FgVertFit* verts, int n, float* px, float* py) {
  if (!fit->ok) return 0;
  fg_cam_place(base, fit, verts, px, py, nullptr, 1.0 / double(n + 1));
  if (fit->near_clamped != 0) {
    fit->ok = 0;
    fit->reason = "camera passes through geometry";
  }
  return fit->ok;
}

namespace {

// A placement margin as strip pixels: ceil + 1 when positive, at most `size`.
int strip_width(float m, int size) {
  if (!(m > 0)) return 0;
  if (m >= float(size)) return size;
  return std::min(int(std::ceil(m)) + 1, size);
}

}  // namespace

int fg_margin_strips(const FgCamFit* fit, const float (*margins)[4], int margin, int disp_y, int row0, int row1,
                     int width, FgStrip* out) {
  if (!fit || !margins || !out) return 0;
  int n = 0;
  for (int v = 0; v < std::min(fit->view_count, 4); ++v) {
    const float* r = fit->views[v].rect;
    if (!std::isfinite(r[0]) || !std::isfinite(r[1]) || !std::isfinite(r[2]) || !std::isfinite(r[3])) continue;
    const int left = std::max(int(std::floor(r[0])) + margin, 0);
    const int right = std::min(int(std::ceil(r[2])) + margin + 1, width);
    const int top = std::max(int(r[1]) + disp_y, row0);
    const int bottom = std::min(int(r[3]) + disp_y + 1, row1);
    const int w = right - left, h = bottom - top;
    if (w <= 0 || h <= 0) continue;
    const int ml = strip_width(margins[v][0], w), mt = strip_width(margins[v][1], h);
    const int mr = strip_width(margins[v][2], w), mb = strip_width(margins[v][3], h);
    if (ml) out[n++] = FgStrip{left, top, ml, h};
    if (mt) out[n++] = FgStrip{left, top, w, mt};
    if (mr) out[n++] = FgStrip{right - mr, top, mr, h};
    if (mb) out[n++] = FgStrip{left, bottom - mb, w, mb};
  }
  return n;
}
