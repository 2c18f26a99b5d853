// HD movie replacement: a better picture for a decoded 24-bit movie frame.
// This build carries no HD movie packs: every lookup misses, so the caller
// shows the frame it has.
#pragma once

#include <cstdint>

// The movie timeline of the frame, filled by the host loop.
struct FmvHdFrameKey {
  uint64_t guest_cycles;
  uint64_t frame_count;
  uint64_t timeline_epoch;
  uint64_t stream_generation;
  int32_t stream_start_lba;
  int32_t delivered_lba;
  int32_t mdec_decode_count;
};

// An HD frame: RGBA8 rows top-down; `serial` changes with the picture.
struct FmvHdFrame {
  const uint8_t* rgba;
  int32_t width;
  int32_t height;
  uint64_t serial;
};

extern "C" {

// 1 with an HD frame for the 32-bit frame (w x h, visible width, key), else
// 0 with *out untouched.
int gpu_fmv_hd_lookup(const uint32_t* argb, int w, int h, int visible_w, const FmvHdFrameKey* key, FmvHdFrame* out);
// Forgets the movie being matched (any present that is not a movie frame).
void gpu_fmv_hd_reset_tracking(void);
// Diagnostics as JSON; the length written as snprintf counts.
int gpu_fmv_hd_debug_json(char* buf, int size);

}  // extern "C"
