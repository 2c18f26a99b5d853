// SPU synthesis: ADPCM block decoding, Gaussian interpolation, ADSR
// envelopes, volume sweeps, pitch modulation, noise, capture buffers and the
// per-frame mix of voices, CD audio and reverb.
#include <algorithm>

#include "devices/spu_audio_trace.h"
#include "devices/spu_internal.h"
#include "devices/spu_shadow.h"

namespace spu_internal {

bool g_render_skips = true;

namespace {

// The console's interpolation weights; for every i the four weights used
// together (255 - i, 511 - i, 256 + i, i) sum to 32,640 within one.
constexpr int16_t kGauss[512] = {
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 1,
    1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 5,
    5, 6, 7, 7, 8, 9, 9, 10, 11, 12, 13, 14,
    15, 16, 17, 18, 19, 21, 22, 24, 25, 27, 28, 30,
    32, 33, 35, 37, 39, 41, 44, 46, 48, 51, 53, 56,
    58, 61, 64, 67, 70, 73, 77, 80, 84, 87, 91, 95,
    99, 103, 107, 111, 116, 120, 125, 130, 135, 140, 145, 150,
    156, 161, 167, 173, 179, 186, 192, 199, 205, 212, 219, 227,
    234, 242, 250, 257, 266, 274, 283, 291, 300, 309, 319, 328,
    338, 348, 358, 369, 379, 390, 401, 412, 424, 436, 448, 460,
    473, 485, 498, 512, 525, 539, 553, 567, 582, 597, 612, 627,
    643, 659, 675, 692, 708, 726, 743, 761, 779, 797, 816, 835,
    854, 874, 894, 914, 935, 956, 977, 999, 1020, 1043, 1066, 1089,
    1112, 1136, 1160, 1184, 1209, 1234, 1260, 1286, 1312, 1339, 1366, 1394,
    1422, 1450, 1479, 1508, 1537, 1567, 1598, 1628, 1660, 1691, 1723, 1756,
    1789, 1822, 1856, 1890, 1924, 1959, 1995, 2031, 2067, 2104, 2141, 2179,
    2217, 2256, 2295, 2334, 2374, 2415, 2456, 2497, 2539, 2582, 2624, 2668,
    2712, 2756, 2801, 2846, 2892, 2938, 2985, 3032, 3079, 3128, 3176, 3225,
    3275, 3325, 3376, 3427, 3479, 3531, 3584, 3637, 3691, 3745, 3799, 3855,
    3910, 3967, 4023, 4081, 4138, 4197, 4255, 4315, 4374, 4435, 4495, 4557,
    4619, 4681, 4744, 4807, 4871, 4935, 5000, 5065, 5131, 5197, 5264, 5331,
    5398, 5466, 5535, 5604, 5674, 5744, 5814, 5885, 5957, 6029, 6101, 6174,
    6247, 6321, 6395, 6470, 6545, 6621, 6697, 6774, 6851, 6928, 7006, 7085,
    7164, 7243, 7323, 7403, 7484, 7565, 7646, 7728, 7810, 7893, 7976, 8060,
    8144, 8228, 8313, 8398, 8484, 8570, 8656, 8743, 8830, 8917, 9005, 9093,
    9182, 9270, 9360, 9449, 9539, 9629, 9719, 9810, 9901, 9992, 10084, 10176,
    10268, 10360, 10453, 10546, 10639, 10732, 10826, 10919, 11013, 11108, 11202, 11297,
    11391, 11486, 11581, 11676, 11772, 11867, 11963, 12058, 12154, 12250, 12346, 12442,
    12538, 12634, 12731, 12827, 12923, 13019, 13116, 13212, 13308, 13404, 13501, 13597,
    13693, 13789, 13885, 13980, 14076, 14172, 14267, 14362, 14457, 14552, 14647, 14742,
    14836, 14930, 15024, 15117, 15211, 15304, 15397, 15489, 15581, 15673, 15765, 15856,
    15948, 16038, 16129, 16220, 16309, 16400, 16490, 16579, 16670, 16758, 16848, 16937,
    17025, 17113, 17202, 17290, 17378, 17464, 17551, 17638, 17725, 17810, 17896, 17981,
    18065, 18150, 18234, 18318, 18401, 18483, 18566, 18647, 18728, 18808, 18889, 18968,
    19048, 19126, 19204, 19281, 19359, 19434, 19510, 19585, 19660, 19734, 19807, 19879,
    19951, 20022, 20093, 20163, 20232, 20300, 20368, 20435, 20501, 20567, 20631, 20696,
    20758, 20821, 20884, 20944, 21004, 21064, 21122, 21179, 21237, 21293, 21348, 21402,
    21456, 21509, 21561, 21612, 21662, 21711, 21759, 21807, 21854, 21899, 21944, 21988,
    22031, 22073, 22114, 22154, 22193, 22231, 22268, 22305, 22340, 22375, 22408, 22441,
    22473, 22503, 22534, 22562, 22589, 22617, 22642, 22667, 22690, 22714, 22735, 22756,
    22775, 22794, 22812, 22828, 22846, 22860, 22874, 22886, 22899, 22909, 22920, 22928,
    22936, 22942, 22949, 22953, 22957, 22960, 22962, 22963,
};

constexpr int32_t kFilterP[5] = {0, 60, 115, 98, 122};
constexpr int32_t kFilterQ[5] = {0, 0, -52, -55, -60};

// Voice-only mix of the block being rendered (audio trace tap 3).
int16_t s_voice_mix[kMaxBlock * 2];

int voice_records() { return g_spu.private_enabled ? kAllVoices : kHwVoices; }

bool voice_runs(int index, const SpuVoice& v) {
  if (v.active) return true;
  if (index >= kHwVoices) return false;
  return voice_reg(index, R_VOICE_PITCH) != 0 || v.position >= 28;
}

bool voice_flag(int index, int reg_lo, int mode_bit) {
  if (index < kHwVoices) return (reg_pair(reg_lo) >> index) & 1;
  return (g_spu.private_modes[index - kHwVoices] >> mode_bit) & 1;
}

// Counter increment shared by the attack, sustain and sweep rates.
uint32_t rate_increment(uint32_t rate, uint32_t shift) {
  uint32_t k = rate < 48 ? 0x8000u : (0x8000u >> (shift - 11));
  if (k == 0 && rate != 127) k = 1;
  return k;
}

// Slow-down of an exponential increase above 0x6000.
void exp_increase(uint32_t rate, int32_t& d, uint32_t& k) {
  if (rate < 40) {
    d >>= 2;
  } else if (rate < 44) {
    d >>= 1;
    k = 0x4000;
  } else {
    k >>= 2;
    if (k == 0 && rate != 127) k = 1;
  }
}

void write_capture(uint32_t base, int16_t value) {
  uint32_t a = base + g_spu.capture_pos;
  irq_check(a, 2);
  g_spu.ram[a] = static_cast<uint8_t>(value);
  g_spu.ram[a + 1] = static_cast<uint8_t>(static_cast<uint16_t>(value) >> 8);
}

// The comparison model writes the voice captures as the voices run, so only
// the CD samples are left for the frame's end there.
void capture_frame(int16_t cd_l, int16_t cd_r, int16_t voice1, int16_t voice3) {
  write_capture(0x000, cd_l);
  write_capture(0x400, cd_r);
  if (!source_key_timing) {
    write_capture(0x800, voice1);
    write_capture(0xC00, voice3);
  }
  g_spu.capture_pos = (g_spu.capture_pos + 2) & 0x3FF;
}

// Volume of one side of a voice as mixed: the comparison model always
// applies the sweep level of its hardware voices.
int32_t mixed_volume(int n, uint16_t reg, int side) {
  const SpuSweepEnv& env = g_spu.sweep_voice[n][side];
  return (source_key_timing && n < kHwVoices) ? env.level : current_volume(reg, env);
}

void noise_step(uint16_t ctrl) {
  g_spu.noise_timer -= static_cast<int32_t>((ctrl >> 8) & 3) + 4;
  if (g_spu.noise_timer >= 0) return;
  uint16_t l = g_spu.noise_lfsr;
  uint16_t bit = ((l >> 15) ^ (l >> 12) ^ (l >> 11) ^ (l >> 10) ^ 1) & 1;
  g_spu.noise_lfsr = static_cast<uint16_t>((l << 1) | bit);
  int32_t reload = 0x20000 >> ((ctrl >> 10) & 0xF);
  g_spu.noise_timer += reload;
  if (g_spu.noise_timer < 0) g_spu.noise_timer += reload;
}

void capture_voice(SpuShadowTapVoice& t, const SpuVoice& v) {
  int p = v.position;
  t.y0 = v.decoded[std::max(p - 1, 0)];
  t.y1 = v.decoded[p];
  t.y2 = v.decoded[std::min(p, 26) + 1];
  t.y3 = v.decoded[std::min(p, 25) + 2];
  t.frac = static_cast<float>(v.pitch_counter) / 4096.0f;
  t.env = v.env_level;
  t.valid = 1;
}

// Runs the voices in `work` (bit n = voice n) for one frame; adds their dry
// and reverb sends and returns the outputs of voices 1 and 3 for the capture
// buffers. A voice left out of `work` outputs 0 and changes nothing.
void mix_voices(uint64_t work, int32_t dry[2], int32_t rev[2], int16_t& voice1, int16_t& voice3,
                SpuShadowTapFrame* tap) {
  const uint32_t pmon = reg_pair(R_PMON_LO);
  const uint32_t non = reg_pair(R_NON_LO);
  int32_t prev = 0;
  int last = -1;
  for (; work; work &= work - 1) {
    const int n = __builtin_ctzll(work);
    // The previous voice's output: 0 when it was left out.
    if (last != n - 1) prev = 0;
    last = n;
    SpuVoice& v = g_spu.voices[n];
    const uint16_t vol_l = voice_word(n, R_VOICE_VOL_L), vol_r = voice_word(n, R_VOICE_VOL_R);
    const bool kt = source_key_timing && n < kHwVoices;
    if (kt) {
      kt_sweep_step(g_spu.sweep_voice[n][0], vol_l);
      kt_sweep_step(g_spu.sweep_voice[n][1], vol_r);
    } else {
      if (vol_l & 0x8000) sweep_env_step(g_spu.sweep_voice[n][0], vol_l);
      if (vol_r & 0x8000) sweep_env_step(g_spu.sweep_voice[n][1], vol_r);
    }
    int32_t output = 0;
    if (kt) {
      output = kt_voice_frame(n, pmon, non);
      if (n == 1) write_capture(0x800, clamp16(output));
      if (n == 3) write_capture(0xC00, clamp16(output));
    } else if (voice_runs(n, v)) {
      if (v.position >= 28) decode_block(n, v);
      int32_t raw = 0;
      if (v.active) {
        raw = voice_flag(n, R_NON_LO, 0) ? static_cast<int16_t>(g_spu.noise_lfsr) : interpolate(v);
        if (tap) capture_voice(tap->voices[n], v);
      }
      output = clamp16((raw * v.env_level) >> 15);
      if (v.active) adsr_run(n, v);
      if (v.env_phase == 3 && v.env_level == 0) v.active = 0;
      uint32_t step = voice_word(n, R_VOICE_PITCH);
      if (n >= 1 && n < kHwVoices && ((pmon >> n) & 1))
        step = static_cast<uint16_t>(((prev + 0x8000) * static_cast<int16_t>(step)) >> 15);
      step = std::min<uint32_t>(step, 0x4000);
      v.pitch_counter += step;
      v.position += static_cast<int32_t>(v.pitch_counter >> 12);
      v.pitch_counter &= 0xFFF;
    }
    if (output != 0) {
      int32_t l = (mixed_volume(n, vol_l, 0) * output) >> 15;
      int32_t r = (mixed_volume(n, vol_r, 1) * output) >> 15;
      dry[0] += l;
      dry[1] += r;
      if (voice_flag(n, R_EON_LO, 1)) {
        rev[0] += l;
        rev[1] += r;
      }
    }
    if (tap) {
      tap->voices[n].vol_l = static_cast<int16_t>(mixed_volume(n, vol_l, 0) / 2);
      tap->voices[n].vol_r = static_cast<int16_t>(mixed_volume(n, vol_r, 1) / 2);
    }
    prev = output;
    if (n == 1) voice1 = static_cast<int16_t>(output);
    if (n == 3) voice3 = static_cast<int16_t>(output);
  }
}

}  // namespace

int32_t interpolate(const SpuVoice& v) {
  const int16_t* s;
  int16_t window[4];
  if (v.position >= 3) {
    s = v.decoded + v.position - 3;
  } else {
    for (int k = 0; k < 4; ++k) {
      const int idx = v.position - 3 + k;
      window[k] = idx < 0 ? v.history[idx + 3] : v.decoded[idx];
    }
    s = window;
  }
  return gauss4(s[0], s[1], s[2], s[3], v.pitch_counter);
}

int32_t gauss4(int16_t s0, int16_t s1, int16_t s2, int16_t s3, uint32_t pitch_counter) {
  const int i = static_cast<int>((pitch_counter >> 4) & 0xFF);
  return (s0 * kGauss[255 - i] + s1 * kGauss[511 - i] + s2 * kGauss[256 + i] + s3 * kGauss[i]) >> 15;
}

void decode_block(int index, SpuVoice& v) {
  const bool hw = index < kHwVoices;
  if (v.flags & 1) {
    v.cur_addr = v.loop_addr & kRamMask;
    if (v.flags & 2) {
      if (v.active) log_event(SPU_EVENT_END_LOOP, index, v.loop_addr);
    } else {
      if (v.active) log_event(SPU_EVENT_END_STOP, index, v.loop_addr);
      v.env_phase = 3;
      v.env_counter = 0;
      v.env_level = 0;
    }
  }
  uint32_t a = v.cur_addr & kRamMask;
  if (a > 0x7FFF0) a = 0;
  const uint8_t* src;
  if (v.bank == 0) {
    irq_check(a, 16);
    src = g_spu.ram + a;
  } else {
    src = bank_block(v.bank, a);
  }
  v.history[0] = v.decoded[25];
  v.history[1] = v.decoded[26];
  v.history[2] = v.decoded[27];
  const uint8_t h = src[0], f = src[1];
  const int filter = h <= 0x4F ? h >> 4 : 0;
  const int shift = std::min(h & 0xF, 12);
  const int32_t p = kFilterP[filter], q = kFilterQ[filter];
  int32_t s1 = v.s1, s2 = v.s2;
  for (int k = 0; k < 14; ++k) {
    const uint8_t byte = src[2 + k];
    for (int half = 0; half < 2; ++half) {
      const int nibble = half ? byte >> 4 : byte & 0xF;
      const int32_t base = (static_cast<int32_t>(static_cast<int16_t>(nibble << 12)) >> 12) * 4096 >> shift;
      const int16_t sample = clamp16(base + ((p * s1 + q * s2 + 32) >> 6));
      s2 = s1;
      s1 = sample;
      v.decoded[2 * k + half] = sample;
    }
  }
  v.s1 = static_cast<int16_t>(s1);
  v.s2 = static_cast<int16_t>(s2);
  if (f & 4) {
    v.loop_addr = a;
    if (hw) voice_reg(index, R_VOICE_REPEAT) = static_cast<uint16_t>(a / 8);
  }
  v.flags = f;
  v.cur_addr = (a + 16) & kRamMask;
  if (hw && (f & 1)) g_spu.endx_latch |= 1u << index;
  v.position -= 28;
}

void adsr_run(int index, SpuVoice& v) {
  const uint16_t lo = voice_word(index, R_VOICE_ADSR_LO);
  const uint16_t hi = voice_word(index, R_VOICE_ADSR_HI);
  int32_t lvl = v.env_level;
  int32_t d = 0;
  uint32_t k = 0;
  if (v.env_phase == 0 && lvl == 0x7FFF) v.env_phase = 1;
  switch (v.env_phase) {
    case 0: {
      const uint32_t r = (lo >> 8) & 0x7F, shift = (lo >> 10) & 0x1F, step = (lo >> 8) & 3;
      d = r < 44 ? static_cast<int32_t>(7 - step) << (11 - shift) : static_cast<int32_t>(7 - step);
      k = rate_increment(r, shift);
      if ((lo & 0x8000) && lvl >= 0x6000) exp_increase(r, d, k);
      break;
    }
    case 1: {
      const uint32_t shift = (lo >> 4) & 0xF;
      d = (lo & 0xFF) < 0xB0 ? (lvl * (-8 * (1 << (11 - shift)))) >> 15 : (lvl * -8) >> 15;
      k = (lo & 0xFF) < 0xC0 ? 0x8000u : (0x8000u >> (shift - 11));
      if (k == 0) k = 1;
      break;
    }
    case 2: {
      const uint32_t r = (hi >> 6) & 0x7F, shift = (hi >> 8) & 0x1F, step = (hi >> 6) & 3;
      const int32_t base = (hi & 0x4000) ? static_cast<int32_t>(step) - 8 : 7 - static_cast<int32_t>(step);
      d = r < 44 ? base * (1 << (11 - shift)) : base;
      k = rate_increment(r, shift);
      if (hi & 0x8000) {
        if (hi & 0x4000)
          d = (d * lvl) >> 15;
        else if (lvl >= 0x6000)
          exp_increase(r, d, k);
      }
      break;
    }
    case 3: {
      const uint32_t shift = hi & 0x1F, rate = shift * 4;
      d = rate < 44 ? -8 * (1 << (11 - shift)) : -8;
      if (hi & 0x20) d = (lvl * d) >> 15;
      k = rate < 48 ? 0x8000u : (0x8000u >> (shift - 11));
      if (k == 0 && rate != 124) k = 1;
      break;
    }
    default: return;
  }
  v.env_counter += k;
  if (static_cast<int16_t>(v.env_counter) >= 0) return;
  v.env_counter = 0;
  const int16_t next = static_cast<int16_t>(lvl + d);
  switch (v.env_phase) {
    case 0: v.env_level = (next < 0 && lvl >= 0) ? int16_t{0x7FFF} : next; break;
    case 2:
      v.env_level = next >= 0 ? next : ((hi & 0x4000) ? int16_t{0} : int16_t{0x7FFF});
      break;
    default: v.env_level = next < 0 ? int16_t{0} : next; break;
  }
  if (v.env_phase == 1 && static_cast<uint16_t>(v.env_level) < ((lo & 0xF) + 1) * 0x800u)
    v.env_phase = 2;
}

void sweep_env_step(SpuSweepEnv& env, uint16_t x) {
  if (!(x & 0x8000)) return;
  const uint32_t r = x & 0x7F, step = x & 3, shift = (x >> 2) & 0x1F;
  const bool increasing = !(x & 0x2000), negative = x & 0x1000, exponential = x & 0x4000;
  const int32_t base = increasing ? 7 - static_cast<int32_t>(step) : static_cast<int32_t>(step) - 8;
  int32_t d = r < 44 ? base * (1 << (11 - shift)) : base;
  uint32_t k = rate_increment(r, shift);
  int32_t a = negative ? -static_cast<int32_t>(env.level) : env.level;
  a = std::clamp(a, 0, 0x7FFF);
  if (exponential) {
    if (!increasing)
      d = (a * d) >> 15;
    else if (a >= 0x6000)
      exp_increase(r, d, k);
  }
  env.counter += k;
  if (!(env.counter & 0x8000)) return;
  env.counter = 0;
  a = std::clamp(a + d, 0, 0x7FFF);
  env.level = static_cast<int16_t>(negative ? -a : a);
}

void spu_render_block(uint32_t count, int16_t* out) {
  const uint16_t ctrl = g_spu.regs[R_CTRL];
  g_spu.regs[R_STATUS] = ctrl & 0x3F;
  // The comparison model has no quiet or disabled path: every frame runs the
  // voices, the CD input and the reverb.
  const bool kt = source_key_timing;
  const bool enabled = (ctrl & 0x8000) || kt;
  const int records = voice_records();
  const uint64_t all = records == kAllVoices ? ~uint64_t{0} >> (64 - kAllVoices) : (uint64_t{1} << records) - 1;
  // Voices that run at the block's start. Only a key-on or a private voice
  // start makes a voice run, and neither happens inside a block, so the
  // others stay silent and unchanged for the whole block.
  uint64_t running = 0;
  if (enabled && !kt) {
    for (int n = 0; n < records; ++n)
      if (voice_runs(n, g_spu.voices[n])) running |= uint64_t{1} << n;
  }
  const bool live = kt || running != 0;
  const bool capturing = shadow_capture_begin(count);
  // What each frame touches: every voice in the comparison model, while the
  // shadow records (it reads every voice's volumes) or with the skips off;
  // otherwise the running voices and the sweeping volumes of the others.
  uint64_t work = all;
  if (!kt && !capturing && g_render_skips) {
    work = running;
    for (int n = 0; n < records; ++n)
      if ((voice_word(n, R_VOICE_VOL_L) | voice_word(n, R_VOICE_VOL_R)) & 0x8000) work |= uint64_t{1} << n;
  }
  uint32_t block_peak = 0;
  if (!enabled) {
    std::fill(out, out + 2 * count, int16_t{0});
    for (uint32_t j = 0; j < count; ++j) {
      capture_frame(0, 0, 0, 0);
      if (capturing) {
        shadow_capture_frame(j);
        shadow_capture_end_frame(j, 0, 0, 0);
      }
    }
  } else {
    const int32_t cd_vol[2] = {static_cast<int16_t>(g_spu.regs[R_CD_VOL_L]),
                               static_cast<int16_t>(g_spu.regs[R_CD_VOL_R])};
    for (uint32_t j = 0; j < count; ++j) {
      int32_t main_vol[2];
      for (int s = 0; s < 2; ++s)
        main_vol[s] = kt ? g_spu.sweep_main[s].level : current_volume(g_spu.regs[R_MAIN_VOL_L + s], g_spu.sweep_main[s]);
      for (int s = 0; s < 2; ++s) {
        if (kt)
          kt_sweep_step(g_spu.sweep_main[s], g_spu.regs[R_MAIN_VOL_L + s]);
        else
          sweep_env_step(g_spu.sweep_main[s], g_spu.regs[R_MAIN_VOL_L + s]);
      }

      int32_t dry[2] = {0, 0}, rev[2] = {0, 0};
      int16_t voice1 = 0, voice3 = 0;
      SpuShadowTapFrame* tap = capturing ? shadow_capture_frame(j) : nullptr;
      if (live) mix_voices(work, dry, rev, voice1, voice3, tap);
      if (kt && !(ctrl & 0x4000)) dry[0] = dry[1] = rev[0] = rev[1] = 0;
      s_voice_mix[2 * j] = clamp16(dry[0]);
      s_voice_mix[2 * j + 1] = clamp16(dry[1]);

      int16_t cd[2] = {0, 0};
      if (!cd_take_frame(cd[0], cd[1]) && (ctrl & 1) && cd_pushed_total() > 0) cd_count_underflow();
      if ((ctrl & 5) == 5) {
        rev[0] += (cd_vol[0] * cd[0]) >> 15;
        rev[1] += (cd_vol[1] * cd[1]) >> 15;
      }
      capture_frame(cd[0], cd[1], voice1, voice3);
      noise_step(ctrl);
      int32_t rev_out[2];
      if (kt)
        kt_reverb_frame(rev[0], rev[1], rev_out[0], rev_out[1]);
      else
        reverb_frame(rev[0], rev[1], rev_out[0], rev_out[1]);

      uint32_t frame_peak = 0;
      for (int s = 0; s < 2; ++s) {
        int32_t m = rev_out[s] + dry[s] + ((ctrl & 1) ? (cd_vol[s] * cd[s]) >> 15 : 0);
        m = clamp16((clamp16(m) * main_vol[s]) >> 15);
        out[2 * j + s] = static_cast<int16_t>(m);
        frame_peak = std::max<uint32_t>(frame_peak, static_cast<uint32_t>(m < 0 ? -m : m));
      }
      if (frame_peak) ++g_spu.nonzero_frames;
      block_peak = std::max(block_peak, frame_peak);
      if (capturing)
        shadow_capture_end_frame(j, static_cast<int16_t>(main_vol[0] / 2),
                                 static_cast<int16_t>(main_vol[1] / 2), (ctrl & 0x8000) ? 1 : 0);
      if (kt) kt_frame_end(ctrl);
    }
    audio_trace_pcm(3, s_voice_mix, static_cast<int>(count));
  }
  g_spu.render_frames += count;
  g_spu.last_peak = block_peak;
  g_spu.peak = std::max(g_spu.peak, block_peak);
  spu_shadow_process(out, count);
  pcm_overlay_apply(out, count);
  audio_trace_pcm(0, out, static_cast<int>(count));
}

}  // namespace spu_internal
