// Module loader: notifications from code-change tracking.
#pragma once

#include <cstdint>

extern "C" {

void overlay_loader_note_code_write(void);
void overlay_loader_active_write_check(uint32_t offset, uint32_t size);
void overlay_loader_resync_validation_after_restore(void);

}  // extern "C"
