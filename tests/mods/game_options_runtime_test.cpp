// Persistent game options: loading the ".options" file, the value handed to
// the game's initialising store, the exit save and the debug JSON.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/memory.h"
#include "mods/game_options.h"
#include "support/nonregular_files.h"

namespace {

namespace fs = std::filesystem;

class GameOptionsRuntime : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kv_game_options_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = (dir_ / "SLUS-12345.options").string();
    game_options_reset_for_tests();
    std::memset(memory_get_ram_ptr(), 0, memory_get_ram_bytes());
  }
  void TearDown() override {
    game_options_reset_for_tests();
    std::memset(memory_get_ram_ptr(), 0, memory_get_ram_bytes());
    fs::remove_all(dir_);
  }
  void write(const std::string &text) { std::ofstream(path_, std::ios::binary) << text; }
  std::string slurp() {
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string json() {
    const int n = game_options_debug_json(nullptr, 0);
    std::string text(static_cast<size_t>(n) + 1, '\0');
    game_options_debug_json(text.data(), n + 1);
    text.resize(static_cast<size_t>(n));
    return text;
  }
  // Options "volume" (0x800A0000, byte) and "mode" (0x800A0002, halfword, 0..3).
  int configure_two() {
    const uint32_t addrs[] = {0x800A0000u, 0x800A0002u};
    const uint8_t sizes[] = {1, 2};
    const char *names[] = {"volume", "mode"};
    const int32_t mins[] = {INT32_MIN, 0};
    const int32_t maxs[] = {INT32_MAX, 3};
    return game_options_configure(path_.c_str(), addrs, sizes, names, mins, maxs, 2);
  }
  fs::path dir_;
  std::string path_;
};

// The file's lines against the option named volume and the option mode (0..3).
TEST_F(GameOptionsRuntime, FileLinesAsTheyLoad) {
  struct Row {
    const char *text;
    uint32_t volume, mode;  // what the initialising stores receive (defaults 7 and 1)
    int matched, rejected, version_rejected;
  };
  const Row rows[] = {
      {"volume=0x10\n", 16, 1, 1, 0, 0},
      {"volume=16 # loud\n", 16, 1, 1, 0, 0},
      {" volume=16\n", 7, 1, 0, 0, 0},
      {"mode=4\n", 7, 1, 0, 1, 0},
      {"mode=3\nvolume=010\n", 8, 3, 2, 0, 0},
      {"# comment\n\nvolume\n=5\nvolume=5\r\n", 5, 1, 1, 0, 0},
      {"volume=5\nformat_version=2\nmode=2\n", 7, 1, 0, 0, 1},
      {"format_version=1\nunknown=3\nmode=-1\n", 7, 1, 0, 1, 0},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.text);
    write(r.text);
    ASSERT_EQ(configure_two(), 2);
    EXPECT_EQ(psx_game_option_store(0x800A0000u, 7), r.volume);
    EXPECT_EQ(psx_game_option_store(0x800A0002u, 1), r.mode);
    const std::string j = json();
    EXPECT_NE(j.find("\"matched\":" + std::to_string(r.matched) + ","), std::string::npos) << j;
    EXPECT_NE(j.find("\"rejected\":" + std::to_string(r.rejected) + ","), std::string::npos) << j;
    EXPECT_NE(j.find("\"version_rejected\":" + std::to_string(r.version_rejected) + ","), std::string::npos) << j;
  }
}

TEST_F(GameOptionsRuntime, AddressesMatchOnTheirLowBitsAndTheFirstOptionWins) {
  write("first=2\nsecond=9\n");
  const uint32_t addrs[] = {0x800A0000u, 0xA00A0000u};
  const uint8_t sizes[] = {1, 1};
  const char *names[] = {"first", "second"};
  ASSERT_EQ(game_options_configure(path_.c_str(), addrs, sizes, names, nullptr, nullptr, 2), 2);
  EXPECT_EQ(psx_game_option_store(0x800A0000u, 0), 2u);
  EXPECT_EQ(psx_game_option_store(0xA00A0000u, 0), 2u);
  EXPECT_EQ(psx_game_option_store(0x000A0000u, 0), 2u);
  EXPECT_EQ(psx_game_option_store(0x800A0004u, 5), 5u);
}

TEST_F(GameOptionsRuntime, OptionsOutsideMainRamAndBeyondThirtyTwoAreNotKept) {
  std::vector<uint32_t> addrs;
  std::vector<uint8_t> sizes;
  std::vector<const char *> names;
  addrs.push_back(0x1F801070u);  // an I/O register
  for (uint32_t i = 0; i < 40; ++i) addrs.push_back(0x80100000u + i);
  sizes.assign(addrs.size(), 1);
  names.assign(addrs.size(), nullptr);
  EXPECT_EQ(game_options_configure(path_.c_str(), addrs.data(), sizes.data(), names.data(), nullptr, nullptr,
                                   static_cast<int>(addrs.size())),
            32);
  const std::string j = json();
  EXPECT_EQ(j.find("0x1F801070"), std::string::npos);
  EXPECT_NE(j.find("{\"name\":\"f\",\"addr\":\"0x80100000\""), std::string::npos) << j.substr(0, 300);
  EXPECT_EQ(game_options_configure(nullptr, addrs.data(), sizes.data(), names.data(), nullptr, nullptr, 3), 0);
  EXPECT_EQ(game_options_configure(path_.c_str(), addrs.data(), sizes.data(), names.data(), nullptr, nullptr, 0), 0);
}

TEST_F(GameOptionsRuntime, SavedOnlyWhenSomethingIsSetOrAFileWasLoaded) {
  ASSERT_EQ(configure_two(), 2);
  game_options_save_now();
  EXPECT_FALSE(fs::exists(path_));
  uint8_t *ram = memory_get_ram_ptr();
  ram[0xA0002] = 2;
  ram[0xA0003] = 1;  // mode halfword = 0x0102
  game_options_save_now();
  EXPECT_EQ(slurp(),
            "# Persistent game options (issue #5). Written by the runtime on exit.\n"
            "format_version=1\nvolume=0\nmode=258\n");
  // The next start hands the saved values to the initialising stores (258 is
  // outside mode's range, so mode keeps the game's default).
  ram[0xA0002] = ram[0xA0003] = 0;
  ram[0xA0000] = 9;
  game_options_save_now();
  ASSERT_EQ(configure_two(), 2);
  EXPECT_EQ(psx_game_option_store(0x800A0000u, 1), 9u);
  // A loaded file is rewritten even when every value went back to 0.
  std::memset(ram, 0, 16 + 0xA0000);
  game_options_save_now();
  EXPECT_NE(slurp().find("volume=0\nmode=0\n"), std::string::npos);
  // No temporary file stays beside it.
  int files = 0;
  for (const auto &e : fs::directory_iterator(dir_)) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1);
}

TEST_F(GameOptionsRuntime, AnOptionsFileThatIsNotRegularIsRefusedAndNeverReplaced) {
  for (const auto &row : kelvantor::test::kSpecialFiles) {
    SCOPED_TRACE(row.name);
    fs::remove_all(path_);
    ASSERT_TRUE(kelvantor::test::make_special_file(row.kind, path_));
    testing::internal::CaptureStderr();
    ASSERT_EQ(configure_two(), 2);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("kelvantor: cannot read game options '" + path_ + "': ", 0), 0u) << err;
    EXPECT_EQ(psx_game_option_store(0x800A0000u, 7), 7u) << "the game's default";
    memory_get_ram_ptr()[0xA0000] = 9;  // a value the exit save would write
    game_options_save_now();
    EXPECT_TRUE(kelvantor::test::special_file_unchanged(row.kind, path_));
    game_options_reset_for_tests();
  }
}

TEST_F(GameOptionsRuntime, JsonTruncatesAndReportsTheWholeLength) {
  write("volume=3\n");
  ASSERT_EQ(configure_two(), 2);
  memory_get_ram_ptr()[0xA0000] = 4;
  const std::string whole = json();
  EXPECT_EQ(whole.rfind("{\"count\":2,\"have_file\":1,\"fopen\":1,\"matched\":1,\"rejected\":0,\"version_rejected\":0,"
                        "\"format_version\":1,\"path\":\"" + path_ + "\",\"fields\":[",
                        0),
            0u)
      << whole;
  EXPECT_NE(whole.find("{\"name\":\"volume\",\"addr\":\"0x800A0000\",\"size\":1,\"min\":-2147483648,"
                       "\"max\":2147483647,\"loaded\":3,\"valid\":1,\"cur\":4},"),
            std::string::npos);
  EXPECT_EQ(whole.substr(whole.size() - 2), "]}");
  char small[100];
  std::memset(small, 'x', sizeof small);
  const int n = game_options_debug_json(small, sizeof small);
  EXPECT_GT(n, 100);
  EXPECT_EQ(n, static_cast<int>(whole.size()));
  EXPECT_EQ(small[99], '\0');
  EXPECT_EQ(std::string(small), whole.substr(0, 99));
}

}  // namespace
