// Mod runtime, least form until the runtime is built: no plugin ever opens a
// host-output scope.
#include "mods/mod_runtime.h"

extern "C" {

int psx_mod_host_output_scope(void) { return 0; }

}  // extern "C"
