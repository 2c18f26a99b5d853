// The GPU's widescreen and precision bodies the GTE and the precision set-up
// call: whether the scene is presented at 4:3, the notes of projected
// vertices, the render pass's projective scope, the precise NCLIP switch and
// the precision-tracking switches. The GPU fills the table at start-up
// (gpu_fill_machine_ws_hooks); the empty entries answer as the GPU does with
// widescreen, render passes and texture correction off.
#pragma once

#include <cstdint>

extern "C" {

struct GteGpuHooks {
  // gpu_ws_present_native_43; empty: 0.
  int (*present_native_43)(void);
  // gpu_ws_note_gte_sxy; empty: nothing noted.
  void (*note_gte_sxy)(int32_t sx, int32_t sy);
  // psx_ws_note_gte_project; empty: nothing counted.
  void (*note_gte_project)(uint32_t count);
  // gpu_render_projective_enabled; empty: 0.
  int (*render_projective_enabled)(void);
  // gpu_ws_precise_nclip_enabled; empty: 0.
  int (*precise_nclip_enabled)(void);
  // gpu_pgxp_rederive_enable; empty: tracking follows GTE geometry
  // correction alone.
  int (*pgxp_rederive_enable)(void);
  // gpu_texture_correction_set; empty: nothing to switch.
  void (*texture_correction_set)(int on);
};

// Constant-initialized with the empty entries; never null.
extern GteGpuHooks g_gte_gpu_hooks;

}  // extern "C"
