// Site tables, least form until they are built: no immediate patch is ever
// live, so every instruction executes as it stands.
#include "core/site_tables.h"

extern "C" {

int32_t g_psx_mod_immediate_live = 0;

uint32_t psx_mod_immediate_patch(uint32_t, uint32_t instruction) { return instruction; }

}  // extern "C"
