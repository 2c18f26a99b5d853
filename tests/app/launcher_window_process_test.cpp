// The real program's launcher window in a temporary installation
// (game.toml and the bundled open BIOS, no sidecars) on the test's Xvfb,
// scripted through RIR_SCRIPT at 1280 x 800: the home view against its
// goldens, PLAY showing "Launching..." and then the demo disc booting, the
// smoke-frame limit and the window manager's close ending the launcher,
// binding capture writing the keyboard file; a context the driver cannot
// give leaves the start unchanged; with no disc and no dialog program, the
// built-in browser chooses the demo disc and the panel verifies it; SIGTERM
// and SIGINT close it with its settings saved; the renderer, internal
// resolution and window size chosen in it are the game's.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <csignal>
#include <fstream>
#include <regex>
#include <thread>

#include "app_fixture.h"
#include "support/image_hash.h"
#include "support/launcher_run.h"
#include "support/x11_find_window.h"
#include "support/xvfb_server.h"

// Xlib last: its macros would otherwise rename words in the headers above.
#include <X11/Xlib.h>
#pragma push_macro("None")
#pragma push_macro("Bool")
#pragma push_macro("Status")
#undef None
#undef Bool
#undef Status

namespace kelvantor::apptest {
namespace {

using kelvantor::test::image_hash_distance;
using kelvantor::test::image_hash_file;
using kelvantor::test::image_hash_matches;
using kelvantor::test::ImageHash;
using kelvantor::test::launcher_run;
using kelvantor::test::LauncherRun;
using kelvantor::test::LauncherRunResult;
namespace fs = std::filesystem;

// The game panel's "Browse For Disc" with no disc chosen, and in the built-in
// browser's modal: the end of the folder field, the second row of the
// listing and "Use selected file".
constexpr const char *kBrowseForDisc = "223,521";
constexpr const char *kFolderFieldEnd = "850,241";
constexpr const char *kSecondRow = "360,363";
constexpr const char *kUseSelectedFile = "394,685";
// The settings view's Display tab: the internal-resolution combo, the left
// card's "Advanced" header and, once it is open, the renderer combo.
constexpr const char *kInternalResolution1280 = "352,453";
constexpr const char *kDisplayAdvanced1280 = "150,547";
constexpr const char *kRenderer1280 = "352,589";

class LauncherWindowProcess : public TempTree {
 protected:
  void SetUp() override {
    TempTree::SetUp();
    // The demo disc in the installation, answered by the dialog with a path
    // relative to the run's folder, so that the page's text is the same for
    // every build folder.
    kelvantor::apptest::install_program_with_demo_disc(root(), "demo.cue");
    disc_ = "discs/demo.cue";
  }

  LauncherRunResult run(const std::string &script, std::vector<std::string> args = {},
                        std::map<std::string, std::string> env = {}) {
    LauncherRun r;
    r.program = root() / "kelvantor";
    args.push_back("--memcard-dir");
    args.push_back((root() / "cards").string());
    r.args = args;
    r.cwd = root();
    r.script = script;
    r.dialog_folder = root() / "programs";
    env.emplace("RIR_FORCE_USABLE_BOUNDS", "4000x3000");
    env.emplace("PSX_EXIT_AFTER_MS", "8000");
    r.env = env;
    return launcher_run(r);
  }
  std::string shot(const char *name) const { return (root() / name).string(); }

  std::string disc_;
};

TEST_F(LauncherWindowProcess, PlayShowsLaunchingThenTheDemoBoots) {
  // "Launching" shows for the frame PLAY is released in and the next one;
  // the script's click releases in its third frame, so the shot comes one
  // frame later.
  const std::string script = std::string("size:1280x800;wait:2;click:") + kRest1280 +
                             ";wait:2;shot:" + shot("disc.png") + ";click:" + kPlay1280 +
                             ";wait:1;shot:" + shot("launching.png") + ";wait:120";
  const LauncherRunResult r = run(script, {"--disc", disc_}, {{"RIR_BOOT_TIMING", "1"}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  expect_in_order(r.err,
                  {"tui:backend_run:begin\n", "tui:imgui_gl_ready\n", "tui:textures_loaded\n", "tui:fonts_built\n",
                   "tui:first_swap\n", "tui:action_requested\n", "tui:input_closed\n", "tui:backend_closed\n"});
  expect_in_order(
      r.err, {"[dbg] shot -> " + shot("disc.png") + " (1280x800)\n",
              "[dbg] shot -> " + shot("launching.png") + " (1280x800)\n", "tty: Hello from the Kelvantor demo disc\n"});
  std::string why;
  EXPECT_TRUE(
      image_hash_matches(shot("disc.png"), (kLauncherGolden / "home_1280_disc.dhash").string(), kShotTolerance, &why))
      << why;
  EXPECT_TRUE(image_hash_matches(shot("launching.png"), (kLauncherGolden / "home_1280_launching.dhash").string(),
                                 kShotTolerance, &why))
      << why;
  // The launching shot differs from the page before only by the button.
  ImageHash before, after;
  std::string error;
  ASSERT_TRUE(image_hash_file(shot("disc.png"), &before, &error)) << error;
  ASSERT_TRUE(image_hash_file(shot("launching.png"), &after, &error)) << error;
  const int moved = image_hash_distance(before, after);
  EXPECT_GT(moved, 0);
  EXPECT_LT(moved, 3 * kShotTolerance);
}

TEST_F(LauncherWindowProcess, HomeViewAtBothWidthsMatchesItsGoldens) {
  const std::string script = std::string("size:819x800;wait:2;click:") + "400,600" +
                             ";wait:2;shot:" + shot("narrow.png") + ";size:1280x800;wait:2;click:" + kRest1280 +
                             ";wait:2;shot:" + shot("wide.png") + ";quit";
  const LauncherRunResult r = run(script);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("kelvantor: launcher closed; exiting.\n"), std::string::npos) << r.out;
  std::string why;
  EXPECT_TRUE(
      image_hash_matches(shot("narrow.png"), (kLauncherGolden / "home_819.dhash").string(), kShotTolerance, &why))
      << why;
  EXPECT_TRUE(
      image_hash_matches(shot("wide.png"), (kLauncherGolden / "home_1280.dhash").string(), kShotTolerance, &why))
      << why;
}

TEST_F(LauncherWindowProcess, BuiltInBrowserChoosesTheDiscAndPlayStartsIt) {
  // No dialog program on PATH: the desktop dialog fails and the built-in
  // browser opens on HOME (relative, so the page's text is the same for
  // every build folder); the folder is typed after it and Enter lists it.
  fs::create_directories(root() / "home");
  const std::string script =
      std::string("size:1280x800;wait:3;click:") + kBrowseForDisc + ";wait:3;click:" + kFolderFieldEnd +
      ";wait:2;text:/../discs;wait:1;key:Return;wait:3;shot:" + shot("browser.png") + ";click:" + kSecondRow +
      ";wait:2;click:" + kUseSelectedFile + ";wait:3;click:" + kRest1280 + ";wait:3;shot:" + shot("verified.png") +
      ";click:" + kPlay1280 + ";wait:120";
  const LauncherRunResult r =
      run(script, {}, {{"HOME", "home"}, {"TARVIC_DISC_HINT", "\x01"}, {"TARVIC_APPIMAGE_PATH", "\x01"}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  expect_in_order(
      r.err, {"[dbg] shot -> " + shot("browser.png") + " (1280x800)\n",
              "[dbg] shot -> " + shot("verified.png") + " (1280x800)\n", "tty: Hello from the Kelvantor demo disc\n"});
  std::string why;
  EXPECT_TRUE(
      image_hash_matches(shot("browser.png"), (kLauncherGolden / "browser_1280.dhash").string(), kShotTolerance, &why))
      << why;
  EXPECT_TRUE(image_hash_matches(shot("verified.png"), (kLauncherGolden / "home_1280_verified.dhash").string(),
                                 kShotTolerance, &why))
      << why;
}

TEST_F(LauncherWindowProcess, SmokeFramesEndTheLauncherClosed) {
  // No script: only the frame limit ends the launcher; with a disc chosen
  // the session still does not start.
  const LauncherRunResult r = run("", {"--disc", disc_}, {{"RIR_SMOKE_FRAMES", "3"}, {"RIR_SCRIPT", "\x01"}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("kelvantor: launcher closed; exiting.\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("tty: "), std::string::npos) << r.err;
}

TEST_F(LauncherWindowProcess, CaptureBindsCrossToTheKeyPressed) {
  write("keybinds.ini", "[player1]\ncross     = Z\n");
  const LauncherRunResult r = run("capbtn:6;key:x;quit");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string text = slurp(root() / "keybinds.ini");
  const size_t player1 = text.find("[player1]\n"), player2 = text.find("[player2]");
  ASSERT_NE(player1, std::string::npos) << text;
  const std::string section = text.substr(player1, player2 == std::string::npos ? player2 : player2 - player1);
  EXPECT_NE(section.find("cross     = X\n"), std::string::npos) << text;
  EXPECT_EQ(section.find("cross     = Z\n"), std::string::npos) << text;
}

// Sends WM_DELETE_WINDOW to the first top-level window named `title` on the
// display, once it exists; false when none appeared within the limit.
bool close_through_window_manager(const std::string &display, const char *title, std::chrono::seconds limit) {
  Display *dpy = XOpenDisplay(display.c_str());
  if (!dpy) return false;
  const Atom protocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
  const Atom del = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
  const auto until = std::chrono::steady_clock::now() + limit;
  bool sent = false;
  while (!sent && std::chrono::steady_clock::now() < until) {
    Window root_ret = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(dpy, DefaultRootWindow(dpy), &root_ret, &parent, &children, &count)) {
      for (unsigned i = 0; i < count && !sent; ++i) {
        char *name = nullptr;
        if (XFetchName(dpy, children[i], &name) && name) {
          if (std::strcmp(name, title) == 0) {
            XEvent ev{};
            ev.xclient.type = ClientMessage;
            ev.xclient.window = children[i];
            ev.xclient.message_type = protocols;
            ev.xclient.format = 32;
            ev.xclient.data.l[0] = static_cast<long>(del);
            ev.xclient.data.l[1] = CurrentTime;
            XSendEvent(dpy, children[i], False, NoEventMask, &ev);
            XFlush(dpy);
            sent = true;
          }
          XFree(name);
        }
      }
      if (children) XFree(children);
    }
    if (!sent) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  XCloseDisplay(dpy);
  return sent;
}

TEST_F(LauncherWindowProcess, WindowManagerCloseEndsTheLauncherClosed) {
  std::string error;
  const std::string display = kelvantor::test::shared_xvfb_for_children(&error);
  ASSERT_FALSE(display.empty()) << error;
  std::atomic<bool> sent{false};
  // The script keeps the launcher open far longer than the close takes.
  std::thread closer(
      [&] { sent = close_through_window_manager(display, "Test Title - Launcher", std::chrono::seconds(60)); });
  const LauncherRunResult r = run("wait:100000", {"--disc", disc_});
  closer.join();
  ASSERT_TRUE(sent.load()) << "no launcher window appeared\n" << r.err;
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("kelvantor: launcher closed; exiting.\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("tty: "), std::string::npos) << r.err;
}

// SIGTERM and SIGINT end the launcher as a close does: the loop ends, the
// choices made in the window are saved to settings.toml (through a temporary
// file renamed over it, none left behind) and the status is 0; no game starts.
TEST_F(LauncherWindowProcess, TermAndIntSignalsCloseTheLauncherAndKeepItsSettings) {
  struct Row {
    int signal;
    const char *origin;
  };
  for (const Row &row : {Row{SIGTERM, "signal_sigterm"}, Row{SIGINT, "signal_sigint"}}) {
    SCOPED_TRACE(row.origin);
    fs::remove(root() / "settings.toml");
    fs::remove(root() / "psx_last_run_report.json");
    const std::string ready = shot((std::string(row.origin) + ".png").c_str());
    // The window size steps from its default 1280 to 1600 wide: a choice only
    // the save at the window's end writes.
    LauncherRun r;
    r.program = root() / "kelvantor";
    r.args = {"--disc", disc_, "--memcard-dir", (root() / "cards").string()};
    r.cwd = root();
    r.script = std::string("size:1280x800;wait:3;click:") + kRest1280 +
               ";wait:2;view:settings;wait:30;clickitem:Display;wait:30;clickitem:1280 \xC3\x97 960;wait:3;shot:" +
               ready + ";wait:100000";
    r.dialog_folder = root() / "programs";
    r.env = {{"RIR_FORCE_USABLE_BOUNDS", "4000x3000"}, {"PSX_EXIT_AFTER_MS", "8000"}};
    r.signal = row.signal;
    r.signal_after = "[dbg] shot -> " + ready;
    const LauncherRunResult out = launcher_run(r);
    ASSERT_EQ(out.status, 0) << out.out << out.err;
    EXPECT_EQ(out.err.find("[dbg] no item:"), std::string::npos) << out.err;
    EXPECT_NE(out.out.find("kelvantor: launcher closed; exiting.\n"), std::string::npos) << out.out;
    EXPECT_EQ(out.err.find("tty: "), std::string::npos) << "a game started:\n" << out.err;
    const std::string toml = slurp(root() / "settings.toml");
    EXPECT_TRUE(std::regex_search(toml, std::regex(R"((^|\n)window_width *= *1600\n)"))) << toml;
    for (const fs::directory_entry &e : fs::directory_iterator(root())) {
      const std::string name = e.path().filename().string();
      EXPECT_TRUE(name == "settings.toml" || name.find("settings.toml") == std::string::npos) << name;
    }
    const nlohmann::json report =
        nlohmann::json::parse(slurp(root() / "psx_last_run_report.json"), nullptr, false);
    EXPECT_EQ(report.value("exit_origin", ""), row.origin);
  }
}

// The game window's size as X reports it, once the window titled `title`
// appears (hidden or not), polled until `done` or the limit.
bool game_window_size(const std::string &display, const char *title, const std::atomic<bool> &done,
                      std::chrono::seconds limit, int *w, int *h) {
  Display *dpy = XOpenDisplay(display.c_str());
  if (!dpy) return false;
  bool seen = false;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!seen && !done.load() && std::chrono::steady_clock::now() < end) {
    if (const Window win = kelvantor::test::x11_find_window(dpy, DefaultRootWindow(dpy), title)) {
      XWindowAttributes attr{};
      if (XGetWindowAttributes(dpy, win, &attr)) {
        *w = attr.width;
        *h = attr.height;
        seen = true;
      }
    }
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  XCloseDisplay(dpy);
  return seen;
}

// The launcher's renderer, internal-resolution and window-size choices are
// the session's: from a settings file that names software at 1920 wide, the
// player picks 960 wide, 2x and OpenGL, then PLAY: the game window is
// 960 x 720, the session draws through OpenGL at 2x, and settings.toml and
// the mod state keep the choices.
TEST_F(LauncherWindowProcess, DisplayChoicesReachTheGameAndAreKept) {
  std::string error;
  const std::string display = kelvantor::test::shared_xvfb_for_children(&error);
  ASSERT_FALSE(display.empty()) << error;
  write("settings.toml", "[video]\nrenderer = \"software\"\nwindow_width = 1920\n");
  // The bundled enhancements, the internal-resolution one switched on.
  fs::create_directories(root() / "mods");
  fs::copy(fs::path(KELVANTOR_BINARY_DIR) / "mods/bundled", root() / "mods/bundled", fs::copy_options::recursive);
  write("mods/state.toml",
        "format_version = 2\n\n[[package]]\nid = \"psx.enhancement.internal-resolution\"\n\n[[feature]]\n"
        "package_id = \"psx.enhancement.internal-resolution\"\nid = \"internal-resolution\"\nenabled = true\n");
  // The window size steps from 1920 to 960; the combos show no label of
  // their own, so they are clicked where they lie.
  const std::string script = std::string("size:1280x800;wait:3;click:") + kRest1280 +
                             ";wait:2;view:settings;wait:30;clickitem:Display;wait:30;clickitem:1920 \xC3\x97 1440;"
                             "wait:5;click:" + kInternalResolution1280 + ";wait:10;clickitem:2x;wait:10;click:" +
                             kDisplayAdvanced1280 + ";wait:10;click:" + kRenderer1280 +
                             ";wait:10;clickitem:OpenGL (Recommended);wait:10;click:" + kPlay1280 + ";wait:100000";
  std::atomic<bool> done{false};
  int w = 0, h = 0;
  bool seen = false;
  std::thread watcher([&] { seen = game_window_size(display, "Launcher Choice", done, std::chrono::seconds(90), &w, &h); });
  const LauncherRunResult r = run(script, {"--disc", disc_, "--window-title", "Launcher Choice"});
  done = true;
  watcher.join();
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err.find("[dbg] no item:"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("tty: Hello from the Kelvantor demo disc\n"), std::string::npos) << r.err;
  ASSERT_TRUE(seen) << "no game window";
  EXPECT_EQ(w, 960);
  EXPECT_EQ(h, 720);
  // The launcher's 2x counts from the start: the window opens at that scale.
  expect_in_order(r.out, {"kelvantor: renderer backend requested: opengl\n",
                          "kelvantor: host enhancements: Internal Resolution 2x\n",
                          "kelvantor: internal resolution 2x (reference 240 lines): 2x requested\n",
                          "kelvantor: GL GPU pipeline ready (internal scale 2x"});
  const std::string toml = slurp(root() / "settings.toml");
  EXPECT_TRUE(std::regex_search(toml, std::regex(R"((^|\n)renderer *= *"opengl"\n)"))) << toml;
  EXPECT_TRUE(std::regex_search(toml, std::regex(R"((^|\n)window_width *= *960\n)"))) << toml;
  const std::string mods = slurp(root() / "mods/state.toml");
  EXPECT_TRUE(std::regex_search(mods, std::regex(R"("resolution" *= *"2x")"))) << mods;
}

TEST_F(LauncherWindowProcess, NoOpenGl33ContextStartsWithUnchangedSettings) {
  const LauncherRunResult r =
      run("quit", {"--disc", disc_}, {{"MESA_GL_VERSION_OVERRIDE", "3.0"}, {"PSX_EXIT_AFTER_MS", "4000"}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("[launcher] SDL_GL_CreateContext failed: "), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("[dbg] script"), std::string::npos);
  EXPECT_NE(r.err.find("tty: Hello from the Kelvantor demo disc\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("launcher closed"), std::string::npos);
}

}  // namespace
}  // namespace kelvantor::apptest

// Xlib's macros back for whatever is compiled after this file.
#pragma pop_macro("Status")
#pragma pop_macro("Bool")
#pragma pop_macro("None")
