// Netplay pad figures: one seat's capture from a virtual gamepad (target at
// most 5 us) and the pad <-> input-history frame round trip (target at least
// 10 M/s). Prints the figures and ends; leaves no files.
#include <SDL3/SDL.h>

#include <chrono>
#include <cstdio>

#include "host/netplay_capture.h"
#include "host/player_devices.h"
#include "net/input_hist.h"
#include "netplay/netplay_session_pads.h"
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

}  // namespace

int main() {
  bench_round_trip();
  bench_capture();
  std::printf("dual raster overhead: not measured here\n");
  return 0;
}
