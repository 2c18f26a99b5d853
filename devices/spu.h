// Sound processing unit: register window, sound RAM, voices, output ring.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Resets the whole SPU (called at each machine boot).
void spu_init(void);

// Guest register access (0x1F801C00-0x1F801DFF, current volumes at
// 0x1F801E00-0x1F801E5F). Reads outside the windows give 0; stores outside
// the register window are ignored.
uint16_t spu_read(uint32_t address);
void spu_write(uint32_t address, uint16_t value);

// The control register as stored, without bringing the SPU up to date.
uint16_t spu_ctrl_read(void);

}  // extern "C"
