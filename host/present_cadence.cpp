#include "host/present_cadence.h"

#include <SDL3/SDL.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/env.h"
#include "core/interrupts.h"
#include "devices/spu_shadow.h"
#include "host/mod_presentation.h"
#include "host/video_resolution.h"
#include "netplay/netplay.h"
#include "render_gl/gl_pfx.h"
#include "render_gl/gl_renderer.h"
#include "render_vk/vk_renderer.h"

double g_guest_frame_period_ms = kNtscFramePeriodMs;
double g_frame_period_ms = kNtscFramePeriodMs;
double g_host_refresh_hz = 0.0;
double g_host_refresh_max_hz = 0.0;
int32_t g_host_refresh_display_idx = -1;
uint64_t g_host_refresh_last_probe_ms = 0;
int32_t g_video_vsync = 1;
uint8_t g_netplay_vsync_forced_off = 0;
int32_t g_present_vsync_disabled = 0;
int32_t g_frame_interpolation = 0;
uint8_t g_mod_native_vblank_rate = 0;
int32_t g_video_timing_generation_seen = -1;
double g_fast_forward_preference = 4.0;
uint8_t g_fast_forward_toggle_mode = 0;
FramePacer s_frame_pacer{};
int32_t s_presentation_fast_forward = 0;

namespace {

constexpr double kMatchFraction = 0.02;  // the panel matches the guest within 2%
constexpr double kSwapFloor = 0.98;      // synchronized swaps need refresh >= 98% of the pacer rate
constexpr uint64_t kProbeIntervalMs = 1000;

SDL_Window *s_cadence_window = nullptr;
SDL_Renderer *s_renderer = nullptr;
int s_vsync_unreliable = -1;
bool s_vsync_env_read = false;

double pacer_rate() { return g_frame_period_ms > 0.0 ? 1000.0 / g_frame_period_ms : 0.0; }
double guest_rate() { return g_guest_frame_period_ms > 0.0 ? 1000.0 / g_guest_frame_period_ms : 0.0; }

bool swaps_suppressed() {
  return g_netplay_vsync_forced_off || psx_netplay_active() || g_frame_interpolation || g_present_vsync_disabled ||
         host_driver_vsync_unreliable();
}

bool synchronized_swaps_possible() {
  const double p = pacer_rate();
  return (g_video_vsync == 1 || g_video_vsync == -1) && g_host_refresh_hz > 0.0 && p > 0.0 &&
         g_host_refresh_hz >= kSwapFloor * p;
}

double env_positive(const char *name) {
  const double d = env_double_prefix_or(name, 0.0);
  return d > 0.0 && std::isfinite(d) ? d : 0.0;
}

// Reads PSX_VSYNC once per process start: "0"/"off"/"immediate", "1"/"on",
// "-1"/"adaptive", "2"/"vrr".
void read_vsync_env() {
  if (s_vsync_env_read) return;
  s_vsync_env_read = true;
  const char *v = std::getenv("PSX_VSYNC");
  if (!v || !*v) return;
  struct Name {
    const char *text;
    int mode;
  };
  static const Name kNames[] = {{"0", 0},   {"off", 0},       {"immediate", 0}, {"1", 1},  {"on", 1},
                                {"-1", -1}, {"adaptive", -1}, {"2", 2},         {"vrr", 2}};
  for (const Name &n : kNames)
    if (std::strcmp(v, n.text) == 0) g_video_vsync = n.mode;
}

}  // namespace

void present_cadence_attach(SDL_Window *window, SDL_Renderer *renderer) {
  s_cadence_window = window;
  s_renderer = renderer;
  read_vsync_env();
}

void present_cadence_reset() {
  g_guest_frame_period_ms = kNtscFramePeriodMs;
  g_frame_period_ms = kNtscFramePeriodMs;
  g_host_refresh_hz = g_host_refresh_max_hz = 0.0;
  g_host_refresh_display_idx = -1;
  g_host_refresh_last_probe_ms = 0;
  g_video_vsync = 1;
  g_netplay_vsync_forced_off = 0;
  g_present_vsync_disabled = 0;
  g_frame_interpolation = 0;
  g_mod_native_vblank_rate = 0;
  g_video_timing_generation_seen = -1;
  g_fast_forward_preference = 4.0;
  g_fast_forward_toggle_mode = 0;
  s_frame_pacer = FramePacer{};
  s_presentation_fast_forward = 0;
  s_cadence_window = nullptr;
  s_renderer = nullptr;
  s_vsync_unreliable = -1;
  s_vsync_env_read = false;
}

void sync_guest_cadence_to_video_standard() {
  const int32_t generation = static_cast<int32_t>(psx_video_timing_generation());
  if (generation == g_video_timing_generation_seen) return;
  g_video_timing_generation_seen = generation;
  if (g_mod_native_vblank_rate) return;
  const bool pal = psx_video_timing_is_pal() != 0;
  const double period = pal ? kPalFramePeriodMs : kNtscFramePeriodMs;
  if (period == g_guest_frame_period_ms) return;
  g_guest_frame_period_ms = g_frame_period_ms = period;
  std::printf("kelvantor: guest video standard %s: pacing %.2f Hz\n", pal ? "PAL" : "NTSC", 1000.0 / period);
  if (s_cadence_window) {
    refresh_host_display_cadence(1, 1);
    log_present_cadence();
  }
  if (g_frame_interpolation && g_gl_active) present_interpolation_configure();
}

void present_interpolation_configure() {
  // The guest frame rate is the pacer's, the presents the setting's or the
  // panel's; the renderer refuses rates it cannot blend and says so.
  const double source = g_frame_period_ms > 0.0 ? 1000.0 / g_frame_period_ms : 0.0;
  gl_renderer_set_interpolation(g_frame_interpolation, g_frame_interpolation_blend, g_host_refresh_hz,
                                static_cast<double>(g_frame_interpolation_fps), source);
  gl_renderer_set_interpolation_source(g_frame_interpolation_source);
}

void refresh_host_display_cadence(int force_apply, int force_probe) {
  if (!s_cadence_window) return;
  uint64_t now = SDL_GetTicks();
  const SDL_DisplayID display = SDL_GetDisplayForWindow(s_cadence_window);
  const int32_t d = display ? static_cast<int32_t>(display) : -1;
  const bool moved = d != g_host_refresh_display_idx;
  if (!force_probe && !moved && g_host_refresh_last_probe_ms != 0 && g_host_refresh_last_probe_ms <= now &&
      now - g_host_refresh_last_probe_ms < kProbeIntervalMs)
    return;
  g_host_refresh_last_probe_ms = now ? now : 1;

  double refresh = 0.0, max_refresh = 0.0;
  if (display) {
    if (const SDL_DisplayMode *mode = SDL_GetCurrentDisplayMode(display); mode && mode->refresh_rate > 0.0f) {
      refresh = max_refresh = mode->refresh_rate;
      int count = 0;
      if (SDL_DisplayMode **modes = SDL_GetFullscreenDisplayModes(display, &count)) {
        for (int i = 0; i < count; ++i)
          if (modes[i]->w == mode->w && modes[i]->h == mode->h && modes[i]->refresh_rate > max_refresh)
            max_refresh = modes[i]->refresh_rate;
        SDL_free(modes);
      }
    }
  }
  if (const double o = env_positive("PSX_HOST_REFRESH_HZ"); o > 0.0) refresh = o;
  if (const double o = env_positive("PSX_HOST_REFRESH_MAX_HZ"); o > 0.0) max_refresh = o;
  g_host_refresh_max_hz = refresh > max_refresh ? refresh : max_refresh;

  if (!force_apply && !moved && std::fabs(refresh - g_host_refresh_hz) <= 0.05) return;
  g_host_refresh_display_idx = d;
  g_host_refresh_hz = refresh;
  const double g = guest_rate();
  if (refresh > 0.0 && g_guest_frame_period_ms > 0.0 && std::fabs(refresh - g) <= kMatchFraction * g) {
    g_frame_period_ms = 1000.0 / refresh;
    std::printf("kelvantor: sync-to-host-refresh: pacing to %.1f Hz panel (%.4f ms/frame)\n", refresh,
                g_frame_period_ms);
  } else {
    g_frame_period_ms = g_guest_frame_period_ms;
    if (refresh > 0.0)
      std::printf("kelvantor: host panel %.1f Hz does not match guest cadence; keeping %.2f Hz pacing\n", refresh, g);
    else std::printf("kelvantor: host refresh unknown; keeping %.2f Hz pacing\n", g);
  }
  apply_present_cadence();
  if (g_frame_interpolation && g_gl_active) present_interpolation_configure();
}

int present_effective_swap_interval() {
  if (swaps_suppressed()) return 0;
  return synchronized_swaps_possible() ? g_video_vsync : 0;
}

void apply_present_cadence() {
  const int interval = present_effective_swap_interval();
  if (g_gl_active) gl_renderer_set_swap_interval(interval);
  // Vulkan takes the cadence when its swapchain is next made.
  if (g_vk_active) vk_renderer_set_present_mode(interval);
  if (s_renderer) SDL_SetRenderVSync(s_renderer, interval != 0 ? 1 : 0);
}

int psx_present_vsync_owns_cadence(void) {
  if (g_video_vsync == 0 || g_video_vsync == 2 || g_present_vsync_disabled || host_driver_vsync_unreliable()) return 0;
  if (!(g_frame_period_ms > 0.0) || g_frame_interpolation || g_netplay_vsync_forced_off || psx_netplay_active())
    return 0;
  if (!(g_host_refresh_hz > 0.0) || !(g_guest_frame_period_ms > 0.0)) return 0;
  const double g = guest_rate();
  return std::fabs(g_host_refresh_hz - g) <= kMatchFraction * g ? 1 : 0;
}

void log_present_cadence() {
  const double ms = g_frame_period_ms;
  if (psx_present_vsync_owns_cadence()) {
    std::printf("kelvantor: present cadence: driver vsync (%.1f Hz panel; wall-clock cap %.4f ms/frame)\n",
                g_host_refresh_hz, ms);
  } else if (!(ms > 0.0)) {
    std::printf("kelvantor: present cadence: uncapped (no pacer, no vsync)\n");
  } else if (g_video_vsync == 0 || g_frame_interpolation || g_netplay_vsync_forced_off) {
    std::printf("kelvantor: present cadence: wall-clock pacer (%.4f ms/frame)\n", ms);
  } else if (host_driver_vsync_unreliable()) {
    std::printf("kelvantor: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off (%s)\n", ms,
                "under WSL");
  } else if (!psx_netplay_active() && !g_present_vsync_disabled && synchronized_swaps_possible()) {
    std::printf("kelvantor: present cadence: wall-clock pacer (%.4f ms/frame); synchronized swaps on %.0f Hz panel\n",
                ms, g_host_refresh_hz);
  } else if (g_host_refresh_hz > 0.0) {
    std::printf("kelvantor: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off on %.0f Hz panel\n", ms,
                g_host_refresh_hz);
  } else {
    std::printf(
        "kelvantor: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off (host refresh "
        "unknown)\n",
        ms);
  }
  std::fflush(stdout);
}

int host_driver_vsync_unreliable() {
  if (s_vsync_unreliable >= 0) return s_vsync_unreliable;
  if (env_flag_set_not_zero("PSX_TRUST_DRIVER_VSYNC")) return s_vsync_unreliable = 0;
  if (std::getenv("WSL_INTEROP") || std::getenv("WSL_DISTRO_NAME")) return s_vsync_unreliable = 1;
  s_vsync_unreliable = 0;
  if (std::FILE *f = std::fopen("/proc/version", "rb")) {
    char text[512];
    const size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    text[n] = '\0';
    for (const char *needle : {"Microsoft", "microsoft", "WSL", "wsl"})
      if (std::strstr(text, needle)) s_vsync_unreliable = 1;
  }
  return s_vsync_unreliable;
}

int present_blending_owns_cadence() {
  return g_frame_interpolation && g_gl_active && gl_renderer_interpolation_owns_cadence() ? 1 : 0;
}

int present_should_wall_pace() {
  // While blending owns the cadence the present call waits for each blended
  // present itself; the pacer would only add a second wait.
  if (present_blending_owns_cadence()) return 0;
  return g_frame_period_ms > 0.0 ? 1 : 0;
}

double manual_fast_forward_multiplier() {
  if (const char *v = std::getenv("PSX_FAST_FORWARD_SPEED"); v && *v) {
    if (std::strcmp(v, "max") == 0 || std::strcmp(v, "MAX") == 0 || std::strcmp(v, "0") == 0) return -1.0;
    char *end = nullptr;
    const double x = std::strtod(v, &end);
    if (end && *end == '\0' && std::isfinite(x) && x >= 1.0 && x <= 16.0) return std::floor(x * 10.0 + 0.5) / 10.0;
  }
  double p = g_fast_forward_preference;
  if (!std::isfinite(p)) return 4.0;
  p = p < 1.0 ? 1.0 : (p > 5.0 ? 5.0 : p);
  return std::floor(p * 10.0 + 0.5) / 10.0;
}

extern "C" {

int psx_presentation_fast_forward(void) { return s_presentation_fast_forward; }

int psx_build_idle_wait_configure(void) { return -1; }

int psx_display_timing_json(char *buf, int size) {
  SpuShadowInfo hq{};
  spu_shadow_get_info(&hq);
  const bool pal = psx_video_timing_is_pal() != 0;
  // No OpenGL renderer in this build: its swap-gap object is empty.
  return std::snprintf(buf, buf && size > 0 ? static_cast<size_t>(size) : 0,
                       "\"pal\":%d,\"guest_hz\":%.6f,\"pacer_hz\":%.6f,\"host_hz\":%.3f,\"vsync_requested\":%d,"
                       "\"swap_requested\":%d,\"vsync_owns_clock\":%d,\"fast_forward\":%d,\"spu_hq_enabled\":%d,"
                       "\"spu_hq_proven\":%d,\"spu_hq_reverts\":%llu,\"spu_hq_correlation\":%.6f,"
                       "\"spu_hq_level_ratio\":%.6f,\"spu_hq_gain\":%.6f,\"fast_forward_target\":%.1f,"
                       "\"fast_forward_toggle_mode\":%d,\"swaps\":{}",
                       pal ? 1 : 0, pal ? 50.0 : 59.94, pacer_rate(), g_host_refresh_hz, g_video_vsync,
                       present_effective_swap_interval(), psx_present_vsync_owns_cadence(), s_presentation_fast_forward,
                       static_cast<int>(hq.enabled), static_cast<int>(hq.proven),
                       static_cast<unsigned long long>(hq.reverts), static_cast<double>(hq.correlation),
                       static_cast<double>(hq.level_ratio), static_cast<double>(hq.gain),
                       manual_fast_forward_multiplier(), static_cast<int>(g_fast_forward_toggle_mode));
}

}  // extern "C"
