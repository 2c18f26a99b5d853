// Once per host frame: the guest's DualShock motors (and rumble that mods
// ask for) to the players' gamepads, and the JogCon's force-feedback motor
// worked out for a wheel. Main thread only.
#pragma once

#include <cstdint>

struct PlayerInput;

struct PsxModRumble {
  uint8_t small_on;
  uint8_t large;
  uint8_t active;
  uint32_t stamp;  // g_rumble_vblank when the mod last asked
};

extern "C" {
extern uint32_t g_rumble_vblank;
extern PsxModRumble g_mod_rumble[2];
extern uint8_t g_jogcon_ffb;
}
// g_jogcon_ffb_invert is a player setting, declared with the others.
#include "host/live_settings.h"

// PSX_RUMBLE_TRACE (read once): print every motor change.
bool rumble_trace_on();
// The frame's step: both ports.
void update_controller_rumble();
// One player's rumble with the guest's motor values already read.
void rumble_player(PlayerInput &player, int slot, uint8_t small_motor, uint8_t large_motor, bool trace);
// One player's JogCon force feedback with the motor command and strength
// already read; `active` = force feedback on and the pad in JogCon mode. The
// wheel's haptic device opens on the first active frame.
void jogcon_ffb_player(PlayerInput &player, int port, bool active, uint8_t command, uint8_t strength, bool trace);
// The JogCon force feedback of a motor command and strength: a signed
// constant level (commands 1 and 2) or a spring coefficient (3 to 15); both
// 0 when the command or the strength is 0.
void jogcon_ffb_values(uint8_t command, uint8_t strength, bool invert, int16_t *constant, uint16_t *spring);
