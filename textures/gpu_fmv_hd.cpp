#include "textures/gpu_fmv_hd.h"

#include <cstdio>

extern "C" {

int gpu_fmv_hd_lookup(const uint32_t*, int, int, int, const FmvHdFrameKey*, FmvHdFrame*) { return 0; }

void gpu_fmv_hd_reset_tracking(void) {}

int gpu_fmv_hd_debug_json(char* buf, int size) {
  if (!buf || size <= 0) return 0;
  return std::snprintf(buf, static_cast<size_t>(size), "{\"enabled\":0,\"packs\":0,\"hits\":0}");
}

}  // extern "C"
