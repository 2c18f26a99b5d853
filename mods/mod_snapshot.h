// The mod snapshot registry: state that plugins register to travel in
// machine snapshots (the "MSNP" section), its readiness test and the layout
// cookie that machine snapshots carry. Registration is in
// mods/kelvantor_plugin.h; only registrations whose name is an active
// package of the session take part.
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
// Checks a stored section against the registry and the providers' own
// validation (1 acceptable). Nothing is read out of bounds.
int psx_mod_snapshot_validate(const uint8_t *data, size_t size);
// Hands every provider record of a well-formed section to its provider;
// a section that does not parse changes nothing (0).
int psx_mod_snapshot_read(const uint8_t *data, size_t size);
// Told after a snapshot was loaded (not for quiet rollback loads).
// Each callback function is called at most once per notification.
void psx_mod_snapshot_notify_loaded(const uint8_t *data, size_t size);
// Forgets every registration (tests only).
void psx_mod_snapshot_clear_for_tests(void);

}  // extern "C"
