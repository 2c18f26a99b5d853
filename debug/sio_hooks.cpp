// Debug-server hooks the serial port calls (least form, see sio_hooks.h).
#include "debug/sio_hooks.h"

#include "debug/pad_input.h"
#include "devices/sio.h"

extern "C" {

// --- SIO traffic hooks: writes record nothing ---
void debug_server_log_sio_write(uint32_t, uint32_t, int) {}
// The poll asks the update model with the pad's current mode.
uint16_t debug_server_update_poll(int port, uint16_t buttons) {
  return static_cast<uint16_t>(debug_server_update_poll_mode(port, buttons, sio_get_pad_analog(port)));
}
void card_data_writes_arm(uint8_t, uint8_t, int32_t, int32_t) {}
void card_read_summary_record(int32_t, uint8_t, uint16_t, uint8_t, int32_t, const uint8_t*) {}
void starvation_ring_record(uint32_t, uint8_t, uint32_t, uint16_t, uint16_t, int32_t) {}

}  // extern "C"
