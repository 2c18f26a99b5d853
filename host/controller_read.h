// Reading a player's controls: the active-low PS1 button word and the four
// stick bytes (left X, left Y, right X, right Y; 0x80 centre) from a gamepad
// through the controller maps, or from the keyboard bindings.
#pragma once

#include <cstdint>

#include "host/input_config.h"

struct SDL_Gamepad;
struct PlayerInput;

uint16_t controller_pad_buttons(const ControllerMap &map, SDL_Gamepad *gamepad, bool analog, int32_t deadzone,
                                uint32_t claimed_mask);
uint16_t pad_buttons_for(const PlayerInput &player, int number, bool analog);
uint16_t pad_from_keyboard(int number);
void pad_sticks_for(const PlayerInput &player, int number, uint8_t out[4], bool twist);
// An analog trigger reading (0..32767) as a 0..255 byte.
uint8_t trigger_byte(int32_t value);
bool dev_any_input_enabled();
// Re-reads PSX_DEV_INPUT on the next query (tests).
void dev_any_input_reset_for_tests();

extern "C" {
void psx_stick_to_dualshock(int32_t x, int32_t y, int32_t deadzone, int32_t anti_deadzone, uint8_t *out_x,
                            uint8_t *out_y);
uint8_t psx_stick_axis_to_byte(int32_t value, int32_t deadzone, int32_t anti_deadzone);
// Host shortcut buttons taken from player 1's gamepad (bit n: SDL button n).
extern uint32_t g_player1_claimed_buttons;
}
