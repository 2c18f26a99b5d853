// The host key map: "config.ini" fixtures, event matching and labels, with
// SDL3's key names from its video subsystem on the offscreen driver.
#include <gtest/gtest.h>
#include <SDL3/SDL.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/nonregular_files.h"
#include "ui_ingame/host_keymap.h"

namespace {

class HostKeymap : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    SDL_SetHintWithPriority(SDL_HINT_VIDEO_DRIVER, "offscreen", SDL_HINT_OVERRIDE);
    ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_VIDEO)) << SDL_GetError();
  }
  static void TearDownTestSuite() { SDL_QuitSubSystem(SDL_INIT_VIDEO); }
  void TearDown() override { host_keymap_load(nullptr); }

  // Loads a config.ini with the given text; returns what went to stderr.
  std::string load(const std::string& text) {
    auto dir = std::filesystem::temp_directory_path() /
               ("kv_keymap_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
    auto path = (dir / "config.ini").string();
    std::ofstream(path, std::ios::binary) << text;
    ::testing::internal::CaptureStderr();
    host_keymap_load(path.c_str());
    std::string err = ::testing::internal::GetCapturedStderr();
    std::filesystem::remove_all(dir);
    return err;
  }
  static std::string label(int action) {
    char buf[32];
    return host_keymap_label(action, buf, sizeof buf);
  }
};

constexpr uint32_t kLCtrl = 0x0040, kRCtrl = 0x0080, kLAlt = 0x0100, kLShift = 0x0001, kGui = 0x0400;

struct FileCase {
  const char* name;
  std::string text;
  int action;
  const char* label;
  const char* stderr_text;
};

const std::string kLongComment = "#" + std::string(599, 'c') + "\n";

const FileCase kFiles[] = {
    {"no_keymap_section_keeps_defaults", "[Other]\nSaveStateMenu = F2\n", 6, "F7", ""},
    {"lower_case_key_and_section", "[keymap]\nfullscreen = alt+return\n", 0, "Alt+RETURN", ""},
    {"none_leaves_unbound", "[KeyMap]\nQuickSave = None\n", 16, "", ""},
    {"unbound_marker", "[KeyMap]\nQuickSave = (unbound)\n", 16, "", ""},
    {"unknown_key_reported_without_prefix", "[KeyMap]\nQuickLoad = Ctrl+NoSuchKey\n", 17, "",
     "host_keymap: unknown key 'NoSuchKey'\n"},
    {"semicolon_labels_semi", "[KeyMap]\nTurbo = ;\n", 1, "SEMI", ""},
    {"keypad_plus_labels_its_name", "[KeyMap]\nTurbo = Keypad +\n", 1, "KEYPAD +", ""},
    {"modifiers_any_order", "[KeyMap]\nTurbo = shift+ALT+ctrl+G\n", 1, "Ctrl+Alt+Shift+G", ""},
    {"last_line_wins", "[KeyMap]\nTurbo = G\nTurbo = H\n", 1, "H", ""},
    {"other_section_ignored_between", "[KeyMap]\nTurbo = G\n[Video]\nRewind = J\n[KeyMap]\nScanlines = K\n", 5,
     "F8", ""},
    {"second_section_adds", "[KeyMap]\nTurbo = G\n[Video]\n[KeyMap]\nScanlines = K\n", 7, "K", ""},
    {"comments_blanks_and_no_equals", "  # c\n; c\n\n[KeyMap]\n\t; Turbo = G\nTurbo\nTurbo = \t G \r\n", 1, "G", ""},
    {"long_comment_line_ignored_whole", "[KeyMap]\n" + kLongComment + "Turbo = G\n", 1, "G", ""},
    {"long_binding_line_ignored_whole",
     "[KeyMap]\nTurbo = " + std::string(520, ' ') + "G\nRewind = J\n", 1, "TAB", ""},
    {"unknown_action_ignored", "[KeyMap]\nTeleport = G\n", 1, "TAB", ""},
    {"section_header_not_trimmed", "[ KeyMap ]\nTurbo = G\n", 1, "TAB", ""},
};

TEST_F(HostKeymap, ConfigFiles) {
  for (const auto& c : kFiles) {
    SCOPED_TRACE(c.name);
    std::string err = load(c.text);
    EXPECT_EQ(label(c.action), c.label);
    EXPECT_EQ(err, c.stderr_text);
  }
}

TEST_F(HostKeymap, AKeyMapThatIsNotARegularFileIsRefusedByName) {
  const auto dir = std::filesystem::path(::testing::TempDir()) / ("kv_keymap_special_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  int row_index = 0;
  for (const auto& row : kelvantor::test::kSpecialFiles) {
    SCOPED_TRACE(row.name);
    const auto path = dir / ("config" + std::to_string(row_index++) + ".ini");
    ASSERT_TRUE(kelvantor::test::make_special_file(row.kind, path));
    ::testing::internal::CaptureStderr();
    host_keymap_load(path.c_str());
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("kelvantor: cannot read the key map '" + path.string() + "': ", 0), 0u) << err;
    EXPECT_EQ(label(6), "F7") << "the default keys";
    EXPECT_TRUE(kelvantor::test::special_file_unchanged(row.kind, path));
  }
  // A missing file is no refusal: nothing is said.
  ::testing::internal::CaptureStderr();
  host_keymap_load((dir / "none.ini").c_str());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  std::filesystem::remove_all(dir);
}

TEST_F(HostKeymap, DefaultsWithoutFile) {
  for (const char* path : {static_cast<const char*>(nullptr), "", "/nonexistent/config.ini"}) {
    host_keymap_load(path);
    EXPECT_EQ(label(6), "F7");
    EXPECT_EQ(label(11), "Ctrl+F10");
    EXPECT_EQ(label(0), "F11");
    EXPECT_EQ(label(17), "Shift+F5");
    EXPECT_EQ(label(2), "KEYPAD +");
    EXPECT_TRUE(host_keymap_match(0, SDLK_RETURN, kLAlt));
    EXPECT_TRUE(host_keymap_match(10, SDLK_F10, 0));
    EXPECT_TRUE(host_keymap_match(10, SDLK_L, kRCtrl));
    EXPECT_TRUE(host_keymap_match_event(13, 0, SDL_SCANCODE_F1, 0));
  }
  EXPECT_EQ(label(18), "");
  EXPECT_EQ(label(-1), "");
  EXPECT_FALSE(host_keymap_match(18, SDLK_F1, 0));
  EXPECT_STREQ(host_keymap_label(6, nullptr, 32), "");
  char small[3];
  EXPECT_STREQ(host_keymap_label(11, small, sizeof small), "Ct");
}

TEST_F(HostKeymap, ModifierGroupsMustBeEqual) {
  load("[KeyMap]\nFullscreen = Ctrl+F\n");
  struct {
    uint32_t mods;
    bool want;
  } cases[] = {{kLCtrl, true},          {kRCtrl, true},  {kLCtrl | kGui, true}, {kLCtrl | kLShift, false},
               {0, false},              {kLAlt, false},  {kLCtrl | 0x2000, true}};
  for (auto& c : cases) EXPECT_EQ(host_keymap_match(0, SDLK_F, c.mods), c.want) << c.mods;
  EXPECT_FALSE(host_keymap_match(0, SDLK_F11, 0));  // the defaults were replaced
}

TEST_F(HostKeymap, FiveBindingsKeepFour) {
  load("[KeyMap]\nTurbo = A, B, C, D, E\n");
  for (SDL_Keycode k : {SDLK_A, SDLK_B, SDLK_C, SDLK_D}) EXPECT_TRUE(host_keymap_match(1, k, 0)) << k;
  EXPECT_FALSE(host_keymap_match(1, SDLK_E, 0));
  EXPECT_FALSE(host_keymap_match(1, SDLK_TAB, 0));
}

TEST_F(HostKeymap, UnboundMatchesNothing) {
  load("[KeyMap]\nQuickSave = None\n");
  bool state[512] = {};
  state[SDL_SCANCODE_F5] = true;
  EXPECT_FALSE(host_keymap_match_event(16, SDLK_F5, SDL_SCANCODE_F5, 0));
  EXPECT_FALSE(host_keymap_down(16, state, 0));
  EXPECT_TRUE(host_keymap_down(17, state, kLShift));
}

TEST_F(HostKeymap, EventMatchesByKeyOrScanCode) {
  host_keymap_load(nullptr);
  // A layout where the F position gives another key code still matches by scan code.
  EXPECT_TRUE(host_keymap_match_event(4, SDLK_Q, SDL_SCANCODE_F, 0));
  EXPECT_FALSE(host_keymap_match(4, SDLK_Q, 0));
  EXPECT_TRUE(host_keymap_match_event(4, SDLK_F, SDL_SCANCODE_Q, 0));
  EXPECT_FALSE(host_keymap_match_event(4, SDLK_Q, SDL_SCANCODE_Q, 0));
  bool state[512] = {};
  EXPECT_FALSE(host_keymap_down(1, state, 0));
  state[SDL_SCANCODE_TAB] = true;
  EXPECT_TRUE(host_keymap_down(1, state, 0));
  EXPECT_FALSE(host_keymap_down(1, state, kLCtrl));
  EXPECT_FALSE(host_keymap_down(1, nullptr, 0));
}

}  // namespace
