// A private X server for tests that need a display: starts Xvfb on a free
// display number (the server picks it and reports it through -displayfd),
// points the process at it and stops it by its pid. Every wait is bounded.
#pragma once

#include <sys/types.h>

#include <string>

namespace kelvantor::test {

struct XvfbOptions {
  int width = 1280;
  int height = 1024;
  int depth = 24;
  // Also select Mesa's software OpenGL (LIBGL_ALWAYS_SOFTWARE=1,
  // GALLIUM_DRIVER=llvmpipe) for this process and its children.
  bool software_gl = true;
  // Longest wait for the server to report its display.
  int start_timeout_ms = 15000;
};

class XvfbServer {
 public:
  XvfbServer() = default;
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // Starts the server and, on success, sets DISPLAY and SDL_VIDEO_DRIVER=x11
  // (plus the software OpenGL variables when asked) in this process, so that
  // spawned programs inherit the display. False with a reason otherwise; no
  // server is left running then.
  bool start(const XvfbOptions& options, std::string* error);
  // Stops the server (SIGTERM, then SIGKILL after a bounded wait) and reaps it.
  // In a process forked from the one that started it (a death test's child
  // running the static destructors at exit) it only forgets the server: the
  // server belongs to the parent, whose later tests still draw on it.
  void stop();

  bool running() const { return pid_ > 0; }
  int display() const { return display_; }
  // ":N".
  std::string display_name() const;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  pid_t owner_ = -1;  // the process that started the server
  int display_ = -1;
};

// SDL's video pointed at a started server for one test. SDL keeps its own
// copy of the environment, taken when it first read it, so the display (and
// the software OpenGL choice) go there too; SDL's video is taken down first
// so that it starts again on this display. release() takes SDL's video down
// again and gives back the old display and the dummy driver.
class SdlOnDisplay {
 public:
  SdlOnDisplay() = default;
  ~SdlOnDisplay();
  SdlOnDisplay(const SdlOnDisplay&) = delete;
  SdlOnDisplay& operator=(const SdlOnDisplay&) = delete;

  void point_at(const XvfbServer& server, bool software_gl);
  void release();

 private:
  bool active_ = false;
  std::string old_display_;
};

// One server for the whole test program: started on first use, stopped at
// exit. Fails the calling test (through the returned flag) when Xvfb cannot
// start. The first caller may ask for a screen of at least min_width x
// min_height (else 1280x1024); a later caller asking for more than the
// running screen gets false with the reason.
bool shared_xvfb(std::string* error, int min_width = 0, int min_height = 0);

// The shared server for programs the test spawns: its display name (empty
// with a reason on failure), leaving this process's SDL_VIDEO_DRIVER as it
// was, so the other tests of the program keep their video driver.
std::string shared_xvfb_for_children(std::string* error);

}  // namespace kelvantor::test
