// The nested host loops while the guest is frozen: a paused loop and the
// save-state menu loop run for a few seconds each on SDL's dummy video driver,
// reporting iterations per second (at most 125: each sleeps 8 ms) and the CPU
// they use (getrusage; under 5 % of one core), and the time to drain 64
// pending key events through the hotkey decision list (under 100 us).
#include <sys/resource.h>

#include <SDL3/SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "host/host_frame.h"
#include "host/host_pause.h"
#include "host/hotkeys.h"
#include "host/menu_loops.h"
#include "ui_ingame/host_keymap.h"
#include "ui_ingame/host_volume.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kRunSeconds = 3.0;

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

Clock::time_point s_end;
void end_when_due_pause() {
  if (Clock::now() >= s_end) psx_host_pause_pop();
}

struct LoopResult {
  double per_second;
  double cpu_pct;
};

template <class Run>
LoopResult measure(Run run) {
  const uint64_t before = KelvantorV4::host_loops_test::iterations();
  const double cpu0 = cpu_seconds();
  const auto t0 = Clock::now();
  s_end = t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kRunSeconds));
  run();
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  const double cpu = cpu_seconds() - cpu0;
  return {static_cast<double>(KelvantorV4::host_loops_test::iterations() - before) / wall, 100.0 * cpu / wall};
}

// The loops' own 8 ms sleep, with the end check of the run.
void sleep_pause(uint32_t ms) {
  SDL_Delay(ms);
  end_when_due_pause();
}
void sleep_menu(uint32_t ms) {
  SDL_Delay(ms);
  if (Clock::now() >= s_end) savestate_menu_open = 0;
}

}  // namespace

int main() {
  SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "dummy");
  if (!SDL_InitSubSystem(SDL_INIT_VIDEO)) {
    std::printf("SDL video: %s\n", SDL_GetError());
    return 1;
  }
  host_frame_configure(false, false);
  host_keymap_load(nullptr);

  KelvantorV4::host_loops_test::set_sleep(sleep_pause);
  psx_host_pause_push("bench");
  const LoopResult paused = measure([] { host_pause_loop(); });
  KelvantorV4::host_loops_test::set_sleep(sleep_menu);
  savestate_menu_toggle(0);
  const LoopResult menu = measure([] { savestate_menu_host_pause_loop(); });
  KelvantorV4::host_loops_test::set_sleep(nullptr);

  // 64 volume-key presses (each acts; volume clamps) drained at once, best of 20.
  double best_us = 1e9;
  for (int round = 0; round < 20; ++round) {
    for (int i = 0; i < 64; ++i) {
      SDL_Event e{};
      e.type = SDL_EVENT_KEY_DOWN;
      e.key.key = SDLK_KP_PLUS;
      e.key.scancode = SDL_SCANCODE_KP_PLUS;
      e.key.down = true;
      e.key.repeat = true;
      SDL_PushEvent(&e);
    }
    const auto t0 = Clock::now();
    drain_host_events();
    best_us = std::min(best_us, std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  host_volume_set(100);

  std::printf("[BENCH] host pause loop: %.1f iterations/s, %.2f%% of one core\n", paused.per_second, paused.cpu_pct);
  std::printf("[BENCH] save-state menu loop: %.1f iterations/s, %.2f%% of one core\n", menu.per_second, menu.cpu_pct);
  std::printf("[BENCH] drain of 64 pending key events: %.1f us\n", best_us);
  const bool ok = paused.per_second <= 125.0 && menu.per_second <= 125.0 && paused.cpu_pct < 5.0 &&
                  menu.cpu_pct < 5.0 && best_us < 100.0;
  std::printf("[BENCH] %s\n", ok ? "within budget" : "OVER BUDGET");
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  return ok ? 0 : 1;
}
