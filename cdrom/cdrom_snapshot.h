// The CD-ROM controller's snapshot section. The disc is not in it: the save
// state layer mounts the disc before the section is read.
#pragma once

#include <cstdint>

extern "C" {

// Bytes of the section as this build writes it (layout 5, no comparison tail).
uint32_t cdrom_snapshot_bytes(void);
// Writes cdrom_snapshot_bytes() bytes.
void cdrom_snapshot_write(uint8_t *buffer);
// 1 when the section is well formed for this build (layouts 0 to 5);
// `model_flags` (may be null) receives the current comparison model flags.
int cdrom_snapshot_validate(const uint8_t *bytes, uint32_t length, uint32_t *model_flags);
// Validates, then applies: 1 when applied, 0 and nothing changed otherwise.
int cdrom_snapshot_read(const uint8_t *bytes, uint32_t length);

}  // extern "C"
