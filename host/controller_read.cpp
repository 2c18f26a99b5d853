#include "host/controller_read.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string>

#include "core/text.h"
#include "host/host_window.h"
#include "host/keybinds.h"
#include "host/player_devices.h"

extern "C" {
uint32_t g_player1_claimed_buttons = 0;
}

namespace {

int32_t clamp_zone(int32_t v) { return std::clamp<int32_t>(v, 0, 32767); }

uint8_t value_to_byte(double v) {
  const long r = std::clamp<long>(std::lround(v), -32768, 32767);
  return static_cast<uint8_t>(((r >> 8) + 128) & 0xFF);
}

// Rescaled magnitude factor; 0 when inside the dead zone.
double zone_scale(double m, int32_t deadzone, int32_t anti) {
  const double dz = clamp_zone(deadzone), a = clamp_zone(anti);
  if (dz >= 32767 || m <= 0 || m <= dz) return 0;
  const double t = std::clamp((std::min(m, 32767.0) - dz) / (32767.0 - dz), 0.0, 1.0);
  return ((32767.0 - a) * t + a) / m;
}

bool source_active(SDL_Gamepad *pad, const ControllerSource &s, int32_t deadzone) {
  switch (s.kind) {
    case ControllerSource::Button: return SDL_GetGamepadButton(pad, static_cast<SDL_GamepadButton>(s.index));
    case ControllerSource::AxisPositive:
      return SDL_GetGamepadAxis(pad, static_cast<SDL_GamepadAxis>(s.index)) > deadzone;
    case ControllerSource::AxisNegative:
      return SDL_GetGamepadAxis(pad, static_cast<SDL_GamepadAxis>(s.index)) < -deadzone;
    default: return false;
  }
}

bool any_active(SDL_Gamepad *pad, const PsxButtonMap &entry, int32_t deadzone) {
  for (const ControllerSource &s : entry.sources)
    if (source_active(pad, s, deadzone)) return true;
  return false;
}

int32_t effective_zone(int32_t deadzone) { return deadzone > 0 ? deadzone : controller_deadzone; }

bool keyboard_readable() {
  SDL_Window *window = host_window();
  return !window || (SDL_GetWindowFlags(window) & SDL_WINDOW_INPUT_FOCUS);
}

const uint8_t *keyboard_state() { return reinterpret_cast<const uint8_t *>(SDL_GetKeyboardState(nullptr)); }

// One stick from four direction controls (up, down, left, right in map
// order starting at `first`) into two bytes.
void stick_from_map(SDL_Gamepad *pad, const ControllerMap &map, size_t first, SDL_GamepadAxis ax, SDL_GamepadAxis ay,
                    int32_t deadzone, bool twist, uint8_t *bx, uint8_t *by) {
  const ControllerSource native[4] = {{ControllerSource::AxisNegative, static_cast<uint32_t>(ay)},
                                      {ControllerSource::AxisPositive, static_cast<uint32_t>(ay)},
                                      {ControllerSource::AxisNegative, static_cast<uint32_t>(ax)},
                                      {ControllerSource::AxisPositive, static_cast<uint32_t>(ax)}};
  bool is_native = true;
  for (size_t i = 0; i < 4; ++i)
    is_native = is_native && map[first + i].sources.size() == 1 && map[first + i].sources[0] == native[i];
  if (is_native) {
    const int32_t x = SDL_GetGamepadAxis(pad, ax), y = SDL_GetGamepadAxis(pad, ay);
    psx_stick_to_dualshock(x, y, deadzone, controller_anti_deadzone, bx, by);
    if (twist) *bx = psx_stick_axis_to_byte(x, deadzone, controller_anti_deadzone);
    return;
  }
  if (any_active(pad, map[first + 2], deadzone)) *bx = 0x00;
  if (any_active(pad, map[first + 3], deadzone)) *bx = 0xFF;
  if (any_active(pad, map[first], deadzone)) *by = 0x00;
  if (any_active(pad, map[first + 1], deadzone)) *by = 0xFF;
}

int s_dev_any = -1;

}  // namespace

extern "C" {

void psx_stick_to_dualshock(int32_t x, int32_t y, int32_t deadzone, int32_t anti_deadzone, uint8_t *out_x,
                            uint8_t *out_y) {
  const double m = std::sqrt(double(x) * x + double(y) * y);
  const double scale = zone_scale(m, deadzone, anti_deadzone);
  const uint8_t bx = scale == 0 ? 0x80 : value_to_byte(x * scale);
  const uint8_t by = scale == 0 ? 0x80 : value_to_byte(y * scale);
  if (out_x) *out_x = bx;
  if (out_y) *out_y = by;
}

uint8_t psx_stick_axis_to_byte(int32_t value, int32_t deadzone, int32_t anti_deadzone) {
  const double scale = zone_scale(std::fabs(double(value)), deadzone, anti_deadzone);
  return scale == 0 ? 0x80 : value_to_byte(scale * value);
}

}  // extern "C"

uint8_t trigger_byte(int32_t value) {
  if (value <= 0) return 0;
  if (value >= 32767) return 255;
  return static_cast<uint8_t>((value * 255 + 16383) / 32767);
}

uint16_t controller_pad_buttons(const ControllerMap &map, SDL_Gamepad *gamepad, bool analog, int32_t deadzone,
                                uint32_t claimed_mask) {
  if (!gamepad) return 0xFFFF;
  const int32_t dz = effective_zone(deadzone);
  uint16_t word = 0xFFFF;
  for (const PsxButtonMap &entry : map) {
    bool held = false;
    for (const ControllerSource &s : entry.sources) {
      if (s.kind == ControllerSource::Button && s.index < 32 && ((claimed_mask >> s.index) & 1u)) continue;
      if (analog && s.kind != ControllerSource::Button && s.index <= 3) continue;
      if (source_active(gamepad, s, dz)) {
        held = true;
        break;
      }
    }
    if (!held) continue;
    word = static_cast<uint16_t>(word & ~entry.psx_mask);
    if (!analog) word = static_cast<uint16_t>(word & ~entry.dpad_mask);
  }
  return word;
}

uint16_t pad_from_keyboard(int number) {
  return keyboard_readable() ? psx_keybinds_pad_word(keyboard_state(), number) : 0xFFFF;
}

uint16_t pad_buttons_for(const PlayerInput &player, int number, bool analog) {
  switch (player.source) {
    case PlayerInput::Gamepad:
      return controller_pad_buttons(controller_map_for(player), player.gamepad, analog, player.deadzone,
                                    number == 1 ? g_player1_claimed_buttons : 0);
    case PlayerInput::Keyboard: return pad_from_keyboard(number);
    default: return 0xFFFF;
  }
}

void pad_sticks_for(const PlayerInput &player, int number, uint8_t out[4], bool twist) {
  for (int i = 0; i < 4; ++i) out[i] = 0x80;
  if (player.source == PlayerInput::Gamepad && player.gamepad) {
    const ControllerMap &map = controller_map_for(player);
    const int32_t dz = effective_zone(player.deadzone);
    stick_from_map(player.gamepad, map, 16, SDL_GAMEPAD_AXIS_LEFTX, SDL_GAMEPAD_AXIS_LEFTY, dz, twist, &out[0],
                   &out[1]);
    stick_from_map(player.gamepad, map, 20, SDL_GAMEPAD_AXIS_RIGHTX, SDL_GAMEPAD_AXIS_RIGHTY, dz, false, &out[2],
                   &out[3]);
  } else if (player.source == PlayerInput::Keyboard && keyboard_readable()) {
    psx_keybinds_sticks(keyboard_state(), number, out);
  }
}

bool dev_any_input_enabled() {
  if (s_dev_any < 0) {
    const char *env = std::getenv("PSX_DEV_INPUT");
    std::string v = trim_copy(env ? env : "");
    v = text_to_lower(v);
    s_dev_any = v == "1" || v == "true" || v == "yes" || v == "on";
  }
  return s_dev_any == 1;
}

void dev_any_input_reset_for_tests() { s_dev_any = -1; }
