#include "virtual_gamepad.h"

SDL_JoystickID attach_virtual_gamepad(const char *name) {
  SDL_VirtualJoystickDesc desc;
  SDL_INIT_INTERFACE(&desc);
  desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
  desc.naxes = SDL_GAMEPAD_AXIS_COUNT;
  desc.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
  desc.name = name;
  return SDL_AttachVirtualJoystick(&desc);
}

SDL_JoystickID attach_virtual_gamepad_with_gyro(const char *name) {
  static const SDL_VirtualJoystickSensorDesc kGyro = {SDL_SENSOR_GYRO, 200.0f};
  SDL_VirtualJoystickDesc desc;
  SDL_INIT_INTERFACE(&desc);
  desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
  desc.naxes = SDL_GAMEPAD_AXIS_COUNT;
  desc.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
  desc.nsensors = 1;
  desc.sensors = &kGyro;
  desc.name = name;
  return SDL_AttachVirtualJoystick(&desc);
}

SDL_Joystick *virtual_joystick(SDL_JoystickID id) {
  SDL_Joystick *j = SDL_GetJoystickFromID(id);
  return j ? j : SDL_OpenJoystick(id);
}
