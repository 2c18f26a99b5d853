// Shared set-up of the Vulkan renderer tests: the program's own Xvfb,
// lavapipe alone, the validation layer logging to a file (any line a test
// adds fails it), a hidden Vulkan window, and the renderer brought up on a
// caller-owned VRAM image.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "render_vk/vk_renderer.h"
#include "support/backend_compare.h"
#include "support/vk_window.h"

namespace kelvantor::test {

HiddenVkWindow& vk_test_window();

class VkTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // VK_BACKEND at `scale` on `vram`, then the context; fails the test when
  // it does not come up.
  void bring_up(uint16_t* vram, int scale);
  // The same on a window of the test's own.
  void bring_up_on(SDL_Window* window, uint16_t* vram, int scale);
  void shut_down();
  // What the validation layer logged since SetUp.
  std::string validation_errors() const;
  bool up_ = false;
  size_t log_start_ = 0;
};


}  // namespace kelvantor::test
