// Renderer dispatch of the faithful drawing path: it runs only while the
// software renderer draws at scale 1; any other renderer refuses (0) and
// draws the command its own way, but the drawing time is still counted by
// the faithful path's walk, so it is the same whatever draws.
#include "gpu/gr_backend.h"
#include "gpu/gr_source.h"

extern "C" {

namespace {
bool faithful_available() { return gr_backend() == 0 && gr_scale() == 1; }
}  // namespace

int gr_draw_source_triangle(const int32_t xs[3], const int32_t ys[3], const uint32_t colours[3], int gouraud,
                            int dither, int skip, uint32_t parity, const SourceTriangleTexture* texture,
                            uint32_t* cost) {
  if (!faithful_available()) {
    sw_count_source_triangle(xs, ys, colours, gouraud, dither, skip, parity, texture, cost);
    return 0;
  }
  return sw_draw_source_triangle(xs, ys, colours, gouraud, dither, skip, parity, texture, cost);
}

int gr_draw_source_block(const SourceBlockDraw* request, uint32_t* cost) {
  if (!faithful_available()) {
    sw_count_source_block(request, cost);
    return 0;
  }
  return sw_draw_source_block(request, cost);
}

uint32_t gr_source_texture_control(int op, uint32_t value) { return sw_source_texture_control(op, value); }

}  // extern "C"
