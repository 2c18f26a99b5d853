// Two picture filters that the program exports for compiled game code and
// plugins, applied in place to a finished frame of 32-bit pixels (0xAARRGGBB
// in native-endian words, rows `stride` bytes apart):
// - the frame blend mixes each frame half and half with the previous one;
// - the flash guard limits how fast the picture's mean brightness may change.
// Nothing in the runtime calls them. Every function ignores a null object.
#pragma once

#include <stddef.h>
#include <stdint.h>

extern "C" {

struct TarvicFrameBlend {
  uint32_t* history;  // the previous frame, packed rows
  size_t capacity;    // in pixels
  int32_t width;
  int32_t height;
  int32_t primed;  // the history holds a frame
};

struct TarvicFlashGuard {
  uint32_t* history;  // the last frame output, packed rows
  size_t capacity;    // in pixels
  int32_t width;
  int32_t height;
  int32_t primed;
  int32_t limit;        // 0..255: the largest mean change that passes unchanged
  int32_t out_mean[3];  // blue, green, red of the last output frame
  int32_t in_mean[3];   // blue, green, red of the last input frame
  int32_t streak;       // frames in a row that were limited
  int32_t last_sign;    // direction of the last large change: -1, 0 or +1
  int32_t hold;         // frames left of the reversal hold
  uint64_t frames;
  uint64_t limited;
  uint64_t flashes;  // direction reversals
  int32_t max_delta;
};

struct TarvicFlashGuardStats {
  uint64_t frames;
  uint64_t limited;
  uint64_t flashes;
  int32_t max_delta;
  int32_t hold_active;
};

TarvicFrameBlend* tarvic_frame_blend_create(void);
void tarvic_frame_blend_destroy(TarvicFrameBlend* blend);
void tarvic_frame_blend_reset(TarvicFrameBlend* blend);
// 1 when the frame was blended, 0 when it was only recorded or refused.
int tarvic_frame_blend_apply(TarvicFrameBlend* blend, void* pixels, int32_t width, int32_t height, int32_t stride);
// For a frame that repeats the previous one: blends without recording.
int tarvic_frame_blend_apply_holding(TarvicFrameBlend* blend, void* pixels, int32_t width, int32_t height,
                                     int32_t stride);

TarvicFlashGuard* tarvic_flash_guard_create(void);
void tarvic_flash_guard_destroy(TarvicFlashGuard* guard);
void tarvic_flash_guard_set_limit(TarvicFlashGuard* guard, int32_t limit);
int32_t tarvic_flash_guard_get_limit(const TarvicFlashGuard* guard);
void tarvic_flash_guard_reset(TarvicFlashGuard* guard);
// 1 when the frame was limited, else 0.
int tarvic_flash_guard_apply(TarvicFlashGuard* guard, void* pixels, int32_t width, int32_t height, int32_t stride);
void tarvic_flash_guard_get_stats(const TarvicFlashGuard* guard, TarvicFlashGuardStats* stats);

}  // extern "C"
