// The windowed host side of a session: SDL hints and subsystems, the game
// window, the presenter (OpenGL or Vulkan when they come up, else the SDL
// software presenter), the picture buffers and the cadence; and the event
// drain of the windowed frame. One function opens it for the session and the
// test harness alike.
#pragma once

#include <cstdint>
#include <string>

struct SDL_Window;

struct HostWindowOptions {
  std::string title = "Kelvantor";
  int renderer = -1;    // -1 not given, 0 software, 1 OpenGL, 2 Vulkan
  bool hidden = false;  // --hidden-window: never shown, never fullscreen
  int fullscreen = 0;   // 0 windowed, 1 borderless desktop, 2 exclusive
  std::string program;  // the program path, for the window icon
  int width = 0;        // window width setting (0 = automatic)
  int aspect_num = 4, aspect_den = 3;
};

// Opens the windowed host side. On failure prints the reason, refuses the
// start as "video_init" (message in *refusal), closes what it opened and
// answers false.
bool host_window_open(const HostWindowOptions &options, std::string *refusal = nullptr);
// Inside a running session: closes the presenter and the window and opens
// them again for `renderer` (the backend is chosen by the caller), with the
// options of the last open and the player's current window size and
// fullscreen mode. Input devices and SDL video stay up. On failure `*why`
// says why, nothing is left open and no start is refused.
bool host_window_reopen(int renderer, std::string *why = nullptr);
// Closes the presenter, the window and SDL video; safe to call more than once.
void host_window_close();
SDL_Window *host_window();
bool host_window_is_open();

// The initial window size: *w comes in as the width setting (0 or less =
// automatic, from the primary display's usable bounds), *h goes out.
void clamp_window_aspect(int *w, int *h, int num, int den);
