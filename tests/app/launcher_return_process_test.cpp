// Back to the launcher from a running game, in the real program on the
// test's Xvfb: the launcher (RIR_SCRIPT) presses PLAY, the demo disc boots in
// a shown window, and keys pressed through XTest on that window - F10,
// Ctrl+L ("Open launcher"), or the in-game menu's "Return to launcher"
// accepted twice - tear the game session down and run the launcher again in
// the same process; its PLAY boots the game once more, and the process still
// ends with status 0 on SIGTERM.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "app_fixture.h"
#include "support/child_process.h"
#include "support/launcher_run.h"
#include "support/trace_text.h"
#include "support/x11_find_window.h"
#include "support/xvfb_server.h"

namespace kelvantor::apptest {
namespace {

using kelvantor::test::ChildOptions;
using kelvantor::test::ChildProcess;
using kelvantor::test::occurrences_of;
using kelvantor::test::LauncherRun;
using std::chrono::seconds;

constexpr const char *kGameTitle = "Launcher Return";
constexpr const char *kHello = "tty: Hello from the Kelvantor demo disc\n";
constexpr const char *kScriptLine = "[dbg] script: ";

// One key as XTest presses it: the key, with Control held when `ctrl`.
struct Press {
  KeySym key;
  bool ctrl;
};

// Waits until the window titled `title` is shown (bounded), gives it the
// focus and presses the keys in order on it. False when no window showed.
bool press_on_window(const std::string &display, const char *title, const std::vector<Press> &keys) {
  Display *dpy = XOpenDisplay(display.c_str());
  if (!dpy) return false;
  Window win = 0;
  const auto end = std::chrono::steady_clock::now() + seconds(30);
  while (std::chrono::steady_clock::now() < end) {
    win = kelvantor::test::x11_find_window(dpy, DefaultRootWindow(dpy), title);
    XWindowAttributes attr{};
    if (win && XGetWindowAttributes(dpy, win, &attr) && attr.map_state == IsViewable) break;
    win = 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (win) {
    XSetInputFocus(dpy, win, RevertToParent, CurrentTime);
    XSync(dpy, False);
    const KeyCode ctrl = XKeysymToKeycode(dpy, XK_Control_L);
    for (const Press &p : keys) {
      const KeyCode code = XKeysymToKeycode(dpy, p.key);
      if (p.ctrl) XTestFakeKeyEvent(dpy, ctrl, True, CurrentTime);
      XTestFakeKeyEvent(dpy, code, True, CurrentTime);
      XTestFakeKeyEvent(dpy, code, False, CurrentTime);
      if (p.ctrl) XTestFakeKeyEvent(dpy, ctrl, False, CurrentTime);
      XSync(dpy, False);
      // Paced as a player presses, a few frames apart: the game drains its
      // input once a frame, and the in-game menu misses steps that arrive in
      // the drain that opens it.
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  }
  XCloseDisplay(dpy);
  return win != 0;
}

class LauncherReturnProcess : public TempTree {
 protected:
  void SetUp() override {
    TempTree::SetUp();
    install_program_with_demo_disc(root(), "demo.cue");
  }
};

TEST_F(LauncherReturnProcess, HotkeysAndTheMenuEntryGoBackToTheLauncherAndPlayStartsTheGameAgain) {
  struct Row {
    const char *name;
    const char *renderer;
    bool menu;
    std::vector<Press> keys;
  };
  // The in-game menu (OpenGL): F1 opens it on its sections (Display, Audio,
  // System, ...); System's third item is "Return to launcher", which takes a
  // second accept.
  const Row rows[] = {
      {"F10", "software", false, {{XK_F10, false}}},
      {"Ctrl+L", "software", false, {{XK_l, true}}},
      {"menu entry",
       "opengl",
       true,
       {{XK_F1, false},
        {XK_Down, false},
        {XK_Down, false},
        {XK_Return, false},
        {XK_Down, false},
        {XK_Down, false},
        {XK_Return, false},
        {XK_Return, false}}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    LauncherRun run;
    run.program = root() / "kelvantor";
    run.args = {"--disc",         "discs/demo.cue",        "--memcard-dir", (root() / "cards").string(),
                "--window-title", kGameTitle,              "--renderer",    row.renderer};
    run.cwd = root();
    // The same script drives every launcher run of the process: PLAY.
    run.script = std::string("size:1280x800;wait:2;click:") + kRest1280 + ";wait:2;click:" + kPlay1280 +
                 ";wait:100000";
    run.dialog_folder = root() / "programs";
    // The game window is shown: XTest types into it.
    run.env = {{"RIR_FORCE_USABLE_BOUNDS", "4000x3000"}, {"PSX_HIDDEN_WINDOW", "\x01"}};
    std::vector<std::string> argv;
    ChildOptions options;
    std::string error;
    ASSERT_TRUE(kelvantor::test::launcher_run_plan(run, &argv, &options, &error)) << error;
    int status = -1;
    std::string err;
    {
      ChildProcess child(argv, options);
      ASSERT_TRUE(child.started());
      ASSERT_TRUE(child.wait_for_line(kHello, seconds(120))) << child.err();
      EXPECT_EQ(occurrences_of(child.err(), kScriptLine), 1u);
      ASSERT_TRUE(press_on_window(options.set_env["DISPLAY"], kGameTitle, row.keys)) << "no game window";
      // The launcher runs again (its script starts over) and PLAY boots the
      // game a second time.
      ASSERT_TRUE(child.wait_for_line(kScriptLine, seconds(60), 2)) << child.err();
      ASSERT_TRUE(child.wait_for_line(kHello, seconds(120), 2)) << child.err();
      status = child.stop(SIGTERM, seconds(30));
      err = child.err();
    }
    const std::string out = slurp(options.stdout_path);
    EXPECT_EQ(status, 0) << out << err;
    expect_in_order(err, {kScriptLine, kHello, kScriptLine, kHello});
    EXPECT_EQ(occurrences_of(err, kScriptLine), 2u) << err;
    expect_in_order(out, {"kelvantor: in-game menu -> frontend loop\n",
                          "kelvantor runtime: session left for the launcher at PC=0x",
                          "kelvantor: rematch from lobby (netplay=0)\n", "kelvantor runtime: loading BIOS from ",
                          " (rematch)\n"});
    EXPECT_EQ(out.find("launcher closed"), std::string::npos) << out;
    // The menu row went through the in-game menu, which each session
    // attaches anew; the hotkey rows had none.
    EXPECT_EQ(occurrences_of(out, "kelvantor: in-game menu ready (tarvic-ui)\n"), row.menu ? 2u : 0u) << out;
  }
}

}  // namespace
}  // namespace kelvantor::apptest
