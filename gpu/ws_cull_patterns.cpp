// Pattern cull sites, matched by guest address and instruction word: masked
// reject branches, native-wide NCLIP sign branches, packed-x compares, forced
// keep results, the AND-fold of vertex sign bits, scaled compares, widened
// view angles, the world-space aspect cone with per-object hysteresis and a
// queue guard, and signed screen bounds. Also the view-cone mathematics.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/frame_counter.h"
#include "core/gte_projection.h"
#include "core/memory.h"
#include "core/trace_hooks.h"
#include "gpu/ws_config.h"
#include "gpu/ws_cull.h"

namespace {

struct CodeSite {
  uint32_t pc, insn;
};
struct MaskedSite {
  uint32_t pc, insn, mask;
};
struct KeepSite {
  uint32_t pc, insn, result;
};
struct ScaleSite {
  uint32_t pc, insn, scale_rt;
  int32_t half_extent;
};
struct SxyPattern {
  uint32_t k;
  uint32_t pcs[4], insns[4], regs[4];
  uint32_t consumer_pc, consumer_insn;
};
struct ConeSite {
  uint32_t pc, insn;
  int32_t cos_q10;
  uint8_t object_reg, x_reg, z_reg, y_reg, queue_guard;
  uint64_t counters[8];
};
struct ConeSlot {
  uint32_t pc, object, frame;
  uint8_t visible;
};

enum { kCalls, kIdentity, kVanillaKeep, kVisibleKeep, kGuardKeep, kHysteresisKeep, kOutsideReject, kQueueReject };

MaskedSite s_masked[WS_PATTERN_CAP];
int32_t s_masked_n = 0;
CodeSite s_nclip_zero[WS_PATTERN_CAP];
int32_t s_nclip_zero_n = 0;
CodeSite s_nclip[WS_PATTERN_CAP];
uint8_t s_nclip_previous[WS_PATTERN_CAP];
int32_t s_nclip_n = 0;
uint64_t s_nclip_rescues = 0;
CodeSite s_packed[WS_PATTERN_CAP];
int32_t s_packed_n = 0;
KeepSite s_keep_sites[WS_PATTERN_CAP];
int32_t s_keep_n = 0;
SxyPattern s_sxy[WS_SXY_CAP];
int32_t s_sxy_n = 0;
ScaleSite s_scale[WS_PATTERN_CAP];
int32_t s_scale_n = 0;
CodeSite s_angle[WS_PATTERN_CAP];
int32_t s_angle_n = 0;
uint64_t s_angle_calls = 0, s_angle_identity = 0;
uint32_t s_angle_max_vanilla = 0, s_angle_max_widened = 0;
CodeSite s_signed[WS_SIGNED_BOUND_CAP];
int32_t s_signed_n = 0;

ConeSite s_cone[WS_PATTERN_CAP];
int32_t s_cone_n = 0;
uint32_t s_cone_forward_addr = 0;
uint32_t s_cone_forward_offsets[3] = {0, 2, 4};
uint32_t s_cone_type_offset = 0;
int32_t s_cone_hysteresis = 0, s_cone_reserve = 0;
uint32_t s_cone_queue_addr[3], s_cone_queue_cap[3], s_cone_queue_mask[3];
ConeSlot s_cone_state[512];
uint8_t s_cone_latched = 0;
uint64_t s_cone_counters[8];
uint32_t s_cone_highwater[3];

constexpr uint32_t kPcMask = 0x1FFFFFFFu;

int32_t clamp_count(int32_t n, int32_t cap) { return std::clamp(n, 0, cap); }

template <class T>
const T* find_site(const T* table, int32_t n, uint32_t pc, uint32_t insn) {
  pc &= kPcMask;
  for (int32_t i = 0; i < n; ++i)
    if (table[i].pc == pc && table[i].insn == insn) return &table[i];
  return nullptr;
}

// Side-effect-free guest reads.
uint16_t peek_u16(uint32_t address) {
  uint8_t b[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    uint32_t w = 0;
    if (!psx_peek_word((address + i) & ~3u, &w)) return 0;
    b[i] = static_cast<uint8_t>(w >> (((address + i) & 3) * 8));
  }
  return static_cast<uint16_t>(b[0] | b[1] << 8);
}

// A byte of main RAM; false for any other address.
bool peek_ram_byte(uint32_t address, uint8_t* out) {
  uint32_t w = 0;
  if (address > 0xBFFFFFFFu || (address & 0x1FFFFFFFu) >= 0x00800000u) return false;
  if (!psx_peek_word(address & ~3u, &w)) return false;
  *out = static_cast<uint8_t>(w >> ((address & 3) * 8));
  return true;
}

void cone_clear_state() {
  std::memset(s_cone_state, 0, sizeof s_cone_state);
  s_cone_latched = 0;
}

bool is_regimm_bltz_bgez(uint32_t w) { return (w >> 26) == 1 && ((w >> 16) & 31) <= 1; }
bool is_blez_bgtz(uint32_t w) { return ((w >> 26) == 6 || (w >> 26) == 7) && ((w >> 16) & 31) == 0; }

}  // namespace

void ws_pattern_filter_add(void (*add)(uint32_t pc)) {
  for (int32_t i = 0; i < s_masked_n; ++i) add(s_masked[i].pc);
  for (int32_t i = 0; i < s_nclip_zero_n; ++i) add(s_nclip_zero[i].pc);
  for (int32_t i = 0; i < s_nclip_n; ++i) add(s_nclip[i].pc);
  for (int32_t i = 0; i < s_packed_n; ++i) add(s_packed[i].pc);
  for (int32_t i = 0; i < s_keep_n; ++i) add(s_keep_sites[i].pc);
  for (int32_t i = 0; i < s_sxy_n; ++i)
    for (uint32_t j = 0; j < s_sxy[i].k; ++j) add(s_sxy[i].pcs[j]);
  for (int32_t i = 0; i < s_scale_n; ++i) add(s_scale[i].pc);
  for (int32_t i = 0; i < s_angle_n; ++i) add(s_angle[i].pc);
  for (int32_t i = 0; i < s_signed_n; ++i) add(s_signed[i].pc);
  for (int32_t i = 0; i < s_cone_n; ++i) add(s_cone[i].pc);
  extern void ws_backdrop_filter_add(void (*add)(uint32_t pc));
  ws_backdrop_filter_add(add);
}

extern "C" {

int32_t g_psx_ws_sxy_cull_n = 0;

// ---- Setters ----

void gpu_ws_set_masked_reject_sites(const uint32_t* pcs, const uint32_t* insns, const uint32_t* masks, int32_t n) {
  if (n > WS_PATTERN_CAP) {
    char msg[96];
    std::snprintf(msg, sizeof msg, "kelvantor: invalid masked reject site count %d\n", n);
    std::fputs(msg, stderr);
    std::fflush(stderr);
    psx_fatal_halt(msg);
  }
  if (!pcs || !insns || !masks) n = 0;
  s_masked_n = std::max(n, 0);
  for (int32_t i = 0; i < s_masked_n; ++i) s_masked[i] = {pcs[i] & kPcMask, insns[i], masks[i]};
  ws_site_filter_rebuild();
}

void gpu_ws_set_packed_x_sites(const uint32_t* pcs, const uint32_t* insns, int32_t n) {
  s_packed_n = pcs && insns ? clamp_count(n, WS_PATTERN_CAP) : 0;
  for (int32_t i = 0; i < s_packed_n; ++i) s_packed[i] = {pcs[i] & kPcMask, insns[i]};
  ws_site_filter_rebuild();
}

void gpu_ws_set_cull_keep_sites(const uint32_t* pcs, const uint32_t* insns, const uint32_t* results, int32_t n) {
  s_keep_n = pcs && insns && results ? clamp_count(n, WS_PATTERN_CAP) : 0;
  for (int32_t i = 0; i < s_keep_n; ++i) s_keep_sites[i] = {pcs[i] & kPcMask, insns[i], results[i] ? 1u : 0u};
  ws_site_filter_rebuild();
}

void gpu_ws_set_cull_scale_sites(const uint32_t* pcs, const uint32_t* insns, const uint32_t* scale_rt,
                                 const int32_t* half_extents, int32_t n) {
  s_scale_n = pcs && insns && scale_rt && half_extents ? clamp_count(n, WS_PATTERN_CAP) : 0;
  for (int32_t i = 0; i < s_scale_n; ++i)
    s_scale[i] = {pcs[i] & kPcMask, insns[i], scale_rt[i] ? 1u : 0u, half_extents[i]};
  ws_site_filter_rebuild();
}

void gpu_ws_set_angle_sites(const uint32_t* pcs, const uint32_t* insns, int32_t n) {
  s_angle_n = pcs && insns ? clamp_count(n, WS_PATTERN_CAP) : 0;
  for (int32_t i = 0; i < s_angle_n; ++i) s_angle[i] = {pcs[i] & kPcMask, insns[i]};
  s_angle_calls = s_angle_identity = 0;
  s_angle_max_vanilla = s_angle_max_widened = 0;
  ws_site_filter_rebuild();
}

void gpu_ws_set_signed_x_bound_sites(const uint32_t* pcs, const uint32_t* insns, int32_t n) {
  s_signed_n = pcs && insns ? clamp_count(n, WS_SIGNED_BOUND_CAP) : 0;
  for (int32_t i = 0; i < s_signed_n; ++i) s_signed[i] = {pcs[i] & kPcMask, insns[i]};
  ws_site_filter_rebuild();
}

void gpu_ws_set_sxy_cull_sites(const uint32_t* counts, const uint32_t* pcs, const uint32_t* insns, const uint32_t* regs,
                               const uint32_t* consumer_pcs, const uint32_t* consumer_insns, int32_t n) {
  n = counts && pcs && insns && regs && consumer_pcs && consumer_insns ? clamp_count(n, WS_SXY_CAP) : 0;
  s_sxy_n = 0;
  for (int32_t i = 0; i < n; ++i) {
    const uint32_t k = counts[i];
    if (k != 3 && k != 4) continue;
    SxyPattern& p = s_sxy[s_sxy_n++];
    p = SxyPattern{};
    p.k = k;
    for (uint32_t j = 0; j < k; ++j) {
      p.pcs[j] = pcs[4 * i + j] & kPcMask;
      p.insns[j] = insns[4 * i + j];
      p.regs[j] = regs[4 * i + j] & 31;
    }
    p.consumer_pc = consumer_pcs[i] & kPcMask;
    p.consumer_insn = consumer_insns[i];
  }
  g_psx_ws_sxy_cull_n = s_sxy_n;
  ws_site_filter_rebuild();
}

void gpu_ws_set_aspect_cone(const uint32_t* pcs, const uint32_t* insns, const int32_t* cos_thresholds,
                            const uint8_t* object_regs, const uint8_t* x_regs, const uint8_t* z_regs,
                            const uint8_t* y_regs, const uint8_t* queue_guards, int32_t n, uint32_t forward_addr,
                            const uint32_t* forward_offsets, uint32_t object_type_offset, int32_t hysteresis_pixels,
                            int32_t queue_reserve, const uint32_t* queue_count_addrs, const uint32_t* queue_capacities,
                            const uint32_t* queue_type_masks) {
  std::memset(s_cone, 0, sizeof s_cone);
  s_cone_n = pcs && insns ? clamp_count(n, WS_PATTERN_CAP) : 0;
  for (int32_t i = 0; i < s_cone_n; ++i) {
    ConeSite& c = s_cone[i];
    c.pc = pcs[i] & kPcMask;
    c.insn = insns[i];
    c.cos_q10 = cos_thresholds ? cos_thresholds[i] : 0;
    c.object_reg = object_regs ? object_regs[i] & 31 : 0;
    c.x_reg = x_regs ? x_regs[i] & 31 : 0;
    c.z_reg = z_regs ? z_regs[i] & 31 : 0;
    c.y_reg = y_regs ? y_regs[i] & 31 : 0;
    c.queue_guard = queue_guards ? (queue_guards[i] ? 1 : 0) : 1;
  }
  s_cone_forward_addr = forward_addr;
  static const uint32_t kDefaultOffsets[3] = {0, 2, 4};
  std::memcpy(s_cone_forward_offsets, forward_offsets ? forward_offsets : kDefaultOffsets,
              sizeof s_cone_forward_offsets);
  s_cone_type_offset = object_type_offset;
  s_cone_hysteresis = hysteresis_pixels;
  s_cone_reserve = queue_reserve;
  for (int q = 0; q < 3; ++q) {
    s_cone_queue_addr[q] = queue_count_addrs ? queue_count_addrs[q] : 0;
    s_cone_queue_cap[q] = queue_capacities ? queue_capacities[q] : 0;
    s_cone_queue_mask[q] = queue_type_masks ? queue_type_masks[q] : 0;
  }
  cone_clear_state();
  std::memset(s_cone_counters, 0, sizeof s_cone_counters);
  std::memset(s_cone_highwater, 0, sizeof s_cone_highwater);
  ws_site_filter_rebuild();
}

// ---- Mod interface: NCLIP site tables ----

namespace {
int nclip_reject(const char* why) {
  std::fprintf(stderr, "kelvantor: mod rejected %s\n", why);
  return 0;
}
}  // namespace

int psx_mod_set_native_wide_nclip_zero_sites(const uint32_t* pcs, const uint32_t* insns, int32_t n) {
  if (n < 0 || n > WS_PATTERN_CAP) return nclip_reject("native-wide NCLIP zero-site count");
  if (n == 0) {
    s_nclip_zero_n = 0;
    ws_site_filter_rebuild();
    return 1;
  }
  if (!pcs || !insns) return nclip_reject("native-wide NCLIP zero sites without arrays");
  for (int32_t i = 0; i < n; ++i) {
    const uint32_t w = insns[i];
    if (pcs[i] & 3) return nclip_reject("native-wide NCLIP zero site at an unaligned address");
    if ((w >> 26) != 6 || ((w >> 21) & 31) == 0 || ((w >> 16) & 31) != 0)
      return nclip_reject("native-wide NCLIP zero site that is not a BLEZ");
  }
  for (int32_t i = 0; i < n; ++i) s_nclip_zero[i] = {pcs[i] & kPcMask, insns[i]};
  s_nclip_zero_n = n;
  ws_site_filter_rebuild();
  return 1;
}

int psx_mod_set_native_wide_nclip_sites(const uint32_t* pcs, const uint32_t* insns, int32_t n) {
  if (n < 0 || n > WS_PATTERN_CAP) return nclip_reject("native-wide NCLIP sign-site count");
  if (n > 0 && (!pcs || !insns)) return nclip_reject("native-wide NCLIP sign sites without arrays");
  for (int32_t i = 0; i < n; ++i)
    if (!is_regimm_bltz_bgez(insns[i]) && !is_blez_bgtz(insns[i]))
      return nclip_reject("native-wide NCLIP sign site that is not a sign branch");
  for (int32_t i = 0; i < n; ++i) s_nclip[i] = {pcs[i] & kPcMask, insns[i]};
  std::memset(s_nclip_previous, 0, sizeof s_nclip_previous);
  s_nclip_n = n;
  s_nclip_rescues = 0;
  ws_site_filter_rebuild();
  return 1;
}

int psx_mod_set_native_wide_nclip_previous_site(uint32_t pc, uint32_t insn) {
  pc &= kPcMask;
  for (int32_t i = 0; i < s_nclip_n; ++i) {
    if (s_nclip[i].pc == pc && s_nclip[i].insn == insn) {
      s_nclip_previous[i] = 1;
      return 1;
    }
  }
  return nclip_reject("native-wide NCLIP previous site without its sign site");
}

// ---- Hooks ----

int psx_ws_masked_reject_site(uint32_t pc, uint32_t insn, uint32_t flags, int taken) {
  const MaskedSite* s = find_site(s_masked, s_masked_n, pc, insn);
  if (!s || psx_ws_x_margin() <= 0) return taken;
  return (flags & s->mask) != 0 ? 1 : 0;
}

int psx_ws_masked_reject(uint32_t flags, uint32_t mask) {
  if (psx_ws_x_margin() <= 0) return flags != 0 ? 1 : 0;
  return (flags & mask) != 0 ? 1 : 0;
}

int psx_ws_nclip_branch(uint32_t pc, uint32_t insn, int32_t value, int taken) {
  if (psx_ws_x_margin() <= 0 || !ws_precise_nclip_cfg) return taken;
  if (find_site(s_nclip_zero, s_nclip_zero_n, pc, insn)) {
    if (value == 0 && gte_nclip_zero_positive(value, pc)) {
      ++s_nclip_rescues;
      return 0;
    }
    return taken;
  }
  const CodeSite* s = find_site(s_nclip, s_nclip_n, pc, insn);
  if (!s) return taken;
  int32_t sign = 0;
  const bool prev = s_nclip_previous[s - s_nclip] != 0;
  const int have = prev ? gte_nclip_native_wide_previous_sign(value, &sign) : gte_nclip_native_wide_sign(value, &sign);
  if (!have) return taken;
  int decision;
  const uint32_t op = insn >> 26;
  if (op == 7) decision = sign > 0;
  else if (op == 6) decision = sign <= 0;
  else if ((insn >> 16) & 1) decision = sign >= 0;
  else decision = sign < 0;
  if (decision != (taken ? 1 : 0)) ++s_nclip_rescues;
  return decision;
}

uint64_t gpu_ws_native_wide_nclip_rescues(void) { return s_nclip_rescues; }

int psx_ws_cull_packed_x_site(uint32_t pc, uint32_t insn, uint32_t rs, uint32_t rt, uint32_t* out) {
  if (!find_site(s_packed, s_packed_n, pc, insn)) return 0;
  const int32_t m = psx_ws_x_margin();
  uint32_t r;
  if (m > 0 && rt >= 1 && rt <= 0x0400FFFFu && (rs & 0xFFFF) == 0 && (rt & 0xFFFF) == 0) {
    const int64_t h = int64_t(m) + (static_cast<int32_t>(rs) >> 16);
    r = h >= 0 && h < 2 * int64_t(m) + (rt >> 16) ? 1 : 0;
  } else {
    r = rs < rt ? 1 : 0;
  }
  if (out) *out = r;
  return 1;
}

int psx_ws_cull_keep_site(uint32_t pc, uint32_t insn, uint32_t vanilla, uint32_t* out) {
  const KeepSite* s = find_site(s_keep_sites, s_keep_n, pc, insn);
  if (!s) return 0;
  if (out) *out = psx_ws_cull_keep_result(vanilla, s->result);
  return 1;
}

uint32_t psx_ws_cull_keep_result(uint32_t vanilla, uint32_t keep) {
  return psx_ws_x_margin() > 0 ? (keep ? 1u : 0u) : vanilla;
}

uint32_t psx_ws_sxy_cull_vertex_reg(uint32_t pc, uint32_t insn, PsxWsWordReader read_word) {
  pc &= kPcMask;
  for (int32_t i = 0; i < s_sxy_n; ++i) {
    const SxyPattern& p = s_sxy[i];
    for (uint32_t j = 0; j < p.k; ++j) {
      if (p.pcs[j] != pc || p.insns[j] != insn) continue;
      bool ok = read_word && read_word(p.consumer_pc) == p.consumer_insn;
      for (uint32_t o = 0; ok && o < p.k; ++o)
        if (o != j && read_word(p.pcs[o]) != p.insns[o]) ok = false;
      if (ok) return p.regs[j];
    }
  }
  return 0;
}

uint32_t psx_ws_cull_sxy_and(uint32_t other, uint32_t vertex) {
  uint32_t r = other & vertex;
  const int32_t m = psx_ws_x_margin();
  if ((r & 0x8000u) && m > 0 && static_cast<int16_t>(vertex & 0xFFFF) >= -m) r &= ~0x8000u;
  return r;
}

int psx_ws_cull_scale_site(uint32_t pc, uint32_t insn, uint32_t rs, uint32_t rt, uint32_t* out) {
  const ScaleSite* s = find_site(s_scale, s_scale_n, pc, insn);
  if (!s) return 0;
  if (s->scale_rt) rt = static_cast<uint32_t>(psx_ws_cull_scale(static_cast<int32_t>(rt), s->half_extent));
  else rs = static_cast<uint32_t>(psx_ws_cull_scale(static_cast<int32_t>(rs), s->half_extent));
  uint32_t r;
  if ((insn & 63) == 0x2A) r = static_cast<int32_t>(rs) < static_cast<int32_t>(rt) ? 1 : 0;
  else r = rs < rt ? 1 : 0;
  if (out) *out = r;
  return 1;
}

int32_t psx_ws_cull_scale(int32_t v, int32_t half_extent) {
  const int32_t d = psx_ws_x_margin_320();
  if (half_extent <= 0 || d <= 0) return v;
  const int64_t r = int64_t(v) * (int64_t(half_extent) + d) / half_extent;
  return static_cast<int32_t>(std::clamp<int64_t>(r, INT32_MIN, INT32_MAX));
}

int psx_ws_angle_site(uint32_t pc, uint32_t insn, uint32_t* out) {
  if (!find_site(s_angle, s_angle_n, pc, insn)) return 0;
  const uint32_t r =
      psx_ws_angle_widen(static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(insn & 0xFFFF))));
  if (out) *out = r;
  return 1;
}

uint32_t psx_ws_angle_widen(uint32_t angle) {
  ++s_angle_calls;
  const int32_t d = psx_ws_x_margin_320();
  if (d <= 0) {
    ++s_angle_identity;
    return angle;
  }
  const uint32_t widened = psx_ws_widen_angle_q12(angle, d);
  s_angle_max_vanilla = std::max(s_angle_max_vanilla, angle);
  s_angle_max_widened = std::max(s_angle_max_widened, widened);
  return widened;
}

int psx_ws_aspect_cone_site(const uint32_t* regs, uint32_t pc, uint32_t insn, uint32_t vanilla, uint32_t* out) {
  const uint32_t key = pc & kPcMask;
  for (int32_t i = 0; i < s_cone_n; ++i) {
    const ConeSite& c = s_cone[i];
    if (c.pc != key || (insn != 0 && c.insn != insn)) continue;
    const uint32_t r = psx_ws_aspect_cone_result(
        pc, vanilla, regs[c.object_reg], static_cast<int16_t>(regs[c.x_reg] & 0xFFFF),
        static_cast<int16_t>(regs[c.z_reg] & 0xFFFF), static_cast<int16_t>(regs[c.y_reg] & 0xFFFF));
    if (out) *out = r;
    return 1;
  }
  return 0;
}

uint32_t psx_ws_aspect_cone_result(uint32_t pc, uint32_t vanilla, uint32_t object, int32_t x, int32_t z, int32_t y) {
  const uint32_t key = pc & kPcMask;
  ConeSite* site = nullptr;
  for (int32_t i = 0; i < s_cone_n && !site; ++i)
    if (s_cone[i].pc == key) site = &s_cone[i];
  if (!site) return vanilla;
  auto count = [&](int which) {
    ++s_cone_counters[which];
    ++site->counters[which];
  };
  count(kCalls);
  const int32_t h = psx_ws_x_margin_320();
  if (h <= 0) {
    count(kIdentity);
    if (s_cone_latched) cone_clear_state();
    return vanilla;
  }
  s_cone_latched = 1;
  for (int q = 0; q < 3; ++q)
    if (s_cone_queue_addr[q])
      s_cone_highwater[q] = std::max<uint32_t>(s_cone_highwater[q], peek_u16(s_cone_queue_addr[q]));
  // The object's slot: the first of 8 probes holding it or free, else the oldest.
  const uint32_t now = static_cast<uint32_t>(s_frame_count);
  const uint32_t home = (((object >> 2) * 433u) ^ ((key >> 2) * 119u)) & 511u;
  ConeSlot* slot = nullptr;
  for (uint32_t p = 0; p < 8 && !slot; ++p) {
    ConeSlot& s = s_cone_state[(home + p) & 511u];
    if (s.object == object && s.pc == key && object != 0) {
      s.frame = now;
      slot = &s;
    } else if (s.object == 0 || now - s.frame > 120) {
      s = ConeSlot{key, object, now, 0};
      slot = &s;
    }
  }
  if (!slot) {
    ConeSlot* oldest = &s_cone_state[home];
    for (uint32_t p = 1; p < 8; ++p) {
      ConeSlot& s = s_cone_state[(home + p) & 511u];
      if (now - s.frame > now - oldest->frame) oldest = &s;
    }
    *oldest = ConeSlot{key, object, now, 0};
    slot = oldest;
  }
  if (vanilla == 0) {
    slot->visible = 1;
    count(kVanillaKeep);
    return 0;
  }
  const int32_t fx = static_cast<int16_t>(peek_u16(s_cone_forward_addr + s_cone_forward_offsets[0]));
  const int32_t fz = static_cast<int16_t>(peek_u16(s_cone_forward_addr + s_cone_forward_offsets[1]));
  const int32_t fy = static_cast<int16_t>(peek_u16(s_cone_forward_addr + s_cone_forward_offsets[2]));
  const int32_t guard = ws_cull_guard_pixels;
  const int32_t inner_m = guard < h ? h - guard : 0;
  const bool inner = psx_ws_aspect_cone_contains(x, z, y, fx, fz, fy, site->cos_q10, inner_m);
  if (inner) {
    slot->visible = 1;
    count(kVisibleKeep);
    return 0;
  }
  const bool full = psx_ws_aspect_cone_contains(x, z, y, fx, fz, fy, site->cos_q10, h);
  const bool hyst = psx_ws_aspect_cone_contains(x, z, y, fx, fz, fy, site->cos_q10, h + s_cone_hysteresis);
  if (!full && (!slot->visible || !hyst)) {
    slot->visible = 0;
    count(kOutsideReject);
    return 1;
  }
  if (site->queue_guard) {
    bool reject = false;
    uint8_t type = 0;
    if (object == 0) {
      reject = true;
    } else if (peek_ram_byte(object + s_cone_type_offset, &type) && type <= 31) {
      for (int q = 0; q < 3; ++q) {
        if (!((s_cone_queue_mask[q] >> type) & 1)) continue;
        if (s_cone_queue_cap[q] != 0 && s_cone_queue_addr[q] != 0) {
          const int64_t limit = std::max<int64_t>(int64_t(s_cone_queue_cap[q]) - s_cone_reserve, 0);
          reject = peek_u16(s_cone_queue_addr[q]) >= limit;
        }
        break;
      }
    }
    if (reject) {
      slot->visible = 0;
      count(kQueueReject);
      return 1;
    }
  }
  slot->visible = 1;
  count(full ? kGuardKeep : kHysteresisKeep);
  return 0;
}

int gpu_ws_get_aspect_cone_site_debug(uint32_t pc, uint64_t* out) {
  if (!out) return 0;
  const uint32_t key = pc & kPcMask;
  for (int32_t i = 0; i < s_cone_n; ++i) {
    if (s_cone[i].pc != key) continue;
    static_assert(1 + sizeof s_cone[i].counters / sizeof *out == GPU_WS_CONE_DEBUG_WORDS);
    out[0] = key | 0x80000000u;
    std::memcpy(out + 1, s_cone[i].counters, sizeof s_cone[i].counters);
    return 1;
  }
  return 0;
}

int psx_ws_is_signed_x_bound_site(uint32_t pc, uint32_t insn) {
  return find_site(s_signed, s_signed_n, pc, insn) ? 1 : 0;
}

void ws_cull_get_counters(WsCullCounters* out) {
  if (!out) return;
  out->nclip_rescues = s_nclip_rescues;
  out->angle_calls = s_angle_calls;
  out->angle_43_identity = s_angle_identity;
  out->angle_max_vanilla = s_angle_max_vanilla;
  out->angle_max_widened = s_angle_max_widened;
  std::memcpy(out->aspect_cone, s_cone_counters, sizeof s_cone_counters);
  std::memcpy(out->queue_highwater, s_cone_highwater, sizeof s_cone_highwater);
}

int ws_aspect_cone_state_used(void) {
  for (const ConeSlot& s : s_cone_state)
    if (s.object != 0) return 1;
  return 0;
}

// ---- View-cone mathematics ----

uint32_t psx_ws_widen_angle_q12(uint32_t angle, int32_t m) {
  if (m <= 0) return angle;
  if (angle == 0) return 0;
  if (angle >= 1024) return 1023;
  const double theta = angle * 2.0 * M_PI / 4096.0;
  const double widened = std::atan(std::tan(theta) * (m + 160.0) / 160.0) * 4096.0 / (2.0 * M_PI);
  return static_cast<uint32_t>(std::clamp<long>(std::lround(widened), 1, 1023));
}

int psx_ws_aspect_cone_contains(int32_t x, int32_t z, int32_t y, int32_t fx, int32_t fz, int32_t fy, int32_t cos_q10,
                                int32_t m) {
  if (cos_q10 <= 0 || cos_q10 >= 1024 || m < 0) return 0;
  const double u = std::hypot(double(fx), double(fz));
  if (u < 1.0) return 0;
  const double depth = (double(y) * fy + double(z) * fz + double(x) * fx) / 4096.0;
  if (depth <= 0) return 0;
  const double c = cos_q10 / 1024.0;
  const double r = depth * std::sqrt((1.0 - c * c) / (c * c));
  const double vertical = std::fabs((double(fy) * fz * z + double(fx) * fy * x - u * u * y) / (4096.0 * u));
  if (vertical > r) return 0;
  const double horizontal = std::fabs((double(x) * fz - double(z) * fx) / u);
  return horizontal <= r * (m + 160.0) / 160.0 ? 1 : 0;
}

}  // extern "C"
