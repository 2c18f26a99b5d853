// Lockstep shadow record and compare, least form until it is built: always
// off; the hooks are never reached while the mode is 0.
#include "core/lockstep.h"

extern "C" {

int32_t g_ls_mode = 0;
int32_t g_ls_suppress_record = 0;
int32_t g_ls_replay_active = 0;

uint32_t ls_read_hook(uint32_t, uint32_t, uint32_t value) { return value; }
void ls_write_hook(uint32_t, uint32_t, uint32_t) {}
void ls_shadow_record_unreplayable(void) {}
void ls_note_exception_entry(void) {}

void ls_suppress_begin(void) { ++g_ls_suppress_record; }
void ls_suppress_end(void) {
  if (g_ls_suppress_record > 0) --g_ls_suppress_record;
}

}  // extern "C"
