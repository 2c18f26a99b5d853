// GTE registers, transfers and the command engine.
#include "core/gte.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core/core_util.h"
#include "core/framegen_hooks.h"
#include "core/gte_gpu_hooks.h"
#include "core/gte_latency.h"
#include "core/gte_math.h"
#include "core/gte_projection.h"
#include "core/pgxp.h"

namespace Kelvantor::GTE {

bool s_nclip_last_zero_safe = false;

namespace {

using namespace detail;

bool s_gte_replay_sandbox = false;
bool s_unknown_reported = false;
uint64_t s_unknown_count = 0;

constexpr uint32_t kOpRtps = 0x01;
constexpr uint32_t kOpRtpt = 0x30;

uint32_t zext16(uint32_t v) { return v & 0xFFFF; }
int16_t lo16(uint32_t w) { return static_cast<int16_t>(w & 0xFFFF); }
int16_t hi16(uint32_t w) { return static_cast<int16_t>(w >> 16); }
uint32_t pair16(int32_t lo, int32_t hi) {
  return (static_cast<uint32_t>(lo) & 0xFFFF) | (static_cast<uint32_t>(hi) << 16);
}

bool is_ctrl_half(uint32_t reg) {
  return reg == 4 || reg == 12 || reg == 20 || reg == 26 || reg == 27 || reg == 29 || reg == 30;
}

uint32_t flag_from_write(uint32_t value) { return with_summary(value & 0x7FFFF000u); }

uint32_t irgb_component(int32_t ir) {
  if (ir <= 0) return 0;
  if (ir >= 3968) return 31;
  return static_cast<uint32_t>(ir) >> 7;
}

void unpack_matrix(const uint32_t* c, int base, int16_t m[3][3]) {
  m[0][0] = lo16(c[base]);
  m[0][1] = hi16(c[base]);
  m[0][2] = lo16(c[base + 1]);
  m[1][0] = hi16(c[base + 1]);
  m[1][1] = lo16(c[base + 2]);
  m[1][2] = hi16(c[base + 2]);
  m[2][0] = lo16(c[base + 3]);
  m[2][1] = hi16(c[base + 3]);
  m[2][2] = lo16(c[base + 4]);
}

void pack_matrix(const int16_t m[3][3], uint32_t* c, int base) {
  c[base] = pair16(m[0][0], m[0][1]);
  c[base + 1] = pair16(m[0][2], m[1][0]);
  c[base + 2] = pair16(m[1][1], m[1][2]);
  c[base + 3] = pair16(m[2][0], m[2][1]);
  c[base + 4] = sext16(static_cast<uint16_t>(m[2][2]));
}

void push_sxy(GTEState& s, uint32_t value) {
  s.SXY[0] = s.SXY[1];
  s.SXY[1] = s.SXY[2];
  s.SXY[2] = value;
  s.SXYP = value;
}

void note_unknown(uint32_t command) {
  ++s_unknown_count;
  if (!s_unknown_reported) {
    s_unknown_reported = true;
    std::fprintf(stderr,
                 "kelvantor: unknown GTE command word 0x%08X (opcode 0x%02X) ignored; registers "
                 "left unchanged\n",
                 command, command & 63);
  }
}

// ---- Shared steps of the lighting and colour commands ----

// IR = M * (x, y, z) + T * 0x1000 (T may be null), rows computed before any
// IR is stored so the vector may be IR itself.
void matrix_vector(GTEState& s, const int16_t m[3][3], const int32_t* t, int32_t x, int32_t y, int32_t z, int sh,
                   bool lm) {
  int64_t acc[3];
  for (int r = 0; r < 3; ++r) {
    int64_t a = t ? static_cast<int64_t>(t[r]) * 0x1000 : 0;
    a = acc44(s, r + 1, a + static_cast<int64_t>(m[r][0]) * x);
    a = acc44(s, r + 1, a + static_cast<int64_t>(m[r][1]) * y);
    acc[r] = acc44(s, r + 1, a + static_cast<int64_t>(m[r][2]) * z);
  }
  for (int r = 0; r < 3; ++r) store_mac_ir(s, r + 1, acc[r], sh, lm);
}

// IR = light matrix * vector.
void light_transform(GTEState& s, const GteVector& v, int sh, bool lm) {
  matrix_vector(s, s.LLM, nullptr, v.x, v.y, v.z, sh, lm);
}

// IR = BK + light colour matrix * IR.
void light_color(GTEState& s, int sh, bool lm) { matrix_vector(s, s.LCM, s.BK, s.IR[1], s.IR[2], s.IR[3], sh, lm); }

// MAC = m + (FC * 0x1000 - m) * IR0, from full-precision accumulators m.
void depth_cue_from_mac(GTEState& s, const int64_t m[3], int sh, bool lm) {
  int64_t ir[3];
  for (int n = 0; n < 3; ++n) {
    const int64_t d = acc44(s, n + 1, static_cast<int64_t>(s.FC[n]) * 0x1000 - m[n]);
    ir[n] = saturate_ir(s, n + 1, mac32(d >> sh), false);
  }
  for (int n = 0; n < 3; ++n) {
    const int64_t a = acc44(s, n + 1, m[n] + ir[n] * s.IR[0]);
    store_mac_ir(s, n + 1, a, sh, lm);
  }
}

// Colour FIFO push of MAC1-MAC3 / 16 with the code byte of RGBC.
void push_colour(GTEState& s) {
  uint32_t c[3];
  for (int n = 0; n < 3; ++n) {
    c[n] = static_cast<uint32_t>(clamp_flag(s, s.MAC[n + 1] >> 4, 0, 255, 1u << (21 - n)));
  }
  s.RGB[0] = s.RGB[1];
  s.RGB[1] = s.RGB[2];
  s.RGB[2] = c[0] | (c[1] << 8) | (c[2] << 16) | (s.RGBC & 0xFF000000u);
}

// MAC = colour * IR << 4, optionally depth-cued, then the colour FIFO push.
void color_output(GTEState& s, uint32_t colour, bool depth_cue, int sh, bool lm) {
  int64_t m[3];
  for (int n = 0; n < 3; ++n) {
    m[n] = static_cast<int64_t>((colour >> (8 * n)) & 0xFF) * s.IR[n + 1] * 16;
  }
  if (depth_cue) {
    depth_cue_from_mac(s, m, sh, lm);
  } else {
    for (int n = 0; n < 3; ++n) store_mac_ir(s, n + 1, acc44(s, n + 1, m[n]), sh, lm);
  }
  push_colour(s);
}

// Depth cue of a colour (DPCS and each step of DPCT).
void depth_cue_colour(GTEState& s, uint32_t colour, int sh, bool lm) {
  int64_t m[3];
  for (int n = 0; n < 3; ++n) m[n] = static_cast<int64_t>((colour >> (8 * n)) & 0xFF) << 16;
  depth_cue_from_mac(s, m, sh, lm);
  push_colour(s);
}

enum class NormalColour { Plain, Colour, DepthCue };

void normal_colour(GTEState& s, const GteVector& v, NormalColour kind, int sh, bool lm) {
  light_transform(s, v, sh, lm);
  light_color(s, sh, lm);
  if (kind == NormalColour::Plain) {
    push_colour(s);
  } else {
    color_output(s, s.RGBC, kind == NormalColour::DepthCue, sh, lm);
  }
}

bool known_opcode(uint32_t op) {
  // clang-format off
  switch (op) {
    case 0x01: case 0x06: case 0x0C: case 0x10: case 0x11: case 0x12: case 0x13: case 0x14:
    case 0x16: case 0x1B: case 0x1C: case 0x1E: case 0x20: case 0x28: case 0x29: case 0x2A:
    case 0x2D: case 0x2E: case 0x30: case 0x3D: case 0x3E: case 0x3F:
      return true;
    default:
      return false;
  }
  // clang-format on
}

// The control block in and out of a state (FLAG keeps its writable bits).
void unpack_ctrl(const uint32_t* c, GTEState& s) {
  unpack_matrix(c, 0, s.RT);
  unpack_matrix(c, 8, s.LLM);
  unpack_matrix(c, 16, s.LCM);
  for (int i = 0; i < 3; ++i) {
    s.TR[i] = static_cast<int32_t>(c[5 + i]);
    s.BK[i] = static_cast<int32_t>(c[13 + i]);
    s.FC[i] = static_cast<int32_t>(c[21 + i]);
  }
  s.OFX = static_cast<int32_t>(c[24]);
  s.OFY = static_cast<int32_t>(c[25]);
  s.H = static_cast<uint16_t>(c[26]);
  s.DQA = lo16(c[27]);
  s.DQB = static_cast<int32_t>(c[28]);
  s.ZSF3 = lo16(c[29]);
  s.ZSF4 = lo16(c[30]);
  s.FLAG = c[31] & 0x7FFFF000u;
}

void pack_ctrl(const GTEState& s, uint32_t* c) {
  pack_matrix(s.RT, c, 0);
  pack_matrix(s.LLM, c, 8);
  pack_matrix(s.LCM, c, 16);
  for (int i = 0; i < 3; ++i) {
    c[5 + i] = static_cast<uint32_t>(s.TR[i]);
    c[13 + i] = static_cast<uint32_t>(s.BK[i]);
    c[21 + i] = static_cast<uint32_t>(s.FC[i]);
  }
  c[24] = static_cast<uint32_t>(s.OFX);
  c[25] = static_cast<uint32_t>(s.OFY);
  c[26] = sext16(s.H);
  c[27] = sext16(static_cast<uint16_t>(s.DQA));
  c[28] = static_cast<uint32_t>(s.DQB);
  c[29] = sext16(static_cast<uint16_t>(s.ZSF3));
  c[30] = sext16(static_cast<uint16_t>(s.ZSF4));
  c[31] = s.FLAG;
}

}  // namespace

// ---- Canonical forms, packing ----

uint32_t gte_leading_count(uint32_t lzcs) {
  const uint32_t v = (lzcs & 0x80000000u) ? ~lzcs : lzcs;
  if (v == 0) return 32;
  return static_cast<uint32_t>(__builtin_clz(v));
}

uint32_t gte_pack_irgb(int32_t ir1, int32_t ir2, int32_t ir3) {
  return irgb_component(ir1) | (irgb_component(ir2) << 5) | (irgb_component(ir3) << 10);
}

void gte_cpu_canonicalize_backing(CPUState* cpu) {
  uint32_t* d = cpu->cp2_data;
  uint32_t* c = cpu->cp2_ctrl;
  for (uint32_t r : {1u, 3u, 5u, 8u, 9u, 10u, 11u}) d[r] = sext16(d[r]);
  for (uint32_t r : {7u, 16u, 17u, 18u, 19u}) d[r] = zext16(d[r]);
  d[15] = d[14];
  d[28] = d[29] = gte_pack_irgb(lo16(d[9]), lo16(d[10]), lo16(d[11]));
  d[31] = gte_leading_count(d[30]);
  for (uint32_t r = 0; r < 32; ++r) {
    if (is_ctrl_half(r)) c[r] = sext16(c[r]);
  }
}

void gte_unpack(const CPUState* cpu, GTEState& s) {
  s = GTEState{};
  const uint32_t* d = cpu->cp2_data;
  for (int i = 0; i < 3; ++i) {
    s.V[i] = GteVector{lo16(d[2 * i]), hi16(d[2 * i]), lo16(d[2 * i + 1])};
    s.SXY[i] = d[12 + i];
    s.RGB[i] = d[20 + i];
  }
  s.SXYP = d[14];
  s.RGBC = d[6];
  s.OTZ = static_cast<uint16_t>(d[7]);
  for (int i = 0; i < 4; ++i) {
    s.IR[i] = lo16(d[8 + i]);
    s.SZ[i] = static_cast<uint16_t>(d[16 + i]);
    s.MAC[i] = static_cast<int32_t>(d[24 + i]);
  }
  s.RES1 = d[23];
  s.LZCS = static_cast<int32_t>(d[30]);
  s.LZCR = gte_leading_count(d[30]);
  unpack_ctrl(cpu->cp2_ctrl, s);
}

void gte_pack(const GTEState& s, CPUState* cpu) {
  uint32_t* d = cpu->cp2_data;
  for (int i = 0; i < 3; ++i) {
    d[2 * i] = pair16(s.V[i].x, s.V[i].y);
    d[2 * i + 1] = sext16(static_cast<uint16_t>(s.V[i].z));
    d[12 + i] = s.SXY[i];
    d[20 + i] = s.RGB[i];
  }
  d[15] = s.SXYP;
  d[6] = s.RGBC;
  d[7] = s.OTZ;
  for (int i = 0; i < 4; ++i) {
    d[8 + i] = sext16(static_cast<uint16_t>(s.IR[i]));
    d[16 + i] = s.SZ[i];
    d[24 + i] = static_cast<uint32_t>(s.MAC[i]);
  }
  d[23] = s.RES1;
  d[28] = d[29] = gte_pack_irgb(s.IR[1], s.IR[2], s.IR[3]);
  d[30] = static_cast<uint32_t>(s.LZCS);
  d[31] = s.LZCR;
  pack_ctrl(s, cpu->cp2_ctrl);
}

// ---- Transfers on an unpacked state ----

void gte_mtc2(GTEState& s, uint32_t reg, uint32_t value) {
  reg &= 0xFF;
  // clang-format off
  switch (reg) {
    case 0: case 2: case 4:
      s.V[reg / 2].x = lo16(value);
      s.V[reg / 2].y = hi16(value);
      break;
    case 1: case 3: case 5: s.V[reg / 2].z = lo16(value); break;
    case 6: s.RGBC = value; break;
    case 7: s.OTZ = static_cast<uint16_t>(value); break;
    case 8: case 9: case 10: case 11: s.IR[reg - 8] = lo16(value); break;
    case 12: case 13: s.SXY[reg - 12] = value; break;
    case 14: s.SXY[2] = s.SXYP = value; break;
    case 15: push_sxy(s, value); break;
    case 16: case 17: case 18: case 19: s.SZ[reg - 16] = static_cast<uint16_t>(value); break;
    case 20: case 21: case 22: s.RGB[reg - 20] = value; break;
    case 23: s.RES1 = value; break;
    case 24: case 25: case 26: case 27: s.MAC[reg - 24] = static_cast<int32_t>(value); break;
    case 28:
      s.IR[1] = static_cast<int16_t>((value & 0x1F) << 7);
      s.IR[2] = static_cast<int16_t>(((value >> 5) & 0x1F) << 7);
      s.IR[3] = static_cast<int16_t>(((value >> 10) & 0x1F) << 7);
      break;
    case 30:
      s.LZCS = static_cast<int32_t>(value);
      s.LZCR = gte_leading_count(value);
      break;
    default: break;  // ORGB, LZCR and numbers above 31
  }
  // clang-format on
}

uint32_t gte_mfc2(const GTEState& s, uint32_t reg) {
  reg &= 0xFF;
  // clang-format off
  switch (reg) {
    case 0: case 2: case 4: return pair16(s.V[reg / 2].x, s.V[reg / 2].y);
    case 1: case 3: case 5: return sext16(static_cast<uint16_t>(s.V[reg / 2].z));
    case 6: return s.RGBC;
    case 7: return s.OTZ;
    case 8: case 9: case 10: case 11: return sext16(static_cast<uint16_t>(s.IR[reg - 8]));
    case 12: case 13: case 14: return s.SXY[reg - 12];
    case 15: return s.SXYP;
    case 16: case 17: case 18: case 19: return s.SZ[reg - 16];
    case 20: case 21: case 22: return s.RGB[reg - 20];
    case 23: return s.RES1;
    case 24: case 25: case 26: case 27: return static_cast<uint32_t>(s.MAC[reg - 24]);
    case 28: case 29: return gte_pack_irgb(s.IR[1], s.IR[2], s.IR[3]);
    case 30: return static_cast<uint32_t>(s.LZCS);
    case 31: return s.LZCR;
    default: return 0;
  }
  // clang-format on
}

void gte_ctc2(GTEState& s, uint32_t reg, uint32_t value) {
  reg &= 0xFF;
  if (reg > 31) return;
  uint32_t c[32];
  pack_ctrl(s, c);
  if (reg == 31) {
    c[31] = flag_from_write(value);
  } else {
    c[reg] = is_ctrl_half(reg) ? sext16(value) : value;
  }
  unpack_ctrl(c, s);
  s.FLAG = c[31];
}

uint32_t gte_cfc2(const GTEState& s, uint32_t reg) {
  reg &= 0xFF;
  if (reg > 31) return 0;
  uint32_t c[32];
  pack_ctrl(s, c);
  return c[reg];
}

bool gte_replay_sandbox_open() { return s_gte_replay_sandbox; }

// ---- Commands ----

void gte_op(GTEState& s, uint32_t cmd) {
  const int sh = shift_of(cmd);
  const bool lm = lm_of(cmd);
  const int64_t d1 = s.RT[0][0], d2 = s.RT[1][1], d3 = s.RT[2][2];
  const int64_t i1 = s.IR[1], i2 = s.IR[2], i3 = s.IR[3];
  store_mac_ir(s, 1, i3 * d2 - i2 * d3, sh, lm);
  store_mac_ir(s, 2, i1 * d3 - i3 * d1, sh, lm);
  store_mac_ir(s, 3, i2 * d1 - i1 * d2, sh, lm);
}

void gte_sqr(GTEState& s, uint32_t cmd) {
  const int sh = shift_of(cmd);
  const bool lm = lm_of(cmd);
  for (int n = 1; n <= 3; ++n) store_mac_ir(s, n, static_cast<int64_t>(s.IR[n]) * s.IR[n], sh, lm);
}

namespace {
void average_depth(GTEState& s, int16_t zsf, int64_t sum) {
  const int64_t v = mac0_check(s, static_cast<int64_t>(zsf) * sum);
  s.MAC[0] = static_cast<int32_t>(v);
  s.OTZ = static_cast<uint16_t>(clamp_flag(s, v >> 12, 0, 0xFFFF, kFlagSzOtz));
}
}  // namespace

void gte_avsz3(GTEState& s) { average_depth(s, s.ZSF3, static_cast<int64_t>(s.SZ[1]) + s.SZ[2] + s.SZ[3]); }

void gte_avsz4(GTEState& s) { average_depth(s, s.ZSF4, static_cast<int64_t>(s.SZ[0]) + s.SZ[1] + s.SZ[2] + s.SZ[3]); }

void gte_dpcs(GTEState& s, uint32_t cmd) { depth_cue_colour(s, s.RGBC, shift_of(cmd), lm_of(cmd)); }

void gte_dpct(GTEState& s, uint32_t cmd) {
  for (int i = 0; i < 3; ++i) depth_cue_colour(s, s.RGB[0], shift_of(cmd), lm_of(cmd));
}

void gte_dpcl(GTEState& s, uint32_t cmd) { color_output(s, s.RGBC, true, shift_of(cmd), lm_of(cmd)); }

void gte_intpl(GTEState& s, uint32_t cmd) {
  int64_t m[3];
  for (int n = 0; n < 3; ++n) m[n] = static_cast<int64_t>(s.IR[n + 1]) * 0x1000;
  depth_cue_from_mac(s, m, shift_of(cmd), lm_of(cmd));
  push_colour(s);
}

void gte_cdp(GTEState& s, uint32_t cmd) {
  light_color(s, shift_of(cmd), lm_of(cmd));
  color_output(s, s.RGBC, true, shift_of(cmd), lm_of(cmd));
}

void gte_cc(GTEState& s, uint32_t cmd) {
  light_color(s, shift_of(cmd), lm_of(cmd));
  color_output(s, s.RGBC, false, shift_of(cmd), lm_of(cmd));
}

void gte_ncs(GTEState& s, uint32_t cmd) { normal_colour(s, s.V[0], NormalColour::Plain, shift_of(cmd), lm_of(cmd)); }

void gte_nct(GTEState& s, uint32_t cmd) {
  for (const GteVector& v : s.V) normal_colour(s, v, NormalColour::Plain, shift_of(cmd), lm_of(cmd));
}

void gte_ncds(GTEState& s, uint32_t cmd) {
  normal_colour(s, s.V[0], NormalColour::DepthCue, shift_of(cmd), lm_of(cmd));
}

void gte_ncdt(GTEState& s, uint32_t cmd) {
  for (const GteVector& v : s.V) normal_colour(s, v, NormalColour::DepthCue, shift_of(cmd), lm_of(cmd));
}

void gte_nccs(GTEState& s, uint32_t cmd) { normal_colour(s, s.V[0], NormalColour::Colour, shift_of(cmd), lm_of(cmd)); }

void gte_ncct(GTEState& s, uint32_t cmd) {
  for (const GteVector& v : s.V) normal_colour(s, v, NormalColour::Colour, shift_of(cmd), lm_of(cmd));
}

void gte_mvmva(GTEState& s, uint32_t cmd) {
  const int sh = shift_of(cmd);
  const bool lm = lm_of(cmd);
  const uint32_t cv = (cmd >> 13) & 3, vsel = (cmd >> 15) & 3, mx = (cmd >> 17) & 3;

  int16_t m[3][3];
  if (mx == 0) {
    std::memcpy(m, s.RT, sizeof m);
  } else if (mx == 1) {
    std::memcpy(m, s.LLM, sizeof m);
  } else if (mx == 2) {
    std::memcpy(m, s.LCM, sizeof m);
  } else {
    // The substitute matrix of the unused selector.
    const int16_t r = static_cast<int16_t>((s.RGBC & 0xFF) << 4);
    const int16_t row0[3] = {static_cast<int16_t>(-r), r, s.IR[0]};
    for (int j = 0; j < 3; ++j) {
      m[0][j] = row0[j];
      m[1][j] = s.RT[0][2];
      m[2][j] = s.RT[1][1];
    }
  }

  int32_t v[3];
  if (vsel == 3) {
    v[0] = s.IR[1], v[1] = s.IR[2], v[2] = s.IR[3];
  } else {
    v[0] = s.V[vsel].x, v[1] = s.V[vsel].y, v[2] = s.V[vsel].z;
  }

  int64_t t[3] = {0, 0, 0};
  if (cv == 0) {
    for (int i = 0; i < 3; ++i) t[i] = static_cast<int64_t>(s.TR[i]) * 0x1000;
  } else if (cv == 1) {
    for (int i = 0; i < 3; ++i) t[i] = static_cast<int64_t>(s.BK[i]) * 0x1000;
  }

  int64_t acc[3];
  for (int r = 0; r < 3; ++r) {
    int64_t a;
    if (cv == 2) {
      // The far-colour term and the first column only reach the flags.
      const int64_t first =
          acc44(s, r + 1, static_cast<int64_t>(s.FC[r]) * 0x1000 + static_cast<int64_t>(m[r][0]) * v[0]);
      saturate_ir(s, r + 1, mac32(first >> sh), lm);
      a = 0;
    } else {
      a = acc44(s, r + 1, t[r] + static_cast<int64_t>(m[r][0]) * v[0]);
    }
    a = acc44(s, r + 1, a + static_cast<int64_t>(m[r][1]) * v[1]);
    acc[r] = acc44(s, r + 1, a + static_cast<int64_t>(m[r][2]) * v[2]);
  }
  for (int r = 0; r < 3; ++r) store_mac_ir(s, r + 1, acc[r], sh, lm);

  if (!s_gte_replay_sandbox) {
    GteMvmvaRecord rec{};
    rec.mx = mx;
    rec.v = vsel;
    rec.cv = cv;
    rec.shift = static_cast<uint32_t>(sh);
    for (int r = 0; r < 3; ++r) {
      for (int j = 0; j < 3; ++j) rec.matrix[r * 3 + j] = (cv == 2 && j == 0) ? 0 : m[r][j];
      rec.vector[r] = v[r];
      rec.translation[r] = t[r];
      rec.mac[r] = s.MAC[r + 1];
      rec.ir[r] = s.IR[r + 1];
    }
    rec.flag = with_summary(s.FLAG);
    pgxp_gte_mvmva(&rec);
  }
}

void gte_gpf(GTEState& s, uint32_t cmd) {
  const int sh = shift_of(cmd);
  const bool lm = lm_of(cmd);
  for (int n = 1; n <= 3; ++n) {
    store_mac_ir(s, n, acc44(s, n, static_cast<int64_t>(s.IR[n]) * s.IR[0]), sh, lm);
  }
  push_colour(s);
}

void gte_gpl(GTEState& s, uint32_t cmd) {
  const int sh = shift_of(cmd);
  const bool lm = lm_of(cmd);
  for (int n = 1; n <= 3; ++n) {
    const int64_t base = static_cast<int64_t>(s.MAC[n]) * (int64_t(1) << sh);
    store_mac_ir(s, n, acc44(s, n, base + static_cast<int64_t>(s.IR[n]) * s.IR[0]), sh, lm);
  }
  push_colour(s);
}

// ---- Command engine ----

void gte_execute_impl(CPUState* cpu, uint32_t command, bool charge) {
  const uint32_t op = command & 63;
  if (!known_opcode(op)) {
    note_unknown(command);
    return;
  }
  const bool projection = op == kOpRtps || op == kOpRtpt;

  uint32_t saved_pose[8];
  bool pose_restore = false;
  if (projection && g_psx_projection_command) {
    std::memcpy(saved_pose, cpu->cp2_ctrl, sizeof saved_pose);
    pose_restore = g_psx_projection_command(cpu, command, charge ? 1 : 0) != 0;
  }

  GTEState s;
  gte_unpack(cpu, s);
  s.pose_restore = pose_restore ? 1 : 0;

  if (projection && !s_gte_replay_sandbox) g_gte_gpu_hooks.note_gte_project(op == kOpRtps ? 1 : 3);
  s_nclip_last_zero_safe = false;

  s.FLAG = 0;
  switch (op) {
    case 0x01: gte_rtps_internal(s, s.V[0], true, command); break;
    case 0x06: gte_nclip(s); break;
    case 0x0C: gte_op(s, command); break;
    case 0x10: gte_dpcs(s, command); break;
    case 0x11: gte_intpl(s, command); break;
    case 0x12: gte_mvmva(s, command); break;
    case 0x13: gte_ncds(s, command); break;
    case 0x14: gte_cdp(s, command); break;
    case 0x16: gte_ncdt(s, command); break;
    case 0x1B: gte_nccs(s, command); break;
    case 0x1C: gte_cc(s, command); break;
    case 0x1E: gte_ncs(s, command); break;
    case 0x20: gte_nct(s, command); break;
    case 0x28: gte_sqr(s, command); break;
    case 0x29: gte_dpcl(s, command); break;
    case 0x2A: gte_dpct(s, command); break;
    case 0x2D: gte_avsz3(s); break;
    case 0x2E: gte_avsz4(s); break;
    case 0x30:
      gte_rtps_internal(s, s.V[0], false, command);
      gte_rtps_internal(s, s.V[1], false, command);
      gte_rtps_internal(s, s.V[2], true, command);
      break;
    case 0x3D: gte_gpf(s, command); break;
    case 0x3E: gte_gpl(s, command); break;
    case 0x3F: gte_ncct(s, command); break;
    default: break;
  }
  s.FLAG = with_summary(s.FLAG);

  pgxp_gte_op_end(op);

  if (projection && !s_gte_replay_sandbox && gte_fg_sources_present()) {
    gte_fg_sources_note(s, op == kOpRtps ? 1 : 3, cpu->gpr[31] & 0x1FFFFFFFu);
  }

  gte_pack(s, cpu);
  if (s.pose_restore) std::memcpy(cpu->cp2_ctrl, saved_pose, sizeof saved_pose);

  if (charge) psx_gte_set(cpu, psx_gte_cmd_latency(command));
}

}  // namespace Kelvantor::GTE

// ---- Exported entries ----

using namespace Kelvantor::GTE;

extern "C" {

void gte_execute(CPUState* cpu, uint32_t command) { gte_execute_impl(cpu, command, true); }

void psx_hle_gte_execute(CPUState* cpu, uint32_t command) { gte_execute_impl(cpu, command, false); }

uint32_t gte_read_data(CPUState* cpu, uint32_t reg) {
  reg &= 0xFF;
  const uint32_t* d = cpu->cp2_data;
  // clang-format off
  switch (reg) {
    case 1: case 3: case 5: case 8: case 9: case 10: case 11: return sext16(d[reg]);
    case 7: case 16: case 17: case 18: case 19: return zext16(d[reg]);
    case 15: return d[14];
    case 28: case 29: return gte_pack_irgb(lo16(d[9]), lo16(d[10]), lo16(d[11]));
    case 31: return gte_leading_count(d[30]);
    default: return reg < 32 ? d[reg] : 0;
  }
  // clang-format on
}

uint32_t gte_read_ctrl(CPUState* cpu, uint32_t reg) {
  reg &= 0xFF;
  if (reg > 31) return 0;
  return is_ctrl_half(reg) ? sext16(cpu->cp2_ctrl[reg]) : cpu->cp2_ctrl[reg];
}

void gte_write_data(CPUState* cpu, uint32_t reg, uint32_t value) {
  reg &= 0xFF;
  s_nclip_last_zero_safe = false;
  gte_cpu_canonicalize_backing(cpu);
  if (reg > 31) return;
  uint32_t* d = cpu->cp2_data;
  // clang-format off
  switch (reg) {
    case 1: case 3: case 5: case 8: d[reg] = sext16(value); break;
    case 9: case 10: case 11:
      d[reg] = sext16(value);
      d[28] = d[29] = gte_pack_irgb(lo16(d[9]), lo16(d[10]), lo16(d[11]));
      break;
    case 7: case 16: case 17: case 18: case 19: d[reg] = zext16(value); break;
    case 14: d[14] = d[15] = value; break;
    case 15:
      d[12] = d[13];
      d[13] = d[14];
      d[14] = d[15] = value;
      break;
    case 28:
      d[9] = (value & 0x1F) << 7;
      d[10] = ((value >> 5) & 0x1F) << 7;
      d[11] = ((value >> 10) & 0x1F) << 7;
      d[28] = d[29] = value & 0x7FFF;
      break;
    case 29: break;  // ORGB is read-only: stays packed from IR1-IR3
    case 30:
      d[30] = value;
      d[31] = gte_leading_count(value);
      break;
    case 31: break;  // LZCR is read-only: stays the count of LZCS
    default: d[reg] = value; break;
  }
  // clang-format on
  if (reg >= 12 && reg <= 15 && !s_gte_replay_sandbox) pgxp_gte_reg_written(reg, value);
}

void gte_write_ctrl(CPUState* cpu, uint32_t reg, uint32_t value) {
  reg &= 0xFF;
  s_nclip_last_zero_safe = false;
  gte_cpu_canonicalize_backing(cpu);
  if (reg > 31) return;
  if (reg == 31) {
    cpu->cp2_ctrl[31] = flag_from_write(value);
  } else {
    cpu->cp2_ctrl[reg] = is_ctrl_half(reg) ? sext16(value) : value;
  }
}

void gte_canonicalize_cpu_state(CPUState* cpu) {
  gte_cpu_canonicalize_backing(cpu);
  // A speculative run defers the timeline change until it ends.
  gte_precision_timeline_invalidate();
}

uint32_t gte_get_exec_count(void) { return 0; }

int gte_replay_side_effects_begin(void) {
  if (s_gte_replay_sandbox) return 0;
  s_gte_replay_sandbox = true;
  pgxp_suppress_begin();
  return 1;
}

int gte_replay_side_effects_end(void) {
  if (!s_gte_replay_sandbox) return 0;
  const int r = pgxp_suppress_end();
  s_gte_replay_sandbox = false;
  return r;
}

uint64_t gte_unknown_command_count(void) { return s_unknown_count; }

}  // extern "C"
