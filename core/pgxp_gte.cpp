// Precision tracking of GTE operations: the coprocessor transfers, register
// writes, command ends, a precise MVMVA and the screen FIFO, and the answers
// the renderer and NCLIP ask for (precise vertices, words, projections).
#include <cmath>
#include <cstring>

#include "core/gte_projection.h"
#include "core/pgxp.h"
#include "core/pgxp_internal.h"

namespace Kelvantor::Pgxp {
namespace {

void copy_sxy2_to_sxyp() { s_gte[15] = s_gte[14]; }

void scalar_copy_if(PGXPScalar& dst, const PGXPScalar& src, uint32_t value) {
  if (current(src) && src.native == value) dst = src;
  else dst.generation = 0;
}

// One axis of the band test; d is precise - native × 65536.
bool in_band(int64_t d, int32_t native, uint32_t half, bool off_grid, int64_t precise) {
  if (off_grid) return d > -65536 && d < 131072;
  if (!s_preserve_projection || !canonical_half(half)) return (precise >> 16) == native;
  return d >= -0x3FFFF && d <= 0x4FFFF;
}

double axis_error(int64_t d, bool off_grid) {
  const double e = static_cast<double>(d) / 65536.0;
  if (!off_grid) return std::fabs(e);
  if (e < 0) return -e;
  if (e > 1) return e - 1;
  return 0;
}

// A matrix element, a vector component or a register half as a precise
// value when its shadow vouches for the native element e.
bool precise_half(const PGXPValue& s, bool high, int32_t e, double* out) {
  const uint16_t valid = high ? kPgxpY : kPgxpX;
  const uint16_t grid = high ? kPgxpYOffGrid : kPgxpXOffGrid;
  if (!current(s) || !(s.flags & valid)) return false;
  const int32_t native = high ? half_hi(s.value) : half_lo(s.value);
  if (native != e) return false;
  const int64_t p = high ? s.y : s.x;
  const double v = static_cast<double>(p) / 65536.0;
  if (s.flags & grid) {
    if (!(v - e > -1 && v - e < 2)) return false;
  } else if ((p >> 16) != e) {
    return false;
  }
  *out = v;
  return true;
}

// A 16-bit quantity held in a register (scalar first, then the shadow).
bool register_quantity(const PGXPScalar& sc, const PGXPValue& s, uint32_t value, double* out) {
  if (current(sc) && sc.native == value) {
    *out = sc.value;
    return true;
  }
  if (current(s) && s.value == value && (s.flags & 3) == 3 && s.y == static_cast<int32_t>(value & 0xFFFF0000u)) {
    double v = s.x / 65536.0;
    if (value >= 0x8000u && value <= 0xFFFFu) v += 65536.0;
    *out = v;
    return true;
  }
  return false;
}

int vertex_impl(uint32_t address, uint32_t word, int32_t gx, int32_t gy, int32_t* ox, int32_t* oy, uint16_t* odepth,
                bool count) {
  auto bump = [&](int stat) {
    if (count) ++s_stats[stat];
  };
  bump(kPgxpStatVertexQueries);
  int source = 0;
  int64_t px = 0, py = 0;
  uint16_t depth = 0, flags = 0;
  bool native_only = false;
  if (s_enabled) {
    if (const PGXPValue* m = pgxp_ptr(address)) {
      if (current(*m) && (m->flags & (kPgxpX | kPgxpY))) {
        if ((m->flags & 3) == 3 && m->value == word) {
          source = 2;
          px = m->x;
          py = m->y;
          flags = m->flags;
          depth = (m->flags & kPgxpDepth) ? static_cast<uint16_t>(m->z) : 0;
        } else {
          bump(kPgxpStatIncomplete);
          if (!s_position_fallback) native_only = true;
        }
      }
    }
  }
  if (!source && !native_only && s_position_fallback) {
    int32_t cx = 0, cy = 0;
    const int found =
        count ? gte_geometry_correction_lookup(word, &cx, &cy) : gte_geometry_correction_lookup_probe(word, &cx, &cy);
    if (found) {
      source = 1;
      px = cx;
      py = cy;
    }
  }
  int verdict = 1;
  if (source) {
    // The GPU may read an 11-bit coordinate whose 16-bit half wrapped.
    const uint32_t lo = word & 0xFFFF, hi = word >> 16;
    const int32_t lo11 = sign11(lo), hi11 = sign11(hi);
    const uint32_t lo_top = (lo >> 11) & 0x1F, hi_top = (hi >> 11) & 0x1F;
    if (gx == lo11 && gx != half_lo(word) && lo_top != 0 && lo_top != 0x1F) px += int64_t(gx - half_lo(word)) * 65536;
    if (gy == hi11 && gy != half_hi(word) && hi_top != 0 && hi_top != 0x1F) py += int64_t(gy - half_hi(word)) * 65536;
    verdict = pgxp_accept(static_cast<int32_t>(px), static_cast<int32_t>(py), gx, gy, word, flags);
    if (verdict == 0) {
      bump(source == 2 ? kPgxpStatFromShadow : kPgxpStatFromCache);
      if (depth) bump(kPgxpStatAcceptedWithDepth);
      if (ox) *ox = static_cast<int32_t>(px);
      if (oy) *oy = static_cast<int32_t>(py);
      if (odepth) *odepth = depth;
      return source;
    }
    if (verdict == 1) {
      bump(kPgxpStatBandRejected);
      depth = 0;
    } else {
      bump(kPgxpStatToleranceRejected);
      if (depth) bump(kPgxpStatToleranceWithDepth);
    }
  }
  bump(kPgxpStatNative);
  if (ox) *ox = gx * 65536;
  if (oy) *oy = gy * 65536;
  if (odepth) *odepth = depth;
  return 0;
}

}  // namespace
}  // namespace Kelvantor::Pgxp

using namespace Kelvantor::Pgxp;

extern "C" {

// ---- Transfers ----

void psx_pgxp_cop2(CPUState*, uint32_t w, uint32_t value, uint32_t address) {
  if (!g_pgxp_active) return;
  const uint32_t op = w >> 26, rt = rt_of(w), rd = rd_of(w);
  if (op == 0x12) {
    switch ((w >> 21) & 31) {
      case 0:  // MFC2
        if (rt == 0) return;
        s_gpr[rt] = copy_validated(s_gte[rd], value);
        if (s_cpu_mode) scalar_copy_if(s_gpr_s[rt], s_gte_s[rd], value);
        else s_gpr_s[rt].generation = 0;
        return;
      case 2:  // CFC2
        if (rt == 0) return;
        if (s_cpu_mode) {
          s_gpr[rt] = copy_validated(s_gtc[rd], value);
          scalar_copy_if(s_gpr_s[rt], s_gtc_s[rd], value);
        } else {
          s_gpr[rt] = no_precision(value);
          s_gpr_s[rt].generation = 0;
        }
        return;
      case 4: {  // MTC2
        s_gte[rd] = rt == 0 ? no_precision(value) : copy_validated(s_gpr[rt], value);
        const PGXPScalar& sc = s_gpr_s[rt];
        const int32_t v = static_cast<int32_t>(value);
        if (rd >= 8 && rd <= 11 && s_cpu_mode && rt != 0 && current(sc) && sc.native == value && v >= -32768 &&
            v <= 32767)
          s_gte_s[rd] = sc;
        else s_gte_s[rd].generation = 0;
        if (rd == 15) s_gte[14] = s_gte[15];
        if (rd == 14) copy_sxy2_to_sxyp();
        return;
      }
      case 6:  // CTC2
        if (s_cpu_mode) {
          s_gtc[rd] = rt == 0 ? no_precision(value) : copy_validated(s_gpr[rt], value);
          if (rt == 0) s_gtc_s[rd].generation = 0;
          else scalar_copy_if(s_gtc_s[rd], s_gpr_s[rt], value);
        } else {
          s_gtc[rd] = no_precision(value);
          s_gtc_s[rd].generation = 0;
        }
        return;
      default: return;
    }
  }
  if (op == 0x32) {  // LWC2
    const PGXPValue* peek = pgxp_ptr(address & ~3u);
    if (peek && current(*peek)) {
      PGXPValue* m = pgxp_ptr_w(address & ~3u);
      validate(*m, value);
      s_gte[rt] = *m;
    } else {
      s_gte[rt] = no_precision(value);
    }
    s_gte_s[rt].generation = 0;
    if (rt == 15) s_gte[14] = s_gte[15];
    if (rt == 14) copy_sxy2_to_sxyp();
    return;
  }
  if (op == 0x3A) {  // SWC2
    PGXPValue* m = pgxp_ptr_w(address & ~3u);
    if (!m) return;
    if (current(s_gte[rt])) {
      validate(s_gte[rt], value);
      *m = s_gte[rt];
    } else {
      *m = no_precision(value);
    }
    note_store(address, value, 58, int(rt), &s_gte[rt], m);
  }
}

void pgxp_gte_reg_written(uint32_t reg, uint32_t value) {
  if (!g_pgxp_active || reg > 31) return;
  if (reg == 15) {
    s_gte[12] = s_gte[13];
    s_gte[13] = s_gte[14];
    s_gte[14] = no_precision(value);
    copy_sxy2_to_sxyp();
    return;
  }
  s_gte[reg] = no_precision(value);
  if (reg == 14) copy_sxy2_to_sxyp();
}

void pgxp_gte_op_end(uint32_t opcode) {
  if (!g_pgxp_active) return;
  s_gte_s[24].generation = 0;
  if (opcode == 0x06 || opcode == 0x12 || opcode == 0x2D || opcode == 0x2E) return;
  for (int r = 8; r <= 11; ++r) s_gte_s[r].generation = 0;
  for (int r = 25; r <= 27; ++r) s_gte_s[r].generation = 0;
}

void pgxp_gte_mvmva(const GteMvmvaRecord* rec) {
  if (!g_pgxp_active || !rec) return;
  // The IR inputs of v = 3 as they were before the command.
  PGXPValue ir_before[3];
  PGXPScalar ir_scalar_before[3];
  for (int k = 0; k < 3; ++k) {
    ir_before[k] = s_gte[9 + k];
    ir_scalar_before[k] = s_gte_s[9 + k];
  }
  for (int k = 0; k < 3; ++k) {
    s_gte[9 + k] = no_precision(static_cast<uint32_t>(rec->ir[k]));
    s_gte[25 + k] = no_precision(static_cast<uint32_t>(rec->mac[k]));
    s_gte_s[9 + k].generation = 0;
    s_gte_s[25 + k].generation = 0;
  }
  if (!s_cpu_mode || rec->mx > 2 || rec->cv == 2) return;
  bool any = false;
  double m[9], v[3], t[3];
  const int base = int(rec->mx) * 8;
  for (int i = 0; i < 9; ++i) {
    const PGXPValue& s = s_gtc[base + i / 2];
    if (precise_half(s, (i & 1) != 0, rec->matrix[i], &m[i])) any = true;
    else m[i] = rec->matrix[i];
  }
  for (int k = 0; k < 3; ++k) {
    bool got = false;
    if (rec->v <= 2) {
      const int r = k < 2 ? int(2 * rec->v) : int(2 * rec->v + 1);
      got = precise_half(s_gte[r], k == 1, rec->vector[k], &v[k]);
    } else {
      got = register_quantity(ir_scalar_before[k], ir_before[k], static_cast<uint32_t>(rec->vector[k]), &v[k]);
    }
    if (got) any = true;
    else v[k] = rec->vector[k];
  }
  for (int k = 0; k < 3; ++k) {
    t[k] = static_cast<double>(rec->translation[k]);
    if (rec->cv > 1) continue;
    const int r = (rec->cv == 0 ? 5 : 13) + k;
    const int64_t term = rec->translation[k];
    if (term % 0x1000 != 0) continue;
    const uint32_t native = static_cast<uint32_t>(static_cast<int32_t>(term / 0x1000));
    const PGXPScalar& sc = s_gtc_s[r];
    const PGXPValue& s = s_gtc[r];
    if (current(sc) && sc.native == native) {
      t[k] = sc.value * 4096.0;
      any = true;
    } else if (current(s) && s.value == native && (s.flags & 3) == 3 && (native <= 0xFFFFu || native >= 0xFFFF8000u) &&
               s.y == static_cast<int32_t>(native & 0xFFFF0000u)) {
      double q = s.x / 65536.0;
      if (native >= 0x8000u && native <= 0xFFFFu) q += 65536.0;
      t[k] = q * 4096.0;
      any = true;
    }
  }
  if (!any) return;
  static const uint32_t kMacOverflow[3] = {(1u << 30) | (1u << 27), (1u << 29) | (1u << 26), (1u << 28) | (1u << 25)};
  static const uint32_t kIrSaturated[3] = {1u << 24, 1u << 23, 1u << 22};
  for (int k = 0; k < 3; ++k) {
    if (rec->flag & kMacOverflow[k]) continue;
    int64_t native = rec->translation[k];
    double precise = t[k];
    for (int j = 0; j < 3; ++j) {
      native += int64_t(rec->matrix[k * 3 + j]) * rec->vector[j];
      precise += m[k * 3 + j] * v[j];
    }
    if ((native >> rec->shift) != rec->mac[k]) continue;
    const double value = precise / (rec->shift == 12 ? 4096.0 : 1.0);
    s_gte_s[25 + k] = PGXPScalar{value, static_cast<uint32_t>(rec->mac[k]), s_gen};
    if (!(rec->flag & kIrSaturated[k]) && rec->ir[k] == rec->mac[k])
      s_gte_s[9 + k] = PGXPScalar{value, static_cast<uint32_t>(rec->ir[k]), s_gen};
  }
}

// ---- Screen FIFO ----

void pgxp_gte_push_sxy(int32_t x, int32_t y, uint32_t depth, uint32_t word) {
  if (!g_pgxp_active) return;
  ++s_stats[kPgxpStatScreenPushes];
  s_gte[12] = s_gte[13];
  s_gte[13] = s_gte[14];
  PGXPValue v = no_precision(word);
  v.x = x;
  v.y = y;
  v.z = static_cast<int16_t>(depth);
  v.flags = depth != 0 ? 0x07 : 0x03;
  s_gte[14] = v;
  copy_sxy2_to_sxyp();
}

void pgxp_gte_mark_unclamped(int32_t depth) {
  if (!g_pgxp_active) return;
  s_gte[14].flags |= kPgxpUnclamped;
  std::memcpy(s_gte[14].extension + 8, &depth, 4);
  copy_sxy2_to_sxyp();
}

void pgxp_gte_set_projection(const GteProjectionRecord* record) {
  if (!g_pgxp_active || !s_projection_tracking || !record) return;
  std::memcpy(s_gte[14].extension, record, 16);
  s_gte[14].flags |= kPgxpProjection;
  copy_sxy2_to_sxyp();
}

int pgxp_project_precise(int64_t mac1, int64_t mac2, int64_t mac3, int32_t shift, int32_t ir1, int32_t ir2,
                         uint32_t sz3, uint32_t hs, int32_t ofx, int32_t ofy, int32_t num, int32_t den, int32_t* out_x,
                         int32_t* out_y) {
  if (shift != 12 || den <= 0 || mac3 <= 4095) return 0;
  int code;
  if ((mac1 >> 12) == ir1 && (mac2 >> 12) == ir2 && mac3 < 0x10000000) {
    if (static_cast<int64_t>(sz3) != (mac3 >> 12)) return 0;
    code = 1;
  } else {
    constexpr int64_t kLimit = int64_t(1) << 43;
    auto fits = [&](int64_t m) { return m >= -kLimit && m < kLimit; };
    if (!fits(mac1) || !fits(mac2) || !fits(mac3) || !s_preserve_projection) return 0;
    auto sat16 = [](int64_t v) { return v < -0x8000 ? -0x8000 : v > 0x7FFF ? 0x7FFF : v; };
    const int64_t z = mac3 >> 12;
    if (ir1 != sat16(mac1 >> 12) || ir2 != sat16(mac2 >> 12) || int64_t(sz3) != (z < 0 ? 0 : z > 0xFFFF ? 0xFFFF : z))
      return 0;
    code = 2;
  }
  if (!(int64_t(hs) < 2 * (mac3 >> 12))) return 0;
  const double d = static_cast<double>(hs) * 65536.0 / static_cast<double>(mac3);
  auto clamp28 = [](double v) {
    constexpr double lo = -268435456.0, hi = 268435455.0;
    return v < lo ? lo : v > hi ? hi : v;
  };
  const double x = clamp28(static_cast<double>(num) * static_cast<double>(mac1) * d / den + ofx);
  const double y = clamp28(static_cast<double>(mac2) * d + ofy);
  if (out_x) *out_x = static_cast<int32_t>(std::floor(x));
  if (out_y) *out_y = static_cast<int32_t>(std::floor(y));
  return code;
}

int pgxp_ppp_accept(int32_t x, int32_t y, uint32_t word) {
  auto axis = [](int32_t p, uint32_t half) {
    const int32_t n = static_cast<int16_t>(half);
    if (s_preserve_projection && canonical_half(half)) {
      const int64_t d = int64_t(p) - int64_t(n) * 65536;
      return d >= -0x3FFFF && d <= 0x4FFFF;
    }
    return (p >> 16) == n;
  };
  const bool ok = axis(x, word & 0xFFFF) && axis(y, word >> 16);
  ++s_stats[ok ? kPgxpStatExactAccepted : kPgxpStatExactRefused];
  return ok ? 1 : 0;
}

int pgxp_accept(int32_t x, int32_t y, int32_t native_x, int32_t native_y, uint32_t word, uint32_t flags) {
  const int64_t dx = int64_t(x) - int64_t(native_x) * 65536;
  const int64_t dy = int64_t(y) - int64_t(native_y) * 65536;
  const bool xg = (flags & kPgxpXOffGrid) != 0, yg = (flags & kPgxpYOffGrid) != 0;
  if (!(s_preserve_projection && (flags & kPgxpUnclamped))) {
    const uint32_t hx = native_x == half_lo(word) ? (word & 0xFFFF) : 0x8000u;
    const uint32_t hy = native_y == half_hi(word) ? (word >> 16) : 0x8000u;
    if (!in_band(dx, native_x, hx, xg, x) || !in_band(dy, native_y, hy, yg, y)) return 1;
  }
  const float t = s_tolerance;
  if (std::isnan(t) || t < 0) return 0;
  if (axis_error(dx, xg) > t || axis_error(dy, yg) > t) return 2;
  return 0;
}

// ---- Queries ----

int pgxp_get_gte_sxy(int slot, int32_t* x, int32_t* y) { return pgxp_get_gte_sxy_checked(slot, 0, 0, x, y); }

int pgxp_get_gte_sxy_checked(int slot, uint32_t word, int check, int32_t* x, int32_t* y) {
  if (!g_pgxp_active || slot < 0 || slot > 3) return 0;
  const PGXPValue& v = s_gte[12 + slot];
  if (!current(v) || (v.flags & 3) != 3) return 0;
  if (check && v.value != word) return 0;
  if (x) *x = v.x;
  if (y) *y = v.y;
  return 1;
}

int pgxp_get_gte_projection(int slot, uint32_t word, GteProjectionRecord* out) {
  if (!s_enabled || !s_projection_tracking || slot < 0 || slot > 3) return 0;
  const PGXPValue& v = s_gte[12 + slot];
  if (!current(v) || v.value != word || (v.flags & 0x0B) != 0x0B) return 0;
  if (out) std::memcpy(out, v.extension, 16);
  return 1;
}

int pgxp_gte_nclip_precise(const uint32_t* words, int64_t* result) {
  if (!g_pgxp_active || !words) return 0;
  int64_t x[3], y[3];
  for (int i = 0; i < 3; ++i) {
    const PGXPValue& v = s_gte[12 + i];
    if (!current(v) || (v.flags & 3) != 3 || v.value != words[i]) return 0;
    if (pgxp_accept(v.x, v.y, half_lo(words[i]), half_hi(words[i]), words[i], v.flags) != 0) return 0;
    x[i] = v.x;
    y[i] = v.y;
  }
  ++s_stats[kPgxpStatNclipPrecise];
  if (result) *result = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
  return 1;
}

int pgxp_load_projection(uint32_t address, uint32_t word, GteProjectionRecord* out) {
  if (!s_enabled || !s_projection_tracking) return 0;
  const PGXPValue* v = pgxp_ptr(address);
  if (!v || !current(*v) || v->value != word || (v->flags & 0x0B) != 0x0B) return 0;
  if (out) std::memcpy(out, v->extension, 16);
  return 1;
}

int32_t pgxp_get_unclamped_depth(uint32_t address, uint32_t word) {
  if (!g_pgxp_active || !s_preserve_projection) return 0;
  const PGXPValue* v = pgxp_ptr(address);
  if (!v || !current(*v) || v->value != word || (v->flags & 0x44) != 0x44) return 0;
  int32_t depth;
  std::memcpy(&depth, v->extension + 8, 4);
  return depth;
}

int pgxp_get_precise_vertex(uint32_t address, uint32_t word, int32_t gpu_x, int32_t gpu_y, int32_t* x, int32_t* y,
                            uint16_t* depth) {
  return vertex_impl(address, word, gpu_x, gpu_y, x, y, depth, true);
}

int pgxp_probe_precise_vertex(uint32_t address, uint32_t word, int32_t gpu_x, int32_t gpu_y) {
  return vertex_impl(address, word, gpu_x, gpu_y, nullptr, nullptr, nullptr, false);
}

int pgxp_load_precise_word(uint32_t address, uint32_t word, int32_t* x, int32_t* y, uint16_t* depth) {
  if (!s_enabled) return 0;
  ++s_stats[kPgxpStatWordLookups];
  const PGXPValue* v = pgxp_ptr(address);
  if (!v || !current(*v)) {
    note_word_miss(address, word, v, 1);
    return 0;
  }
  if (v->value != word) {
    note_word_miss(address, word, v, 2);
    return 0;
  }
  if ((v->flags & 3) != 3) {
    note_word_miss(address, word, v, 3);
    return 0;
  }
  if (x) *x = v->x;
  if (y) *y = v->y;
  const uint16_t z = (v->flags & kPgxpDepth) ? static_cast<uint16_t>(v->z) : 0;
  if (depth && (v->flags & kPgxpDepth)) *depth = z;
  if (z == 0) {
    note_word_miss(address, word, v, 4);
    return 0;
  }
  ++s_stats[kPgxpStatWordHits];
  return 1;
}

// ---- Stores of GTE registers ----

void pgxp_store_gte_reg(uint32_t address, uint32_t reg) {
  if (!g_pgxp_active || reg > 31 || !current(s_gte[reg])) return;
  PGXPValue* m = pgxp_ptr_w(address & ~3u);
  if (!m) return;
  *m = s_gte[reg];
  ++s_stats[kPgxpStatGteStores];
}

int pgxp_store_flagged_gte_sxy(uint32_t address, uint32_t reg, uint32_t native, uint32_t stored) {
  if (!g_pgxp_active || (address & 3) || reg < 12 || reg > 15) return 0;
  if ((native ^ stored) & 0x07FF07FFu) return 0;
  const PGXPValue& s = s_gte[reg];
  if (!current(s) || s.value != native || s.z == 0 || (s.flags & 7) != 7) return 0;
  const int64_t x = int64_t(s.x) + int64_t(half_lo(stored) - half_lo(native)) * 65536;
  const int64_t y = int64_t(s.y) + int64_t(half_hi(stored) - half_hi(native)) * 65536;
  if (x < INT32_MIN || x > INT32_MAX || y < INT32_MIN || y > INT32_MAX) return 0;
  PGXPValue* m = pgxp_ptr_w(address);
  if (!m) return 0;
  *m = s;
  m->value = stored;
  m->x = static_cast<int32_t>(x);
  m->y = static_cast<int32_t>(y);
  return 1;
}

// ---- GTE-facing wrappers ----

int gte_precision_tracking_set(int on) { return pgxp_set_enabled(on); }

void gte_precision_store_word(uint32_t address, uint32_t reg) {
  if (reg >= 12 && reg <= 15 && !Kelvantor::GTE::gte_replay_sandbox_open()) pgxp_store_gte_reg(address, reg);
}

int gte_precision_load_word(uint32_t address, uint32_t word, int32_t* x, int32_t* y, uint16_t* depth) {
  if (Kelvantor::GTE::gte_speculative_run_open()) return 0;
  return pgxp_load_precise_word(address, word, x, y, depth);
}

void gte_precision_invalidate_word(void) {}

}  // extern "C"
