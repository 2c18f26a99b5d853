// The host's live video and controller settings: process-wide values that
// start-up sets from game.toml and the command line, that the frame loop and
// renderers read, and that the player settings read (to show the launcher
// their effective values) and write (to apply settings.toml at start).
// Main thread only, written before the session starts.
#pragma once

#include <cstdint>
#include <string>

// Post-process and picture.
extern int32_t g_video_post_aa;  // 0 off, 1 FXAA, 2 high-quality FXAA
extern float g_video_bloom;
extern std::string g_video_post_shader;  // post-effect chain file, empty for none
extern int32_t g_video_ss_milli;         // supersampling factor in thousandths
extern int32_t g_title_ss_milli;         // the title's copy of it
extern int32_t g_video_fmv_chroma;       // 0 or 1
extern int32_t g_video_fmv_crop;         // 0 or 1
extern int32_t g_video_texture_lod;      // 0 off, 1 mipmaps
extern int32_t g_video_aniso;            // anisotropic filtering level
extern int32_t g_video_accurate_blending;
extern int32_t g_video_dithering;  // 0 off, 1 on, 2 fine

// Precision tracking. The _set markers record that the player chose the
// value; start-up hands them to the precision set-up at boot.
extern float g_video_pgxp_tolerance;
extern int32_t g_video_pgxp_tolerance_set;
extern int32_t g_video_pgxp_position_fallback;
extern int32_t g_video_pgxp_position_fallback_set;
extern int32_t g_video_pgxp_preserve_projection;
extern int32_t g_video_pgxp_depth_buffer;
extern int32_t g_video_pgxp_color_correction;
extern int32_t g_video_pgxp_seam;  // 0 off, 1 fine, 2 wide
extern float g_video_pgxp_depth_threshold;
extern int32_t g_video_geometry_correction;
extern uint8_t g_player_geometry_set;
extern int32_t g_video_perspective_texturing;
extern uint8_t g_player_texture_set;
// The title's CPU-mode tracking and mod-only switches (0 until set).
extern int32_t g_video_pgxp_cpu_mode;
extern int32_t g_video_pgxp_mod_only;

// Renderer pacing and resolution.
extern int32_t g_player_texture_window_batching;
extern int32_t g_frame_generation_method;  // 0 redraw, 1 reprojection
extern int32_t g_video_dynres_min;         // internal-resolution code or a height in lines
extern int32_t g_video_match_max_lines;    // 0 for none
extern int32_t g_video_ss_disable_at_lines;  // 0 for never
extern double g_fov_scale;                 // projection scale
extern int32_t g_low_latency_input;

// Controllers.
extern bool g_jogcon_ffb_invert;
extern int32_t g_title_select_shortcuts;       // the Select shortcuts are on
extern int32_t g_player_title_select_allowed;  // the title allows them at all
extern double g_mouse_sensitivity;
extern bool g_mouse_capture_wanted;
