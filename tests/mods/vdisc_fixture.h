// The virtual disc's test fixture: a temp folder with a mods folder, the mod
// runtime started on a test disc, a plan with one plugin "kv.vd" of package
// "pkg"/"main" whose resources the test gives, and activation running a
// test's function as that plugin's callback. Removed afterwards.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mods/mod_install.h"
#include "mods/mod_plan.h"
#include "mods/mod_plugins.h"
#include "mods/mod_runtime.h"
#include "mods/mod_activation.h"
#include "mods/mod_runtime_state.h"
#include "support/machine_harness.h"

namespace kelvantor::modtest {

inline std::function<void()> &vdisc_activation() {
  static std::function<void()> f;
  return f;
}

inline void vdisc_activate_callback() {
  if (vdisc_activation()) vdisc_activation()();
}

using Bytes = std::vector<uint8_t>;

class VirtualDiscFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = std::filesystem::temp_directory_path() /
            ("kv_vdisc_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(base_);
    std::filesystem::create_directories(base_ / "mods");
    KelvantorV4::mod_clear_plugins_for_tests();
    vdisc_activation() = nullptr;
  }
  void TearDown() override {
    vdisc_activation() = nullptr;
    KelvantorV4::mod_clear_plugins_for_tests();
    KelvantorV4::RuntimeMods &s = KelvantorV4::mod_runtime_state();
    KelvantorV4::mod_runtime_clear_disc_additions(s);
    s.manager.set_root({});
    s.plan = KelvantorV4::ModResolution();
    s.last_resolution = KelvantorV4::ModResolution();
    KelvantorV4::build_disc_index();
    s.plan_installed = s.initialized = s.main_writes_applied = false;
    s.disc_patches_enabled = s.disc_plan_rejected = s.activating = false;
    s.callback_plugin = nullptr;
    s.effective_disc_path.clear();
    s.measured_disc_path.clear();
    s.measured_disc_digest.clear();
    mod_runtime_set_progress_hook(nullptr);
    mod_runtime_set_mounted_disc_resolver(nullptr, nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(base_, ignored);
  }
  // Starts the runtime on a disc image, measured as a commit does.
  void start(const std::string &disc) {
    std::string error;
    ASSERT_TRUE(KelvantorV4::mod_runtime_initialize(base_ / "mods", "SLUS-00001", 0x80010000u, disc, error))
        << error;
    KelvantorV4::mod_runtime_state().measured_disc_path = disc;
  }
  // The runtime marked started on a disc without measuring it (for the large
  // sparse images).
  void start_bare(const std::string &disc) {
    KelvantorV4::RuntimeMods &s = KelvantorV4::mod_runtime_state();
    s.initialized = true;
    s.measured_disc_path = disc;
  }
  // Installs a plan of plugin "kv.vd" with these resources, writes and
  // overlays.
  void install(const std::map<std::string, Bytes> &resources, std::vector<KelvantorV4::ModResolution::Write> writes = {},
               std::vector<KelvantorV4::ModResolution::Overlay> overlays = {}) {
    KelvantorV4::ModResolution plan;
    plan.ok = true;
    plan.fingerprint = std::string(64, 'f');
    plan.plugins.push_back({"kv.vd", "pkg", "main"});
    for (const auto &[name, bytes] : resources) {
      KelvantorV4::ModResolution::Resource r;
      r.package_id = "pkg";
      r.feature_id = "main";
      r.resource_id = name;
      r.bytes = std::make_shared<const Bytes>(bytes);
      plan.resources.push_back(std::move(r));
    }
    plan.writes = std::move(writes);
    plan.overlays = std::move(overlays);
    std::string error;
    ASSERT_TRUE(KelvantorV4::install_plan(std::move(plan), false, false, error)) << error;
  }
  // Runs `inside` as the plugin's activation callback, then enables disc
  // patches as a session boot does.
  void activate(std::function<void()> inside) {
    vdisc_activation() = std::move(inside);
    ASSERT_TRUE(KelvantorV4::mod_register_activation_plugin("kv.vd", vdisc_activate_callback));
    mod_runtime_activate_plugins();
    ASSERT_EQ(mod_runtime_activation_error(), nullptr);
    mod_runtime_enable_disc_patches();
  }
  // A sparse raw Mode-2 image of `sectors` zero sectors behind a cue sheet.
  std::string sparse_image(uint32_t sectors) {
    const std::filesystem::path bin = base_ / ("sparse" + std::to_string(sectors) + ".bin");
    { std::ofstream(bin, std::ios::binary); }
    std::filesystem::resize_file(bin, uint64_t(sectors) * 2352);
    const std::filesystem::path cue = base_ / ("sparse" + std::to_string(sectors) + ".cue");
    std::ofstream(cue) << "FILE \"" << bin.filename().string() << "\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    return cue.string();
  }

  std::filesystem::path base_;
};

// `count` extent sectors of 2,336 bytes: the subheader (00 00 08 00) twice,
// then user data whose every byte is (sector + byte index) mod 251 + `seed`.
inline Bytes extent_sectors(uint32_t count, uint8_t seed = 0) {
  Bytes out(size_t(count) * 2336, 0);
  for (uint32_t s = 0; s < count; ++s) {
    uint8_t *p = out.data() + size_t(s) * 2336;
    p[2] = p[6] = 0x08;
    for (size_t i = 8; i < 2336; ++i) p[i] = uint8_t((s + i) % 251 + seed);
  }
  return out;
}

}  // namespace kelvantor::modtest
