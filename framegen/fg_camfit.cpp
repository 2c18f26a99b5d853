#include "framegen/fg_camfit.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace {

struct Pair {
  double a[3], b[3];
  float h;
  int b_index;  // index of the B vertex in the gathered B set
  double tol2;  // squared inlier tolerance at this pair
};

double dist2(const double* a, const double* b) {
  const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
  return dx * dx + dy * dy + dz * dz;
}

// The pairs' positions laid out per axis, so that counting inliers runs
// through contiguous arrays.
struct PairAxes {
  std::vector<double> ax, ay, az, bx, by, bz, tol2;
  size_t n = 0;
  // Storage only grows: a fit per flip reuses it.
  void fill(const std::vector<Pair>& pairs) {
    n = pairs.size();
    for (std::vector<double>* v : {&ax, &ay, &az, &bx, &by, &bz, &tol2})
      if (v->size() < n) v->resize(n);
    for (size_t k = 0; k < n; ++k) {
      const Pair& p = pairs[k];
      ax[k] = p.a[0], ay[k] = p.a[1], az[k] = p.a[2];
      bx[k] = p.b[0], by[k] = p.b[1], bz[k] = p.b[2];
      tol2[k] = p.tol2;
    }
  }
};

// Inlier flags of every pair under (q, t); returns the count.
int classify(const PairAxes& P, const double q[4], const double t[3], std::vector<uint8_t>* flags) {
  double R[3][3];
  fg_quat_matrix(q, R);
  const size_t n = P.n;
  const double *ax = P.ax.data(), *ay = P.ay.data(), *az = P.az.data();
  const double *bx = P.bx.data(), *by = P.by.data(), *bz = P.bz.data(), *tol2 = P.tol2.data();
  int count = 0;
  for (size_t k = 0; k < n; ++k) {
    const double dx = R[0][0] * ax[k] + R[0][1] * ay[k] + R[0][2] * az[k] + t[0] - bx[k];
    const double dy = R[1][0] * ax[k] + R[1][1] * ay[k] + R[1][2] * az[k] + t[1] - by[k];
    const double dz = R[2][0] * ax[k] + R[2][1] * ay[k] + R[2][2] * az[k] + t[2] - bz[k];
    const int in = dx * dx + dy * dy + dz * dz < tol2[k] ? 1 : 0;
    if (flags) (*flags)[k] = uint8_t(in);
    count += in;
  }
  return count;
}

// Working storage of one thread's fits, kept between calls (a fit runs at
// every flip; fresh large blocks each time cost more than the fit).
struct FitScratch {
  std::vector<FgGathered> ga, gb;
  std::vector<Pair> pairs;
  PairAxes axes;
  std::vector<double> pa, pb, ra, rb;
  std::vector<int> order, idx;
  std::vector<uint8_t> in;
};
FitScratch& scratch() {
  thread_local FitScratch s;
  return s;
}
template <class T>
void at_least(std::vector<T>& v, size_t n) {
  if (v.size() < n) v.resize(n);
}

int refit(const std::vector<Pair>& pairs, const std::vector<int>& idx, double q[4], double t[3]) {
  FitScratch& w = scratch();
  std::vector<double>& a = w.ra;
  std::vector<double>& b = w.rb;
  std::vector<int>& order = w.order;
  at_least(a, idx.size() * 3);
  at_least(b, idx.size() * 3);
  at_least(order, idx.size());
  for (size_t k = 0; k < idx.size(); ++k) {
    std::memcpy(&a[3 * k], pairs[idx[k]].a, sizeof(double) * 3);
    std::memcpy(&b[3 * k], pairs[idx[k]].b, sizeof(double) * 3);
    order[k] = int(k);
  }
  return fit_rigid(reinterpret_cast<const double(*)[3]>(a.data()), reinterpret_cast<const double(*)[3]>(b.data()),
                   order.data(), int(idx.size()), q, t);
}

double median_depth(const FgGathered* v, unsigned n) {
  if (n == 0) return 0.0;
  double lo = 1e30, hi = -1e30;
  for (unsigned i = 0; i < n; ++i) lo = std::min(lo, double(v[i].z)), hi = std::max(hi, double(v[i].z));
  if (lo >= hi) return lo;
  unsigned bins[64] = {};
  for (unsigned i = 0; i < n; ++i) {
    int b = int((double(v[i].z) - lo) / (hi - lo) * 63.999);
    bins[std::clamp(b, 0, 63)] += 1;
  }
  unsigned acc = 0;
  int j = 0;
  for (; j < 64; ++j) {
    acc += bins[j];
    if (2 * acc >= n) break;
  }
  return lo + (hi - lo) * (double(j) + 0.5) / 64.0;
}

bool same_vertex(const FgGathered& g, uint32_t key, float x, float y, float z) {
  return g.key == key && g.x == x && g.y == y && g.z == z;
}

// Fits one view; returns its reason (null when ok).
const char* fit_view(const FgPrimList* A, const FgPrimList* B, const FgCamParams* p, FgCamView& view, int index,
                     FgVertFit* verts) {
  FitScratch& w = scratch();
  std::vector<FgGathered>& ga = w.ga;
  std::vector<FgGathered>& gb = w.gb;
  at_least(ga, size_t(A->count) * 3 + 1);
  at_least(gb, size_t(B->count) * 3 + 1);
  const unsigned na = gather(A, view.key, ga.data());
  const unsigned nb = gather(B, view.key, gb.data());
  view.gathered = int(nb);
  std::vector<Pair>& pairs = w.pairs;
  pairs.clear();
  pairs.reserve(nb);
  auto key_less = [](const FgGathered& g, uint32_t k) { return g.key < k; };
  for (unsigned i = 0; i < nb; ++i) {
    const FgGathered& v = gb[i];
    const double bpos[3] = {v.x, v.y, v.z};
    auto it = std::lower_bound(ga.begin(), ga.begin() + na, v.key, key_less);
    double best = INFINITY, second = INFINITY;
    const FgGathered* nearest = nullptr;
    int candidates = 0;
    for (; it != ga.begin() + na && it->key == v.key; ++it) {
      const double apos[3] = {it->x, it->y, it->z};
      const double d = std::sqrt(dist2(apos, bpos));
      ++candidates;
      if (d < best) {
        second = best;
        best = d;
        nearest = &*it;
      } else if (d < second) {
        second = d;
      }
    }
    if (!nearest) continue;
    if (candidates > 1 && !(best <= 0.5 * second)) continue;
    Pair pr{};
    pr.a[0] = nearest->x, pr.a[1] = nearest->y, pr.a[2] = nearest->z;
    pr.b[0] = v.x, pr.b[1] = v.y, pr.b[2] = v.z;
    pr.h = v.h;
    pr.b_index = int(i);
    const double tau = double(p->inlier_tol) * std::max(std::fabs(pr.b[2]), 1.0) / std::max(double(pr.h), 1.0);
    pr.tol2 = tau * tau;
    pairs.push_back(pr);
  }
  const int n = int(pairs.size());
  view.pairs = n;
  if (n < p->min_pairs) return "few pairs";
  if (p->iterations < 1) return "no consistent camera";
  PairAxes& axes = w.axes;
  axes.fill(pairs);
  uint32_t x = uint32_t(n) ^ 0x9E3779B9u;
  int best = -1;
  double bq[4] = {1, 0, 0, 0}, bt[3] = {0, 0, 0};
  std::vector<double>& pa = w.pa;
  std::vector<double>& pb = w.pb;
  at_least(pa, size_t(n) * 3);
  at_least(pb, size_t(n) * 3);
  for (int k = 0; k < n; ++k) {
    std::memcpy(&pa[3 * k], pairs[k].a, sizeof(double) * 3);
    std::memcpy(&pb[3 * k], pairs[k].b, sizeof(double) * 3);
  }
  for (int it = 0; it < p->iterations; ++it) {
    int idx[3];
    for (int& i : idx) {
      x = 1664525u * x + 1013904223u;
      i = int((x >> 8) % uint32_t(n));
    }
    if (idx[0] == idx[1] || idx[0] == idx[2] || idx[1] == idx[2]) continue;
    double q[4], t[3];
    if (!fit_rigid(reinterpret_cast<const double(*)[3]>(pa.data()), reinterpret_cast<const double(*)[3]>(pb.data()),
                   idx, 3, q, t))
      continue;
    const int c = classify(axes, q, t, nullptr);
    if (c > best) {
      best = c;
      std::memcpy(bq, q, sizeof bq);
      std::memcpy(bt, t, sizeof bt);
    }
  }
  if (best < 3) return "no consistent camera";
  std::vector<uint8_t>& in = w.in;
  in.assign(static_cast<size_t>(n), 0);
  for (int round = 0; round < 2; ++round) {
    classify(axes, bq, bt, &in);
    std::vector<int>& idx = w.idx;
    idx.clear();
    for (int k = 0; k < n; ++k)
      if (in[k]) idx.push_back(k);
    if (idx.size() < 3) continue;
    double q[4], t[3];
    if (refit(pairs, idx, q, t)) {
      std::memcpy(bq, q, sizeof bq);
      std::memcpy(bt, t, sizeof bt);
    }
  }
  view.inliers = classify(axes, bq, bt, &in);
  std::memcpy(view.q, bq, sizeof bq);
  std::memcpy(view.t, bt, sizeof bt);
  const double median = median_depth(gb.data(), nb);
  const double tlen = std::sqrt(bt[0] * bt[0] + bt[1] * bt[1] + bt[2] * bt[2]);
  if (float(view.inliers) < p->min_inlier_frac * float(n) || view.inliers < p->min_pairs) return "few inliers";
  if (2.0 * std::acos(std::min(std::fabs(bq[0]), 1.0)) > double(p->max_rot)) return "camera turned too far";
  if (median > 0 && tlen > median * double(p->max_trans)) return "camera moved too far";
  view.ok = 1;
  // Classes of the view's target vertices.
  auto pair_less = [&](const Pair& pr, const FgGathered& g) { return src_cmp(gb[pr.b_index], g) < 0; };
  for (uint32_t i = 0; i < B->count; ++i) {
    const FgPrim& prim = B->p[i];
    if (prim.view_key != view.key) continue;
    for (int v = 0; v < 3; ++v) {
      if (!prim.src_key[v]) continue;
      FgVertFit& vf = verts[3 * i + v];
      vf.cls = 1;
      vf.view = int8_t(index);
      const FgGathered g{prim.src_key[v], prim.src_pos[3 * v], prim.src_pos[3 * v + 1], prim.src_pos[3 * v + 2],
                         prim.src_scale[v]};
      auto it = std::lower_bound(pairs.begin(), pairs.end(), g, pair_less);
      if (it != pairs.end() && same_vertex(gb[it->b_index], g.key, g.x, g.y, g.z)) {
        vf.paired = 1;
        const size_t k = size_t(it - pairs.begin());
        if (!in[k] && std::sqrt(dist2(it->a, it->b)) < double(p->moving_frac) * std::fabs(it->b[2]) + 1.0) {
          vf.cls = 2;
          for (int c = 0; c < 3; ++c) vf.counterpart[c] = float(it->a[c]);
        }
      } else {
        vf.paired = 0;
      }
    }
  }
  return nullptr;
}

void reset_verts(FgVertFit* verts, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) verts[i] = FgVertFit{0, -1, 0, {0, 0, 0}};
}

}  // namespace

void fg_cam_defaults(FgCamParams* p) {
  *p = FgCamParams{64, 1.0f, 0.5f, 24, 0.35f, 0.5f, 0.25f, 0, 0};
}

void fg_quat_matrix(const double q[4], double R[3][3]) {
  const double w = q[0], x = q[1], y = q[2], z = q[3];
  R[0][0] = 1 - 2 * (y * y + z * z), R[0][1] = 2 * (x * y - w * z), R[0][2] = 2 * (x * z + w * y);
  R[1][0] = 2 * (x * y + w * z), R[1][1] = 1 - 2 * (x * x + z * z), R[1][2] = 2 * (y * z - w * x);
  R[2][0] = 2 * (x * z - w * y), R[2][1] = 2 * (y * z + w * x), R[2][2] = 1 - 2 * (x * x + y * y);
}

int src_cmp(const FgGathered& a, const FgGathered& b) {
  if (a.key != b.key) return a.key < b.key ? -1 : 1;
  const float fa[3] = {a.x, a.y, a.z}, fb[3] = {b.x, b.y, b.z};
  for (int i = 0; i < 3; ++i)
    if (!(fa[i] == fb[i])) return fa[i] < fb[i] ? -1 : 1;
  return 0;
}

unsigned gather(const FgPrimList* list, uint32_t view_key, FgGathered* out) {
  unsigned n = 0;
  for (uint32_t i = 0; i < list->count; ++i) {
    const FgPrim& p = list->p[i];
    if (p.view_key != view_key) continue;
    for (int v = 0; v < 3; ++v)
      if (p.src_key[v])
        out[n++] = FgGathered{p.src_key[v], p.src_pos[3 * v], p.src_pos[3 * v + 1], p.src_pos[3 * v + 2],
                              p.src_scale[v]};
  }
  std::sort(out, out + n, [](const FgGathered& a, const FgGathered& b) { return src_cmp(a, b) < 0; });
  unsigned kept = 0;
  for (unsigned i = 0; i < n; ++i) {
    if (kept > 0) {
      const FgGathered& l = out[kept - 1];
      if (l.key == out[i].key && l.x == out[i].x && l.y == out[i].y && l.z == out[i].z) continue;
    }
    out[kept++] = out[i];
  }
  return kept;
}

int fit_rigid(const double (*a)[3], const double (*b)[3], const int* idx, int count, double q[4], double t[3]) {
  double ca[3] = {}, cb[3] = {};
  for (int k = 0; k < count; ++k)
    for (int c = 0; c < 3; ++c) ca[c] += a[idx[k]][c], cb[c] += b[idx[k]][c];
  for (int c = 0; c < 3; ++c) ca[c] /= count > 0 ? count : 1, cb[c] /= count > 0 ? count : 1;
  double S[3][3] = {};
  for (int k = 0; k < count; ++k)
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) S[r][c] += (a[idx[k]][r] - ca[r]) * (b[idx[k]][c] - cb[c]);
  const double tr = S[0][0] + S[1][1] + S[2][2];
  double N[4][4];
  N[0][0] = tr;
  N[0][1] = N[1][0] = S[1][2] - S[2][1];
  N[0][2] = N[2][0] = S[2][0] - S[0][2];
  N[0][3] = N[3][0] = S[0][1] - S[1][0];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) N[r + 1][c + 1] = S[r][c] + S[c][r] - (r == c ? tr : 0.0);
  double V[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  for (int sweep = 0; sweep < 50; ++sweep) {
    double off = 0;
    for (int p = 0; p < 3; ++p)
      for (int r = p + 1; r < 4; ++r) off += N[p][r] * N[p][r];
    if (off < 1e-30) break;
    for (int p = 0; p < 3; ++p)
      for (int r = p + 1; r < 4; ++r) {
        const double apq = N[p][r];
        if (std::fabs(apq) < 1e-300) continue;
        const double theta = (N[r][r] - N[p][p]) / (2 * apq);
        const double tt = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
        const double c = 1 / std::sqrt(tt * tt + 1), s = tt * c;
        // N = Jᵀ N J with J the rotation in the (p, r) plane.
        for (int k = 0; k < 4; ++k) {
          const double kp = N[k][p], kr = N[k][r];
          N[k][p] = c * kp - s * kr;
          N[k][r] = s * kp + c * kr;
        }
        for (int k = 0; k < 4; ++k) {
          const double pk = N[p][k], rk = N[r][k];
          N[p][k] = c * pk - s * rk;
          N[r][k] = s * pk + c * rk;
        }
        for (int k = 0; k < 4; ++k) {
          const double kp = V[k][p], kr = V[k][r];
          V[k][p] = c * kp - s * kr;
          V[k][r] = s * kp + c * kr;
        }
      }
  }
  int best = 0;
  for (int k = 1; k < 4; ++k)
    if (N[k][k] > N[best][best]) best = k;
  double v[4] = {V[0][best], V[1][best], V[2][best], V[3][best]};
  const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2] + v[3] * v[3]);
  if (!(len > 0)) return 0;
  for (double& c : v) c /= len;
  if (v[0] < 0)
    for (double& c : v) c = -c;
  std::memcpy(q, v, sizeof v);
  double R[3][3];
  fg_quat_matrix(q, R);
  for (int r = 0; r < 3; ++r) t[r] = cb[r] - (R[r][0] * ca[0] + R[r][1] * ca[1] + R[r][2] * ca[2]);
  return 1;
}

int fg_cam_fit(const FgPrimList* first, const FgPrimList* target, const FgCamParams* p, FgCamFit* fit,
               FgVertFit* verts) {
  *fit = FgCamFit{};
  fit->small_view_freeze = p->small_view_freeze;
  fit->target_prims = int32_t(target->count);
  const uint32_t nv = target->count * 3;
  if (target->count == 0) {
    fit->reason = "no projections";
    return 0;
  }
  reset_verts(verts, nv);
  // Views in first-seen order with their counted primitives.
  uint32_t keys[4];
  int counted[4] = {};
  int views = 0;
  for (uint32_t i = 0; i < target->count; ++i) {
    const FgPrim& pr = target->p[i];
    if (!(pr.src_key[0] || pr.src_key[1] || pr.src_key[2])) continue;
    int at = -1;
    for (int k = 0; k < views; ++k)
      if (keys[k] == pr.view_key) at = k;
    if (at < 0) {
      if (views == 4) {
        fit->reason = "too many views";
        return 0;
      }
      at = views;
      keys[views++] = pr.view_key;
    }
    counted[at] += 1;
  }
  if (views == 0) {
    fit->reason = "no projections";
    return 0;
  }
  fit->view_count = views;
  fit->ok = 1;
  int any_ok = 0;
  for (int i = 0; i < views; ++i) {
    FgCamView& view = fit->views[i];
    view.key = keys[i];
    for (uint32_t k = 0; k < target->count; ++k)
      if (target->p[k].view_key == keys[i]) {
        std::memcpy(view.rect, target->p[k].view_rect, sizeof view.rect);
        break;
      }
    const char* why;
    try {
      why = fit_view(first, target, p, view, i, verts);
    } catch (const std::bad_alloc&) {
      why = "out of memory";
    }
    view.reason = why;
    if (!why) {
      any_ok = 1;
      continue;
    }
    view.ok = 0;
    if (counted[i] >= p->min_pairs && fit->ok) {
      fit->ok = 0;
      fit->reason = why;
    }
  }
  if (!fit->ok) {
    if (p->accept_partial && any_ok) {
      for (uint32_t k = 0; k < nv; ++k) {
        const int v = verts[k].view;
        if (v >= 0 && !fit->views[v].ok) verts[k] = FgVertFit{0, -1, 0, {0, 0, 0}};
      }
      fit->ok = 1;
      fit->reason = nullptr;
    } else {
      reset_verts(verts, nv);
      return 0;
    }
  }
  for (uint32_t i = 0; i < target->count; ++i) {
    FgVertFit* v = verts + 3 * i;
    if (v[0].cls == 2 || v[1].cls == 2 || v[2].cls == 2)
      for (int k = 0; k < 3; ++k)
        if (v[k].cls == 1 && !v[k].paired) v[k].cls = 3;
  }
  for (uint32_t i = 0; i < target->count; ++i) {
    FgVertFit* v = verts + 3 * i;
    const int placed = (v[0].cls != 0) + (v[1].cls != 0) + (v[2].cls != 0);
    if (placed != 1 && placed != 2) continue;
    int borrowed = v[1].view >= 0 ? v[1].view : (v[0].view >= 0 ? v[0].view : -1);
    if (v[2].view >= 0) borrowed = v[2].view;
    for (int k = 0; k < 3; ++k)
      if (v[k].cls == 0 && !target->p[i].src_key[k]) {
        v[k].cls = 3;
        v[k].view = int8_t(borrowed);
      }
  }
  for (uint32_t k = 0; k < nv; ++k) {
    const int c = verts[k].cls;
    fit->class_counts[c == 0 ? 3 : c - 1] += 1;
  }
  return 1;
}

int fg_fit_lists(const FgFrameList& older, const FgFrameList& newer, int method, FgCamFit* fit, FgVertFit* verts,
                 int* base_older) {
  FgCamParams p;
  fg_cam_defaults(&p);
  *base_older = 0;
  if (method == 1) {
    p.min_inlier_frac = 0.3f;
    p.accept_partial = 1;
    p.small_view_freeze = 1;
    fg_cam_fit(&older.prims, &newer.prims, &p, fit, verts);
  } else if (fg_cam_fit(&newer.prims, &older.prims, &p, fit, verts)) {
    int largest = 0;
    for (int v = 1; v < fit->view_count; ++v)
      if (fit->views[v].gathered > fit->views[largest].gathered) largest = v;
    if (fit->views[largest].t[2] > 0)
      *base_older = 1;
    else
      fg_cam_fit(&older.prims, &newer.prims, &p, fit, verts);
  } else {
    fg_cam_fit(&older.prims, &newer.prims, &p, fit, verts);
  }
  const FgFrameList& base = *base_older ? older : newer;
  if (fit->ok && base.wide)
    for (int v = 0; v < fit->view_count; ++v) {
      float* r = fit->views[v].rect;
      if (r[0] <= 0 && r[2] >= float(base.disp_w - 1)) {
        r[0] -= float(base.wide_off);
        r[2] += float(base.wide_off);
      }
    }
  return fit->ok;
}
