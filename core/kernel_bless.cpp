// Kernel body blessing, least form until blessing is built: no body is ever
// blessed, so there is nothing to revoke.
#include "core/kernel_bless.h"

extern "C" {

void psx_kernel_bless_reset_for_boot(void) {}
int psx_kernel_bless_enabled(void) { return 0; }
void psx_kernel_bless_revoke_containing(uint32_t) {}
void psx_kernel_bless_revoke_all(int) {}
int psx_kernel_bless_dispatchable(uint32_t) { return 0; }
int psx_kernel_patch_range_ends_at(uint32_t) { return 0; }

}  // extern "C"
