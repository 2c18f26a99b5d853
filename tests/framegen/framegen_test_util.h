// Constants and process settings several frame-generation tests share.
#pragma once

#include <cstdlib>
#include <limits>

namespace framegen_test {

inline constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();
inline constexpr double kPi = 3.14159265358979323846;

// Render passes run with verification on; the transaction module reads the
// setting once per process, so it is set before any test runs.
[[maybe_unused]] inline const bool g_render_pass_verify = [] {
  setenv("PSX_RENDER_PASS_VERIFY", "1", 1);
  return true;
}();

}  // namespace framegen_test
