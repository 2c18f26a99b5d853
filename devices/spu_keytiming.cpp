// SPU comparison key-timing model: the hardware voices as another emulator
// core runs them, so that a recorded run can be compared with it sample for
// sample. Key-on and key-off act at sample boundaries, a keyed-on voice waits
// four samples before it moves, ADPCM is decoded four samples at a time into
// a 32-sample ring, envelopes and volume sweeps follow that core's integer
// rules, and the reverb runs at 22,050 Hz behind 39-tap resampling filters.
// Private voices keep the standard model.
#include <cstdlib>
#include <cstring>

#include "core/trace_hooks.h"
#include "devices/devices_util.h"
#include "devices/spu_internal.h"

namespace spu_internal {

KeyTiming g_kt;
bool source_key_timing = false;
bool source_keyoff_1119 = false;

namespace {

constexpr int32_t kPredictP[5] = {0, 60, 115, 98, 122};
constexpr int32_t kPredictQ[5] = {0, 0, -52, -55, -60};

// Resampling filter taps at odd distances 1, 3, ... 19 from the centre (the
// centre weighs 16384, even distances 0).
constexpr int32_t kHalfBand[10] = {10246, -2960, 1332, -616, 266, -103, 35, -10, 2, -1};

// --- Envelope and sweep counters -------------------------------------------

// The step d and counter increment k of one rate, before the counter runs.
struct Rate {
  int32_t d;
  uint32_t k;
};

// shift, step: the rate's fields; d0: the phase's base step; exp_inc: an
// exponential increase (slowed down above 0x5FFF); exp_dec: an exponential
// decrease (scaled by the level).
Rate rate_of(uint32_t shift, uint32_t step, int32_t d0, bool exp_inc, bool exp_dec, int32_t level) {
  Rate r{d0, 0};
  if (shift < 12) r.d = d0 * (1 << (11 - shift));
  if (shift < 12) r.k = 0x8000u;
  else if (shift <= 26) r.k = 0x8000u >> (shift - 11);
  if (exp_dec) r.d = (r.d * level) >> 15;
  if (exp_inc && level > 0x5FFF) {
    if (shift <= 9) {
      r.d >>= 2;
    } else if (shift == 10) {
      r.d >>= 1;
      r.k = 0x4000;
    } else {
      r.k >>= 2;
    }
  }
  if (r.k == 0 && step + shift * 4 != 127) r.k = 1;
  return r;
}

// Advances a counter by k; true when it turned negative as 16 bits (then it
// restarts at 0 and the level takes its step).
bool counter_fires(uint32_t& counter, uint32_t k) {
  counter += k;
  if (!(counter & 0x8000)) return false;
  counter = 0;
  return true;
}

// --- Decoder ----------------------------------------------------------------

// Interrupt check of a sound RAM read: the interrupt address matches the
// address read or the start of its 16-byte block.
void irq_probe(uint32_t a) {
  if (!irq_armed() || g_spu.irq_flag) return;
  const uint32_t target = static_cast<uint32_t>(g_spu.regs[R_IRQ_ADDR]) * 8u;
  if (target == a || target == (a & ~0xFu)) irq_raise_at(target);
}

// A byte the voice reads: sound RAM (with the interrupt check) or its bank;
// `missing` stands for a byte outside the bank.
int voice_byte(const SpuVoice& v, uint32_t a, int missing) {
  if (v.bank == 0) return g_spu.ram[a & kRamMask];
  const int b = bank_byte(v.bank, a);
  return b < 0 ? missing : b;
}

void decode_four(int n, SpuVoice& v, KtDecoder& d) {
  uint32_t a = v.cur_addr & kRamMask;
  if ((a & 0xF) == 0) {
    if (v.flags & 1) {
      g_spu.endx_latch |= 1u << n;
      if (v.flags & 2) {
        log_event(SPU_EVENT_END_LOOP, n, v.loop_addr);
      } else {
        log_event(SPU_EVENT_END_STOP, n, v.loop_addr);
        if (!((reg_pair(R_NON_LO) >> n) & 1)) {
          v.env_level = 0;
          v.env_phase = 3;
        }
      }
      a = v.loop_addr & kRamMask;
    }
    if (v.bank == 0) irq_probe(a);
    const int header = voice_byte(v, a, 0);
    const int flags = voice_byte(v, a + 1, 1);
    d.shift = static_cast<uint8_t>(header & 0xF);
    d.filter = static_cast<uint8_t>(header >> 4);
    v.flags = static_cast<uint8_t>(flags);
    if ((flags & 4) && !d.repeat_written) {
      v.loop_addr = a;
      voice_reg(n, R_VOICE_REPEAT) = static_cast<uint16_t>(a / 8);
    }
    a += 2;
  }
  if (v.bank == 0) irq_probe(a);
  const int bytes[2] = {voice_byte(v, a, 0), voice_byte(v, a + 1, 0)};
  v.cur_addr = (a + 2) & kRamMask;
  const int32_t p = d.filter <= 4 ? kPredictP[d.filter] : 0;
  const int32_t q = d.filter <= 4 ? kPredictQ[d.filter] : 0;
  int32_t s1 = v.s1, s2 = v.s2;
  for (int i = 0; i < 4; ++i) {
    const int nibble = (bytes[i >> 1] >> ((i & 1) * 4)) & 0xF;
    int32_t base;
    if (d.shift <= 12) base = static_cast<int32_t>(static_cast<uint32_t>((nibble ^ 8) - 8) << (12 - d.shift));
    else base = (nibble & 8) ? -128 : 0;
    const int16_t sample = clamp16(base + ((p * s1) >> 6) + ((q * s2) >> 6));
    s2 = s1;
    s1 = sample;
    d.ring[d.write] = sample;
    d.write = (d.write + 1) & 31;
  }
  v.s1 = static_cast<int16_t>(s1);
  v.s2 = static_cast<int16_t>(s2);
  d.waiting = static_cast<uint8_t>(d.waiting + 4);
}

// --- Reverb -----------------------------------------------------------------

int32_t rvol(int reg) { return static_cast<int16_t>(g_spu.regs[reg]); }

// Byte address of the work-area sample `offset` words from the current
// position.
uint32_t rv_address(uint32_t offset) {
  uint32_t w = g_spu.rev_cur / 2 + offset;
  if (w >= 0x40000) w += static_cast<uint32_t>(g_spu.regs[R_REV_BASE]) * 4u;
  return (w * 2) & 0x7FFFEu;
}
uint32_t at(int reg) { return static_cast<uint32_t>(g_spu.regs[reg]) * 4u; }
uint32_t at_minus_one(int reg) { return (static_cast<uint32_t>(g_spu.regs[reg]) * 4u - 1) & 0x3FFFFu; }
uint32_t at_minus(int reg1, int reg2) {
  return ((static_cast<uint32_t>(g_spu.regs[reg1]) - g_spu.regs[reg2]) & 0xFFFFu) * 4u;
}

int32_t rv_read(uint32_t offset) {
  const uint32_t a = rv_address(offset);
  irq_check(a, 1);
  return static_cast<int16_t>(g_spu.ram[a] | (g_spu.ram[a + 1] << 8));
}

void rv_write(uint32_t offset, int32_t value) {
  const uint32_t a = rv_address(offset);
  irq_check(a, 1);
  const uint16_t v = static_cast<uint16_t>(clamp16(value));
  g_spu.ram[a] = static_cast<uint8_t>(v);
  g_spu.ram[a + 1] = static_cast<uint8_t>(v >> 8);
}

int32_t mul14(int32_t a, int32_t b) { return (a * b) >> 14; }

// The input filter over the 39 newest samples of one side, centred 19
// samples back.
int32_t input_filter(const int16_t* ring, uint32_t pos) {
  int64_t sum = static_cast<int64_t>(16384) * ring[(pos + 45) & 63];
  for (int k = 0; k < 10; ++k) {
    const uint32_t dist = static_cast<uint32_t>(2 * k + 1);
    sum += static_cast<int64_t>(kHalfBand[k]) * (ring[(pos + 45 - dist) & 63] + ring[(pos + 45 + dist) & 63]);
  }
  if (sum < -0x3FFF8000LL) return -0x8000;
  const int64_t v = sum >> 15;
  return v > 0x7FFF ? 0x7FFF : static_cast<int32_t>(v);
}

// One side of a 22,050 Hz step; returns the side's new output sample.
int16_t reverb_side(int side, int32_t in, bool write) {
  const int other = 1 - side;
  const int32_t x = mul14(in, rvol(RV_IN_VOL_L + side));
  const int32_t wall = rvol(RV_WALL_VOL), iir = rvol(RV_IIR_VOL);
  int32_t t = (mul14(wall, rv_read(at(RV_SAME_DELAY_L + side))) + x) >> 1;
  int32_t u = (x + mul14(wall, rv_read(at(RV_DIFF_DELAY_L + other)))) >> 1;
  if (t < -0x8000) t = -0x8000;
  if (u < -0x8000) u = -0x8000;
  const int32_t p1 = rv_read(at_minus_one(RV_SAME_L + side));
  const int32_t p2 = rv_read(at_minus_one(RV_DIFF_L + side));
  auto history = [iir](int32_t p) -> int32_t {
    if (iir != -0x8000) return (p * (0x8000 - iir)) >> 14;
    return p == -0x8000 ? 0 : static_cast<int32_t>((-static_cast<int64_t>(p) * 0x10000) >> 14);
  };
  const int32_t same = (mul14(iir, clamp16(t)) + history(p1)) >> 1;
  const int32_t diff = (mul14(iir, clamp16(u)) + history(p2)) >> 1;
  if (write) {
    rv_write(at(RV_SAME_L + side), same);
    rv_write(at(RV_DIFF_L + side), diff);
  }
  const int32_t c1 = rv_read(at(RV_COMB1_L + side)), c2 = rv_read(at(RV_COMB2_L + side));
  const int32_t c3 = rv_read(at(RV_COMB3_L + side)), c4 = rv_read(at(RV_COMB4_L + side));
  const int32_t a1 = rv_read(at_minus(RV_APF1_L + side, RV_APF_OFF1));
  const int32_t a2 = rv_read(at_minus(RV_APF2_L + side, RV_APF_OFF2));
  const int32_t v1 = rvol(RV_APF_VOL1), v2 = rvol(RV_APF_VOL2);
  const int32_t neg1 = v1 == -0x8000 ? 0x7FFF : -v1, neg2 = v2 == -0x8000 ? 0x7FFF : -v2;
  const int32_t e = clamp16((mul14(rvol(RV_COMB_VOL1 + 2), c3) + mul14(rvol(RV_COMB_VOL1 + 3), c4) +
                             mul14(rvol(RV_COMB_VOL1 + 1), c2) + mul14(rvol(RV_COMB_VOL1), c1) + mul14(a1, neg1)) >>
                            1);
  const int32_t f = clamp16(a1 + ((mul14(v1, e) + mul14(a2, neg2)) >> 1));
  if (write) {
    rv_write(at(RV_APF1_L + side), e);
    rv_write(at(RV_APF2_L + side), f);
  }
  return clamp16(a2 + ((v2 * f) >> 15));
}

// The output filter: odd taps over the 20 output samples around the centre
// between pos / 2 + 22 and pos / 2 + 23.
int32_t output_filter(const int16_t* ring, uint32_t half) {
  int32_t sum = 0;
  for (int k = 0; k < 20; ++k) {
    const int dist = k < 10 ? 19 - 2 * k : 2 * k - 19;
    sum += kHalfBand[dist / 2] * ring[(half + 13 + static_cast<uint32_t>(k)) & 31];
  }
  return clamp16(sum >> 14);
}

}  // namespace

void key_timing_init(void) {
  const char* keyoff = std::getenv("PSX_SPU_KEYOFF_MODEL");
  source_key_timing = env_is("PSX_GPU_DMA_MODEL", "octoshock-2.2.2-bounded-linked-list") ||
                      env_is("PSX_GPU_DMA_MODEL", "octoshock-2.2.2-bounded-quad");
  source_keyoff_1119 = false;
  if (keyoff && keyoff[0]) {
    // The older key-off rule is a variant of the comparison model only; any
    // other value, or the rule without the model, would compare a run against
    // timing it does not have.
    if (std::strcmp(keyoff, "octoshock-1.11.9") != 0 || !source_key_timing)
      psx_refuse_exit(2, "[spu-keyoff-model] requires octoshock-1.11.9 and the source GPU DMA model\n");
    source_keyoff_1119 = true;
  }
  std::memset(&g_kt, 0, sizeof g_kt);
}

void kt_key_store(bool off, bool high, uint16_t value) {
  uint32_t& pending = off ? g_kt.key_off_pending : g_kt.key_on_pending;
  if (high) pending = (pending & 0xFFFFu) | (static_cast<uint32_t>(value & 0xFF) << 16);
  else pending = (pending & 0xFF0000u) | value;
}

void kt_voice_keyed_on(int n) {
  KtDecoder& d = g_kt.dec[n];
  d.read = d.write = d.waiting = 0;
  d.repeat_written = 0;
  g_kt.play_delay[n] = 4;
}

bool kt_key_off_allowed(int n) {
  if (g_spu.voices[n].env_phase == 3) return false;
  return source_keyoff_1119 || g_kt.play_delay[n] <= 2;
}

int32_t kt_voice_frame(int n, uint32_t pmon, uint32_t non) {
  SpuVoice& v = g_spu.voices[n];
  KtDecoder& d = g_kt.dec[n];
  if (n == 0) g_kt.prev_out = 0;
  if (d.waiting < 11) decode_four(n, v, d);
  else if (v.bank == 0) irq_probe((v.cur_addr - 2) & kRamMask);
  int32_t raw;
  if ((non >> n) & 1) raw = static_cast<int16_t>(g_spu.noise_lfsr);
  else
    raw = gauss4(d.ring[d.read], d.ring[(d.read + 1) & 31], d.ring[(d.read + 2) & 31], d.ring[(d.read + 3) & 31],
                 v.pitch_counter);
  const int32_t level = v.env_level;
  if (g_kt.play_delay[n] != 0) {
    --g_kt.play_delay[n];
  } else {
    kt_adsr_run(n, v);
    const uint16_t pitch = voice_reg(n, R_VOICE_PITCH);
    int32_t step = pitch;
    if (n > 0 && ((pmon >> n) & 1)) step += (static_cast<int16_t>(pitch) * g_kt.prev_out) >> 15;
    if (step > 0x3FFF) step = 0x3FFF;
    if (step < 0) step = 0;
    v.pitch_counter += static_cast<uint32_t>(step);
    const uint32_t advance = v.pitch_counter >> 12;
    d.read = static_cast<uint8_t>((d.read + advance) & 31);
    d.waiting = static_cast<uint8_t>(d.waiting - advance);
    v.pitch_counter &= 0xFFF;
  }
  if (v.env_phase == 3 && v.env_level == 0) v.active = 0;
  v.position = d.read;
  const int32_t out = (level * raw) >> 15;
  g_kt.prev_out = out;
  return out;
}

void kt_adsr_run(int index, SpuVoice& v) {
  const uint16_t lo = voice_reg(index, R_VOICE_ADSR_LO), hi = voice_reg(index, R_VOICE_ADSR_HI);
  const int32_t lvl = v.env_level;
  uint32_t shift, step = 0;
  int32_t d0;
  bool increasing = false, exponential = false;
  switch (v.env_phase) {
    case 0:
      shift = (lo >> 10) & 0x1F;
      step = (lo >> 8) & 3;
      d0 = 7 - static_cast<int32_t>(step);
      increasing = true;
      exponential = lo & 0x8000;
      break;
    case 1:
      shift = (lo >> 4) & 0xF;
      d0 = -8;
      exponential = true;
      break;
    case 2:
      shift = (hi >> 8) & 0x1F;
      step = (hi >> 6) & 3;
      increasing = !(hi & 0x4000);
      d0 = increasing ? 7 - static_cast<int32_t>(step) : static_cast<int32_t>(step) - 8;
      exponential = hi & 0x8000;
      break;
    default:
      if ((hi & 0x1F) == 0x1F) return;
      shift = hi & 0x1F;
      d0 = -8;
      exponential = hi & 0x20;
      break;
  }
  const Rate r = rate_of(shift, step, d0, increasing && exponential, !increasing && exponential, lvl);
  if (!counter_fires(v.env_counter, r.k)) return;
  int32_t next = lvl + r.d;
  if (increasing) next = clamp16(next);
  else if (next < 0) next = 0;
  v.env_level = static_cast<int16_t>(next);
  if (v.env_phase == 0 && next > 32766) v.env_phase = 1;
  else if (v.env_phase == 1 && next < static_cast<int32_t>(((lo & 0xF) + 1) * 0x800)) v.env_phase = 2;
}

void kt_sweep_step(SpuSweepEnv& env, uint16_t x) {
  if (!(x & 0x8000)) {
    env.level = static_cast<int16_t>(x * 2);
    return;
  }
  const uint32_t step = x & 3, shift = (x >> 2) & 0x1F;
  const bool decreasing = x & 0x2000, negative = x & 0x1000, exponential = x & 0x4000;
  const int32_t d0 = decreasing == negative ? 7 - static_cast<int32_t>(step) : static_cast<int32_t>(step) - 8;
  const Rate r = rate_of(shift, step, d0, exponential && !decreasing, exponential && decreasing, env.level);
  if (!counter_fires(env.counter, r.k)) return;
  int32_t level = env.level + r.d;
  if (!decreasing) level = clamp16(level);
  else if (negative) level = level < -0x8000 ? -0x8000 : (level > 0 ? 0 : level);
  else if (level < 0) level = 0;
  env.level = static_cast<int16_t>(level);
}

void kt_reverb_frame(int32_t send_l, int32_t send_r, int32_t& out_l, int32_t& out_r) {
  const uint32_t pos = g_kt.rvb_pos;
  g_kt.rvb_in[0][pos] = clamp16(send_l);
  g_kt.rvb_in[1][pos] = clamp16(send_r);
  if (pos & 1) {
    const bool write = g_spu.regs[R_CTRL] & 0x80;
    for (int side = 0; side < 2; ++side)
      g_kt.rvb_out[side][pos / 2] = reverb_side(side, input_filter(g_kt.rvb_in[side], pos), write);
    g_spu.rev_cur = (g_spu.rev_cur + 2) & 0x7FFFEu;
    if (g_spu.rev_cur == 0) g_spu.rev_cur = static_cast<uint32_t>(g_spu.regs[R_REV_BASE]) * 8u;
  }
  int32_t out[2];
  for (int side = 0; side < 2; ++side) {
    const int32_t s = (pos & 1) ? output_filter(g_kt.rvb_out[side], pos / 2) : g_kt.rvb_out[side][(pos / 2 + 22) & 31];
    out[side] = (s * rvol(R_REV_OUT_L + side)) >> 15;
  }
  out_l = out[0];
  out_r = out[1];
  g_kt.rvb_pos = static_cast<uint8_t>((pos + 1) & 63);
}

void kt_frame_end(uint16_t ctrl) {
  const uint32_t off = g_kt.key_off_pending, on = g_kt.key_on_pending;
  g_kt.key_off_pending = g_kt.key_on_pending = 0;
  key_off(off);
  key_on(on);
  if (ctrl & 0x8000) return;
  for (int n = 0; n < kHwVoices; ++n) {
    g_spu.voices[n].env_phase = 3;
    g_spu.voices[n].env_level = 0;
  }
}

}  // namespace spu_internal
