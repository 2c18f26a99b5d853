// A throw-away folder for settings.toml tests, and the file's fixed head.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <locale>
#include <sstream>
#include <string>
#include <unistd.h>

#include "config/user_settings.h"

namespace kelvantor::test {

// What every saved settings.toml starts with.
inline const char* kSettingsHead =
    "# kelvantor user settings - written by the launcher. Safe to hand-edit.\n"
    "# Overrides the bundled game.toml; the command line overrides this file.\n"
    "\n"
    "settings_format = 2\n"
    "\n"
    "[video]\n";

// A numeric facet with a comma for the decimal point, as some players'
// locales have.
struct CommaDecimal : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  std::string do_grouping() const override { return "\3"; }
};

class SettingsFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    static int serial = 0;
    dir_ = std::filesystem::temp_directory_path() /
           ("kv_settings_" + std::to_string(::getpid()) + "_" + std::to_string(serial++));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    file_ = dir_ / "settings.toml";
    KelvantorV4::set_user_settings_install_root({});
  }
  void TearDown() override {
    KelvantorV4::user_settings_set_file_ops(nullptr);
    KelvantorV4::set_user_settings_install_root({});
    std::filesystem::remove_all(dir_);
  }

  std::filesystem::path write(const std::string& text) { return write_at(file_, text); }
  static std::filesystem::path write_at(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  static std::string read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // The names in the folder.
  std::string listing() const {
    std::string names;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) names += e.path().filename().string() + ";";
    return names;
  }

  std::filesystem::path dir_;
  std::filesystem::path file_;
};

}  // namespace kelvantor::test
