// The other consoles' binding stores, each against its file format: the N64
// "input.cfg", the NES keybinds file, the Genesis [input.pN] sections, the
// Game Boy preference lines and the shared two-player keyboard file. Each
// store is read from a fixture, changed, and read back after a restart.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "bindings_fixture.h"
#include "launcher/console_binds.h"

namespace {

using namespace launcher_test;

class ConsoleStores : public ::testing::Test {
 protected:
  void SetUp() override { tui_console_binds_forget_for_tests(); }
  void TearDown() override { tui_console_binds_forget_for_tests(); }
  // Forgets the stores, as a new launcher process would start.
  static void restart() { tui_console_binds_forget_for_tests(); }
  Scratch s;
};

struct N64Bind {
  int kind, code;
  bool operator==(const N64Bind &) const = default;
};

N64Bind n64_get(const std::string &path, int dev, int input, int slot) {
  N64Bind b{99, 99};
  tui_n64_binds_get(path.c_str(), dev, input, slot, &b.kind, &b.code);
  return b;
}

constexpr int kPad = 1, kKb = 0;
constexpr int kA = 0, kZ = 2, kN64Start = 3, kCUp = 10;

TEST_F(ConsoleStores, N64FileLinesAndTheirEffect) {
  const struct {
    const char *line;
    int dev, input, slot;
    N64Bind want;
  } kCases[] = {
      {"pad.Z.1=axis+:5", kPad, kZ, 1, {3, 5}},           // the controller's second Z binding
      {"pad.Z.1=axis+:5", kPad, kZ, 0, {3, 4}},           // slot 0 keeps its default
      {"pad.Z.2=axis+:9", kPad, kZ, 1, {3, 5}},           // slot 2 ignored: the default stays
      {"joy.Z.0=button:3", kPad, kZ, 0, {3, 4}},          // unknown device ignored
      {"kb.Z.0=key:4", kKb, kZ, 0, {1, 4}},               // slot 0 named ...
      {"kb.Z.0=key:4", kKb, kZ, 1, {0, -1}},              // ... clears the default second key
      {"kb.START.1=none", kKb, kN64Start, 1, {0, -1}},       // "none" unbinds
      {"kb.START.1=none", kKb, kN64Start, 0, {1, 40}},       // slot 1 alone leaves slot 0
      {"kb.A.0=bogus:4", kKb, kA, 0, {1, 27}},            // unknown field prefix
      {"kb.A.0=key:", kKb, kA, 0, {1, 27}},               // no number
      {"kb.A.0=key:4x", kKb, kA, 0, {1, 27}},             // not a whole number
      {"kb.FOO.0=key:4", kKb, kA, 0, {1, 27}},            // unknown input
      {"kb.A=key:4", kKb, kA, 0, {1, 27}},                // only one dot
      {"# kb.A.0=key:4", kKb, kA, 0, {1, 27}},            // comment
      {"pad.C_UP.0=joyaxis-:2", kPad, kCUp, 0, {7, 2}},   // raw joystick axis
  };
  for (const auto &c : kCases) {
    restart();
    const std::string path = s.file("input.cfg", std::string(c.line) + "\r\n");
    EXPECT_EQ(n64_get(path, c.dev, c.input, c.slot), c.want) << c.line << " slot " << c.slot;
  }
  // Out of range reads as unbound.
  const std::string path = (s.dir / "input.cfg").string();
  EXPECT_EQ(n64_get(path, 2, 0, 0), (N64Bind{0, -1}));
  EXPECT_EQ(n64_get(path, 0, 18, 0), (N64Bind{0, -1}));
  EXPECT_EQ(n64_get(path, 0, 0, 2), (N64Bind{0, -1}));
}

TEST_F(ConsoleStores, N64WritesTheWholeFileAndUnboundSurvivesARestart) {
  const std::string path = (s.dir / "input.cfg").string();
  tui_n64_binds_init(path.c_str());
  EXPECT_FALSE(exists(path));  // reading never creates the file
  tui_n64_binds_set(path.c_str(), kKb, kA, 0, 0, -1);
  tui_n64_binds_set(path.c_str(), kPad, kZ, 1, 7, 3);
  tui_n64_binds_set(path.c_str(), kPad, 18, 0, 1, 4);  // out of range: ignored
  const std::string text = slurp(path);
  EXPECT_EQ(text.rfind(
                "# VelmoriaTarvic input bindings - managed by the launcher's\n"
                "# per-controller rebinding menu. Format: <dev>.<input>.<idx>=<field>\n"
                "#   dev:   kb (keyboard) | pad (controller, shared by all gamepads)\n"
                "#   field: key:<scancode> | button:<n> | axis+:<n> | axis-:<n> | none\n"
                "kb.A.0=none\n"
                "kb.A.1=none\n"
                "kb.B.0=key:29\n",
                0),
            0u)
      << text;
  EXPECT_NE(text.find("\nkb.Z.0=key:225\nkb.Z.1=key:44\n"), std::string::npos);
  EXPECT_NE(text.find("\nkb.STICK_RIGHT.1=none\npad.A.0=button:0\n"), std::string::npos);
  EXPECT_NE(text.find("\npad.Z.1=joyaxis-:3\n"), std::string::npos);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4 + 2 * 18 * 2);

  restart();
  EXPECT_EQ(n64_get(path, kKb, kA, 0), (N64Bind{0, -1}));
  EXPECT_EQ(n64_get(path, kPad, kZ, 1), (N64Bind{7, 3}));
  // Slot 0 named in the file cleared slot 1 only where the file said nothing else.
  EXPECT_EQ(n64_get(path, kKb, kZ, 1), (N64Bind{1, 44}));

  tui_n64_binds_reset_device(path.c_str(), kKb);
  EXPECT_EQ(n64_get(path, kKb, kA, 0), (N64Bind{1, 27}));
  EXPECT_EQ(n64_get(path, kPad, kZ, 1), (N64Bind{7, 3}));  // the other device stays
  restart();
  EXPECT_EQ(n64_get(path, kKb, kA, 0), (N64Bind{1, 27}));
}

TEST_F(ConsoleStores, N64Labels) {
  const struct {
    int kind, code;
    const char *want;
  } kCases[] = {{1, SDL_SCANCODE_X, "X"}, {1, 510, "Key 510"}, {2, 0, "A"},          {2, 12, "D-Pad Down"},
                {2, 15, "Button"},        {3, 1, "L-Stick Down"}, {3, 5, "RT"},       {3, 6, "Axis+"},
                {4, 3, "R-Stick Up"},     {4, 9, "Axis-"},        {5, 7, "Btn 7"},    {6, 2, "Axis 2+"},
                {7, 4, "Axis 4-"},        {0, -1, "\xE2\x80\x94"}, {8, 0, "\xE2\x80\x94"}};
  for (const auto &c : kCases) {
    char out[32] = "junk";
    const int n = tui_n64_binds_label(c.kind, c.code, out, sizeof out);
    EXPECT_STREQ(out, c.want) << c.kind << " " << c.code;
    EXPECT_EQ(n, static_cast<int>(std::string(c.want).size()));
  }
  EXPECT_EQ(tui_n64_binds_label(2, 0, nullptr, 10), 1);
  char one[4] = "abc";
  EXPECT_EQ(tui_n64_binds_label(2, 0, one, 0), 0);
  EXPECT_STREQ(one, "abc");
  char path[64];
  tui_n64_pad_binds_path("/games/n64/input.cfg", path, sizeof path);
  EXPECT_STREQ(path, "/games/n64/input.ini");
}

constexpr const char *kNesNewFileHead =
    "# NES Controller Keybinds\n"
    "# Edit key names to customize. Use SDL key names.\n"
    "# Common keys: Z, X, Tab, Return, Up, Down, Left, Right\n"
    "# A, B, C, ..., W, S, D, K, L, Space, Left Shift, Right Shift\n"
    "\n"
    "[player1]\n"
    "a = Z\n"
    "b = X\n"
    "select = \\\n"
    "start = Return\n"
    "up = Up\n"
    "down = Down\n"
    "left = Left\n"
    "right = Right\n"
    "\n"
    "[player2]\n"
    "a = K\n"
    "b = L\n"
    "select = Right Shift\n"
    "start = \\\n"
    "up = W\n"
    "down = S\n"
    "left = A\n"
    "right = D\n"
    "\n"
    "[zapper]\n"
    "# Mouse as the Zapper light gun (default on for Zapper games):\n"
    "# left click = trigger, mouse position = aim.  Set false to disable.\n"
    "mouse = true\n"
    "# Show a crosshair at the aim point (and hide the OS cursor).\n"
    "crosshair = true\n"
    "\n"
    "[camera]\n"
    "# Optional Quorvel/3D camera keys. Gamepad look defaults to the right stick.\n"
    "look_up = Keypad 8\n"
    "look_down = Keypad 2\n"
    "look_left = Keypad 4\n"
    "look_right = Keypad 6\n"
    "roll_left = Keypad 7\n"
    "roll_right = Keypad 9\n"
    "zoom_in = Keypad +\n"
    "zoom_out = Keypad -\n"
    "sprite_smaller = Keypad 1\n"
    "sprite_larger = Keypad 3\n"
    "reset = Keypad 5\n"
    "toggle = Keypad 0\n"
    "\n"
    "# Gamepad bindings (SDL game-controller button names).\n"
    "# Values may list multiple buttons separated by commas, e.g. \"a, b\".\n"
    "# Valid names: a b x y back start guide leftshoulder rightshoulder\n"
    "#   leftstick rightstick dpup dpdown dpleft dpright (use \"none\" to unbind).\n"
    "# deadzone: left-stick threshold 0-32767.  analog: stick also moves the d-pad.\n"
    "# Names are positional (a=bottom, b=right, x=left, y=top on an Xbox pad).\n"
    "\n";

// The port's own gamepad sections of a new file.
std::string nes_new_file() {
  std::string text = kNesNewFileHead;
  for (const char *n : {"1", "2"})
    text += std::string("[gamepad") + n +
            "]\na = a,b\nb = x,y\nselect = back\nstart = start\nup = dpup\ndown = dpdown\nleft = dpleft\n"
            "right = dpright\ndeadzone = 16000\nanalog = true\n\n";
  return text;
}

TEST_F(ConsoleStores, NesNewFileAndItsRoundTrip) {
  const std::string path = (s.dir / "keybinds.ini").string();
  const std::string fresh = nes_new_file();
  tui_nes_binds_init(path.c_str());
  EXPECT_EQ(slurp(path), fresh);
  restart();
  tui_nes_binds_init(path.c_str());
  EXPECT_EQ(slurp(path), fresh);  // a complete file is left as it is
  EXPECT_EQ(tui_nes_binds_get(path.c_str(), 0, 7), 49u);
  EXPECT_EQ(tui_nes_binds_get(path.c_str(), 1, 6), 49u);
  EXPECT_EQ(tui_nes_camera_bind_get(path.c_str(), 6), 87u);

  tui_nes_binds_set(path.c_str(), 0, 4, SDL_SCANCODE_K);
  tui_nes_binds_set(path.c_str(), 2, 0, SDL_SCANCODE_I);  // player 3 gets a section of its own
  tui_nes_binds_set(path.c_str(), 4, 0, SDL_SCANCODE_I);  // out of range
  tui_nes_binds_set(path.c_str(), 0, 8, SDL_SCANCODE_I);
  tui_nes_camera_bind_set(path.c_str(), 11, 0);
  tui_nes_zapper_set(path.c_str(), 0, 1);
  std::string want = fresh;
  want.replace(want.find("a = Z\n"), 6, "a = K\n");
  want.replace(want.find("mouse = true\n"), 13, "mouse = false\n");
  want.replace(want.find("toggle = Keypad 0\n"), 18, "toggle = None\n");
  want += "[player3]\nup = I\n";  // the file ends with an empty line already
  EXPECT_EQ(slurp(path), want);

  restart();
  int mouse = 9, cross = 9;
  tui_nes_zapper_get(path.c_str(), &mouse, &cross);
  EXPECT_EQ(mouse, 0);
  EXPECT_EQ(cross, 1);
  EXPECT_EQ(tui_nes_binds_get(path.c_str(), 0, 4), static_cast<uint32_t>(SDL_SCANCODE_K));
  EXPECT_EQ(tui_nes_binds_get(path.c_str(), 2, 0), static_cast<uint32_t>(SDL_SCANCODE_I));
  EXPECT_EQ(tui_nes_camera_bind_get(path.c_str(), 11), 0u);
  EXPECT_EQ(tui_nes_camera_bind_get(path.c_str(), 12), 0u);
  EXPECT_EQ(tui_nes_binds_get(path.c_str(), 4, 0), 0u);

  tui_nes_binds_reset(path.c_str(), 2);
  tui_nes_binds_reset(path.c_str(), 0);
  tui_nes_camera_bind_reset(path.c_str());
  const std::string after = slurp(path);
  EXPECT_NE(after.find("[player1]\na = Z\n"), std::string::npos);
  EXPECT_NE(after.find("toggle = Keypad 0\n"), std::string::npos);
  EXPECT_NE(after.find("[player3]\nup = None\ndown = None\nleft = None\nright = None\na = None\nb = None\n"
                       "start = None\nselect = None\n"),
            std::string::npos)
      << after;
}

TEST_F(ConsoleStores, NesOldFilesGainTheCameraKeysAndReadTheirValues) {
  const std::string path = s.file("keybinds.ini",
                                  "[player1]\n"
                                  "  A = enter  \n"
                                  "b=rshift\n"
                                  "up = NoSuchKey\n"
                                  "[zapper]\n"
                                  "mouse = Yes\n"
                                  "crosshair = on\n"
                                  "[camera]\n"
                                  "zoom_in = PageUp\n"
                                  "[player5]\n"
                                  "a = Q\n"
                                  "; comment = W\n");
  tui_nes_binds_init(path.c_str());
  EXPECT_EQ(tui_nes_binds_get(path.c_str(), 0, 4), 40u);
  EXPECT_EQ(tui_nes_binds_get(path.c_str(), 0, 5), 229u);
  EXPECT_EQ(tui_nes_binds_get(path.c_str(), 0, 0), 0u);
  EXPECT_EQ(tui_nes_binds_get(path.c_str(), 1, 4), 14u);  // player 2 keeps its defaults
  int mouse = 9, cross = 9;
  tui_nes_zapper_get(path.c_str(), &mouse, &cross);
  EXPECT_EQ(mouse, 1);
  EXPECT_EQ(cross, 0);
  EXPECT_EQ(tui_nes_camera_bind_get(path.c_str(), 6), static_cast<uint32_t>(SDL_SCANCODE_PAGEUP));
  const std::string text = slurp(path);
  // The eleven missing camera keys were added to [camera]; the one present stays.
  EXPECT_NE(text.find("[camera]\nzoom_in = PageUp\nlook_up = Keypad 8\nlook_down = Keypad 2\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("toggle = Keypad 0\n[player5]\na = Q\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("zoom_in = Keypad +"), std::string::npos);
  EXPECT_EQ(nes_kb_name_to_scancode("Escape"), 41u);
  EXPECT_EQ(nes_kb_name_to_scancode("ESC"), 41u);
  EXPECT_EQ(nes_kb_name_to_scancode(""), 0u);
  EXPECT_EQ(nes_kb_name_to_scancode(nullptr), 0u);
  EXPECT_EQ(nes_kb_name_to_scancode("ralt"), 0u);
}

TEST_F(ConsoleStores, GenesisSectionsAppendedOrRewrittenInPlace) {
  // No player-1 section: it is appended after an empty line.
  const std::string p2 = "[input.p2]\nkey.Up = 12\n";
  std::string path = s.file("settings.ini", p2);
  tui_genesis_binds_set_key(path.c_str(), 0, 4, SDL_SCANCODE_J);
  std::string want = p2 + "\n[input.p1]\n";
  const char *const kNames[] = {"Up", "Down", "Left", "Right", "A", "B", "C", "Start", "X", "Y", "Z", "Mode"};
  const int kKeys[] = {82, 81, 80, 79, SDL_SCANCODE_J, 27, 6, 40, 4, 22, 7, 42};
  const char *const kPads[] = {"button:11", "button:12", "button:13", "button:14", "button:1", "button:0",
                               "button:2",  "button:6",  "button:3",  "button:9",  "button:10", "button:4"};
  for (int b = 0; b < 12; ++b) want += std::string("key.") + kNames[b] + " = " + std::to_string(kKeys[b]) + "\n";
  for (int b = 0; b < 12; ++b) want += std::string("pad.") + kNames[b] + " = " + kPads[b] + "\n";
  EXPECT_EQ(slurp(path), want);

  // An existing section: its lines replaced in place, the missing ones added
  // after its last line, everything else kept.
  restart();
  path = s.file("settings2.ini",
                "# mine\n"
                "[input.p1]\n"
                "  key.Up=90\n"
                "pad.A = axis:3:-\n"
                "key.Upper = 5\n"
                "volume = 7\n"
                "\n"
                "[input.p2]\n"
                "pad.B = junk\n"
                "[video]\n"
                "scale = 2\n");
  EXPECT_EQ(tui_genesis_binds_get_key(path.c_str(), 0, 0), 90u);
  int kind = 9, index = 9, dir = 9;
  tui_genesis_binds_get_pad(path.c_str(), 0, 4, &kind, &index, &dir);
  EXPECT_EQ((std::vector<int>{kind, index, dir}), (std::vector<int>{2, 3, -1}));
  tui_genesis_binds_get_pad(path.c_str(), 1, 5, &kind, &index, &dir);
  EXPECT_EQ((std::vector<int>{kind, index, dir}), (std::vector<int>{0, 0, 0}));
  tui_genesis_binds_set_pad(path.c_str(), 0, 5, 2, 5, 7);
  const std::string text = slurp(path);
  EXPECT_EQ(text.rfind("# mine\n[input.p1]\nkey.Up = 90\npad.A = axis:3:-\nkey.Upper = 5\nvolume = 7\nkey.Down = 81\n", 0),
            0u)
      << text;
  EXPECT_NE(text.find("pad.B = axis:5:+\npad.C = button:2\n"), std::string::npos) << text;
  EXPECT_NE(text.find("pad.Mode = button:4\n\n[input.p2]\npad.B = junk\n[video]\nscale = 2\n"), std::string::npos)
      << text;
  restart();
  tui_genesis_binds_get_pad(path.c_str(), 0, 5, &kind, &index, &dir);
  EXPECT_EQ((std::vector<int>{kind, index, dir}), (std::vector<int>{2, 5, 1}));

  // Players 3 and 4 reset to unbound keys and the default pad; out of range does nothing.
  tui_genesis_binds_reset(path.c_str(), 2);
  EXPECT_EQ(tui_genesis_binds_get_key(path.c_str(), 2, 0), 0u);
  tui_genesis_binds_get_pad(path.c_str(), 2, 0, &kind, &index, &dir);
  EXPECT_EQ((std::vector<int>{kind, index, dir}), (std::vector<int>{1, 11, 0}));
  const std::string before = slurp(path);
  tui_genesis_binds_set_key(path.c_str(), 4, 0, 5);
  tui_genesis_binds_set_key(path.c_str(), 0, 12, 5);
  EXPECT_EQ(slurp(path), before);
  EXPECT_EQ(gen_button_by_name("Mode"), 11);
  EXPECT_EQ(gen_button_by_name("mode"), -1);
}

TEST_F(ConsoleStores, GameBoyKeysStayInOneSlotAndForeignLinesStay) {
  // An explicit choice beats a leftover default.
  std::string path = s.file("runtime_prefs.ini", "volume=3\n# keep me\n  keyboard.select.0 = key:29\r\nkeyboard.b.1=none\n");
  EXPECT_EQ(tui_gb_binds_get_slot(path.c_str(), 7, 0), 29u);
  EXPECT_EQ(tui_gb_binds_get(path.c_str(), 4), 0u);
  EXPECT_EQ(tui_gb_binds_get_slot(path.c_str(), 4, 1), 13u);
  EXPECT_EQ(tui_gb_binds_get_slot(path.c_str(), 5, 1), 0u);
  EXPECT_EQ(tui_gb_binds_get_slot(path.c_str(), 8, 0), 0u);
  EXPECT_EQ(tui_gb_binds_get_slot(path.c_str(), 0, 2), 0u);

  // Giving a key to a slot takes it from the other slot that held it.
  tui_gb_binds_set_slot(path.c_str(), 5, 1, 82);
  tui_gb_binds_set_slot(path.c_str(), 0, 0, 600);  // 512 or more: ignored
  EXPECT_EQ(tui_gb_binds_get_slot(path.c_str(), 0, 0), 0u);
  EXPECT_EQ(tui_gb_binds_get_slot(path.c_str(), 5, 1), 82u);
  const std::string text = slurp(path);
  EXPECT_EQ(text.rfind("volume=3\n# keep me\nkeyboard.select.0=key:29\nkeyboard.b.1=key:82\nkeyboard.up.0=none\n", 0),
            0u)
      << text;
  EXPECT_NE(text.find("keyboard.a.0=none\nkeyboard.a.1=key:13\n"), std::string::npos);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2 + 16);

  restart();
  EXPECT_EQ(tui_gb_binds_get_slot(path.c_str(), 5, 1), 82u);
  EXPECT_EQ(tui_gb_binds_get_slot(path.c_str(), 0, 0), 0u);
  tui_gb_binds_reset(path.c_str());
  EXPECT_EQ(tui_gb_binds_get(path.c_str(), 0), 82u);
  EXPECT_NE(slurp(path).find("keyboard.start.1=none\n"), std::string::npos);

  // Two explicit choices: the primary slot wins over a secondary one.
  restart();
  path = s.file("prefs2.ini", "keyboard.down.1=key:50\nkeyboard.right.0=key:50\n");
  EXPECT_EQ(tui_gb_binds_get_slot(path.c_str(), 3, 0), 50u);
  EXPECT_EQ(tui_gb_binds_get_slot(path.c_str(), 1, 1), 0u);
  // Two explicit primaries: the earlier action wins.
  restart();
  path = s.file("prefs3.ini", "keyboard.start.0=key:51\nkeyboard.b.0=key:51\n");
  EXPECT_EQ(tui_gb_binds_get_slot(path.c_str(), 5, 0), 51u);
  EXPECT_EQ(tui_gb_binds_get_slot(path.c_str(), 6, 0), 0u);
}

TEST_F(ConsoleStores, SharedKeyboardFileCreatedReadAndTurnedIntoAWord) {
  const std::string in_folder = (s.dir / "game.sfc").string();
  const std::string path = (s.dir / "keybinds.ini").string();
  testing::internal::CaptureStdout();
  tarvicui_keybinds_init(in_folder.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Keybinds] Wrote " + path + "\n");
  EXPECT_STREQ(tarvicui_keybinds_path(), path.c_str());
  const std::string text = slurp(path);
  EXPECT_EQ(text.rfind("# Controller Keybinds\n", 0), 0u);
  EXPECT_NE(text.find("# Backspace, Escape, Backslash. Use \"None\" to leave a button unbound.\n"), std::string::npos);
  EXPECT_NE(text.find("# put BOTH players on the keyboard -- rebind one if you do.\n\n[player1]\na       = X\n"),
            std::string::npos);
  EXPECT_NE(text.find("select  = Right Shift\n"), std::string::npos);
  EXPECT_NE(text.find("l3      = None\nr3      = None\n\n[player2]\na       = X\n"), std::string::npos) << text;

  restart();
  s.file("keybinds.ini",
         "a = Q\n"  // before any section: ignored
         "[player1]\n"
         "A = Return\n"
         "b = enter\n"
         "x = ralt\n"
         "y =\n"
         "bogus = W\n"
         "[player3]\n"
         "start = W\n"
         "[player2]\n"
         "  select = Right Shift  \n"
         "# l = W\n");
  testing::internal::CaptureStdout();
  tarvicui_keybinds_init(in_folder.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Keybinds] Loaded " + path + "\n");
  EXPECT_EQ(tarvicui_keybinds_get_button(1, 0), 40u);
  EXPECT_EQ(tarvicui_keybinds_get_button(1, 1), 40u);
  EXPECT_EQ(tarvicui_keybinds_get_button(1, 2), 0u);
  EXPECT_EQ(tarvicui_keybinds_get_button(1, 3), 0u);
  EXPECT_EQ(tarvicui_keybinds_get_button(1, 6), 40u);  // [player3]'s start ignored
  EXPECT_EQ(tarvicui_keybinds_get_button(7, 6), 40u);  // any player but 2 is the first record
  EXPECT_EQ(tarvicui_keybinds_get_button(2, 4), static_cast<uint32_t>(SDL_SCANCODE_C));
  EXPECT_EQ(tarvicui_keybinds_get_button(2, 16), 0u);
  EXPECT_STREQ(tarvicui_keybinds_button_name(15), "r3");
  EXPECT_STREQ(tarvicui_keybinds_button_name(16), "?");
  EXPECT_EQ(tarvicui_keybinds_button_count(), 16);

  // The word: select (bit 9) with Right Shift held; l2 is not part of it.
  bool keys[SDL_SCANCODE_COUNT] = {};
  keys[SDL_SCANCODE_RSHIFT] = true;
  keys[SDL_SCANCODE_Q] = true;
  EXPECT_EQ(tarvicui_keybinds_read_player(keys, 2), 1u << 9);
  keys[SDL_SCANCODE_UP] = keys[SDL_SCANCODE_V] = true;
  EXPECT_EQ(tarvicui_keybinds_read_player(keys, 2), (1u << 9) | (1u << 7) | (1u << 0));
  keys[SDL_SCANCODE_RETURN] = true;
  EXPECT_EQ(tarvicui_keybinds_read_player(keys, 1),
            (1u << 3) | (1u << 11) | (1u << 8) | (1u << 9) | (1u << 7) | (1u << 0));
  EXPECT_EQ(tarvicui_keybinds_read_player(nullptr, 1), 0u);
  tarvicui_keybinds_set_button(1, 7, 9999);  // a code past the state array never reads it
  EXPECT_EQ(tarvicui_keybinds_read_player(keys, 1) & (1u << 9), 0u);

  // Saving rewrites the whole file: hand-made lines are lost.
  tarvicui_keybinds_reset_player(1);
  testing::internal::CaptureStdout();
  tarvicui_keybinds_save();
  testing::internal::GetCapturedStdout();
  const std::string saved = slurp(path);
  EXPECT_EQ(saved.find("# l = W"), std::string::npos);
  EXPECT_EQ(saved.find("player3"), std::string::npos);
  EXPECT_NE(saved.find("[player1]\na       = X\nb       = Z\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("[player2]\na       = X\nb       = Z\nx       = S\ny       = A\nl       = C\n"), std::string::npos);

  // No folder: the working directory's file.
  tarvicui_keybinds_forget_for_tests();
  EXPECT_STREQ(tarvicui_keybinds_path(), "keybinds.ini");
}

// A file that exists but cannot be read is never replaced by a store.
TEST_F(ConsoleStores, UnreadableFilesAreNeverReplaced) {
  const std::string dir_path = (s.dir / "folder.cfg").string();
  std::filesystem::create_directories(dir_path);
  tui_n64_binds_set(dir_path.c_str(), kKb, kA, 0, 1, 4);
  EXPECT_EQ(n64_get(dir_path, kKb, kA, 0), (N64Bind{1, 27}));  // not written: undone
  tui_genesis_binds_set_key(dir_path.c_str(), 0, 0, 4);
  EXPECT_EQ(tui_genesis_binds_get_key(dir_path.c_str(), 0, 0), 82u);
  tui_gb_binds_set_slot(dir_path.c_str(), 0, 0, 4);
  EXPECT_EQ(tui_gb_binds_get(dir_path.c_str(), 0), 82u);
  tui_nes_binds_init(dir_path.c_str());
  tui_nes_binds_set(dir_path.c_str(), 0, 0, 4);
  EXPECT_EQ(tui_nes_binds_get(dir_path.c_str(), 0, 0), 82u);
  EXPECT_TRUE(std::filesystem::is_directory(dir_path));
  EXPECT_TRUE(std::filesystem::is_empty(dir_path));
}

}  // namespace
