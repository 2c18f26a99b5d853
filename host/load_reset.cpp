#include "host/load_reset.h"

#include "host/audio_pump.h"
#include "gpu/gpu.h"
#include "host/depth24_present.h"
#include "host/frame_diag.h"
#include "host/present_cadence.h"
#include "host/smooth_60.h"
#include "host/sw_present.h"

void host_reset_after_load() {
  s_disabled_frame_presented = false;
  s_force_present_after_load = true;
  smooth_60_reset();
  s_frame_pacer = FramePacer{};
  fps_telemetry_restart();
  g_audio_cycle_resync = true;
  depth24_present_after_load(gpu_display_is_depth24() != 0);
}
