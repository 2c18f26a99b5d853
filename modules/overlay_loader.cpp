// Module loader, least form until loading is built: no module is loaded, so
// there is nothing to revalidate when watched code changes.
#include "modules/overlay_loader.h"

extern "C" {

void overlay_loader_note_code_write(void) {}
void overlay_loader_active_write_check(uint32_t, uint32_t) {}
void overlay_loader_resync_validation_after_restore(void) {}

}  // extern "C"
