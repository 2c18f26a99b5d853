// Per-frame sampling of the host players into the SIO's two pad ports.
#pragma once

#include <string>

#include <cstdint>

#include "netplay/netplay_pad.h"

extern "C" {
extern int g_controller_ports_swapped;
extern int g_offline_pad_count;
}

// Samples both ports from the players' devices; an override word (0..0xFFFF)
// is put on port 1 instead, -1 for none.
void sample_pad_into_sio(int override_word);
void apply_input_override_to_sio(uint16_t word);
// Opens the input side of a windowed session: the mapping and keyboard files
// beside the program, the players' devices (see host_input_set_players), and
// the gamepads bound. With PSX_DEV_INPUT on, any gamepad also drives port 1.
void host_input_open(const char *program_path);
// The session's player devices as start-up settled them ("keyboard",
// "gamepad" or a named pad, "mouse", "guncon", "none"), their pad modes and
// deadzones; host_input_open binds them. Until called, player 1 is the
// keyboard and player 2 nobody.
void host_input_set_players(const std::string device[2], const int32_t mode[2], const int32_t deadzone[2]);
// Local capture of one port (0 or 1); 1 when the port has a local device.
int capture_pad_slot_view(int port, PsxNetPad *out, bool blank, bool want_sticks);

// PSX_HOLD_PADS: up to two hexadecimal pad words separated by "," (each
// 0xFFFF when absent, low 16 bits used); answers how many were read.
int parse_hold_pads(const char *text, uint16_t words[2]);
// Holds the words on the ports after sampling (read once per process): the
// first on port 1; a second connects port 2 and holds it there.
void env_pad_hold_apply();
void env_pad_hold_reset_for_tests();
