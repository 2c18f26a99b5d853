// BIOS backends: the registry of compiled BIOS images, the active backend and
// the entry into guest code that every guest call goes through.
#pragma once

#include <cstdint>

struct CPUState;

extern "C" {

struct BiosImageInfo {
  uint32_t kbless_ram_lo;
  uint32_t kbless_ram_hi;
  uint32_t kbless_rom_off;
  uint32_t shell_entry_phys;
  uint32_t deliver_event_ret;
  uint32_t size;
  uint32_t crc32;
  uint32_t image_wordsum;
  const char *sha256;
  const char *image_id;
  uint32_t builtin;
};
static_assert(sizeof(BiosImageInfo) == 56, "BiosImageInfo is 56 bytes");

struct PsxKnownBiosImage {
  const char *id;
  const char *label;
  uint32_t crc32;
  uint32_t size;
};

typedef void (*BiosDispatchFn)(CPUState *cpu, uint32_t pc);
typedef uint32_t (*BiosCallFn)(CPUState *cpu, uint32_t pc, uint32_t return_address);
typedef int (*BiosIsEntryFn)(CPUState *cpu, uint32_t pc);

// One compiled BIOS image. Owned by whoever registers it; never freed here.
struct BiosBackend {
  const BiosImageInfo *image;
  BiosDispatchFn dispatch;
  BiosCallFn call;
  const void *kernel_bodies;
  uint32_t kernel_body_count;
  const void *kernel_patch_ranges;
  uint32_t kernel_patch_range_count;
  BiosIsEntryFn is_entry;
};

enum { PSX_BIOS_REGISTRY_MAX = 8 };

extern const BiosBackend *psx_bios_registry[PSX_BIOS_REGISTRY_MAX];
extern uint32_t psx_bios_registry_count;
extern const BiosBackend *psx_bios_active;
// Copy of the active image description (all zero while none is active).
extern BiosImageInfo psx_bios_image;
extern const void *psx_bios_kernel_bodies;
extern uint32_t psx_bios_kernel_body_count;
extern const void *psx_bios_kernel_patch_ranges;
extern uint32_t psx_bios_kernel_patch_range_count;
// Backends linked into the program (none: the title's code registers its own).
extern const BiosBackend *const psx_bios_builtin_registry[PSX_BIOS_REGISTRY_MAX];
extern const uint32_t psx_bios_builtin_registry_count;
extern const PsxKnownBiosImage psx_known_bios_images[4];

int psx_bios_register(const BiosBackend *backend);
uint32_t psx_bios_registry_seeded_count(void);
const BiosBackend *psx_bios_find(const char *image_id);
const BiosBackend *psx_bios_bundled(void);
int psx_bios_has_selectable(void);
int psx_bios_activate(const BiosBackend *backend);

// Entry into guest code through the active backend.
void psx_dispatch(CPUState *cpu, uint32_t pc);
uint32_t psx_dispatch_call(CPUState *cpu, uint32_t pc, uint32_t return_address);
int psx_bios_is_entry(CPUState *cpu, uint32_t pc);

const PsxKnownBiosImage *psx_bios_module_known_id(uint32_t crc32, uint32_t size);
// Whether BIOS modules can be built beside the executable in `folder`
// (core/bios_module.cpp).
int psx_bios_module_supported(const char *folder);

// Test support: empties the registry and deactivates the backend.
void psx_bios_registry_reset_for_tests(void);

}  // extern "C"
