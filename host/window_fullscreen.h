// The game window's three fullscreen modes: 0 windowed, 1 borderless desktop
// fullscreen, 2 exclusive fullscreen at the desktop mode (or at the refresh
// PSX_EXCLUSIVE_REFRESH_HZ asks for when the display has it). The windowed
// geometry and decorations are saved when the window leaves windowed mode and
// given back when it returns. Main thread only.
#pragma once

#include <cstdint>

struct SDL_Window;

struct PsxWindowFullscreen {
  int32_t mode = 0;
  int32_t x = 0, y = 0, w = 0, h = 0;
  uint8_t was_maximized = 0;
  uint8_t was_bordered = 1;
  uint8_t was_resizable = 1;
  uint8_t cursor_visible = 1;
};

// The process's one record.
extern PsxWindowFullscreen s_window_fullscreen;

// Switches the window to `mode`: 0 on success or when the mode is already
// current, -1 on failure (the mode is then unchanged).
int psx_window_fullscreen_set(SDL_Window *window, PsxWindowFullscreen *state, int mode);

// The record every new window starts with: windowed, no saved geometry,
// bordered, resizable, cursor visible.
void window_fullscreen_reset(PsxWindowFullscreen *state);

// The refresh PSX_EXCLUSIVE_REFRESH_HZ asks for: a decimal number in
// 30..1000, else 0 (not set or ignored).
double exclusive_refresh_request(const char *text);
