// A hidden OpenGL window on the test program's own X server, made with the
// renderer's context attributes, for tests that bring the OpenGL renderer up.
#pragma once

#include <string>

struct SDL_Window;

namespace kelvantor::test {

class HiddenGlWindow {
 public:
  HiddenGlWindow() = default;
  ~HiddenGlWindow();
  HiddenGlWindow(const HiddenGlWindow&) = delete;
  HiddenGlWindow& operator=(const HiddenGlWindow&) = delete;

  // Starts the shared Xvfb when needed, SDL video on it, and a hidden
  // 640x480 OpenGL window. False with a reason otherwise.
  bool open(std::string* error);
  void close();
  SDL_Window* window() const { return window_; }

 private:
  SDL_Window* window_ = nullptr;
};

}  // namespace kelvantor::test
