#include "host/video_session.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/env.h"
#include "core/pgxp.h"
#include "gpu/color_lut.h"
#include "gpu/gpu_display24.h"
#include "gpu/gr_backend.h"
#include "host/frame_steps.h"
#include "host/live_settings.h"
#include "host/mod_presentation.h"
#include "host/present_cadence.h"
#include "host/sw_present.h"
#include "host/video_resolution.h"
#include "host/video_settings.h"
#include "mods/host_enh.h"
#include "netplay/netplay.h"
#include "render_gl/gl_pfx.h"
#include "render_gl/gl_renderer.h"

extern "C" {
int32_t g_gpu_draw_timing = 0;
int32_t g_present_thread_slots = 3;
int32_t g_render_thread_frames = 2;
int32_t g_video_dynres_request = 0;
}

namespace {

VideoThreadSettings s_before_env;

constexpr const char *kLinesChoices = "(native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or lines)";

}  // namespace

const VideoThreadSettings &video_settings_before_environment() { return s_before_env; }

void session_precision_arm() {
  PgxpArmSettings in{};
  in.geometry_correction = g_video_geometry_correction;
  in.perspective_texturing = g_video_perspective_texturing;
  in.cpu_mode = g_video_pgxp_cpu_mode;
  in.tolerance = g_video_pgxp_tolerance;
  in.position_fallback = g_video_pgxp_position_fallback;
  in.tolerance_given = g_video_pgxp_tolerance_set;
  in.position_fallback_given = g_video_pgxp_position_fallback_set;
  in.preserve_projection = g_video_pgxp_preserve_projection;
  in.mod_only = g_video_pgxp_mod_only;
  in.netplay = psx_netplay_active() ? 1 : 0;
  in.geometry_chosen = g_player_geometry_set;
  in.texturing_chosen = g_player_texture_set;
  PgxpArmReport report{};
  const PgxpArmResult armed = psx_pgxp_session_arm(&in, &report);
  // The environment's values become the session's settings.
  if (report.env_geometry_correction >= 0) g_video_geometry_correction = report.env_geometry_correction;
  if (report.env_perspective_texturing >= 0) g_video_perspective_texturing = report.env_perspective_texturing;
  if (report.env_cpu_mode >= 0) g_video_pgxp_cpu_mode = report.env_cpu_mode;
  const bool below_2x = !(g_video_scale_applies && g_video_requested_scale >= 2);
  std::printf(
      "kelvantor: geometry correction %s, perspective texturing %s%s%s%s\n", armed.geometry_correction ? "on" : "off",
      armed.perspective_texturing ? "on" : "off", armed.culling ? ", precise culling" : "",
      report.mod_request ? " (PGXP mod)" : "",
      armed.geometry_correction && below_2x ? " (needs an internal resolution of 2x or more to be visible)" : "");
}

void video_environment_overrides() {
  s_before_env = {g_render_thread, g_present_thread, g_frame_generation};
  if (const char *v = env_value("PSX_INTERNAL_RESOLUTION")) {
    int code = 0;
    if (psx_ir_parse(v, &code)) g_video_internal_res_env = code;
    else std::printf("kelvantor: PSX_INTERNAL_RESOLUTION=%s not understood %s\n", v, kLinesChoices);
  }
  if (const char *v = env_value("PSX_SUPERSAMPLE")) {
    if (const int milli = psx_ss_parse_milli(v)) g_video_ss_milli = milli;
    else std::printf("kelvantor: PSX_SUPERSAMPLE=%s not understood (1.0..4.0)\n", v);
  }
  if (const char *v = env_value("PSX_AA_MODE")) {
    if (std::strcmp(v, "off") == 0) g_video_post_aa = 0;
    else if (std::strcmp(v, "fxaa") == 0) g_video_post_aa = 1;
    else if (std::strcmp(v, "fxaa_hq") == 0) g_video_post_aa = 2;
    else std::printf("kelvantor: PSX_AA_MODE=%s not understood (off, fxaa, fxaa_hq)\n", v);
  }
  g_video_dynres_env = env_flag_set_not_zero_or("PSX_DYNRES", g_video_dynres_env);
  if (const char *v = env_value("PSX_DYNRES_MIN")) {
    int code = 0;
    if (psx_ir_parse(v, &code)) g_video_dynres_min_env = code;
    else std::printf("kelvantor: PSX_DYNRES_MIN=%s not understood %s\n", v, kLinesChoices);
  }
  g_video_texfilter = static_cast<int32_t>(env_long_prefix_or("PSX_TEXTURE_FILTER", g_video_texfilter));
  g_video_pgxp_depth_buffer = env_flag_set_not_zero_or("PSX_PGXP_DEPTH", g_video_pgxp_depth_buffer);
  g_video_pgxp_color_correction = env_flag_set_not_zero_or("PSX_PGXP_COLOR", g_video_pgxp_color_correction);
  g_video_pgxp_seam = static_cast<int32_t>(env_long_prefix_or("PSX_PGXP_SEAM", g_video_pgxp_seam));
  g_video_fmv_chroma = env_flag_set_not_zero_or("PSX_FMV_CHROMA", g_video_fmv_chroma);
  g_video_fmv_crop = env_flag_set_not_zero_or("PSX_FMV_CROP", g_video_fmv_crop);
  g_gpu_draw_timing = env_flag_set_not_zero_or("PSX_GPU_DRAW_TIMING", g_gpu_draw_timing);
  g_video_texture_lod = static_cast<int32_t>(env_long_prefix_or("PSX_TEXTURE_LOD", g_video_texture_lod));
  g_video_aniso = static_cast<int32_t>(env_long_prefix_or("PSX_ANISO", g_video_aniso));
  g_video_accurate_blending = env_flag_set_not_zero_or("PSX_ACCURATE_BLENDING", g_video_accurate_blending);
  g_video_dithering = static_cast<int32_t>(env_long_prefix_or("PSX_DITHERING", g_video_dithering));
  if (const char *v = env_value("PSX_PGXP_DEPTH_THRESHOLD"); v && *v)
    g_video_pgxp_depth_threshold = static_cast<float>(std::atof(v));
  g_player_texture_window_batching = env_flag_set_not_zero_or("PSX_GL_TEXWIN_BATCH", g_player_texture_window_batching);
  g_render_thread = env_flag_set_not_zero_or("PSX_RENDER_THREAD", g_render_thread);
  g_present_thread = env_flag_set_not_zero_or("PSX_PRESENT_THREAD", g_present_thread);
  g_frame_generation = env_flag_set_not_zero_or("PSX_FRAME_GEN", g_frame_generation);
  if (const char *v = env_value("PSX_PRESENT_THREAD_SLOTS"); v && *v) {
    const int slots = std::atoi(v);
    g_present_thread_slots = slots < 1 ? 3 : slots;
  }
  if (const char *v = env_value("PSX_FRAME_GEN_METHOD"); v && *v) {
    if (std::strcmp(v, "reprojection") == 0) g_frame_generation_method = 1;
    else if (std::strcmp(v, "redraw") == 0) g_frame_generation_method = 0;
    else std::fprintf(stderr, "kelvantor: PSX_FRAME_GEN_METHOD=%s ignored (redraw|reprojection)\n", v);
  }
  if (const char *v = env_value("PSX_RENDER_THREAD_FRAMES"); v && *v) {
    const int frames = std::atoi(v);
    g_render_thread_frames = frames < 1 ? 2 : frames;
  }
  g_video_scanlines = env_flag_set_not_zero_or("PSX_SCANLINES", g_video_scanlines);
  if (const char *v = env_value("PSX_SCANLINE_STRENGTH"); v && *v) {
    char *end = nullptr;
    const double s = std::strtod(v, &end);
    if (end != v && *end == '\0' && s >= 0.0 && s <= 1.0) g_video_scanline_strength = static_cast<float>(s);
  }
}

void session_video_settings(const VideoBootOptions &options) {
  // 1. Internal resolution, the environment, the backend's maximum.
  session_internal_resolution();
  video_environment_overrides();
  video_resolution_settle(options);

  // 2. The look and the live appliers; the mod's texture filter wins.
  session_host_look();
  psx_host_enh_set_live_applier(host_look_apply_live);
  psx_host_enh_set_resolution_applier(host_resolution_apply_live);
  gr_set_texture_filter(g_mod_texfilter >= 0 ? g_mod_texfilter : g_video_texfilter);
  session_precision_arm();
  // The look's presenter side: the present passes keep these for the
  // context the window brings up.
  video_scanlines_to_presenters();
  gl_renderer_set_fmv_filter(g_video_fmv_filter);
  // A 24-bit movie is cropped to the picture it really uploaded when the
  // player or the title asks for it.
  gpu_set_depth24_crop_to_picture(g_video_fmv_crop);
  // Post-processing: anti-aliasing, bloom (PSX_BLOOM wins) and the player's
  // chain (PSX_POST_SHADER wins).
  gl_renderer_set_post_aa(g_video_post_aa);
  gl_renderer_set_bloom(g_video_bloom);
  gl_renderer_set_post_shader(g_video_post_shader.c_str());
  // Temporal blending from the "frame_interpolation" setting, with the
  // panel rate the window found and the guest frame rate.
  if (g_frame_interpolation && g_gl_active) present_interpolation_configure();

  // 3. Display aspect, the widescreen path, the screen-colour model and the
  // resolution report.
  const int num = g_video_aspect_num, den = g_video_aspect_den;
  gl_renderer_set_display_aspect(num, den);  // Vulkan is not brought up by the session yet
  if (3 * num != 4 * den) {
    refresh_widescreen_projection();  // held at 4:3 until the game starts
    std::printf("kelvantor: widescreen %d:%d (%s%s%s; engages at game entry)\n", num, den,
                g_ws_native_wide ? "native-wide, present 1:1" : "GTE X-squash + stretched present",
                g_ws_anchor_addr ? " + sprite tags" : "", g_ws_hud_sprt ? " + HUD squash" : "");
  }
  gpu_set_screen_kind(g_video_screen);
  if (g_video_screen != 0)
    std::printf("kelvantor: screen-colour model %s\n", g_video_screen == 1   ? "crt"
                                                       : g_video_screen == 2 ? "composite"
                                                                             : "trinitron");
  video_resolution_report();
  std::fflush(stdout);
}
