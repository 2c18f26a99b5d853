// BIOS kernel-call shortcuts, least form until they are built: no shortcut
// is implemented yet, so both stay off whatever is requested.
#include "core/bios_hle.h"

extern "C" {

void psx_bios_hle_configure(int, int) {}
int psx_bios_hle_active(void) { return 0; }
int psx_bios_boot_skip_active(void) { return 0; }

}  // extern "C"
