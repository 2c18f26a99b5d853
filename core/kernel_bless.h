// Kernel body blessing: kernel functions that the BIOS copied from ROM into
// low RAM may run as native code only while their RAM copy still equals the
// ROM bytes (outside the ranges the runtime itself patches).
#pragma once

#include <cstdint>

extern "C" {

enum { PSX_KBLESS_MAX_ENTRIES = 16384 };

// 1 when native code of the kernel function entered at `entry` may run.
int psx_kernel_bless_dispatchable(uint32_t entry);

// 0 when RAM [start, end) equals ROM outside the patch ranges, 1 otherwise.
// RAM is indexed by physical address, ROM at rom + rom_off + (address -
// window_lo). One skip is counted per patch range stepped over.
int psx_kernel_patch_cmp(const uint32_t ranges[][2], uint32_t range_count, const uint8_t *ram,
                         const uint8_t *rom, uint32_t window_lo, uint32_t rom_off, uint32_t start,
                         uint32_t end, uint64_t *skips);
// 1 when some patch range ends exactly at `address`.
int psx_kernel_patch_ends_at(const uint32_t ranges[][2], uint32_t count, uint32_t address);
int psx_kernel_patch_range_ends_at(uint32_t address);

// Revocations.
void psx_kernel_bless_note_range(uint32_t offset, uint32_t len);
// A store of any width at RAM offset `offset` (the bus calls this for the
// first 64 KiB).
void psx_kernel_bless_revoke_containing(uint32_t offset);
// Every verdict back to unverified; `counted` adds the blessed or
// mismatched ones to the invalidation count.
void psx_kernel_bless_revoke_all(int counted);
void psx_kernel_bless_resync_after_restore(void);
void psx_kernel_bless_reset_for_boot(void);

// Queries.
int32_t psx_kernel_bless_state(void);
// Non-zero while blessing is decided on.
int psx_kernel_bless_enabled(void);
const char *psx_kernel_bless_off_reason(void);
int psx_kernel_bless_table_fits(uint32_t *rows, uint32_t *capacity);
// rows, blessed, mismatched, native hits, verifies, invalidations, patch
// ranges in use, patch skips.
void psx_kernel_bless_stats(uint64_t out[8]);
// paranoid flag, checks, bytes compared, stale clean, stale mismatch.
void psx_kernel_bless_paranoid_stats(uint64_t out[5]);

// Test support: forget the cached switches and zero the counters.
void psx_kernel_bless_reset_for_tests(void);

}  // extern "C"
