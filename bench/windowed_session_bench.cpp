// Windowed-session figures: software presents of a 320x240 display into the
// 640x480 box (on whatever SDL video driver the environment selects; the
// dummy driver when none is set), rab_pull with 32 taps against real time at
// 48 kHz, one 735-frame audio pump into the resampling ring, both pad ports
// sampled from two SDL virtual gamepads bound to the two players, and the
// session pacer's deadline error with a present and a pad sample per frame.
#include <SDL3/SDL.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_pacer.h"
#include "core/cycles.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "framegen/video_telemetry.h"
#include "gpu/gpu.h"
#include "host/audio_device.h"
#include "host/audio_pump.h"
#include "host/host_window.h"
#include "host/input_config.h"
#include "host/pad_sampling.h"
#include "host/player_devices.h"
#include "host/present_cadence.h"
#include "host/resample_ring.h"
#include "host/sw_present.h"
#include "support/virtual_gamepad.h"

namespace {

using Clock = std::chrono::steady_clock;
double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

void gp1(uint32_t cmd, uint32_t arg) { gpu_write_gp1((cmd << 24) | arg); }

void set_button(SDL_JoystickID id, int button, bool down) {
  SDL_SetJoystickVirtualButton(virtual_joystick(id), button, down);
}

void release_players() {
  for (PlayerInput &p : g_players) {
    close_player(p);
    p = PlayerInput{};
  }
}

// Both ports from two virtual gamepads, South held on one and East on the
// other every second block, so the words change as in play. Answers the
// samples per second, or a negative value when a port read wrong.
double sample_two_gamepads(SDL_JoystickID pad1, SDL_JoystickID pad2) {
  constexpr int kBlocks = 200;
  constexpr int kPerBlock = 1000;
  double seconds = 0;
  bool words_right = true;
  for (int b = 0; b < kBlocks; ++b) {
    const bool held = (b & 1) != 0;
    set_button(pad1, SDL_GAMEPAD_BUTTON_SOUTH, held);
    set_button(pad2, SDL_GAMEPAD_BUTTON_EAST, held);
    SDL_UpdateJoysticks();
    const auto t0 = Clock::now();
    for (int i = 0; i < kPerBlock; ++i) sample_pad_into_sio(-1);
    seconds += seconds_since(t0);
    words_right = words_right && sio_get_pad_buttons_slot(0) == (held ? 0xBFFF : 0xFFFF) &&
                  sio_get_pad_buttons_slot(1) == (held ? 0xDFFF : 0xFFFF);
  }
  return words_right ? kBlocks * kPerBlock / seconds : -1.0;
}

void present_and_sample(void *) {
  host_present_frame();
  sample_pad_into_sio(-1);
}

}  // namespace

int main() {
  if (!std::getenv("SDL_VIDEO_DRIVER")) setenv("SDL_VIDEO_DRIVER", "dummy", 1);
  if (!std::getenv("SDL_AUDIO_DRIVER")) setenv("SDL_AUDIO_DRIVER", "dummy", 1);

  // Software presents.
  gpu_init();
  gp1(0x08, 0x01);
  gp1(0x06, 0x260 | ((0x260 + 320 * 8) << 12));
  gp1(0x07, 16 | (256u << 10));
  gp1(0x03, 0);
  uint16_t *vram = gpu_get_vram();
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) vram[y * kVramWidth + x] = static_cast<uint16_t>(x * 97 + y * 31);
  HostWindowOptions options;
  options.hidden = true;
  if (!host_window_open(options)) return 1;
  constexpr int kPresents = 600;
  auto t0 = Clock::now();
  for (int i = 0; i < kPresents; ++i) host_present_frame();
  std::printf("software presents 320x240 -> 640x480 (%s): %.0f/s (target >= 500/s)\n", SDL_GetCurrentVideoDriver(),
              kPresents / seconds_since(t0));

  // Both ports from two gamepads: the input files go to a private folder.
  const std::filesystem::path input_dir =
      std::filesystem::temp_directory_path() / ("kv_bench_pads_" + std::to_string(::getpid()));
  std::filesystem::create_directories(input_dir);
  load_input_config((input_dir / "kelvantor").string().c_str());
  if (!SDL_InitSubSystem(SDL_INIT_GAMEPAD)) return 1;
  const SDL_JoystickID pad1 = attach_virtual_gamepad("Kelvantor Bench Pad 1");
  const SDL_JoystickID pad2 = attach_virtual_gamepad("Kelvantor Bench Pad 2");
  release_players();
  g_players[0].source = g_players[1].source = PlayerInput::Gamepad;
  g_offline_pad_count = 2;
  refresh_player_devices();
  if (pad1 && pad2 && g_players[0].gamepad && g_players[1].gamepad) {
    const double rate = sample_two_gamepads(pad1, pad2);
    if (rate < 0)
      std::printf("both ports, two gamepads: ports read wrong, not measured (target >= 20000/s)\n");
    else
      std::printf("both ports sampled, two gamepads: %.0f/s (target >= 20000/s)\n", rate);
  } else {
    std::printf("both ports, two gamepads: no virtual gamepads (%s), not measured (target >= 20000/s)\n",
                SDL_GetError());
  }

  // The session pacer at the NTSC period, a present and a pad sample a frame.
  constexpr int kPacedFrames = 300;
  s_frame_pacer = FramePacer{};
  const PacerErrorFigures pacing =
      measure_pacer_deadline_error(&s_frame_pacer, g_frame_period_ms, kPacedFrames, present_and_sample, nullptr);
  std::printf("pacer deadline error at %.2f Hz over %d presented frames: p50 %.1f us, p99 %.1f us "
              "(target p99 <= 1000 us)\n",
              1000.0 / g_frame_period_ms, kPacedFrames, pacing.p50_us, pacing.p99_us);
  s_frame_pacer = FramePacer{};

  release_players();
  for (SDL_JoystickID id : {pad1, pad2})
    if (id) SDL_DetachVirtualJoystick(id);
  SDL_QuitSubSystem(SDL_INIT_GAMEPAD);
  std::error_code ec;
  std::filesystem::remove_all(input_dir, ec);
  host_window_close();

  // rab_pull: 32 taps, 44.1 kHz in, 48 kHz out.
  RabConfig c;
  rab_config_defaults(&c);
  c.input_rate = 44100.0;
  c.output_rate = 48000.0;
  RabState ring{};
  if (rab_init(&ring, &c) != 0) return 1;
  std::vector<int16_t> in(1024 * 2, 1000), out(1024 * 2);
  rab_push(&ring, in.data(), 1024);
  for (int i = 0; i < 8; ++i) rab_push(&ring, in.data(), 1024);
  double pulled_seconds = 0;
  t0 = Clock::now();
  for (int i = 0; i < 2000; ++i) {
    rab_push(&ring, in.data(), 941);
    rab_pull(&ring, out.data(), 1024);
    pulled_seconds += 1024.0 / 48000.0;
  }
  std::printf("rab_pull, 32 taps: %.0fx real time at 48 kHz (target >= 100x)\n", pulled_seconds / seconds_since(t0));
  rab_free(&ring);

  // One 735-frame pump into the ring (a paused device, so nothing drains).
  if (!SDL_InitSubSystem(SDL_INIT_AUDIO)) return 1;
  PsxAudioSpec want{44100, 0x8010, 2, 1024, sdl_drc_callback, nullptr};
  sdl_audio_device = psx_sdl_audio_open(&want, nullptr);
  c.output_rate = 44100.0;
  s_drc_ready = sdl_audio_device && rab_init(&s_drc, &c) == 0;
  spu_init();
  spu_set_output_gate(nullptr);
  constexpr int kPumps = 2000;
  double pump_seconds = 0;
  for (int i = 0; i < kPumps; ++i) {
    psx_cycle_count += 768ull * 735;
    spu_catch_up();
    t0 = Clock::now();
    sdl_audio_pump(0);
    pump_seconds += seconds_since(t0);
    if (s_drc_ready) s_drc.read_pos = static_cast<double>(s_drc.write_pos) - 1000;  // keep the ring from filling
  }
  std::printf("audio pump of 735 frames (SPU already rendered): %.1f us (target < 50 us)\n",
              pump_seconds / kPumps * 1e6);
  host_audio_close();
  psx_sdl_audio_close(0);
  SDL_Quit();
  return 0;
}
