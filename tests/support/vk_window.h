// Vulkan test set-up: the program's own Xvfb, the loader pointed at Mesa's
// lavapipe ICD alone, the Khronos validation layer switched on through its
// settings file (VK_LAYER_SETTINGS_PATH) with every error logged to one file,
// and a hidden SDL window made for Vulkan.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct SDL_Window;

namespace kelvantor::test {

struct VkTestEnvironment {
  // Folder of the settings file and the validation log.
  std::string dir;
  std::string log_path;
};

// Sets the loader and layer environment once per process (before any
// Vulkan instance exists); `sync_validation` also turns on synchronization
// validation. Returns the paths in use.
const VkTestEnvironment& vk_test_environment(bool sync_validation = true);

// Lines the validation layer logged from byte `offset` of its log on.
std::string vk_validation_log_since(size_t offset);
size_t vk_validation_log_size();

class HiddenVkWindow {
 public:
  HiddenVkWindow() = default;
  ~HiddenVkWindow();
  HiddenVkWindow(const HiddenVkWindow&) = delete;
  HiddenVkWindow& operator=(const HiddenVkWindow&) = delete;

  // Starts the shared Xvfb when needed, SDL video on it, and a hidden
  // 640x480 window with SDL_WINDOW_VULKAN (`vulkan` false: a plain one).
  bool open(std::string* error, bool vulkan = true);
  void close();
  SDL_Window* window() const { return window_; }

 private:
  SDL_Window* window_ = nullptr;
};

// The pixels of a mapped window (0xRRGGBB, rows top-down), read with
// XGetImage on the window's own X connection: a Vulkan presenter's upload
// travels on it, so the read follows every present made before it. Empty
// when the window is not an X11 one or not wholly on the screen.
std::vector<uint32_t> read_window_pixels(SDL_Window* window, int* width, int* height);

}  // namespace kelvantor::test
