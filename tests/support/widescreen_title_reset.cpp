#include "support/widescreen_title_reset.h"

#include "app/title_ws_cull.h"
#include "core/gte_projection.h"
#include "debug/debug_server.h"
#include "gpu/ws_config.h"
#include "gpu/ws_cull.h"
#include "host/frame_steps.h"
#include "host/live_settings.h"
#include "host/mod_presentation.h"

namespace kelvantor::test {

void widescreen_engage_reset() {
  mod_presentation_reset();
  frame_steps_reset_for_tests();
  fntrace_reset_game_started();
  g_fov_scale = 1.0;
}

void widescreen_title_reset() {
  KelvantorV4::apply_title_widescreen(KelvantorV4::GameConfig{});
  gpu_ws_clear_cull_sites();
  widescreen_engage_reset();
  g_video_aspect_num = 4;
  g_video_aspect_den = 3;
  gpu_ws_configure(4, 3, 0, 0, 0);
  gte_set_display_aspect(4, 3);
}

}  // namespace kelvantor::test
