#include "host/window_fullscreen.h"

#include <SDL3/SDL.h>

#include <cmath>
#include <cstdlib>

PsxWindowFullscreen s_window_fullscreen;

namespace {

void set_cursor_visible(bool visible) {
  if (visible)
    SDL_ShowCursor();
  else
    SDL_HideCursor();
}

// The exclusive mode: the desktop's, or the requested refresh at the
// desktop's size when the display offers it within 0.2%.
bool pick_exclusive_mode(SDL_DisplayID display, SDL_DisplayMode *out) {
  const SDL_DisplayMode *desktop = SDL_GetDesktopDisplayMode(display);
  if (!desktop) return false;
  SDL_DisplayMode mode{};
  if (!SDL_GetClosestFullscreenDisplayMode(display, desktop->w, desktop->h, desktop->refresh_rate, true, &mode))
    return false;
  const double want = exclusive_refresh_request(std::getenv("PSX_EXCLUSIVE_REFRESH_HZ"));
  if (want > 0.0) {
    SDL_DisplayMode at{};
    if (SDL_GetClosestFullscreenDisplayMode(display, desktop->w, desktop->h, static_cast<float>(want), true, &at) &&
        at.w == desktop->w && at.h == desktop->h && std::fabs(at.refresh_rate - want) <= 0.002 * want)
      mode = at;
  }
  *out = mode;
  return true;
}

}  // namespace

double exclusive_refresh_request(const char *text) {
  if (!text || !*text) return 0.0;
  char *end = nullptr;
  const double v = std::strtod(text, &end);
  if (end == text || !std::isfinite(v) || v < 30.0 || v > 1000.0) return 0.0;
  return v;
}

void window_fullscreen_reset(PsxWindowFullscreen *state) {
  if (state) *state = PsxWindowFullscreen{};
}

int psx_window_fullscreen_set(SDL_Window *window, PsxWindowFullscreen *state, int mode) {
  if (!window || !state || mode < 0 || mode >= 3) return -1;
  if (mode == state->mode) return 0;

  // Leaving windowed mode keeps what the player's window looked like.
  PsxWindowFullscreen saved = *state;
  if (state->mode == 0) {
    const SDL_WindowFlags flags = SDL_GetWindowFlags(window);
    saved.was_maximized = (flags & SDL_WINDOW_MAXIMIZED) ? 1 : 0;
    saved.was_bordered = (flags & SDL_WINDOW_BORDERLESS) ? 0 : 1;
    saved.was_resizable = (flags & SDL_WINDOW_RESIZABLE) ? 1 : 0;
    if (saved.was_maximized) {
      SDL_RestoreWindow(window);
      SDL_SyncWindow(window);
    }
    SDL_GetWindowPosition(window, &saved.x, &saved.y);
    SDL_GetWindowSize(window, &saved.w, &saved.h);
    saved.cursor_visible = SDL_CursorVisible() ? 1 : 0;
  }

  const SDL_DisplayID display = SDL_GetDisplayForWindow(window);
  SDL_DisplayMode exclusive{};
  if (mode == 1) {
    SDL_Rect bounds{};
    if (!display || !SDL_GetDisplayBounds(display, &bounds)) return -1;
  } else if (mode == 2) {
    if (!pick_exclusive_mode(display, &exclusive)) return -1;
  }

  if (!SDL_SetWindowFullscreen(window, false)) return -1;
  if (!SDL_SetWindowFullscreenMode(window, mode == 2 ? &exclusive : nullptr)) return -1;
  SDL_RestoreWindow(window);
  SDL_SyncWindow(window);

  if (mode == 1) {
    if (!SDL_SetWindowFullscreen(window, true)) return -1;
    *state = saved;
    state->mode = 1;
    set_cursor_visible(false);
    return 0;
  }

  SDL_SetWindowBordered(window, saved.was_bordered != 0);
  SDL_SetWindowResizable(window, saved.was_resizable != 0);
  if (saved.w > 0 && saved.h > 0) SDL_SetWindowSize(window, saved.w, saved.h);
  SDL_SetWindowPosition(window, saved.x, saved.y);
  if (mode == 2) {
    if (!SDL_SetWindowFullscreen(window, true)) return -1;
  } else if (saved.was_maximized) {
    SDL_MaximizeWindow(window);
  }
  *state = saved;
  state->mode = mode;
  set_cursor_visible(mode == 0 && saved.cursor_visible);
  return 0;
}
