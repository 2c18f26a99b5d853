// Initial values: those start-up uses when neither game.toml nor
// settings.toml sets a value (the per-title defaults of the [video] table).
#include "host/live_settings.h"

int32_t g_video_post_aa = 0;
float g_video_bloom = 0.0f;
std::string g_video_post_shader;
int32_t g_video_ss_milli = 1000;
int32_t g_title_ss_milli = 1000;
int32_t g_video_fmv_chroma = 0;
int32_t g_video_fmv_crop = 0;
int32_t g_video_texture_lod = 0;
int32_t g_video_aniso = 1;
int32_t g_video_accurate_blending = 1;
int32_t g_video_dithering = 1;

float g_video_pgxp_tolerance = 0.5f;
int32_t g_video_pgxp_tolerance_set = 0;
int32_t g_video_pgxp_position_fallback = 1;
int32_t g_video_pgxp_position_fallback_set = 0;
int32_t g_video_pgxp_preserve_projection = 0;
int32_t g_video_pgxp_depth_buffer = 0;
int32_t g_video_pgxp_color_correction = 0;
int32_t g_video_pgxp_seam = 0;
float g_video_pgxp_depth_threshold = 4096.0f;
int32_t g_video_geometry_correction = 0;
uint8_t g_player_geometry_set = 0;
int32_t g_video_perspective_texturing = 0;
int32_t g_video_pgxp_cpu_mode = 0;
int32_t g_video_pgxp_mod_only = 0;
uint8_t g_player_texture_set = 0;

int32_t g_player_texture_window_batching = 0;
int32_t g_frame_generation_method = 0;
int32_t g_video_dynres_min = 720;
int32_t g_video_match_max_lines = 0;
int32_t g_video_ss_disable_at_lines = 0;
double g_fov_scale = 1.0;
int32_t g_low_latency_input = 1;

bool g_jogcon_ffb_invert = false;
int32_t g_title_select_shortcuts = 1;
int32_t g_player_title_select_allowed = 1;
double g_mouse_sensitivity = 1.0;
bool g_mouse_capture_wanted = true;
