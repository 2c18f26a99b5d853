// Shared pieces of the binding tests: whether a file is there, its
// modification time, the hotkey rows the tests name, and a PS1 launcher
// model with its stores forgotten (reading a file back comes with
// launcher_test_util.h).
#pragma once

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "launcher/pad_binds.h"
#include "launcher/psx_keybinds_store.h"
#include "launcher_fixture.h"
#include "launcher_test_util.h"
#include "support/virtual_gamepad.h"

namespace launcher_test {

// Rows of the hotkey table the tests name.
inline constexpr int kFullscreen = 0, kReset = 1, kFastForward = 4, kRewind = 14, kOpenLauncher = 16, kQuickSave = 18,
                     kQuickLoad = 19;

inline bool exists(const std::string &path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Modification time in nanoseconds; 0 when missing.
inline long long mtime_ns(const std::string &path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

// Every store starts from nothing (the stores live for the process).
inline void forget_binding_stores() {
  tui_pad_binds_forget_all_for_tests();
  tui_psx_binds_forget_for_tests();
}

// The 24-line [mapping] section of the PS1 defaults, as the store writes it.
inline std::string psx_default_mapping_section() {
  return "[mapping]\n"
         "up        = dpup\n"
         "down      = dpdown\n"
         "left      = dpleft\n"
         "right     = dpright\n"
         "triangle  = y\n"
         "circle    = b\n"
         "cross     = a\n"
         "square    = x\n"
         "l1        = leftshoulder\n"
         "l2        = lefttrigger\n"
         "r1        = rightshoulder\n"
         "r2        = righttrigger\n"
         "l3        = leftstick\n"
         "r3        = rightstick\n"
         "start     = start\n"
         "select    = back\n"
         "ls_up     = lefty-\n"
         "ls_down   = lefty+\n"
         "ls_left   = leftx-\n"
         "ls_right  = leftx+\n"
         "rs_up     = righty-\n"
         "rs_down   = righty+\n"
         "rs_left   = rightx-\n"
         "rs_right  = rightx+\n"
         "\n";
}

// SDL virtual gamepads attached by a test and detached with the object (the
// gamepad subsystem must be up while it lives).
struct VirtualPadRack {
  std::vector<SDL_JoystickID> ids;
  SDL_JoystickID attach(const char *name, bool gyro = false) {
    const SDL_JoystickID id = gyro ? attach_virtual_gamepad_with_gyro(name) : attach_virtual_gamepad(name);
    EXPECT_NE(id, 0u) << SDL_GetError();
    ids.push_back(id);
    SDL_UpdateJoysticks();
    return id;
  }
  void detach(SDL_JoystickID id) {
    SDL_DetachVirtualJoystick(id);
    std::erase(ids, id);
    SDL_UpdateJoysticks();
  }
  void detach_all() {
    while (!ids.empty()) detach(ids.back());
  }
  ~VirtualPadRack() { detach_all(); }
};

}  // namespace launcher_test
