// Launcher hotkeys: defaults, the chord text, slots, writing [KeyMap] one key
// at a time, and the contract with the in-game host key map, which reads the
// same section.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <filesystem>

#include "bindings_fixture.h"
#include "launcher/launcher_binds.h"
#include "ui_ingame/host_keymap.h"

namespace {

using namespace launcher_test;

constexpr uint32_t kCtrl = SDL_KMOD_LCTRL, kShift = SDL_KMOD_LSHIFT, kAlt = SDL_KMOD_RALT;

class LauncherHotkeys : public ::testing::Test {
 protected:
  void SetUp() override {
    forget_binding_stores();
    g = psx_info();
    st = psx_settings();
    m = init_model(&st, &g);
    config = (s.dir / "config.ini").string();
    // The other consoles' shared keyboard file lives in the working directory.
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(s.dir);
  }
  void TearDown() override {
    forget_binding_stores();
    std::filesystem::current_path(old_cwd_);
  }
  void load() { launcher_binds_load(m.get(), config.c_str(), (s.dir / "keybinds.ini").c_str()); }
  int slots(int h, char out[4][64]) { return launcher_binds_hotkey_slots(m.get(), h, out); }
  Scratch s;
  std::filesystem::path old_cwd_;
  TarvicLauncherCGameInfo g;
  TarvicLauncherCSettings st;
  Model m;
  std::string config;
};

TEST_F(LauncherHotkeys, Ps1DefaultsAndSlotEdits) {
  load();
  EXPECT_FALSE(exists(config));  // reading defaults writes nothing
  char out[4][64];
  ASSERT_EQ(slots(kFullscreen, out), 3);
  EXPECT_STREQ(out[0], "F11");
  EXPECT_STREQ(out[1], "Alt+Return");
  EXPECT_STREQ(out[2], "Ctrl+F");
  EXPECT_STREQ(m->hotkey_texts[kReset], "Ctrl+R");
  EXPECT_STREQ(m->hotkey_texts[5], "");  // WindowBigger: no default

  launcher_binds_set_hotkey_slot(m.get(), kReset, 1, SDLK_S, kCtrl | kShift);
  EXPECT_STREQ(m->hotkey_texts[kReset], "Ctrl+R,Ctrl+Shift+S");
  EXPECT_EQ(slurp(config), "[KeyMap]\nReset = Ctrl+R,Ctrl+Shift+S\n");
  launcher_binds_set_hotkey_slot(m.get(), kReset, 3, SDLK_T, 0);  // only slots 0..2 now
  EXPECT_STREQ(m->hotkey_texts[kReset], "Ctrl+R,Ctrl+Shift+S");
  EXPECT_EQ(slurp(config), "[KeyMap]\nReset = Ctrl+R,Ctrl+Shift+S\n");

  launcher_binds_set_hotkey_slot(m.get(), kReset, 0, 0, 0);
  launcher_binds_set_hotkey_slot(m.get(), kReset, 0, 0, 0);
  EXPECT_STREQ(m->hotkey_texts[kReset], "(unbound)");
  EXPECT_EQ(slurp(config), "[KeyMap]\nReset = None\n");

  launcher_binds_reset_hotkeys(m.get(), 1u << kOpenLauncher);
  EXPECT_EQ(slurp(config), "[KeyMap]\nReset = None\nOpenLauncher = Ctrl+L,F10\n");
  EXPECT_STREQ(m->hotkey_texts[kOpenLauncher], "Ctrl+L,F10");
  EXPECT_STREQ(m->hotkey_texts[kReset], "(unbound)");
}

TEST_F(LauncherHotkeys, OtherConsolesUsePlainDefaults) {
  g.console_name = "SUPER NINTENDO";
  g.console_id = "snes";
  m = init_model(&st, &g);
  load();
  EXPECT_STREQ(m->hotkey_texts[kFullscreen], "Alt+Return");
  launcher_binds_reset_hotkeys(m.get(), (1u << kOpenLauncher) | (1u << 5));
  EXPECT_EQ(slurp(config), "[KeyMap]\nWindowBigger = None\nOpenLauncher = Ctrl+L\n");
}

TEST_F(LauncherHotkeys, ReadingKeyMapValues) {
  s.file("config.ini",
         "[Video]\nReset = F1\n"
         "[keymap]\n"
         "  reset =   Ctrl+T   # mine\n"
         "Pause =\n"
         "PauseDimmed = (UNBOUND)\n"
         "Turbo = none\n"
         "QuickSave = , None, F2 ,(unbound), Shift+F3,\n"
         "Unknown = F4\n"
         "# Rewind = F9\n"
         "[Other]\nRewind = F11\n");
  load();
  EXPECT_STREQ(m->hotkey_texts[kReset], "Ctrl+T");
  EXPECT_STREQ(m->hotkey_texts[2], "(unbound)");
  EXPECT_STREQ(m->hotkey_texts[3], "(unbound)");
  EXPECT_STREQ(m->hotkey_texts[4], "(unbound)");
  EXPECT_STREQ(m->hotkey_texts[14], "F8");
  char out[4][64];
  ASSERT_EQ(slots(kQuickSave, out), 2);
  EXPECT_STREQ(out[0], "F2");
  EXPECT_STREQ(out[1], "Shift+F3");
}

TEST_F(LauncherHotkeys, ChordTextAndComparison) {
  char out[64];
  format_hotkey(SDLK_F5, SDL_KMOD_RSHIFT | SDL_KMOD_LALT | SDL_KMOD_RCTRL | SDL_KMOD_NUM, out);
  EXPECT_STREQ(out, "Ctrl+Alt+Shift+F5");
  format_hotkey(0, kCtrl, out);
  EXPECT_STREQ(out, "");
  uint32_t key = 0, mods = 0;
  ASSERT_EQ(hotkey_token("  shift+CTRL+Return ", &key, &mods), 1);
  EXPECT_EQ(key, static_cast<uint32_t>(SDLK_RETURN));
  EXPECT_EQ(mods, 0x00C3u);
  EXPECT_EQ(hotkey_token("Ctrl+", &key, &mods), 0);
  EXPECT_EQ(launcher_binds_hotkeys_equal("Shift+Ctrl+S", "ctrl+shift+s"), 1);
  EXPECT_EQ(launcher_binds_hotkeys_equal("Ctrl+S", "S"), 0);
  EXPECT_EQ(launcher_binds_hotkeys_equal("Alt+F4", "Alt+F4,"), 0);
  EXPECT_EQ(launcher_binds_hotkeys_equal("Nonsense", "Nonsense"), 0);
}

TEST_F(LauncherHotkeys, HandEditedConfigKeepsItsLines) {
  const std::string before = "# settings\n[Video]\nScale = 3\n\n[KeyMap]\n; note\nQuickSave = F5\n\n[Audio]\nVolume = 5\n";
  s.file("config.ini", before);
  load();
  launcher_binds_set_hotkey(m.get(), kQuickSave, SDLK_F6, kAlt);
  EXPECT_EQ(slurp(config), "# settings\n[Video]\nScale = 3\n\n[KeyMap]\n; note\nQuickSave = Alt+F6\n\n[Audio]\nVolume = 5\n");
  EXPECT_STREQ(m->hotkey_texts[kQuickSave], "Alt+F6");
}

TEST_F(LauncherHotkeys, UnwritableConfigKeepsTheShownText) {
  std::filesystem::create_directory(config);
  load();
  testing::internal::CaptureStderr();
  launcher_binds_set_hotkey_slot(m.get(), kReset, 1, SDLK_S, kCtrl);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_STREQ(m->hotkey_texts[kReset], "Ctrl+R");
  EXPECT_NE(err.find("launcher: cannot write " + config), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_directory(config));
}

// The in-game host key map reads what the launcher wrote.
TEST_F(LauncherHotkeys, HostKeyMapMatchesWrittenChords) {
  load();
  launcher_binds_set_hotkey_slot(m.get(), kQuickSave, 1, SDLK_S, kCtrl | kShift);
  launcher_binds_reset_hotkeys(m.get(), 1u << kOpenLauncher);
  launcher_binds_set_hotkey(m.get(), 26, 0, 0);  // CaptureMark unbound
  host_keymap_load(config.c_str());
  EXPECT_TRUE(host_keymap_match(HOST_KEY_QUICK_SAVE, SDLK_F5, 0));
  EXPECT_TRUE(host_keymap_match(HOST_KEY_QUICK_SAVE, SDLK_S, SDL_KMOD_LCTRL | SDL_KMOD_LSHIFT));
  EXPECT_FALSE(host_keymap_match(HOST_KEY_QUICK_SAVE, SDLK_S, SDL_KMOD_LCTRL));
  EXPECT_TRUE(host_keymap_match(HOST_KEY_OPEN_LAUNCHER, SDLK_L, SDL_KMOD_RCTRL));
  EXPECT_TRUE(host_keymap_match(HOST_KEY_OPEN_LAUNCHER, SDLK_F10, 0));
  EXPECT_FALSE(host_keymap_match(HOST_KEY_CAPTURE_MARK, SDLK_M, SDL_KMOD_LCTRL));
  host_keymap_load(nullptr);
}

}  // namespace
