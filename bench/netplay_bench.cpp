// Netplay pad figures: one seat's capture from a virtual gamepad (target at
// most 5 us) and the pad <-> input-history frame round trip (target at least
// 10 M/s), and the software authority under dual raster: ms per frame of
// the scene disc at scale 3 on llvmpipe beside OpenGL alone (target: at most
// 3 ms more). Prints the figures and ends; leaves no files.
#include <SDL3/SDL.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "bench_gl.h"
#include "gpu/gpu.h"
#include "gpu/gr_backend.h"
#include "gpu/sw_renderer.h"
#include "host/netplay_capture.h"
#include "host/netplay_sw_gpu.h"
#include "host/player_devices.h"
#include "host/present_gl.h"
#include "host/sw_present.h"
#include "host/video_resolution.h"
#include "net/input_hist.h"
#include "netplay/netplay_session_pads.h"
#include "render_gl/gl_renderer.h"
#include "support/machine_harness.h"
#include "support/virtual_gamepad.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

void bench_round_trip() {
  constexpr int kRounds = 20'000'000;
  PsxNetPad pad{0xFFBF, {0x10, 0xF0, 0x33, 0xCC}, 1, 1};
  tnet_pad_frame frame{};
  uint32_t sink = 0;
  const Clock::time_point t0 = Clock::now();
  for (int i = 0; i < kRounds; ++i) {
    pad.sticks[0] = static_cast<uint8_t>(i);
    netplay_ih_pad_to_frame(&pad, static_cast<uint32_t>(i), 0, &frame);
    PsxNetPad back;
    netplay_ih_frame_to_pad(&frame, &back);
    sink += back.sticks[0] + back.buttons;
  }
  const double s = seconds_since(t0);
  std::printf("pad-frame round trip: %.1f M/s (target >= 10 M/s) [%u]\n", kRounds / s / 1e6, sink & 1);
}

void bench_capture() {
  if (!SDL_InitSubSystem(SDL_INIT_GAMEPAD)) {
    std::printf("seat capture: no gamepad subsystem (%s), not measured (target <= 5 us)\n", SDL_GetError());
    return;
  }
  const SDL_JoystickID id = attach_virtual_gamepad("Kelvantor Bench Pad");
  if (!id) {
    std::printf("seat capture: no virtual gamepad (%s), not measured (target <= 5 us)\n", SDL_GetError());
    SDL_QuitSubSystem(SDL_INIT_GAMEPAD);
    return;
  }
  g_players[0].source = PlayerInput::Gamepad;
  g_players[0].pad_mode = 1;
  refresh_player_devices();
  constexpr int kRounds = 200'000;
  uint32_t sink = 0;
  PsxNetPad out;
  const Clock::time_point t0 = Clock::now();
  for (int i = 0; i < kRounds; ++i) {
    capture_local_human_pad(&out);
    sink += out.buttons;
  }
  const double s = seconds_since(t0);
  std::printf("seat capture (analog gamepad): %.2f us (target <= 5 us) [%u]\n", s / kRounds * 1e6, sink & 1);
  close_player(g_players[0]);
  SDL_DetachVirtualJoystick(id);
  SDL_QuitSubSystem(SDL_INIT_GAMEPAD);
}

// Milliseconds per frame of the scene disc with OpenGL at scale 3 presenting
// every frame from its own surface; `dual` makes the netplay switch first, so
// the software rasterizer owns VRAM and OpenGL draws for display only.
// Negative when the disc does not reach its drawing loop.
double scene_ms_per_frame(SDL_Window *window, bool dual) {
  constexpr int kWarmFrames = 10, kFrames = 120;
  using kelvantor::test::MachineHarness;
  MachineHarness m(kelvantor::test::test_disc_image("machine_scene"));
  gr_use_table(&GL_BACKEND, 1);
  gr_init(gpu_get_vram());
  // The scale is asked before the surfaces are made, as a session does.
  g_video_scale = 3;
  gr_set_scale(3);
  double ms = -1;
  if (gl_renderer_init_context(window)) {
    g_gl_active = 1;
    g_gl_fbo_present = 0;
    if (dual) psx_frontend_netplay_force_sw_gpu();
    m.run_until([](const MachineHarness &h) { return h.mailbox().has_value(); }, 200 * 564480ull);
    std::vector<uint32_t> staging(1024 * 512);
    const auto frame = [&] {
      const bool ended = m.run_frames(1).ended;
      GpuDisplayInfo d{};
      gpu_get_display_info(&d);
      if (!d.depth24 && !d.disabled) host_present_gl_visible(d, d.height, staging.data());
      return !ended;
    };
    bool ok = m.mailbox().has_value();
    for (int i = 0; ok && i < kWarmFrames; ++i) ok = frame();
    const Clock::time_point t0 = Clock::now();
    for (int i = 0; ok && i < kFrames; ++i) ok = frame();
    if (ok) ms = seconds_since(t0) * 1e3 / kFrames;
  }
  gl_renderer_shutdown();
  gr_use_table(nullptr, 0);
  g_gl_active = 0;
  netplay_sw_gpu_reset();
  sw_set_faithful_authority(0);
  return ms;
}

void bench_dual_raster() {
  kelvantor::bench::GlBenchWindow window;
  if (!window.open("kelvantor_bench_netplay")) {
    std::printf("dual raster: no OpenGL window, not measured (target <= +3 ms/frame)\n");
    return;
  }
  const double alone = scene_ms_per_frame(window.window(), false);
  const double dual = scene_ms_per_frame(window.window(), true);
  if (alone < 0 || dual < 0) {
    std::printf("dual raster: the scene disc did not run, not measured (target <= +3 ms/frame)\n");
    return;
  }
  std::printf("scene disc at scale 3 on llvmpipe: OpenGL alone %.2f ms/frame, dual raster %.2f ms/frame "
              "(+%.2f ms, target <= +3 ms)\n",
              alone, dual, dual - alone);
}

}  // namespace

int main() {
  bench_round_trip();
  bench_capture();
  bench_dual_raster();
  return 0;
}
