// Host clocks and the console-style game-mode decision.
#pragma once

#include <cstdint>

extern "C" {

uint64_t psx_host_mono_ms(void);
void psx_host_sleep_micros(uint64_t us);
void psx_host_sleep_ms(uint64_t ms);

// Inputs of the game-mode decision: environment values (null = unset) and the
// command-line choice (-1 none, 0 --no-game-mode, 1 --game-mode).
struct PsxGameModeEnv {
  const char *psx_game_mode;
  const char *xdg_current_desktop;
  const char *gamescope_wayland_display;
  const char *steam_gamepad_ui;
  int override_choice;
};
int psx_game_mode_detect(const PsxGameModeEnv *env, const char **out_reason);

}  // extern "C"
