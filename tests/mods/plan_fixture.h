// A temp folder with a mods folder and a copy of the "mod_plan" test disc
// (its cue sheet and raw bin in a folder whose name holds spaces, quotes,
// "$(...)" and ';'), the mod runtime started on it. Removed afterwards.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "mods/mod_plan.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"
#include "mods/mod_store_files.h"
#include "mods_test_util.h"
#include "support/machine_harness.h"

namespace kelvantor::modtest {

inline std::string sha_of(const std::string &bytes) { return KelvantorV4::mod_store::fingerprint_text(bytes); }

class PlanFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = std::filesystem::temp_directory_path() /
            ("kv_plan_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(base_);
    std::filesystem::create_directories(mods());
    const std::filesystem::path cue = kelvantor::test::test_disc_image("mod_plan");
    ASSERT_FALSE(cue.empty()) << "the mod_plan test disc is not built";
    source_dir_ = cue.parent_path();
    disc_dir_ = base_ / "a b \"q\" $(touch pwned); c";
    std::filesystem::create_directories(disc_dir_);
    for (const char *name : {"mod_plan.cue", "mod_plan (Track 01).bin"})
      std::filesystem::copy_file(source_dir_ / name, disc_dir_ / name);
    cue_ = (disc_dir_ / "mod_plan.cue").string();
    bin_ = (disc_dir_ / "mod_plan (Track 01).bin").string();
    chd_ = (source_dir_ / "mod_plan.chd").string();
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(base_, ignored);
    ::unsetenv("KELVANTOR_XDELTA3");
    // The runtime as before any start-up: no mods folder, no plan.
    KelvantorV4::RuntimeMods &s = KelvantorV4::mod_runtime_state();
    s.manager.set_root({});
    s.plan = KelvantorV4::ModResolution();
    s.last_resolution = KelvantorV4::ModResolution();
    s.plan_installed = s.initialized = s.main_writes_applied = false;
    s.effective_disc_path.clear();
    s.measured_disc_path.clear();
    s.measured_disc_digest.clear();
    KelvantorV4::mod_runtime_set_session_plan_fp("");
  }
  std::filesystem::path mods() const { return base_ / "mods"; }
  // Starts the mod runtime on mods() for the test disc.
  void start(const std::string &game_id = "SLUS-00001", uint32_t entry = 0x80010000u) {
    std::string error;
    ASSERT_TRUE(KelvantorV4::mod_runtime_initialize(mods(), game_id, entry, cue_, error)) << error;
  }
  // Files in the derived-disc cache whose name holds ".tmp.".
  int temp_files() const {
    int n = 0;
    std::error_code ec;
    if (!std::filesystem::is_directory(mods() / "cache", ec)) return 0;
    for (const auto &e : std::filesystem::directory_iterator(mods() / "cache"))
      if (e.path().filename().string().find(".tmp.") != std::string::npos) ++n;
    return n;
  }

  std::filesystem::path base_, source_dir_, disc_dir_;
  std::string cue_, bin_, chd_;
};

}  // namespace kelvantor::modtest
