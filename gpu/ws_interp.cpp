// The interpreter's widescreen sites: which rule of the widescreen layer an
// instruction at a site takes, in what order, with which operands; the
// automatic recognition caches; and the backdrop analysis that finds the
// scroll computations of a tile backdrop (a division by 10 of the camera
// position through MULT by 0x66666667) and the two bounds derived from it.
#include "gpu/ws_interp.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/core_util.h"
#include "core/cpu_state.h"
#include "core/dirty_ram.h"
#include "core/gte_gpu_hooks.h"
#include "core/interp_ws.h"
#include "core/memory.h"
#include "gpu/gpu_diag.h"
#include "gpu/gpu_widescreen.h"
#include "gpu/ws_config.h"
#include "gpu/ws_cull.h"
#include "gpu/ws_local_viewport.h"

extern "C" {
uint32_t g_ws_backdrop_lo = 0;
uint32_t g_ws_backdrop_hi = 0;
}

namespace {

inline uint32_t f_fn(uint32_t w) { return w & 63; }
inline uint32_t f_op(uint32_t w) { return w >> 26; }
inline int32_t f_simm(uint32_t w) { return static_cast<int16_t>(w & 0xFFFF); }

// One cached verdict per PC slot, valid while PC, code generation and word
// all still match.
struct CacheEntry {
  uint32_t pc, gen, word;
  uint8_t valid, flag;
  uint16_t magnitude;
};
enum { kCacheSlots = 8192 };
CacheEntry *s_cull_cache = nullptr;
CacheEntry *s_bltz_cache = nullptr;
CacheEntry *s_bd_cache = nullptr;
uint64_t s_analyses = 0;

CacheEntry *cache_slot(CacheEntry *&table, uint32_t pc) {
  if (!table) table = static_cast<CacheEntry *>(std::calloc(kCacheSlots, sizeof(CacheEntry)));
  if (!table) return nullptr;
  return &table[(pc >> 2) & (kCacheSlots - 1)];
}

uint32_t ram_word_at(uint32_t phys) {
  const uint8_t *ram = memory_get_ram_ptr();
  const uint8_t *p = ram + (phys & g_psx_ram_mask & ~3u);
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Gathers the RAM words from phys - before to phys + after (inclusive),
// clipped to RAM; the PC's index goes to *index. 0 words outside RAM.
int32_t gather(uint32_t pc, uint32_t before, uint32_t after, uint32_t *out, int32_t cap, int32_t *index) {
  const uint32_t phys = pc & 0x1FFFFFFCu;
  if (phys >= g_psx_ram_size) return 0;
  const uint32_t lo = phys >= before ? phys - before : 0;
  uint32_t hi = phys + after;
  if (hi + 4 > g_psx_ram_size) hi = g_psx_ram_size - 4;
  int32_t n = 0;
  for (uint32_t a = lo; a <= hi && n < cap; a += 4) out[n++] = ram_word_at(a);
  *index = static_cast<int32_t>((phys - lo) / 4);
  return n;
}

uint32_t word_at_pc(uint32_t pc) {
  const uint32_t phys = pc & 0x1FFFFFFCu;
  return phys < g_psx_ram_size ? ram_word_at(phys) : 0xFFFFFFFFu;
}

template <class Analyse>
int cached(CacheEntry *&table, uint32_t pc, uint16_t *magnitude, Analyse analyse) {
  CacheEntry *e = cache_slot(table, pc);
  const uint32_t word = word_at_pc(pc);
  const uint32_t key = pc & 0x1FFFFFFFu;
  if (e && e->valid && e->pc == key && e->gen == g_dirty_ram_code_gen && e->word == word) {
    if (magnitude) *magnitude = e->magnitude;
    return e->flag;
  }
  ++s_analyses;
  uint16_t mag = 0;
  const int flag = analyse(&mag);
  if (e) *e = CacheEntry{key, g_dirty_ram_code_gen, word, 1, static_cast<uint8_t>(flag), mag};
  if (magnitude) *magnitude = mag;
  return flag;
}

bool margin_positive() { return psx_ws_x_margin() > 0; }

// ---- Backdrop analysis helpers ----

bool is_jump(uint32_t w) { return f_op(w) == 2; }
bool is_cond_branch(uint32_t w) { return f_op(w) == 1 || (f_op(w) >= 4 && f_op(w) <= 7); }
bool is_jal_or_jalr(uint32_t w) { return f_op(w) == 3 || (f_op(w) == 0 && f_fn(w) == 0x09); }
// J, JAL, BEQ, BNE, BLEZ, BGTZ, REGIMM, JR, JALR.
bool is_transfer(uint32_t w) {
  const uint32_t op = f_op(w);
  return (op >= 1 && op <= 7) || (op == 0 && (f_fn(w) == 0x08 || f_fn(w) == 0x09));
}

// The register an instruction defines for the backward walk (-1 for none).
int dest_of(uint32_t w) {
  const uint32_t op = f_op(w);
  if (op == 0) {
    const uint32_t fn = f_fn(w);
    if (fn == 0x10 || fn == 0x12 || fn < 8 || fn == 0x09 || (fn >= 0x20 && fn <= 0x2B))
      return static_cast<int>(f_rd(w));
    return -1;
  }
  if ((op >= 0x08 && op <= 0x0F) || (op >= 0x20 && op <= 0x26)) return static_cast<int>(f_rt(w));
  if ((op == 0x10 || op == 0x12) && f_rs(w) < 3) return static_cast<int>(f_rt(w));
  if (op == 3) return 31;
  return -1;
}

bool is_move_with_zero(uint32_t w, uint32_t *other) {
  if (f_op(w) != 0 || (f_fn(w) != 0x21 && f_fn(w) != 0x25)) return false;
  if (f_rs(w) == 0) {
    *other = f_rt(w);
    return true;
  }
  if (f_rt(w) == 0) {
    *other = f_rs(w);
    return true;
  }
  return false;
}

// Finds the defining instruction of reg before index i, following one join
// around a J. Returns its index, or -1 (failure).
int32_t find_definition(const uint32_t *words, int32_t i, int32_t lo, uint32_t reg, int32_t *depth) {
  while (true) {
    const int32_t k = i - 1;
    if (k < lo) return -1;
    if (k - 1 > lo && is_jump(words[k - 1])) {
      // Only a branch to index i reaches it: follow that branch's path.
      int32_t found = -1, hits = 0;
      for (int32_t j = lo; j <= i - 3; ++j) {
        if (is_cond_branch(words[j]) && f_simm(words[j]) == i - 1 - j) {
          found = j;
          ++hits;
        }
      }
      if (hits != 1 || *depth <= 1) return -1;
      --*depth;
      i = found + 2;
      continue;
    }
    const uint32_t w = words[k];
    if (is_jal_or_jalr(w) && !(reg >= 16 && reg <= 23)) return -1;
    if (dest_of(w) == static_cast<int>(reg) && !is_jal_or_jalr(w)) return k;
    i = k;
  }
}

}  // namespace

extern "C" {

int psx_ws_bd_constant(const uint32_t *words, int32_t i, int32_t lo, uint32_t reg, int32_t depth, uint32_t *out) {
  if (reg == 0) {
    if (out) *out = 0;
    return 1;
  }
  if (depth <= 0 || !words) return 0;
  const int32_t k = find_definition(words, i, lo, reg, &depth);
  if (k < 0) return 0;
  const uint32_t w = words[k];
  uint32_t base = 0, other = 0;
  switch (f_op(w)) {
    case 0x0F: base = (w & 0xFFFF) << 16; break;
    case 0x09:
      if (!psx_ws_bd_constant(words, k, lo, f_rs(w), depth - 1, &base)) return 0;
      base += static_cast<uint32_t>(f_simm(w));
      break;
    case 0x0D:
      if (!psx_ws_bd_constant(words, k, lo, f_rs(w), depth - 1, &base)) return 0;
      base |= w & 0xFFFF;
      break;
    default:
      if (!is_move_with_zero(w, &other) || !psx_ws_bd_constant(words, k, lo, other, depth - 1, &base)) return 0;
      break;
  }
  if (out) *out = base;
  return 1;
}

int psx_ws_bd_camera(const uint32_t *words, int32_t i, int32_t lo, uint32_t reg, int32_t depth) {
  if (reg == 0 || depth <= 0 || !words) return 0;
  const int32_t k = find_definition(words, i, lo, reg, &depth);
  if (k < 0) return 0;
  const uint32_t w = words[k];
  const uint32_t op = f_op(w);
  if (op == 0x21 || op == 0x25) {
    uint32_t base = 0;
    return psx_ws_bd_constant(words, k, lo, f_rs(w), 4, &base) && base + static_cast<uint32_t>(f_simm(w)) == 0x1F800176u
               ? 1
               : 0;
  }
  if (op == 0x08 || op == 0x09) return psx_ws_bd_camera(words, k, lo, f_rs(w), depth - 1);
  uint32_t other = 0;
  if (is_move_with_zero(w, &other) && f_fn(w) == 0x25) return psx_ws_bd_camera(words, k, lo, other, depth - 1);
  if (op == 0 && (f_fn(w) == 0x21 || f_fn(w) == 0x23)) {
    if (psx_ws_bd_camera(words, k, lo, f_rs(w), depth - 1)) return 1;
    return f_fn(w) == 0x21 && psx_ws_bd_camera(words, k, lo, f_rt(w), depth - 1) ? 1 : 0;
  }
  return 0;
}

}  // extern "C"

namespace {

struct BdRecord {
  int32_t index;
  int kind;
  uint32_t magnitude;
};

// The scan after the SRA at index s with quotient register q; adds the two
// sites' records. False when the order is abandoned.
bool scan_sites(const uint32_t *words, int32_t n, int32_t s, uint32_t q, BdRecord *records, int32_t *count) {
  int32_t sites = 0, site_index[2] = {-1, -1};
  int32_t adjust[2] = {0, 0};
  int32_t R = -1;
  int32_t limit = s + 8;
  for (int32_t k = s + 1; k <= limit && k < n; ++k) {
    const uint32_t w = words[k];
    const uint32_t op = f_op(w);
    if (op == 3 || (op >= 1 && op <= 7) || (op == 0 && (f_fn(w) == 0x08 || f_fn(w) == 0x09))) break;
    if (op == 2) {
      limit = std::min(limit, k + 1);
      continue;
    }
    uint32_t other = 0;
    const bool move = is_move_with_zero(w, &other);
    if (move && other == q) {
      const uint32_t r = f_rd(w);
      if (r == q) break;
      if (sites == 0) {
        const bool skip = k + 5 < n && words[k + 1] == ((q << 16) | (q << 11) | (16u << 6)) &&
                          words[k + 2] == ((1u << 26) | (q << 21) | (1u << 16) | 3u) && f_op(words[k + 3]) == 0x09 &&
                          f_rs(words[k + 3]) == r && f_rt(words[k + 3]) == q && words[k + 4] == ((r << 11) | 0x21u) &&
                          words[k + 5] == words[k + 3];
        if (skip) {
          limit = k + 13;
          k += 5;
          continue;
        }
        site_index[0] = k;
        adjust[0] = 0;
        R = static_cast<int32_t>(r);
        sites = 1;
        continue;
      }
      if (static_cast<int32_t>(r) == R) break;
      site_index[1] = k;
      adjust[1] = 0;
      sites = 2;
      break;
    }
    if (op == 0 && ((f_fn(w) == 0x21 && f_rs(w) != 0 && f_rt(w) != 0 && (f_rs(w) == q || f_rt(w) == q)) ||
                    (f_fn(w) == 0x23 && (f_rs(w) == q || f_rt(w) == q)))) {
      if (sites > 0) break;
      q = f_rd(w);
      continue;
    }
    if ((op == 0x08 || op == 0x09) && f_rs(w) == q) {
      if (sites == 0) {
        if (f_rt(w) == q) return false;
        site_index[0] = k;
        adjust[0] = f_simm(w);
        R = static_cast<int32_t>(f_rt(w));
        sites = 1;
        continue;
      }
      if (static_cast<int32_t>(f_rt(w)) == R) break;
      site_index[1] = k;
      adjust[1] = f_simm(w);
      sites = 2;
      break;
    }
    const int d = dest_of(w);
    const bool special = op == 0, immediate = op >= 0x08 && op <= 0x0F;
    if ((special || immediate) && d >= 0 && (static_cast<uint32_t>(d) == q || d == R)) break;
  }
  if (sites != 2) return true;
  const int32_t delta = adjust[1] - adjust[0];
  if (delta == 0) return true;
  const uint32_t mag = static_cast<uint32_t>(std::abs(delta));
  const int kinds[2] = {delta <= 0 ? 2 : 1, delta > 0 ? 2 : 1};
  for (int i = 0; i < 2; ++i) {
    bool known = false;
    for (int32_t r = 0; r < *count; ++r) known = known || records[r].index == site_index[i];
    if (!known && *count < 32) records[(*count)++] = BdRecord{site_index[i], kinds[i], mag};
  }
  return true;
}

// Tries one operand order of the MULT at j; true when it produced both sites.
bool try_order(const uint32_t *words, int32_t n, int32_t j, uint32_t constant_reg, uint32_t camera_reg,
               BdRecord *records, int32_t *count) {
  const int32_t lo = std::max(0, j - 48);
  uint32_t value = 0;
  if (!psx_ws_bd_constant(words, j, lo, constant_reg, 4, &value) || value != 0x66666667u) return false;
  if (!psx_ws_bd_camera(words, j, lo, camera_reg, 8) || j + 1 >= n) return false;
  int32_t x = -1, s = -1;
  for (int32_t k = j + 1; k <= j + 16 && k < n; ++k) {
    const uint32_t w = words[k];
    if (is_transfer(w)) return false;
    if (x < 0 && f_op(w) == 0 && f_fn(w) == 0x10) {
      x = static_cast<int32_t>(f_rd(w));
    } else if (x >= 0 && f_op(w) == 0 && f_fn(w) == 0x03 && f_rt(w) == static_cast<uint32_t>(x) &&
               ((w >> 6) & 31) == 5) {
      s = k;
      break;
    }
  }
  if (s < 0) return false;
  const int32_t before = *count;
  if (!scan_sites(words, n, s, f_rd(words[s]), records, count)) return false;
  return *count > before;
}

}  // namespace

extern "C" {

int ws_backdrop_analyse(const uint32_t *words, int32_t n, int32_t p, uint32_t *magnitude) {
  BdRecord records[32];
  int32_t count = 0;
  for (int32_t j = 0; j < n; ++j) {
    const uint32_t w = words[j];
    if (f_op(w) != 0 || f_fn(w) != 0x18 || f_rs(w) == f_rt(w)) continue;
    if (!try_order(words, n, j, f_rs(w), f_rt(w), records, &count))
      try_order(words, n, j, f_rt(w), f_rs(w), records, &count);
  }
  for (int32_t r = 0; r < count; ++r) {
    if (records[r].index == p) {
      if (magnitude) *magnitude = records[r].magnitude;
      return records[r].kind;
    }
  }
  if (magnitude) *magnitude = 0;
  return 0;
}

int ws_backdrop_site_kind(uint32_t pc, uint32_t *magnitude) {
  uint16_t mag = 0;
  const int kind = cached(s_bd_cache, pc, &mag, [&](uint16_t *m) {
    uint32_t window[258];
    int32_t index = 0;
    const int32_t n = gather(pc, 512, 516, window, 258, &index);
    uint32_t found = 0;
    const int k = n > 0 ? ws_backdrop_analyse(window, n, index, &found) : 0;
    *m = static_cast<uint16_t>(found);
    return k;
  });
  if (magnitude) *magnitude = mag;
  return kind;
}

int ws_cull_site(uint32_t pc) {
  return cached(s_cull_cache, pc, nullptr, [&](uint16_t *) {
    uint32_t window[257];
    int32_t index = 0;
    const int32_t n = gather(pc, 512, 512, window, 257, &index);
    return psx_ws_func_has_screen_cull(window, n);
  });
}

namespace {
int auto_bltz_site(uint32_t pc) {
  return cached(s_bltz_cache, pc, nullptr, [&](uint16_t *) {
    uint32_t window[257];
    int32_t index = 0;
    const int32_t n = gather(pc, 512, 512, window, 257, &index);
    return psx_ws_func_has_screen_cull(window, n) && psx_ws_cull_bltz_at(window, n, index) ? 1 : 0;
  });
}

// Applies a backdrop site at ADDI, ADDIU, ADDU or OR; true when it did.
bool backdrop_apply(CPUState *cpu, uint32_t pc, uint32_t w, uint32_t a, uint32_t b) {
  uint32_t mag = 0;
  const int kind = ws_backdrop_site_kind(pc, &mag);
  if (kind != 1 && kind != 2) return false;
  uint32_t *r = cpu->gpr;
  const bool immediate = f_op(w) != 0;
  const uint32_t dest = immediate ? f_rt(w) : f_rd(w);
  const uint32_t base = immediate ? a + static_cast<uint32_t>(f_simm(w)) : (f_rt(w) != 0 ? b : a);
  g_ws_bd_from_interp = 1;
  const int32_t value = psx_ws_backdrop_value(static_cast<int32_t>(base), kind == 2, static_cast<int32_t>(mag));
  if (dest) r[dest] = static_cast<uint32_t>(value);
  const int32_t extent = static_cast<int16_t>(r[23] & 0xFFFF);
  const int32_t camera = static_cast<int16_t>(cpu->read_word(0x1F800174u) >> 16);
  const uint32_t count_addr = r[16] + 3;
  const int32_t count = static_cast<int32_t>((cpu->read_word(count_addr & ~3u) >> ((count_addr & 3) * 8)) & 0xFF);
  psx_ws_backdrop_ring_note(pc, kind, static_cast<int32_t>(mag), static_cast<int32_t>(base), value, extent, camera,
                            count, r[20], r[16]);
  if (extent >= 1 && extent <= 256) {
    const uint32_t word = cpu->read_word(r[20] + 4 * static_cast<uint32_t>(extent));
    g_ws_backdrop_lo = r[20];
    g_ws_backdrop_hi = r[20] + word + 1024;
  }
  return true;
}
}  // namespace

uint64_t ws_interp_analyses(void) { return s_analyses; }

uint32_t sxy_fold_word(uint32_t offset) {
  if (offset > 0x7FFFFFu) return 0xFFFFFFFFu;
  return ram_word_at(offset & g_psx_ram_mask);
}

uint32_t ws_clip_edge_load(uint32_t pc, uint32_t value) {
  if (!psx_ws_is_cull_clip_edge_x_load_site(pc, nullptr)) return value;
  return static_cast<uint32_t>(psx_ws_clip_edge_x(static_cast<int32_t>(value), psx_ws_clip_edge_width()));
}

int ws_branch_keep(uint32_t pc, int taken) {
  if (taken && margin_positive() && psx_ws_is_cull_branch_keep_site(pc)) return 0;
  return taken;
}

int ws_interp_bltz_taken(uint32_t pc, uint32_t word, uint32_t value) {
  const int32_t v = static_cast<int32_t>(value);
  int taken;
  if (psx_ws_is_cull_bltz_site(pc)) taken = static_cast<int>(psx_ws_cull_bltz(v));
  else if (psx_ws_is_cull_screen_x_site(pc, nullptr)) taken = static_cast<int>(psx_ws_cull_bltz_hi(v));
  else {
    taken = v < 0;
    if (psx_ws_auto_cull_on() && auto_bltz_site(pc)) taken = static_cast<int>(psx_ws_cull_bltz(v));
  }
  taken = ws_branch_keep(pc, taken);
  return psx_ws_nclip_branch(pc, word, v, psx_ws_masked_reject_site(pc, word, value, taken));
}

void interp_ws_alu(CPUState *cpu, uint32_t pc, uint32_t w, uint32_t a, uint32_t b) {
  uint32_t *r = cpu->gpr;
  const uint32_t op = f_op(w), rs = f_rs(w), rt = f_rt(w);
  const uint32_t imm = w & 0xFFFF;
  const int32_t simm = f_simm(w);
  uint32_t out = 0;
  if (op == 0) {
    const uint32_t rd = f_rd(w);
    if (rd == 0) return;
    uint32_t &dst = r[rd];
    // clang-format off
    switch (f_fn(w)) {
      case 0x2A:  // SLT
        if (psx_ws_cull_scale_site(pc, w, a, b, &out) || psx_ws_aspect_cone_site(r, pc, w, dst, &out) ||
            psx_ws_cull_keep_site(pc, w, dst, &out))
          dst = out;
        return;
      case 0x2B:  // SLTU
        if (psx_ws_cull_packed_x_site(pc, w, a, b, &out) || psx_ws_cull_scale_site(pc, w, a, b, &out) ||
            psx_ws_cull_keep_site(pc, w, dst, &out))
          dst = out;
        else if (psx_ws_is_cull_screen_x_site(pc, nullptr))
          dst = psx_ws_cull_sltu_band(a, b);
        return;
      case 0x22: case 0x23:  // SUB, SUBU
        if (rs == 0 && psx_ws_is_cull_negsub_site(pc)) dst = 0u - b - static_cast<uint32_t>(psx_ws_x_margin());
        return;
      case 0x24:  // AND
        if (g_psx_ws_sxy_cull_n > 0) {
          const uint32_t vreg = psx_ws_sxy_cull_vertex_reg(pc, w, sxy_fold_word);
          if (vreg) {
            const uint32_t vertex = vreg == rs ? a : (vreg == rt ? b : r[vreg]);
            const uint32_t other = vreg == rs ? b : a;
            dst = psx_ws_cull_sxy_and(other, vertex);
          }
        }
        return;
      case 0x21: case 0x25:  // ADDU, OR
        if (psx_ws_backdrop_preload()) backdrop_apply(cpu, pc, w, a, b);
        return;
      default:
        return;
    }
    // clang-format on
  }
  if (rt == 0) return;
  uint32_t &dst = r[rt];
  // clang-format off
  switch (op) {
    case 0x08: case 0x09:  // ADDI, ADDIU
      if (psx_ws_angle_site(pc, w, &out)) {
        dst = out;
      } else if (op == 0x09 && rs == 0 && psx_ws_is_signed_x_bound_site(pc, w)) {
        dst = static_cast<uint32_t>(psx_ws_screen_x_bound(simm));
      } else if (psx_ws_is_cull_bias_lower_site(pc)) {
        dst = a + static_cast<uint32_t>(simm) - static_cast<uint32_t>(psx_ws_activation_margin());
      } else if (psx_ws_is_cull_bias_site(pc)) {
        dst = a + static_cast<uint32_t>(simm) + static_cast<uint32_t>(psx_ws_activation_margin());
      } else if (psx_ws_backdrop_preload()) {
        backdrop_apply(cpu, pc, w, a, b);
      }
      return;
    case 0x0A:  // SLTI
      if (psx_ws_aspect_cone_site(r, pc, w, dst, &out) || psx_ws_cull_keep_site(pc, w, dst, &out)) {
        dst = out;
      } else if (psx_ws_is_cull_depth_site(pc)) {
        dst = static_cast<int32_t>(a) < psx_ws_depth_bound(simm) ? 1 : 0;
      } else if (imm == 0 && psx_ws_is_cull_screen_x_site(pc, nullptr)) {
        dst = psx_ws_cull_bltz_hi(static_cast<int32_t>(a));
      } else if (psx_ws_is_cull_slti_lower_site(pc)) {
        dst = psx_ws_cull_slti_lower(static_cast<int32_t>(a), imm);
      } else if (psx_ws_is_cull_slti_site(pc) ||
                 (psx_ws_auto_cull_on() && psx_ws_is_cull_w_imm(imm) && ws_cull_site(pc))) {
        dst = psx_ws_cull_slti(static_cast<int32_t>(a), imm);
      }
      return;
    case 0x0B:  // SLTIU
      if (psx_ws_cull_keep_site(pc, w, dst, &out)) {
        dst = out;
      } else if (psx_ws_is_cull_depth_site(pc)) {
        dst = a < static_cast<uint32_t>(psx_ws_depth_bound(simm)) ? 1 : 0;
      } else if (psx_ws_is_cull_vxrange_site(pc)) {
        dst = psx_ws_cull_vxrange(a & 0xFFFF, imm);
      } else if (psx_ws_is_cull_range_site(pc)) {
        dst = a < static_cast<uint32_t>(simm) + 2 * static_cast<uint32_t>(psx_ws_activation_margin()) ? 1 : 0;
      } else if (psx_ws_is_cull_screen_x_site(pc, nullptr) ||
                 (psx_ws_auto_cull_on() && psx_ws_is_cull_w_imm(imm) && ws_cull_site(pc))) {
        dst = psx_ws_cull_sltiu(a, imm);
      }
      return;
    case 0x0D:  // ORI
      if (rs == 0 && psx_ws_is_signed_x_bound_site(pc, w)) dst = static_cast<uint32_t>(psx_ws_screen_x_bound(imm));
      return;
    case 0x0F:  // LUI
      if (psx_ws_is_signed_x_bound_site(pc, w))
        dst = static_cast<uint32_t>(psx_ws_player_x_bound(static_cast<int32_t>(imm << 16)));
      else if (psx_ws_is_cull_screen_x_site(pc, nullptr))
        dst = psx_ws_cull_lui_hi(imm);
      return;
    default:
      return;
  }
  // clang-format on
}

int interp_ws_branch(CPUState *cpu, uint32_t pc, uint32_t w, int taken) {
  const uint32_t *r = cpu->gpr;
  const uint32_t op = f_op(w);
  const uint32_t value = r[f_rs(w)];
  if (op == 0x01) {
    const uint32_t kind = f_rt(w);
    if (kind == 0) return ws_interp_bltz_taken(pc, w, value);
    if (kind == 1)
      taken = psx_ws_is_cull_bgez_site(pc) ? static_cast<int>(psx_ws_cull_bgez(static_cast<int32_t>(value)))
                                           : static_cast<int32_t>(value) >= 0;
    taken = ws_branch_keep(pc, taken);
    taken = psx_ws_masked_reject_site(pc, w, value, taken);
    return psx_ws_nclip_branch(pc, w, static_cast<int32_t>(value), taken);
  }
  taken = ws_branch_keep(pc, taken);
  if (op == 0x05) return psx_ws_masked_reject_site(pc, w, value, taken);
  if (op == 0x06 || op == 0x07) return psx_ws_nclip_branch(pc, w, static_cast<int32_t>(value), taken);
  return taken;
}

uint32_t interp_ws_load(uint32_t pc, uint32_t w, uint32_t value) {
  if (f_op(w) == 0x23) {
    if (psx_ws_is_local_viewport_width_site(pc))
      return static_cast<uint32_t>(psx_ws_local_viewport_width(static_cast<int32_t>(value)));
    if (psx_ws_is_cull_plane_nx_site(pc)) return static_cast<uint32_t>(psx_ws_plane_nx(static_cast<int32_t>(value)));
    if (psx_ws_is_cull_xclip_load_site(pc))
      return static_cast<uint32_t>(psx_ws_xclip_bound(static_cast<int32_t>(value)));
  }
  return ws_clip_edge_load(pc, value);
}

uint32_t interp_ws_store_half(uint32_t pc, uint32_t value) {
  if (!psx_ws_is_backdrop_site(pc)) return value;
  return static_cast<uint32_t>(psx_ws_backdrop_x(static_cast<int32_t>(value)));
}

void gpu_fill_machine_ws_hooks(void) {
  g_ws_site_hooks.alu = interp_ws_alu;
  g_ws_site_hooks.branch = interp_ws_branch;
  g_ws_site_hooks.load = interp_ws_load;
  g_ws_site_hooks.store_half = interp_ws_store_half;
  g_ws_site_hooks.bltz_taken = ws_interp_bltz_taken;
  g_gte_gpu_hooks.present_native_43 = gpu_ws_present_native_43;
  g_gte_gpu_hooks.note_gte_sxy = gpu_ws_note_gte_sxy;
  g_gte_gpu_hooks.note_gte_project = psx_ws_note_gte_project;
  g_gte_gpu_hooks.render_projective_enabled = gpu_render_projective_enabled;
  g_gte_gpu_hooks.precise_nclip_enabled = gpu_ws_precise_nclip_enabled;
  g_gte_gpu_hooks.pgxp_rederive_enable = gpu_pgxp_rederive_enable;
  g_gte_gpu_hooks.texture_correction_set = gpu_texture_correction_set;
}

}  // extern "C"
