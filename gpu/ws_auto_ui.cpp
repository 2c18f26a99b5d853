// Automatic UI squashing: finds the prepass item of the executing command
// and squeezes it toward its group's anchor; groups the prepass items.
#include "gpu/ws_auto_ui.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

#include "core/mod_arena.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_util.h"
#include "gpu/gpu_widescreen.h"
#include "gpu/ws_config.h"
#include "gpu/ws_scene.h"
#include "gpu/ws_transforms.h"

using namespace gpu_core;

namespace {

// Explicit anchor: squeeze or shift every X; returns whether it applied.
bool explicit_anchor(int32_t* xs, int n) {
  int32_t a = 0, projected = 0;
  if (!ws_projection_hud_anchor_ex(&a, &projected)) return false;
  if (projected) {
    const int32_t d = ws_projected_hud_shift(a);
    for (int i = 0; i < n; ++i) xs[i] += d;
  } else {
    for (int i = 0; i < n; ++i) xs[i] = a + ws_scale_distance(xs[i] - a);
  }
  return true;
}

bool excluded() {
  return (widened() && ws_explicit_hud_anchor_ex(nullptr, nullptr)) || psx_ws_prim_is_tagged();
}

void squeeze(const WsUiItem& item, int32_t* xs, int32_t* ys, int n) {
  const double b = ws_auto_ui_size();
  const int32_t delta = ws_shared_ui_delta();
  for (int i = 0; i < n; ++i) {
    xs[i] = ws_ui_x(b, xs[i], item.anchor) + delta;
    if (b < 1.0) ys[i] = item.v_anchor + int32_t(std::lround((ys[i] - item.v_anchor) * b));
  }
  ++ws_ui.transform_count;
}

int32_t find(int32_t* parent, int32_t i) {
  while (parent[i] != i) {
    parent[i] = parent[parent[i]];
    i = parent[i];
  }
  return i;
}

int32_t gap(int32_t a0, int32_t a1, int32_t b0, int32_t b1) {
  if (a1 < b0) return b0 - a1;
  if (b1 < a0) return a0 - b1;
  return 0;
}

}  // namespace

extern "C" {

const WsUiItem* ws_auto_ui_item(void) {
  if (!ws_auto_ui_squash || ws_xnum == ws_xden || gpu_ws_present_native_43()) return nullptr;
  if (gp0_cmd_source_addr == 0xFFFFFFFFu) return nullptr;
  const uint32_t key = psx_gpu_packet_key(gp0_cmd_source_addr);
  const int32_t i = ws_ui_first_item(key);
  if (i < 0) return nullptr;
  const WsUiItem& item = ws_ui_prepass[i];
  const uint32_t n = uint32_t(gp0_words_needed);
  if (item.guard.count == n && n <= 16 && ws_prepass_packet_guard(gp0_cmd_buf, n).hash == item.guard.hash) {
    ++ws_ui.candidate_count;
    return &item;
  }
  ws_ui_prepass_discard(1, key);
  return nullptr;
}

double ws_auto_ui_size(void) {
  if (ws_xden < 1 || ws_mode == 2 || !ws_auto_ui_proportional) return 1.0;
  const double c = double(ws_xnum) * (4.0 / 3.0) / double(ws_xden);
  return c >= 1.0 ? 1.0 : std::sqrt(c);
}

int32_t ws_ui_x(double b, int32_t x, int32_t anchor) {
  if (b >= 1.0) return anchor + ws_scale_distance(x - anchor);
  return anchor + int32_t(std::lround(double(ws_xnum) * (x - anchor) / double(ws_xden) * b));
}

int32_t ws_shared_ui_delta(void) {
  if (ws_shared_ui_copy < 0) return 0;
  const int32_t W = ws_disp_w();
  return (ws_shared_ui_copy == 0 ? W : 3 * W) / 4 - W / 2;
}

int ws_auto_ui_transform_part(int32_t* xs, int32_t* ys, int n) {
  if (explicit_anchor(xs, n)) return 1;
  if (excluded()) return 0;
  const WsUiItem* item = ws_auto_ui_item();
  if (!item) return 0;
  squeeze(*item, xs, ys, n);
  return 1;
}

void ws_auto_ui_transform_quad(int32_t xs[4], int32_t ys[4]) {
  if (explicit_anchor(xs, 4) || excluded()) return;
  if (!ws_axis_aligned_quad(xs, ys)) {
    ws_auto_ui_transform_part(xs, ys, 4);
    return;
  }
  const int32_t x0 = *std::min_element(xs, xs + 4), x1 = *std::max_element(xs, xs + 4);
  const int32_t y0 = *std::min_element(ys, ys + 4), y1 = *std::max_element(ys, ys + 4);
  const int32_t L = ws_disp_x(), W = ws_disp_w(), H = ws_disp_h();
  if (x0 <= L && x1 >= L + W && y0 <= 0 && y1 >= H) return;
  if (x1 - x0 > W / 2 && y1 - y0 > H / 4) return;
  const WsUiItem* item = ws_auto_ui_item();
  if (item) squeeze(*item, xs, ys, 4);
}

int ws_auto_ui_transform_rect(int32_t* x, int32_t* y, int32_t* w, int32_t* h) {
  if (!x || !y || !w || !h || *w <= 0) return 0;
  int32_t a = 0, projected = 0;
  if (ws_projection_hud_anchor_ex(&a, &projected)) {
    if (projected) {
      *x += ws_projected_hud_shift(a);
    } else {
      *x = a + ws_scale_distance(*x - a);
      *w = ws_scaled_width(*w);
    }
    return 1;
  }
  if (excluded()) return 0;
  const int32_t Xd = ws_disp_x(), Wd = ws_disp_w(), H = ws_disp_h();
  if (*x <= Xd && *x + *w >= Xd + Wd && *y <= 0 && *y + *h >= H) return 0;
  if (*w > Wd / 2 && *h > H / 4) return 0;
  const WsUiItem* item = ws_auto_ui_item();
  if (!item) return 0;
  const double b = ws_auto_ui_size();
  const int32_t delta = ws_shared_ui_delta();
  if (b >= 1.0) {
    *x = item->anchor + ws_scale_distance(*x - item->anchor) + delta;
    *w = ws_scaled_width(*w);
  } else {
    const int32_t x0 = ws_ui_x(b, *x, item->anchor), x1 = ws_ui_x(b, *x + *w, item->anchor);
    *x = x0 + delta;
    *w = std::max(1, x1 - x0);
    const int32_t ay = item->v_anchor;
    const int32_t t0 = int32_t(std::lround((*y - ay) * b)), t1 = int32_t(std::lround((*y - ay + *h) * b));
    *y = ay + t0;
    *h = std::max(1, t1 - t0);
  }
  ++ws_ui.transform_count;
  return 1;
}

int32_t ws_ui_anchor_for_bounds(int32_t x, int32_t w, int32_t W) { return ws_thirds_anchor(x, w, 0, W); }

int ws_ui_group_assign(WsUiGroupRecord* r, uint32_t count, int32_t W, int dense, int in_place) {
  if (count == 0 || !r || W < 1) return 1;
  if (dense) {
    for (uint32_t i = 0; i < count; ++i) {
      r[i].anchor = W / 2;
      r[i].group = i;
    }
    return 0;
  }
  std::unique_ptr<int32_t[]> parent(new (std::nothrow) int32_t[count]);
  if (!parent) {
    for (uint32_t i = 0; i < count; ++i) {
      r[i].anchor = in_place ? r[i].x + r[i].width / 2 : ws_thirds_anchor(r[i].x, r[i].width, 0, W);
      r[i].group = i;
    }
    return 0;
  }
  for (uint32_t i = 0; i < count; ++i) parent[i] = int32_t(i);
  for (uint32_t j = 0; j < count; ++j) {
    const WsUiGroupRecord& a = r[j];
    for (uint32_t l = j + 1; l < count; ++l) {
      const WsUiGroupRecord& b = r[l];
      const int32_t hgap = gap(a.x, a.x + a.width, b.x, b.x + b.width);
      const int32_t vgap = gap(a.y, a.y + a.height, b.y, b.y + b.height);
      const bool overlap_x = a.x < b.x + b.width && b.x < a.x + a.width;
      const bool join = (overlap_x && vgap <= 4) || (a.key == b.key && hgap <= 24) ||
                        (l == j + 1 && hgap <= 24 && vgap <= 4);
      if (!join) continue;
      const int32_t rj = find(parent.get(), int32_t(j)), rl = find(parent.get(), int32_t(l));
      if (rj != rl) parent[rl] = rj;
    }
  }
  std::unique_ptr<int32_t[]> lo(new (std::nothrow) int32_t[count]), hi(new (std::nothrow) int32_t[count]);
  if (!lo || !hi) return 1;
  for (uint32_t i = 0; i < count; ++i) {
    lo[i] = INT32_MAX;
    hi[i] = INT32_MIN;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const int32_t g = find(parent.get(), int32_t(i));
    r[i].group = uint32_t(g);
    lo[g] = std::min(lo[g], r[i].x);
    hi[g] = std::max(hi[g], r[i].x + r[i].width);
  }
  for (uint32_t i = 0; i < count; ++i) {
    const int64_t left = lo[r[i].group], right = hi[r[i].group];
    if (in_place) {
      r[i].anchor = int32_t(left + (right - left) / 2);
    } else {
      const int64_t six_centre = 3 * (left + right);
      r[i].anchor = six_centre < 2 * int64_t(W) ? 0 : (six_centre <= 4 * int64_t(W) ? W / 2 : W);
    }
  }
  return 0;
}

int ws_ui_prepass_order_cmp(const void* a, const void* b) {
  const uint16_t i = *static_cast<const uint16_t*>(a), j = *static_cast<const uint16_t*>(b);
  const uint32_t ki = ws_ui_prepass_nodes[i].key, kj = ws_ui_prepass_nodes[j].key;
  if (ki != kj) return ki < kj ? -1 : 1;
  return i < j ? -1 : (i > j ? 1 : 0);
}

}  // extern "C"
