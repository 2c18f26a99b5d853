// The capture records of dumped stereo pairs: one record per pair the armed
// stereo dump wrote, kept while fewer than 100 exist; arming a dump empties
// the list. Main thread only, like the pair dumps that add to it.
#pragma once

#include <cstdint>

extern "C" {

enum : uint32_t { kStereoCaptureMax = 100 };

// 48 bytes: the pair, its guest cycle, the eye picture size and the view
// offsets of the left and right eye.
struct StereoCaptureRecord {
  uint64_t pair_id, guest_cycle;
  uint32_t width, height;
  int32_t views[2][3];
};

void gl_renderer_stereo_captures_clear(void);
// Keeps the record while fewer than kStereoCaptureMax are kept; 1 when kept.
int gl_renderer_stereo_capture_add(const StereoCaptureRecord *record);
// Copies up to `max` records, oldest first; the number copied.
uint32_t gl_renderer_stereo_captures(StereoCaptureRecord *out, uint32_t max);

}  // extern "C"
