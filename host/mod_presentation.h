// The presentation and pacing setters mods and plugins bind by plain name
// (display aspect, adaptive view, VBlank pacing, blending, bezel, FMV
// skipping, load and disc speed, pad-mode overrides and policies, rumble,
// direct shortcuts, texture filter), the debug server's aspect and
// native-wide hooks, and the widescreen projection refresh that hands the
// display aspect to the GTE and the GPU's widescreen layer. Every setter
// answers 1 when it took its arguments and 0 when it refused them; a refusal
// prints "kelvantor: mod rejected ..." and changes nothing. Main thread.
#pragma once

#include <cstdint>
#include <string>

struct PsxModControllerPolicy {
  const void *policy;
  int32_t initial_mode;
  uint8_t flag;
};

extern "C" {
extern int32_t g_ws_native_wide;
extern int32_t g_ws_projection_mode, g_ws_projection_num, g_ws_projection_den;
extern uint8_t g_ws_engaged;
extern int32_t g_mod_texfilter;
extern uint32_t g_ws_anchor_addr;
extern int32_t g_ws_hud_sprt;
extern int32_t g_frame_interpolation_fps, g_frame_interpolation_blend, g_frame_interpolation_source;
extern int32_t g_auto_skip_fmv;
extern int32_t g_mod_load_wall_multiplier, g_mod_load_release_frames;
extern int32_t g_mod_disc_speed_divisor, g_mod_disc_instant_rate;
extern int32_t g_mod_controller_mode_override[2];
extern PsxModControllerPolicy g_mod_controller_policy[2];

int psx_mod_set_fixed_display_aspect(uint32_t num, uint32_t den);
int psx_mod_set_adaptive_display_aspect(uint32_t max_num, uint32_t max_den);
int psx_mod_set_widescreen_hud_size(uint32_t v);
int psx_mod_set_native_vblank_rate(uint32_t fps);
int psx_mod_set_frame_interpolation(uint32_t fps);
int psx_mod_set_frame_interpolation_blend(uint32_t blend);
int psx_mod_set_frame_interpolation_source(uint32_t source);
int psx_mod_set_auto_skip_fmv(int32_t v);
int psx_mod_set_bezel_artwork(const char *path);
int psx_mod_set_load_acceleration(uint32_t multiplier, uint32_t release_frames);
int psx_mod_set_disc_speed(uint32_t divisor, uint32_t instant_budget);
int psx_mod_set_controller_mode_override(uint32_t player, uint32_t mode);
int psx_mod_set_controller_presentation_policy(uint32_t player, const void *policy, uint32_t initial_mode,
                                               uint32_t flag);
int psx_mod_set_host_rumble(uint32_t port, uint32_t on, uint32_t strength);
int psx_mod_allow_direct_shortcut(uint32_t kind);
void psx_mod_set_texture_filter(int32_t filter);
// The title's block on rewind and on save states; each answers the block now
// in force.
int psx_mod_set_rewind_blocked(int32_t flag);
int psx_mod_set_savestate_blocked(int32_t flag);
int psx_smooth_60fps_set(int32_t flag);

void psx_ws_set_native_wide(int v);
int psx_ws_get_native_wide(void);
int psx_debug_display_aspect(int num, int den, int adaptive);
// The movie auto-skip settings and the active per-title configuration path
// ("(null)" when there is none); each pointer may be null.
void debug_get_fmv_config(int *auto_skip, unsigned *total_table, unsigned *movie_id, unsigned *no_xa_hold,
                          const char **config_path);

// Hands the display aspect to the GTE and the widescreen layer when it
// changed; holds 4:3 until the game starts. The field of view goes to the
// GTE every time.
void refresh_widescreen_projection(void);
}

// The bezel artwork a mod chose (empty for none).
const std::string &mod_bezel_path();

// Session start: the mod-owned values back to their defaults.
void mod_presentation_reset();

// Hands the display aspect to the presenters: the OpenGL renderer's fit and,
// when the SDL renderer exists, its letterboxed logical presentation
// (g_video_scale x 480 lines high, the width kept in g_logical_w).
void present_display_aspect(int num, int den);
