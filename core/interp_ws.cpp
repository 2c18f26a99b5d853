// The interpreter's widescreen prefilter state and the table of site rules,
// with the empty entries in use until the widescreen layer fills it.
#include "core/interp_ws.h"

#include "core/cpu_state.h"

namespace {

void ws_site_alu_none(CPUState *, uint32_t, uint32_t, uint32_t, uint32_t) {}
int ws_site_branch_none(CPUState *, uint32_t, uint32_t, int taken) { return taken; }
uint32_t ws_site_load_none(uint32_t, uint32_t, uint32_t value) { return value; }
uint32_t ws_site_store_half_none(uint32_t, uint32_t value) { return value; }
int ws_site_bltz_none(uint32_t, uint32_t, uint32_t value) { return static_cast<int32_t>(value) < 0 ? 1 : 0; }

}  // namespace

extern "C" {

uint8_t g_ws_interp_hooks = 0;
uint64_t g_ws_site_filter[1024];

constinit WsSiteHooks g_ws_site_hooks = {ws_site_alu_none, ws_site_branch_none, ws_site_load_none,
                                         ws_site_store_half_none, ws_site_bltz_none};

int dirty_ram_bltz_taken(uint32_t pc, uint32_t word, uint32_t value) {
  return g_ws_site_hooks.bltz_taken(pc, word, value);
}

}  // extern "C"
