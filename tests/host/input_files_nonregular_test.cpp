// input.ini and keybinds.ini replaced by things that are not regular files:
// each is refused without blocking, with a line naming the file, the
// settings in force stay, and the thing in the file's place is left alone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "host/input_config.h"
#include "host/keybinds.h"
#include "support/nonregular_files.h"

namespace fs = std::filesystem;

namespace {

using kelvantor::test::kSpecialFiles;
using kelvantor::test::make_special_file;
using kelvantor::test::special_file_unchanged;

class InputFilesSpecial : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::path(::testing::TempDir()) / ("kv_input_special_" + std::to_string(::getpid()));
    fs::remove_all(base_);
    fs::create_directories(base_);
  }
  void TearDown() override { fs::remove_all(base_); }
  // A fresh program folder per row.
  fs::path folder(const std::string &name) {
    const fs::path dir = base_ / name;
    fs::create_directories(dir);
    return dir;
  }
  fs::path base_;
};

TEST_F(InputFilesSpecial, InputIniIsRefusedAndTheDefaultMappingStays) {
  // The default mapping, from a folder without input.ini.
  load_input_config((folder("defaults") / "kelvantor").c_str());
  const ControllerMap defaults = controller_map;
  int row_index = 0;
  for (const auto &row : kSpecialFiles) {
    SCOPED_TRACE(row.name);
    const fs::path dir = folder("input" + std::to_string(row_index++));
    const fs::path ini = dir / "input.ini";
    ASSERT_TRUE(make_special_file(row.kind, ini));
    for (PsxButtonMap &entry : controller_map) entry.sources.clear();  // a mapping the load must replace
    testing::internal::CaptureStderr();
    load_input_config((dir / "kelvantor").c_str());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("cannot read input.ini '" + ini.string() + "': "), std::string::npos) << err;
    EXPECT_NE(err.find("; using the default mapping\n"), std::string::npos) << err;
    for (size_t i = 0; i < controller_map.size(); ++i)
      EXPECT_EQ(controller_map[i].sources, defaults[i].sources) << controller_map[i].name;
    EXPECT_TRUE(special_file_unchanged(row.kind, ini));
  }
}

TEST_F(InputFilesSpecial, KeybindsIniIsRefusedAndTheBindingsInForceStay) {
  int row_index = 0;
  for (const auto &row : kSpecialFiles) {
    SCOPED_TRACE(row.name);
    const fs::path dir = folder("keys" + std::to_string(row_index++));
    const fs::path ini = dir / "keybinds.ini";
    ASSERT_TRUE(make_special_file(row.kind, ini));
    psx_keybinds_reset_player(1);
    psx_keybinds_set_button(1, 4, 20);
    testing::internal::CaptureStderr();
    psx_keybinds_init((dir / "kelvantor").c_str());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("cannot read keybinds.ini '" + ini.string() + "': "), std::string::npos) << err;
    EXPECT_EQ(psx_keybinds_get_button(1, 4), 20u);
    EXPECT_TRUE(special_file_unchanged(row.kind, ini));
  }
  psx_keybinds_reset_player(1);
}

}  // namespace
