// Mod input in the real program: a hidden window on the test's own Xvfb, the
// pad-echo guest on its own disc, and the plugin "test.pad" preloaded and
// switched on by a package in a mods folder beside the program. The guest's
// TTY shows what reached the SIO frame by frame.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "plan_fixture.h"
#include "support/child_process.h"
#include "support/guest_symbols.h"
#include "support/machine_harness.h"
#include "support/own_program.h"
#include "support/xvfb_server.h"

// Xlib last: its macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "support/x11_find_window.h"

namespace fs = std::filesystem;
using kelvantor::modtest::kBuild;
using kelvantor::modtest::kLimit;
using kelvantor::modtest::spit;
using kelvantor::test::ChildOptions;
using kelvantor::test::ChildProcess;

namespace {


struct PadLine {
  unsigned id, word;
  int frame;
};

// The guest's "pad: id=.. w=.. f=.." lines in order.
std::vector<PadLine> pad_lines(const std::string &err) {
  std::vector<PadLine> out;
  static const std::regex line(
      "tty: pad: id=([0-9a-f]+) w=([0-9a-f]+) f=([0-9]+)\n");
  for (auto it = std::sregex_iterator(err.begin(), err.end(), line);
       it != std::sregex_iterator(); ++it)
    out.push_back({static_cast<unsigned>(std::stoul((*it)[1], nullptr, 16)),
                   static_cast<unsigned>(std::stoul((*it)[2], nullptr, 16)),
                   std::stoi((*it)[3])});
  return out;
}

class ModPadInputSession : public ::testing::Test {
protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("kv_pad_input_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "cards");
    fs::create_directories(dir_ / "bios");
    fs::create_symlink(kBuild / "bios" / "openbios.bin",
                       dir_ / "bios" / "openbios.bin");
    // The program itself in the folder (it looks for keybinds.ini and
    // config.ini beside /proc/self/exe).
    kelvantor::test::own_program_in(dir_);
    const auto symbols = kelvantor::test::guest_elf_symbols(
        (kBuild / "guest" / "mod_pad_echo.elf").string());
    ASSERT_TRUE(symbols.count("_start"));
    char entry[16];
    std::snprintf(entry, sizeof entry, "0x%08X", symbols.at("_start"));
    spit(dir_ / "game.toml",
         std::string("[game]\nname = \"Pad echo\"\nexe = \"PADECHO.EXE\"\n"
                     "load_address = \"0x80010000\"\nentry_pc = \"") +
             entry +
             "\"\ntext_size = \"0x1000\"\nstack_base = \"0x801FFFF0\"\n\n"
             "[recompiler]\nseeds = \"seeds.txt\"\n");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  // The package that switches on the plugin `id`.
  void package(const std::string &id) {
    spit(dir_ / "mods" / "installed" / "kv.input" / "1.0.0" / "manifest.toml",
         "format_version = 11\nid = \"kv.input\"\nversion = \"1.0.0\"\nname = "
         "\"Input\"\n[[target]]\n"
         "game_id = \"*\"\n[[feature]]\nid = \"main\"\nname = "
         "\"Main\"\ndefault_enabled = true\n"
         "[[plugin]]\nfeature = \"main\"\nid = \"" +
             id + "\"\n");
  }
  ChildOptions options(const std::string &display, const char *plugin) const {
    ChildOptions o;
    o.cwd = dir_;
    o.stdout_path = dir_ / "stdout.txt";
    o.drop_env_prefixes = {"PSX_",    "KELVANTOR_",      "TARVIC_",
                           "DISPLAY", "WAYLAND_DISPLAY", "LD_PRELOAD"};
    o.set_env = {{"DISPLAY", display},
                 {"SDL_VIDEO_DRIVER", "x11"},
                 {"SDL_VIDEODRIVER", "x11"},
                 {"SDL_AUDIO_DRIVER", "dummy"},
                 {"PSX_NO_LAUNCHER", "1"},
                 {"PSX_HLE_SCHEDULER", "1"},
                 {"PSX_EXIT_AFTER_MS", "200000"},
                 {"LD_PRELOAD", plugin}};
    return o;
  }
  std::vector<std::string> args() const {
    return {(dir_ / "kelvantor").string(),
            "--hidden-window",
            "--renderer",
            "software",
            "--bios",
            (dir_ / "bios" / "openbios.bin").string(),
            "--disc",
            kelvantor::test::test_disc_image("mod_pad_echo"),
            "--memcard-dir",
            (dir_ / "cards").string(),
            "--game",
            (dir_ / "game.toml").string()};
  }
  fs::path dir_;
};

} // namespace

TEST_F(ModPadInputSession,
       SourceReleaseSwapRejectedDescriptorAndWrongTypeReachTheGuest) {
  std::string error;
  const std::string display = kelvantor::test::shared_xvfb_for_children(&error);
  ASSERT_FALSE(display.empty()) << error;
  package("test.pad");
  ChildProcess child(args(), options(display, KELVANTOR_PAD_PLUGIN));
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.wait_for_line("pad plugin: wrong type 1\n", kLimit))
      << child.err();
  ASSERT_TRUE(child.wait_for_line("returned an invalid frame",
                                  std::chrono::seconds(30)))
      << child.err();
  // The wrong-type transform's neutral frame follows the Circle of the swap:
  // read on until the guest has shown it.
  const auto shown = [&] {
    const std::vector<PadLine> lines = pad_lines(child.err());
    return !lines.empty() && lines.back().word == 0xFFFF && lines.size() >= 2 &&
           lines[lines.size() - 2].word == 0xDFFF;
  };
  for (int i = 0; i < 150 && !shown(); ++i)
    child.wait_for_line("tty: pad: id=", std::chrono::milliseconds(200));
  child.stop(SIGTERM, std::chrono::seconds(30));
  const std::string err = child.err();
  EXPECT_NE(err.find("pad plugin: registered 1\n"), std::string::npos) << err;
  EXPECT_NE(err.find("pad plugin: source 1\n"), std::string::npos) << err;
  EXPECT_NE(err.find("pad plugin: removed 1 after 11 samples\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("pad plugin: swap 1\n"), std::string::npos) << err;
  EXPECT_NE(err.find("pad plugin: rejected descriptor 0\n"), std::string::npos)
      << err;
  // The rejected descriptor is named with its fields.
  EXPECT_NE(err.find("allowed_types 0x2, initial_type 0\n"), std::string::npos)
      << err;
  EXPECT_NE(err.find("returned an invalid frame (struct_size 40, type 1,"),
            std::string::npos)
      << err;

  const std::vector<PadLine> lines = pad_lines(err);
  // The first line after `from` whose word is not `word`.
  const auto next_other = [&](size_t from, unsigned word) {
    while (from < lines.size() && lines[from].word == word)
      ++from;
    return from;
  };
  const auto next_is = [&](size_t from, unsigned word) {
    while (from < lines.size() && lines[from].word != word)
      ++from;
    return from;
  };
  // Cross held from the source, as a digital pad, for exactly 11 frames; the
  // release frame and local input are both neutral.
  const size_t cross = next_is(0, 0xBFFF);
  ASSERT_LT(cross, lines.size()) << err;
  EXPECT_EQ(lines[cross].id, 0x41u);
  const size_t released = next_other(cross, 0xBFFF);
  ASSERT_LT(released, lines.size()) << err;
  EXPECT_EQ(lines[released].word, 0xFFFFu) << err;
  EXPECT_EQ(lines[released].frame - lines[cross].frame, 11) << err;
  // Then Cross again through the swap: the guest sees Circle and never Cross,
  // and the rejected descriptor leaves the swap in place until the
  // wrong-type transform turns the frame neutral.
  const size_t circle = next_is(released, 0xDFFF);
  ASSERT_LT(circle, lines.size()) << err;
  EXPECT_EQ(lines[circle].id, 0x41u);
  const size_t neutral = next_other(circle, 0xDFFF);
  ASSERT_LT(neutral, lines.size()) << err;
  EXPECT_EQ(lines[neutral].word, 0xFFFFu) << err;
  EXPECT_EQ(lines[neutral].id, 0x41u)
      << "neutral output keeps the frame's type";
  EXPECT_GE(lines[neutral].frame - lines[circle].frame, 35)
      << "the swap stays past the rejected descriptor: " << err;
  for (size_t i = released; i < lines.size(); ++i)
    EXPECT_NE(lines[i].word, 0xBFFFu) << "frame " << lines[i].frame;
}

namespace {

using kelvantor::test::x11_find_window;

size_t count_of(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + what.size()))
    ++n;
  return n;
}

} // namespace

// XTest on the test's own Xvfb, SDL's x11 driver, a mapped window: the click
// captures for the mod and never reaches the guest as the Cross that Mouse1
// is bound to; motion and the wheel reach the mod; the Escape that releases
// fires no hotkey (it is the capture-mark key here, and fires it once the
// capture is gone). Then the driver refuses the capture: the notice shows
// once and the clicks still stay off the pad.
TEST_F(ModPadInputSession, XTestClickMotionWheelAndEscapeReachOnlyTheMod) {
  std::string error;
  const std::string display = kelvantor::test::shared_xvfb_for_children(&error);
  ASSERT_FALSE(display.empty()) << error;
  package("test.mouse");
  spit(dir_ / "keybinds.ini", "[player1]\ncross = X, Mouse1\n");
  spit(dir_ / "config.ini", "[KeyMap]\nCaptureMark = Escape\n");
  std::vector<std::string> argv = args();
  argv.erase(argv.begin() + 1); // a mapped window
  ChildProcess child(argv, options(display, KELVANTOR_MOUSE_PLUGIN));
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.wait_for_line("tty: echo: ready\n", kLimit)) << child.err();
  ASSERT_TRUE(child.wait_for_line("tty: pad: id=73", std::chrono::seconds(60)))
      << "the override presents an analog pad: " << child.err();

  Display *dpy = XOpenDisplay(display.c_str());
  ASSERT_NE(dpy, nullptr);
  Window win = 0;
  XWindowAttributes attr{};
  for (int i = 0; i < 200; ++i) {
    if (!win)
      win = x11_find_window(dpy, DefaultRootWindow(dpy), "Halcyra");
    if (win && XGetWindowAttributes(dpy, win, &attr) &&
        attr.map_state == IsViewable)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_NE(win, 0u) << "no window titled Halcyra";
  ASSERT_EQ(attr.map_state, IsViewable);
  // The window takes the focus as a window manager would give it, and the
  // pointer goes to its middle.
  XSetInputFocus(dpy, win, RevertToParent, CurrentTime);
  int cx = 0, cy = 0;
  Window child_win = 0;
  XTranslateCoordinates(dpy, win, DefaultRootWindow(dpy), attr.width / 2,
                        attr.height / 2, &cx, &cy, &child_win);
  XTestFakeMotionEvent(dpy, -1, cx, cy, CurrentTime);
  XSync(dpy, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto click = [&] {
    XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
    XFlush(dpy);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
    XFlush(dpy);
  };
  // Once the policy is ready one click captures.
  ASSERT_TRUE(child.wait_for_line("mouse plugin: gate asked\n",
                                  std::chrono::seconds(30)))
      << child.err();
  click();
  ASSERT_TRUE(child.wait_for_line("mouse plugin: event 1 ",
                                  std::chrono::seconds(10)))
      << child.err();
  // Motion and the wheel while captured.
  bool moved = false;
  for (int attempt = 0; attempt < 10 && !moved; ++attempt) {
    XTestFakeRelativeMotionEvent(dpy, 12, 7, CurrentTime);
    XFlush(dpy);
    moved = child.wait_for_line("mouse plugin: event 2 ",
                                std::chrono::milliseconds(500));
  }
  EXPECT_TRUE(moved) << child.err();
  bool wheeled = false;
  for (int attempt = 0; attempt < 10 && !wheeled; ++attempt) {
    XTestFakeButtonEvent(dpy, 4, True, CurrentTime);
    XTestFakeButtonEvent(dpy, 4, False, CurrentTime);
    XFlush(dpy);
    wheeled = child.wait_for_line("mouse plugin: event 5 ",
                                  std::chrono::milliseconds(500));
  }
  EXPECT_TRUE(wheeled) << child.err();
  // Escape releases the capture.
  const KeyCode escape = XKeysymToKeycode(dpy, XK_Escape);
  XTestFakeKeyEvent(dpy, escape, True, CurrentTime);
  XFlush(dpy);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  XTestFakeKeyEvent(dpy, escape, False, CurrentTime);
  XFlush(dpy);
  ASSERT_TRUE(child.wait_for_line("mouse plugin: refusing captures\n",
                                  std::chrono::seconds(10)))
      << child.err();
  // Two clicks the driver refuses: one notice.
  XTestFakeMotionEvent(dpy, -1, cx, cy, CurrentTime);
  XFlush(dpy);
  const auto wait_count = [&](const std::string &what, size_t n) {
    for (int i = 0; i < 100 && count_of(child.err(), what) < n; ++i)
      child.wait_for_line("\x01never\x01", std::chrono::milliseconds(100));
    return count_of(child.err(), what) >= n;
  };
  click();
  ASSERT_TRUE(wait_count("mouse plugin: capture refused\n", 1)) << child.err();
  EXPECT_TRUE(child.wait_for_line(
      "mouse plugin: toast Mouse capture failed; native controls remain "
      "active\n",
      std::chrono::seconds(10)))
      << child.err();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  click();
  EXPECT_TRUE(wait_count("mouse plugin: capture refused\n", 2)) << child.err();
  // Each refusal resets the policy.
  EXPECT_TRUE(wait_count("capture refused\nmouse plugin: event 0 ", 2))
      << child.err();
  // Escape without a capture is the capture-mark key again.
  XTestFakeKeyEvent(dpy, escape, True, CurrentTime);
  XTestFakeKeyEvent(dpy, escape, False, CurrentTime);
  XFlush(dpy);
  EXPECT_TRUE(child.wait_for_line("mouse plugin: toast Capture mark",
                                  std::chrono::seconds(10)))
      << child.err();
  // The guest reads its pad for a while after the last click.
  for (int i = 0; i < 10; ++i)
    child.wait_for_line("\x01never\x01", std::chrono::milliseconds(100));
  XCloseDisplay(dpy);
  child.stop(SIGTERM, std::chrono::seconds(30));
  const std::string err = child.err();
  EXPECT_NE(err.find("mouse plugin: analog 1\n"), std::string::npos) << err;
  EXPECT_NE(err.find("mouse plugin: policy 1\n"), std::string::npos) << err;
  EXPECT_NE(err.find("mouse plugin: persistent 1\n"), std::string::npos)
      << err;
  // The capture's reset event follows the Escape; the mod saw motion with
  // its direction.
  const size_t capture_at = err.find("mouse plugin: event 1 ");
  ASSERT_NE(capture_at, std::string::npos);
  EXPECT_NE(err.find("mouse plugin: event 0 ", capture_at), std::string::npos)
      << err;
  EXPECT_NE(err.find("mouse plugin: event 5 x=0.0 y=1.0\n"), std::string::npos)
      << err;
  EXPECT_EQ(count_of(err, "mouse plugin: toast Mouse capture failed"), 1u)
      << err;
  // Only the last Escape, after the refusals, fired the hotkey.
  EXPECT_EQ(count_of(err, "mouse plugin: toast Capture mark"), 1u)
      << "the capture's Escape fired a hotkey: " << err;
  EXPECT_GT(err.find("mouse plugin: toast Capture mark"),
            err.rfind("mouse plugin: capture refused\n"))
      << err;
  const std::vector<PadLine> lines = pad_lines(err);
  ASSERT_FALSE(lines.empty()) << err;
  for (const PadLine &line : lines)
    EXPECT_NE(line.word & 0x4000u, 0u)
        << "the guest saw Cross at frame " << line.frame << ": " << err;
}
