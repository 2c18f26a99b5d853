// Serial port 0 (pads and memory cards): the entry points the core calls.
#pragma once

#include <cstdint>

extern "C" {

uint32_t sio_read(uint32_t address);
void sio_write(uint32_t address, uint32_t value);
void sio_tick(int steps);
void sio_card_handoff_on_imask(uint32_t old_mask, uint32_t new_mask);
void sio_advance(uint32_t cycles);
uint32_t sio_cycles_to_irq(uint32_t i_mask);
uint32_t sio_get_seq(void);
int sio_card_protocol_active(void);

}  // extern "C"
