// Small helpers that several of the gpu folder's .cpp files share.
#pragma once

#include <cstdint>

#include "gpu/gpu_internal.h"
#include "gpu/gpu_widescreen.h"
#include "gpu/ws_config.h"
#include "core/frame_counter.h"

// The signed 11-bit value in the low bits of `v` (a GP0 vertex coordinate).
inline int32_t sign11(uint32_t v) { return int32_t(v << 21) >> 21; }

// n / d rounded up (towards positive infinity).
inline int64_t ceil_div(int64_t n, int64_t d) {
  int64_t q = n / d;
  if (n % d != 0 && ((n < 0) == (d < 0))) ++q;
  return q;
}

// Whether the command being decoded came from a known guest address.
inline bool has_source() { return gpu_core::gp0_cmd_source_addr != 0xFFFFFFFFu; }

// Native-wide mode with the frame presented wide.
inline bool widened() { return ws_mode == 2 && !gpu_ws_present_native_43(); }

// The host frame counter as a 32-bit frame number.
inline uint32_t frame_now() { return uint32_t(s_frame_count); }
