/* mods/kelvantor_plugin.h compiled as plain C, the way a module includes it:
 * its own copy of the CPU state layout. The test beside it compares these
 * offsets with the runtime's definition. */
#include "mods/kelvantor_plugin.h"

_Static_assert(sizeof(CPUState) == 648, "CPUState is 648 bytes");

void kv_plugin_header_c_layout(size_t out[8]) {
  out[0] = sizeof(CPUState);
  out[1] = offsetof(CPUState, pc);
  out[2] = offsetof(CPUState, cop0);
  out[3] = offsetof(CPUState, read_word);
  out[4] = offsetof(CPUState, muldiv_ready_cycle);
  out[5] = offsetof(CPUState, load_shadow);
  out[6] = offsetof(CPUState, load_delay_age);
  out[7] = sizeof(PSXModNetplayProfile);
}
