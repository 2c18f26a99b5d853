// The first window titled `title` below `w` (depth first) on an Xlib
// display, 0 when there is none. Header-only: the tests that use it link
// Xlib themselves.
#pragma once

#include <X11/Xlib.h>

#include <cstring>

namespace kelvantor::test {

inline Window x11_find_window(Display *dpy, Window w, const char *title) {
  char *name = nullptr;
  if (XFetchName(dpy, w, &name) && name) {
    const bool match = std::strcmp(name, title) == 0;
    XFree(name);
    if (match) return w;
  }
  Window root = 0, parent = 0, *kids = nullptr;
  unsigned int n = 0;
  Window found = 0;
  if (XQueryTree(dpy, w, &root, &parent, &kids, &n)) {
    for (unsigned int i = 0; i < n && !found; ++i) found = x11_find_window(dpy, kids[i], title);
    if (kids) XFree(kids);
  }
  return found;
}

}  // namespace kelvantor::test
