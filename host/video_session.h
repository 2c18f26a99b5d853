// The session's video settings, settled right after gpu_init: the internal
// resolution with the environment overrides and the backend's maximum, the
// look and the enhancement hooks, then the display aspect with the
// widescreen path and the screen-colour model, with their report lines.
#pragma once

#include <cstdint>

#include "host/video_resolution.h"

extern "C" {
// Values the environment table sets that no other host module keeps.
extern int32_t g_gpu_draw_timing;
extern int32_t g_present_thread_slots;   // 3 by default
extern int32_t g_render_thread_frames;   // 2 by default
extern int32_t g_video_dynres_request;   // the settings' dynamic resolution
}

// The settings of the render thread, the present thread and frame
// generation before the environment changed them (a rematch's launcher
// shows these).
struct VideoThreadSettings {
  int32_t render_thread = 0;
  int32_t present_thread = 0;
  int32_t frame_generation = 0;
};
const VideoThreadSettings &video_settings_before_environment();

// The environment overrides (PSX_INTERNAL_RESOLUTION, PSX_SUPERSAMPLE,
// PSX_AA_MODE, ...); bad values keep the previous value and print why.
void video_environment_overrides();

// Arms precision tracking for the session (geometry correction, perspective
// texturing, CPU mode, precise culling) and prints the armed state.
void session_precision_arm();

// Steps 1 to 3 of the session's video settings.
void session_video_settings(const VideoBootOptions &options);
