// SDL events the launcher's capture routing reads, made by hand for tests.
#pragma once

#include <SDL3/SDL.h>

namespace launcher_test::sdl_events {

inline SDL_Event key(SDL_Keycode k, SDL_Scancode sc, bool repeat = false) {
  SDL_Event e{};
  e.type = SDL_EVENT_KEY_DOWN;
  e.key.key = k;
  e.key.scancode = sc;
  e.key.down = true;
  e.key.repeat = repeat;
  return e;
}

inline SDL_Event button(SDL_JoystickID pad, int b, bool down = true) {
  SDL_Event e{};
  e.type = down ? SDL_EVENT_GAMEPAD_BUTTON_DOWN : SDL_EVENT_GAMEPAD_BUTTON_UP;
  e.gbutton.which = pad;
  e.gbutton.button = static_cast<Uint8>(b);
  e.gbutton.down = down;
  return e;
}

inline SDL_Event axis(SDL_JoystickID pad, int a, int value) {
  SDL_Event e{};
  e.type = SDL_EVENT_GAMEPAD_AXIS_MOTION;
  e.gaxis.which = pad;
  e.gaxis.axis = static_cast<Uint8>(a);
  e.gaxis.value = static_cast<Sint16>(value);
  return e;
}

}  // namespace launcher_test::sdl_events
