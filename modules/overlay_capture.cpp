// Overlay capture, least form until background compilation is built: capture
// is off, so no page is preserved and no block is recorded.
#include "modules/overlay_capture.h"

extern "C" {

void overlay_capture_before_dma(uint32_t, uint32_t) {}
void overlay_capture_on_dma(uint32_t, uint32_t, const uint8_t *) {}

}  // extern "C"
