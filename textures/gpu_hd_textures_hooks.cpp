// Texture replacement's entries of the GPU's table (gpu/gpu_host_hooks.h).
#include "gpu/gpu_host_hooks.h"
#include "textures/gpu_hd_textures.h"

void textures_fill_gpu_hooks() {
  GpuHostHooks &t = g_gpu_host_hooks;
  t.hd_active = gpu_hd_textures_active;
  t.hd_dump_enabled = gpu_hd_textures_dump_enabled;
  t.hd_set_vram = gpu_hd_textures_set_vram;
  t.hd_invalidate = gpu_hd_textures_invalidate;
  t.hd_begin_copy = gpu_hd_textures_begin_copy;
  t.hd_end_copy = gpu_hd_textures_end_copy;
  t.hd_begin_upload = gpu_hd_textures_begin_upload;
  t.hd_track_upload = gpu_hd_textures_track_upload;
  t.hd_observe_draw = gpu_hd_textures_observe_draw;
}
