// Shared pieces of the launcher window tests: SDL's video on the test
// program's own Xvfb (software OpenGL), the launcher keeping SDL alive
// between windows, a scratch folder, and the launcher's environment
// switches restored after each test.
#pragma once

#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_platform.h"
#include "support/saved_env.h"
#include "support/xvfb_server.h"

namespace launcher_window_test {

// Points SDL's video at the shared Xvfb; false with a reason otherwise.
inline bool sdl_on_xvfb(std::string *error) {
  if (!kelvantor::test::shared_xvfb(error)) return false;
  while (SDL_WasInit(SDL_INIT_VIDEO)) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  SDL_Environment *env = SDL_GetEnvironment();
  const char *display = std::getenv("DISPLAY");
  SDL_SetEnvironmentVariable(env, "DISPLAY", display ? display : "", true);
  SDL_SetEnvironmentVariable(env, "LIBGL_ALWAYS_SOFTWARE", "1", true);
  SDL_SetEnvironmentVariable(env, "GALLIUM_DRIVER", "llvmpipe", true);
  SDL_SetEnvironmentVariable(env, "SDL_VIDEO_DRIVER", "x11", true);
  SDL_SetHintWithPriority(SDL_HINT_VIDEO_DRIVER, "x11", SDL_HINT_OVERRIDE);
  launcher_platform_set_quit_sdl(0);
  return true;
}

// The environment switches a launcher run reads, restored afterwards.
struct LauncherEnv {
  kelvantor::test::SavedEnv script{"RIR_SCRIPT"}, hidden{"RIR_TEST_HIDDEN"}, bounds{"RIR_FORCE_USABLE_BOUNDS"},
      scale{"RIR_FORCE_SCALE"}, netplay{"TARVIC_NETPLAY_LAUNCH"}, selftest{"TARVIC_UI_PICKER_SELFTEST"},
      smoke{"RIR_SMOKE_FRAMES"}, timing{"RIR_BOOT_TIMING"}, timing_psx{"PSX_LAUNCHER_BOOT_TIMING"},
      trace{"QTRK482_SETTINGS_ACTIONS_TRACE"}, path{"PATH"};
};

// A scratch folder named after the running test, removed when it passed.
class ScratchDir {
 public:
  ScratchDir() {
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = std::filesystem::temp_directory_path() /
            ("kv_lw_" + std::to_string(getpid()) + "_" + info->test_suite_name() + "_" + info->name());
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    if (!::testing::Test::HasFailure()) {
      std::error_code ec;
      std::filesystem::remove_all(path_, ec);
    }
  }
  const std::filesystem::path &path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace launcher_window_test
