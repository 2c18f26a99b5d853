// Render passes, least form until frame generation is built: no pass ever
// arms an abort point, so a refused device read simply answers 0.
#include "framegen/render_pass.h"

#include "core/cycles.h"

extern "C" {

static bool is_refused_device(uint32_t a) {
  return (a >= 0x1F801040u && a <= 0x1F80105Fu) ||  // SIO
         (a >= 0x1F801800u && a <= 0x1F80180Fu) ||  // CD-ROM
         (a >= 0x1F801820u && a <= 0x1F801827u) ||  // MDEC
         (a >= 0x1F801C00u && a <= 0x1F801FFFu);    // SPU
}

int render_pass_mmio_read_allowed(uint32_t address, int) {
  if (!g_psx_render_pass_active) return 1;
  return is_refused_device(address & 0x1FFFFFFFu) ? 0 : 1;
}

}  // extern "C"
