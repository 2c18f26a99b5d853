// The software presenter staged from the renderer's high-resolution copy at
// 2x and 4x (presents per second on SDL's dummy driver, one core), and a
// live apply that only switches fullscreen, including the settings.toml
// write (milliseconds per apply).
#include <SDL3/SDL.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gr_backend.h"
#include "host/host_window.h"
#include "host/sw_present.h"
#include "host/video_settings.h"
#include "host/window_fullscreen.h"

namespace {

using Clock = std::chrono::steady_clock;

void gp1(uint32_t cmd, uint32_t arg) { gpu_write_gp1((cmd << 24) | arg); }

// A 320x240 display at VRAM (0, 0) with a shaded triangle on it.
void picture() {
  gp1(0x08, 0x01);
  gp1(0x05, 0);
  gp1(0x06, 0x260 | ((0x260 + 320 * 8) << 12));
  gp1(0x07, 16 | ((16 + 240) << 10));
  gp1(0x03, 0);
  const uint32_t words[] = {0xE1000000u, 0xE3000000u, 0xE4000000u | (511u << 10) | 1023u, 0xE5000000u,
                            0x300000FFu, (10u << 16) | 13u, 0x0000FF00u, (200u << 16) | 41u, 0x00FF0000u,
                            (120u << 16) | 301u};
  for (uint32_t w : words) gpu_write_gp0(w);
}

bool presents_per_second(int scale) {
  gr_set_backend(0);
  gr_set_scale(scale);
  g_video_scale = scale;
  gpu_init();
  picture();
  HostWindowOptions o;
  o.hidden = true;
  o.renderer = 0;
  std::string refusal;
  if (!host_window_open(o, &refusal)) {
    std::fprintf(stderr, "video bench: window: %s\n", refusal.c_str());
    return false;
  }
  host_present_frame();  // grows the buffers once
  constexpr int kFrames = 240;
  const auto t0 = Clock::now();
  for (int i = 0; i < kFrames; ++i) host_present_frame();
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf("software present at %dx from the high-resolution copy: %.1f presents/s (target %d)\n", scale,
              kFrames / s, scale == 2 ? 240 : 60);
  host_window_close();
  gr_set_scale(1);
  g_video_scale = 1;
  return true;
}

bool fullscreen_live_apply() {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("kv_video_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  g_overlay_settings_path = dir / "settings.toml";
  HostWindowOptions o;
  o.renderer = 0;
  std::string refusal;
  if (!host_window_open(o, &refusal)) {
    std::fprintf(stderr, "video bench: window: %s\n", refusal.c_str());
    fs::remove_all(dir);
    return false;
  }
  PsxHostVideoSettings cur{};
  psx_video_current(&cur);
  constexpr int kRuns = 50;
  std::vector<double> ms;
  for (int i = 0; i < kRuns; ++i) {
    PsxHostVideoSettings want = cur;
    want.fullscreen = (i & 1) ? 0 : 1;
    const auto t0 = Clock::now();
    psx_video_apply_live(&want);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("fullscreen-only live apply with the settings write: median %.3f ms, worst %.3f ms (target < 5 ms)\n",
              ms[ms.size() / 2], ms.back());
  host_window_close();
  g_overlay_settings_path.clear();
  fs::remove_all(dir);
  return true;
}

}  // namespace

int main() {
  SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "dummy");
  const bool ok = presents_per_second(2) && presents_per_second(4) && fullscreen_live_apply();
  return ok ? 0 : 1;
}
