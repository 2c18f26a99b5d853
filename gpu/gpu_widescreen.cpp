// Ordering-table rank and the UI prepass of automatic UI squashing. Before
// a linked-list DMA starts, the prepass walks the ordering table once,
// collects the interface items of the frontmost drawn bucket, adds backing
// panels and enclosed parts, groups them and gives each group an anchor.
// The DMA walk then checks every node against what the prepass saw; a list
// the guest rewrote in between discards the prepass.
#include "gpu/gpu_widescreen.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "core/memory.h"
#include "core/mod_arena.h"
#include "gpu/gpu.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_util.h"
#include "gpu/ws_auto_ui.h"
#include "gpu/ws_config.h"
#include "gpu/ws_local_viewport.h"
#include "gpu/ws_scene.h"
#include "gpu/ws_tags.h"

using namespace gpu_core;

extern "C" {
WsUiItem ws_ui_prepass[kWsUiMaxItems];
WsUiNode ws_ui_prepass_nodes[kWsUiMaxNodes];
uint16_t ws_ui_prepass_order[kWsUiMaxNodes];
WsUiState ws_ui = {0, 0, 1, 0xFFFF, 0, {}, {}, 0, {}, 0, 0, 0, 0, 0};
}

namespace {

// Index of the first item of each packet key (item index + 1, 0 empty),
// built when a prepass ends; part of the presentation state with the items.
constexpr uint32_t kItemSlots = 4096;
uint16_t s_item_slot[kItemSlots];

uint32_t item_home(uint32_t key) { return (key * 0x9E3779B1u) >> 20; }

void build_item_index() {
  std::memset(s_item_slot, 0, sizeof(s_item_slot));
  for (uint32_t i = 0; i < ws_ui.item_count; ++i) {
    const uint32_t key = ws_ui_prepass[i].packet_key;
    for (uint32_t p = 0, h = item_home(key);; ++p, h = (h + 1) & (kItemSlots - 1)) {
      const uint16_t e = s_item_slot[h];
      if (e == 0) {
        s_item_slot[h] = uint16_t(i + 1);
        break;
      }
      if (ws_ui_prepass[e - 1].packet_key == key || p >= kItemSlots) break;
    }
  }
}

}  // namespace

namespace {

enum Reject { kOpcode, kNotAxis, kDegenerate, kTooBig, kCap, kRank, kStale, kPanels, kEnclosed };

// A guest word at a resolved linked-list address (RAM or the mod GPU-DMA
// memory), read without side effects.
uint32_t list_word(uint32_t resolved) {
  if ((resolved & 0x800000u) && psx_mod_gpu_dma_memory_contains(resolved, 4)) {
    uint32_t v;
    std::memcpy(&v, mod_gpu_dma_memory + (resolved & 0x7FFFFCu), 4);
    return v;
  }
  return psx_peek_word_untraced(resolved);
}

uint32_t payload_address(uint32_t node, uint32_t i) { return psx_mod_gpu_dma_resolve_address(node + 4 + 4 * i); }

WsGuard payload_guard(uint32_t node, uint32_t n) {
  uint32_t words[256];
  for (uint32_t i = 0; i < n; ++i) words[i] = list_word(payload_address(node, i));
  return ws_prepass_packet_guard(words, n);
}

bool prepass_wanted() { return ws_auto_ui_squash && ws_xnum != ws_xden && !gpu_ws_present_native_43(); }

struct Box {
  int32_t x0, y0, x1, y1;  // inclusive-exclusive: x1 = x0 + width
};

// One walk of the prepass.
struct Walk {
  int32_t area_left, area_right;
  int32_t Wd;  // display width
  int32_t W, X0, H, hl;
};

void vertex_at(uint32_t word, bool wide, int32_t* x, int32_t* y) {
  *y = sign11(word >> 16);
  *x = wide ? int32_t(int16_t(word & 0xFFFF)) : sign11(word);
}

void classify(const Walk& wk, const uint32_t* w, uint32_t c, uint32_t source, int32_t r) {
  if (ws_ui.item_count >= uint32_t(kWsUiMaxItems)) {
    ++ws_ui.reject[kCap];
    return;
  }
  const uint32_t op = w[0] >> 24;
  const bool wide = ws_wide_x_at(source) != 0;
  const bool polygon = (op & 0xE8) == 0x28 || (op & 0xE8) == 0x20;
  Box b{};
  bool not_axis = false;
  bool textured = false;
  if (polygon) {
    const bool quad = (op & 0xE8) == 0x28;
    textured = (op & 4) != 0;
    const bool shaded = (op & 0x10) != 0;
    const int stride = 1 + (textured ? 1 : 0) + (shaded ? 1 : 0);
    const int n = quad ? 4 : 3;
    int32_t xs[4], ys[4];
    for (int k = 0; k < n; ++k) vertex_at(w[1 + k * stride], wide, &xs[k], &ys[k]);
    b = {*std::min_element(xs, xs + n), *std::min_element(ys, ys + n), *std::max_element(xs, xs + n),
         *std::max_element(ys, ys + n)};
    if (!quad) {
      not_axis = true;
    } else if (!ws_axis_aligned_quad(xs, ys)) {
      ++ws_ui.reject[kNotAxis];
      not_axis = true;
    }
  } else if (int32_t(w[0]) < 0x60000000) {
    ++ws_ui.reject[kOpcode];
    return;
  } else {
    textured = (op & 4) != 0;
    int32_t x, y;
    vertex_at(w[1], wide, &x, &y);
    const int size_code = int((op >> 3) & 3);
    int32_t width, height;
    if (size_code == 0) {
      const uint32_t size = w[textured ? 3 : 2];
      width = textured ? int32_t(size & 0x3FF) : int32_t(std::min<uint32_t>(size & 0xFFFF, 1023));
      height = textured ? int32_t((size >> 16) & 0x1FF) : int32_t(std::min<uint32_t>(size >> 16, 511));
    } else {
      width = height = size_code == 1 ? 1 : (size_code == 2 ? 8 : 16);
    }
    if (width == 0 || height == 0) {
      ++ws_ui.reject[kDegenerate];
      return;
    }
    b = {x, y, x + width, y + height};
  }
  const int32_t width = b.x1 - b.x0, height = b.y1 - b.y0;
  const bool band = b.x0 <= wk.X0 + wk.W / 64 && b.x1 >= wk.X0 + wk.W - wk.W / 64;
  if (band || (width > wk.W / 2 && height > wk.hl)) {
    ++ws_ui.reject[kTooBig];
    return;
  }
  uint32_t clut_part = 0, texpage_part = 0;
  const bool rect = !polygon;
  if (rect || textured) clut_part = (w[2] >> 16) * 0x9E3779B1u;
  if (polygon && textured) texpage_part = (w[(op & 0x10) ? 5 : 4] >> 5) & 0xFF800u;
  const int32_t mid = b.y0 + height / 2;
  const uint32_t band_part = mid >= 0 ? uint32_t(mid / 3) & 0xF8u : 0;
  uint32_t key = texpage_part ^ clut_part ^ band_part ^ (polygon ? 1u : 2u);
  if (key == 0) key = 1;
  const uint32_t index = ws_ui.item_count++;
  WsUiItem& it = ws_ui_prepass[index];
  it = WsUiItem{};
  it.key = key;
  it.x = b.x0 - wk.X0;
  it.width = width;
  it.y = it.y2 = b.y0;
  it.height = it.height2 = height;
  it.anchor = 0;
  it.root = index;
  it.packet_key = psx_gpu_packet_key(source);
  it.rank = uint16_t(r);
  it.opcode = uint8_t(op);
  it.full_width_area = wk.Wd <= wk.area_right - wk.area_left + 1 ? 1 : 0;
  it.not_axis = not_axis ? 1 : 0;
  it.guard = ws_prepass_packet_guard(w, c);
}

bool inside(const WsUiItem& in, const WsUiItem& out) {
  return in.x >= out.x && in.x + in.width <= out.x + out.width && in.y >= out.y && in.y + in.height <= out.y + out.height;
}

int32_t vgap(const WsUiItem& a, const WsUiItem& b) {
  if (a.y + a.height < b.y) return b.y - (a.y + a.height);
  if (b.y + b.height < a.y) return a.y - (b.y + b.height);
  return 0;
}

void drop_all(uint32_t rejected_kind) {
  ws_ui.reject[rejected_kind] += ws_ui.item_count;
  ws_ui.item_count = 0;
}

// Keeps the items of the frontmost drawn bucket and what belongs to them,
// then groups and anchors them.
void finish(const Walk& wk, int32_t last_drawn) {
  const uint32_t n = ws_ui.item_count;
  if (n == 0) return;
  if (last_drawn < 0) {
    drop_all(kRank);
    return;
  }
  const int32_t R = last_drawn;
  int32_t F = -1;
  for (uint32_t i = 0; i < n; ++i) {
    const WsUiItem& it = ws_ui_prepass[i];
    if (!it.not_axis && it.rank < R) F = std::max<int32_t>(F, it.rank);
  }
  std::string keep(n, '\0');
  for (uint32_t i = 0; i < n; ++i) keep[i] = ws_ui_prepass[i].rank == R && !ws_ui_prepass[i].not_axis;
  if (F >= 0) {
    for (bool added = true; added;) {
      added = false;
      for (uint32_t i = 0; i < n; ++i) {
        const WsUiItem& a = ws_ui_prepass[i];
        if (keep[i] || a.not_axis || a.rank != F) continue;
        const bool untextured = (a.opcode & 0xEC) == 0x28 || (a.opcode & 0xFC) == 0x60;
        const bool small = a.width <= wk.W / 4 && a.height <= wk.hl;
        for (uint32_t j = 0; j < n && !keep[i]; ++j) {
          if (!keep[j]) continue;
          const WsUiItem& k = ws_ui_prepass[j];
          const bool enclosed = untextured && inside(k, a);
          const bool beside = small && a.x < k.x + k.width && k.x < a.x + a.width && vgap(a, k) < 5;
          if (enclosed || beside) {
            keep[i] = 1;
            ++ws_ui.reject[kPanels];
            added = true;
          }
        }
      }
    }
  }
  for (uint32_t i = 0; i < n; ++i) {
    const WsUiItem& a = ws_ui_prepass[i];
    if (keep[i] || !a.not_axis || a.rank != R) continue;
    int32_t x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;
    bool any = false;
    for (uint32_t j = 0; j < n; ++j) {
      const WsUiItem& k = ws_ui_prepass[j];
      if (!keep[j] || k.not_axis) continue;
      const bool overlap = a.x < k.x + k.width && k.x < a.x + a.width && a.y < k.y + k.height && k.y < a.y + a.height;
      if (!overlap) continue;
      any = true;
      x0 = std::min(x0, k.x);
      y0 = std::min(y0, k.y);
      x1 = std::max(x1, k.x + k.width);
      y1 = std::max(y1, k.y + k.height);
    }
    if (any && a.x >= x0 && a.y >= y0 && a.x + a.width <= x1 && a.y + a.height <= y1) {
      keep[i] = 1;
      ++ws_ui.reject[kEnclosed];
    }
  }
  uint32_t out = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const WsUiItem& a = ws_ui_prepass[i];
    if (!keep[i]) {
      if (ws_ui.rankdrop_count < 8)
        ws_ui.rankdrop[ws_ui.rankdrop_count++] = WsUiDrop{a.x, a.y, a.width, a.height, a.rank, a.opcode};
      ++ws_ui.reject[kRank];
      continue;
    }
    if (out != i) ws_ui_prepass[out] = a;
    ++out;
  }
  ws_ui.item_count = out;
  ws_ui.rank = uint16_t(R);
  if (out == 0) return;
  ws_ui.dense = out >= 32 && !ws_gte_game_mode_cfg && !ws_vertical_split_active() ? 1 : 0;
  std::unique_ptr<WsUiGroupRecord[]> rec(new (std::nothrow) WsUiGroupRecord[out]);
  if (rec) {
    for (uint32_t i = 0; i < out; ++i) {
      const WsUiItem& a = ws_ui_prepass[i];
      rec[i] = WsUiGroupRecord{a.key, a.x, a.width, a.y, a.height, 0, i};
    }
    ws_ui_group_assign(rec.get(), out, wk.W, ws_ui.dense, ws_auto_ui_in_place);
    for (uint32_t i = 0; i < out; ++i) {
      ws_ui_prepass[i].root = rec[i].group;
      ws_ui_prepass[i].anchor = rec[i].anchor + wk.X0;
    }
  }
  // Vertical anchors: the group's top above the middle, else its bottom.
  const int32_t middle = wk.H > 0 ? wk.H / 2 : 120;
  std::unique_ptr<int32_t[]> top(new (std::nothrow) int32_t[out]), bottom(new (std::nothrow) int32_t[out]);
  for (uint32_t i = 0; i < out && top && bottom; ++i) {
    top[i] = INT32_MAX;
    bottom[i] = INT32_MIN;
  }
  if (top && bottom)
    for (uint32_t i = 0; i < out; ++i) {
      const WsUiItem& a = ws_ui_prepass[i];
      if (a.root >= out) continue;
      top[a.root] = std::min(top[a.root], a.y);
      bottom[a.root] = std::max(bottom[a.root], a.y + a.height);
    }
  for (uint32_t i = 0; i < out; ++i) {
    WsUiItem& a = ws_ui_prepass[i];
    int32_t t = a.y, bt = a.y + a.height;
    if (top && bottom && a.root < out) {
      t = top[a.root];
      bt = bottom[a.root];
    }
    a.v_anchor = (int64_t(t) + bt) / 2 < middle ? t : bt;
  }
  // Split-screen centring of groups that straddle the middle.
  if (ws_local_viewport_cfg && ws_mode != 2 && ws_vertical_split_active()) {
    const int32_t w = ws_disp_w(), h = wk.H > 0 ? wk.H : 240;
    for (uint32_t i = 0; i < out; ++i) {
      WsUiItem& a = ws_ui_prepass[i];
      int32_t x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;
      bool all_full = true;
      for (uint32_t j = 0; j < out; ++j) {
        const WsUiItem& k = ws_ui_prepass[j];
        if (k.root != a.root) continue;
        all_full = all_full && k.full_width_area;
        x0 = std::min(x0, k.x);
        y0 = std::min(y0, k.y);
        x1 = std::max(x1, k.x + k.width);
        y1 = std::max(y1, k.y + k.height);
      }
      if (all_full && x0 < w / 2 && w / 2 < x1 && x1 - x0 <= w / 2 && y1 - y0 <= h / 4) {
        a.centred = 1;
        a.anchor = wk.X0 + w / 2;
      }
    }
  }
}

void rebuild_order() {
  const uint32_t n = ws_ui.node_count;
  for (uint32_t i = 0; i < n; ++i) ws_ui_prepass_order[i] = uint16_t(i);
  std::qsort(ws_ui_prepass_order, n, sizeof(uint16_t), ws_ui_prepass_order_cmp);
  ws_ui.order_gen = ws_ui.gen;
  ws_ui.order_count = n;
}

// The recorded node of an address, or -1.
int32_t find_node(uint32_t address) {
  if (ws_ui.order_gen != ws_ui.gen || ws_ui.order_count != ws_ui.node_count) rebuild_order();
  const uint32_t key = psx_gpu_packet_key(address);
  uint32_t lo = 0, hi = ws_ui.node_count;
  while (lo < hi) {
    const uint32_t mid = (lo + hi) / 2;
    if (ws_ui_prepass_nodes[ws_ui_prepass_order[mid]].key < key)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo >= ws_ui.node_count) return -1;
  const uint16_t index = ws_ui_prepass_order[lo];
  return ws_ui_prepass_nodes[index].key == key ? int32_t(index) : -1;
}

void append_fmt(std::string& s, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void append_fmt(std::string& s, const char* fmt, ...) {
  char tmp[512];
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(tmp, sizeof(tmp), fmt, ap);
  va_end(ap);
  if (n > 0) s.append(tmp, size_t(std::min<int>(n, int(sizeof(tmp)) - 1)));
}

}  // namespace

extern "C" {

void ws_ui_prepass_discard(int reason, uint32_t key) {
  if (reason >= 1 && reason <= 5) {
    ++ws_ui.stale_why[reason];
    ws_ui.stale_addr = key;
    ++ws_ui.reject[kStale];
  }
  ++ws_ui.gen;
  ws_ui.item_count = ws_ui.node_count = 0;
  ws_ui.rank = 0xFFFF;
  ws_ui.dense = 0;
}

void ws_ui_prepass_reset(void) { ws_ui_prepass_discard(0, 0); }

int ws_shared_ui_centred_item(void) {
  if (psx_ws_prim_is_tagged()) return 0;
  const WsUiItem* item = ws_auto_ui_item();
  return item && item->centred ? 1 : 0;
}

void ws_ui_state_blocks(WsStateBlock out[4]) {
  out[0] = {ws_ui_prepass, sizeof(ws_ui_prepass)};
  out[1] = {ws_ui_prepass_nodes, sizeof(ws_ui_prepass_nodes)};
  out[2] = {&ws_ui, sizeof(ws_ui)};
  out[3] = {s_item_slot, sizeof(s_item_slot)};
}

int32_t ws_ui_first_item(uint32_t key) {
  if (ws_ui.item_count == 0) return -1;
  for (uint32_t p = 0, h = item_home(key); p < kItemSlots; ++p, h = (h + 1) & (kItemSlots - 1)) {
    const uint16_t e = s_item_slot[h];
    if (e == 0) return -1;
    if (e - 1u < ws_ui.item_count && ws_ui_prepass[e - 1].packet_key == key) return int32_t(e - 1);
  }
  return -1;
}

// --- Ordering-table rank of the linked-list walk ---

void gpu_ws_begin_linked_list(void) { gp0_ot_rank = -1; }
void gpu_ws_end_linked_list(void) { gp0_ot_rank = -1; }
void gpu_ws_restore_linked_list_rank(int32_t rank) { gp0_ot_rank = int16_t(rank); }
void gpu_set_gp0_linked_list_node(uint32_t, uint32_t count) {
  if (count == 0) ++gp0_ot_rank;
}
int32_t gpu_ws_linked_list_rank(void) { return gp0_ot_rank; }

void gpu_ws_prepass_linked_list(uint32_t address) {
  ++ws_ui.gen;
  ws_ui.item_count = ws_ui.node_count = 0;
  ws_ui.rank = 0xFFFF;
  ws_ui.dense = 0;
  std::memset(ws_ui.reject, 0, sizeof(ws_ui.reject));
  ws_ui.rankdrop_count = 0;
  if (!prepass_wanted()) return;
  GpuDisplayInfo info;
  gpu_get_display_info(&info);
  Walk wk{draw_area_left, draw_area_right, info.width, ws_disp_w(), ws_disp_x(), info.height, 0};
  wk.hl = wk.H > 0 ? wk.H / 4 : 60;
  int32_t r = -1, last_drawn = -1;
  uint32_t node = psx_mod_gpu_dma_resolve_address(address);
  for (uint32_t visited = 0;; ++visited) {
    if (visited >= uint32_t(kWsUiMaxNodes)) {
      ++ws_ui.reject[kCap];
      ws_ui.item_count = ws_ui.node_count = 0;
      ++ws_ui.gen;
      return;
    }
    const uint32_t header = list_word(node);
    const uint32_t n = header >> 24;
    uint32_t payload[256];
    for (uint32_t i = 0; i < n; ++i) payload[i] = list_word(payload_address(node, i));
    WsUiNode& rec = ws_ui_prepass_nodes[ws_ui.node_count++];
    rec = WsUiNode{psx_gpu_packet_key(node), header, n, ws_prepass_packet_guard(payload, n).hash};
    if (n == 0) ++r;
    for (uint32_t i = 0; i < n;) {
      const uint32_t op = payload[i] >> 24;
      const int c = gp0_command_word_count(op);
      if (c < 1 || (op >= 0xA0 && op <= 0xBF) || i + uint32_t(c) > n) break;
      if (op >= 0x20 && op <= 0x7F && r != -1) last_drawn = std::max(last_drawn, r);
      uint32_t words[12] = {};
      for (int k = 0; k < c && k < 12; ++k) words[k] = payload[i + uint32_t(k)];
      if (r != -1) classify(wk, words, uint32_t(std::min(c, 12)), payload_address(node, i), r);
      if (op == 0xE3) wk.area_left = int32_t(words[0] & 0x3FF);
      if (op == 0xE4) wk.area_right = int32_t(words[0] & 0x3FF);
      i += uint32_t(c);
    }
    const uint32_t next = header & 0xFFFFFFu;
    if (psx_gpu_dma_link_ends(next)) break;
    node = psx_mod_gpu_dma_resolve_address(next);
  }
  finish(wk, last_drawn);
  build_item_index();
}

void gpu_ws_validate_linked_list_header(uint32_t address, uint32_t header) {
  if (ws_ui.item_count == 0) return;
  const int32_t i = find_node(address);
  if (i < 0) {
    ws_ui_prepass_discard(2, psx_gpu_packet_key(address));
  } else if (ws_ui_prepass_nodes[i].header != header) {
    ws_ui_prepass_discard(3, psx_gpu_packet_key(address));
  }
}

void gpu_ws_validate_linked_list_node(uint32_t address, uint32_t count) {
  if (ws_ui.item_count == 0) return;
  const uint32_t key = psx_gpu_packet_key(address);
  const int32_t i = find_node(address);
  if (i < 0) {
    ws_ui_prepass_discard(2, key);
    return;
  }
  const WsUiNode& rec = ws_ui_prepass_nodes[i];
  if (rec.count != count) {
    ws_ui_prepass_discard(4, key);
    return;
  }
  if (payload_guard(address, std::min<uint32_t>(count, 255)).hash != rec.hash) ws_ui_prepass_discard(5, key);
}

uint32_t psx_ws_ui_groups_json(char* buf, uint32_t size) {
  const int active = ws_xnum != ws_xden && !gpu_ws_present_native_43() ? 1 : 0;
  std::string s;
  append_fmt(s,
             "\"active\":%d,\"squash\":%d,\"dense\":%d,\"rank\":%d,\"disp_x\":%d,\"disp_w\":%d,\"join_gap\":%d,"
             "\"rejected\":{\"opcode\":%u,\"not_axis\":%u,\"degenerate\":%u,\"too_big\":%u,\"cap\":%u,\"rank\":%u,"
             "\"stale\":%u},\"stale_why\":[%u,%u,%u,%u,%u],\"stale_addr\":\"0x%08X\",\"backing_panels\":%u,"
             "\"enclosed_parts\":%u,\"n\":%u,",
             active, ws_auto_ui_squash, ws_ui.dense, ws_ui.rank == 0xFFFF ? -1 : int(ws_ui.rank), ws_disp_x(),
             ws_disp_w(), 24, ws_ui.reject[kOpcode], ws_ui.reject[kNotAxis], ws_ui.reject[kDegenerate],
             ws_ui.reject[kTooBig], ws_ui.reject[kCap], ws_ui.reject[kRank], ws_ui.reject[kStale],
             ws_ui.stale_why[1], ws_ui.stale_why[2], ws_ui.stale_why[3], ws_ui.stale_why[4], ws_ui.stale_why[5],
             ws_ui.stale_addr, ws_ui.reject[kPanels], ws_ui.reject[kEnclosed], ws_ui.item_count);
  static const char kDropped[] = "\"rank_dropped\":[", kItems[] = "],\"items\":[", kEnd[] = "]";
  const size_t fixed = s.size() + std::strlen(kDropped) + std::strlen(kItems) + std::strlen(kEnd);
  // The bytes written plus the terminating NUL must fit.
  if (!buf || size == 0) return 0;
  if (size_t(size) < fixed + 1) {
    buf[0] = '\0';
    return 0;
  }
  const size_t room = size_t(size) - 1;
  s += kDropped;
  std::string entry;
  for (uint32_t i = 0; i < ws_ui.rankdrop_count; ++i) {
    const WsUiDrop& d = ws_ui.rankdrop[i];
    entry.clear();
    append_fmt(entry, "%s{\"op\":\"%02x\",\"rank\":%u,\"x\":%d,\"w\":%d,\"y\":%d,\"h\":%d}", i ? "," : "", d.opcode,
               unsigned(d.rank), d.x, d.width, d.y, d.height);
    const size_t tail = std::strlen(kItems) + std::strlen(kEnd);
    if (s.size() + 120 > size || s.size() + entry.size() + tail > room) break;
    s += entry;
  }
  s += kItems;
  for (uint32_t i = 0; i < ws_ui.item_count; ++i) {
    const WsUiItem& it = ws_ui_prepass[i];
    const int32_t mid = it.y + it.height / 2;
    entry.clear();
    append_fmt(entry,
               "%s{\"i\":%u,\"op\":\"%02x\",\"key\":\"%08x\",\"root\":%u,\"x\":%d,\"w\":%d,\"y\":%d,\"h\":%d,"
               "\"band\":%u,\"family\":%u,\"anchor\":%d,\"src\":\"%08x\"}",
               i ? "," : "", i, it.opcode, it.key, it.root, it.x, it.width, it.y, it.height,
               mid >= 0 ? unsigned(mid / 24) & 31u : 0u, it.opcode < 0x60 ? 1u : 2u, it.anchor, it.packet_key);
    if (s.size() + 220 > size || s.size() + entry.size() + std::strlen(kEnd) > room) break;
    s += entry;
  }
  s += kEnd;
  std::memcpy(buf, s.data(), s.size());
  buf[s.size()] = '\0';
  return uint32_t(s.size());
}

}  // extern "C"
