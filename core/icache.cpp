// Instruction cache model, least form until the model is built: the model is
// off, so isolated-cache stores only keep the store away from RAM.
#include "core/icache.h"

extern "C" {

void psx_icache_attach_ram(uint8_t *, uint32_t) {}
void psx_icache_isc_store(uint32_t, uint32_t, uint32_t) {}

}  // extern "C"
