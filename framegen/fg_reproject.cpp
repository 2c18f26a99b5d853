#include "framegen/fg_reproject.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "framegen/fg_place.h"

namespace {

constexpr float kSmallView = 0.15f;

bool view_ok(const FgCamFit* fit, int v) {
  return fit && v >= 0 && v < 4 && v < fit->view_count && fit->views[v].ok;
}

float view_area(const FgCamFit* fit, int v) {
  if (!fit || v < 0 || v >= fit->view_count || v >= 4) return 0;
  const float* r = fit->views[v].rect;
  return (r[2] - r[0]) * (r[3] - r[1]);
}

bool any_key(const FgPrim& p) { return p.src_key[0] || p.src_key[1] || p.src_key[2]; }

void box(const FgPrim& p, float* w, float* h) {
  *w = std::max({p.x[0], p.x[1], p.x[2]}) - std::min({p.x[0], p.x[1], p.x[2]});
  *h = std::max({p.y[0], p.y[1], p.y[2]}) - std::min({p.y[0], p.y[1], p.y[2]});
}

// The first of the first four fit views with the primitive's view key that
// is ok, or -1.
int keyed_view(const FgCamFit* fit, uint32_t view_key) {
  if (!fit) return -1;
  for (int k = 0; k < 4 && k < fit->view_count; ++k)
    if (fit->views[k].key == view_key && fit->views[k].ok) return k;
  return -1;
}

bool reserve_verts(RpVertArray* a, uint32_t need) {
  if (need <= a->cap) return true;
  if (need > a->limit) return false;
  uint64_t cap = a->cap ? a->cap : kRpFirstCap;
  while (cap < need) cap *= 2;
  cap = std::min<uint64_t>(cap, a->limit);
  if (cap < need) return false;
  void* p = std::realloc(a->v, size_t(cap) * sizeof(float));
  if (!p) return false;
  a->v = static_cast<float*>(p);
  a->cap = uint32_t(cap);
  return true;
}

int push_tri(RpVertArray* a, const FgPrim& p, const RpTriClass& t, float margin) {
  for (int v = 0; v < 3; ++v)
    if (!rp_push_vertex(a, (p.x[v] + margin) * 2.0f, p.y[v] * 2.0f, t.inv_depth[v], float(t.cls), float(t.view)))
      return 0;
  return 1;
}

using Cmd = FgListCommand;
Cmd command(const FgFrameList& l, uint32_t i) { return fg_list_command(l, i); }

bool is_rect(uint16_t op) { return op == 13 || op == 14 || op == 15; }
bool is_tri(uint16_t op) { return (op >= 9 && op <= 12) || op == 28; }

// A rectangle command's display-relative rectangle; false when too short.
bool rect_of(const FgFrameList& l, const Cmd& c, float* x0, float* y0, float* w, float* h) {
  if (c.size < 16) return false;
  int32_t r[4];
  std::memcpy(r, c.payload, 16);
  *x0 = float(r[0] - l.disp_x), *y0 = float(r[1] - l.disp_y), *w = float(r[2]), *h = float(r[3]);
  return true;
}

const FgPrim* prim_of(const FgFrameList& l, uint32_t i, int32_t* idx) {
  *idx = (l.map && i < l.map_cap) ? l.map[i] : -1;
  if (*idx < 0 || uint32_t(*idx) >= l.prims.count) return nullptr;
  return &l.prims.p[*idx];
}

// The flat walk: small rectangles, small unsourced triangles and triangles
// of small views as class 0 (needle triangles of the newer list left out).
int flat_walk(RpVertArray* a, const RpClassCtx& c, const FgFrameList& l, const uint8_t* needle, float margin) {
  for (uint32_t i = 0; i < l.count; ++i) {
    const Cmd cmd = command(l, i);
    if (is_rect(cmd.op)) {
      float x0, y0, w, h;
      if (!rect_of(l, cmd, &x0, &y0, &w, &h) || w > 160 || h > 120) continue;
      if (!rp_push_quad(a, (x0 + margin) * 2, y0 * 2, (x0 + w + margin) * 2, (y0 + h) * 2)) return 0;
    } else if (is_tri(cmd.op)) {
      int32_t idx;
      const FgPrim* p = prim_of(l, i, &idx);
      if (!p) continue;
      float w, h;
      box(*p, &w, &h);
      const float* r = p->view_rect;
      const float vw = r[2] - r[0], vh = r[3] - r[1];
      const bool small_unsourced = !any_key(*p) && w <= 160 && h <= 120;
      const bool small_view = vw > 0 && vh > 0 && vw * vh < kSmallView * c.largest_area;
      if (!small_unsourced && !small_view) continue;
      if (!any_key(*p) && needle && needle[idx]) continue;
      if (!push_tri(a, *p, RpTriClass{}, margin)) return 0;
    }
  }
  return 1;
}

}  // namespace

void rp_verts_free(RpVertArray* a) {
  std::free(a->v);
  a->v = nullptr;
  a->n = a->cap = 0;
}

int rp_push_vertex(RpVertArray* a, float x, float y, float inv_depth, float cls, float view) {
  if (!reserve_verts(a, a->n + 5)) return 0;
  float* o = a->v + a->n;
  o[0] = x, o[1] = y, o[2] = inv_depth, o[3] = cls, o[4] = view;
  a->n += 5;
  return 1;
}

int rp_push_quad(RpVertArray* a, float x0, float y0, float x1, float y1) {
  if (!reserve_verts(a, a->n + 30)) return 0;
  const float c[6][2] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y0}, {x1, y1}, {x0, y1}};
  for (const auto& p : c) rp_push_vertex(a, p[0], p[1], 0, 0, 0);
  return 1;
}

int rp_float_cmp(const void* a, const void* b) {
  const float x = *static_cast<const float*>(a), y = *static_cast<const float*>(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

int rp_vm_cmp(const void* a, const void* b) {
  const uint32_t x = static_cast<const RpKey*>(a)->key, y = static_cast<const RpKey*>(b)->key;
  return x < y ? -1 : (x > y ? 1 : 0);
}

void rp_keys_free(RpKeyTable* t) {
  std::free(t->e);
  t->e = nullptr;
  t->n = t->cap = 0;
}

bool rp_keys_build(RpKeyTable* t, const FgPrimList* base, const FgVertFit* verts) {
  t->n = 0;
  const uint64_t need = uint64_t(base->count) * 3;
  if (need > t->cap) {
    void* p = std::realloc(t->e, size_t(need) * sizeof(RpKey));
    if (!p) return false;
    t->e = static_cast<RpKey*>(p);
    t->cap = uint32_t(need);
  }
  for (uint32_t i = 0; i < base->count; ++i)
    for (int v = 0; v < 3; ++v) {
      const uint32_t k = base->p[i].src_key[v];
      if (!k) continue;
      t->e[t->n++] = RpKey{k, verts[3 * i + v].cls, verts[3 * i + v].view};
    }
  if (t->n) std::qsort(t->e, t->n, sizeof(RpKey), rp_vm_cmp);
  return true;
}

const RpKey* rp_keys_find(const RpKeyTable* t, uint32_t key) {
  uint32_t lo = 0, hi = t->n;
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (t->e[mid].key < key)
      lo = mid + 1;
    else
      hi = mid;
  }
  return (lo < t->n && t->e[lo].key == key) ? &t->e[lo] : nullptr;
}

float rp_pz_scale(const FgPrimList* list) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < list->count; ++i)
    for (int v = 0; v < 3; ++v) {
      const FgPrim& p = list->p[i];
      if (p.src_key[v] && p.src_pos[3 * v + 2] >= 1 && p.z[v] >= 1) ++n;
    }
  if (n <= 15) return 1.0f;
  float* s = static_cast<float*>(std::malloc(size_t(n) * sizeof(float)));
  if (!s) return 1.0f;
  uint32_t k = 0;
  for (uint32_t i = 0; i < list->count; ++i)
    for (int v = 0; v < 3; ++v) {
      const FgPrim& p = list->p[i];
      if (p.src_key[v] && p.src_pos[3 * v + 2] >= 1 && p.z[v] >= 1) s[k++] = p.src_pos[3 * v + 2] / p.z[v];
    }
  std::qsort(s, n, sizeof(float), rp_float_cmp);
  const float r = s[n / 2];
  std::free(s);
  return r;
}

int rp_is_car(const FgPrimList* prims, uint32_t index, const FgCamFit* fit, const FgVertFit* verts) {
  if (!fit || index >= prims->count) return 0;
  const FgVertFit* vf = verts + 3 * size_t(index);
  for (int v = 0; v < 3; ++v)
    if (vf[v].cls != 2 || vf[v].view < 0) return 0;
  const FgPrim& p = prims->p[index];
  for (int v = 0; v < 3; ++v) {
    float m[9], off[3];
    if (!fg_view_affine(fit, vf[v].view, m, off, 0.0)) continue;
    const float* b = p.src_pos + 3 * v;
    float d2 = 0;
    for (int r = 0; r < 3; ++r) {
      const float q = m[3 * r] * b[0] + m[3 * r + 1] * b[1] + m[3 * r + 2] * b[2] + off[r];
      const float d = q - vf[v].counterpart[r];
      d2 += d * d;
    }
    if (std::sqrt(d2) > 0.04f * (std::fabs(b[2]) + 1.0f)) return 1;
  }
  return 0;
}

void rp_view_projections(const FgPrimList* base, const FgVertFit* verts, RpViewProj out[4]) {
  double cx[4] = {}, cy[4] = {}, h[4] = {};
  int n[4] = {};
  for (uint32_t i = 0; i < base->count; ++i) {
    const FgPrim& p = base->p[i];
    for (int v = 0; v < 3; ++v) {
      const FgVertFit& f = verts[3 * i + v];
      const float X = p.src_pos[3 * v], Y = p.src_pos[3 * v + 1], Z = p.src_pos[3 * v + 2], H = p.src_scale[v];
      if (f.cls != 1 || f.view < 0 || f.view >= 4 || !(Z >= 1) || !(H > 0)) continue;
      cx[f.view] += p.x[v] - X * H / Z;
      cy[f.view] += p.y[v] - Y * H / Z;
      h[f.view] += H;
      ++n[f.view];
    }
  }
  for (int k = 0; k < 4; ++k)
    out[k] = n[k] > 0 ? RpViewProj{float(cx[k] / n[k]), float(cy[k] / n[k]), float(h[k] / n[k]), 1.0f}
                      : RpViewProj{0, 0, 1, 0};
}

float rp_largest_area(const FgCamFit* fit) {
  float a = 0;
  for (int k = 0; fit && k < fit->view_count && k < 4; ++k) a = std::max(a, view_area(fit, k));
  return a;
}

namespace {

// A large unsourced triangle drawn before the scene: its keyed view when
// that view is ok and not small, else -1.
int large_backdrop_view(const RpClassCtx& c, const FgPrim& p) {
  float w, h;
  box(p, &w, &h);
  if (!(h > 64 || w > 96)) return -1;
  const int k = keyed_view(c.fit, p.view_key);
  return k >= 0 && view_area(c.fit, k) >= kSmallView * c.largest_area ? k : -1;
}

// Warped as far-away content of view `view`.
RpTriClass far_class(int view) {
  RpTriClass t;
  t.cls = 4, t.view = view;
  for (float& z : t.inv_depth) z = 1e-6f;
  return t;
}

// A large rectangle drawn before the scene (a backdrop the GPU drew as one
// rectangle, such as a screen-wide quad of a widescreen frame): the first
// ok view that it overlaps, not small and with a known projection, else -1.
int large_backdrop_rect_view(const RpClassCtx& c, float x0, float y0, float w, float h) {
  if (!(h > 64 || w > 96) || !c.fit || !c.proj) return -1;
  for (int k = 0; k < 4 && k < c.fit->view_count; ++k) {
    const float* r = c.fit->views[k].rect;
    const bool overlaps = x0 <= r[2] && x0 + w > r[0] && y0 <= r[3] && y0 + h > r[1];
    if (overlaps && view_ok(c.fit, k) && view_area(c.fit, k) >= kSmallView * c.largest_area && c.proj[k].known)
      return k;
  }
  return -1;
}

}  // namespace

RpTriClass rp_classify_base(const RpClassCtx& c, const FgPrim& p, const FgVertFit* verts, int car, int needle,
                            int backdrop) {
  RpTriClass t;
  const float small = kSmallView * c.largest_area;
  bool placed[3];
  int view = -1;
  for (int v = 0; v < 3; ++v) {
    const FgVertFit& f = verts[v];
    placed[v] = (f.cls == 1 || (f.cls == 2 && !car)) && p.src_pos[3 * v + 2] >= 1;
    if (placed[v] && view < 0) view = f.view;
  }
  int v1 = -1;
  float iz[3] = {};
  const bool known = view >= 0 && view < 4 && c.proj[view].known != 0;
  if (placed[0] && placed[1] && placed[2] && verts[0].view == view && verts[1].view == view &&
      verts[2].view == view && view >= 0 && view < 4 && known && view_ok(c.fit, view)) {
    v1 = view;
    for (int v = 0; v < 3; ++v) iz[v] = 1.0f / p.src_pos[3 * v + 2];
  } else if (!any_key(p) && p.z[0] >= 1 && p.z[1] >= 1 && p.z[2] >= 1) {
    const int k = keyed_view(c.fit, p.view_key);
    if (k >= 0 && c.proj[k].known != 0) {
      v1 = k;
      for (int v = 0; v < 3; ++v) iz[v] = 1.0f / (p.z[v] * c.pzs);
    }
  }
  if (v1 >= 0) {
    if (view_area(c.fit, v1) >= small) {
      t.cls = 1, t.view = v1;
      std::memcpy(t.inv_depth, iz, sizeof iz);
      return t;
    }
    view = v1;
  }
  if (backdrop && !any_key(p)) {
    if (const int k = large_backdrop_view(c, p); k >= 0 && c.proj[k].known != 0) return far_class(k);
  }
  if (any_key(p) && (view < 0 || view_area(c.fit, view) >= small)) {
    float w, h;
    box(p, &w, &h);
    t.cls = 2;
    if (h > 64 || w > 96) {
      int vv = view;
      if (vv < 0) {
        vv = verts[2].view;
        for (int v = 0; v < 3; ++v)
          if (verts[v].view >= 0) {
            vv = verts[v].view;
            break;
          }
      }
      if (view_ok(c.fit, vv) && c.proj[vv].known != 0) {
        t.cls = 4, t.view = vv;
        for (float& z : t.inv_depth) z = 1e-6f;
      }
    }
    return t;
  }
  t.cls = needle ? 3 : 0;
  return t;
}

RpTriClass rp_classify_older(const RpClassCtx& c, const FgPrim& p, const RpKeyTable& keys, int backdrop) {
  RpTriClass t;
  const float small = kSmallView * c.largest_area;
  if (p.src_key[0]) {
    int view0 = -1;
    bool object = false;
    for (int v = 0; v < 3 && !object; ++v) {
      if (!p.src_key[v] || !(p.src_pos[3 * v + 2] >= 1)) return t;
      int view;
      if (const RpKey* e = rp_keys_find(&keys, p.src_key[v])) {
        if (e->cls == 2) {
          object = true;
          break;
        }
        view = e->view;
      } else {
        view = keyed_view(c.fit, p.view_key);
        if (view < 0) return t;
      }
      if (view < 0 || (v > 0 && view != view0)) return t;
      if (v == 0) view0 = view;
    }
    if (!object) {
      if (view0 < 4 && view_ok(c.fit, view0) && view_area(c.fit, view0) >= small) {
        t.cls = 1, t.view = view0;
        for (int v = 0; v < 3; ++v) t.inv_depth[v] = 1.0f / p.src_pos[3 * v + 2];
      }
      return t;
    }
    float w, h;
    box(p, &w, &h);
    t.cls = 2;
    const int k = keyed_view(c.fit, p.view_key);
    if ((h > 64 || w > 96) && k >= 0) {
      t.cls = 4, t.view = k;
      for (float& z : t.inv_depth) z = 1e-6f;
    }
    return t;
  }
  if (backdrop && !any_key(p) && !(p.z[0] >= 1 && p.z[1] >= 1 && p.z[2] >= 1)) {
    const int k = large_backdrop_view(c, p);
    return k >= 0 ? far_class(k) : t;
  }
  if (p.src_key[1] || p.src_key[2] || !(p.z[0] >= 1 && p.z[1] >= 1 && p.z[2] >= 1)) return t;
  const int k = keyed_view(c.fit, p.view_key);
  if (k >= 0 && view_area(c.fit, k) >= small) {
    t.cls = 1, t.view = k;
    for (int v = 0; v < 3; ++v) t.inv_depth[v] = 1.0f / (p.z[v] * c.pzs);
  }
  return t;
}

namespace {

// Geometry of the scene: sourced, or with recorded depths.
bool in_scene(const FgPrim& p) { return any_key(p) || (p.z[0] >= 1 && p.z[1] >= 1 && p.z[2] >= 1); }

// Every command of `l` in order: rectangles as class-0 quads (a large one
// before the list's first scene triangle as far content of its view),
// triangles with a primitive as `classify(primitive, index, backdrop)`
// gives them, backdrop telling a triangle drawn before that first one.
template <class Classify>
int class_walk(RpVertArray* a, const RpClassCtx& c, const FgFrameList& l, float margin, Classify classify) {
  a->n = 0;
  bool scene = false;
  for (uint32_t i = 0; i < l.count; ++i) {
    const Cmd cmd = command(l, i);
    if (is_rect(cmd.op)) {
      float x0, y0, w, h;
      if (!rect_of(l, cmd, &x0, &y0, &w, &h)) continue;
      const int far = scene ? -1 : large_backdrop_rect_view(c, x0, y0, w, h);
      if (far >= 0) {
        const float qx0 = (x0 + margin) * 2, qy0 = y0 * 2, qx1 = (x0 + w + margin) * 2, qy1 = (y0 + h) * 2;
        const float q[6][2] = {{qx0, qy0}, {qx1, qy0}, {qx0, qy1}, {qx1, qy0}, {qx1, qy1}, {qx0, qy1}};
        for (const auto& v : q)
          if (!rp_push_vertex(a, v[0], v[1], 1e-6f, 4.0f, float(far))) return 0;
        continue;
      }
      if (!rp_push_quad(a, (x0 + margin) * 2, y0 * 2, (x0 + w + margin) * 2, (y0 + h) * 2)) return 0;
    } else if (is_tri(cmd.op)) {
      int32_t idx;
      const FgPrim* p = prim_of(l, i, &idx);
      if (!p) continue;
      scene = scene || in_scene(*p);
      if (!push_tri(a, *p, classify(*p, idx, scene ? 0 : 1), margin)) return 0;
    }
  }
  return 1;
}

}  // namespace

int rp_build_base(RpVertArray* a, const RpClassCtx& c, const FgFrameList& base, const FgVertFit* verts,
                  const uint8_t* needle, const FgFrameList* older, float margin) {
  const int ok = class_walk(a, c, base, margin, [&](const FgPrim& p, int32_t idx, int backdrop) {
    const int car = rp_is_car(&base.prims, uint32_t(idx), c.fit, verts);
    return rp_classify_base(c, p, verts + 3 * idx, car, needle ? needle[idx] : 0, backdrop);
  });
  if (!ok) return 0;
  if (!flat_walk(a, c, base, needle, margin)) return 0;
  if (older && older->valid && !flat_walk(a, c, *older, nullptr, margin + float(older->wide_off - base.wide_off)))
    return 0;
  return 1;
}

int rp_build_older(RpVertArray* a, const RpClassCtx& c, const FgFrameList& older, const RpKeyTable& keys,
                   float margin) {
  return class_walk(a, c, older, margin,
                    [&](const FgPrim& p, int32_t, int backdrop) { return rp_classify_older(c, p, keys, backdrop); });
}

FgListCommand fg_list_command(const FgFrameList& l, uint32_t i) {
  const uint8_t* at = l.stream + l.offsets[i];
  uint64_t head;
  std::memcpy(&head, at, 8);
  return {uint16_t(head & 0xFFFF), uint16_t(head >> 16), at + 8, uint32_t(head >> 32)};
}

double rp_unplaced_share(const FgPrimList* newer, const FgCamFit* fit) {
  const double den = rp_largest_area(fit);
  if (den <= 0) return 0;
  double num = 0;
  bool seen_source = false;
  for (uint32_t i = 0; i < newer->count; ++i) {
    const FgPrim& p = newer->p[i];
    if (any_key(p)) {
      seen_source = true;
      continue;
    }
    if (!seen_source || (p.z[0] >= 1 && p.z[1] >= 1 && p.z[2] >= 1)) continue;
    float w, h;
    box(p, &w, &h);
    if (w <= 160 && h <= 120 && (w < 24 || h < 24)) continue;
    num += std::fabs(double(p.y[2] - p.y[0]) * (p.x[1] - p.x[0]) - double(p.y[1] - p.y[0]) * (p.x[2] - p.x[0])) / 2;
  }
  return num / den;
}

double rp_max_unplaced_parse(const char* text) {
  if (!text || !*text) return 0.02;
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  if (end == text || *end != '\0' || !std::isfinite(v) || v < 0) return 0.02;
  return v;
}

int rp_debug_parse(const char* text) {
  if (!text) return 0;
  if (std::strcmp(text, "1") == 0) return 1;
  if (std::strcmp(text, "2") == 0) return 2;
  return 0;
}

int rp_noprev_parse(const char* text) { return (text && text[0] && text[0] != '0') ? 1 : 0; }
