// Small helpers that several OpenGL renderer tests use alike.
#pragma once

#include <cstdint>
#include <filesystem>
#include <system_error>

#include "host/host_frame.h"
#include "host/present_cadence.h"

namespace kelvantor::test {

// A GP0 vertex word: y in the high half, x in the low half.
inline uint32_t xy(int x, int y) { return uint32_t(y) << 16 | (uint32_t(x) & 0xFFFF); }

// One windowed frame without wall pacing.
inline void unpaced_frame() {
  g_frame_period_ms = 0.0;  // no wall pacing in the test
  (void)sdl_vblank_present_body();
}

// Where screenshots go: "screenshots" beside the test program.
inline std::filesystem::path shot_root() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / "screenshots";
}

}  // namespace kelvantor::test
