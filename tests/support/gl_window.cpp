#include "support/gl_window.h"

#include <SDL3/SDL.h>

#include "render_gl/gl_renderer.h"
#include "support/xvfb_server.h"

namespace kelvantor::test {

HiddenGlWindow::~HiddenGlWindow() { close(); }

bool HiddenGlWindow::open(std::string* error) {
  if (window_) return true;
  if (!shared_xvfb(error)) return false;
  if (!SDL_InitSubSystem(SDL_INIT_VIDEO)) {
    if (error) *error = std::string("SDL video: ") + SDL_GetError();
    return false;
  }
  gl_renderer_request_attributes();
  window_ = SDL_CreateWindow("kelvantor test", 640, 480, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  if (!window_) {
    if (error) *error = std::string("SDL window: ") + SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return false;
  }
  return true;
}

void HiddenGlWindow::close() {
  if (!window_) return;
  SDL_DestroyWindow(window_);
  window_ = nullptr;
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace kelvantor::test
