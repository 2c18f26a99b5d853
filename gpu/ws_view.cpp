// Native-wide view and host background column streaming. Every guest read
// is a side-effect-free peek; ring writes go through the host write path and
// only into guest RAM.
#include "gpu/ws_view.h"

#include <algorithm>
#include <cstdio>

#include "core/frame_counter.h"
#include "core/memory.h"
#include "gpu/gpu_internal.h"
#include "gpu/gr_backend.h"
#include "gpu/ws_config.h"
#include "gpu/ws_scene.h"

using namespace gpu_core;

namespace {

struct ViewLayer {
  uint32_t start, end, frame;
  int32_t v[5];
};

constexpr uint32_t kNever = 0x80000000u;

struct ViewState {
  int32_t manual;
  uint32_t camera, min, max, active;
  int32_t bounds_override, bounds_min, bounds_max;
  int32_t view[5];
  uint32_t view_frame;  // kNever: not sampled
  int32_t layer;
  uint32_t independent_mask;
  ViewLayer layers[8];
  uint64_t layer_generations;
};

struct Bg2dState {
  uint32_t layer_base, ring_base, map_size_addr, layer_stride_addr;
  uint32_t ring_cols, layer_count, struct_stride, packet_cap;
  int32_t parent_links, native_cols;
  int32_t refused;
  int32_t freshfix = 1;  // on from process start
  uint32_t refill_frame;
  int32_t refill_cols;
  uint32_t void_generation;
  uint32_t refresh_frame, stage_frame;
};

ViewState v;
Bg2dState bg;

uint32_t now() { return uint32_t(s_frame_count); }
bool recent(uint32_t f) { return f != kNever && now() - f < 2; }

void symmetric(int32_t out[5]) {
  const int32_t o = ws_native_wide_active() ? ws_nw_configured_offset() : 0;
  out[0] = out[1] = o;
  out[2] = out[3] = out[4] = 0;
}

bool streaming_active() { return ws_native_wide_active() && ws_disp_w() <= 384; }

uint32_t physical_of(uint32_t addr) { return addr & 0x1FFFFFFFu; }
bool in_ram(uint32_t addr, uint32_t bytes) {
  const uint32_t a = physical_of(addr), ram = memory_get_ram_bytes();
  return ram >= bytes && a <= ram - bytes;
}
bool in_scratchpad(uint32_t addr, uint32_t bytes) {
  const uint32_t a = physical_of(addr);
  return a >= 0x1F800000u && a + bytes <= 0x1F800400u;
}

bool peek_word(uint32_t addr, uint32_t* out) {
  if ((addr & 3) || !(in_ram(addr, 4) || in_scratchpad(addr, 4))) return false;
  return psx_peek_word(addr, out) != 0;
}
bool peek_half(uint32_t addr, uint32_t* out) {
  uint32_t w;
  if ((addr & 1) || !peek_word(addr & ~3u, &w)) return false;
  *out = (addr & 2) ? w >> 16 : w & 0xFFFF;
  return true;
}
bool peek_byte(uint32_t addr, uint32_t* out) {
  uint32_t w;
  if (!peek_word(addr & ~3u, &w)) return false;
  *out = (w >> (8 * (addr & 3))) & 0xFF;
  return true;
}
int32_t shalf(uint32_t addr) {
  uint32_t h = 0;
  peek_half(addr, &h);
  return int32_t(int16_t(h));
}
uint32_t byte_at(uint32_t addr) {
  uint32_t b = 0;
  peek_byte(addr, &b);
  return b;
}

uint32_t layer_record(int32_t layer) { return bg.layer_base + uint32_t(layer) * bg.struct_stride; }

uint32_t ring_entry(int32_t layer, uint32_t col, uint32_t row) {
  return bg.ring_base + uint32_t(layer) * bg.ring_cols * 64 + (col + row * bg.ring_cols) * 2;
}

void ring_write(uint32_t addr, uint32_t value) {
  if (in_ram(addr, 2) && !(addr & 1)) psx_host_write_half(addr, value & 0xFFFF);
}

bool streaming_on() { return !bg.refused && bg.ring_cols != 0 && bg.layer_count != 0; }

// Extra columns of the current layer's view.
void extra_columns(int32_t* left, int32_t* right) {
  *left = *right = 0;
  if (g_bg2d_host_size != 0 || !streaming_active()) return;
  int32_t lv[5];
  ws_bg2d_layer_view(lv, v.layer);
  *left = lv[0] > 0 ? (lv[0] + 15) / 16 : 0;
  *right = (lv[1] + 15) / 16;
}

void refresh_once_per_frame() {
  if (bg.refresh_frame == now()) return;
  bg.refresh_frame = now();
  ws_view_sample();
  psx_ws_zelk_bg_refill_all();
}

// Scroll of a layer, with its parent's when parent links are on.
void layer_scroll(int32_t layer, int32_t* sx, int32_t* sy) {
  const uint32_t rec = layer_record(layer);
  *sx = shalf(rec + 10);
  *sy = shalf(rec + 14);
  const uint32_t parent = byte_at(rec + 82);
  if (bg.parent_links && parent < bg.layer_count) {
    *sx += shalf(layer_record(int32_t(parent)) + 10);
    *sy += shalf(layer_record(int32_t(parent)) + 14);
  }
}

}  // namespace

extern "C" {

uint32_t g_bg2d_host_generation = 0;

void ws_view_reset(void) {
  v = ViewState{};
  v.view_frame = kNever;
  v.layer = -1;
  for (ViewLayer& l : v.layers) l.frame = kNever;
  bg = Bg2dState{0x800971F8u, 0x800A21B8u, 0x800CD338u, 0x8008EC10u, 64, 3, 84,     1000,  1,
                 21,          0,           1,           kNever,      0,  1, kNever, kNever};
}

int ws_view_configured(void) { return v.manual || v.camera != 0; }

int ws_view_enabled(void) {
  const bool configured = v.manual || (v.camera && v.min && v.max && v.active);
  return configured && streaming_active() ? 1 : 0;
}

int ws_view_sampled(int32_t out[5]) {
  if (!recent(v.view_frame)) return 0;
  std::copy(v.view, v.view + 5, out);
  return 1;
}

int ws_view_layer_for_packet(uint32_t address, int32_t out[5]) {
  const uint32_t a = address & 0x1FFFFFFFu;
  for (const ViewLayer& l : v.layers)
    if (recent(l.frame) && l.start <= a && a < l.end) {
      std::copy(l.v, l.v + 5, out);
      return 1;
    }
  return 0;
}

uint64_t ws_view_layer_generations(void) { return v.layer_generations; }

void gpu_ws_set_view_anchor(uint32_t camera, uint32_t min, uint32_t max, uint32_t active) {
  v.camera = camera;
  v.min = min;
  v.max = max;
  v.active = active;
  v.manual = 0;
  v.bounds_override = 0;
  std::fill(v.view, v.view + 5, 0);
  v.view_frame = kNever;
  gr_wide_set_view(0, 0, 0, 0);
}

void gpu_ws_set_view_bounds_override(int32_t flag, int32_t min, int32_t max) {
  v.bounds_override = flag != 0 && max >= min ? 1 : 0;
  v.bounds_min = min;
  v.bounds_max = max;
}

void gpu_ws_set_manual_view_anchor(int32_t flag, int32_t a) {
  if (flag) {
    v.manual = 1;
    const int32_t R = ws_nw_configured_offset();
    a = std::clamp(a, -R, R);
    const int32_t values[5] = {R + a, R - a, a, 0, 0};
    std::copy(values, values + 5, v.view);
    v.view_frame = now();
    gr_wide_set_view(ws_view_enabled(), a, 0, 0);
    return;
  }
  if (v.manual && v.camera == 0) {
    v.view_frame = kNever;
    gr_wide_set_view(0, 0, 0, 0);
  }
  v.manual = 0;
}

void psx_mod_set_widescreen_view_anchor(int32_t enable, int32_t anchor) {
  gpu_ws_set_manual_view_anchor(enable, anchor);
}

void ws_view_sample(void) {
  if (v.manual || !ws_view_enabled()) return;
  const int32_t a = ws_nw_configured_offset();
  const int32_t cam = shalf(v.camera);
  const int32_t lo = v.bounds_override ? v.bounds_min : shalf(v.min);
  const int32_t hi = v.bounds_override ? v.bounds_max : shalf(v.max);
  if (hi < cam || cam < lo || hi < lo || a <= 0) {
    const int32_t values[5] = {a, a, 0, 0, 0};
    std::copy(values, values + 5, v.view);
  } else {
    const int32_t b = cam - lo, r = hi - cam;
    const int32_t right = std::min(r, 2 * a - std::min(b, a));
    const int32_t t = 2 * a - right;
    const int32_t left = std::min(b, t);
    const int32_t pad_l = (t - left) / 2, pad_r = t - left - pad_l;
    const int32_t values[5] = {left, right, left + pad_l - a, pad_l, pad_r};
    std::copy(values, values + 5, v.view);
  }
  if (byte_at(v.active) == 0) {
    const int32_t R = ws_nw_configured_offset();
    const int32_t values[5] = {R, R, 0, 0, 0};
    std::copy(values, values + 5, v.view);
  }
  v.view_frame = now();
}

void ws_bg2d_layer_view(int32_t out[5], int32_t layer) {
  const bool enabled = ws_view_enabled() != 0;
  if (!(enabled && ws_view_sampled(out))) symmetric(out);
  if (layer < 0 || layer >= 8 || !enabled || !((v.independent_mask >> layer) & 1)) return;
  const uint32_t rec = layer_record(layer);
  if (!(byte_at(rec + 82) & 0x80)) return;
  const int32_t W = ws_disp_w(), o = ws_nw_configured_offset();
  const int32_t sx = shalf(rec + 10);
  const int32_t u = int32_t(byte_at(rec + 77)) * 256, t = (int32_t(byte_at(rec + 78)) + 1) * 256;
  const int32_t m = t - u, A = W + 2 * o;
  if (m < A || sx < u || t < W + sx) {
    if (m < A && g_bg2d_host_size != 0 && u < t) {
      const int32_t p = (A - m) / 2;
      out[0] = sx > u ? sx - u : 0;
      out[1] = t > W + sx ? t - (W + sx) : 0;
      out[2] = (sx - u) + p - o;
      out[3] = p;
      out[4] = A - m - p;
    }
    return;
  }
  const int32_t s = std::min(o + out[2], sx - u);
  const int32_t left = std::max(W + 2 * o + sx - t, s);
  out[2] = left - o;
  out[0] = left;
  out[1] = 2 * o - left;
}

void gpu_ws_bg2d_begin_view_layer(int32_t layer, uint32_t packet, uint32_t independent_mask) {
  if (g_bg2d_host_size != 0) {
    ws_view_sample();
    if (layer == 0) ++g_bg2d_host_generation;
  }
  if (layer < 0 || layer >= 8 || !ws_view_enabled()) return;
  v.independent_mask = independent_mask;
  v.layer = layer;
  ViewLayer& l = v.layers[layer];
  l.start = l.end = packet & 0x1FFFFFFFu;
  l.frame = now();
  ++v.layer_generations;
}

void gpu_ws_bg2d_end_view_layer(int32_t layer, uint32_t packet) {
  if (layer < 0 || layer > 7 || !ws_view_enabled()) return;
  ViewLayer& l = v.layers[layer];
  l.end = packet & 0x1FFFFFFFu;
  ws_bg2d_layer_view(l.v, layer);
  v.layer = -1;
}

int32_t gpu_ws_bg2d_get_view(int32_t layer, int32_t out[5]) {
  if (!out) return 0;
  ws_bg2d_layer_view(out, layer);
  return streaming_active() ? ws_disp_w() : 0;
}

void gpu_ws_bg2d_set_host_arena(uint32_t base, uint32_t size) {
  g_bg2d_host_base = base & 0x1FFFFFFFu;
  g_bg2d_host_size = (g_bg2d_host_base % 32) == 0 && size >= 32 ? size : 0;
}

int gpu_ws_bg2d_configure(uint32_t layer_base, uint32_t ring_base, uint32_t map_size_addr, uint32_t layer_stride_addr,
                          uint32_t ring_cols, uint32_t layer_count, uint32_t struct_stride, uint32_t packet_cap) {
  const uint64_t records = uint64_t(layer_count) * struct_stride;
  const uint64_t rings = uint64_t(layer_count) * ring_cols * 64;
  const uint64_t ram = memory_get_ram_bytes();
  const bool pow2 = ring_cols != 0 && (ring_cols & (ring_cols - 1)) == 0;
  const bool fits = pow2 && struct_stride >= 83 && uint64_t(physical_of(layer_base)) + records <= ram &&
                    uint64_t(physical_of(ring_base)) + rings <= ram;
  bg.layer_base = layer_base;
  bg.ring_base = ring_base;
  bg.map_size_addr = map_size_addr;
  bg.layer_stride_addr = layer_stride_addr;
  bg.ring_cols = ring_cols;
  bg.layer_count = layer_count;
  bg.struct_stride = struct_stride;
  bg.packet_cap = packet_cap;
  bg.refused = fits ? 0 : 1;
  if (!fits) {
    std::fprintf(stderr, "[widescreen] background streaming layout reaches past guest RAM; streaming stays off\n");
    return 1;
  }
  return 0;
}

int32_t gpu_ws_bg2d_set_parent_links(int32_t flag) {
  bg.parent_links = flag != 0 ? 1 : 0;
  return bg.parent_links;
}

int32_t psx_ws_bg2d_cols(int32_t n) {
  if (!streaming_active()) return n;
  bg.native_cols = n;
  refresh_once_per_frame();
  int32_t l, r;
  extra_columns(&l, &r);
  return n + l + r;
}

int32_t psx_ws_bg2d_startcol(int32_t col, int32_t mask) {
  if (!streaming_active()) return col;
  refresh_once_per_frame();
  int32_t l, r;
  extra_columns(&l, &r);
  return (col - l) & mask;
}

int32_t psx_ws_bg2d_startx(int32_t x) {
  int32_t l, r;
  extra_columns(&l, &r);
  return x - 16 * l;
}

int32_t psx_ws_bg2d_stream_left(int32_t x) { return psx_ws_bg2d_startx(x); }

int32_t psx_ws_bg2d_stream_right(int32_t x) {
  int32_t l, r;
  extra_columns(&l, &r);
  return x + 16 * r;
}

int32_t psx_ws_bg2d_undercap(int32_t count, int32_t cap) {
  int32_t l, r;
  extra_columns(&l, &r);
  if (l != 0 || r != 0) return count < int32_t(bg.packet_cap) ? 1 : 0;
  return count < cap ? 1 : 0;
}

int32_t psx_ws_zelk_bg_cols(int32_t n) { return psx_ws_bg2d_cols(n); }
int32_t psx_ws_zelk_bg_startcol(int32_t col) { return psx_ws_bg2d_startcol(col, 0x3F); }
int32_t psx_ws_zelk_bg_startx(int32_t x) { return psx_ws_bg2d_startx(x); }
int32_t psx_ws_zelk_bg_stream_left(int32_t x) { return psx_ws_bg2d_stream_left(x); }
int32_t psx_ws_zelk_bg_stream_right(int32_t x) { return psx_ws_bg2d_stream_right(x); }
int32_t psx_ws_zelk_bg_bufbase(int32_t x) { return x; }
int32_t psx_ws_zelk_bg_undercap(int32_t count) { return psx_ws_bg2d_undercap(count, 1000); }

int bg2d_fill_column(int32_t layer, int32_t x, int32_t y, int32_t sx, int write, uint32_t* count,
                     uint32_t* mismatches) {
  if (x < 0 || layer < 0 || uint32_t(layer) >= bg.layer_count || !streaming_on()) return 0;
  const uint32_t rec = layer_record(layer);
  const int32_t f = int32_t(byte_at(rec + 77)), l = int32_t(byte_at(rec + 78));
  if (x < 256 * f) return 2;
  int32_t k = x / 256;
  if (k > l) {
    if (sx >= 256 * (l + 1)) return 2;
    k -= l - f + 1;
  }
  uint32_t rowlen = 0, map = 0, tiles = 0, stride = 0;
  if (!peek_byte(bg.map_size_addr, &rowlen) || !peek_word(0x1F800004u, &map) || !peek_word(0x1F800008u, &tiles))
    return 0;
  if (rowlen == 0 || map == 0 || tiles == 0) return 0;
  peek_half(bg.layer_stride_addr, &stride);
  const uint32_t column = map + uint32_t(k) + uint32_t(layer) * stride;
  const int32_t y0 = std::max(y, 0);
  uint32_t block_row = uint32_t(y0) >> 8, tile_row = (uint32_t(y0) >> 4) & 15, ring_row = (uint32_t(y0) >> 4) & 31;
  const uint32_t ring_px = 16 * bg.ring_cols;
  const uint32_t g = (uint32_t(x) % ring_px) / 16;
  const uint32_t ring_col = g & (bg.ring_cols - 1), tile_col = g & 15;
  const int rows = y < 0 ? 17 : 18;
  // Every tile is read before anything is written, so a pointer that leads
  // outside guest memory leaves the ring untouched.
  uint32_t entry[18], target[18];
  uint32_t block = 0;
  if (!peek_byte(column + block_row * rowlen, &block)) return 0;
  for (int i = 0; i < rows; ++i) {
    if (!peek_half(tiles + tile_col * 2 + tile_row * 32 + block * 512, &entry[i])) return 0;
    target[i] = ring_entry(layer, ring_col, ring_row);
    if (!in_ram(target[i], 2)) return 0;
    if (++tile_row > 15) {
      tile_row = 0;
      ++block_row;
      if (i + 1 < rows && !peek_byte(column + block_row * rowlen, &block)) return 0;
    }
    ring_row = (ring_row + 1) & 31;
  }
  for (int i = 0; i < rows; ++i) {
    if (write) {
      ring_write(target[i], entry[i]);
      continue;
    }
    uint32_t have = 0;
    peek_half(target[i], &have);
    if (count) ++*count;
    if (mismatches && have != entry[i]) ++*mismatches;
  }
  return 1;
}

void psx_ws_zelk_bg_refill_all(void) {
  if (g_bg2d_host_size != 0 || !bg.freshfix || !streaming_active() || ws_nw_configured_offset() <= 0 || !streaming_on())
    return;
  bg.refill_cols = 0;
  bg.refill_frame = now();
  for (uint32_t layer = 0; layer < bg.layer_count && layer < 8; ++layer) {
    int32_t sx, sy;
    layer_scroll(int32_t(layer), &sx, &sy);
    int32_t lv[5];
    ws_bg2d_layer_view(lv, int32_t(layer));
    const int32_t first = -((lv[0] + 15) / 16), last = bg.native_cols + (lv[1] + 15) / 16 - 1;
    for (int32_t j = first; j <= last; ++j) {
      const int32_t x = sx + 16 * j, y = sy - 16;
      if (x < 0) {
        const uint32_t col = uint32_t(sx / 16 + j) & (bg.ring_cols - 1);
        const int rows = sy < 16 ? 17 : 18;
        uint32_t row = uint32_t(std::max(sy - 16, 0)) >> 4;
        for (int i = 0; i < rows; ++i) {
          ring_write(ring_entry(int32_t(layer), col, row & 31), 0);
          ++row;
        }
        continue;
      }
      if (bg2d_fill_column(int32_t(layer), x, y, sx, 1, nullptr, nullptr) == 1) ++bg.refill_cols;
    }
  }
}

void psx_ws_zelk_bg_stage_init(void) {
  if (!ws_clear_reveal || ws_mode != 2 || bg.stage_frame == now()) return;
  bg.stage_frame = now();
  ++bg.void_generation;
  if (g_bg2d_host_size != 0) return;
  for (int i = 0; i < ws_fb_n; ++i) gr_wide_clear_margins(ws_fb_base[i], 0, 512, 0, 3);
}

void gpu_ws_zelk_set_freshfix(int32_t flag) { bg.freshfix = flag != 0 ? 1 : 0; }
int32_t gpu_ws_zelk_freshfix_get(void) { return bg.freshfix; }
int32_t gpu_ws_zelk_refill_cols(void) { return bg.refill_cols; }

uint32_t gpu_ws_zelk_validate(uint32_t* mismatches) {
  uint32_t tiles = 0, diff = 0;
  for (uint32_t layer = 0; layer < bg.layer_count && layer < 8 && streaming_on(); ++layer) {
    int32_t sx, sy;
    layer_scroll(int32_t(layer), &sx, &sy);
    for (int32_t j = 0; j < bg.native_cols; ++j)
      bg2d_fill_column(int32_t(layer), sx + 16 * j, sy - 16, sx, 0, &tiles, &diff);
  }
  if (mismatches) *mismatches = diff;
  return tiles;
}

}  // extern "C"

namespace {
struct ViewInit {
  ViewInit() { ws_view_reset(); }
} s_view_init;
}  // namespace
