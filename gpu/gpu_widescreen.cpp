// Widescreen layer: until the widescreen presentation is built, widescreen is
// off, so every query answers "off" and the notes record nothing.
#include "gpu/gpu_widescreen.h"

extern "C" {

int gpu_ws_present_native_43(void) { return 0; }

void gpu_ws_note_gte_sxy(int32_t, int32_t) {}

void psx_ws_note_gte_project(uint32_t) {}

int gpu_render_projective_enabled(void) { return 0; }

int gpu_ws_precise_nclip_enabled(void) { return 0; }

int gpu_pgxp_rederive_enable(void) { return 0; }

}  // extern "C"
