#include "netplay/netplay_pad.h"

#include "devices/sio.h"

namespace {
bool usable(int port, const PsxNetPad *pad) { return pad && (port == 0 || port == 1); }
}  // namespace

extern "C" {

void psx_pad_update_input(int port, const PsxNetPad *pad) {
  if (!usable(port, pad)) return;
  sio_set_pad_state_slot(port, pad->buttons);
  if (pad->type == 3) {
    // A NeGcon carries its twist in the first stick byte and I, II, L in
    // the others.
    sio_set_pad_sticks(port, pad->sticks[0], 0x80, 0x80, 0x80);
    sio_set_pad_negcon(port, pad->sticks[2], pad->sticks[3], pad->sticks[1]);
  } else {
    sio_set_pad_sticks(port, pad->sticks[0], pad->sticks[1], pad->sticks[2], pad->sticks[3]);
    sio_set_pad_negcon(port, 0, 0, 0);
  }
}

void psx_pad_apply_to_sio(int port, const PsxNetPad *pad) {
  if (!usable(port, pad)) return;
  if (sio_pad_on_multitap() && !sio_get_multitap_analog()) sio_set_pad_config_capable(port, 0);
  psx_pad_update_input(port, pad);
  sio_request_pad_type(port, pad->type > 3 ? 0 : pad->type);
}

}  // extern "C"
