#include "host/host_window.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdio>

#include "core/process.h"
#include "core/trace_hooks.h"
#include "gpu/gr_backend.h"
#include "host/player_devices.h"
#include "host/present_cadence.h"
#include "host/sw_present.h"
#include "host/video_resolution.h"
#include "host/video_settings.h"
#include "host/window_fullscreen.h"
#include "host/window_icon.h"
#include "render_gl/gl_renderer.h"
#include "render_vk/vk_renderer.h"

namespace {

SDL_Window *s_window = nullptr;
bool s_video_started = false;
// The options the window was last opened with, and whether it is being
// opened again inside the running session (a failure then is not a refused
// start: the session reports it and goes on).
HostWindowOptions s_options;
bool s_reopening = false;

void close_presenter_and_window();

constexpr int kMaxSoftwareScale = 4;
constexpr size_t kPixelsPerScaleStep = 640u * 576u;

void set_hints() {
  SDL_SetHint("SDL_RENDER_SCALE_QUALITY", g_video_aa ? "1" : "0");
  SDL_SetHint("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1");
  SDL_SetHint("SDL_JOYSTICK_HIDAPI", "1");
  SDL_SetHint("SDL_JOYSTICK_RAWINPUT", "0");
  SDL_SetHintWithPriority("SDL_JOYSTICK_ENHANCED_REPORTS", "1", SDL_HINT_OVERRIDE);
  SDL_SetHint("SDL_JOYSTICK_HIDAPI_XBOX", "1");
}

bool refuse(std::string *out, const std::string &message) {
  if (out) *out = message;
  if (s_reopening) {
    close_presenter_and_window();
    return false;
  }
  psx_process_refuse_start("video_init", "Game window could not be opened", message.c_str(),
                           psx_process_player_message_seq());
  host_window_close();
  return false;
}

bool s_gl_up = false;
bool s_vk_up = false;

void vulkan_falls_back() {
  gr_set_backend(0);
  std::printf("kelvantor: Vulkan renderer unavailable on this window; presenting through software\n");
  std::fflush(stdout);
  latency_ring_set_backend("software");
}

// The hardware presenters. OpenGL comes up on the game window (made with the
// OpenGL flag), Vulkan on a window made with the Vulkan flag; when either
// does not, the backend falls back to software and the SDL presenter takes
// over.
bool open_hardware_presenter(int renderer, const HostWindowOptions &options) {
  if (renderer == 1) {
    gl_renderer_set_swap_interval(present_effective_swap_interval());
    // A window made without OpenGL (the driver has none) takes no context.
    s_gl_up = (SDL_GetWindowFlags(s_window) & SDL_WINDOW_OPENGL) && gl_renderer_init_context(s_window);
    g_gl_active = s_gl_up ? 1 : 0;
    if (s_gl_up) {
      latency_ring_set_backend("opengl");
      return true;
    }
    gr_set_backend(0);
    SDL_GL_ResetAttributes();
    std::printf("kelvantor: OpenGL renderer unavailable on this window; presenting through software\n");
    latency_ring_set_backend("software");
    return false;
  }
  if (renderer == 2 && gr_backend() == 2) {
    if (!(SDL_GetWindowFlags(s_window) & SDL_WINDOW_VULKAN)) {
      vulkan_falls_back();
      return false;
    }
    vk_renderer_set_present_mode(present_effective_swap_interval());
    vk_renderer_set_display_aspect(options.aspect_num, options.aspect_den);
    s_vk_up = vk_renderer_init_context(s_window) == 1;
    g_vk_active = s_vk_up ? 1 : 0;
    if (s_vk_up) {
      latency_ring_set_backend("vulkan");
      return true;
    }
    // What the failed start made is released at once.
    vk_renderer_shutdown();
    vulkan_falls_back();
    return false;
  }
  return false;
}

}  // namespace

void clamp_window_aspect(int *w, int *h, int num, int den) {
  if (num <= 0 || den <= 0) num = 4, den = 3;
  int width = *w;
  SDL_Rect usable{};
  const SDL_DisplayID primary = SDL_GetPrimaryDisplay();
  if (primary && SDL_GetDisplayUsableBounds(primary, &usable) && usable.w > 0 && usable.h > 0) {
    if (width <= 0) width = std::max(640, num * std::max(2, usable.h / 360) * 240 / den);
    else width = std::max(width, 640);
    width = std::min(width, usable.w);
    if (den * width / num > usable.h) width = num * usable.h / den;
  } else {
    width = width <= 0 ? std::max(640, num * 480 / den) : std::max(width, 640);
  }
  *w = width;
  *h = den * width / num;
}

bool host_window_open(const HostWindowOptions &options, std::string *refusal) {
  s_options = options;
  set_hints();
  if (!SDL_WasInit(SDL_INIT_VIDEO)) {
    if (!SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD)) {
      const std::string err = SDL_GetError();
      std::fprintf(stderr, "SDL_Init failed: %s\n", err.c_str());
      return refuse(refusal, "The video system could not be started, so the game cannot start.\n\nSDL_Init: " + err);
    }
    s_video_started = true;
  }

  SDL_WindowFlags flags = SDL_WINDOW_RESIZABLE;
  if (options.hidden) flags |= SDL_WINDOW_HIDDEN;
  g_video_hidpi_window = 0;
  if (options.renderer == 1 && gr_backend() == 1) {
    flags |= SDL_WINDOW_OPENGL;
    if (opengl_window_wants_high_density()) {
      flags |= SDL_WINDOW_HIGH_PIXEL_DENSITY;
      g_video_hidpi_window = 1;
    }
    configure_core_gl_context_attributes();
  }
  if (options.renderer == 2 && gr_backend() == 2) flags |= SDL_WINDOW_VULKAN;
  int w = options.width, h = 0;
  clamp_window_aspect(&w, &h, options.aspect_num, options.aspect_den);
  s_window = SDL_CreateWindow(options.title.c_str(), w, h, flags);
  if (!s_window && (flags & SDL_WINDOW_OPENGL)) {
    // No OpenGL on this video driver: a plain window, and the renderer falls
    // back to software below.
    std::fprintf(stderr, "kelvantor: OpenGL window: %s\n", SDL_GetError());
    flags &= ~(SDL_WINDOW_OPENGL | SDL_WINDOW_HIGH_PIXEL_DENSITY);
    g_video_hidpi_window = 0;
    SDL_GL_ResetAttributes();
    s_window = SDL_CreateWindow(options.title.c_str(), w, h, flags);
  }
  if (!s_window && (flags & SDL_WINDOW_VULKAN)) {
    // No Vulkan library for the window: a plain window, and the renderer
    // falls back to software below.
    std::fprintf(stderr, "kelvantor: Vulkan window: %s\n", SDL_GetError());
    std::printf("kelvantor: vulkan: SDL_Vulkan_LoadLibrary failed (no Vulkan ICD?)\n");
    s_window = SDL_CreateWindow(options.title.c_str(), w, h, flags & ~SDL_WINDOW_VULKAN);
  }
  if (!s_window) {
    const std::string err = SDL_GetError();
    std::fprintf(stderr, "SDL_CreateWindow failed: %s\n", err.c_str());
    return refuse(refusal,
                  "The game window could not be created, so the game cannot start.\n\nSDL_CreateWindow: " + err);
  }
  psx_apply_window_icon(s_window, options.program.c_str());
  window_fullscreen_reset(&s_window_fullscreen);
  const int fullscreen = options.hidden ? 0 : options.fullscreen;
  if (fullscreen != 0 && psx_window_fullscreen_set(s_window, &s_window_fullscreen, fullscreen) != 0)
    std::fprintf(stderr, "Fullscreen setup failed: %s\n", SDL_GetError());
  present_cadence_attach(s_window, nullptr);
  refresh_host_display_cadence(1, 1);

  const bool hardware = open_hardware_presenter(options.renderer, options);
  if (!hardware) {
    const int interval = present_effective_swap_interval();
    sdl_renderer = psx_sdl_create_renderer(s_window, interval != 0 ? 2 : 0);
    if (!sdl_renderer) sdl_renderer = psx_sdl_create_renderer(s_window, 0);
    if (!sdl_renderer) {
      const std::string err = SDL_GetError();
      std::fprintf(stderr, "SDL_CreateRenderer failed: %s\n", err.c_str());
      return refuse(refusal,
                    "The picture output could not be created, so the game cannot start.\n\n"
                    "SDL_CreateRenderer: " +
                        err);
    }
    const int scale = std::clamp(g_video_scale, 1, kMaxSoftwareScale);
    g_logical_w = scale * 15 * options.aspect_num * 32 / options.aspect_den;
    SDL_SetRenderLogicalPresentation(sdl_renderer, g_logical_w, scale * 480, SDL_LOGICAL_PRESENTATION_LETTERBOX);
    present_cadence_attach(s_window, sdl_renderer);

    const size_t pixels = static_cast<size_t>(scale) * scale * kPixelsPerScaleStep;
    if (!ensure_sdl_pixel_buf_capacity(pixels)) {
      std::fprintf(stderr, "failed to allocate %dx staging buffer\n", scale);
      return refuse(refusal, "There was not enough memory for the picture at " + std::to_string(scale) +
                                 "x internal resolution, so the game cannot start. Choose a lower resolution.");
    }
    if (ensure_sdl_present_texture(640 * scale, 576 * scale) != 0) {
      const std::string err = SDL_GetError();
      std::fprintf(stderr, "SDL_CreateTexture failed: %s\n", err.c_str());
      return refuse(refusal,
                    "The picture surface could not be created, so the game cannot start.\n\n"
                    "SDL_CreateTexture: " +
                        err);
    }
  }
  // The panel rate is known now: temporal blending gets its rates.
  if (hardware && g_gl_active && g_frame_interpolation) present_interpolation_configure();
  if (!options.hidden) SDL_ShowWindow(s_window);
  log_present_cadence();
  return true;
}

namespace {

void close_presenter_and_window() {
  if (s_gl_up) gl_renderer_shutdown();
  s_gl_up = false;
  g_gl_active = 0;
  if (s_vk_up) vk_renderer_shutdown();
  s_vk_up = false;
  g_vk_active = 0;
  sw_present_shutdown();
  present_cadence_attach(nullptr, nullptr);
  if (s_window) SDL_DestroyWindow(s_window);
  s_window = nullptr;
  window_fullscreen_reset(&s_window_fullscreen);
}

}  // namespace

bool host_window_reopen(int renderer, std::string *why) {
  if (!s_window) {
    if (why) *why = "no game window is open";
    return false;
  }
  HostWindowOptions options = s_options;
  options.renderer = renderer;
  // The player's window size and fullscreen mode carry over.
  options.fullscreen = s_window_fullscreen.mode;
  int w = 0;
  if (s_window_fullscreen.mode == 0 && SDL_GetWindowSize(s_window, &w, nullptr) && w > 0) options.width = w;
  close_presenter_and_window();
  s_reopening = true;
  const bool ok = host_window_open(options, why);
  s_reopening = false;
  return ok;
}

void host_window_close() {
  close_presenter_and_window();
  for (PlayerInput &p : g_players) close_player(p);
  if (s_video_started) SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD);
  s_video_started = false;
}

SDL_Window *host_window() { return s_window; }

bool host_window_is_open() { return s_window != nullptr; }
