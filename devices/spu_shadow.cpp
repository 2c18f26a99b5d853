// Floating-point shadow mix of the SPU output and its verifier.
#include "devices/spu_shadow.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "devices/spu.h"

namespace {

constexpr uint32_t kTapFrames = 2048;
constexpr uint32_t kPoints = 1024;
constexpr uint32_t kFramesPerPoint = 64;
constexpr uint32_t kSkip = 56;  // points left out at the window start (the widest shift)

int s_cfg = 0;
int s_enabled = -1;
SpuShadowTapFrame* s_shadow_tap = nullptr;  // allocated on first use
bool s_shadow_tap_on = false;
uint32_t s_shadow_tap_frame = 0;
ShadowVerifier s_verifier;
SpuShadowInfo s_info;
uint8_t s_cd_bypass = 0;
uint64_t s_cd_consumed = 0;
float s_mix[2][kTapFrames];
char s_last_printed[160];

// PSX_AUDIO_SHADOW, read once: -1 unset, 0 off, 1 on.
int env_setting() {
  static const int setting = [] {
    const char* v = std::getenv("PSX_AUDIO_SHADOW");
    if (!v) return -1;
    // "off" would otherwise read as on by its first letter.
    if (strcasecmp(v, "off") == 0) return 0;
    return (v[0] != 0 && std::strchr("OTYoty1", v[0])) ? 1 : 0;
  }();
  return setting;
}

void copy_message(char* dst, const char* src) {
  std::snprintf(dst, 160, "%s", src);
}

float cubic(const SpuShadowTapVoice& t) {
  const float y0 = t.y0, y1 = t.y1, y2 = t.y2, y3 = t.y3, h = t.frac;
  return y1 + h * (0.5f * y2 - 0.5f * y0 +
                   h * ((y0 - 2.5f * y1 + 2.0f * y2 - 0.5f * y3) +
                        h * (-0.5f * y0 + 1.5f * y1 - 1.5f * y2 + 0.5f * y3)));
}

float pearson(const float (*a)[2], const float (*b)[2], int side, uint32_t n, bool& counted) {
  double ma = 0, mb = 0;
  for (uint32_t i = 0; i < n; ++i) {
    ma += a[i][side];
    mb += b[i][side];
  }
  ma /= n;
  mb /= n;
  double sab = 0, saa = 0, sbb = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const double da = a[i][side] - ma, db = b[i][side] - mb;
    sab += da * db;
    saa += da * da;
    sbb += db * db;
  }
  counted = saa > 1e-12 && sbb > 1e-12;
  return counted ? static_cast<float>(sab / std::sqrt(saa * sbb)) : 0.0f;
}

void evaluate_window(ShadowVerifier* v) {
  double canon = 0, shadow = 0;
  for (uint32_t i = 0; i < kPoints; ++i)
    for (int s = 0; s < 2; ++s) {
      canon += v->canon_points[i][s];
      shadow += v->shadow_points[i][s];
    }
  const double b = canon / (2.0 * kPoints);
  if (b < 0.002) return;
  double dev = 0;
  for (uint32_t i = 0; i < kPoints; ++i)
    for (int s = 0; s < 2; ++s) dev += (v->canon_points[i][s] - b) * (v->canon_points[i][s] - b);
  float corr;
  if (dev / (2.0 * kPoints) <= 1e-10) {
    corr = 1.0f;
  } else {
    corr = -1.0f;
    const uint32_t n = kPoints - kSkip;
    for (uint32_t shift = 0; shift <= kSkip; shift += 2) {
      float sum = 0;
      int sides = 0;
      for (int s = 0; s < 2; ++s) {
        bool counted = false;
        const float c = pearson(&v->canon_points[kSkip], &v->shadow_points[kSkip - shift], s, n, counted);
        if (counted) {
          sum += c;
          ++sides;
        }
      }
      corr = std::max(corr, sides ? sum / static_cast<float>(sides) : 0.0f);
    }
  }
  const float d = static_cast<float>((shadow / (2.0 * kPoints)) / b);
  v->last_correlation = corr;
  v->last_level_ratio = d;
  const bool in_range = d >= 0.55f && d <= 1.6f;
  v->low_correlation = (corr < 0.5f && in_range) ? 1 : 0;

  if (!v->calibrated && v->calib_windows < 6 && corr >= 0.7f && d >= 0.2f && d <= 5.0f &&
      (d < 0.85f || d > 1.15f)) {
    ++v->calib_windows;
    v->calib_ratio[v->calib_count % 3] = d;
    ++v->calib_count;
    if (v->calib_count >= 3) {
      const float j = (v->calib_ratio[0] + v->calib_ratio[1] + v->calib_ratio[2]) / 3.0f;
      bool close = true;
      for (float r : v->calib_ratio) close = close && std::fabs(r - j) <= 0.1f * j;
      if (close) {
        v->gain = std::clamp(v->gain / j, 0.25f, 4.0f);
        v->calibrated = 1;
        v->bad_windows = 0;
      }
    }
    return;
  }

  const bool good = corr >= 0.5f && in_range;
  if (v->proven) {
    if (good) {
      v->bad_windows = std::max(0, v->bad_windows - 1);
    } else if (v->bad_windows >= 2) {
      v->proven = 0;
      v->good_run = 0;
      v->bad_windows = 0;
      v->required_run = std::min<uint32_t>(v->required_run * 2, 16);
      ++v->reverts;
      std::snprintf(v->message, sizeof(v->message),
                    "shadow/canon correlation %.2f, level ratio %.2f (driver variant or unsupported feature)",
                    static_cast<double>(corr), static_cast<double>(d));
    } else {
      ++v->bad_windows;
    }
  } else if (good) {
    if (++v->good_run >= v->required_run) {
      v->proven = 1;
      v->bad_windows = 0;
    }
  } else {
    v->good_run = 0;
  }
}

}  // namespace

extern "C" void shadow_verifier_init(ShadowVerifier* verifier) {
  if (!verifier) return;
  std::memset(verifier, 0, sizeof(*verifier));
  verifier->gain = 1.0f;
  verifier->required_run = 1;
}

extern "C" void shadow_verifier_judge(ShadowVerifier* v, float canon_l, float canon_r, float shadow_l,
                                      float shadow_r) {
  if (!v) return;
  const float c[2] = {canon_l, canon_r}, s[2] = {shadow_l, shadow_r};
  for (int i = 0; i < 2; ++i) {
    v->canon_follow[i] += (std::fabs(c[i]) - v->canon_follow[i]) * 0.0075f;
    v->shadow_follow[i] += (std::fabs(s[i]) - v->shadow_follow[i]) * 0.0075f;
  }
  if (++v->point_frames < kFramesPerPoint) return;
  v->point_frames = 0;
  for (int i = 0; i < 2; ++i) {
    v->canon_points[v->point_index][i] = v->canon_follow[i];
    v->shadow_points[v->point_index][i] = v->shadow_follow[i];
  }
  if (++v->point_index < kPoints) return;
  v->point_index = 0;
  evaluate_window(v);
}

extern "C" void spu_shadow_set_enabled(int on) {
  s_cfg = on ? 1 : 0;
  s_enabled = -1;
}

extern "C" int spu_shadow_enabled(void) {
  if (s_enabled < 0) {
    const int env = env_setting();
    s_enabled = env >= 0 ? env : s_cfg;
  }
  return s_enabled;
}

extern "C" void spu_shadow_reset(void) {
  s_cd_bypass = 0;
  s_cd_consumed = 0;
  s_shadow_tap_on = false;
  s_shadow_tap_frame = 0;
  s_last_printed[0] = 0;
  shadow_verifier_init(&s_verifier);
  std::memset(&s_info, 0, sizeof(s_info));
  s_info.enabled = static_cast<uint32_t>(spu_shadow_enabled());
  s_info.gain = 1.0f;
}

extern "C" const SpuShadowTapFrame* spu_shadow_tap_buffer(void) { return s_shadow_tap; }
extern "C" uint32_t spu_shadow_tap_count(void) { return s_shadow_tap_frame; }

extern "C" void spu_shadow_get_info(SpuShadowInfo* destination) {
  if (destination) *destination = s_info;
}

extern "C" void spu_shadow_process(int16_t* block, uint32_t count) {
  if (!spu_shadow_enabled() || count < 1 || !block) return;
  SpuGlobalState global;
  SpuDebugInfo info;
  spu_get_global_state(&global);
  spu_debug_info(&info);
  const uint64_t consumed = info.cd_push_frames - info.cd_frames;
  const bool cd_flowing = (global.ctrl & 1) && (info.cd_frames > 0 || consumed != s_cd_consumed);
  s_cd_consumed = consumed;
  if (cd_flowing) {
    if (!s_cd_bypass) {
      shadow_verifier_init(&s_verifier);
      s_info.proven = 0;
      s_info.gain = 1.0f;
      copy_message(s_info.message, "CD/XA input uses the complete canonical mix");
      std::fprintf(stderr, "[spu_shadow] CD/XA input: canonical mix immediately\n");
    }
    s_cd_bypass = 1;
    return;
  }
  s_cd_bypass = 0;
  if (!s_shadow_tap_on || !s_shadow_tap) return;

  const uint32_t frames = std::min(count, s_shadow_tap_frame);
  const float gain = s_verifier.gain;
  for (uint32_t i = 0; i < frames; ++i) {
    const SpuShadowTapFrame& f = s_shadow_tap[i];
    float sum[2] = {0.0f, 0.0f};
    if (f.enabled) {
      for (const SpuShadowTapVoice& t : f.voices) {
        if (!t.valid) continue;
        const float v = cubic(t) * (static_cast<float>(t.env) / 32768.0f);
        sum[0] += v * (static_cast<float>(t.vol_l) / 16384.0f);
        sum[1] += v * (static_cast<float>(t.vol_r) / 16384.0f);
      }
      sum[0] *= static_cast<float>(f.main_l) / 16384.0f;
      sum[1] *= static_cast<float>(f.main_r) / 16384.0f;
    }
    s_mix[0][i] = gain * sum[0] / 32768.0f;
    s_mix[1][i] = gain * sum[1] / 32768.0f;
  }
  const bool was_proven = s_verifier.proven;
  for (uint32_t i = 0; i < frames; ++i)
    shadow_verifier_judge(&s_verifier, block[2 * i] / 32768.0f, block[2 * i + 1] / 32768.0f, s_mix[0][i],
                          s_mix[1][i]);
  s_info.proven = s_verifier.proven;
  s_info.reverts = s_verifier.reverts;
  s_info.correlation = s_verifier.last_correlation;
  s_info.level_ratio = s_verifier.last_level_ratio;
  s_info.gain = s_verifier.gain;
  if (was_proven && !s_verifier.proven) {
    copy_message(s_info.message, s_verifier.message);
    if (std::strcmp(s_last_printed, s_verifier.message) != 0) {
      std::fprintf(stderr, "[spu_shadow] DEGRADED: reverting to canon SPU mix — %s\n", s_verifier.message);
      copy_message(s_last_printed, s_verifier.message);
    }
  }
  if (!s_verifier.proven) return;
  for (uint32_t i = 0; i < frames; ++i)
    for (int s = 0; s < 2; ++s) {
      const float v = std::clamp(s_mix[s][i] * 32768.0f, -32768.0f, 32767.0f);
      block[2 * i + s] = static_cast<int16_t>(v);
    }
}

namespace spu_internal {

bool shadow_capture_begin(uint32_t count) {
  s_shadow_tap_on = false;
  s_shadow_tap_frame = 0;
  if (!spu_shadow_enabled()) return false;
  if (!s_shadow_tap) {
    s_shadow_tap = static_cast<SpuShadowTapFrame*>(std::calloc(kTapFrames, sizeof(SpuShadowTapFrame)));
    if (!s_shadow_tap) return false;
  }
  (void)count;  // frames are cleared as the block reaches them
  s_shadow_tap_on = true;
  return true;
}

SpuShadowTapFrame* shadow_capture_frame(uint32_t frame) {
  if (!s_shadow_tap_on || frame >= kTapFrames) return nullptr;
  SpuShadowTapFrame& f = s_shadow_tap[frame];
  for (SpuShadowTapVoice& v : f.voices) v.valid = 0;
  f.enabled = 0;
  return &f;
}

void shadow_capture_end_frame(uint32_t frame, int16_t main_l, int16_t main_r, uint32_t enabled) {
  if (!s_shadow_tap_on || frame >= kTapFrames) return;
  s_shadow_tap[frame].main_l = main_l;
  s_shadow_tap[frame].main_r = main_r;
  s_shadow_tap[frame].enabled = enabled;
  s_shadow_tap_frame = frame + 1;
}

}  // namespace spu_internal
