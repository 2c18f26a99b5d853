// Presentation cadence: who owns the presentation clock (driver vsync or the
// wall-clock pacer), the pacer's period, the swap interval handed to the
// presenters, the cadence log line, the fast-forward multiplier and the
// timing JSON of the debug server. Main thread only.
#pragma once

#include <cstdint>

#include "framegen/frame_pacing.h"

struct SDL_Window;
struct SDL_Renderer;

inline constexpr double kNtscFramePeriodMs = 16.683350016683352;
inline constexpr double kPalFramePeriodMs = 20.0;

extern double g_guest_frame_period_ms;
extern double g_frame_period_ms;
extern double g_host_refresh_hz;
extern double g_host_refresh_max_hz;
extern int32_t g_host_refresh_display_idx;
extern uint64_t g_host_refresh_last_probe_ms;
extern int32_t g_video_vsync;  // 0 immediate, 1 on, -1 adaptive, 2 variable refresh
extern uint8_t g_netplay_vsync_forced_off;
extern int32_t g_present_vsync_disabled;
// Buffer swaps that blocked for more than 250 ms with vertical sync on.
extern int32_t g_present_slow_count;
extern int32_t g_frame_interpolation;
extern uint8_t g_mod_native_vblank_rate;
extern int32_t g_video_timing_generation_seen;
extern double g_fast_forward_preference;
extern uint8_t g_fast_forward_toggle_mode;
extern FramePacer s_frame_pacer;
extern int32_t s_presentation_fast_forward;

// The presentation objects the cadence acts on (null while absent).
void present_cadence_attach(SDL_Window *window, SDL_Renderer *renderer);

void sync_guest_cadence_to_video_standard();
void refresh_host_display_cadence(int force_apply, int force_probe);
int present_effective_swap_interval();
void apply_present_cadence();
void log_present_cadence();
int host_driver_vsync_unreliable();
// 1 while OpenGL temporal blending paces the presents itself.
int present_blending_owns_cadence();
int present_should_wall_pace();
// Hands the blending settings, the panel rate and the guest frame rate to
// the OpenGL renderer (at start and when the video standard changes).
void present_interpolation_configure();
double manual_fast_forward_multiplier();

extern "C" {
int psx_present_vsync_owns_cadence(void);
int psx_presentation_fast_forward(void);
int psx_display_timing_json(char *buf, int size);
int psx_build_idle_wait_configure(void);
}

// Back to the process defaults (tests, and each session's start); the
// environment switches read once are read again.
void present_cadence_reset();
