// A netplay seat's local pad sample. Every peer must see exactly one device
// per seat, so unlike offline sampling the keyboard is never merged into a
// gamepad player's input and other gamepads never reach it (PSX_DEV_INPUT is
// ignored). Main thread only.
#pragma once

#include "netplay/netplay_pad.h"

// Host player 0 or 1 from its own device alone: 1 with `out` filled when the
// player has a pad-like device (keyboard or gamepad), else 0 with `out` the
// released, disconnected pad.
int capture_pad_slot_exclusive(int player, PsxNetPad *out);
// The local seat's sample: the session's input player's device, else the
// other host player's, else the neutral analog pad; normalised, and the
// choice reported to the netplay pad trace.
void capture_local_human_pad(PsxNetPad *out);
