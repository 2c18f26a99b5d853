// The mod snapshot registry: state that mods register to travel in machine
// snapshots. No mod registers snapshot state in this build, so the registry
// is always ready, its layout cookie is 0 and a capture holds no records.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// 1 when every registered mod can be snapshotted now.
int psx_mod_snapshot_ready(void);
// Identity of the registered record layouts (0 when no entry is active).
uint32_t psx_mod_snapshot_layout_cookie(void);
// Whether a stored mod cookie is one the live registry accepts.
int psx_mod_snapshot_layout_cookie_matches(uint32_t cookie);
// Captures the registered records into a new malloc'ed block (null and 0
// when there are none); 1 on success.
int psx_mod_snapshot_capture(uint8_t **data, size_t *size);
// Records section checks and apply: refused while nothing is registered.
int psx_mod_snapshot_validate(const uint8_t *data, size_t size);
int psx_mod_snapshot_read(const uint8_t *data, size_t size);
// Told after a snapshot was loaded (not for quiet rollback loads).
void psx_mod_snapshot_notify_loaded(const uint8_t *data, size_t size);

}  // extern "C"
