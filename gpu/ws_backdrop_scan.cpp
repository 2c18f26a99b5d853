// Backdrop extension scan. While a native-wide frame's commands execute, the
// textured rectangles drawn before its first polygon or line are recorded
// into a grid of 8-pixel columns and up to 32 rows spanning the widened
// picture; the grid is then judged: a backdrop that covers the 4:3 picture
// while its full rows leave the margins open is a positive.
#include "gpu/ws_backdrop_scan.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "gpu/gpu.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_util.h"
#include "gpu/ws_config.h"
#include "gpu/ws_tags.h"

using namespace gpu_core;

namespace {

int32_t vertex_x(uint32_t word) {
  if (g_bg2d_host_size == 0) return sign11(word);
  int32_t x, y;
  parse_vertex(word, &x, &y);
  return x;
}

void start_frame(int32_t f) {
  WsBackdropScan& b = ws_bdx;
  b.active = 1;
  b.collecting = 1;
  b.frame = f;
  GpuDisplayInfo info;
  gpu_get_display_info(&info);
  const int32_t W = ws_disp_w();
  const int32_t H = info.height != 0 ? info.height : 240;
  const int32_t m = ws_nw_configured_offset();
  const int64_t total = int64_t(W) + 2 * int64_t(m);
  if (total <= 8192) {
    b.origin = -m;
    b.columns = int32_t((total + 7) / 8);
  } else {
    b.origin = (W - 8192) / 2;
    b.columns = 1024;
  }
  b.columns = std::clamp(b.columns, 0, 1024);
  if (H > 0) {
    b.row_height = (H + 31) / 32;
    b.rows = std::min(32, (H + b.row_height - 1) / b.row_height);
  } else {
    b.row_height = 1;
    b.rows = 0;
  }
  b.rects = 0;
  b.min_x0 = 0x7FFFFFFF;
  b.max_x1 = int32_t(0x80000000u);
  b.W = W;
  b.H = H;
  b.m = m;
  std::memset(b.coverage, 0, sizeof(b.coverage));
}

int rect_size(uint32_t w0, int32_t* w, int32_t* h) {
  switch ((w0 >> 27) & 3) {
    case 0:
      *w = int32_t(gp0_cmd_buf[3] & 0x3FF);
      *h = int32_t((gp0_cmd_buf[3] >> 16) & 0x1FF);
      return 1;
    case 1: *w = *h = 1; return 1;
    case 2: *w = *h = 8; return 1;
    default: *w = *h = 16; return 1;
  }
}

}  // namespace

extern "C" {

WsBackdropScan ws_bdx = {};

void prim_sx_extent(uint32_t command, int32_t* min_x, int32_t* max_x) {
  int32_t lo = 32767, hi = -32768;
  if ((command & 0xE0) == 0x20) {
    const int n = (command & 8) ? 4 : 3;
    const int per = 1 + int((command >> 4) & 1) + int((command >> 2) & 1);
    for (int k = 0; k < n; ++k) {
      const int32_t x = vertex_x(gp0_cmd_buf[1 + k * per]);
      lo = std::min(lo, x);
      hi = std::max(hi, x);
    }
  } else {
    int32_t x, y;
    parse_vertex(gp0_cmd_buf[1], &x, &y);
    lo = hi = x;
  }
  if (min_x) *min_x = lo;
  if (max_x) *max_x = hi;
}

void ws_bdx_rect(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  WsBackdropScan& b = ws_bdx;
  if (y1 <= y0 || x1 <= x0 || !b.active || !b.collecting) return;
  ++b.rects;
  b.min_x0 = std::min(b.min_x0, x0);
  b.max_x1 = std::max(b.max_x1, x1);
  const int32_t c0 = std::clamp(floor_div32(x0 - b.origin + 3, 8), 0, b.columns);
  const int32_t c1 = std::clamp(floor_div32(x1 - b.origin + 3, 8), 0, b.columns);
  const int32_t rh = b.row_height;
  const int32_t r0 = std::clamp(ceil_div32(y0 - rh / 2, rh), 0, b.rows);
  const int32_t r1 = std::clamp(ceil_div32(y1 - rh / 2, rh), 0, b.rows);
  if (c0 >= c1 || r0 >= r1) return;
  const uint32_t upper = r1 >= 32 ? 0xFFFFFFFFu : (1u << r1) - 1;
  const uint32_t mask = upper & ~((1u << r0) - 1);
  for (int32_t c = c0; c < c1; ++c) b.coverage[c] |= mask;
}

void ws_bdx_evaluate(void) {
  WsBackdropScan& b = ws_bdx;
  if (!b.active || b.rects == 0 || b.m <= 0 || b.W <= 0 || b.H <= 0) return;
  const int32_t cL = std::clamp(floor_div32(3 - b.origin, 8), 0, b.columns);
  const int32_t cR = std::clamp(floor_div32(b.W - b.origin + 3, 8), 0, b.columns);
  const uint32_t row_mask = b.rows >= 32 ? 0xFFFFFFFFu : (1u << b.rows) - 1;
  int64_t covered_cells = 0;
  int32_t per_row[32] = {};
  for (int32_t c = cL; c < cR; ++c) {
    const uint32_t bits = b.coverage[c] & row_mask;
    covered_cells += std::popcount(bits);
    for (int32_t r = 0; r < b.rows; ++r) per_row[r] += int32_t((bits >> r) & 1);
  }
  const int64_t visible = cR - cL;
  const int64_t cells = int64_t(b.rows) * visible;
  ++b.evaluations;
  b.res_frame = b.frame;
  b.res_rects = b.rects;
  b.res_min_x0 = b.min_x0;
  b.res_max_x1 = b.max_x1;
  b.res_m = b.m;
  b.covered = b.margin_gap = b.coverage_pct = b.left_pct = b.right_pct = 0;
  if (cells == 0) return;
  b.coverage_pct = int32_t(covered_cells * 100 / cells);
  b.covered = covered_cells * 100 >= cells * 90 ? 1 : 0;
  if (!b.covered) return;
  uint32_t full_mask = 0;
  int32_t full_rows = 0;
  for (int32_t r = 0; r < b.rows; ++r) {
    if (int64_t(per_row[r]) * 100 >= visible * 90) {
      full_mask |= 1u << r;
      ++full_rows;
    }
  }
  int64_t left_cov = 0, left_cells = 0, right_cov = 0, right_cells = 0;
  for (int32_t c = 0; c < b.columns; ++c) {
    if (c >= cL && c < cR) continue;
    const int32_t n = std::popcount(b.coverage[c] & full_mask);
    if (c < cL) {
      left_cov += n;
      left_cells += full_rows;
    } else {
      right_cov += n;
      right_cells += full_rows;
    }
  }
  bool open = true;
  if (b.origin <= -b.m || b.min_x0 <= -b.m)
    open = int64_t(b.origin) + 8 * int64_t(b.columns) < int64_t(b.W) + b.m && b.max_x1 < b.W + b.m;
  b.left_pct = left_cells == 0 ? 100 : int32_t(left_cov * 100 / left_cells);
  b.right_pct = right_cells == 0 ? 100 : int32_t(right_cov * 100 / right_cells);
  bool positive;
  if (left_cov < left_cells || right_cov < right_cells) {
    b.margin_gap = 1;
    positive = true;
  } else {
    b.margin_gap = open ? 1 : 0;
    positive = open;
  }
  if (!positive) return;
  ++b.positives;
  if (b.positive_seen && uint32_t(b.frame - b.last_positive_frame) < 7) {
    b.sustained = 1;
    b.sustained_frame = b.frame;
  }
  b.last_positive_frame = b.frame;
  b.positive_seen = 1;
}

void ws_bdx_note_command(uint32_t w0, int32_t f) {
  WsBackdropScan& b = ws_bdx;
  if (b.active && f != b.frame) {
    if (f < b.frame) {
      ws_bdx_clear();
    } else if (b.collecting) {
      ws_bdx_evaluate();
    }
  }
  if (!b.active || f != b.frame) start_frame(f);
  if (w0 < 0x60000000u) {
    if (b.collecting) {
      b.collecting = 0;
      ws_bdx_evaluate();
    }
    return;
  }
  if (!((w0 >> 26) & 1) || psx_ws_prim_is_tagged() || psx_ws_prim_in_backdrop() || ws_bg2d_host_packet() != 0) return;
  int32_t x, y, w, h;
  parse_vertex(gp0_cmd_buf[1], &x, &y);
  rect_size(w0, &w, &h);
  ws_bdx_rect(x, y, x + w, y + h);
}

int ws_bdx_veto(int32_t f) {
  const WsBackdropScan& b = ws_bdx;
  return b.sustained && b.last_positive_frame == b.sustained_frame && uint32_t(f - b.sustained_frame) < 7 ? 1 : 0;
}

void ws_bdx_clear(void) { std::memset(&ws_bdx, 0, sizeof(ws_bdx)); }

}  // extern "C"
