// Optional floating-point shadow mix of the SPU output ("spu_hq"): every
// block is mixed a second time with cubic interpolation from the same voice
// data; a verifier compares the level curves of both mixes and only lets the
// shadow replace the canonical samples while it has proven that it tracks
// them.
#pragma once

#include <cstdint>

extern "C" {

struct SpuShadowTapVoice {
  int16_t y0, y1, y2, y3;
  float frac;
  int16_t env;
  int16_t vol_l, vol_r;
  uint8_t valid;
};

struct SpuShadowTapFrame {
  SpuShadowTapVoice voices[48];
  int16_t main_l, main_r;
  uint32_t enabled;
};

struct ShadowVerifier {
  float canon_follow[2];
  float shadow_follow[2];
  float canon_points[1024][2];
  float shadow_points[1024][2];
  uint32_t point_index;
  uint32_t point_frames;
  int32_t bad_windows;
  float gain;
  uint8_t calibrated;
  float calib_ratio[3];
  uint32_t calib_count;
  uint8_t proven;
  uint32_t required_run;
  uint32_t good_run;
  uint64_t reverts;
  char message[160];
  float last_correlation;
  float last_level_ratio;
  uint8_t low_correlation;
  // Windows spent on calibration so far (at most six are used for it).
  uint32_t calib_windows;
};

struct SpuShadowInfo {
  uint32_t enabled;
  uint32_t proven;
  uint64_t reverts;
  float correlation;
  float level_ratio;
  float gain;
  char message[160];
};

void spu_shadow_set_enabled(int on);
int spu_shadow_enabled(void);
void spu_shadow_reset(void);
const SpuShadowTapFrame* spu_shadow_tap_buffer(void);
uint32_t spu_shadow_tap_count(void);
// block: interleaved signed 16-bit left/right frames; may be overwritten.
void spu_shadow_process(int16_t* block, uint32_t count);
void spu_shadow_get_info(SpuShadowInfo* destination);

void shadow_verifier_init(ShadowVerifier* verifier);
void shadow_verifier_judge(ShadowVerifier* verifier, float canon_l, float canon_r,
                           float shadow_l, float shadow_r);

}  // extern "C"

namespace spu_internal {
// Capture hooks used while a block is rendered.
bool shadow_capture_begin(uint32_t count);
SpuShadowTapFrame* shadow_capture_frame(uint32_t frame);
void shadow_capture_end_frame(uint32_t frame, int16_t main_l, int16_t main_r, uint32_t enabled);
}  // namespace spu_internal
