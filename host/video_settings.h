// The live video values the in-game menu and the debug server read and
// change while the game runs (`PsxHostVideoSettings`), their live apply with
// restart bits and the five persisted settings, the per-session host look
// (screen model, scanlines, filters, enhanced audio, rewind) merged from the
// title's baseline and the mods' requests, and the small video queries of
// the debug server and modules. Main thread, except
// psx_video_resolution_applied.
#pragma once

#include <cstdint>
#include <filesystem>

struct PsxHostVideoSettings {
  int32_t fullscreen;        // 0 windowed, 1 borderless desktop, 2 exclusive
  int32_t frame_generation;  // 0 or 1
  int32_t renderer;          // 0 software, 1 OpenGL, 2 Vulkan
  int32_t internal_resolution;
  int32_t scale;
  int32_t render_thread;
  int32_t present_thread;
  int32_t supersample;  // thousandths
};

// The title's look, latched by start-up from the per-title configuration.
struct PsxTitleLook {
  int32_t screen = 0;  // screen-colour model
  int32_t scanlines = 0;
  int32_t scanline_pct = 0;
  int32_t aa = 0;
  int32_t texfilter = 0;
  int32_t fmv_filter = 0;
  int32_t spu_hq = 0;
};
extern PsxTitleLook g_title_look;

struct PsxVideoConfigTelemetry {
  int32_t backend;  // 2 OpenGL, 3 Vulkan, 1 windowed software, 0 headless
  int32_t internal_resolution;
  int32_t aspect_num;
  int32_t aspect_den;
  int32_t stretched_wide;
};

extern "C" {
extern int32_t g_frame_generation, g_render_thread, g_present_thread;
extern int32_t g_video_screen, g_video_scanlines, g_video_fmv_filter;
extern float g_video_scanline_strength;
extern int32_t g_audio_spu_hq, g_rewind_enabled, g_rewind_depth, g_rewind_interval;
extern PsxHostVideoSettings g_video_boot;
extern int32_t g_video_boot_valid;

void psx_video_current(PsxHostVideoSettings *out);
unsigned psx_video_apply_live(const PsxHostVideoSettings *requested);
void psx_video_resolution_applied(int32_t *code, int32_t *ss, int32_t *live_capable, int32_t *live_failed);
int psx_video_set_scanlines(int on, float strength);
int psx_video_get_scanlines(float *strength);
void psx_video_resolution_info(uint32_t *code, uint32_t *ref_lines, uint32_t *requested_scale, uint32_t *hidpi,
                               uint32_t *w_points, uint32_t *h_points, uint32_t *w_pixels, uint32_t *h_pixels);
void psx_video_config_telemetry(PsxVideoConfigTelemetry *out);
int psx_debug_window_size(int w, int h);
int psx_debug_toggle_key(const char *name, char *text, int size);
}

// Before an OpenGL window or hidden context is made: core profile 3.3,
// double buffered, 8-bit stencil.
void configure_core_gl_context_attributes();
// Whether the OpenGL game window is made with high pixel density: the
// internal scale applies and 2x or more was requested or the internal
// resolution follows the display.
bool opengl_window_wants_high_density();

// The per-player settings file live apply writes to (empty: not written).
extern std::filesystem::path g_overlay_settings_path;

// Session boot: the boot latch cleared, the applied pair (0, 1000), both
// live flags cleared.
void video_settings_session_reset();
void video_res_set_live_capable(bool on);
void video_res_set_live_failed(bool on);
void video_res_set_applied(int32_t code, int32_t ss);

// The session's look (once per session) and the live applier mods trigger.
void session_host_look();
void host_look_apply_live();
// Hands the scanline flag and strength to the OpenGL and Vulkan presenters
// (the software presenter reads them itself); the OpenGL switch.
int video_scanlines_to_presenters();
