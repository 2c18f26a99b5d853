// Root counters 0-2: registers at 0x1F801100-0x1F80112F, counting against
// guest cycles (system clock, dot clock, HBlank, system clock / 8), their
// interrupts on lines 4-6 and the deadline reported to the device service.
#pragma once

#include <cstdint>

extern "C" {

void timers_init(void);

uint32_t timers_read(uint32_t address);
void timers_write(uint32_t address, uint32_t value);

void timers_advance(uint32_t cycles);
// Cycles to the next counter event that could raise an interrupt, counting
// counter n only when mask bit 0x10 << n is set; 0xFFFFFFFF for none.
uint32_t timers_cycles_to_irq(uint32_t i_mask);
// The same from device time `base`: the counters count their own ticks, so
// `base` changes nothing.
uint32_t timers_cycles_to_irq_from(uint32_t i_mask, uint64_t base);
// Coarse stepping exported for compiled code (counter 1 in HBlank mode moves
// one frame of lines).
void timers_tick(uint32_t cycles);

void timers_get_snapshot(uint16_t values[3], uint32_t modes[3], uint16_t targets[3], uint32_t phases[3],
                         uint32_t remainders[3]);
void timers_set_snapshot(const uint16_t values[3], const uint32_t modes[3], const uint16_t targets[3],
                         const uint32_t phases[3], const uint32_t remainders[3]);
void timers_get_debug(uint32_t counter, uint32_t *value, uint32_t *target, uint32_t *mode, uint64_t *fired);

// Comparison profiles of counters 1 and 2 and their 60-byte section.
int timers_source_active(void);
uint32_t timers_source_wire_bytes(void);
uint32_t timers_source_wire_write(uint8_t *buffer);
int timers_source_wire_read(const uint8_t *buffer, uint32_t length);
int timers_source_raster_enabled(void);
void timers_source_raster_event(void *context, uint64_t cycle, int kind, uint32_t level);
void timers_source_raster_finish(uint64_t cycle);
int timers_source_hblank_counter_read(uint32_t address);
int timers_source_perturb(const char *name);

extern uint64_t g_timer_irq_fired[3];

}  // extern "C"
