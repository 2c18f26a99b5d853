#include "vk_fixture.h"

#include "app/process_hooks.h"
#include "support/xvfb_server.h"

namespace kelvantor::test {

HiddenVkWindow& vk_test_window() {
  // The environment and the server first, so both outlive the window.
  vk_test_environment();
  // Window read-back needs the window wholly on the screen: 1920x1080 for
  // the letterbox rows.
  static const bool server = shared_xvfb(nullptr, 1920, 1080);
  (void)server;
  static HiddenVkWindow window;
  return window;
}

void VkTest::SetUp() {
  app_install_process_hooks();
  std::string error;
  ASSERT_TRUE(vk_test_window().open(&error)) << error;
  log_start_ = vk_validation_log_size();
}

void VkTest::TearDown() {
  shut_down();
  EXPECT_EQ(validation_errors(), "");
}

std::string VkTest::validation_errors() const { return vk_validation_log_since(log_start_); }

void VkTest::bring_up(uint16_t* vram, int scale) { bring_up_on(vk_test_window().window(), vram, scale); }

void VkTest::bring_up_on(SDL_Window* window, uint16_t* vram, int scale) {
  VK_BACKEND.set_scale(scale);
  VK_BACKEND.init(vram);
  ASSERT_EQ(vk_renderer_init_context(window), 1);
  up_ = true;
}

void VkTest::shut_down() {
  if (up_) vk_renderer_shutdown();
  up_ = false;
  VK_BACKEND.set_scale(1);
}

}  // namespace kelvantor::test
