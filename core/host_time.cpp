// Host monotonic time, interruption-safe sleeps and the game-mode decision.
#include "core/host_time.h"

#include <cerrno>
#include <cstring>
#include <ctime>

extern "C" {

uint64_t psx_host_mono_ms(void) {
  struct timespec ts;
  if (clock_gettime(CLOCK_MONOTONIC, &ts) == 0)
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint64_t>(time(nullptr)) * 1000u;
}

void psx_host_sleep_micros(uint64_t us) {
  if (us == 0) return;
  struct timespec req;
  req.tv_sec = static_cast<time_t>(us / 1000000u);
  req.tv_nsec = static_cast<long>((us % 1000000u) * 1000u);
  struct timespec rem;
  while (nanosleep(&req, &rem) != 0) {
    if (errno != EINTR) return;
    req = rem;
  }
}

void psx_host_sleep_ms(uint64_t ms) {
  if (ms > 1000000u) ms = 1000000u;
  psx_host_sleep_micros(ms * 1000u);
}

int psx_game_mode_detect(const PsxGameModeEnv *env, const char **out_reason) {
  const char *reason;
  int on;
  if (!env) {
    on = 0;
    reason = "no environment";
  } else if (env->override_choice == 0 || env->override_choice == 1) {
    on = env->override_choice;
    reason = on ? "--game-mode" : "--no-game-mode";
  } else if (env->psx_game_mode && env->psx_game_mode[0]) {
    on = std::strcmp(env->psx_game_mode, "0") == 0 ? 0 : 1;
    reason = "PSX_GAME_MODE";
  } else if ((env->xdg_current_desktop && std::strstr(env->xdg_current_desktop, "gamescope")) ||
             (env->gamescope_wayland_display && env->gamescope_wayland_display[0])) {
    on = 1;
    reason = "gamescope session";
  } else if (env->steam_gamepad_ui && std::strcmp(env->steam_gamepad_ui, "1") == 0) {
    on = 1;
    reason = "Steam gamepad session";
  } else {
    on = 0;
    reason = "desktop";
  }
  if (out_reason) *out_reason = reason;
  return on;
}

}  // extern "C"
