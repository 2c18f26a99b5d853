// GTE command latencies and the waits around them.
#pragma once

#include <cstdint>

#include "core/cpu_state.h"

extern "C" {

// Cycles each command keeps the GTE busy, indexed by opcode (low 6 bits).
extern const uint8_t PSX_GTE_LAT_M1[64];

uint32_t psx_gte_cmd_latency(uint32_t command);

}  // extern "C"

extern "C" {

// Waits out the previous command, then marks the GTE busy for cycles.
void psx_gte_set(CPUState* cpu, uint32_t cycles);
// MFC2/CFC2: the wait that remains becomes the move's load delay.
void psx_gte_read(CPUState* cpu, uint32_t rt);
// MTC2/CTC2/LWC2/SWC2: waits for the running command.
void psx_gte_stall(CPUState* cpu);

}  // extern "C"
