// The capture records of dumped stereo pairs (render_gl/gl_stereo_captures.h).
#include "render_gl/gl_stereo_captures.h"

#include <algorithm>

static_assert(sizeof(StereoCaptureRecord) == 48, "capture records are 48 bytes");

namespace {

StereoCaptureRecord s_records[kStereoCaptureMax];
uint32_t s_count = 0;

}  // namespace

extern "C" {

void gl_renderer_stereo_captures_clear(void) { s_count = 0; }

int gl_renderer_stereo_capture_add(const StereoCaptureRecord *record) {
  if (!record || s_count >= kStereoCaptureMax) return 0;
  s_records[s_count++] = *record;
  return 1;
}

uint32_t gl_renderer_stereo_captures(StereoCaptureRecord *out, uint32_t max) {
  if (!out) return 0;
  const uint32_t n = std::min(max, s_count);
  std::copy(s_records, s_records + n, out);
  return n;
}

}  // extern "C"
