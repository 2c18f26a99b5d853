// SPU reverb: delay lines in a work area at the top of sound RAM, run at
// half the output rate on the reverb send of the voices and CD audio.
#include <algorithm>

#include "devices/spu_internal.h"

namespace spu_internal {

namespace {

constexpr int kCombRegs[4] = {RV_COMB1_L, RV_COMB2_L, RV_COMB3_L, RV_COMB4_L};

int32_t vol(int reg) { return static_cast<int16_t>(g_spu.regs[reg]); }
uint32_t base_bytes() { return static_cast<uint32_t>(g_spu.regs[R_REV_BASE]) * 8u; }

// Halfword address of (register value R, byte offset o) in the work area.
uint32_t rev_address(int reg, int32_t offset) {
  const int32_t b = static_cast<int32_t>(base_bytes());
  const int32_t size = 0x80000 - b;
  int32_t rel = (static_cast<int32_t>(g_spu.regs[reg]) * 8 + static_cast<int32_t>(g_spu.rev_cur) - b + offset) % size;
  if (rel < 0) rel += size;
  return static_cast<uint32_t>(b + rel) & 0x7FFFEu;
}

// Next work-area position; past the end it starts again at the base.
void advance_position() {
  g_spu.rev_cur = (g_spu.rev_cur + 2) & 0x7FFFEu;
  if (g_spu.rev_cur <= base_bytes()) g_spu.rev_cur = base_bytes();
}

int32_t rev_read(int reg, int32_t offset) {
  const uint32_t a = rev_address(reg, offset);
  irq_check(a, 1);
  return static_cast<int16_t>(g_spu.ram[a] | (g_spu.ram[a + 1] << 8));
}

void rev_write(int reg, int32_t value, bool write_enable) {
  const uint32_t a = rev_address(reg, 0);
  irq_check(a, 1);
  if (!write_enable) return;
  const uint16_t v = static_cast<uint16_t>(clamp16(value));
  g_spu.ram[a] = static_cast<uint8_t>(v);
  g_spu.ram[a + 1] = static_cast<uint8_t>(v >> 8);
}

int32_t mul(int32_t volume, int32_t sample) { return (volume * sample) >> 15; }

// One reflection line: [dst] = p + IIR × (in + wall × [delay] − p), p being
// the line's previous sample.
void reflect(int dst, int delay, int32_t in, bool we) {
  const int32_t p = rev_read(dst, -2);
  const int32_t wall = mul(vol(RV_WALL_VOL), rev_read(delay, 0));
  rev_write(dst, p + mul(vol(RV_IIR_VOL), in + wall - p), we);
}

void reverb_step(int32_t in_l, int32_t in_r, bool we) {
  const int32_t in[2] = {mul(in_l, vol(RV_IN_VOL_L)), mul(in_r, vol(RV_IN_VOL_L + 1))};
  reflect(RV_SAME_L, RV_SAME_DELAY_L, in[0], we);
  reflect(RV_SAME_L + 1, RV_SAME_DELAY_L + 1, in[1], we);
  reflect(RV_DIFF_L, RV_DIFF_DELAY_L + 1, in[0], we);
  reflect(RV_DIFF_L + 1, RV_DIFF_DELAY_L, in[1], we);
  int32_t comb[2] = {0, 0};
  for (int side = 0; side < 2; ++side)
    for (int i = 0; i < 4; ++i) comb[side] += mul(vol(RV_COMB_VOL1 + i), rev_read(kCombRegs[i] + side, 0));
  const int32_t off1 = -static_cast<int32_t>(g_spu.regs[RV_APF_OFF1]) * 8;
  const int32_t off2 = -static_cast<int32_t>(g_spu.regs[RV_APF_OFF2]) * 8;
  int32_t a[2], av[2], b[2], bv[2];
  for (int side = 0; side < 2; ++side) {
    a[side] = rev_read(RV_APF1_L + side, off1);
    av[side] = comb[side] - mul(vol(RV_APF_VOL1), a[side]);
    rev_write(RV_APF1_L + side, av[side], we);
    a[side] = rev_read(RV_APF1_L + side, off1);
  }
  for (int side = 0; side < 2; ++side) {
    b[side] = rev_read(RV_APF2_L + side, off2);
    bv[side] = a[side] + mul(vol(RV_APF_VOL1), clamp16(av[side])) - mul(vol(RV_APF_VOL2), b[side]);
    rev_write(RV_APF2_L + side, bv[side], we);
    b[side] = rev_read(RV_APF2_L + side, off2);
  }
  const int32_t out_l = clamp16(b[0] + mul(vol(RV_APF_VOL2), clamp16(bv[0])));
  const int32_t out_r = clamp16(b[1] + mul(vol(RV_APF_VOL2), clamp16(bv[1])));
  g_spu.rev_out_l = mul(out_l, vol(R_REV_OUT_L));
  g_spu.rev_out_r = mul(out_r, vol(R_REV_OUT_R));
  advance_position();
}

// Whether a step can be left out but for its outputs and position: its
// writes are off (reverb master enable clear), both output volumes are 0 (the
// outputs are 0 whatever the lines hold) and no line access can raise the
// interrupt (not armed, or its address below the work area, which every
// access lies in).
bool step_is_silent() {
  const uint16_t ctrl = g_spu.regs[R_CTRL];
  if ((ctrl & 0x80) || g_spu.regs[R_REV_OUT_L] || g_spu.regs[R_REV_OUT_R]) return false;
  return !irq_armed() || g_spu.regs[R_IRQ_ADDR] < g_spu.regs[R_REV_BASE];
}

int32_t half_sum(int32_t a, int32_t b) {
  const int32_t sum = a + b;
  if (sum < -0xFFFE) return -0x8000;
  return std::min<int32_t>(sum >> 1, 0x7FFF);
}

}  // namespace

void reverb_frame(int32_t send_l, int32_t send_r, int32_t& out_l, int32_t& out_r) {
  if (g_spu.rev_phase == 0) {
    g_spu.rev_in_hold_l = send_l;
    g_spu.rev_in_hold_r = send_r;
    out_l = g_spu.rev_out_l;
    out_r = g_spu.rev_out_r;
    g_spu.rev_phase = 1;
    return;
  }
  const int32_t in_l = half_sum(send_l, g_spu.rev_in_hold_l);
  const int32_t in_r = half_sum(send_r, g_spu.rev_in_hold_r);
  const int32_t old_l = g_spu.rev_out_l, old_r = g_spu.rev_out_r;
  if (g_render_skips && step_is_silent()) {
    g_spu.rev_out_l = g_spu.rev_out_r = 0;
    advance_position();
  } else {
    reverb_step(in_l, in_r, (g_spu.regs[R_CTRL] & 0x80) != 0);
  }
  out_l = (old_l + g_spu.rev_out_l) >> 1;
  out_r = (old_r + g_spu.rev_out_r) >> 1;
  g_spu.rev_phase = 0;
}

}  // namespace spu_internal
