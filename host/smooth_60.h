// 60 FPS smoothing of the software presenter: a game that shows each picture
// for two frames (A, A, B, B, ...) is shown as A, A, (A+B)/2, B, ...; a hard
// scene cut is shown unblended. Guest timing is untouched; only the shown
// picture changes. Main thread.
#pragma once

#include <cstdint>
#include <vector>

struct Smooth60State {
  std::vector<uint32_t> pixels;  // the last distinct picture
  uint64_t hash = 0;
  uint32_t width = 0, height = 0;
  uint8_t valid = 0;
  uint8_t last_was_repeat = 0;
};

extern Smooth60State g_smooth_60_state;
extern int32_t g_smooth_60fps;  // the switch (0 off)

// Smooths `pixels` (width x height, tightly packed ARGB) in place.
void smooth_60_present(uint32_t *pixels, uint32_t width, uint32_t height, bool eligible);
// Empties the history (display blank, not eligible, save-state load).
void smooth_60_reset();
// The sampled picture hash the smoothing compares.
uint64_t smooth_60_hash(const uint32_t *pixels, uint32_t width, uint32_t height);
