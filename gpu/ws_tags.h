// Widescreen tag and role tables: what drawing asks of them.
#pragma once

extern "C" {
// 0 when the current GP0 primitive is not part of the background, 1 for a
// background primitive, 2 for a textured edge-fill candidate.
int psx_ws_prim_in_backdrop(void);
// Whether the GP0 command being executed carries a current tag.
int psx_ws_prim_is_tagged(void);
// Whether the tagged command is a world primitive.
int ws_tagged_world_primitive(void);
}
