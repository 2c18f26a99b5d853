// The Vulkan benchmarks' set-up: lavapipe on two threads, no validation
// layer, and a hidden Vulkan window on the benchmark's own X server.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/vk_window.h"

namespace kelvantor::bench {

// Opens `window`; false (with the reason printed under `name`) when it
// cannot.
inline bool open_bench_vk_window(kelvantor::test::HiddenVkWindow &window, const char *name) {
  setenv("LP_NUM_THREADS", "2", 1);
  kelvantor::test::vk_test_environment(false);
  unsetenv("VK_INSTANCE_LAYERS");
  std::string error;
  if (window.open(&error)) return true;
  std::fprintf(stderr, "%s: %s\n", name, error.c_str());
  return false;
}

}  // namespace kelvantor::bench
