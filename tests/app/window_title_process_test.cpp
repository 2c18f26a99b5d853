// The real program in a hidden window on the test's own Xvfb: the game
// window's title is --window-title, else game.toml's [runtime] window_title,
// else "Halcyra" (never the title's name). The window is found by the
// program's pid, so windows of other tests on the shared server do not count.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "support/child_process.h"
#include "support/own_program.h"
#include "support/xvfb_server.h"

namespace kelvantor::apptest {
namespace {

namespace fs = std::filesystem;

// The _NET_WM_PID of `w`, 0 when it has none.
unsigned long window_pid(Display *dpy, Window w) {
  const Atom pid_atom = XInternAtom(dpy, "_NET_WM_PID", True);
  if (pid_atom == None) return 0;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char *data = nullptr;
  unsigned long pid = 0;
  if (XGetWindowProperty(dpy, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
          Success &&
      data) {
    if (type == XA_CARDINAL && format == 32 && count == 1) pid = *reinterpret_cast<unsigned long *>(data);
    XFree(data);
  }
  return pid;
}

// The WM_NAME of the first window under `w` that belongs to `pid` and has a
// name; false when there is none yet.
bool title_of(Display *dpy, Window w, unsigned long pid, std::string *title) {
  if (window_pid(dpy, w) == pid) {
    char *name = nullptr;
    if (XFetchName(dpy, w, &name) && name) {
      *title = name;
      XFree(name);
      return true;
    }
  }
  Window root = 0, parent = 0, *kids = nullptr;
  unsigned int n = 0;
  bool found = false;
  if (XQueryTree(dpy, w, &root, &parent, &kids, &n)) {
    for (unsigned int i = 0; i < n && !found; ++i) found = title_of(dpy, kids[i], pid, title);
    if (kids) XFree(kids);
  }
  return found;
}

class WindowTitle : public TempTree {
 protected:
  // Starts the program (run as <root>/kelvantor, so its folder is the test's
  // tree) in a hidden window and answers the title its window gets; "" when
  // no window came up while the program ran.
  std::string window_title(const std::vector<std::string> &extra) {
    std::string error;
    const std::string display = kelvantor::test::shared_xvfb_for_children(&error);
    EXPECT_FALSE(display.empty()) << error;
    if (display.empty()) return "";
    std::vector<std::string> argv{(root() / "kelvantor").string(),
                                  "--hidden-window",
                                  "--renderer",
                                  "software",
                                  "--bios",
                                  bios().string(),
                                  "--memcard-dir",
                                  (root() / "cards").string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    kelvantor::test::ChildProcess p(argv, {root(),
                                           root() / "stdout.txt",
                                           {{"DISPLAY", display},
                                            {"SDL_VIDEO_DRIVER", "x11"},
                                            {"SDL_VIDEODRIVER", "x11"},
                                            {"SDL_AUDIO_DRIVER", "dummy"},
                                            {"PSX_NO_LAUNCHER", "1"},
                                            {"PSX_EXIT_AFTER_MS", "60000"}},
                                           {"PSX_"}});
    EXPECT_TRUE(p.started());
    if (!p.started()) return "";
    Display *dpy = XOpenDisplay(display.c_str());
    EXPECT_NE(dpy, nullptr);
    if (!dpy) return "";
    std::string title;
    bool found = false;
    // Bounded: the program's own exit timer ends it after a minute.
    for (int i = 0; i < 1200 && !found; ++i) {
      found = title_of(dpy, DefaultRootWindow(dpy), static_cast<unsigned long>(p.pid()), &title);
      if (!found && p.wait_exit(std::chrono::milliseconds(50)) != -1) break;
    }
    XCloseDisplay(dpy);
    p.stop(SIGTERM, std::chrono::seconds(20));
    EXPECT_TRUE(found) << "no window of the program\n" << p.err();
    return found ? title : "";
  }

  void SetUp() override {
    TempTree::SetUp();
    // The bundled BIOS lives beside the program.
    fs::create_directories(root() / "bios");
    fs::copy_file(kBuild / "bios/openbios.bin", bios());
    kelvantor::test::own_program_in(root());
  }

  // The open BIOS built with the program and the demo disc, which plays
  // until the program is stopped.
  fs::path bios() const { return root() / "bios/openbios.bin"; }
  const fs::path disc_ = kBuild / "demo/demo.cue";
};

TEST_F(WindowTitle, CommandLineThenGameTomlThenTheDefault) {
  const std::string game = "disc = \"" + disc_.string() + "\"\n";
  const struct {
    const char *name;
    const char *file_title;  // null: no game.toml; "": no window_title line
    const char *cli;         // --window-title, null when not given
    const char *want;
  } rows[] = {
      {"no title file", nullptr, nullptr, "Halcyra"},
      {"no title file, command line", nullptr, "From The Command Line", "From The Command Line"},
      {"game.toml without the line", "", nullptr, "Halcyra"},
      {"game.toml's line", "Vigil of Ash", nullptr, "Vigil of Ash"},
      {"command line over game.toml", "Vigil of Ash", "From The Command Line", "From The Command Line"},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    std::error_code ec;
    fs::remove(root() / "game.toml", ec);
    if (r.file_title) {
      const std::string tables =
          *r.file_title ? std::string("[runtime]\nwindow_title = \"") + r.file_title + "\"\n" : std::string();
      write("game.toml", game_toml(game, tables));
    }
    std::vector<std::string> extra;
    if (!r.file_title) extra = {"--disc", disc_.string()};
    if (r.cli) extra.insert(extra.end(), {"--window-title", r.cli});
    EXPECT_EQ(window_title(extra), r.want);
  }
}

}  // namespace
}  // namespace kelvantor::apptest
