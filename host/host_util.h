// Small helpers that several of the host's .cpp files share.
#pragma once

#include <SDL3/SDL.h>

#include <cctype>
#include <string>

#include "core/text.h"
#include "host/host_window.h"

// The text with its ASCII letters lower-cased.
inline std::string lower_case(std::string text) { return text_to_lower(text); }

// True while the game window has input focus, and when there is no window.
inline bool window_has_focus() {
  SDL_Window *window = host_window();
  return !window || (SDL_GetWindowFlags(window) & SDL_WINDOW_INPUT_FOCUS);
}
