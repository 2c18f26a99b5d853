// Root counters: the entry points the core calls.
#pragma once

#include <cstdint>

extern "C" {

uint32_t timers_read(uint32_t address);
void timers_write(uint32_t address, uint32_t value);
void timers_advance(uint32_t cycles);
uint32_t timers_cycles_to_irq(uint32_t i_mask);
int timers_source_raster_enabled(void);
void timers_source_raster_event(void *ignored, uint64_t cycle, int kind, uint32_t value);
void timers_source_raster_finish(uint64_t cycle);

}  // extern "C"
