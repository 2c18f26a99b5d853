#include "support/vk_window.h"

#include <SDL3/SDL.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/xvfb_server.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include "support/temp_path.h"

namespace kelvantor::test {

namespace {

constexpr const char* kLavapipeIcd = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

}  // namespace

const VkTestEnvironment& vk_test_environment(bool sync_validation) {
  static const VkTestEnvironment env = [sync_validation] {
    VkTestEnvironment e;
    std::string tmpl_text = kelvantor::test::temp_path("kelvantor-vk-XXXXXX");
    char *tmpl = tmpl_text.data();
    const char* dir = mkdtemp(tmpl);
    e.dir = dir ? dir : "/tmp";
    e.log_path = e.dir + "/validation.log";
    {
      std::ofstream settings(e.dir + "/vk_layer_settings.txt");
      settings << "khronos_validation.debug_action = VK_DBG_LAYER_ACTION_LOG_MSG\n"
               << "khronos_validation.log_filename = " << e.log_path << "\n"
               << "khronos_validation.report_flags = error\n";
      if (sync_validation)
        settings << "khronos_validation.enables = VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT\n";
    }
    std::ofstream(e.log_path, std::ios::app).flush();
    // A child that tests a failing loader set-up keeps the one it was given.
    const bool keep = std::getenv("KELVANTOR_VK_KEEP_ENV") != nullptr;
    setenv("VK_ICD_FILENAMES", kLavapipeIcd, keep ? 0 : 1);
    setenv("VK_DRIVER_FILES", kLavapipeIcd, keep ? 0 : 1);
    setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 1);
    setenv("VK_LAYER_SETTINGS_PATH", e.dir.c_str(), 1);
    setenv("LP_NUM_THREADS", "2", 0);
    static const std::string* const made = new std::string(e.dir);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(*made, ec);
    });
    return e;
  }();
  return env;
}

size_t vk_validation_log_size() {
  std::ifstream in(vk_test_environment().log_path, std::ios::binary | std::ios::ate);
  return in ? size_t(in.tellg()) : 0;
}

std::string vk_validation_log_since(size_t offset) {
  std::ifstream in(vk_test_environment().log_path, std::ios::binary);
  if (!in) return {};
  in.seekg(std::streamoff(offset));
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

HiddenVkWindow::~HiddenVkWindow() { close(); }

bool HiddenVkWindow::open(std::string* error, bool vulkan) {
  if (window_) return true;
  vk_test_environment();
  if (!shared_xvfb(error)) return false;
  // Vulkan windows need the X server even where the program's other tests
  // keep SDL's dummy driver.
  setenv("SDL_VIDEO_DRIVER", "x11", 1);
  if (!SDL_InitSubSystem(SDL_INIT_VIDEO)) {
    if (error) *error = std::string("SDL video: ") + SDL_GetError();
    return false;
  }
  window_ = SDL_CreateWindow("kelvantor test", 640, 480, (vulkan ? SDL_WINDOW_VULKAN : 0) | SDL_WINDOW_HIDDEN);
  if (!window_) {
    if (error) *error = std::string("SDL window: ") + SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return false;
  }
  return true;
}

void HiddenVkWindow::close() {
  if (!window_) return;
  SDL_DestroyWindow(window_);
  window_ = nullptr;
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

std::vector<uint32_t> read_window_pixels(SDL_Window* window, int* width, int* height) {
  std::vector<uint32_t> out;
  *width = *height = 0;
  if (!window) return out;
  const SDL_PropertiesID props = SDL_GetWindowProperties(window);
  auto* dpy = static_cast<Display*>(SDL_GetPointerProperty(props, SDL_PROP_WINDOW_X11_DISPLAY_POINTER, nullptr));
  const auto xid = ::Window(SDL_GetNumberProperty(props, SDL_PROP_WINDOW_X11_WINDOW_NUMBER, 0));
  int w = 0, h = 0;
  SDL_GetWindowSizeInPixels(window, &w, &h);
  if (!dpy || !xid || w <= 0 || h <= 0) return out;
  XImage* img = XGetImage(dpy, xid, 0, 0, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
  if (!img) return out;
  out.resize(size_t(w) * size_t(h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) out[size_t(y) * size_t(w) + size_t(x)] = uint32_t(XGetPixel(img, x, y)) & 0xFFFFFFu;
  XDestroyImage(img);
  *width = w;
  *height = h;
  return out;
}

}  // namespace kelvantor::test
