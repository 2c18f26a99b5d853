// Rewind, least form until it is built: rewind is off, nothing is captured.
#include "state/rewind.h"

extern "C" {

void psx_rewind_poll(CPUState *, uint32_t) {}

}  // extern "C"
