// Snapshot records of the interrupt timing (64 bytes), the raster clock
// (80 bytes) and the raster tail of the GPU section (92 bytes in the raster
// model, else none). Readers answer 0 and change nothing when they refuse.
#pragma once

#include <cstdint>

extern "C" {

uint32_t interrupts_timing_wire_bytes(void);
void interrupts_timing_wire_write(uint8_t *dst);
int interrupts_timing_wire_read(const uint8_t *src, uint32_t len);
uint32_t interrupts_raster_wire_bytes(void);
void interrupts_raster_wire_write(uint8_t *dst);
// Checks an 80-byte raster record without applying it (prints the fraction
// refusal line).
int interrupts_raster_wire_check(const uint8_t *src, uint32_t len);
int interrupts_raster_wire_read(const uint8_t *src, uint32_t len);
int interrupts_raster_comparison_active(void);
// After a state load: whether it carried a raster section; recomputes the
// raster deadline.
void interrupts_note_state_load(int raster_present);
uint32_t interrupts_source_snapshot_bytes(void);
void interrupts_source_snapshot_write(uint8_t *dst);
int interrupts_source_snapshot_read(const uint8_t *src, uint32_t len, int apply);
// Negative controls for state-comparison tools: change one value by name.
int interrupts_raster_perturb(const char *name);
int interrupts_timing_perturb(const char *name);
// The deferred thread switch of the interrupt check (pending as 0 or 1).
void psx_defer_switch_set(uint32_t pending, uint32_t from, uint32_t target);

}  // extern "C"
