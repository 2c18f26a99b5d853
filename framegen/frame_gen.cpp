#include "framegen/frame_gen.h"

#include <atomic>

#include "framegen/fg_plan.h"

namespace {

// The display refresh rate the host frame last configured (the guest rate
// is taken once generation runs).
std::atomic<double> s_fg_refresh_hz{0.0};

}  // namespace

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

void gl_renderer_frame_gen_configure(double refresh_hz, double) { s_fg_refresh_hz.store(refresh_hz); }

double gl_renderer_frame_gen_real_share(void) { return 1.0; }

int gl_renderer_frame_gen_json(char* buf, size_t size) {
  FgJsonView v{};
  v.refresh_hz = s_fg_refresh_hz.load();
  v.flip_vblanks = 1;
  return fg_json_write(v, buf, size);
}

}  // extern "C"
