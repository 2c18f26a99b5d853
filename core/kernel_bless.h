// Kernel body blessing: kernel code in low RAM trusted for native dispatch.
#pragma once

#include <cstdint>

extern "C" {

void psx_kernel_bless_reset_for_boot(void);
// Non-zero while kernel bodies may be blessed at all.
int psx_kernel_bless_enabled(void);
// Revokes the blessing of every kernel body containing the RAM offset.
void psx_kernel_bless_revoke_containing(uint32_t offset);
// Revokes every blessing; counted revocations show in the statistics.
void psx_kernel_bless_revoke_all(int counted);
// 1 when native code of the kernel function at the entry may run.
int psx_kernel_bless_dispatchable(uint32_t entry);
// 1 when a kernel patch range in use ends exactly at the address.
int psx_kernel_patch_range_ends_at(uint32_t address);

}  // extern "C"
