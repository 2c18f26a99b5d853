// Keyboard bindings: the keybinds.ini file (default text, parsing, the
// never-overwrite rule) and the queries that build pad words and sticks.
#include "host/keybinds.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <SDL3/SDL.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

uint32_t g_mouse = 0;
uint32_t fake_mouse() { return g_mouse; }

class KeybindsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kv_keybinds_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    for (int p = 1; p <= 5; ++p) {
      psx_keybinds_reset_player(p);
      for (uint32_t code = 1; code <= 517; ++code) psx_keybinds_release_control(p, code);
    }
    psx_keybinds_clear_session_players();
    g_mouse = 0;
    psx_keybinds_set_mouse_state_source(fake_mouse);
    std::memset(keys_, 0, sizeof(keys_));
  }
  void TearDown() override {
    psx_keybinds_set_mouse_state_source(nullptr);
    fs::remove_all(dir_);
  }
  std::string program() const { return (dir_ / "kelvantor").string(); }
  fs::path ini() const { return dir_ / "keybinds.ini"; }
  void load(const std::string &text) {
    std::ofstream(ini()) << text;
    psx_keybinds_init(program().c_str());
  }
  static std::string read(const fs::path &path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  fs::path dir_;
  uint8_t keys_[512];
};

TEST_F(KeybindsTest, MissingFileIsCreatedWithTheDefaultsAndReadsBackTheSame) {
  psx_keybinds_init(program().c_str());
  EXPECT_EQ(fs::path(psx_keybinds_path()), ini());
  const std::string text = read(ini());
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.rfind("# Kelvantor Keyboard Keybinds (keyboard -> DualShock).\n", 0), 0u);
  EXPECT_NE(text.find("# assert the input:  cross = X, Mouse1\n"), std::string::npos);
  size_t sections = 0;
  for (size_t at = text.find("[player"); at != std::string::npos; at = text.find("[player", at + 1)) ++sections;
  EXPECT_EQ(sections, 5u);
  for (const char *line : {"[player5]\n", "start     = Return\n", "select    = Right Shift\n", "rs_up     = None\n",
                           "[guncon]\n", "trigger        = Mouse1\n", "a              = Mouse3, A\n",
                           "b              = Mouse2, D\n", "no_light       = Mouse4\n",
                           "offscreen_shot = W\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);

  // Rebinding and saving writes names that load back to the same codes.
  psx_keybinds_set_button(2, 4, 513);
  psx_keybinds_set_button_alt(2, 4, 44);
  psx_keybinds_save();
  psx_keybinds_reset_player(2);
  psx_keybinds_init(program().c_str());
  EXPECT_EQ(psx_keybinds_get_button(2, 4), 513u);
  EXPECT_EQ(psx_keybinds_get_button_alt(2, 4), 44u);
  EXPECT_EQ(psx_keybinds_get_button(1, 14), 40u);
}

TEST_F(KeybindsTest, FileValuesAndSectionsTable) {
  load("; comment\n"
       "cross = Q\n"  // before any section: skipped
       "[player1]\n"
       "L1 = q\n"
       "select = rshift\n"
       "start = enter\n"
       "cross = X, Mouse1\n"
       "circle = S,\n"
       "square = Mouse 1\n"
       "triangle = Bogus\n"
       "triangle = F1\n"
       "noequals\n"
       "[Player2]\n"
       "cross = Q\n"
       "[player6]\n"
       "cross = Q\n"
       "[player3]\n"
       "up = none\r\n"
       "[guncon]\n"
       "trigger = Space\n"
       "a = lmb, escape\n");
  struct Case {
    int player, index;
    uint32_t primary, alt;
  } cases[] = {
      {1, 8, 20, 0},   {1, 15, 229, 0}, {1, 14, 40, 0}, {1, 4, 27, 513}, {1, 5, 22, 0},
      {1, 6, 0, 0},    {1, 7, 58, 0},   {1, 0, 82, 0},  {2, 4, 27, 0},   {3, 0, 0, 0},
      {3, 1, 81, 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(psx_keybinds_get_button(c.player, c.index), c.primary) << c.player << "/" << c.index;
    EXPECT_EQ(psx_keybinds_get_button_alt(c.player, c.index), c.alt) << c.player << "/" << c.index;
  }
  EXPECT_EQ(psx_keybinds_guncon_get(0, 0), 44u);
  EXPECT_EQ(psx_keybinds_guncon_get(1, 0), 513u);
  EXPECT_EQ(psx_keybinds_guncon_get(1, 1), 41u);
  EXPECT_EQ(psx_keybinds_guncon_get(2, 0), 514u);  // not in the file: its default
  EXPECT_EQ(psx_keybinds_guncon_get(5, 0), 0u);
}

TEST_F(KeybindsTest, AllUnboundPlayerGetsTheDefaultsAgainAndLongLinesReadInPieces) {
  std::string text = "[player4]\n";
  for (int i = 0; i < 24; ++i) text += std::string(psx_keybinds_button_name(i)) + " = None\n";
  text += "[player5]\n" + std::string(300, ' ') + "cross = Q\n";
  load(text);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(psx_keybinds_get_button(4, i), psx_keybinds_get_button(1, i)) << i;
  EXPECT_EQ(psx_keybinds_get_button(4, 14), 40u);
  // The 300 blanks fill the first piece; "cross = Q" is parsed from the rest.
  EXPECT_EQ(psx_keybinds_get_button(5, 4), 20u);
}

TEST_F(KeybindsTest, AFileThatCannotBeReadIsNeverOverwritten) {
  fs::create_directory(ini());
  psx_keybinds_set_button(1, 4, 20);
  psx_keybinds_init(program().c_str());
  EXPECT_TRUE(fs::is_directory(ini()));
  EXPECT_TRUE(fs::is_empty(ini()));
  EXPECT_EQ(psx_keybinds_get_button(1, 4), 20u);
}

TEST_F(KeybindsTest, LocationFollowsTheProgramPath) {
  struct Case {
    std::string given, expected;
  } cases[] = {
      {"", "keybinds.ini"},
      {"kelvantor", "keybinds.ini"},
      {dir_.string() + "/", dir_.string() + "/keybinds.ini"},
      {dir_.string(), dir_.string() + "/keybinds.ini"},
      {dir_.string() + "/bin/kelvantor", dir_.string() + "/bin/keybinds.ini"},
  };
  fs::create_directories(dir_ / "bin");
  const fs::path cwd = fs::current_path();
  fs::current_path(dir_);
  for (const Case &c : cases) {
    psx_keybinds_init(c.given.empty() ? nullptr : c.given.c_str());
    EXPECT_EQ(std::string(psx_keybinds_path()), c.expected) << c.given;
    EXPECT_TRUE(fs::exists(c.expected)) << c.given;
  }
  fs::current_path(cwd);
}

TEST_F(KeybindsTest, PadWordSticksAndDpadFromKeyboardAndMouse) {
  struct Case {
    const char *what;
    std::vector<int> keys;
    uint32_t mouse;
    uint16_t word;
    uint8_t sticks[4];
    int dpad;
  } cases[] = {
      {"nothing", {}, 0, 0xFFFF, {0x80, 0x80, 0x80, 0x80}, 0},
      {"X is cross", {27}, 0, 0xBFFF, {0x80, 0x80, 0x80, 0x80}, 0},
      {"left arrow is d-pad and stick", {80}, 0, 0xFF7F, {0x00, 0x80, 0x80, 0x80}, 1},
      {"left and right: right wins", {80, 79}, 0, 0xFF5F, {0xFF, 0x80, 0x80, 0x80}, 1},
      {"up and down: down wins", {82, 81}, 0, 0xFFAF, {0x80, 0xFF, 0x80, 0x80}, 1},
      {"return and right shift", {40, 229}, 0, 0xFFF6, {0x80, 0x80, 0x80, 0x80}, 0},
      {"mouse is not bound by default", {}, 1, 0xFFFF, {0x80, 0x80, 0x80, 0x80}, 0},
  };
  for (const Case &c : cases) {
    std::memset(keys_, 0, sizeof(keys_));
    for (int k : c.keys) keys_[k] = 1;
    g_mouse = c.mouse;
    uint8_t sticks[4] = {0x80, 0x80, 0x80, 0x80};
    psx_keybinds_sticks(keys_, 1, sticks);
    EXPECT_EQ(psx_keybinds_pad_word(keys_, 1), c.word) << c.what;
    EXPECT_EQ(0, std::memcmp(sticks, c.sticks, 4)) << c.what;
    EXPECT_EQ(psx_keybinds_dpad_active(keys_, 1), c.dpad) << c.what;
  }
  // An alternate on a mouse button: "cross = X, Mouse1".
  psx_keybinds_set_button_alt(1, 4, 513);
  std::memset(keys_, 0, sizeof(keys_));
  g_mouse = 1;
  EXPECT_EQ(psx_keybinds_pad_word(keys_, 1), 0xBFFF);
  g_mouse = 4;  // right button: Mouse3
  EXPECT_EQ(psx_keybinds_pad_word(keys_, 1), 0xFFFF);
  // Bad arguments.
  keys_[27] = 1;
  for (int player : {0, 6}) EXPECT_EQ(psx_keybinds_pad_word(keys_, player), 0xFFFF) << player;
  EXPECT_EQ(psx_keybinds_pad_word(nullptr, 1), 0xFFFF);
  EXPECT_EQ(psx_keybinds_dpad_active(nullptr, 1), 0);
}

TEST_F(KeybindsTest, RebindingMovesACodeWithinOnePlayerOnly) {
  psx_keybinds_set_button(1, 6, 27);  // square takes X from cross
  EXPECT_EQ(psx_keybinds_get_button(1, 4), 0u);
  psx_keybinds_set_button(1, 4, 27);  // cross takes it back
  EXPECT_EQ(psx_keybinds_get_button(1, 6), 0u);
  EXPECT_EQ(psx_keybinds_get_button(1, 4), 27u);
  EXPECT_EQ(psx_keybinds_get_button(2, 4), 27u);
  psx_keybinds_set_button_alt(1, 5, 27);  // an alternate takes the primary away
  EXPECT_EQ(psx_keybinds_get_button(1, 4), 0u);
  EXPECT_EQ(psx_keybinds_get_button_alt(1, 5), 27u);
  psx_keybinds_set_button(1, 5, 27);  // the control's own alternate is cleared
  EXPECT_EQ(psx_keybinds_get_button_alt(1, 5), 0u);
  EXPECT_EQ(psx_keybinds_get_button(1, 5), 27u);
  psx_keybinds_set_button(1, 7, 0);  // 0 unbinds one slot only
  EXPECT_EQ(psx_keybinds_get_button(1, 7), 0u);
  EXPECT_EQ(psx_keybinds_get_button(1, 8), 20u);
  // Out of range: ignored and answered with 0 or "?".
  for (int player : {0, 6}) {
    psx_keybinds_set_button(player, 4, 4);
    psx_keybinds_set_button_alt(player, 4, 4);
    EXPECT_EQ(psx_keybinds_get_button(player, 4), 0u);
    EXPECT_EQ(psx_keybinds_get_button_alt(player, 4), 0u);
  }
  psx_keybinds_set_button_alt(1, 24, 4);
  EXPECT_EQ(psx_keybinds_get_button(1, 7), 0u);
  EXPECT_STREQ(psx_keybinds_button_name(24), "?");
  EXPECT_STREQ(psx_keybinds_button_label(4), "Cross (X)");
  EXPECT_STREQ(psx_keybinds_guncon_name(4), "offscreen_shot");
}

TEST_F(KeybindsTest, LatchesHideAKeyFromOnePlayerUntilReleased) {
  keys_[27] = 1;
  psx_keybinds_suppress_control(1, 27);
  uint8_t host[512];
  psx_keybinds_host_keys(keys_, host);
  EXPECT_EQ(host[27], 0);
  EXPECT_EQ(psx_keybinds_pad_word(keys_, 1), 0xFFFF);
  EXPECT_EQ(psx_keybinds_pad_word(keys_, 2), 0xBFFF);
  EXPECT_EQ(psx_keybinds_control_suppressed(1, 27), 1);
  keys_[27] = 0;
  EXPECT_EQ(psx_keybinds_pad_word(keys_, 1), 0xFFFF);  // seen released: latch clears
  EXPECT_EQ(psx_keybinds_control_suppressed(1, 27), 0);
  keys_[27] = 1;
  EXPECT_EQ(psx_keybinds_pad_word(keys_, 1), 0xBFFF);
  psx_keybinds_host_keys(keys_, host);
  EXPECT_EQ(host[27], 1);
  psx_keybinds_host_keys(nullptr, host);
  EXPECT_EQ(host[27], 0);
  psx_keybinds_suppress_control(1, 518);
  EXPECT_EQ(psx_keybinds_control_suppressed(1, 518), 0);
}

TEST_F(KeybindsTest, SessionOverrideReplacesThePrimaryAndDropsAlternates) {
  psx_keybinds_set_button_alt(1, 4, 44);  // Space as cross alternate
  uint32_t record[24] = {};
  record[4] = 4;  // A is cross in the session
  ASSERT_EQ(psx_keybinds_set_session_player(1, record), 1);
  EXPECT_EQ(psx_keybinds_set_session_player(6, record), 0);
  EXPECT_EQ(psx_keybinds_set_session_player(1, nullptr), 0);
  keys_[44] = 1;
  EXPECT_EQ(psx_keybinds_pad_word(keys_, 1), 0xFFFF);
  keys_[4] = 1;
  EXPECT_EQ(psx_keybinds_pad_word(keys_, 1), 0xBFFF);
  psx_keybinds_clear_session_players();
  keys_[4] = 0;
  EXPECT_EQ(psx_keybinds_pad_word(keys_, 1), 0xBFFF);  // Space again through the alternate
}

TEST_F(KeybindsTest, NameTable) {
  struct Case {
    const char *name;
    uint32_t code;
  } cases[] = {{"Return", 40}, {"enter", 40}, {"rshift", 229}, {"LCTRL", 224}, {"Mouse1", 513},
               {"mouse5", 517}, {"Mouse6", 0}, {"Mouse 1", 0},   {"mouse x2", 517}, {"RMB", 515},
               {"None", 0},    {"", 0},       {"nonsense", 0},  {"Left Shift", 225}, {"esc", 41}};
  for (const Case &c : cases) EXPECT_EQ(psx_keybinds_name_to_code(c.name), c.code) << c.name;
  EXPECT_EQ(psx_keybinds_name_to_code(nullptr), 0u);
}

TEST_F(KeybindsTest, GunconHeldUsesBothCodesAndPlayerOnesLatches) {
  g_mouse = 4;  // Mouse3: a
  EXPECT_EQ(psx_keybinds_guncon_held(keys_, 1), 1);
  g_mouse = 0;
  keys_[7] = 1;  // D: b's alternate
  EXPECT_EQ(psx_keybinds_guncon_held(keys_, 2), 1);
  EXPECT_EQ(psx_keybinds_guncon_held(keys_, 0), 0);
  psx_keybinds_suppress_control(1, 7);
  EXPECT_EQ(psx_keybinds_guncon_held(keys_, 2), 0);
  EXPECT_EQ(psx_keybinds_guncon_held(keys_, 5), 0);
  EXPECT_EQ(psx_keybinds_guncon_held(nullptr, 2), 0);
}

}  // namespace
