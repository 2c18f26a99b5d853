#include "host/video_resolution.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/runtime_config.h"
#include "core/int_util.h"
#include "core/text.h"
#include "gpu/gr_backend.h"
#include "host/dynres_host.h"
#include "host/host_window.h"
#include "host/live_settings.h"
#include "host/sw_present.h"
#include "host/video_settings.h"
#include "mods/host_enh.h"
#include "netplay/netplay.h"
#include "render_gl/gl_dynres.h"

extern "C" {
int32_t g_video_internal_res = 0;
int32_t g_video_dynres = 0;
int32_t g_video_internal_res_env = 0;
int32_t g_video_dynres_env = -1;
int32_t g_video_dynres_min_env = 0;
int32_t g_video_ref_lines = 240;
int32_t g_title_scale = 1;
int32_t g_video_requested_scale = 1;
int32_t g_video_scale_applies = 1;
int32_t g_video_renderer = 1;
int32_t g_gl_active = 0, g_vk_active = 0;
int32_t g_video_hidpi_window = 0;
int32_t g_video_texfilter = 0;
}
PsxTitleResolution g_title_resolution;

namespace {

constexpr int kMaxLines = 8640;
constexpr int kMaxSupersample = 4000;

bool text_matches_key(const char *text, const char *key) {
  for (; *text && *key; ++text, ++key)
    if (text_to_lower(*text) != *key) return false;
  return *text == '\0' && *key == '\0';
}

// The maximum scale of a renderer: 32 with OpenGL, 4 with the others.
int renderer_max_scale(int renderer) { return renderer == 1 ? 32 : 4; }

const char *renderer_max_name(int renderer) { return renderer == 2 ? "vulkan" : "software"; }

}  // namespace

extern "C" {

int psx_ir_parse(const char *text, int *code) {
  if (!text || !*text) return 0;
  for (const KelvantorV4::PsxIrPreset &preset : KelvantorV4::k_psx_ir_presets) {
    if (!text_matches_key(text, preset.key)) continue;
    if (code) *code = preset.code;
    return 1;
  }
  int value = 0, digits = 0;
  for (const char *p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return 0;
    value = value * 10 + (*p - '0');
    ++digits;
    if (value > kMaxLines) return 0;
  }
  if (digits == 0 || value < 2) return 0;
  if (code) *code = value;
  return 1;
}

const char *psx_ir_label_for(int code) {
  for (const KelvantorV4::PsxIrPreset &preset : KelvantorV4::k_psx_ir_presets)
    if (preset.code == code) return preset.label;
  return nullptr;
}

int psx_ss_parse_milli(const char *text) {
  if (!text || *text < '0' || *text > '9') return 0;
  const char *p = text;
  int whole = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    whole = whole * 10 + (*p - '0');
    if (whole > 100) return 0;
  }
  int fraction = 0, counted = 0;
  if (*p == '.') {
    for (++p; *p >= '0' && *p <= '9'; ++p) {
      if (counted < 3) {
        fraction = fraction * 10 + (*p - '0');
        ++counted;
      }
    }
  }
  for (; counted < 3; ++counted) fraction *= 10;
  if (*p == 'x' || *p == 'X') ++p;
  if (*p != '\0') return 0;
  const int milli = whole * 1000 + fraction;
  return milli >= 1000 && milli <= kMaxSupersample ? milli : 0;
}

int psx_resolve_internal_scale_ss_cap(int code, int ref_lines, int display_lines, int max_scale, int ss_milli,
                                      int match_cap) {
  const int lines = ref_lines > 0 ? ref_lines : 240;
  if (code == -2) code = -1;
  int target = code;
  if (ss_milli > 1000) {
    const long long s = std::min(ss_milli, kMaxSupersample);
    if (code == -1) {
      target = display_lines > 0 ? static_cast<int>(ceil_div(static_cast<long long>(display_lines) * s, 1000))
                                 : display_lines;
    } else if (code >= 2) {
      const long long product = static_cast<long long>(code) * s;
      target = product > 34560000LL ? 34560 : static_cast<int>(ceil_div(product, 1000));
    }
  }
  int scale = 1;
  if (target >= -132 && target <= -101) {
    scale = -(target + 100);
  } else {
    const int t = target == -1 ? display_lines : target;
    if (t >= 2) scale = t > lines ? static_cast<int>(ceil_div(t, lines)) : 1;
  }
  const int top = std::max(1, max_scale);
  scale = std::clamp(scale, 1, top);
  if (code == -1 && match_cap > 0) {
    const int cap =
        (match_cap < 2 || lines >= match_cap) ? 1 : std::clamp(static_cast<int>(ceil_div(match_cap, lines)), 1, top);
    scale = std::min(scale, cap);
  }
  return scale;
}

}  // extern "C"

int display_pixel_height(SDL_Window *window) {
  SDL_DisplayID display = window ? SDL_GetDisplayForWindow(window) : 0;
  if (!display) display = SDL_GetPrimaryDisplay();
  if (!display) return 0;
  const SDL_DisplayMode *mode = SDL_GetCurrentDisplayMode(display);
  if (!mode || mode->h <= 0) return 0;
  const float density = mode->pixel_density > 0.0f ? mode->pixel_density : 1.0f;
  return static_cast<int>(static_cast<double>(mode->h) * density + 0.5);
}

int display_supersample(SDL_Window *window) {
  if (g_video_ss_disable_at_lines > 0) {
    const int h = display_pixel_height(window);
    if (h > 0 && h >= g_video_ss_disable_at_lines) return 1000;
  }
  return g_video_ss_milli;
}

int match_display_px_h(SDL_Window *window) {
  const int h = display_pixel_height(window);
  return g_video_match_max_lines > 0 ? std::min(h, g_video_match_max_lines) : h;
}

int effective_internal_resolution() {
  if (g_video_internal_res_env != 0) return g_video_internal_res_env;
  if (const int mod = psx_mod_internal_resolution_request(); mod != 0) return mod;
  return g_video_internal_res;
}

namespace {

void apply_internal_resolution_max(int display_lines, int max_scale) {
  const int code = effective_internal_resolution();
  if (code == 0) return;
  g_video_scale = psx_resolve_internal_scale_ss_cap(code, g_video_ref_lines, display_lines, max_scale,
                                                    display_supersample(nullptr), g_video_match_max_lines);
}

}  // namespace

void apply_internal_resolution(int display_lines) {
  apply_internal_resolution_max(display_lines, renderer_max_scale(g_video_renderer));
}

void session_internal_resolution() {
  PsxHostEnhRequests req{};
  psx_host_enh_requests(&req);
  if (!req.resolution.requested) {
    // The plugins run once the window is open; the resolution the plan's
    // feature will ask for counts from the start, so the window and the
    // renderer open at that scale.
    if (const int32_t planned = psx_mod_planned_internal_resolution()) {
      req.resolution.requested = 1;
      req.resolution.code = planned;
    }
  }
  bool from_mod = false;
  if (!req.resolution.requested) {
    g_video_internal_res = 1;
    g_video_dynres = 0;
  } else if (req.resolution.code != 0) {
    g_video_internal_res = req.resolution.code;
    g_video_dynres = req.resolution.code == -2 ? 1 : 0;
    from_mod = true;
  } else {
    g_video_internal_res = g_title_resolution.code;
    g_video_dynres = g_title_resolution.dynamic;
  }
  g_video_scale = g_title_scale;
  g_video_ss_milli = g_title_ss_milli;
  if (from_mod) {
    const char *label = psx_ir_label_for(g_video_internal_res);
    std::printf("kelvantor: host enhancements: Internal Resolution %s\n", label ? label : "?");
  }
}

void video_resolution_settle(const VideoBootOptions &options) {
  g_video_renderer = options.renderer;
  const int ss = display_supersample(nullptr);
  if (g_video_ss_disable_at_lines == 0 && ss != 1000)
    std::printf("kelvantor: supersample %.3gx on the internal-resolution target\n", ss / 1000.0);
  // The boot computes against the largest scale any renderer takes, so that
  // the requested backend's own maximum below reports what it cut.
  apply_internal_resolution_max(match_display_px_h(nullptr), 32);
  if (g_video_scale < 1) g_video_scale = 1;
  const int top = renderer_max_scale(options.renderer);
  if (g_video_scale > top) {
    std::printf("kelvantor: supersampling %dx clamped to %dx (%s maximum)\n", g_video_scale, top,
                renderer_max_name(options.renderer));
    g_video_scale = top;
  }
  if (options.netplay && options.dual_gl) {
    gr_set_scale(g_video_scale);
    if (g_video_scale >= 2)
      std::printf("kelvantor: netplay GL present supersampling %dx (SW authority stays 1x)\n", g_video_scale);
  } else if (options.netplay || options.native_held) {
    gr_set_scale(1);
    if (g_video_scale >= 2)
      std::printf("kelvantor: netplay sim supersampling clamped to 1x (settings %dx kept for offline)\n",
                  g_video_scale);
  } else {
    gr_set_scale(g_video_scale);
  }
  g_video_requested_scale = g_video_scale;
  g_video_scale_applies = ((!options.netplay && !options.native_held) || (options.netplay && options.dual_gl)) ? 1 : 0;
  g_video_scale = gr_scale();
}

void video_resolution_report() {
  int code = effective_internal_resolution();
  if (code == -2) code = -1;
  const int r = g_video_requested_scale;
  if (code != 0) {
    char lines[32];
    const char *label = psx_ir_label_for(code);
    if (!label) {
      std::snprintf(lines, sizeof lines, "%d lines", code);
      label = lines;
    }
    if (code == -1 && r < 2)
      std::printf("kelvantor: internal resolution %s (reference %d lines): measured when the game window opens\n",
                  label, g_video_ref_lines);
    else
      std::printf("kelvantor: internal resolution %s (reference %d lines): %dx requested\n", label, g_video_ref_lines,
                  r);
  }
  if (r >= 2 || g_video_texfilter != 0)
    std::printf("kelvantor: supersampling %dx (antialiasing %s, texture filter %s)\n", r, g_video_aa ? "on" : "off",
                g_video_texfilter != 0 ? "bilinear" : "nearest");
}

namespace {

// The internal scale changes without a relaunch only through the OpenGL
// renderer's live rescale, while its scale applies to the session.
bool live_capable_now() {
  const bool capable = g_gl_active && g_video_scale_applies && gl_renderer_internal_scale_live_capable();
  video_res_set_live_capable(capable);
  return capable;
}

}  // namespace

int video_resolution_apply_live(int code, int dynamic, int ss_milli) {
  const int old_scale = g_video_scale;
  const int was_requested = g_video_dynres_env >= 0 ? g_video_dynres_env : g_video_dynres;
  g_video_internal_res = code;
  g_video_dynres = dynamic != 0 ? 1 : 0;
  if (ss_milli >= 1000 && ss_milli <= kMaxSupersample) g_video_ss_milli = ss_milli;
  if (live_capable_now()) {
    if (g_video_internal_res_env == 0 && psx_mod_internal_resolution_request() == 0 && g_video_internal_res == 0)
      g_video_scale = g_title_scale;
    const int h = display_pixel_height(host_window());
    apply_internal_resolution(g_video_match_max_lines > 0 ? std::min(h, g_video_match_max_lines) : h);
    const int reached = gl_renderer_set_internal_scale_live(g_video_scale);
    if (reached > 0) {
      std::printf("kelvantor: internal scale %dx (live)\n", reached);
      g_video_scale = reached;
      video_res_set_applied(dynamic ? -2 : code, g_video_ss_milli);
      video_res_set_live_failed(false);
      // Dynamic resolution afterwards: set up again unless it was already
      // requested and running; a live change asking for it switches it on
      // even when floor and ceiling meet.
      const int requested = g_video_dynres_env >= 0 ? g_video_dynres_env : g_video_dynres;
      if (!(requested && was_requested && g_dynres.enabled)) {
        dynres_setup();
        if (requested && !g_dynres.enabled && g_dynres.main.ceiling >= 2 &&
            gl_renderer_dynamic_resolution_ceiling() >= 2)
          g_dynres.enabled = 1;
      }
      return 1;
    }
  }
  g_video_scale = old_scale;
  video_res_set_live_failed(true);
  std::printf("kelvantor: internal resolution change needs a relaunch (live change unavailable)\n");
  return 0;
}

int host_resolution_apply_live() {
  if (psx_netplay_active()) return 0;
  if (!live_capable_now()) return 0;
  PsxHostEnhRequests req{};
  psx_host_enh_requests(&req);
  if (!req.resolution.requested) return video_resolution_apply_live(1, 0, 0);
  if (req.resolution.code != 0)
    return video_resolution_apply_live(req.resolution.code, req.resolution.code == -2 ? 1 : 0, 0);
  return video_resolution_apply_live(g_title_resolution.code, g_title_resolution.dynamic, 0);
}

void video_resolution_reset() {
  g_video_internal_res = 0;
  g_video_dynres = 0;
  g_video_internal_res_env = 0;
  g_video_dynres_env = -1;
  g_video_dynres_min_env = 0;
  g_video_requested_scale = 1;
  g_video_scale_applies = 1;
  g_video_hidpi_window = 0;
  dynres_reset();
}
