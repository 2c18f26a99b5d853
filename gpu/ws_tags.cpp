// Widescreen tag and role tables. Tags are keyed by the packet key of a
// guest address; most carry a content guard so that a packet rewritten with
// other words no longer counts. Every table is a fixed array probed from a
// home slot; nothing is allocated except the GTE screen-coordinate table,
// made on first use.
#include "gpu/ws_tags.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "core/cpu_state.h"
#include "core/frame_counter.h"
#include "core/memory.h"
#include "core/mod_arena.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_util.h"
#include "gpu/sw_renderer.h"
#include "gpu/ws_config.h"
#include "gpu/ws_scene.h"

using namespace gpu_core;

namespace {

constexpr uint64_t kFnvPrime = 0x100000001B3ull;
constexpr uint64_t kGuardBasis = 0x14650FB0739D0383ull;

struct SpriteTag {
  uint32_t key, frame;
  int32_t anchor, period, tile_width, kind;
  WsGuard guard;
  int32_t stretch_start, stretch_end, stretch_anchor, stretch_value;
};

struct AnchorTag {
  uint32_t key, frame;
  int8_t selector;
  uint8_t used, projected;
  WsGuard guard;
};

struct RectTag {
  uint32_t key, frame;
  int32_t value;
  uint8_t used;
  WsGuard guard;
};

struct RadialTag {
  uint32_t key, frame;
  uint8_t zero0, used, zero1;
  WsGuard guard;
  float scale;
};

struct RoleTag {
  uint32_t key, frame;
  int8_t hud_role;
  uint8_t world;
};

constexpr int kSlots = 4096;
constexpr int kRectSlots = 256;

SpriteTag ws_tags[kSlots];
AnchorTag ws_anchor_tables[4][kSlots];
RectTag ws_rect_tables[2][kRectSlots];  // repeat, feedback
RadialTag ws_radial_screen_mask_tags[kSlots];
RoleTag ws_primitive_roles[kSlots];
std::unique_ptr<uint16_t[]> ws_gte_sxy;  // 524288 entries, made on first use

struct TagCounters {
  uint64_t hud[6];
  uint64_t background[6];
  int32_t background_tags_used;
  uint32_t background_tag_frame;
  uint32_t last_hud_tag_frame, last_hud_match_frame;
  int32_t gte_sxy_tracking;
  // Backdrop phase of the frame and its source-address window.
  uint32_t bg_phase_frame;
  int32_t bg_phase_over;
  uint32_t bdg_src_frame, bdg_src_lo, bdg_src_hi;
  uint32_t dbg_match_n, dbg_match_tagged, dbg_latched_n, dbg_latched_tagged;
  uint32_t last_bg_hit_frame;
  // Backdrop gate of the frame being drawn and of the last presented one.
  uint32_t gate_prims, gate_applied;
  WsGateReport latched;
};
TagCounters s_tc = {{}, {}, 0, 0, 0, 0, 0, 0xFFFFFFFFu, 0, 0xFFFFFFFFu, 0, 0, 0, 0, 0, 0};

bool fresh(uint32_t entry_frame, uint32_t f) { return f - entry_frame <= 2; }
bool nw_wider() { return ws_mode == 2 && ws_wider_than_43(); }

// Slot chosen by the probe policy among `probes` slots from the home slot.
template <typename Entry, typename Empty>
Entry& probe_slot(Entry* table, int slots, int probes, uint32_t key, uint32_t f, Empty empty) {
  const uint32_t home = (key >> 2) & uint32_t(slots - 1);
  auto at = [&](int p) -> Entry& { return table[(home + uint32_t(p)) & uint32_t(slots - 1)]; };
  for (int p = 0; p < probes; ++p) {
    Entry& e = at(p);
    if (empty(e) || e.key == key) return e;
  }
  for (int p = probes - 1; p >= 2; --p)
    if (!fresh(at(p).frame, f)) return at(p);
  if (!fresh(at(1).frame, f)) return at(1);
  return at(0);
}

// Memory a command at addr is read from: 1 RAM, 2 the mod GPU-DMA memory.
int command_memory(uint32_t addr, uint32_t bytes) {
  const uint32_t a = addr & 0x1FFFFFFCu;
  const uint32_t ram = memory_get_ram_bytes();
  if (ram >= bytes && a <= ram - bytes) return 1;
  if (psx_mod_gpu_dma_memory_contains(addr, bytes)) return 2;
  return 0;
}

uint32_t read_word(int memory, uint32_t addr) {
  if (memory == 1) return psx_peek_word_untraced(addr & 0x1FFFFFFCu);
  uint32_t v;
  std::memcpy(&v, mod_gpu_dma_memory + (addr & 0x7FFFFCu), 4);
  return v;
}

// The first used entry holding the key among 8 probe slots.
template <typename Entry>
const Entry* find_used(const Entry* table, int slots, uint32_t key) {
  const uint32_t home = (key >> 2) & uint32_t(slots - 1);
  for (int p = 0; p < 8; ++p) {
    const Entry& e = table[(home + uint32_t(p)) & uint32_t(slots - 1)];
    if (e.used && e.key == key) return &e;
  }
  return nullptr;
}

// The guard matches the first word_count words of the command buffer.
bool guard_fits(const WsGuard& g, uint32_t word_count) {
  return g.count == word_count && word_count <= 16 && ws_prepass_packet_guard(gp0_cmd_buf, word_count).hash == g.hash;
}

bool aligned_node(uint32_t addr) { return (addr & 3) == 0 && addr < 0xFFFFFFFCu; }

bool guard_matches(const WsGuard& g) { return gp0_words_needed >= 1 && guard_fits(g, uint32_t(gp0_words_needed)); }

// Reads the command of a node (at addr + 4) and its guard.
bool node_command(uint32_t addr, uint32_t words[16], uint32_t* count, WsGuard* guard) {
  if (!aligned_node(addr) || !ws_hud_command_words(addr + 4, words, count)) return false;
  *guard = ws_prepass_packet_guard(words, *count);
  return true;
}

void anchor_insert(int table, uint32_t key, int32_t selector, int32_t projected, const WsGuard& guard, uint32_t f) {
  AnchorTag& e = probe_slot(ws_anchor_tables[table], kSlots, 8, key, f, [](const AnchorTag& t) { return !t.used; });
  e.used = 1;
  e.key = key;
  e.frame = f;
  e.selector = int8_t(selector < 0 ? -1 : (selector != 0 ? 1 : 0));
  e.projected = projected != 0 ? 1 : 0;
  e.guard = guard;
}

// Tags an anchor-format table from a node whose command passes `accept`.
template <typename Accept>
bool tag_anchor_table(int table, uint32_t addr, Accept accept) {
  if (!nw_wider()) return false;
  uint32_t words[16], n;
  WsGuard guard;
  if (!node_command(addr, words, &n, &guard) || !accept(words, n)) return false;
  anchor_insert(table, psx_gpu_packet_key(addr + 4), 0, 0, guard, frame_now());
  return true;
}

bool is_var_rect(const uint32_t* w) { return (w[0] >> 24) == 0x64 || (w[0] >> 24) == 0x65; }
bool is_flat_quad(const uint32_t* w, uint32_t n) { return n == 5 && ((w[0] >> 24) == 0x28 || (w[0] >> 24) == 0x2A); }

void hud_tag(uint32_t addr, int32_t selector, int32_t projected) {
  ++s_tc.hud[0];
  uint32_t words[16], n;
  WsGuard guard;
  if (!(nw_wider() || ws_xnum != ws_xden) || !node_command(addr, words, &n, &guard)) {
    ++s_tc.hud[1];
    return;
  }
  const uint32_t f = frame_now();
  anchor_insert(kWsHudAnchorTags, psx_gpu_packet_key(addr + 4), selector, projected, guard, f);
  s_tc.last_hud_tag_frame = f;
}

void rect_insert(int feedback, uint32_t key, int32_t value, const WsGuard& guard) {
  const uint32_t f = frame_now();
  RectTag& e = probe_slot(ws_rect_tables[feedback], kRectSlots, 8, key, f, [](const RectTag& t) { return !t.used; });
  e.key = key;
  e.frame = f;
  e.value = value;
  e.used = 1;
  e.guard = guard;
}

// Screen tags (kind 1) keyed by the node header; the entry for more fields.
SpriteTag* tag_screen_packet(uint32_t addr, int32_t anchor, int32_t period, int32_t tile_width) {
  if (ws_mode == 0) return nullptr;
  uint32_t words[16], n;
  WsGuard guard;
  if (!node_command(addr, words, &n, &guard)) return nullptr;
  const uint32_t key = psx_gpu_packet_key(addr);
  if (key == 0) return nullptr;
  const uint32_t f = frame_now();
  SpriteTag& e = probe_slot(ws_tags, kSlots, 8, key, f, [](const SpriteTag& t) { return t.key == 0; });
  e = SpriteTag{};
  e.key = key;
  e.frame = f;
  e.anchor = anchor;
  e.period = period;
  e.tile_width = tile_width;
  e.kind = 1;
  e.guard = guard;
  return &e;
}

void role_write(uint32_t addr, bool hud, int32_t value) {
  const uint32_t key = psx_gpu_packet_key(addr);
  if (key == 0) return;
  const uint32_t f = frame_now();
  RoleTag& e = probe_slot(ws_primitive_roles, kSlots, 4, key, f, [](const RoleTag& t) { return t.key == 0; });
  if (e.key != key || e.frame != f) {
    if (hud) e.world = 0;
    else e.hud_role = 0;
  }
  e.key = key;
  e.frame = f;
  if (hud) e.hud_role = int8_t(value < 0 ? -1 : (value != 0 ? 1 : 0));
  else e.world = value != 0 ? 1 : 0;
}

// The current role entry of a packet key among its 4 probe slots.
const RoleTag* fresh_role(uint32_t key) {
  if (key == 0) return nullptr;
  const uint32_t f = frame_now();
  const uint32_t home = (key >> 2) & (kSlots - 1);
  for (int p = 0; p < 4; ++p) {
    const RoleTag& e = ws_primitive_roles[(home + uint32_t(p)) & (kSlots - 1)];
    if (e.key == key && fresh(e.frame, f)) return &e;
  }
  return nullptr;
}

bool textured_prim(uint32_t w0) {
  const uint32_t c = w0 >> 24;
  return (w0 & 0xE4000000u) == 0x24000000u || (c >= 0x64 && c <= 0x67);
}

void restart_phase_if_new(uint32_t f) {
  if (s_tc.bg_phase_frame != f) {
    s_tc.bg_phase_frame = f;
    s_tc.bg_phase_over = 0;
  }
}

bool dbg_selected(uint32_t w0) {
  const bool textured = textured_prim(w0);
  switch (g_dbg_mode) {
    case 1: {
      const uint32_t a = gp0_cmd_source_addr & 0x1FFFFFFFu;
      return has_source() && g_dbg_lo < g_dbg_hi && a >= g_dbg_lo && a <= g_dbg_hi;
    }
    case 2: return textured && (gp0_cmd_buf[2] >> 16) == (g_dbg_clut & 0xFFFF);
    case 3: return textured && ((gp0_cmd_buf[4] >> 16) & 0x1FF) == (g_dbg_clut & 0x1FF);
    case 4: return psx_ws_prim_is_tagged() != 0;
    case 5: return textured && !psx_ws_prim_is_tagged();
    case 6: return textured;
    case 7: return true;
    case 8: return !textured;
    default: return false;
  }
}

}  // namespace

extern "C" {

int32_t g_dbg_mode = 0;
uint32_t g_dbg_lo = 0, g_dbg_hi = 0, g_dbg_clut = 0;

WsGuard ws_prepass_packet_guard(const uint32_t* words, uint32_t n) {
  uint64_t h = kGuardBasis;
  for (uint32_t i = 0; i < n; ++i)
    for (int b = 0; b < 4; ++b) {
      h ^= (words[i] >> (8 * b)) & 0xFF;
      h *= kFnvPrime;
    }
  return WsGuard{n, (h ^ n) * kFnvPrime};
}

int ws_hud_command_words(uint32_t addr, uint32_t words[16], uint32_t* count) {
  if (addr & 3) return 0;
  const int memory = command_memory(addr, 4);
  if (memory == 0) return 0;
  const uint32_t w0 = read_word(memory, addr);
  if (w0 < 0x20000000u || w0 > 0x7FFFFFFFu) return 0;
  const int n = gp0_command_word_count(w0 >> 24);
  if (n < 1 || n > 16 || command_memory(addr, uint32_t(n) * 4) != memory) return 0;
  words[0] = w0;
  for (int i = 1; i < n; ++i) words[i] = read_word(memory, addr + uint32_t(i) * 4);
  *count = uint32_t(n);
  return 1;
}

void psx_ws_sprite_tag(CPUState* cpu) {
  if (!cpu || ws_mode == 0 || ws_anchor_addr == 0) return;
  const uint32_t key = psx_gpu_packet_key(cpu->gpr[4]);
  if (key == 0) return;
  const int32_t anchor = cpu->read_half ? int32_t(int16_t(cpu->read_half(ws_anchor_addr))) : 0;
  const uint32_t f = frame_now();
  SpriteTag& e = probe_slot(ws_tags, kSlots, 8, key, f, [](const SpriteTag& t) { return t.key == 0; });
  e = SpriteTag{};
  e.key = key;
  e.frame = f;
  e.anchor = anchor;
  ws_scene.last_tag_stamp = int32_t(f);
}

void gpu_ws_tag_hud_prim(uint32_t addr, int32_t selector) { hud_tag(addr, selector, 0); }
void gpu_ws_tag_hud_prim_projected(uint32_t addr, int32_t selector) { hud_tag(addr, selector, 1); }

void gpu_ws_tag_background_prim(uint32_t addr) {
  ++s_tc.background[0];
  const bool ok = tag_anchor_table(kWsBackgroundTags, addr, [](const uint32_t* w, uint32_t) {
    const uint32_t c = w[0] >> 24;
    return (c >= 0x20 && c <= 0x3F && !((w[0] >> 25) & 1)) || c == 0x64 || c == 0x65;
  });
  if (!ok) {
    ++s_tc.background[1];
    return;
  }
  s_tc.background_tags_used = 1;
  s_tc.background_tag_frame = frame_now();
}

void gpu_ws_tag_black_reveal_rect(uint32_t addr) {
  tag_anchor_table(kWsRevealClearTags, addr, [](const uint32_t* w, uint32_t) { return is_var_rect(w); });
}

void gpu_ws_tag_screen_mask_quad(uint32_t addr) {
  tag_anchor_table(kWsScreenMaskTags, addr, [](const uint32_t* w, uint32_t n) { return is_flat_quad(w, n); });
}

void gpu_ws_tag_repeat_rect(uint32_t addr, int32_t period) {
  if (!nw_wider() || period < 1 || period > 4096) return;
  uint32_t w[16], n;
  WsGuard guard;
  if (!node_command(addr, w, &n, &guard) || !is_var_rect(w)) return;
  const int32_t width = int32_t(w[3] & 0x3FF), height = int32_t((w[3] >> 16) & 0x1FF);
  const int32_t u = int32_t(w[2] & 0xFF);
  if (width < 1 || width > 256 || height < 1 || height > 511 || u + width > 256) return;
  rect_insert(0, psx_gpu_packet_key(addr + 4), period, guard);
}

void gpu_ws_tag_feedback_rect(uint32_t addr) {
  if (!nw_wider()) return;
  uint32_t w[16], n;
  WsGuard guard;
  if (!node_command(addr, w, &n, &guard)) return;
  const uint32_t c = w[0] >> 24;
  if (c < 0x64 || c > 0x67) return;
  rect_insert(1, psx_gpu_packet_key(addr + 4), 1, guard);
}

void gpu_ws_tag_radial_screen_mask_quad(uint32_t addr, float scale) {
  if (!nw_wider() || !std::isfinite(scale) || scale < 1.0f || scale > 64.0f) return;
  uint32_t w[16], n;
  WsGuard guard;
  if (!node_command(addr, w, &n, &guard)) return;
  const uint32_t c = w[0] >> 24;
  const bool shaded_quad = n == 8 && (c == 0x38 || c == 0x3A);
  if (!is_flat_quad(w, n) && !shaded_quad) return;
  const uint32_t key = psx_gpu_packet_key(addr + 4);
  const uint32_t f = frame_now();
  RadialTag& e = probe_slot(ws_radial_screen_mask_tags, kSlots, 8, key, f, [](const RadialTag& t) { return !t.used; });
  e = RadialTag{key, f, 0, 1, 0, guard, scale};
}

void gpu_ws_tag_screen_prim(uint32_t addr, int32_t anchor) { tag_screen_packet(addr, anchor, 0, 0); }

void gpu_ws_tag_tiled_strip(uint32_t addr, int32_t anchor, int32_t period, int32_t tile_width) {
  if (tile_width < 1 || tile_width > 256 || period < tile_width || period > 4096) return;
  tag_screen_packet(addr, anchor, period, tile_width);
}

void gpu_ws_tag_stretched_prim(uint32_t addr, int32_t start, int32_t end, int32_t anchor, int32_t value) {
  if (start >= end) return;
  SpriteTag* e = tag_screen_packet(addr, anchor, 0, 0);
  if (!e) return;
  e->stretch_start = start;
  e->stretch_end = end;
  e->stretch_anchor = anchor;
  e->stretch_value = value;
}

void gpu_ws_tag_hud_primitive(uint32_t addr, int32_t role) { role_write(addr, true, role); }
void gpu_ws_tag_world_primitive(uint32_t addr, int32_t flag) { role_write(addr, false, flag); }

int psx_ws_prim_is_tagged(void) {
  if (ws_mode == 0 || !has_source()) return 0;
  const uint32_t f = frame_now();
  const uint32_t keys[2] = {psx_gpu_packet_key(gp0_cmd_source_addr - 4), psx_gpu_packet_key(gp0_cmd_source_addr)};
  for (int k = 0; k < 2; ++k) {
    const uint32_t key = keys[k];
    if (key == 0) continue;
    const uint32_t home = (key >> 2) & (kSlots - 1);
    for (int p = 0; p < 8; ++p) {
      const SpriteTag& e = ws_tags[(home + uint32_t(p)) & (kSlots - 1)];
      if (e.key != key || !fresh(e.frame, f)) continue;
      if (e.kind == 0) return 1;
      if (k == 0 && ws_mode == 1 && guard_matches(e.guard)) return 1;
    }
  }
  return 0;
}

int ws_tagged_world_primitive(void) {
  if (!has_source()) return 0;
  const RoleTag* e = fresh_role(psx_gpu_packet_key(gp0_cmd_source_addr - 4));
  return e ? e->world : 0;
}

int ws_hud_anchor_lookup_result_ex(int table, uint32_t key, uint32_t word_count, uint32_t frame, int32_t* selector,
                                   int32_t* projected) {
  if (table < 0 || table > 3) return 0;
  const AnchorTag* e = find_used(ws_anchor_tables[table], kSlots, key);
  if (!e) return 0;
  if (!fresh(e->frame, frame)) return -1;
  if (!guard_fits(e->guard, word_count)) return -2;
  if (selector) *selector = e->selector;
  if (projected) *projected = e->projected;
  return 1;
}

int32_t ws_repeat_rect_tag_lookup(int feedback, uint32_t address, uint32_t word_count, uint32_t frame) {
  const RectTag* e = find_used(ws_rect_tables[feedback ? 1 : 0], kRectSlots, address & 0x1FFFFFFFu);
  return e && fresh(e->frame, frame) && guard_fits(e->guard, word_count) ? e->value : 0;
}

float ws_radial_screen_mask_lookup(uint32_t address, uint32_t word_count, uint32_t frame) {
  const RadialTag* e = find_used(ws_radial_screen_mask_tags, kSlots, psx_gpu_packet_key(address));
  return e && fresh(e->frame, frame) && guard_fits(e->guard, word_count) ? e->scale : 0.0f;
}

int gpu_ws_background_stretch_active(void) {
  const uint32_t f = frame_now();
  return s_tc.background_tags_used && ws_mode == 2 && !gpu_ws_present_native_43() &&
                 int32_t(f - s_tc.background_tag_frame) >= 0 && int32_t(f - s_tc.background_tag_frame) <= 2
             ? 1
             : 0;
}

int gpu_ws_background_requires_full_composite(void) {
  return nw_wider() && (ws_nw_phase_backdrop || s_tc.background_tags_used || ws_nw_flat_backdrop) ? 1 : 0;
}

int psx_ws_prim_in_backdrop(void) {
  const uint32_t f = frame_now();
  const uint32_t w0 = gp0_cmd_buf[0];
  if (gpu_ws_background_stretch_active() && has_source()) {
    const uint32_t a = gp0_cmd_source_addr & 0x1FFFFFFFu;
    if ((a & 3) == 0 && a < 0x200000u && gp0_words_needed >= 1 && gp0_words_needed <= 12) {
      const int r = ws_hud_anchor_lookup_result_ex(kWsBackgroundTags, psx_gpu_packet_key(a), uint32_t(gp0_words_needed),
                                                   f, nullptr, nullptr);
      if (r == 1) {
        ++s_tc.background[2];
        s_tc.last_bg_hit_frame = f;
        return 1;
      }
      ++s_tc.background[r == -2 ? 3 : 4];
    }
  }
  if (has_source()) {
    const uint32_t a = gp0_cmd_source_addr;
    if (s_tc.bdg_src_frame != f) {
      s_tc.bdg_src_frame = f;
      s_tc.bdg_src_lo = s_tc.bdg_src_hi = a;
    } else {
      if (a < s_tc.bdg_src_lo) s_tc.bdg_src_lo = a;
      if (a > s_tc.bdg_src_hi) s_tc.bdg_src_hi = a;
    }
  }
  ++s_tc.gate_prims;
  if (g_dbg_mode != 0) {
    if (!dbg_selected(w0)) return 0;
    ++s_tc.dbg_match_n;
    if (psx_ws_prim_is_tagged()) ++s_tc.dbg_match_tagged;
    return 1;
  }
  if (ws_tagged_world_primitive()) return 0;
  if (ws_nw_textured_edges && (w0 & 0xE4000000u) == 0x24000000u) return 2;
  if (ws_nw_phase_backdrop) {
    if (s_tc.bg_phase_frame != f) {
      restart_phase_if_new(f);
      return 1;
    }
    if (!s_tc.bg_phase_over) return 1;
  }
  restart_phase_if_new(f);
  if (s_tc.bg_phase_over) return 0;
  return psx_ws_prim_is_tagged();
}

void ws_bg_phase_command(uint32_t w0) {
  const uint32_t f = frame_now();
  restart_phase_if_new(f);
  if ((w0 & 0xF0000000u) == 0x30000000u) {
    s_tc.bg_phase_over = 1;
    ws_scene.last_3d_stamp = int32_t(f);
  }
}

int ws_explicit_hud_anchor_ex(int32_t* selector, int32_t* projected) {
  if (!has_source() || gp0_words_needed < 1 || gp0_words_needed > 12 || (gp0_cmd_source_addr & 3)) return 0;
  const uint32_t a = gp0_cmd_source_addr & 0x1FFFFFFFu;
  if (command_memory(a, 4) == 0) return 0;
  const int r = ws_hud_anchor_lookup_result_ex(kWsHudAnchorTags, psx_gpu_packet_key(a), uint32_t(gp0_words_needed),
                                               frame_now(), selector, projected);
  if (r == -2) ++s_tc.hud[4];
  if (r == -1) ++s_tc.hud[3];
  if (r != 1) return 0;
  ++s_tc.hud[2];
  s_tc.last_hud_match_frame = frame_now();
  return 1;
}

int32_t ws_bg_phase_note(int32_t kind) {
  const uint32_t f = frame_now();
  restart_phase_if_new(f);
  if (kind >= 48 && kind <= 63) {
    s_tc.bg_phase_over = 1;
    ws_scene.last_3d_stamp = int32_t(f);
  }
  return int32_t(f);
}

void gpu_ws_get_tag_stats(uint64_t hud[6], uint64_t background[6]) {
  if (hud) std::memcpy(hud, s_tc.hud, sizeof(s_tc.hud));
  if (background) std::memcpy(background, s_tc.background, sizeof(s_tc.background));
}

void gpu_ws_get_role_stats(uint64_t a[6], uint64_t b[6]) {
  if (a) std::memset(a, 0, 6 * sizeof(uint64_t));
  if (b) std::memset(b, 0, 6 * sizeof(uint64_t));
}

void gpu_ws_get_tag_frames(uint32_t hud[2], uint32_t background[2]) {
  if (hud) {
    hud[0] = s_tc.last_hud_tag_frame;
    hud[1] = s_tc.last_hud_match_frame;
  }
  if (background) {
    background[0] = s_tc.background_tags_used ? s_tc.background_tag_frame : 0;
    background[1] = s_tc.last_bg_hit_frame;
  }
}

void ws_bd_stretch_note_applied(void) { ++s_tc.gate_applied; }

void ws_dbg_gate_report(WsGateReport* out) {
  if (!out) return;
  *out = s_tc.latched;
  out->matched = s_tc.dbg_latched_n;
  out->matched_tagged = s_tc.dbg_latched_tagged;
  // The source window belongs to the frame being drawn.
  const bool seen = s_tc.bdg_src_frame == frame_now();
  out->src_lo = seen ? s_tc.bdg_src_lo : 0;
  out->src_hi = seen ? s_tc.bdg_src_hi : 0;
}

uint32_t psx_ws_dbg_gate_frame_snapshot(void) {
  s_tc.latched.applied = s_tc.gate_applied;
  s_tc.latched.prims = s_tc.gate_prims;
  int wide[4] = {0, 0, 0, 0};
  sw_wide_target_state(wide);
  s_tc.latched.wide_cur = wide[0];
  s_tc.latched.base = wide[1];
  s_tc.latched.wide_w = wide[2];
  s_tc.latched.off = wide[3];
  s_tc.gate_applied = s_tc.gate_prims = 0;
  s_tc.dbg_latched_n = s_tc.dbg_match_n;
  s_tc.dbg_latched_tagged = s_tc.dbg_match_tagged;
  s_tc.dbg_match_n = s_tc.dbg_match_tagged = 0;
  return s_tc.dbg_latched_tagged;
}

int32_t gpu_ws_set_gte_sxy_tracking(int32_t flag) {
  s_tc.gte_sxy_tracking = flag != 0 ? 1 : 0;
  if (s_tc.gte_sxy_tracking && !ws_gte_sxy) {
    ws_gte_sxy.reset(new (std::nothrow) uint16_t[524288]());
    if (!ws_gte_sxy) s_tc.gte_sxy_tracking = 0;
  }
  return s_tc.gte_sxy_tracking;
}

static uint32_t sxy_index(int32_t x, int32_t y) {
  return ((uint32_t(y & 0x1FF) << 10) | uint32_t(x & 0x3FF)) ^ 0x40200u;
}

void gpu_ws_note_gte_sxy(int32_t x, int32_t y) {
  if (!s_tc.gte_sxy_tracking || ws_xnum == ws_xden || gpu_ws_present_native_43()) return;
  ws_gte_sxy[sxy_index(x, y)] = uint16_t(frame_now() | 0x8000u);
}

int gpu_ws_gte_sxy_recent(int32_t x, int32_t y) {
  if (!s_tc.gte_sxy_tracking) return 0;
  const uint16_t e = ws_gte_sxy[sxy_index(x, y)];
  return e != 0 && ((frame_now() - e) & 0x7FFFu) < 9 ? 1 : 0;
}

void ws_tags_empty(void) {
  std::memset(ws_anchor_tables, 0, sizeof(ws_anchor_tables));
  std::memset(ws_rect_tables, 0, sizeof(ws_rect_tables));
  std::memset(ws_radial_screen_mask_tags, 0, sizeof(ws_radial_screen_mask_tags));
  s_tc.background_tags_used = 0;
}

int ws_tags_state_blocks(WsStateBlock out[kWsTagStateBlocks]) {
  int n = 0;
  out[n++] = {ws_tags, sizeof(ws_tags)};
  out[n++] = {ws_anchor_tables, sizeof(ws_anchor_tables)};
  out[n++] = {ws_rect_tables, sizeof(ws_rect_tables)};
  out[n++] = {ws_radial_screen_mask_tags, sizeof(ws_radial_screen_mask_tags)};
  out[n++] = {ws_primitive_roles, sizeof(ws_primitive_roles)};
  out[n++] = {&s_tc, sizeof(s_tc)};
  return n;
}

}  // extern "C"

// --- Lookups the widescreen transforms make for the executing packet ---

extern "C" {

int ws_tagged_anchor(int32_t* anchor) {
  if (ws_xnum == ws_xden || gpu_ws_present_native_43() || !has_source()) return 0;
  if (ws_explicit_hud_anchor_ex(nullptr, nullptr)) return 0;
  const uint32_t f = frame_now();
  const uint32_t keys[2] = {psx_gpu_packet_key(gp0_cmd_source_addr - 4), psx_gpu_packet_key(gp0_cmd_source_addr)};
  for (int k = 0; k < 2; ++k) {
    const uint32_t key = keys[k];
    const uint32_t home = (key >> 2) & (kSlots - 1);
    for (int p = 0; p < 8; ++p) {
      const SpriteTag& e = ws_tags[(home + uint32_t(p)) & (kSlots - 1)];
      if (e.key != key || key == 0 || !fresh(e.frame, f)) continue;
      const bool counts = e.kind == 0 || (k == 0 && ws_mode == 1 && guard_matches(e.guard));
      if (!counts) continue;
      if (anchor) *anchor = e.anchor;
      return 1;
    }
  }
  return 0;
}

int ws_screen_tag(WsScreenTag* out) {
  if (ws_mode != 1 || ws_xnum == ws_xden || gpu_ws_present_native_43() || !has_source()) return 0;
  const uint32_t key = psx_gpu_packet_key(gp0_cmd_source_addr - 4);
  if (key == 0) return 0;
  const uint32_t f = frame_now();
  const uint32_t home = (key >> 2) & (kSlots - 1);
  for (int p = 0; p < 8; ++p) {
    const SpriteTag& e = ws_tags[(home + uint32_t(p)) & (kSlots - 1)];
    if (e.key != key || e.kind == 0 || !fresh(e.frame, f) || !guard_matches(e.guard)) continue;
    if (out)
      *out = WsScreenTag{e.anchor,      e.period,         e.tile_width,   e.stretch_start,
                         e.stretch_end, e.stretch_anchor, e.stretch_value};
    return 1;
  }
  return 0;
}

int32_t ws_primitive_hud_role(uint32_t key) {
  const RoleTag* e = fresh_role(key);
  return e ? e->hud_role : 0;
}

}  // extern "C"
