#include "framegen/frame_gen.h"

extern "C" {

int gl_renderer_frame_generation(void) { return 0; }

void gl_renderer_frame_gen_hold(int, double) {}

uint64_t gl_renderer_frame_gen_costs(uint64_t* generated, uint64_t* measured, uint64_t* cost_ns) {
  if (generated) *generated = 0;
  if (measured) *measured = 0;
  if (cost_ns) *cost_ns = 0;
  return 0;
}

void gl_renderer_frame_gen_counts(uint64_t* generated, uint64_t* real) {
  if (generated) *generated = 0;
  if (real) *real = 0;
}

}  // extern "C"
