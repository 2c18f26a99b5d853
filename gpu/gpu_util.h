// Small helpers that several of the gpu folder's .cpp files share.
#pragma once

#include <cstdint>

#include "core/frame_counter.h"
#include "core/int_util.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_widescreen.h"
#include "gpu/ws_config.h"

// Whether the command being decoded came from a known guest address.
inline bool has_source() { return gpu_core::gp0_cmd_source_addr != 0xFFFFFFFFu; }

// Native-wide mode with the frame presented wide.
inline bool widened() { return ws_mode == 2 && !gpu_ws_present_native_43(); }

// The host frame counter as a 32-bit frame number.
inline uint32_t frame_now() { return uint32_t(s_frame_count); }
