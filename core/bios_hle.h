// BIOS kernel-call shortcuts and boot skip.
#pragma once

extern "C" {

// Configures the kernel-call shortcuts (hle) and the BIOS shell skip.
void psx_bios_hle_configure(int hle, int boot_skip);
int psx_bios_hle_active(void);
int psx_bios_boot_skip_active(void);

}  // extern "C"
