// BIOS backends: the description of the active BIOS image.
#pragma once

#include <cstdint>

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

// Copy of the active image description (all zero while none is active).
extern BiosImageInfo psx_bios_image;
extern const PsxKnownBiosImage psx_known_bios_images[4];

}  // extern "C"
