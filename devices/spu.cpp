// Sound processing unit.
#include "devices/spu.h"

namespace {
uint16_t s_regs[256];
}  // namespace

extern "C" void spu_init(void) {
  for (auto& r : s_regs) r = 0;
}

extern "C" uint16_t spu_read(uint32_t address) {
  if (address < 0x1F801C00u || address > 0x1F801DFFu) return 0;
  return s_regs[(address - 0x1F801C00u) >> 1];
}

extern "C" void spu_write(uint32_t address, uint16_t value) {
  if (address < 0x1F801C00u || address > 0x1F801DFFu) return;
  s_regs[(address - 0x1F801C00u) >> 1] = value;
}

extern "C" uint16_t spu_ctrl_read(void) { return s_regs[0xD5]; }
