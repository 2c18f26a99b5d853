#include "host/sw_present.h"
#include "host/present_vk.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "core/trace_hooks.h"
#include "framegen/video_telemetry.h"
#include "gpu/color_lut.h"
#include "gpu/gpu.h"
#include "gpu/gpu_widescreen.h"
#include "gpu/gr_backend.h"
#include "host/depth24_present.h"
#include "host/mod_presentation.h"
#include "host/netplay_present.h"
#include "host/netplay_sw_gpu.h"
#include "host/png_write.h"
#include "host/present_cadence.h"
#include "host/present_gl.h"
#include "host/present_ring.h"
#include "host/smooth_60.h"
#include "host/video_settings.h"
#include "render_gl/gl_renderer.h"
#include "ui_ingame/host_osd.h"

SDL_Renderer *sdl_renderer = nullptr;
SDL_Texture *sdl_texture = nullptr;
int32_t sdl_texture_width = 0, sdl_texture_height = 0;
uint32_t *sdl_pixel_buf = nullptr;
size_t sdl_pixel_buf_capacity = 0;
int32_t g_logical_w = 640;
int32_t g_video_scale = 1;
int32_t g_video_aa = 0;
bool s_force_present_after_load = false;
bool s_disabled_frame_presented = false;

// Buffer swaps that blocked for more than 250 ms with vertical sync on.
int32_t g_present_slow_count = 0;

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kOpaqueBlack = 0xFF000000u;
constexpr int kMaxPathChars = 511;

struct IntRect {
  int x, y, w, h;
};
IntRect s_sw_hold_src{}, s_sw_hold_dst{};
bool s_sw_hold_valid = false;
int32_t s_sw_scale_nearest = -1;
std::vector<uint32_t> black_pad;

std::mutex s_present_shot_mtx;
char s_present_shot_path[kMaxPathChars + 1];
bool s_present_shot_pending = false;
std::atomic<uint32_t> s_present_shot_seq{0};
std::atomic<int> s_present_shot_ok{0};
bool s_shot_headless = false;

fs::path screenshot_root() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return (ec ? fs::current_path() : exe.parent_path()) / "screenshots";
}

// A relative path naming a file below screenshots/, never climbing out.
bool screenshot_path_ok(const char *path) {
  if (!path || !*path) return false;
  const fs::path p(path);
  if (p.is_absolute() || p.has_root_name() || p.has_root_directory()) return false;
  for (const fs::path &part : p)
    if (part == "..") return false;
  return p.has_filename();
}

void write_screenshot(SDL_Renderer *renderer, const char *path) {
  bool ok = false;
  if (SDL_Surface *shot = SDL_RenderReadPixels(renderer, nullptr)) {
    if (SDL_Surface *rgb = SDL_ConvertSurface(shot, SDL_PIXELFORMAT_RGB24)) {
      const std::string dest = present_shot_resolve(path);
      if (!dest.empty() && rgb->w > 0 && rgb->h > 0 && rgb->pixels)
        ok = png_write_rgb24(dest, static_cast<const uint8_t *>(rgb->pixels), rgb->w, rgb->h,
                             static_cast<size_t>(rgb->pitch));
      SDL_DestroySurface(rgb);
    }
    SDL_DestroySurface(shot);
  }
  present_shot_done(ok ? 1 : 0);
}

// The picture of the display area, one guest pixel per staged pixel.
void stage_standard_picture(const GpuDisplayInfo &d) {
  for (int y = 0; y < d.height; ++y)
    for (int x = 0; x < d.width; ++x)
      sdl_pixel_buf[static_cast<size_t>(y) * d.width + x] = gpu_display_pixel_argb(&d, x, y);
}

// The SDL renderer of the software path; a netplay software switch whose
// present path could not be made tries again here, once a frame.
bool ensure_sw_sdl_present() {
  if (sdl_renderer) return true;
  return netplay_sw_present_retry_pending() && netplay_sw_present_retry();
}

// The staging scale: the presenter's scale, but 1 for a 24-bit picture (the
// movie is shown as the guest wrote it) or below 2; at most 4.
int staging_scale(bool depth24) {
  if (depth24 || g_video_scale < 2 || gr_scale() < 2) return 1;
  return std::min(std::min(g_video_scale, gr_scale()), 4);
}

void present_black() {
  if (!ensure_sw_sdl_present()) return;
  SDL_SetRenderDrawColor(sdl_renderer, 0, 0, 0, 255);
  SDL_RenderClear(sdl_renderer);
  software_present_with_telemetry(sdl_renderer);
}

// Scanlines over the picture in `dst` made of `rows` source rows: the lower
// half of each source row's band of window rows (every other window row at
// 2x; every other source row when a row is one window row high) is darkened
// by the strength.
void draw_sw_scanlines(const IntRect &dst, int rows) {
  if (!g_video_scanlines || g_video_scanline_strength <= 0.0f || rows <= 0 || dst.h <= 0) return;
  static std::vector<SDL_FRect> bands;
  bands.clear();
  for (int i = 0; i < rows; ++i) {
    const int y0 = dst.y + static_cast<int>(static_cast<int64_t>(i) * dst.h / rows);
    const int y1 = dst.y + static_cast<int>(static_cast<int64_t>(i + 1) * dst.h / rows);
    const int band = y1 - y0;
    if (band >= 2)
      bands.push_back(SDL_FRect{float(dst.x), float(y1 - band / 2), float(dst.w), float(band / 2)});
    else if (band == 1 && (i & 1))
      bands.push_back(SDL_FRect{float(dst.x), float(y0), float(dst.w), 1.0f});
  }
  const float strength = std::min(g_video_scanline_strength, 1.0f);
  SDL_SetRenderDrawBlendMode(sdl_renderer, SDL_BLENDMODE_BLEND);
  SDL_SetRenderDrawColor(sdl_renderer, 0, 0, 0, static_cast<Uint8>(strength * 255.0f + 0.5f));
  SDL_RenderFillRects(sdl_renderer, bands.data(), static_cast<int>(bands.size()));
  SDL_SetRenderDrawBlendMode(sdl_renderer, SDL_BLENDMODE_NONE);
}

void sdl_software_present(int width_out, int height_out, int lines, bool box43, bool depth24) {
  if (!ensure_sw_sdl_present()) return;
  if (ensure_sdl_present_texture(std::max(width_out, 1), std::max(height_out, 1)) != 0) return;
  const SDL_Rect area{0, 0, width_out, height_out};
  SDL_UpdateTexture(sdl_texture, &area, sdl_pixel_buf, width_out * 4);

  const int b = g_video_scale;
  if (width_out > 0 && height_out > 0 && height_out < b * 576 && height_out < sdl_texture_height) {
    if (black_pad.size() < static_cast<size_t>(width_out)) black_pad.assign(width_out, kOpaqueBlack);
    const SDL_Rect pad{0, height_out, width_out, 1};
    SDL_UpdateTexture(sdl_texture, &pad, black_pad.data(), width_out * 4);
  }

  IntRect dst{0, 0, box43 ? b * 640 : g_logical_w, b * 480};
  dst.x = (g_logical_w - dst.w) / 2;
  if (box43 && lines >= 1 && lines <= 239) {
    dst.h = std::max(1, lines * b * 480 / 240);
    dst.y = (b * 480 - dst.h) / 2;
  }
  const int nearest = (!depth24 && g_video_aa) ? 0 : 1;
  if (nearest != s_sw_scale_nearest) {
    SDL_SetTextureScaleMode(sdl_texture, nearest ? SDL_SCALEMODE_NEAREST : SDL_SCALEMODE_LINEAR);
    s_sw_scale_nearest = nearest;
  }
  SDL_SetRenderDrawColor(sdl_renderer, 0, 0, 0, 255);
  SDL_RenderClear(sdl_renderer);
  const SDL_Rect src_rect{0, 0, width_out, height_out};
  const SDL_Rect dst_rect{dst.x, dst.y, dst.w, dst.h};
  psx_sdl_render_copy(sdl_renderer, sdl_texture, &src_rect, &dst_rect);
  draw_sw_scanlines(dst, height_out);
  host_osd_draw_sdl(sdl_renderer);
  s_sw_hold_src = {0, 0, width_out, height_out};
  s_sw_hold_dst = dst;
  s_sw_hold_valid = true;

  const uint64_t t0 = SDL_GetPerformanceCounter();
  software_present_with_telemetry(sdl_renderer);
  const uint64_t took = SDL_GetPerformanceCounter() - t0;
  const uint64_t freq = SDL_GetPerformanceFrequency();
  // Three presents over 250 ms switch vsync off for good.
  if (freq && took > freq / 4 && !g_present_vsync_disabled) {
    if (++g_present_slow_count >= 3 && SDL_SetRenderVSync(sdl_renderer, 0)) g_present_vsync_disabled = 1;
  }
}

}  // namespace

SDL_Renderer *psx_sdl_create_renderer(SDL_Window *window, int flags) {
  SDL_Renderer *r = SDL_CreateRenderer(window, nullptr);
  if (r && (flags & 2)) SDL_SetRenderVSync(r, 1);
  return r;
}

bool ensure_sdl_pixel_buf_capacity(size_t pixels) {
  if (pixels <= sdl_pixel_buf_capacity && sdl_pixel_buf) return true;
  void *grown = std::realloc(sdl_pixel_buf, std::max<size_t>(pixels, 1) * sizeof(uint32_t));
  if (!grown) {
    std::fprintf(stderr, "kelvantor: failed to allocate %zu present pixels\n", pixels);
    return false;
  }
  sdl_pixel_buf = static_cast<uint32_t *>(grown);
  sdl_pixel_buf_capacity = std::max<size_t>(pixels, 1);
  return true;
}

int ensure_sdl_present_texture(int w, int h) {
  if (sdl_texture && sdl_texture_width >= w && sdl_texture_height >= h) return 0;
  const int nw = std::max(w, sdl_texture_width), nh = std::max(h, sdl_texture_height);
  SDL_Texture *t = sdl_renderer
                       ? SDL_CreateTexture(sdl_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, nw, nh)
                       : nullptr;
  if (!t) {
    std::fprintf(stderr, "kelvantor: SDL_CreateTexture %dx%d failed: %s\n", nw, nh, SDL_GetError());
    return -1;
  }
  SDL_SetTextureScaleMode(t, g_video_aa ? SDL_SCALEMODE_LINEAR : SDL_SCALEMODE_NEAREST);
  s_sw_scale_nearest = g_video_aa ? 0 : 1;
  if (sdl_texture) SDL_DestroyTexture(sdl_texture);
  sdl_texture = t;
  sdl_texture_width = nw;
  sdl_texture_height = nh;
  return 0;
}

bool psx_sdl_render_copy(SDL_Renderer *renderer, SDL_Texture *texture, const SDL_Rect *src, const SDL_Rect *dst) {
  SDL_FRect fs{}, fd{};
  if (src)
    fs = {static_cast<float>(src->x), static_cast<float>(src->y), static_cast<float>(src->w),
          static_cast<float>(src->h)};
  if (dst)
    fd = {static_cast<float>(dst->x), static_cast<float>(dst->y), static_cast<float>(dst->w),
          static_cast<float>(dst->h)};
  return SDL_RenderTexture(renderer, texture, src ? &fs : nullptr, dst ? &fd : nullptr);
}

void software_present_with_telemetry(SDL_Renderer *renderer) {
  char path[kMaxPathChars + 1];
  if (present_shot_take(path, sizeof path)) write_screenshot(renderer, path);
  int w = 0, h = 0;
  SDL_GetRenderOutputSize(renderer, &w, &h);
  psx_video_telemetry_compose(kVideoPresenterSoftware, gr_scale(), 0, 0, w, h, 0, 0);
  latency_ring_mark(2);
  const bool presented = SDL_RenderPresent(renderer);
  latency_ring_mark(3);
  psx_video_telemetry_present(presented ? 1 : 0);
}

void host_present_frame() {
  const bool gl = host_present_gl_active();
  const bool vk = !gl && host_present_vk_active();
  if (gl && s_force_present_after_load) gl_renderer_flush_cpu_uploads();
  GpuDisplayInfo d{};
  gpu_get_display_info(&d);
  depth24_cutover_tick(d.depth24 != 0);
  if (d.disabled || d.width <= 0 || d.height <= 0) {
    if (g_smooth_60_state.valid) smooth_60_reset();
    present_ring_commit(0, static_cast<uint16_t>(std::max(d.width, 0)), static_cast<uint16_t>(std::max(d.height, 0)),
                        0);
    if (s_disabled_frame_presented && !s_force_present_after_load) return;
    s_disabled_frame_presented = true;
    s_force_present_after_load = false;
    if (gl) host_present_gl_blank();
    else if (vk) host_present_vk_blank();
    else present_black();
    return;
  }
  s_disabled_frame_presented = false;
  s_force_present_after_load = false;
  const bool depth24 = d.depth24 != 0;
  const int lines = depth24 && d.screen_height > 0 ? d.screen_height : d.height;
  // The software presenter (and OpenGL for a 24-bit display) stages the
  // display area on the CPU: from the renderer's high-resolution copy at 2x
  // to 4x, else one pixel per guest pixel.
  const int room = gl || vk ? 1 : std::clamp(std::max(gr_scale(), g_video_scale), 1, 4);
  const size_t need = static_cast<size_t>(d.width) * static_cast<size_t>(std::max(lines, d.height)) * room * room;
  if (!ensure_sdl_pixel_buf_capacity(need)) return;
  present_ring_commit(3, static_cast<uint16_t>(d.width), static_cast<uint16_t>(lines), static_cast<uint16_t>(d.width));
  if (gl) {
    host_present_gl_visible(d, lines, sdl_pixel_buf);
    netplay_note_present();
    return;
  }
  if (vk) {
    host_present_vk_visible(d, lines, sdl_pixel_buf);
    netplay_note_present();
    return;
  }
  gpu_timeline_note(6, 3, uint32_t(d.display_y) << 16 | uint32_t(d.display_x));
  // Pictures shown at native 4:3 (a 24-bit movie, an engaged or native-4:3
  // widescreen scene) are never smoothed.
  const bool native43 = depth24 || g_ws_engaged || gpu_ws_present_native_43();
  unsigned lx = 0, ly = 0, lw = 0, lh = 0;
  const bool local_view = netplay_game_local_view(d, &lx, &ly, &lw, &lh);
  int s = staging_scale(depth24);
  if (!(s >= 2 &&
        gr_render_display_hires(sdl_pixel_buf, d.width * s * 4, d.display_x, d.display_y, d.width, d.height) > 0)) {
    s = 1;
    if (depth24) depth24_stage_scanout(&d, sdl_pixel_buf, d.width);
    else stage_standard_picture(d);
  }
  int width_out = d.width * s, height_out = lines * s;
  bool box43 = true;
  if (local_view) {
    // The local seat's own view: its rectangle moved to the top left, packed.
    const int pitch = d.width * s, vw = static_cast<int>(lw) * s, vh = static_cast<int>(lh) * s;
    const int vx = static_cast<int>(lx) * s, vy = static_cast<int>(ly) * s;
    if (vw > 0 && vh > 0 && vx + vw <= pitch && vy + vh <= height_out) {
      for (int r = 0; r < vh; ++r)
        std::memmove(sdl_pixel_buf + static_cast<size_t>(r) * vw,
                     sdl_pixel_buf + static_cast<size_t>(vy + r) * pitch + vx, static_cast<size_t>(vw) * 4);
      width_out = vw, height_out = vh;
    }
  } else if (crop_present_to_netplay_local_viewport(sdl_pixel_buf, &width_out, height_out)) {
    box43 = false;  // this player's half of a split screen fills the window
  }
  smooth_60_present(sdl_pixel_buf, static_cast<uint32_t>(width_out), static_cast<uint32_t>(height_out), !native43);
  sdl_software_present(width_out, height_out, height_out / s, box43, depth24);
  netplay_note_present();
}

void sw_present_shutdown() {
  if (sdl_texture) SDL_DestroyTexture(sdl_texture);
  if (sdl_renderer) SDL_DestroyRenderer(sdl_renderer);
  sdl_texture = nullptr;
  sdl_renderer = nullptr;
  sdl_texture_width = sdl_texture_height = 0;
  std::free(sdl_pixel_buf);
  sdl_pixel_buf = nullptr;
  sdl_pixel_buf_capacity = 0;
  sw_present_reset();
}

void sw_present_paused() {
  if (!sdl_renderer) return;
  SDL_SetRenderDrawColor(sdl_renderer, 0, 0, 0, 255);
  SDL_RenderClear(sdl_renderer);
  if (s_sw_hold_valid && sdl_texture) {
    const SDL_Rect src{s_sw_hold_src.x, s_sw_hold_src.y, s_sw_hold_src.w, s_sw_hold_src.h};
    const SDL_Rect dst{s_sw_hold_dst.x, s_sw_hold_dst.y, s_sw_hold_dst.w, s_sw_hold_dst.h};
    psx_sdl_render_copy(sdl_renderer, sdl_texture, &src, &dst);
    draw_sw_scanlines(s_sw_hold_dst, s_sw_hold_src.h);
  }
  host_osd_draw_sdl(sdl_renderer);
  software_present_with_telemetry(sdl_renderer);
}

bool sw_present_hold_last() {
  if (!sdl_renderer || !sdl_texture || !s_sw_hold_valid) return false;
  SDL_SetRenderDrawColor(sdl_renderer, 0, 0, 0, 255);
  SDL_RenderClear(sdl_renderer);
  const SDL_Rect src{s_sw_hold_src.x, s_sw_hold_src.y, s_sw_hold_src.w, s_sw_hold_src.h};
  const SDL_Rect dst{s_sw_hold_dst.x, s_sw_hold_dst.y, s_sw_hold_dst.w, s_sw_hold_dst.h};
  psx_sdl_render_copy(sdl_renderer, sdl_texture, &src, &dst);
  draw_sw_scanlines(s_sw_hold_dst, s_sw_hold_src.h);
  host_osd_draw_sdl(sdl_renderer);
  software_present_with_telemetry(sdl_renderer);
  return true;
}

void sw_present_drop_hold() { s_sw_hold_valid = false; }

void sw_present_reset() {
  s_force_present_after_load = false;
  s_disabled_frame_presented = false;
  s_sw_hold_valid = false;
  s_sw_scale_nearest = -1;
  g_present_slow_count = 0;
}

std::string present_shot_resolve(const char *path) {
  if (!screenshot_path_ok(path)) return {};
  const fs::path dest = screenshot_root() / path;
  std::error_code ec;
  fs::create_directories(dest.parent_path(), ec);
  return ec ? std::string() : dest.string();
}

void present_shot_set_headless(bool headless) { s_shot_headless = headless; }

extern "C" {

int present_shot_request(const char *path) {
  if (s_shot_headless || !screenshot_path_ok(path)) return 0;
  std::lock_guard<std::mutex> lock(s_present_shot_mtx);
  std::snprintf(s_present_shot_path, sizeof s_present_shot_path, "%s", path);
  s_present_shot_pending = true;
  return 1;
}

int present_shot_pending(void) {
  std::lock_guard<std::mutex> lock(s_present_shot_mtx);
  return s_present_shot_pending ? 1 : 0;
}

int present_shot_take(char *buf, int size) {
  if (!buf || size <= 0) return 0;
  std::lock_guard<std::mutex> lock(s_present_shot_mtx);
  if (!s_present_shot_pending) return 0;
  std::snprintf(buf, static_cast<size_t>(size), "%s", s_present_shot_path);
  s_present_shot_pending = false;
  return 1;
}

void present_shot_done(int ok) {
  s_present_shot_ok.store(ok ? 1 : 0);
  s_present_shot_seq.fetch_add(1);
}

uint32_t present_shot_seq(void) { return s_present_shot_seq.load(); }

int present_shot_ok(void) { return s_present_shot_ok.load(); }

}  // extern "C"
