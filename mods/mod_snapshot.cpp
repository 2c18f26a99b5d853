// The mod snapshot registry with no registered entries.
#include "mods/mod_snapshot.h"

extern "C" {

int psx_mod_snapshot_ready(void) { return 1; }
uint32_t psx_mod_snapshot_layout_cookie(void) { return 0; }
int psx_mod_snapshot_layout_cookie_matches(uint32_t cookie) { return cookie == 0 ? 1 : 0; }

int psx_mod_snapshot_capture(uint8_t **data, size_t *size) {
  if (data) *data = nullptr;
  if (size) *size = 0;
  return 1;
}

int psx_mod_snapshot_validate(const uint8_t *, size_t) { return 0; }
int psx_mod_snapshot_read(const uint8_t *, size_t) { return 0; }
void psx_mod_snapshot_notify_loaded(const uint8_t *, size_t) {}

}  // extern "C"
