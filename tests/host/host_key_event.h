// A key-down event as SDL delivers it, for the hotkey tests.
#pragma once

#include <SDL3/SDL.h>

inline SDL_KeyboardEvent host_key_event(SDL_Keycode key, SDL_Scancode scancode, SDL_Keymod mods = SDL_KMOD_NONE,
                                        bool repeat = false) {
  SDL_KeyboardEvent k{};
  k.type = SDL_EVENT_KEY_DOWN;
  k.key = key;
  k.scancode = scancode;
  k.mod = mods;
  k.repeat = repeat;
  k.down = true;
  return k;
}
