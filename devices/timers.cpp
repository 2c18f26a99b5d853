// Root counters, least form until the counters are built: registers read as
// 0, stores are ignored, no counter interrupt is ever scheduled and the
// raster-driven counter model is off.
#include "devices/timers.h"

extern "C" {

uint32_t timers_read(uint32_t) { return 0; }
void timers_write(uint32_t, uint32_t) {}
void timers_advance(uint32_t) {}
uint32_t timers_cycles_to_irq(uint32_t) { return 0xFFFFFFFFu; }
int timers_source_raster_enabled(void) { return 0; }
void timers_source_raster_event(void *, uint64_t, int, uint32_t) {}
void timers_source_raster_finish(uint64_t) {}

}  // extern "C"
