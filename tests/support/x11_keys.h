// Real key presses for in-process tests on the test's own X server: XTest
// events sent to the display SDL's x11 driver runs on, with the focus a
// window manager would give (a bare Xvfb has none).
#pragma once

#include <cstdint>
#include <functional>

struct SDL_Window;

namespace kelvantor::test {

class X11Keys {
 public:
  X11Keys() = default;
  ~X11Keys();
  X11Keys(const X11Keys &) = delete;
  X11Keys &operator=(const X11Keys &) = delete;

  // Opens the display of $DISPLAY and gives `window` (an SDL window on the
  // x11 driver) the input focus. False when either fails.
  bool open(SDL_Window *window);
  // Presses or releases the key of an X keysym (for example XK_x).
  bool key(unsigned long keysym, bool down);
  // Pumps SDL's events until `done` answers true, at most `rounds` times
  // (each waits at most 20 ms for an event). True when it did.
  static bool pump_until(const std::function<bool()> &done, int rounds = 250);

 private:
  void *display_ = nullptr;
};

}  // namespace kelvantor::test
