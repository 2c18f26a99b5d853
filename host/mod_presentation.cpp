#include "host/mod_presentation.h"

#include <SDL3/SDL.h>

#include <cstdio>

#include "app/title_apply.h"
#include "core/gte_projection.h"
#include "core/trace_hooks.h"
#include "gpu/gr_backend.h"
#include "gpu/ws_config.h"
#include "host/frame_steps.h"
#include "host/live_settings.h"
#include "host/present_cadence.h"
#include "host/rumble.h"
#include "host/smooth_60.h"
#include "host/sw_present.h"
#include "host/video_resolution.h"
#include "mods/host_enh.h"
#include "netplay/netplay.h"
#include "render_gl/gl_renderer.h"
#include "state/rewind.h"
#include "state/savestate.h"

extern "C" {
int32_t g_ws_native_wide = 1;
int32_t g_ws_projection_mode = -1, g_ws_projection_num = 0, g_ws_projection_den = 0;
uint8_t g_ws_engaged = 0;
int32_t g_mod_texfilter = -1;
uint32_t g_ws_anchor_addr = 0;
int32_t g_ws_hud_sprt = 0;
int32_t g_frame_interpolation_fps = 0, g_frame_interpolation_blend = 0, g_frame_interpolation_source = 0;
int32_t g_auto_skip_fmv = 0;
int32_t g_mod_load_wall_multiplier = -1, g_mod_load_release_frames = -1;
int32_t g_mod_disc_speed_divisor = -1, g_mod_disc_instant_rate = -1;
int32_t g_mod_controller_mode_override[2] = {-1, -1};
PsxModControllerPolicy g_mod_controller_policy[2] = {{nullptr, 1, 0}, {nullptr, 1, 0}};
}

namespace {

std::string s_bezel_path;

// The session baseline the mod-owned pacing values go back to, taken by the
// first reset.
struct PacingBaseline {
  bool taken = false;
  int32_t vsync = 1, interpolation = 0, interpolation_fps = 0, auto_skip_fmv = 0;
  double guest_period_ms = 0.0, period_ms = 0.0;
};
PacingBaseline s_baseline;

bool aspect_ok(uint32_t num, uint32_t den) {
  return num >= 1 && num <= 99 && den >= 1 && den <= 99 && 3ull * num >= 4ull * den;
}

void set_fixed_aspect(uint32_t num, uint32_t den) {
  g_video_aspect_num = static_cast<int32_t>(num);
  g_video_aspect_den = static_cast<int32_t>(den);
  g_ws_adaptive_view = 0;
  std::printf("kelvantor: mod selected fixed display aspect %u:%u\n", num, den);
}

}  // namespace

// The OpenGL presenter fits the aspect itself; the software presenter
// letterboxes it into its logical presentation. The Vulkan presenter is not
// part of the windowed session yet.
void present_display_aspect(int num, int den) {
  gl_renderer_set_display_aspect(num, den);
  if (!sdl_renderer) return;
  const int h = g_video_scale * 480;
  g_logical_w = num * h / den;
  SDL_SetRenderLogicalPresentation(sdl_renderer, g_logical_w, h, SDL_LOGICAL_PRESENTATION_LETTERBOX);
}

extern "C" {

int psx_mod_set_fixed_display_aspect(uint32_t num, uint32_t den) {
  if (!aspect_ok(num, den)) {
    std::fprintf(stderr, "kelvantor: mod rejected invalid display aspect %u:%u\n", num, den);
    return 0;
  }
  set_fixed_aspect(num, den);
  return 1;
}

int psx_mod_set_adaptive_display_aspect(uint32_t max_num, uint32_t max_den) {
  const bool unlimited = max_num == 0 && max_den == 0;
  if (!unlimited && !aspect_ok(max_num, max_den)) {
    std::fprintf(stderr, "kelvantor: mod rejected invalid adaptive display aspect %u:%u\n", max_num, max_den);
    return 0;
  }
  g_ws_adaptive_view = 1;
  g_ws_adaptive_max_num = static_cast<int32_t>(max_num);
  g_ws_adaptive_max_den = static_cast<int32_t>(max_den);
  if (unlimited)
    std::printf(
        "kelvantor: mod selected adaptive display aspect (initial %d:%d, fit to window, no upper aspect "
        "limit)\n",
        g_video_aspect_num, g_video_aspect_den);
  else
    std::printf("kelvantor: mod selected adaptive display aspect (initial %d:%d, range 4:3 through %u:%u)\n",
                g_video_aspect_num, g_video_aspect_den, max_num, max_den);
  return 1;
}

int psx_mod_set_widescreen_hud_size(uint32_t v) {
  if (v > 1) return 0;
  gpu_ws_set_auto_ui_proportional(static_cast<int32_t>(v));
  return 1;
}

int psx_mod_set_native_vblank_rate(uint32_t fps) {
  if (fps != 0 && (fps < 60 || fps > 1000)) {
    std::fprintf(stderr, "kelvantor: mod rejected invalid native VBlank rate %u FPS\n", fps);
    return 0;
  }
  g_mod_native_vblank_rate = 1;
  const double period = fps ? 1000.0 / fps : 0.0;
  g_guest_frame_period_ms = g_frame_period_ms = period;
  if (fps == 0 || fps > 60) {
    g_video_vsync = 0;
    mod_runtime_note_vsync_forced_off();
  }
  if (fps == 0) std::printf("kelvantor: mod selected uncapped native guest VBlank pacing\n");
  else std::printf("kelvantor: mod selected native guest VBlank pacing at %u FPS (%.4f ms/frame)\n", fps, period);
  return 1;
}

int psx_mod_set_frame_interpolation(uint32_t fps) {
  if (fps != 0 && (fps < 60 || fps > 1000)) {
    std::fprintf(stderr, "kelvantor: mod rejected invalid interpolated frame rate %u FPS\n", fps);
    return 0;
  }
  g_video_renderer = 1;
  g_video_vsync = 0;
  mod_runtime_note_vsync_forced_off();
  g_frame_interpolation = 1;
  g_frame_interpolation_fps = static_cast<int32_t>(fps);
  if (fps == 0)
    std::printf(
        "kelvantor: mod selected display-refresh presentation-only temporal blending; guest timing remains "
        "stock (no motion vectors)\n");
  else
    std::printf(
        "kelvantor: mod selected presentation-only temporal blending at %u presents/s; guest timing remains "
        "stock (no motion vectors)\n",
        fps);
  return 1;
}

int psx_mod_set_frame_interpolation_blend(uint32_t blend) {
  static const char *const kNames[] = {"linear crossfade", "motion-adaptive clarity",
                                       "hold (render passes supply in-between frames)"};
  if (blend > 2) {
    std::fprintf(stderr, "kelvantor: mod rejected invalid frame-interpolation blend %u\n", blend);
    return 0;
  }
  // The OpenGL renderer takes the blend when it presents; it is kept here.
  g_frame_interpolation_blend = static_cast<int32_t>(blend);
  std::printf("kelvantor: frame-interpolation blend = %s\n", kNames[blend]);
  return 1;
}

int psx_mod_set_frame_interpolation_source(uint32_t source) {
  if (source > 1) {
    std::fprintf(stderr, "kelvantor: mod rejected invalid frame-interpolation source %u\n", source);
    return 0;
  }
  g_frame_interpolation_source = static_cast<int32_t>(source);
  std::printf("kelvantor: frame-interpolation source = %s\n", source ? "guest frame flips" : "every guest VBlank");
  return 1;
}

int psx_mod_set_auto_skip_fmv(int32_t v) {
  if (v < 0 || v > 1) {
    std::fprintf(stderr, "kelvantor: mod rejected invalid auto-skip-FMV value %d\n", v);
    return 0;
  }
  g_auto_skip_fmv = v;
  std::printf("kelvantor: mod %s automatic FMV skipping\n", v ? "enabled" : "disabled");
  return 1;
}

int psx_mod_set_bezel_artwork(const char *path) {
  if (!path || !*path) {
    std::fprintf(stderr, "kelvantor: mod rejected empty bezel artwork path\n");
    return 0;
  }
  s_bezel_path = path;
  g_video_renderer = 1;
  std::printf("kelvantor: mod selected bezel artwork %s\n", path);
  return 1;
}

int psx_mod_set_load_acceleration(uint32_t multiplier, uint32_t release_frames) {
  if (multiplier > 1024 || release_frames > 60) {
    std::fprintf(stderr, "kelvantor: mod rejected load acceleration (multiplier %u, release frames %u)\n", multiplier,
                 release_frames);
    return 0;
  }
  g_mod_load_wall_multiplier = static_cast<int32_t>(multiplier);
  g_mod_load_release_frames = static_cast<int32_t>(release_frames);
  return 1;
}

int psx_mod_set_disc_speed(uint32_t divisor, uint32_t instant_budget) {
  const bool by_divisor = divisor >= 1 && divisor <= 1024;
  const bool instant = divisor == 0 && instant_budget >= 1 && instant_budget <= 256;
  if (!by_divisor && !instant) {
    std::fprintf(stderr, "kelvantor: mod rejected disc speed (divisor %u, instant budget %u)\n", divisor,
                 instant_budget);
    return 0;
  }
  g_mod_disc_speed_divisor = static_cast<int32_t>(divisor);
  g_mod_disc_instant_rate = by_divisor ? -1 : static_cast<int32_t>(instant_budget);
  return 1;
}

int psx_mod_set_controller_mode_override(uint32_t player, uint32_t mode) {
  if (player > 1 || (mode != 1 && mode != 2)) {
    std::fprintf(stderr, "kelvantor: mod rejected controller-mode override (player %u, mode %u)\n", player, mode);
    return 0;
  }
  g_mod_controller_mode_override[player] = static_cast<int32_t>(mode);
  return 1;
}

int psx_mod_set_controller_presentation_policy(uint32_t player, const void *policy, uint32_t initial_mode,
                                               uint32_t flag) {
  if (!policy || player > 1 || (initial_mode != 1 && initial_mode != 2)) {
    std::fprintf(stderr, "kelvantor: mod rejected controller-presentation policy (player %u, initial mode %u)\n",
                 player, initial_mode);
    return 0;
  }
  g_mod_controller_policy[player] = {policy, static_cast<int32_t>(initial_mode), static_cast<uint8_t>(flag != 0)};
  return 1;
}

int psx_mod_set_host_rumble(uint32_t port, uint32_t on, uint32_t strength) {
  if (port > 1) return 0;
  uint32_t entry = 0;
  if (psx_netplay_active()) {
    if (psx_netplay_is_resimulating() || static_cast<int>(port) != psx_netplay_local_port()) return 1;
    const int player = psx_netplay_input_player();
    entry = player >= 0 && player < 2 ? static_cast<uint32_t>(player) : 0u;
  } else {
    entry = port;
  }
  PsxModRumble &r = g_mod_rumble[entry];
  r.small_on = on != 0 ? 1 : 0;
  r.large = static_cast<uint8_t>(strength > 255 ? 255 : strength);
  r.active = 1;
  r.stamp = g_rumble_vblank;
  return 1;
}

int psx_mod_allow_direct_shortcut(uint32_t kind) {
  if (kind > 3) return 0;
  g_direct_shortcut_allowed |= 1u << kind;
  return 1;
}

void psx_mod_set_texture_filter(int32_t filter) {
  if (filter < 0 || filter > 2) return;
  g_mod_texfilter = filter;
  gr_set_texture_filter(filter);
}

int psx_mod_set_rewind_blocked(int32_t flag) {
  psx_rewind_set_title_blocked(flag);
  return psx_rewind_title_blocked();
}

int psx_mod_set_savestate_blocked(int32_t flag) {
  savestate_set_title_blocked(flag);
  return savestate_title_blocked();
}

int psx_smooth_60fps_set(int32_t flag) {
  g_smooth_60fps = flag != 0 ? 1 : 0;
  return g_smooth_60fps;
}

void psx_ws_set_native_wide(int v) {
  g_ws_native_wide = v != 0 ? 1 : 0;
  g_ws_projection_mode = -1;
  refresh_widescreen_projection();
}

int psx_ws_get_native_wide(void) { return g_ws_native_wide; }

void debug_get_fmv_config(int *auto_skip, unsigned *total_table, unsigned *movie_id, unsigned *no_xa_hold,
                          const char **config_path) {
  if (auto_skip) *auto_skip = g_auto_skip_fmv;
  if (total_table) *total_table = g_fmv_skip_total_table;
  if (movie_id) *movie_id = g_fmv_skip_movie_id;
  if (no_xa_hold) *no_xa_hold = unsigned(g_fmv_skip_no_xa_hold);
  if (config_path) *config_path = g_active_config_path.empty() ? "(null)" : g_active_config_path.c_str();
}

int psx_debug_display_aspect(int num, int den, int adaptive) {
  if (adaptive) return psx_mod_set_adaptive_display_aspect(static_cast<uint32_t>(num), static_cast<uint32_t>(den));
  if (num < 0 || den < 0 || !aspect_ok(static_cast<uint32_t>(num), static_cast<uint32_t>(den))) {
    std::fprintf(stderr, "kelvantor: mod rejected invalid display aspect %u:%u\n", static_cast<unsigned>(num),
                 static_cast<unsigned>(den));
    return 0;
  }
  set_fixed_aspect(static_cast<uint32_t>(num), static_cast<uint32_t>(den));
  present_display_aspect(num, den);
  g_ws_projection_mode = -1;
  refresh_widescreen_projection();
  return 1;
}

void refresh_widescreen_projection(void) {
  if (!g_ws_engaged && !fntrace_is_game_started()) {
    g_ws_engaged = 1;
    g_ws_projection_mode = -1;
    gte_set_display_aspect(4, 3);
    gpu_ws_configure(4, 3, g_ws_anchor_addr, 0, 0);
  }
  if (g_fov_scale > 0.0 && g_fov_scale != 1.0) {
    int n = static_cast<int>(g_fov_scale * 1000.0 + 0.5);
    if (n < 1) n = 1;
    gte_set_fov_scale(1000, n);
  } else {
    gte_set_fov_scale(1, 1);
  }
  if (g_ws_engaged) return;

  // The netplay local-viewport layout is not part of this build: the
  // native choice is the setting's.
  const bool native = g_ws_native_wide != 0;
  int32_t num = g_video_aspect_num, den = g_video_aspect_den;
  int32_t mode = 0;
  bool stretch = false;
  if (3 * num == 4 * den || native) {
    mode = 3 * num == 4 * den ? 0 : 2;
  } else if (gpu_ws_local_view_only()) {
    mode = 0;
  } else {
    mode = 1;
    stretch = true;
  }
  if (mode == g_ws_projection_mode && num == g_ws_projection_num && den == g_ws_projection_den) return;
  g_ws_projection_mode = mode;
  g_ws_projection_num = num;
  g_ws_projection_den = den;
  if (stretch) gte_set_display_aspect(num, den);
  else gte_set_display_aspect(4, 3);
  gpu_ws_configure(num, den, g_ws_anchor_addr, g_ws_hud_sprt, mode);
}

}  // extern "C"

const std::string &mod_bezel_path() { return s_bezel_path; }

void mod_presentation_reset() {
  if (!s_baseline.taken) {
    s_baseline.taken = true;
    s_baseline.vsync = g_video_vsync;
    s_baseline.interpolation = g_frame_interpolation;
    s_baseline.interpolation_fps = g_frame_interpolation_fps;
    s_baseline.auto_skip_fmv = g_auto_skip_fmv;
    s_baseline.guest_period_ms = g_guest_frame_period_ms;
    s_baseline.period_ms = g_frame_period_ms;
  }
  g_mod_texfilter = -1;
  g_direct_shortcut_allowed = 0;
  g_mod_rumble[0] = g_mod_rumble[1] = PsxModRumble{};
  g_mod_native_vblank_rate = 0;
  s_bezel_path.clear();
  g_mod_load_wall_multiplier = g_mod_load_release_frames = -1;
  g_mod_disc_speed_divisor = g_mod_disc_instant_rate = -1;
  g_mod_controller_mode_override[0] = g_mod_controller_mode_override[1] = -1;
  g_mod_controller_policy[0] = g_mod_controller_policy[1] = {nullptr, 1, 0};
  g_ws_adaptive_view = 0;
  g_ws_adaptive_max_num = 16;
  g_ws_adaptive_max_den = 9;
  g_frame_interpolation_blend = 0;
  g_frame_interpolation_source = 0;
  g_video_vsync = s_baseline.vsync;
  g_frame_interpolation = s_baseline.interpolation;
  g_frame_interpolation_fps = s_baseline.interpolation_fps;
  g_auto_skip_fmv = s_baseline.auto_skip_fmv;
  g_guest_frame_period_ms = s_baseline.guest_period_ms;
  g_frame_period_ms = s_baseline.period_ms;
  g_ws_engaged = 0;
  g_ws_projection_mode = -1;
  g_ws_projection_num = g_ws_projection_den = 0;
}
