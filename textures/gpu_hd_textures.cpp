// Texture replacement tracking.
//
// Replacement and dumping are not available in this build: the tracker
// reports itself inactive and ignores the notes the renderer dispatch sends.
#include "textures/gpu_hd_textures.h"

extern "C" {

int gpu_hd_textures_active(void) { return 0; }
int gpu_hd_textures_dump_enabled(void) { return 0; }
void gpu_hd_textures_set_vram(uint16_t* vram) { (void)vram; }
void gpu_hd_textures_invalidate(int, int, int, int) {}
void gpu_hd_textures_begin_copy(int, int, int, int, int, int, int) {}
void gpu_hd_textures_end_copy(void) {}
void gpu_hd_textures_begin_upload(int, int, int, int) {}
void gpu_hd_textures_track_upload(int, int, int, int, const uint16_t*) {}
void gpu_hd_textures_observe_draw(uint16_t, uint16_t, uint16_t, const int*, uint32_t, int) {}

}  // extern "C"
