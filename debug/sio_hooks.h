// Debug-server hooks the serial port calls: SIO traffic (not recorded yet),
// the pad poll's update model, the card read summary (the first 32 completed
// card sector reads) and the card data-write tracker (each card data byte
// read arms it; the first guest store of that byte records and disarms it).
#pragma once

#include <cstdint>

#include "debug/debug_server.h"  // debug_server_poll

extern "C" {

// --- SIO traffic hooks ---
void debug_server_log_sio_write(uint32_t address, uint32_t value, int size);
// The button word a pad poll reports: the given one unless the update model
// of a preloaded route takes over the port-1 poll.
uint16_t debug_server_update_poll(int port, uint16_t buttons);
void card_data_writes_arm(uint8_t byte, uint8_t card_state, int32_t data_index, int32_t slot);
void card_read_summary_record(int32_t slot, uint8_t command, uint16_t sector, uint8_t checksum,
                              int32_t data_index, const uint8_t data[128]);
void card_data_writes_reset(void);
// 1 while the tracker waits for its byte (the bus's store probes then run).
int card_data_writes_armed(void);
// Recomputes g_debug_write_probes_armed from its users (parity write trace,
// card data-write tracker).
void debug_write_probes_refresh(void);
// Notes a completed read's RAM destination, for code outside the server.
void card_read_summary_set_dest(uint64_t seq, uint32_t dest);
void card_read_summary_reset(void);
void starvation_ring_record(uint32_t kind, uint8_t byte, uint32_t aux, uint16_t ctrl,
                            uint16_t stat, int32_t shift_flag);

}  // extern "C"
