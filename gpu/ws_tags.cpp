// Widescreen tag and role tables.
//
// Background tagging is not built yet: no primitive is reported as part of
// the background, so nothing is backdrop-stretched.
#include "gpu/ws_tags.h"

extern "C" {
int psx_ws_prim_in_backdrop(void) { return 0; }
}
