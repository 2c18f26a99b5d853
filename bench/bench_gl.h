// The OpenGL benchmarks' set-up: their own X server, Mesa's software
// rasterizer on two threads, SDL video and a hidden 640x480 OpenGL window
// with the renderer's attributes. Shut down in reverse order by the
// destructor.
#pragma once

#include <SDL3/SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "render_gl/gl_renderer.h"
#include "support/xvfb_server.h"

namespace kelvantor::bench {

inline double gl_now_s() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

class GlBenchWindow {
 public:
  // False (with a line on stderr naming `program`) when no window exists.
  bool open(const char* program) {
    setenv("LP_NUM_THREADS", "2", 1);
    std::string error;
    if (!server_.start(kelvantor::test::XvfbOptions{}, &error)) {
      std::fprintf(stderr, "%s: no X server: %s\n", program, error.c_str());
      return false;
    }
    if (!SDL_InitSubSystem(SDL_INIT_VIDEO)) {
      std::fprintf(stderr, "%s: SDL video: %s\n", program, SDL_GetError());
      return false;
    }
    gl_renderer_request_attributes();
    window_ = SDL_CreateWindow("kelvantor bench", 640, 480, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!window_) std::fprintf(stderr, "%s: no window: %s\n", program, SDL_GetError());
    return window_ != nullptr;
  }
  SDL_Window* window() const { return window_; }
  ~GlBenchWindow() {
    if (window_) SDL_DestroyWindow(window_);
    SDL_Quit();
    server_.stop();
  }

 private:
  kelvantor::test::XvfbServer server_;
  SDL_Window* window_ = nullptr;
};

}  // namespace kelvantor::bench
