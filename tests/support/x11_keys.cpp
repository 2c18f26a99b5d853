#include "support/x11_keys.h"

#include <SDL3/SDL.h>

#include <cstdlib>

// Xlib last: its macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace kelvantor::test {

X11Keys::~X11Keys() {
  if (display_) XCloseDisplay(static_cast<Display *>(display_));
}

bool X11Keys::open(SDL_Window *window) {
  const char *name = std::getenv("DISPLAY");
  if (!window || !name) return false;
  const Window xwin = static_cast<Window>(
      SDL_GetNumberProperty(SDL_GetWindowProperties(window), SDL_PROP_WINDOW_X11_WINDOW_NUMBER, 0));
  if (xwin == 0) return false;
  Display *dpy = display_ ? static_cast<Display *>(display_) : XOpenDisplay(name);
  if (!dpy) return false;
  display_ = dpy;
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(dpy, &event_base, &error_base, &major, &minor)) return false;
  XSync(dpy, False);
  XSetInputFocus(dpy, xwin, RevertToParent, CurrentTime);
  XSync(dpy, False);
  return true;
}

bool X11Keys::key(unsigned long keysym, bool down) {
  Display *dpy = static_cast<Display *>(display_);
  if (!dpy) return false;
  const KeyCode code = XKeysymToKeycode(dpy, static_cast<KeySym>(keysym));
  if (code == 0) return false;
  XTestFakeKeyEvent(dpy, code, down ? True : False, CurrentTime);
  XSync(dpy, False);
  return true;
}

bool X11Keys::pump_until(const std::function<bool()> &done, int rounds) {
  for (int i = 0; i < rounds; ++i) {
    SDL_PumpEvents();
    if (done()) return true;
    SDL_WaitEventTimeout(nullptr, 20);
  }
  SDL_PumpEvents();
  return done();
}

}  // namespace kelvantor::test
