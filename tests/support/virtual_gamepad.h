// SDL virtual gamepads for tests and benchmarks: a full gamepad (every
// standard axis and button) attached under a name, and the joystick that
// drives it. The gamepad subsystem must be initialised by the caller.
#pragma once

#include <SDL3/SDL.h>

// Attaches a virtual gamepad; 0 on failure (SDL_GetError tells why).
SDL_JoystickID attach_virtual_gamepad(const char *name);
// Attaches a virtual gamepad with a gyroscope (200 readings a second).
SDL_JoystickID attach_virtual_gamepad_with_gyro(const char *name);
// The open joystick of an attached virtual device, opened on first use.
SDL_Joystick *virtual_joystick(SDL_JoystickID id);
