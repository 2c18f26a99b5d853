// A temp mods folder whose packages the test writes as manifests and the
// store then scans; one folder per test, removed afterwards.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "mods/mod_package_manager.h"
#include "mods/mod_store_files.h"

namespace kelvantor::modtest {

// The head of a feature-style manifest (format 11); features and the rest
// follow as TOML text.
inline std::string package_head(const std::string &id, const std::string &version, const std::string &extra = "") {
  return "format_version = 11\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"" + id + "\"\n" + extra +
         "[[target]]\ngame_id = \"*\"\n";
}

inline std::string feature_toml(const std::string &id, const std::string &name, bool on = false) {
  return "[[feature]]\nid = \"" + id + "\"\nname = \"" + name + "\"\n" + (on ? "default_enabled = true\n" : "");
}

class StoreFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = std::filesystem::temp_directory_path() /
            ("kv_sel_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(base_);
    std::filesystem::create_directories(base_);
    saved_ops_ = KelvantorV4::mod_store::store_move_ops();
  }
  void TearDown() override {
    KelvantorV4::mod_store::store_move_ops() = saved_ops_;
    std::error_code ignored;
    std::filesystem::remove_all(base_, ignored);
  }
  std::filesystem::path mods() const { return base_ / "mods"; }
  // Writes <origin>/<id>/<version>/manifest.toml.
  void package(const std::string &id, const std::string &version, const std::string &manifest,
               const std::string &origin = "installed") {
    write(origin + "/" + id + "/" + version + "/manifest.toml", manifest);
  }
  void write(const std::string &rel, const std::string &bytes) {
    const std::filesystem::path p = mods() / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
  }
  // A manager on mods() after a scan that must succeed without warnings.
  KelvantorV4::ModPackageManager scanned() {
    KelvantorV4::ModPackageManager m(mods());
    std::string error;
    EXPECT_TRUE(m.scan(&error)) << error;
    for (const std::string &w : m.scan_warnings) ADD_FAILURE() << "scan warning: " << w;
    return m;
  }

  std::filesystem::path base_;
  KelvantorV4::mod_store::StoreMoveOps saved_ops_{};
};

}  // namespace kelvantor::modtest
