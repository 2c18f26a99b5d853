// The real program in a window on the test's own Xvfb: after the bars guest
// says it is ready the window shows the bars, and a WM_DELETE_WINDOW message
// (sent as a window manager sends it) ends the program with status 0, exit
// origin "sdl_window_close", and the guest's card block on disk. Between the
// two, the X key pressed through XTest reaches the guest as Cross.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
// X.h's None would clash with names in later translation units of a batch.
#undef None

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/own_program.h"
#include "support/temp_path.h"
#include "support/x11_find_window.h"
#include "support/xvfb_server.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const fs::path kBuild = KELVANTOR_BINARY_DIR;

std::string slurp(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The program, its own copy in cwd (its sidecar files stay there), with its
// standard error on a pipe the test reads line by line, none of the test's
// PSX_ variables, and its standard output in cwd.
class Program : public kelvantor::test::ChildProcess {
 public:
  Program(const std::vector<std::string> &args, const fs::path &cwd, const std::map<std::string, std::string> &set)
      : ChildProcess(with_program(cwd, args), {cwd, cwd / "stdout.txt", set, {"PSX_"}}) {}

 private:
  static std::vector<std::string> with_program(const fs::path &cwd, const std::vector<std::string> &args) {
    std::vector<std::string> argv{kelvantor::test::own_program_in(cwd).string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }
};

using kelvantor::test::x11_find_window;

// The eight bars scaled into the 640x480 box: white, yellow, cyan, green,
// magenta, red, blue, black, 80 columns each. A channel is full (the 5-bit
// 31 shown as 0xF8 or more) or empty.
int bars_mismatches(XImage *img) {
  static const uint32_t kBars[8] = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00, 0xFF00FF, 0xFF0000, 0x0000FF, 0x000000};
  int wrong = 0;
  for (int y = 0; y < 480; y += 3)
    for (int x = 0; x < 640; ++x) {
      const uint32_t px = static_cast<uint32_t>(XGetPixel(img, x, y)) & 0xFFFFFF;
      const uint32_t want = kBars[x / 80];
      for (int s = 0; s < 24; s += 8) {
        const uint32_t got = (px >> s) & 0xFF, full = (want >> s) & 0xFF;
        if (full ? got < 0xF8 : got != 0) ++wrong;
      }
    }
  return wrong;
}

TEST(WindowProcess, TheBarsShowAndAWindowManagerCloseEndsWithStatusZero) {
  // The program gets the display through its own environment.
  std::string error;
  const std::string display = kelvantor::test::shared_xvfb_for_children(&error);
  ASSERT_FALSE(display.empty()) << error;
  std::string tmpl_text = kelvantor::test::temp_path("kv_window_proc_XXXXXX");
  char *tmpl = tmpl_text.data();
  const fs::path root = mkdtemp(tmpl);
  {
    Program p({"--bios", (root / "bios/openbios.bin").string(), "--disc",
               (kBuild / "discs/window_bars/window_bars.cue").string(), "--memcard-dir", (root / "cards").string(),
               "--renderer", "software"},
              root,
              {{"DISPLAY", display},
               {"SDL_VIDEO_DRIVER", "x11"},
               {"SDL_VIDEODRIVER", "x11"},
               {"SDL_AUDIO_DRIVER", "dummy"},
               {"PSX_NO_LAUNCHER", "1"},
               {"PSX_EXIT_AFTER_MS", "120000"}});
    ASSERT_TRUE(p.started());
    ASSERT_TRUE(p.wait_for_line("tty: bars: ready\n", std::chrono::seconds(90))) << p.err();

    Display *dpy = XOpenDisplay(display.c_str());
    ASSERT_NE(dpy, nullptr);
    Window win = 0;
    int wrong = -1;
    // The next presents show the bars; look until they do (bounded).
    const auto end = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < end) {
      if (!win) win = x11_find_window(dpy, DefaultRootWindow(dpy), "Halcyra");
      XWindowAttributes attr{};
      if (win && XGetWindowAttributes(dpy, win, &attr) && attr.width == 640 && attr.height == 480 &&
          attr.map_state == IsViewable) {
        if (XImage *img = XGetImage(dpy, win, 0, 0, 640, 480, AllPlanes, ZPixmap)) {
          wrong = bars_mismatches(img);
          XDestroyImage(img);
          if (wrong == 0) break;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_NE(win, 0u) << "no window titled Halcyra";
    EXPECT_EQ(wrong, 0) << "the window does not show the bars";

    // Player 1 is on the keyboard: X is Cross. The window takes the focus
    // as a window manager would give it.
    XSetInputFocus(dpy, win, RevertToParent, CurrentTime);
    XSync(dpy, False);
    const KeyCode x = XKeysymToKeycode(dpy, XK_x);
    bool echoed = false;
    for (int attempt = 0; attempt < 5 && !echoed; ++attempt) {
      XTestFakeKeyEvent(dpy, x, True, CurrentTime);
      XFlush(dpy);
      echoed = p.wait_for_line("tty: pad: bfff\n", std::chrono::seconds(3));
    }
    EXPECT_TRUE(echoed) << p.err();
    XTestFakeKeyEvent(dpy, x, False, CurrentTime);
    XFlush(dpy);
    EXPECT_TRUE(p.wait_for_line("tty: pad: ffff\n", std::chrono::seconds(10))) << p.err();

    // WM_DELETE_WINDOW as a window manager sends it.
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = win;
    ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, win, False, NoEventMask, &ev);
    XFlush(dpy);
    XCloseDisplay(dpy);
    EXPECT_EQ(p.wait_exit(std::chrono::seconds(30)), 0) << p.err();
  }
  const nlohmann::json report = nlohmann::json::parse(slurp(root / "psx_last_run_report.json"), nullptr, false);
  EXPECT_EQ(report.value("exit_origin", ""), "sdl_window_close");
  const std::string card = slurp(root / "cards/card1.mcd");
  ASSERT_EQ(card.size(), 131072u);
  for (unsigned i = 0; i < 128; ++i) ASSERT_EQ(static_cast<uint8_t>(card[0x3F * 128 + i]), 0xC0 ^ i) << "byte " << i;
  std::error_code ec;
  fs::remove_all(root, ec);
}

// Dynamic resolution on the OpenGL renderer in a hidden window: the setup
// line names the range, a forced level shows in the frame report, and the
// trace file gets its header and rows.
TEST(DynresProcess, ForcedLevelReachesTheFrameReportAndTheTrace) {
  std::string error;
  const std::string display = kelvantor::test::shared_xvfb_for_children(&error);
  ASSERT_FALSE(display.empty()) << error;
  std::string tmpl_text = kelvantor::test::temp_path("kv_dynres_proc_XXXXXX");
  char *tmpl = tmpl_text.data();
  const fs::path root = mkdtemp(tmpl);
  const fs::path trace = root / "trace.csv";
  {
    Program p({"--renderer", "opengl", "--hidden-window", "--bios", (root / "bios/openbios.bin").string(), "--disc",
               (kBuild / "discs/window_bars/window_bars.cue").string(), "--memcard-dir", (root / "cards").string()},
              root,
              {{"DISPLAY", display},
               {"SDL_VIDEO_DRIVER", "x11"},
               {"SDL_AUDIO_DRIVER", "dummy"},
               {"PSX_NO_LAUNCHER", "1"},
               {"PSX_EXIT_AFTER_MS", "4000"},
               {"PSX_DYNRES", "1"},
               {"PSX_INTERNAL_RESOLUTION", "3x"},
               {"PSX_DYNRES_MIN", "native"},
               {"PSX_DYNRES_FORCE", "2"},
               {"PSX_DYNRES_TRACE", trace.string()},
               {"PSX_FRAME_REPORT_MS", "300"}});
    ASSERT_TRUE(p.started());
    EXPECT_EQ(p.wait_exit(std::chrono::seconds(90)), 0) << p.err();
  }
  const std::string out = slurp(root / "stdout.txt");
  EXPECT_NE(out.find("kelvantor: dynamic resolution on: 1x..3x (240..720 lines)\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" dynres=2 load="), std::string::npos) << out;
  EXPECT_EQ(out.find(" dynres=3 "), std::string::npos) << "forced from the first report on: " << out;
  const std::string rows = slurp(trace);
  EXPECT_EQ(rows.rfind("t_s,level,load,late,vblank_hz,decision\n", 0), 0u) << rows;
  // At least one sample row at the forced level: "t,2,load,late,hz,".
  const size_t row = rows.find('\n');
  ASSERT_NE(row, std::string::npos);
  const std::string first = rows.substr(row + 1, rows.find('\n', row + 1) - row - 1);
  EXPECT_NE(first.find(",2,"), std::string::npos) << rows;
  EXPECT_EQ(std::count(first.begin(), first.end(), ','), 5) << rows;
  std::error_code ec;
  fs::remove_all(root, ec);
}

}  // namespace
