// The launcher's binding operations routed by console: the PS1 to its stores,
// the N64, NES, Genesis and Game Boy to theirs, the SNES, GBA and unknown
// consoles to the shared keyboard file, and the SNES pad layouts in
// "config.ini". Every case runs in its own scratch folder.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "bindings_fixture.h"
#include "launcher/console_binds.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_players.h"

namespace {

using namespace launcher_test;

constexpr const char *kUnbound = "(unbound)";

TarvicLauncherCGameInfo console_info(const char *console_name) {
  TarvicLauncherCGameInfo g{};
  g.title = "Brindle Quest";
  g.console_name = console_name;
  g.max_players = 2;
  return g;
}

class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    forget_binding_stores();
    tui_console_binds_forget_for_tests();
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(s.dir);  // the shared keyboard file lives in the working directory
  }
  void TearDown() override {
    std::filesystem::current_path(old_cwd_);
    forget_binding_stores();
    tui_console_binds_forget_for_tests();
  }
  void make(const char *console_name, bool host_shortcuts = false) {
    g = console_info(console_name);
    g.offer_host_shortcuts = host_shortcuts ? 1 : 0;
    st = psx_settings();
    m = init_model(&st, &g);
  }
  void make_psx() {
    g = psx_info();
    st = psx_settings();
    m = init_model(&st, &g);
  }
  void load(const char *keybinds_name) {
    testing::internal::CaptureStdout();
    launcher_binds_load(m.get(), config().c_str(), keybinds_name ? (s.dir / keybinds_name).c_str() : nullptr);
    testing::internal::GetCapturedStdout();
  }
  std::string config() const { return (s.dir / "config.ini").string(); }
  std::string path(const char *name) const { return (s.dir / name).string(); }
  void give_pad(int p, const char *guid) {
    m->settings.source[p] = LAUNCHER_SOURCE_GAMEPAD;
    std::strcpy(m->settings.pad_guid[p], guid);
    std::strcpy(m->pad_names[p], "Test Pad");
  }
  Scratch s;
  std::filesystem::path old_cwd_;
  TarvicLauncherCGameInfo g{};
  TarvicLauncherCSettings st{};
  Model m;
};

// ---- PS1 ----

TEST_F(Dispatch, PsxLoadFillsEveryPlayerAndASlotChangesOnlyItsRows) {
  make_psx();
  load("keybinds.ini");
  for (int p = 0; p < 8; ++p) {
    EXPECT_STREQ(m->key_labels[p][6], p < 5 ? "X" : kUnbound) << p;
    EXPECT_STREQ(m->key_labels_alt[p][6], kUnbound) << p;
    EXPECT_STREQ(m->pad_labels[p][6], "a") << p;
  }
  const LauncherModel before = *m;
  launcher_binds_set_button_slot(m.get(), 2, 6, 1, SDL_SCANCODE_K);
  EXPECT_STREQ(m->key_labels_alt[1][6], "K");
  EXPECT_STREQ(m->key_labels[1][6], "X");
  for (int p = 0; p < 8; ++p)
    for (int b = 0; b < 24; ++b) {
      if (p == 1 && b == 6) continue;
      EXPECT_STREQ(m->key_labels[p][b], before.key_labels[p][b]) << p << " " << b;
      EXPECT_STREQ(m->key_labels_alt[p][b], before.key_labels_alt[p][b]) << p << " " << b;
      EXPECT_STREQ(m->pad_labels[p][b], before.pad_labels[p][b]) << p << " " << b;
    }
  launcher_binds_set_button_slot(m.get(), 7, 6, 1, SDL_SCANCODE_K);
  EXPECT_STREQ(m->key_labels_alt[6][6], kUnbound);
  launcher_binds_set_button_slot(m.get(), 2, 24, 1, SDL_SCANCODE_K);  // no such button
  launcher_binds_set_button_slot(m.get(), 9, 6, 1, SDL_SCANCODE_K);
}

TEST_F(Dispatch, PsxMapAllRunAndImport) {
  make_psx();
  load("keybinds.ini");
  // A map-all run: every button of player 1 captured in turn (keys A..X).
  for (int b = 0; b < 24; ++b) launcher_binds_set_button(m.get(), 1, b, SDL_SCANCODE_A + b);
  static const char *const kNames[] = {"up",    "down",   "left",  "right",    "triangle", "circle",
                                       "cross", "square", "l1",    "l2",       "r1",       "r2",
                                       "l3",    "r3",     "start", "select",   "ls_up",    "ls_down",
                                       "ls_left", "ls_right", "rs_up", "rs_down", "rs_left", "rs_right"};
  std::string want = "[player1]\n";
  for (int b = 0; b < 24; ++b) {
    char line[64];
    std::snprintf(line, sizeof line, "%-9s = %c\n", kNames[b], 'A' + b);
    want += line;
  }
  want += "\n[player2]\n";
  const std::string text = slurp(path("keybinds.ini"));
  EXPECT_NE(text.find(want), std::string::npos) << text;
  EXPECT_STREQ(m->key_labels[0][23], "X");
  EXPECT_STREQ(m->key_labels[1][23], kUnbound);  // rs_right has no default key

  // Import player 3 from another keybinds file (its own section, else player 1's).
  const std::string other = s.file("other.ini", "[player1]\ncross = K, Mouse3\n[player3]\ncross = J\n");
  EXPECT_EQ(launcher_binds_load_psx_keyboard(m.get(), 3, other.c_str()), 1);
  EXPECT_STREQ(m->key_labels[2][6], "J");
  EXPECT_EQ(launcher_binds_load_psx_keyboard(m.get(), 4, other.c_str()), 1);
  EXPECT_STREQ(m->key_labels[3][6], "K");
  EXPECT_STREQ(m->key_labels_alt[3][6], "Mouse3");
  EXPECT_EQ(launcher_binds_load_psx_keyboard(m.get(), 4, path("missing.ini").c_str()), 0);
  EXPECT_STREQ(m->key_labels[3][6], "K");
  EXPECT_NE(slurp(path("keybinds.ini")).find("[player4]\nup        = Up\n"), std::string::npos);
  char out[32];
  scancode_label(515, out, sizeof out);
  EXPECT_STREQ(out, "Mouse3");
  scancode_label(518, out, sizeof out);
  const char *sdl = SDL_GetScancodeName(static_cast<SDL_Scancode>(518 % SDL_SCANCODE_COUNT));
  EXPECT_STREQ(out, 518 < SDL_SCANCODE_COUNT && sdl && *sdl ? sdl : kUnbound);
}

// ---- N64 ----

TEST_F(Dispatch, N64KeysPadsAndResets) {
  make("NINTENDO 64");
  load(nullptr);  // "input.cfg" in the working directory
  EXPECT_STREQ(launcher_binds_keybinds_path(), "input.cfg");
  EXPECT_STREQ(m->key_labels[0][0], "X");
  EXPECT_STREQ(m->key_labels[7][2], "Left Shift");  // the same keys for every player
  launcher_binds_set_button(m.get(), 2, 0, SDL_SCANCODE_K);
  EXPECT_STREQ(m->key_labels[0][0], "K");
  EXPECT_STREQ(m->key_labels[5][0], "K");
  EXPECT_NE(slurp(path("input.cfg")).find("\nkb.A.0=key:14\nkb.A.1=none\n"), std::string::npos);

  // Without a GUID a pad capture does nothing.
  launcher_binds_set_pad_button(m.get(), 1, 0, 1, 3, 0);
  EXPECT_EQ(slurp(path("input.cfg")).find("pad.A.0=button:3"), std::string::npos);
  EXPECT_EQ(tui_n64_pad_binds_known_count(path("input.ini").c_str()), 0);

  give_pad(1, "03000000aaaa0000bbbb000000000000");
  const std::string pad_before = m->pad_labels[1][0];
  launcher_binds_set_pad_button(m.get(), 2, 0, 1, 3, 0);
  launcher_binds_set_pad_button(m.get(), 2, 16, 2, 0, -1);
  const std::string cfg = slurp(path("input.cfg"));
  EXPECT_NE(cfg.find("\npad.A.0=button:3\n"), std::string::npos) << cfg;
  EXPECT_NE(cfg.find("\npad.STICK_LEFT.0=axis-:0\n"), std::string::npos);
  EXPECT_EQ(tui_n64_pad_binds_known_count(path("input.ini").c_str()), 1);
  EXPECT_NE(m->pad_labels[1][0], pad_before);

  // A non-key field for a gamepad player goes to the controller device.
  launcher_binds_set_field(m.get(), 2, 1, 1, 2, 5);
  EXPECT_NE(slurp(path("input.cfg")).find("\npad.B.1=button:5\n"), std::string::npos);
  launcher_binds_set_field(m.get(), 2, 1, 1, 1, SDL_SCANCODE_M);
  EXPECT_NE(slurp(path("input.cfg")).find("\nkb.B.1=key:16\n"), std::string::npos);

  // Resets: a gamepad player with a GUID resets the controller, others the keys.
  launcher_binds_reset_player(m.get(), 2);
  EXPECT_NE(slurp(path("input.cfg")).find("\npad.A.0=button:0\n"), std::string::npos);
  EXPECT_NE(slurp(path("input.cfg")).find("\nkb.A.0=key:14\n"), std::string::npos);
  launcher_binds_reset_player(m.get(), 1);
  EXPECT_STREQ(m->key_labels[0][0], "X");

  // Profiles: saved, renamed, and deleted (the player returns to the keyboard).
  give_pad(2, "03000000aaaa0000bbbb000000000000");
  launcher_binds_save_n64_gamepad(m.get(), 2);
  EXPECT_EQ(tui_n64_pad_binds_known_count(path("input.ini").c_str()), 1);
  launcher_binds_rename_n64_gamepad(m.get(), 2, "Blue Pad");
  EXPECT_STREQ(m->pad_names[1], "Blue Pad");
  launcher_binds_delete_n64_gamepad(m.get(), 2);
  EXPECT_EQ(tui_n64_pad_binds_known_count(path("input.ini").c_str()), 0);
  EXPECT_EQ(m->settings.source[1], LAUNCHER_SOURCE_KEYBOARD);
  EXPECT_EQ(m->settings.source[2], LAUNCHER_SOURCE_KEYBOARD);
}

// ---- NES ----

TEST_F(Dispatch, NesWithHostShortcutsNeverOpensTheFile) {
  make("NINTENDO ENTERTAINMENT SYSTEM", true);
  m->settings.zapper_mouse = -1;
  m->settings.zapper_crosshair = 0;
  std::strcpy(m->camera_labels[0], "kept");
  std::strcpy(m->key_labels[0][0], "kept");
  load("keybinds.ini");
  EXPECT_EQ(m->zapper_mouse_flag, 0);
  EXPECT_EQ(m->zapper_crosshair_flag, 1);
  launcher_binds_refresh_camera(m.get());
  launcher_binds_set_camera(m.get(), 0, SDL_SCANCODE_K);
  launcher_binds_reset_camera(m.get());
  launcher_binds_set_button(m.get(), 1, 0, SDL_SCANCODE_K);
  launcher_binds_reset_player(m.get(), 1);
  EXPECT_STREQ(m->camera_labels[0], "kept");
  EXPECT_STREQ(m->key_labels[0][0], "kept");
  EXPECT_FALSE(exists(path("keybinds.ini")));
}

TEST_F(Dispatch, NesKeysCameraAndLightGun) {
  make("NINTENDO ENTERTAINMENT SYSTEM");
  s.file("keybinds.ini", "[zapper]\nmouse = false\n");
  load("keybinds.ini");
  EXPECT_EQ(m->zapper_mouse_flag, 0);
  EXPECT_EQ(m->zapper_crosshair_flag, 1);
  EXPECT_STREQ(m->key_labels[0][4], "Z");
  EXPECT_STREQ(m->key_labels[1][4], "K");
  EXPECT_STREQ(m->key_labels[2][4], kUnbound);
  EXPECT_STREQ(m->camera_labels[0], "Keypad 8");
  launcher_binds_set_camera(m.get(), 0, SDL_SCANCODE_I);
  EXPECT_STREQ(m->camera_labels[0], "I");
  launcher_binds_set_camera(m.get(), 12, SDL_SCANCODE_I);
  launcher_binds_set_button(m.get(), 3, 4, SDL_SCANCODE_M);
  EXPECT_STREQ(m->key_labels[2][4], "M");
  launcher_binds_set_zapper(1, 0);
  const std::string text = slurp(path("keybinds.ini"));
  EXPECT_NE(text.find("[zapper]\nmouse = true\ncrosshair = false\n"), std::string::npos) << text;
  EXPECT_NE(text.find("look_up = I\n"), std::string::npos);
  EXPECT_NE(text.find("[player3]\na = M\n"), std::string::npos);
  launcher_binds_reset_camera(m.get());
  EXPECT_STREQ(m->camera_labels[0], "Keypad 8");
  launcher_binds_reset_player(m.get(), 3);
  EXPECT_STREQ(m->key_labels[2][4], kUnbound);
}

// ---- Genesis and Game Boy ----

TEST_F(Dispatch, GenesisKeysAndPadLabels) {
  make("SEGA GENESIS");
  load(nullptr);
  EXPECT_STREQ(launcher_binds_keybinds_path(), "settings.ini");
  EXPECT_STREQ(m->key_labels[0][4], "Z");
  EXPECT_STREQ(m->key_labels[1][0], "I");
  EXPECT_STREQ(m->pad_labels[0][0], SDL_GetGamepadStringForButton(SDL_GAMEPAD_BUTTON_DPAD_UP));
  EXPECT_STREQ(m->key_labels[4][0], kUnbound);
  EXPECT_STREQ(m->pad_labels[4][0], kUnbound);
  launcher_binds_set_pad_button(m.get(), 1, 0, 2, SDL_GAMEPAD_AXIS_LEFTY, -1);
  EXPECT_EQ(std::string(m->pad_labels[0][0]), std::string(SDL_GetGamepadStringForAxis(SDL_GAMEPAD_AXIS_LEFTY)) + "-");
  launcher_binds_set_pad_button(m.get(), 2, 1, 0, 0, 0);
  EXPECT_STREQ(m->pad_labels[1][1], kUnbound);
  launcher_binds_set_button(m.get(), 3, 0, SDL_SCANCODE_K);  // players 1..2 only
  launcher_binds_set_button(m.get(), 2, 11, SDL_SCANCODE_K);
  EXPECT_STREQ(m->key_labels[1][11], "K");
  const std::string text = slurp(path("settings.ini"));
  EXPECT_NE(text.find("pad.Up = axis:1:-\n"), std::string::npos);
  EXPECT_NE(text.find("[input.p2]\nkey.Up = 12\n"), std::string::npos);
  EXPECT_NE(text.find("key.Mode = 14\npad.Up = button:11\npad.Down = none\npad.Left = button:13\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("[input.p3]"), std::string::npos);
  launcher_binds_reset_player(m.get(), 1);
  EXPECT_STREQ(m->pad_labels[0][0], SDL_GetGamepadStringForButton(SDL_GAMEPAD_BUTTON_DPAD_UP));
}

TEST_F(Dispatch, GameBoyPlayerOneOnly) {
  make("GAME BOY COLOR");
  load(nullptr);
  EXPECT_STREQ(launcher_binds_keybinds_path(), "runtime_prefs.ini");
  EXPECT_STREQ(m->key_labels[0][4], "Z");
  EXPECT_STREQ(m->key_labels_alt[0][4], "J");
  launcher_binds_set_button_slot(m.get(), 1, 4, 1, SDL_SCANCODE_Z);  // the key moves to the secondary slot
  EXPECT_STREQ(m->key_labels[0][4], kUnbound);
  EXPECT_STREQ(m->key_labels_alt[0][4], "Z");
  launcher_binds_set_button(m.get(), 2, 4, SDL_SCANCODE_P);  // player 1 only
  launcher_binds_set_button(m.get(), 1, 8, SDL_SCANCODE_P);  // actions 0..7
  EXPECT_EQ(slurp(path("runtime_prefs.ini")).find("=key:19"), std::string::npos);
  launcher_binds_reset_player(m.get(), 1);
  EXPECT_STREQ(m->key_labels[0][4], "Z");
  EXPECT_NE(slurp(path("runtime_prefs.ini")).find("keyboard.a.1=key:13\n"), std::string::npos);
}

// ---- The shared keyboard file and the SNES pad layouts ----

TEST_F(Dispatch, RowMapsOfTheSharedKeyboardFile) {
  const struct {
    const char *console, *id;
    int rows;
    const char *row6_label, *row6_file_line;
  } kCases[] = {{"GAME BOY ADVANCE", "gba", 10, "C", "l       = K\n"},
                {"SUPER NINTENDO", "snes", 12, "S", "x       = K\n"},
                {"VIRTUAL BOY", "vb", 12, "S", "x       = K\n"}};
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.console);
    tui_console_binds_forget_for_tests();
    std::filesystem::remove(path("keybinds.ini"));
    make(c.console);
    ASSERT_STREQ(m->system_profile->id, c.id);
    load("elsewhere/keybinds.ini");  // the shared file is always the working directory's
    const int *rows = nullptr;
    EXPECT_EQ(active_kb_index(m.get(), &rows), c.rows);
    EXPECT_STREQ(m->key_labels[0][0], "Up");
    EXPECT_STREQ(m->key_labels[0][6], c.row6_label);
    testing::internal::CaptureStdout();
    launcher_binds_set_button(m.get(), 1, 6, SDL_SCANCODE_K);
    launcher_binds_set_button(m.get(), 3, 6, SDL_SCANCODE_J);           // players 1..2 only
    launcher_binds_set_button(m.get(), 2, c.rows, SDL_SCANCODE_J);      // past the console's rows
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Keybinds] Wrote keybinds.ini\n");
    EXPECT_STREQ(m->key_labels[0][6], "K");
    const std::string text = slurp(path("keybinds.ini"));
    EXPECT_NE(text.find("[player1]\n"), std::string::npos);
    EXPECT_NE(text.find(c.row6_file_line), std::string::npos) << text;
    EXPECT_EQ(text.find("= J"), std::string::npos);
    testing::internal::CaptureStdout();
    launcher_binds_reset_player(m.get(), 1);
    testing::internal::GetCapturedStdout();
    EXPECT_STREQ(m->key_labels[0][6], c.row6_label);
  }
  EXPECT_FALSE(exists(path("elsewhere")));
}

class SnesPads : public Dispatch {
 protected:
  void SetUp() override {
    Dispatch::SetUp();
    make("SUPER NINTENDO");
  }
  std::string controls_line(const char *key = "Controls") {
    const std::string text = slurp(config());
    const std::string head = std::string("\n") + key + " = ";
    const size_t at = text.find(head);
    if (at == std::string::npos) return "";
    return text.substr(at + head.size(), text.find('\n', at + 1) - at - head.size());
  }
  static constexpr const char *kGuid = "03000000abcd00001234000000000000";
};

TEST_F(SnesPads, LayoutListsRowsAndLabels) {
  s.file("config.ini", "[gamepadmap]\ncontrols = DpadUp, DpadDown ,DpadLeft,\tDpadRight # four\n");
  load(nullptr);
  char order[SNES_PAD_ROWS][SNES_TOKEN_SIZE];
  snes_gamepad_read_config_order(0, order);
  EXPECT_STREQ(order[3], "DpadRight");
  EXPECT_STREQ(order[4], "Back");  // the default tail
  EXPECT_STREQ(order[11], "Rb");
  EXPECT_STREQ(m->pad_labels[0][0], "D-Pad Up");
  EXPECT_STREQ(m->pad_labels[0][4], "B");       // row a: slot 6
  EXPECT_STREQ(m->pad_labels[0][8], "L1");      // row l: slot 10 "Lb"
  EXPECT_STREQ(m->pad_labels[0][10], "Start");  // row start: slot 5
  EXPECT_STREQ(m->pad_labels[0][11], "Back");   // row select: slot 4

  // The south button on row 4 (the SNES A) goes to slot 6.
  launcher_binds_set_pad_button(m.get(), 1, 4, 1, SDL_GAMEPAD_BUTTON_SOUTH, 0);
  EXPECT_EQ(controls_line("Controls"), "DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, A, A, Y, X, Lb, Rb");
  EXPECT_STREQ(m->pad_labels[0][4], "A");
  // The left stick and out-of-range buttons change nothing; the right trigger is "R2".
  const std::string before = slurp(config());
  launcher_binds_set_pad_button(m.get(), 1, 5, 2, SDL_GAMEPAD_AXIS_LEFTX, -1);
  launcher_binds_set_pad_button(m.get(), 1, 5, 2, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, -1);
  launcher_binds_set_pad_button(m.get(), 1, 5, 1, 15, 0);
  launcher_binds_set_pad_button(m.get(), 1, 12, 1, 0, 0);
  launcher_binds_set_pad_button(m.get(), 3, 5, 1, 0, 0);
  EXPECT_EQ(slurp(config()), before);
  launcher_binds_set_pad_button(m.get(), 1, 9, 2, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 1);
  EXPECT_STREQ(m->pad_labels[0][9], "R2");
  launcher_binds_set_pad_button(m.get(), 2, 10, 0, 0, 0);  // unbind player 2's start
  EXPECT_STREQ(m->pad_labels[1][10], kUnbound);
  EXPECT_EQ(controls_line("ControlsP2"), "DpadUp, DpadDown, DpadLeft, DpadRight, Back, , B, A, Y, X, Lb, Rb");
  // Player 1's list was not touched by player 2's change ("Controls" is not "ControlsP2").
  EXPECT_EQ(controls_line("Controls"), "DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, A, A, Y, X, Lb, R2");

  testing::internal::CaptureStdout();
  launcher_binds_reset_player(m.get(), 2);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(controls_line("ControlsP2"), "DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb");
  EXPECT_STREQ(m->pad_labels[1][10], "Start");

  char label[32];
  const struct {
    const char *token, *want;
  } kLabels[] = {{"dpadleft", "D-Pad Left"}, {"RB", "R1"}, {"l1", "L1"}, {"Guide", "Guide"}, {"", kUnbound},
                 {"SomethingElseEntirelyLongerThan31", "SomethingElseEntirelyLongerThan31"}};
  for (const auto &c : kLabels) {
    snes_gamepad_label(c.token, label);
    EXPECT_STREQ(label, std::string(c.want).substr(0, 31).c_str()) << c.token;
  }
}

TEST_F(SnesPads, ProfilesSavedAppliedRenamedAndDeleted) {
  load(nullptr);
  EXPECT_EQ(launcher_binds_snes_profile_exists(m.get(), 1), 0);
  launcher_binds_save_snes_gamepad(m.get(), 1);  // no GUID: nothing
  EXPECT_FALSE(exists(config()));
  give_pad(0, kGuid);
  m->settings.deadzone_pct[0] = 140;
  launcher_binds_set_pad_button(m.get(), 1, 0, 1, SDL_GAMEPAD_BUTTON_NORTH, 0);
  launcher_binds_save_snes_gamepad(m.get(), 1);
  const std::string section = std::string("[Controller.") + kGuid + "]\n";
  EXPECT_NE(slurp(config()).find(section +
                                  "Controls = Y, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb\n"
                                  "Deadzone = 100\nName = Test Pad\n"),
            std::string::npos)
      << slurp(config());
  EXPECT_EQ(launcher_binds_snes_profile_exists(m.get(), 1), 1);
  char out[64];
  EXPECT_EQ(snes_profile_get("03000000ABCD00001234000000000000", "deadzone", out, sizeof out), 1);
  EXPECT_STREQ(out, "100");
  EXPECT_EQ(snes_profile_get("", "Deadzone", out, sizeof out), 0);
  EXPECT_EQ(snes_profile_get(kGuid, "Missing", out, sizeof out), 0);

  // Player 2 with the same kind of pad takes the remembered layout.
  give_pad(1, kGuid);
  launcher_binds_apply_snes_pad_profile(m.get(), 2);
  EXPECT_EQ(m->settings.deadzone_pct[1], 100);
  EXPECT_STREQ(m->pad_labels[1][0], "Y");
  EXPECT_EQ(controls_line("ControlsP2"), "Y, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb");

  launcher_binds_rename_snes_gamepad(m.get(), 1, "Couch\nPad");
  EXPECT_STREQ(m->pad_names[0], "Couch Pad");
  EXPECT_NE(slurp(config()).find("Name = Couch Pad\nNameCustom = 1\n"), std::string::npos);

  launcher_binds_delete_snes_gamepad(m.get(), 1);
  EXPECT_NE(slurp(config()).find(section + "Controls = \nDeadzone = \nName = \nNameCustom = 0\n"), std::string::npos)
      << slurp(config());
  EXPECT_EQ(launcher_binds_snes_profile_exists(m.get(), 1), 0);
  EXPECT_EQ(m->settings.source[0], LAUNCHER_SOURCE_GAMEPAD);  // sources are not changed
  // An empty profile applies the default deadzone and keeps the lists.
  launcher_binds_apply_snes_pad_profile(m.get(), 2);
  EXPECT_EQ(m->settings.deadzone_pct[1], 10);
  EXPECT_STREQ(m->pad_labels[1][0], "Y");
}

TEST_F(SnesPads, IdenticalPadsAreNeverGivenToBothPlayers) {
  load(nullptr);
  for (int p = 0; p < 2; ++p) m->settings.source[p] = LAUNCHER_SOURCE_GAMEPAD;
  LauncherPadInfo pads[3]{};
  pads[0].id = 4;
  std::strcpy(pads[0].name, "No Guid");
  pads[1].id = 7;
  std::strcpy(pads[1].name, "Twin A");
  std::strcpy(pads[1].guid, kGuid);
  pads[2].id = 8;
  std::strcpy(pads[2].name, "Twin B");
  std::strcpy(pads[2].guid, kGuid);
  launcher_binds_hydrate_snes_pad_names(m.get(), pads, 3);
  EXPECT_STREQ(m->settings.pad_guid[0], kGuid);
  EXPECT_EQ(m->pad_instance_ids[0], 7);
  EXPECT_STREQ(m->pad_names[0], "Twin A");
  EXPECT_STREQ(m->settings.pad_guid[1], "");

  // A profile name wins over the pad's own, with or without pads connected.
  launcher_binds_rename_snes_gamepad(m.get(), 1, "Left Twin");
  std::strcpy(m->pad_names[0], "Gamepad");
  launcher_binds_hydrate_snes_pad_names(m.get(), nullptr, 0);
  EXPECT_STREQ(m->pad_names[0], "Left Twin");
}

}  // namespace
