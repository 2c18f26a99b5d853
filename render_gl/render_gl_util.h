// Small helpers that several of the render_gl folder's .cpp files share.
#pragma once

#include <cstdint>

// One mebibyte, for surface and VRAM budgets.
inline constexpr uint64_t kMiB = 1024ull * 1024ull;
