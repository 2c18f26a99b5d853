// Widescreen tag and role tables.
//
// Tagging is not built yet: no primitive carries a tag or is reported as part
// of the background, so nothing is backdrop-stretched.
#include "gpu/ws_tags.h"

extern "C" {
int psx_ws_prim_in_backdrop(void) { return 0; }
int psx_ws_prim_is_tagged(void) { return 0; }
int ws_tagged_world_primitive(void) { return 0; }
}
