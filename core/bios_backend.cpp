// BIOS backends: registry of up to eight compiled BIOS images, the active
// one, and the forwarding of every guest entry to it.
#include "core/bios_backend.h"

#include <cstring>

#include "core/bios_hle.h"
#include "core/exec_probes.h"

extern "C" {

const BiosBackend *psx_bios_registry[PSX_BIOS_REGISTRY_MAX] = {};
uint32_t psx_bios_registry_count = 0;
const BiosBackend *psx_bios_active = nullptr;
BiosImageInfo psx_bios_image = {};
const void *psx_bios_kernel_bodies = nullptr;
uint32_t psx_bios_kernel_body_count = 0;
const void *psx_bios_kernel_patch_ranges = nullptr;
uint32_t psx_bios_kernel_patch_range_count = 0;
const BiosBackend *const psx_bios_builtin_registry[PSX_BIOS_REGISTRY_MAX] = {};
const uint32_t psx_bios_builtin_registry_count = 0;

// CRC-32 of each whole 512 KiB retail image.
const PsxKnownBiosImage psx_known_bios_images[4] = {
    {"SCPH1001", "SCPH-1001", 0x37157331u, 524288u},
    {"SCPH5500", "SCPH-5500", 0xFF3EEB8Cu, 524288u},
    {"SCPH5501", "SCPH-5501", 0x8D8CB7E4u, 524288u},
    {"SCPH5552", "SCPH-5552", 0xD786F0B9u, 524288u},
};

static bool s_seeded = false;

// Appends the backends linked into the program, once per run.
static void seed_registry() {
  if (s_seeded) return;
  s_seeded = true;
  for (uint32_t i = 0; i < PSX_BIOS_REGISTRY_MAX; ++i) {
    const BiosBackend *b = psx_bios_builtin_registry[i];
    if (b && psx_bios_registry_count < PSX_BIOS_REGISTRY_MAX)
      psx_bios_registry[psx_bios_registry_count++] = b;
  }
}

int psx_bios_register(const BiosBackend *backend) {
  seed_registry();
  if (!backend || !backend->image) return 0;
  for (uint32_t i = 0; i < psx_bios_registry_count; ++i)
    if (psx_bios_registry[i] == backend) return 1;
  if (psx_bios_registry_count >= PSX_BIOS_REGISTRY_MAX) return 0;
  psx_bios_registry[psx_bios_registry_count++] = backend;
  return 1;
}

uint32_t psx_bios_registry_seeded_count(void) {
  seed_registry();
  return psx_bios_registry_count;
}

const BiosBackend *psx_bios_find(const char *image_id) {
  seed_registry();
  if (!image_id) return nullptr;
  for (uint32_t i = 0; i < psx_bios_registry_count; ++i) {
    const char *id = psx_bios_registry[i]->image->image_id;
    if (id && std::strcmp(id, image_id) == 0) return psx_bios_registry[i];
  }
  return nullptr;
}

const BiosBackend *psx_bios_bundled(void) {
  seed_registry();
  for (uint32_t i = 0; i < psx_bios_registry_count; ++i)
    if (psx_bios_registry[i]->image->builtin) return psx_bios_registry[i];
  return nullptr;
}

int psx_bios_has_selectable(void) {
  seed_registry();
  for (uint32_t i = 0; i < psx_bios_registry_count; ++i)
    if (!psx_bios_registry[i]->image->builtin) return 1;
  return 0;
}

int psx_bios_activate(const BiosBackend *backend) {
  if (!backend || !backend->image) return 0;
  psx_bios_active = backend;
  std::memcpy(&psx_bios_image, backend->image, sizeof psx_bios_image);
  psx_bios_kernel_bodies = backend->kernel_bodies;
  psx_bios_kernel_body_count = backend->kernel_body_count;
  psx_bios_kernel_patch_ranges = backend->kernel_patch_ranges;
  psx_bios_kernel_patch_range_count = backend->kernel_patch_range_count;
  psx_bios_hle_configure(0, 0);
  return 1;
}

void psx_dispatch(CPUState *cpu, uint32_t pc) {
  dirty_ram_dispatch_site_note(pc);
  const BiosBackend *b = psx_bios_active;
  if (!b || !b->dispatch) return;
  b->dispatch(cpu, pc);
}

uint32_t psx_dispatch_call(CPUState *cpu, uint32_t pc, uint32_t return_address) {
  const BiosBackend *b = psx_bios_active;
  if (!b || !b->call) return 0;
  return b->call(cpu, pc, return_address);
}

int psx_bios_is_entry(CPUState *cpu, uint32_t pc) {
  const BiosBackend *b = psx_bios_active;
  if (!b || !b->is_entry) return 0;
  return b->is_entry(cpu, pc);
}

const PsxKnownBiosImage *psx_bios_module_known_id(uint32_t crc32, uint32_t size) {
  if (size != 524288u) return nullptr;
  for (const PsxKnownBiosImage &k : psx_known_bios_images)
    if (k.crc32 == crc32) return &k;
  return nullptr;
}

void psx_bios_registry_reset_for_tests(void) {
  for (auto &slot : psx_bios_registry) slot = nullptr;
  psx_bios_registry_count = 0;
  s_seeded = false;
  psx_bios_active = nullptr;
  psx_bios_image = BiosImageInfo{};
  psx_bios_kernel_bodies = nullptr;
  psx_bios_kernel_body_count = 0;
  psx_bios_kernel_patch_ranges = nullptr;
  psx_bios_kernel_patch_range_count = 0;
}

}  // extern "C"
