// Precision tracking of CPU operations: loads, stores, ALU and shift
// instructions, HI/LO moves, multiply and divide carry the shadows along so
// that precise screen positions survive being split, offset and repacked.
// Nothing here changes a guest-visible value.
#include <cmath>
#include <utility>

#include "core/pgxp.h"
#include "core/pgxp_internal.h"

namespace Kelvantor::Pgxp {
namespace {

const PGXPValue kNoShadow{};

inline uint32_t op_of(uint32_t w) { return w >> 26; }
inline uint32_t rs_of(uint32_t w) { return (w >> 21) & 31; }

const PGXPValue& reg(uint32_t r) { return r == 0 ? kNoShadow : s_gpr[r]; }

// A half of a source shadow that describes the operand's half.
bool usable_x(const PGXPValue& s, uint32_t operand) {
  return current(s) && (s.flags & kPgxpX) && !(s.flags & kPgxpUnclamped) && ((s.value ^ operand) & 0xFFFFu) == 0;
}
bool usable_y(const PGXPValue& s, uint32_t operand) {
  return current(s) && (s.flags & kPgxpY) && !(s.flags & kPgxpUnclamped) && ((s.value ^ operand) >> 16) == 0;
}

bool has_depth(const PGXPValue& s) { return current(s) && (s.flags & kPgxpDepth) && s.z != 0; }

// The precise value of a register holding a small integer.
bool gpr_scalar(uint32_t r, uint32_t value, double* out) {
  if (r == 0) return false;
  const PGXPScalar& sc = s_gpr_s[r];
  if (current(sc) && sc.native == value) {
    *out = sc.value;
    return true;
  }
  const PGXPValue& s = s_gpr[r];
  const bool fits = value <= 0xFFFFu || value >= 0xFFFF8000u;
  if (current(s) && s.value == value && (s.flags & 3) == 3 && fits &&
      s.y == static_cast<int32_t>(value & 0xFFFF0000u)) {
    double v = s.x / 65536.0;
    if (value >= 0x8000u && value <= 0xFFFFu) v += 65536.0;
    *out = v;
    return true;
  }
  return false;
}

void set_scalar(PGXPScalar& sc, bool known, double v, uint32_t native) {
  if (known)
    sc = PGXPScalar{v, native, s_gen};
  else
    sc.generation = 0;
}

int64_t s64(uint32_t v) { return static_cast<int32_t>(v); }

// One half carried through a bitwise operation.
bool carry_field(const PGXPValue& src, uint32_t operand, bool high, uint32_t result, int32_t* out, bool* off_grid) {
  const uint16_t valid = high ? kPgxpY : kPgxpX;
  const uint16_t grid = high ? kPgxpYOffGrid : kPgxpXOffGrid;
  if (!current(src) || (src.flags & kPgxpUnclamped) || !(src.flags & valid)) return false;
  const int32_t h = high ? half_hi(operand) : half_lo(operand);
  const int32_t native = high ? half_hi(src.value) : half_lo(src.value);
  if (native != h) return false;
  const int64_t p = high ? src.y : src.x;
  const int64_t d = p - int64_t(h) * 65536;
  if (src.flags & grid) {
    if (!(d > -65536 && d < 131072)) return false;
  } else if (!s_preserve_projection || !canonical_half(static_cast<uint32_t>(h))) {
    if ((p >> 16) != h) return false;
  } else if (!(d > -262144 && d < 327680)) {
    return false;
  }
  const int32_t r = high ? half_hi(result) : half_lo(result);
  if ((r & 0x7FF) != (h & 0x7FF)) return false;
  *out = static_cast<int32_t>(p + int64_t(r - h) * 65536);
  *off_grid = (src.flags & grid) != 0;
  return true;
}

PGXPValue alu_bitwise(const PGXPValue* a, uint32_t av, const PGXPValue* b, uint32_t bv, uint32_t result) {
  PGXPValue d = no_precision(result);
  if (!has_depth(*a) && has_depth(*b)) {
    std::swap(a, b);
    std::swap(av, bv);
  }
  int lo_src = 0, hi_src = 0;
  int32_t v = 0;
  bool grid = false;
  if (carry_field(*a, av, false, result, &v, &grid)) {
    lo_src = 1;
  } else if (carry_field(*b, bv, false, result, &v, &grid)) {
    lo_src = 2;
  }
  if (lo_src) {
    d.x = v;
    d.flags |= kPgxpX | (grid ? kPgxpXOffGrid : 0);
  } else if ((result & 0xFFFFu) == 0) {
    d.x = 0;
    d.flags |= kPgxpX;
  }
  grid = false;
  if (carry_field(*a, av, true, result, &v, &grid)) {
    hi_src = 1;
  } else if (carry_field(*b, bv, true, result, &v, &grid)) {
    hi_src = 2;
  }
  if (hi_src) {
    d.y = v;
    d.flags |= kPgxpY | (grid ? kPgxpYOffGrid : 0);
  } else if ((result >> 16) == 0) {
    d.y = 0;
    d.flags |= kPgxpY;
  }
  if (lo_src && lo_src == hi_src) {
    const PGXPValue& src = lo_src == 1 ? *a : *b;
    const PGXPValue& other = lo_src == 1 ? *b : *a;
    if (has_depth(src) && !has_depth(other)) {
      d.z = src.z;
      d.flags |= kPgxpDepth;
    }
  }
  return d;
}

uint16_t derived_bits(const PGXPValue& s, uint32_t operand) {
  if (!current(s) || (s.flags & kPgxpUnclamped)) return 0;
  uint16_t bits = 0;
  if ((s.flags & kPgxpX) && (s.flags & kPgxpXOffGrid) && ((s.value ^ operand) & 0xFFFFu) == 0) bits |= kPgxpXOffGrid;
  if ((s.flags & kPgxpY) && (s.flags & kPgxpYOffGrid) && ((s.value ^ operand) >> 16) == 0) bits |= kPgxpYOffGrid;
  return bits;
}

// The depth of the one operand that carries it.
bool depth_source(const PGXPValue& s, uint32_t operand) {
  return usable_x(s, operand) && (s.flags & kPgxpY) && s.value == operand && has_depth(s);
}

PGXPValue add_sub(uint32_t funct, uint32_t rs, uint32_t rt, uint32_t first, uint32_t second, uint32_t result) {
  const bool sub = funct == 0x22 || funct == 0x23;
  if (rt == 0) return rs == 0 ? no_precision(result) : copy_validated(s_gpr[rs], result);
  if (!sub && rs == 0) return copy_validated(s_gpr[rt], result);
  if (!s_cpu_mode) return no_precision(result);
  const PGXPValue& a = reg(rs);
  const PGXPValue& b = reg(rt);
  const int64_t lo = sub ? int64_t(first & 0xFFFF) - int64_t(second & 0xFFFF) : int64_t(first & 0xFFFF) + (second & 0xFFFF);
  const int64_t whole = sub ? s64(first) - s64(second) : s64(first) + s64(second);
  if (lo < 0 || lo > 0xFFFF || uint32_t(lo) != (result & 0xFFFF) || whole != s64(result)) return no_precision(result);
  const bool ax = usable_x(a, first), ay = usable_y(a, first), bx = usable_x(b, second), by = usable_y(b, second);
  if (!(ax || ay || bx || by)) return no_precision(result);
  const int64_t xa = ax ? a.x : static_cast<int32_t>(first << 16);
  const int64_t ya = ay ? a.y : static_cast<int32_t>(first & 0xFFFF0000u);
  const int64_t xb = bx ? b.x : static_cast<int32_t>(second << 16);
  const int64_t yb = by ? b.y : static_cast<int32_t>(second & 0xFFFF0000u);
  PGXPValue d = no_precision(result);
  d.x = static_cast<int32_t>(sub ? xa - xb : xa + xb);
  d.y = static_cast<int32_t>(sub ? ya - yb : ya + yb);
  d.flags = static_cast<uint16_t>(kPgxpX | kPgxpY | derived_bits(a, first) | derived_bits(b, second));
  if (depth_source(a, first)) {
    d.z = a.z;
    d.flags |= kPgxpDepth;
  } else if (!sub && depth_source(b, second)) {
    d.z = b.z;
    d.flags |= kPgxpDepth;
  }
  return d;
}

PGXPValue add_immediate(uint32_t rs, uint32_t first, int32_t k, uint32_t result) {
  if (k == 0) return rs == 0 ? no_precision(result) : copy_validated(s_gpr[rs], result);
  const PGXPValue& a = reg(rs);
  if (!s_cpu_mode || !current(a)) return no_precision(result);
  const int64_t lo = int64_t(first & 0xFFFF) + k;
  if (lo < 0 || lo > 0xFFFF || uint32_t(lo) != (result & 0xFFFF) || first + uint32_t(k) != result)
    return no_precision(result);
  const bool ux = usable_x(a, first), uy = usable_y(a, first);
  if (!ux && !uy) return no_precision(result);
  PGXPValue d = no_precision(result);
  d.x = static_cast<int32_t>((ux ? int64_t(a.x) : int64_t(static_cast<int32_t>(first << 16))) + int64_t(k) * 65536);
  d.y = uy ? a.y : static_cast<int32_t>(first & 0xFFFF0000u);
  d.flags = kPgxpX | kPgxpY;
  if (!(a.flags & kPgxpUnclamped)) {
    if (ux && (a.flags & kPgxpXOffGrid)) d.flags |= kPgxpXOffGrid;
    if (uy && (a.flags & kPgxpYOffGrid)) d.flags |= kPgxpYOffGrid;
  }
  if (ux && (a.flags & kPgxpY) && a.value == first && has_depth(a)) {
    d.z = a.z;
    d.flags |= kPgxpDepth;
  }
  return d;
}

PGXPValue shift16(bool left, const PGXPValue& t, uint32_t operand, uint32_t result) {
  PGXPValue d = no_precision(result);
  if (left) {
    d.flags = kPgxpX;
    if (usable_x(t, operand)) {
      d.y = t.x;
      d.flags = static_cast<uint16_t>(kPgxpX | kPgxpY | ((t.flags & kPgxpXOffGrid) ? kPgxpYOffGrid : 0));
    }
  } else {
    d.y = static_cast<int32_t>(result & 0xFFFF0000u);
    d.flags = kPgxpY;
    if (usable_y(t, operand)) {
      d.x = t.y;
      d.flags = static_cast<uint16_t>(kPgxpX | kPgxpY | ((t.flags & kPgxpYOffGrid) ? kPgxpXOffGrid : 0));
    }
  }
  return d;
}

void scalar_step(uint32_t w, uint32_t dest, uint32_t result, uint32_t first, uint32_t second) {
  const uint32_t op = op_of(w), rs = rs_of(w), rt = rt_of(w);
  PGXPScalar& out = s_gpr_s[dest];
  double s1 = 0, s2 = 0;
  if (op == 0x08 || op == 0x09) {
    const bool known = rs != 0 && gpr_scalar(rs, first, &s1) && s64(first) + s64(second) == s64(result);
    set_scalar(out, known, s1 + static_cast<int32_t>(second), result);
    return;
  }
  if (op != 0) {
    out.generation = 0;
    return;
  }
  const uint32_t funct = w & 63;
  switch (funct) {
    case 0x00: case 0x02: case 0x03: case 0x04: case 0x06: case 0x07: {
      const uint32_t n = second & 31;
      const bool left = funct == 0x00 || funct == 0x04;
      bool known = gpr_scalar(rt, first, &s1);
      if (left)
        known = known && s64(first) * (int64_t(1) << n) == s64(result);
      else if (funct == 0x02 || funct == 0x06)
        known = known && static_cast<int32_t>(first) >= 0;
      set_scalar(out, known, left ? std::ldexp(s1, int(n)) : std::ldexp(s1, -int(n)), result);
      return;
    }
    case 0x10: case 0x12: {
      const PGXPScalar& src = s_gpr_s[funct == 0x10 ? kHi : kLo];
      set_scalar(out, current(src) && src.native == first, src.value, result);
      return;
    }
    case 0x11: case 0x13:
      set_scalar(out, gpr_scalar(rs, first, &s1), s1, result);
      return;
    case 0x20: case 0x21: case 0x22: case 0x23: {
      const bool k1 = gpr_scalar(rs, first, &s1), k2 = gpr_scalar(rt, second, &s2);
      if (!k1) s1 = rs == 0 ? 0.0 : double(static_cast<int32_t>(first));
      if (!k2) s2 = rt == 0 ? 0.0 : double(static_cast<int32_t>(second));
      const bool sub = funct >= 0x22;
      const int64_t whole = sub ? s64(first) - s64(second) : s64(first) + s64(second);
      set_scalar(out, (k1 || k2) && whole == s64(result), sub ? s1 - s2 : s1 + s2, result);
      return;
    }
    case 0x25:
      if (rs == 0 || rt == 0) {
        const bool known = rs == 0 ? gpr_scalar(rt, second, &s1) : gpr_scalar(rs, first, &s1);
        set_scalar(out, known, s1, result);
        return;
      }
      out.generation = 0;
      return;
    default:
      out.generation = 0;
      return;
  }
}

}  // namespace
}  // namespace Kelvantor::Pgxp

using namespace Kelvantor::Pgxp;

extern "C" {

void psx_pgxp_load(CPUState*, uint32_t w, uint32_t address, uint32_t value) {
  if (!g_pgxp_active) return;
  const uint32_t rt = rt_of(w);
  if (rt == 0) return;
  s_gpr_s[rt].generation = 0;
  const uint32_t op = op_of(w);
  const bool whole = op == 0x23 || (op == 0x22 && (address & 3) == 3) || (op == 0x26 && (address & 3) == 0);
  if (whole) {
    PGXPValue* m = pgxp_ptr(address & ~3u);
    if (m && current(*m)) {
      m = pgxp_ptr_w(address & ~3u);
      validate(*m, value);
      s_gpr[rt] = *m;
    } else {
      s_gpr[rt] = no_precision(value);
    }
    return;
  }
  if (op == 0x21 || op == 0x25) {
    PGXPValue d = no_precision(value);
    d.y = static_cast<int32_t>(value & 0xFFFF0000u);
    d.flags = kPgxpY;
    const PGXPValue* m = pgxp_ptr(address & ~3u);
    const bool high = (address & 2) != 0;
    if (m && current(*m) && !(m->flags & kPgxpUnclamped) && (m->flags & (high ? kPgxpY : kPgxpX)) &&
        ((high ? (m->value >> 16) : (m->value & 0xFFFF)) == (value & 0xFFFF))) {
      d.x = high ? m->y : m->x;
      d.flags = static_cast<uint16_t>(kPgxpX | kPgxpY |
                                      ((m->flags & (high ? kPgxpYOffGrid : kPgxpXOffGrid)) ? kPgxpXOffGrid : 0));
    }
    s_gpr[rt] = d;
    return;
  }
  s_gpr[rt] = no_precision(value);
}

void psx_pgxp_store(CPUState*, uint32_t w, uint32_t address, uint32_t value) {
  if (!g_pgxp_active) return;
  const uint32_t op = op_of(w), rt = rt_of(w);
  PGXPValue* m = pgxp_ptr_w(address & ~3u);
  if (!m) return;
  const bool whole = op == 0x2B || (op == 0x2A && (address & 3) == 3) || (op == 0x2E && (address & 3) == 0);
  if (whole) {
    if (rt != 0 && current(s_gpr[rt])) {
      validate(s_gpr[rt], value);
      *m = s_gpr[rt];
    } else {
      *m = no_precision(value);
    }
    if (s_cpu_mode && rt != 0) {
      const PGXPScalar& sc = s_gpr_s[rt];
      const int32_t v = static_cast<int32_t>(value);
      if (current(sc) && sc.native == value && v >= -32768 && v <= 32767 && sc.value > v - 1 && sc.value < v + 2) {
        const double f = std::floor(sc.value);
        PGXPValue d = no_precision(value);
        d.x = static_cast<int32_t>(std::floor(sc.value * 65536.0));
        d.y = static_cast<int32_t>(value & 0xFFFF0000u);
        d.flags = static_cast<uint16_t>(kPgxpX | kPgxpY | (f != v ? kPgxpXOffGrid : 0));
        *m = d;
      }
    }
    note_store(address, value, 43, int(rt), rt ? &s_gpr[rt] : nullptr, m);
    return;
  }
  if (op == 0x29) {
    const bool high = (address & 2) != 0;
    const uint32_t h = value & 0xFFFF;
    if (!current(*m)) *m = no_precision(high ? h << 16 : h);
    m->value = high ? (m->value & 0xFFFFu) | (h << 16) : (m->value & 0xFFFF0000u) | h;
    m->flags &= high ? 0x91 : 0xA2;
    m->z = 0;
    const uint16_t valid = high ? kPgxpY : kPgxpX, grid = high ? kPgxpYOffGrid : kPgxpXOffGrid;
    int32_t& slot = high ? m->y : m->x;
    const int32_t hs = static_cast<int16_t>(h);
    bool done = false;
    if (s_cpu_mode && rt != 0) {
      const PGXPScalar& sc = s_gpr_s[rt];
      if (current(sc) && (sc.native & 0xFFFF) == h && sc.value > hs - 1 && sc.value < hs + 2) {
        slot = static_cast<int32_t>(std::floor(sc.value * 65536.0));
        m->flags |= valid | (std::floor(sc.value) != hs ? grid : 0);
        done = true;
      }
    }
    if (!done && rt != 0) {
      const PGXPValue& r = s_gpr[rt];
      if (current(r) && (r.flags & kPgxpX) && !(r.flags & kPgxpUnclamped) && (r.value & 0xFFFF) == h) {
        slot = r.x;
        m->flags |= valid | ((r.flags & kPgxpXOffGrid) ? grid : 0);
      }
    }
    note_store(address, value, 41, int(rt), rt ? &s_gpr[rt] : nullptr, m);
    return;
  }
  if (op == 0x28) {
    if (current(*m)) {
      const uint32_t shift = (address & 3) * 8;
      m->value = (m->value & ~(0xFFu << shift)) | ((value & 0xFF) << shift);
      m->flags &= (address & 2) ? 0x91 : 0xA2;
      m->z = 0;
    }
    return;
  }
  m->generation = 0;
}

void psx_pgxp_alu(CPUState*, uint32_t w, uint32_t result, uint32_t first, uint32_t second) {
  if (!g_pgxp_active) return;
  const uint32_t op = op_of(w), rs = rs_of(w), rt = rt_of(w);
  const uint32_t funct = w & 63;
  uint32_t dest;
  if (op == 0)
    dest = funct == 0x11 ? kHi : funct == 0x13 ? kLo : rd_of(w);
  else
    dest = rt;
  if (dest == 0) return;
  if (s_cpu_mode) scalar_step(w, dest, result, first, second);

  PGXPValue& d = s_gpr[dest];
  if (op != 0) {
    switch (op) {
      case 0x0C: case 0x0D: case 0x0E:
        d = alu_bitwise(&reg(rs), first, &kNoShadow, second, result);
        if (op == 0x0D && (first & 0xFFFF) == 0 && !(d.flags & kPgxpX)) {
          d.x = static_cast<int32_t>(static_cast<int16_t>(second & 0xFFFF)) * 65536;
          d.flags |= kPgxpX;
        }
        return;
      case 0x0F:
        d = no_precision(result);
        d.y = static_cast<int32_t>(result & 0xFFFF0000u);
        d.flags = kPgxpX | kPgxpY;
        return;
      case 0x08: case 0x09:
        d = add_immediate(rs, first, static_cast<int32_t>(second), result);
        return;
      default:
        d = no_precision(result);
        return;
    }
  }
  switch (funct) {
    case 0x00: case 0x02: case 0x03: case 0x04: case 0x06: case 0x07: {
      const bool left = funct == 0x00 || funct == 0x04;
      if (s_cpu_mode && (second & 31) == 16 && rt != 0 && current(s_gpr[rt]))
        d = shift16(left, s_gpr[rt], first, result);
      else
        d = no_precision(result);
      return;
    }
    case 0x10: case 0x12: {
      const PGXPValue& src = s_gpr[funct == 0x10 ? kHi : kLo];
      d = (s_cpu_mode && current(src)) ? copy_validated(src, result) : no_precision(result);
      return;
    }
    case 0x11: case 0x13:
      d = (s_cpu_mode && rs != 0 && current(s_gpr[rs])) ? copy_validated(s_gpr[rs], first) : no_precision(first);
      return;
    case 0x20: case 0x21: case 0x22: case 0x23: {
      const PGXPValue out = add_sub(funct, rs, rt, first, second, result);
      d = out;
      return;
    }
    case 0x24: case 0x25: case 0x26: case 0x27:
      if (funct == 0x25 && (rs == 0 || rt == 0)) {
        const uint32_t other = rs == 0 ? rt : rs;
        d = other == 0 ? no_precision(result) : copy_validated(s_gpr[other], result);
      } else {
        const PGXPValue a = reg(rs), b = reg(rt);
        d = alu_bitwise(&a, first, &b, second, result);
      }
      return;
    default:
      d = no_precision(result);
      return;
  }
}

void psx_pgxp_muldiv(CPUState*, uint32_t w, uint32_t hi, uint32_t lo, uint32_t rs_value, uint32_t rt_value) {
  if (!g_pgxp_active) return;
  s_gpr[kHi] = no_precision(hi);
  s_gpr[kLo] = no_precision(lo);
  s_gpr_s[kHi].generation = 0;
  s_gpr_s[kLo].generation = 0;
  if (!s_cpu_mode) return;
  const uint32_t funct = w & 63;
  const bool is_unsigned = funct == 0x19 || funct == 0x1B;
  if (is_unsigned && ((rs_value | rt_value) & 0x80000000u)) return;
  double s1 = 0, s2 = 0;
  const bool k1 = gpr_scalar(rs_of(w), rs_value, &s1), k2 = gpr_scalar(rt_of(w), rt_value, &s2);
  if (!k1 && !k2) return;
  if (!k1) s1 = static_cast<int32_t>(rs_value);
  if (!k2) s2 = static_cast<int32_t>(rt_value);
  if (funct == 0x18 || funct == 0x19) {
    if (s64(rs_value) * s64(rt_value) == s64(lo)) set_scalar(s_gpr_s[kLo], true, s1 * s2, lo);
  } else if (funct == 0x1A || funct == 0x1B) {
    if (rt_value != 0 && s2 != 0.0 && !(rs_value == 0x80000000u && rt_value == 0xFFFFFFFFu))
      set_scalar(s_gpr_s[kLo], true, s1 / s2, lo);
  }
}

}  // extern "C"
