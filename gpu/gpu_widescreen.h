// Widescreen layer queries the GTE makes while projecting vertices.
#pragma once

#include <cstdint>

extern "C" {

// Nonzero while the current scene is presented at native 4:3 (no widening).
int gpu_ws_present_native_43(void);
// Stamps a GTE-made screen position (saturated 11-bit x, y) for this frame.
void gpu_ws_note_gte_sxy(int32_t sx, int32_t sy);
// Counts GTE perspective projections of the current host frame.
void psx_ws_note_gte_project(uint32_t count);
// Nonzero while a projective render pass has its projective scope open.
int gpu_render_projective_enabled(void);
// Nonzero while the exact NCLIP sign is asked for.
int gpu_ws_precise_nclip_enabled(void);
// Re-decides whether precision tracking must run; returns the new state.
int gpu_pgxp_rederive_enable(void);

}  // extern "C"
