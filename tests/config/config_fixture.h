// A throw-away project folder with a game.toml for the loader tests.
#pragma once

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>
#include <unistd.h>

#include "config/game_config.h"

namespace kelvantor::test {

// The [game] and [recompiler] tables every loadable file needs; tests append
// or replace tables.
inline const char* kMinimalGame = R"(
[game]
name = "Test Title"
exe = "bin/MAIN.EXE"
load_address = "0x80010000"
entry_pc = "0x80010100"
text_size = "0x1000"
stack_base = "0x801FFFF0"

[recompiler]
seeds = "seeds.txt"
)";

// An address as game.toml files write it: 0x and eight upper-case digits.
inline std::string hex8(uint32_t v) { return fmt::format("0x{:08X}", v); }

// `s` written `n` times over.
inline std::string repeated(const std::string& s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

class ConfigProject : public ::testing::Test {
 protected:
  void SetUp() override {
    static int serial = 0;
    root_ = std::filesystem::temp_directory_path() /
            ("kv_config_" + std::to_string(::getpid()) + "_" + std::to_string(serial++));
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    std::ofstream(root_ / ".gitignore") << "build/\n";
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  std::filesystem::path write(const std::string& rel, const std::string& text) {
    const auto p = root_ / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }

  // Loads `text` as the project's game.toml.
  KelvantorV4::GameConfig load(const std::string& text) {
    return KelvantorV4::load_game_config(write("game.toml", text));
  }

  // The message of the failing load of `text`, with the file's absolute path
  // written as {file}; "" when the file loads.
  std::string error_of(const std::string& text) {
    write("game.toml", text);
    return error_of_existing();
  }

  // The same for whatever lies at the project's game.toml path.
  std::string error_of_existing() {
    try {
      KelvantorV4::load_game_config(root_ / "game.toml");
    } catch (const std::exception& e) {
      std::string message = e.what();
      const std::string file = (root_ / "game.toml").string();
      for (std::size_t at; (at = message.find(file)) != std::string::npos;) message.replace(at, file.size(), "{file}");
      return message;
    }
    return "";
  }

  std::filesystem::path root_;
};

// The runtime tables of a game.toml holding the minimal [game] and
// [recompiler] tables.
class RuntimeTables : public ConfigProject {
 protected:
  KelvantorV4::RuntimeConfig runtime(const std::string& tables) {
    return load(std::string(kMinimalGame) + tables).runtime;
  }
  std::string error(const std::string& tables) { return error_of(std::string(kMinimalGame) + tables); }

  struct Case {
    std::string tables;
    std::string message;  // "" = accepted
  };
  void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) EXPECT_EQ(error(c.tables), c.message) << c.tables;
  }
};

}  // namespace kelvantor::test
