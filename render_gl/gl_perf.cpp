// Frame-performance aggregates: the renderer takes no GPU timer samples per
// frame, so every aggregate is empty.
#include "render_gl/gl_perf.h"

#include <cstring>

extern "C" int gl_renderer_perf_aggregate(int, double record[18]) {
  if (record) std::memset(record, 0, 18 * sizeof(double));
  return 0;
}

extern "C" double gl_renderer_perf_tex_frac(void) { return 0.0; }
