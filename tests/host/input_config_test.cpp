// Gamepad mapping file: the default text, source-list parsing and the loader's
// sections, dead zone and enabled switch.
#include "host/input_config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/player_devices.h"

namespace fs = std::filesystem;

namespace {

using S = ControllerSource;

class InputConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kv_input_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    controller_deadzone = 3277;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string program() const { return (dir_ / "kelvantor").string(); }
  void load(const std::string &text) {
    std::ofstream(dir_ / "input.ini") << text;
    load_input_config(program().c_str());
  }
  static const std::vector<S> &sources(const ControllerMap &map, const std::string &key) {
    for (const PsxButtonMap &entry : map)
      if (key == entry.name) return entry.sources;
    static const std::vector<S> none;
    ADD_FAILURE() << key;
    return none;
  }
  fs::path dir_;
};

TEST(SourceList, TokenTable) {
  struct Case {
    const char *text;
    std::vector<S> expected;
  } cases[] = {
      {"a, b", {{S::Button, 0}, {S::Button, 1}}},
      {"", {}},
      {"none", {}},
      {"disabled, ,", {}},
      {"lefty", {}},
      {"lefty-", {{S::AxisNegative, 1}}},
      {"LeftX+", {{S::AxisPositive, 0}}},
      {"lefttrigger-", {{S::AxisNegative, 4}}},
      {"lefttrigger", {{S::AxisPositive, 4}}},
      {"rt", {{S::AxisPositive, 5}}},
      {"a+", {{S::Button, 0}}},
      {"view,menu,lb,rb", {{S::Button, 4}, {S::Button, 6}, {S::Button, 9}, {S::Button, 10}}},
      {"dpadup,dpleft", {{S::Button, 11}, {S::Button, 13}}},
      {"lsup,rsright", {{S::AxisNegative, 1}, {S::AxisPositive, 2}}},
      {"a,a", {{S::Button, 0}, {S::Button, 0}}},
      {"misc1", {{S::Button, 15}}},
      {"+", {}},
      {"bogus", {}},
  };
  for (const Case &c : cases) EXPECT_EQ(parse_source_list(c.text), c.expected) << c.text;
}

TEST_F(InputConfigTest, MissingFileIsWrittenWithTheDefaultTextAndKeyboardFileBeside) {
  load_input_config(program().c_str());
  std::ifstream in(dir_ / "input.ini");
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  EXPECT_EQ(text, input_config_default_text());
  const std::string expected_tail =
      "[mapping]\nup = dpup\ndown = dpdown\nleft = dpleft\nright = dpright\ncross = a\ncircle = b\n"
      "square = x\ntriangle = y\nl1 = leftshoulder\nr1 = rightshoulder\nl2 = lefttrigger\n"
      "r2 = righttrigger\nl3 = leftstick\nr3 = rightstick\nstart = start\nselect = back\n"
      "ls_up = lefty-\nls_down = lefty+\nls_left = leftx-\nls_right = leftx+\nrs_up = righty-\n"
      "rs_down = righty+\nrs_left = rightx-\nrs_right = rightx+\n";
  ASSERT_GE(text.size(), expected_tail.size());
  EXPECT_EQ(text.substr(text.size() - expected_tail.size()), expected_tail);
  EXPECT_EQ(text.rfind("; Kelvantor input mapping.", 0), 0u);
  EXPECT_NE(text.find("\n\n[controller]\nenabled = true\ndevice = 0\ndeadzone = 3277\n\n[mapping]\n"),
            std::string::npos);
  EXPECT_TRUE(fs::is_regular_file(dir_ / "keybinds.ini"));
  EXPECT_EQ(sources(controller_map, "cross"), (std::vector<S>{{S::Button, 0}}));
  EXPECT_EQ(sources(controller_map, "ls_up"), (std::vector<S>{{S::AxisNegative, 1}}));
  // Reading the written file back gives the same map.
  const ControllerMap before = controller_map;
  load_input_config(program().c_str());
  for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(controller_map[i].sources, before[i].sources) << i;
}

TEST_F(InputConfigTest, SectionsCommentsAndDeviceMaps) {
  load("[mapping.ABCDEF]\r\n"
       "circle = x\r\n"
       "[mapping]\n"
       "cross = b ; was a\n"
       "circle = y # comment\n"
       "square = a\n"
       "square = leftshoulder\n"
       "unknown = a\n"
       "no equals here\n"
       "[mapping.abcdef]\n"
       "triangle = none\n"
       "[other]\n"
       "cross = x\n");
  EXPECT_EQ(sources(controller_map, "cross"), (std::vector<S>{{S::Button, 1}}));
  EXPECT_EQ(sources(controller_map, "circle"), (std::vector<S>{{S::Button, 3}}));
  EXPECT_EQ(sources(controller_map, "square"), (std::vector<S>{{S::Button, 9}}));
  ASSERT_EQ(controller_maps_by_guid.size(), 1u);
  const ControllerMap &device = controller_maps_by_guid.at("abcdef");
  // The device map was copied before [mapping] changed the defaults.
  EXPECT_EQ(sources(device, "cross"), (std::vector<S>{{S::Button, 0}}));
  EXPECT_EQ(sources(device, "circle"), (std::vector<S>{{S::Button, 2}}));
  EXPECT_TRUE(sources(device, "triangle").empty());

  PlayerInput player;
  EXPECT_EQ(&controller_map_for(player), &controller_map);
  std::snprintf(player.guid, sizeof(player.guid), "abcdef");
  EXPECT_EQ(&controller_map_for(player), &device);
  std::snprintf(player.guid, sizeof(player.guid), "0123");
  EXPECT_EQ(&controller_map_for(player), &controller_map);

  // A reload starts from scratch.
  load("[mapping]\n");
  EXPECT_TRUE(controller_maps_by_guid.empty());
  EXPECT_EQ(sources(controller_map, "cross"), (std::vector<S>{{S::Button, 0}}));
}

TEST_F(InputConfigTest, DeadzoneAndEnabledTable) {
  struct Case {
    const char *text;
    int32_t deadzone;
    bool mapped;
  } cases[] = {
      {"[controller]\ndeadzone = -5\n", 0, true},
      {"[controller]\ndeadzone = 99999\n", 32767, true},
      {"[controller]\ndeadzone = abc\n", 0, true},
      {"[controller]\ndeadzone =  812xyz\n", 812, true},
      {"[controller]\n", 3277, true},
      {"[controller]\nenabled = off\n", 3277, false},
      {"[controller]\nenabled = off\nenabled = maybe\n", 3277, false},
      {"[controller]\nenabled = NO\nenabled = Yes\n", 3277, true},
  };
  for (const Case &c : cases) {
    controller_deadzone = 3277;
    load(std::string(c.text) + "[mapping.00ff]\n");
    EXPECT_EQ(controller_deadzone, c.deadzone) << c.text;
    EXPECT_EQ(!sources(controller_map, "cross").empty(), c.mapped) << c.text;
    EXPECT_EQ(!sources(controller_maps_by_guid.at("00ff"), "cross").empty(), c.mapped) << c.text;
  }
}

TEST_F(InputConfigTest, AFolderNamedInputIniIsLeftAloneAndKeyboardStillLoads) {
  fs::create_directory(dir_ / "input.ini");
  load_input_config(program().c_str());
  EXPECT_TRUE(fs::is_directory(dir_ / "input.ini"));
  EXPECT_TRUE(fs::is_empty(dir_ / "input.ini"));
  EXPECT_EQ(sources(controller_map, "start"), (std::vector<S>{{S::Button, 6}}));
  EXPECT_TRUE(fs::is_regular_file(dir_ / "keybinds.ini"));
}

TEST(TrimCopy, WhiteSpaceTable) {
  EXPECT_EQ(trim_copy(" \t\v\f\r\nab c\r\n "), "ab c");
  EXPECT_EQ(trim_copy(" \t "), "");
  EXPECT_EQ(trim_copy("x"), "x");
}

}  // namespace
