// Live option changes while a netplay match runs: this program's netplay
// answers "active" (the stand-in replaces the runtime's netplay entry
// points), so only a host-only feature may change an option live.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "mods/mod_features.h"
#include "mods/mod_netplay.h"
#include "mods/mod_plan.h"
#include "mods/mod_plugins.h"
#include "mods/mod_runtime_state.h"
#include "support/netplay_active_standin.h"

namespace {

namespace fs = std::filesystem;
using namespace KelvantorV4;

int g_calls = 0;
void noop() {}
int accept(const char *, const char *) {
  ++g_calls;
  return 1;
}

std::string package(const std::string &id, const std::string &netplay) {
  return "format_version = 11\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"" + id +
         "\"\n[[target]]\ngame_id = \"*\"\n[[feature]]\nid = \"main\"\nname = \"Main\"\n"
         "[[plugin]]\nfeature = \"main\"\nid = \"" + id + "\"\n" + netplay +
         "[[option]]\nfeature = \"main\"\nid = \"zoom\"\nlabel = \"Zoom\"\ntype = \"integer\"\nmin = 1\nmax = 4\n"
         "default = 1\n";
}

class NetplayLive : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kv_mods_netplay_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    for (const auto &[id, netplay] : {std::pair<std::string, std::string>{"kv.cam", "netplay = \"host_only\"\n"},
                                      {"kv.hud", ""}}) {
      fs::create_directories(dir_ / "mods/installed" / id / "1.0.0");
      std::ofstream(dir_ / "mods/installed" / id / "1.0.0/manifest.toml") << package(id, netplay);
      ASSERT_TRUE(mod_register_activation_plugin(id, noop));
      ASSERT_EQ(psx_mod_register_option_changed_plugin(id.c_str(), accept), 1);
    }
    std::string error;
    ASSERT_TRUE(mod_runtime_initialize(dir_ / "mods", "SLUS-00001", 0x80010000u, "", error)) << error;
    RuntimeMods &s = mod_runtime_state();
    ASSERT_TRUE(s.manager.set_feature_enabled("kv.cam", "main", true, &error)) << error;
    ASSERT_TRUE(s.manager.set_feature_enabled("kv.hud", "main", true, &error)) << error;
    s.plan = s.manager.resolve("SLUS-00001", "", "", false);
    ASSERT_TRUE(s.plan.ok);
  }
  void TearDown() override {
    RuntimeMods &s = mod_runtime_state();
    s.plan = ModResolution();
    s.manager.set_root({});
    s.initialized = false;
    reset_live_option_overrides();
    mod_clear_plugins_for_tests();
    fs::remove_all(dir_);
  }
  fs::path dir_;
};

TEST_F(NetplayLive, OnlyHostOnlyFeaturesChangeLive) {
  EXPECT_TRUE(mod_runtime_feature_host_only("kv.cam", "main"));
  EXPECT_FALSE(mod_runtime_feature_host_only("kv.hud", "main"));
  EXPECT_FALSE(mod_runtime_feature_host_only("kv.cam", "nope"));
  EXPECT_EQ(psx_mod_option_live_host_only("kv.cam", "main"), 1);
  EXPECT_EQ(psx_mod_option_live_host_only("kv.hud", "main"), 0);

  g_calls = 0;
  EXPECT_EQ(psx_mod_set_option_live("kv.hud", "main", "zoom", "2"), -1);
  EXPECT_EQ(g_calls, 0);
  char value[8];
  EXPECT_EQ(psx_mod_option_value("kv.hud", "main", "zoom", value, sizeof value), 1);
  EXPECT_STREQ(value, "1");

  EXPECT_EQ(psx_mod_set_option_live("kv.cam", "main", "zoom", "3"), 1);
  EXPECT_EQ(g_calls, 1);
  EXPECT_EQ(psx_mod_option_value("kv.cam", "main", "zoom", value, sizeof value), 1);
  EXPECT_STREQ(value, "3");

  // The vanilla reset of a match without mods drops the plan and overrides.
  std::string error = "stale";
  EXPECT_TRUE(mod_runtime_clear_for_netplay(&error));
  EXPECT_EQ(error, "");
  EXPECT_EQ(psx_mod_option_value("kv.cam", "main", "zoom", value, sizeof value), 0);
  EXPECT_EQ(psx_mod_set_option_live("kv.cam", "main", "zoom", "4"), 0);
  EXPECT_TRUE(mod_runtime_state().plan_installed);
}

}  // namespace
