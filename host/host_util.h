// Small helpers that several of the host's .cpp files share.
#pragma once

#include <SDL3/SDL.h>

#include <cctype>
#include <string>

#include "host/host_window.h"

// The text with every byte put through std::tolower.
inline std::string lower_case(std::string text) {
  for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// True while the game window has input focus, and when there is no window.
inline bool window_has_focus() {
  SDL_Window *window = host_window();
  return !window || (SDL_GetWindowFlags(window) & SDL_WINDOW_INPUT_FOCUS);
}
