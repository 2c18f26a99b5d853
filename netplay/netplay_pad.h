// One pad's input as netplay and the host's pad sampling hand it to the SIO.
#pragma once

#include <cstdint>

struct PsxNetPad {
  uint16_t buttons = 0xFFFF;  // active low
  uint8_t sticks[4] = {0x80, 0x80, 0x80, 0x80};  // left X, left Y, right X, right Y
  uint8_t type = 0;  // 0 digital, 1 analog, 2 JogCon, 3 NeGcon
  uint8_t connected = 0;
};

extern "C" {
// Writes the pad's inputs and requests its type on SIO port 0 or 1; other
// ports and a null pad are ignored.
void psx_pad_apply_to_sio(int port, const PsxNetPad *pad);
// Writes the inputs only (the port keeps its pad type).
void psx_pad_update_input(int port, const PsxNetPad *pad);
}
