// Serial port 0, least form until the pad and memory-card port is built:
// no device answers, nothing is scheduled and no exchange is ever running.
#include "devices/sio.h"

extern "C" {

uint32_t sio_read(uint32_t) { return 0; }
void sio_write(uint32_t, uint32_t) {}
void sio_tick(int) {}
void sio_card_handoff_on_imask(uint32_t, uint32_t) {}
void sio_advance(uint32_t) {}
uint32_t sio_cycles_to_irq(uint32_t) { return 0xFFFFFFFFu; }
uint32_t sio_get_seq(void) { return 0; }
int sio_card_protocol_active(void) { return 0; }

}  // extern "C"
