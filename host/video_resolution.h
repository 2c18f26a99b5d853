// Internal resolution: the resolution codes and their texts, the scale a
// code gives for a display and a supersampling factor, the session's choice
// at boot (environment, then a mod's request, then the settings) with its
// report lines, the live change while running, and the host side of dynamic
// resolution. Main thread, except the applied pair and the two live flags
// (see video_settings.h).
#pragma once

#include <cstdint>

#include "host/dynres_host.h"

struct SDL_Window;

extern "C" {
// Resolution codes: 0 none, 1 native, 2..8640 lines, -1 match the display,
// -2 auto (display-matched, asks for dynamic resolution), -101..-132 fixed
// multiples 1x..32x.
extern int32_t g_video_internal_res;      // the session's code
extern int32_t g_video_dynres;            // the session asks for dynamic resolution
extern int32_t g_video_internal_res_env;  // PSX_INTERNAL_RESOLUTION's code, 0 unset
extern int32_t g_video_dynres_env;        // PSX_DYNRES: -1 unset, 0 or 1
extern int32_t g_video_dynres_min_env;    // PSX_DYNRES_MIN's code, 0 unset
extern int32_t g_video_ref_lines;         // lines of one scale step (240)
extern int32_t g_title_scale;             // the title's integer scale (1)
extern int32_t g_video_requested_scale;   // the scale asked for when the window opened
extern int32_t g_video_scale_applies;     // the active backend honours the scale
extern int32_t g_video_renderer;          // 0 software, 1 OpenGL, 2 Vulkan
extern int32_t g_gl_active, g_vk_active;  // that renderer's context is up
extern int32_t g_video_hidpi_window;      // the window was made with high pixel density
extern int32_t g_video_texfilter;         // the player's (or look's) texture filter
}

struct PsxTitleResolution {
  int32_t code = 0;
  int32_t dynamic = 0;
};
extern PsxTitleResolution g_title_resolution;

extern "C" {
// A preset key (any ASCII case) or 2..8640 decimal digits; 1 and *code set
// when understood, else 0.
int psx_ir_parse(const char *text, int *code);
// The preset label of a code, null for codes without a preset.
const char *psx_ir_label_for(int code);
// "1.5", "2x", "3.25X": thousandths in 1000..4000, else 0.
int psx_ss_parse_milli(const char *text);
// The scale of a code for reference lines, display lines, a maximum scale,
// a supersample (thousandths) and a cap on the display-matched target.
int psx_resolve_internal_scale_ss_cap(int code, int ref_lines, int display_lines, int max_scale, int ss_milli,
                                      int match_cap);

}

// The display's pixel height (current mode height x pixel density, rounded),
// 0 when it cannot be read; the window's display, else the primary one.
int display_pixel_height(SDL_Window *window);
// The supersample in force on the window's display.
int display_supersample(SDL_Window *window);
// The display's pixel height capped at the match cap.
int match_display_px_h(SDL_Window *window);
// The effective code: the environment's, else a mod's request, else the
// session's.
int effective_internal_resolution();
// g_video_scale from the effective code for that many display lines.
void apply_internal_resolution(int display_lines);
// The session's code from the mods' requests and the title baseline.
void session_internal_resolution();

// The scale the session settles right after the GPU is initialised and the
// environment is read: the supersample note, the display-matched scale, the
// requested backend's maximum and netplay's hold, each with its line. `renderer` is the requested backend
// (0 software, 1 OpenGL, 2 Vulkan), `netplay` whether netplay is on and
// `dual_gl` whether its OpenGL dual-raster present is active.
struct VideoBootOptions {
  int renderer = 0;
  bool netplay = false;
  bool dual_gl = false;
  bool native_held = false;  // the simulation is held at native scale
};
void video_resolution_settle(const VideoBootOptions &options);
// The internal-resolution report (after the look is settled).
void video_resolution_report();

// A live change of code, dynamic flag and supersample (0 keeps the
// supersample): 1 when made at once, 0 when a relaunch is needed.
int video_resolution_apply_live(int code, int dynamic, int ss_milli);
// The host-enhancement resolution applier (mods changed their request).
int host_resolution_apply_live();

// Session start: every value here back to its default.
void video_resolution_reset();
