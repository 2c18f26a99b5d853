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
#include <vector>

#include "render_gl/gl_renderer.h"
#include "support/xvfb_server.h"

namespace kelvantor::bench {

inline double gl_now_s() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Plain drawing state and a 64x64 texture at (640, 0) through `b`.
inline void gl_bench_draw_state(const GrBackend& b) {
  b.set_draw_area(0, 0, 1023, 511);
  b.set_draw_offset(0, 0);
  b.set_semi_transparency(0, 0);
  b.set_mask_bits(0, 0);
  b.set_texture_window(0);
  b.set_color_modulation(128, 128, 128, 0);
  std::vector<uint16_t> tex(64 * 64);
  for (size_t i = 0; i < tex.size(); ++i) tex[i] = uint16_t(i * 2654435761u >> 7) | 1;
  b.vram_transfer_in(640, 0, 64, 64, tex.data());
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
