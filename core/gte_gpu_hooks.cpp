// The GTE's GPU hooks, empty until the GPU installs its bodies.
#include "core/gte_gpu_hooks.h"

#include "core/gte_projection.h"
#include "core/pgxp.h"

namespace {

int gte_gpu_native_43_none(void) { return 0; }
void gte_gpu_note_sxy_none(int32_t, int32_t) {}
void gte_gpu_note_project_none(uint32_t) {}
int gte_gpu_projective_none(void) { return 0; }
int gte_gpu_precise_nclip_none(void) { return 0; }
int gte_gpu_rederive_none(void) { return pgxp_set_enabled(gte_geometry_correction_enabled()); }
void gte_gpu_texture_correction_none(int) {}

}  // namespace

extern "C" {

constinit GteGpuHooks g_gte_gpu_hooks = {
    gte_gpu_native_43_none,     gte_gpu_note_sxy_none, gte_gpu_note_project_none,      gte_gpu_projective_none,
    gte_gpu_precise_nclip_none, gte_gpu_rederive_none, gte_gpu_texture_correction_none};

}  // extern "C"
