#include "app/session_hidden_gl.h"

#include <SDL3/SDL.h>

#include <cstdio>

#include "gpu/gr_backend.h"
#include "host/video_settings.h"
#include "render_gl/gl_renderer.h"

namespace {

SDL_Window* s_hidden_window = nullptr;

}  // namespace

bool session_open_hidden_gl() {
  if (!SDL_InitSubSystem(SDL_INIT_VIDEO)) {
    std::printf("kelvantor: hidden OpenGL SDL init failed: %s\n", SDL_GetError());
    SDL_Quit();
    return false;
  }
  configure_core_gl_context_attributes();
  s_hidden_window =
      SDL_CreateWindow("kelvantor hidden OpenGL validation", 640, 480, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  if (!s_hidden_window) {
    std::printf("kelvantor: hidden OpenGL window failed: %s\n", SDL_GetError());
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    SDL_Quit();
    return false;
  }
  gl_renderer_set_swap_interval(0);
  const bool up = gl_renderer_init_context(s_hidden_window);
  const bool capable = (SDL_GetWindowFlags(s_hidden_window) & SDL_WINDOW_OPENGL) != 0;
  if (!up || gr_backend() != 1 || !capable) {
    std::printf("kelvantor: hidden OpenGL validation unavailable; refusing fallback\n");
    session_close_hidden_gl();
    SDL_Quit();
    return false;
  }
  std::printf("kelvantor: hidden OpenGL headless enabled (backend=opengl hidden=1 audio=0 controllers=0)\n");
  return true;
}

void session_close_hidden_gl() {
  gl_renderer_shutdown();
  if (s_hidden_window) {
    SDL_DestroyWindow(s_hidden_window);
    s_hidden_window = nullptr;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
}
