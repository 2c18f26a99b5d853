// Render passes (guest re-runs for extra views): the checks the bus asks.
#pragma once

#include <cstdint>

extern "C" {

// 1 when a device read may happen; inside a render pass device reads of the
// SIO, CD-ROM, MDEC and SPU are refused (0).
int render_pass_mmio_read_allowed(uint32_t address, int width);

}  // extern "C"
