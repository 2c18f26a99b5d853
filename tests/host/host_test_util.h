// Small helpers that several host tests share.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "gpu/gpu.h"

// A session-exit hook that throws instead of ending the test program, so a
// test can see which status the host would have exited with.
[[noreturn]] inline void throwing_exit(int status) { throw std::runtime_error("exit " + std::to_string(status)); }

// One GP1 display command with its 24-bit argument.
inline void gp1(uint32_t cmd, uint32_t arg) { gpu_write_gp1((cmd << 24) | arg); }
