#include "core/gte_latency.h"

extern "C" {

const uint8_t PSX_GTE_LAT_M1[64] = {
    /* 0x00 */ 14, 14, 0, 0, 0, 0, 7, 0,
    /* 0x08 */ 0, 0, 0, 0, 5, 0, 0, 0,
    /* 0x10 */ 7, 7, 7, 18, 12, 0, 43, 0,
    /* 0x18 */ 0, 0, 7, 16, 10, 0, 13, 0,
    /* 0x20 */ 29, 0, 0, 0, 0, 0, 0, 0,
    /* 0x28 */ 4, 7, 16, 0, 0, 4, 4, 0,
    /* 0x30 */ 22, 0, 0, 0, 0, 0, 0, 0,
    /* 0x38 */ 0, 0, 0, 0, 0, 4, 4, 38,
};

uint32_t psx_gte_cmd_latency(uint32_t command) { return PSX_GTE_LAT_M1[command & 63]; }

}  // extern "C"

// ---- Waits on the running command ----
// The bus and CPU latency model is not running yet: with it off, GTE commands
// keep nothing busy, so no move or store waits and no load delay follows.

extern "C" {

void psx_gte_set(CPUState*, uint32_t) {}

void psx_gte_read(CPUState* cpu, uint32_t rt) {
  cpu->pending_load_delay = 0;
  cpu->pending_load_reg = static_cast<uint8_t>(rt & 0xFF);
}

void psx_gte_stall(CPUState*) {}

}  // extern "C"
