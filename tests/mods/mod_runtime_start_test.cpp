// The mod runtime's start-up in process: what it reports, the texture-pack
// folders it makes, the disc digest, what a second start-up leaves of the
// first, and the disc-request provider's rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/cpu_state.h"
#include "cdrom/disc_launch.h"
#include "core/hash.h"
#include "launcher/launcher_mod_provider.h"
#include "mods/kelvantor_plugin.h"
#include "mods/mod_netplay_profile.h"
#include "mods/mod_plan.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"
#include "mods_test_util.h"
#include "store_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace KelvantorV4;
using kelvantor::modtest::feature_toml;
using kelvantor::modtest::package_head;
using kelvantor::modtest::slurp;
using kelvantor::modtest::StoreFolder;

std::string hd_package(const std::string &id, const std::string &format = "folder",
                       const std::string &target = "*") {
  return "format_version = 11\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"HD\"\n[[target]]\ngame_id = \"" +
         target + "\"\n" + feature_toml("hd", "HD") + "[[plugin]]\nfeature = \"hd\"\nid = \"psx.hd-textures\"\n" +
         "[[resource]]\nfeature = \"hd\"\nid = \"pack\"\nlabel = \"Pack\"\nformat = \"" + format + "\"\n";
}

int provider_a(uintptr_t) { return 1; }
int provider_b(uintptr_t) { return 2; }
int replaced(CPUState *, uint32_t) { return 1; }

class RuntimeStart : public StoreFolder {
 protected:
  void TearDown() override {
    mod_runtime_store().set_root({});
    mod_runtime_state().initialized = false;
    psx_mod_clear_function_replacements();
    StoreFolder::TearDown();
  }
  // Start-up with stdout and stderr captured.
  bool start(const std::string &game_id, const fs::path &disc, std::string &error, std::string &out,
             std::string &err) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const bool ok = mod_runtime_initialize(mods(), game_id, 0x80010100u, disc, error);
    out = testing::internal::GetCapturedStdout();
    err = testing::internal::GetCapturedStderr();
    return ok;
  }
};

TEST(TexturePackFolderName, Table) {
  const struct {
    const char *id;
    const char *folder;
  } rows[] = {
      {"SLUS-00001", "SLUS-00001"},
      {"SLUS_123.45", "SLUS_123_45"},
      {"Game (USA) v1.1", "Game__USA__v1_1"},
      {"a-b_c", "a-b_c"},
      {"caf\xC3\xA9", "caf__"},
      {"x/y\\z", "x_y_z"},
      {"", "game"},
      {".", "_"},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.id);
    EXPECT_EQ(mod_texture_pack_folder_name(row.id), row.folder);
  }
}

TEST_F(RuntimeStart, ReportsIgnoredManifestsAndDormantSelections) {
  package("kv.one", "1.0.0", package_head("kv.one", "1.0.0") + feature_toml("main", "Main"));
  package("kv.two", "1.0.0", package_head("kv.two", "1.0.0") + feature_toml("main", "Main"));
  package("kv.bad", "1.0.0", "id = = nope\n");
  write("state.toml", "format_version = 2\n[[package]]\nid = \"kv.gone\"\nenabled = true\n");
  std::string error, out, err;
  ASSERT_TRUE(start("SLUS-00001", "", error, out, err)) << error;
  EXPECT_EQ(out, "kelvantor: mod selection kept but inactive: kv.gone is not in this build's mod catalog\n");
  EXPECT_EQ(err.rfind("kelvantor: mod manifest ignored: ", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  const RuntimeMods &s = mod_runtime_state();
  EXPECT_TRUE(s.initialized);
  EXPECT_EQ(s.game_id, "SLUS-00001");
  EXPECT_EQ(s.game_entry_pc, 0x00010100u);
  EXPECT_EQ(mod_runtime_root(), mods());
  EXPECT_EQ(s.manager.packages.size(), 2u);
  EXPECT_TRUE(s.disc_content_sha256.empty());  // no disc given
}

TEST_F(RuntimeStart, AnUnreadableSelectionFileKeepsModsOffAndStays) {
  package("kv.one", "1.0.0", package_head("kv.one", "1.0.0") + feature_toml("main", "Main"));
  const std::string broken = "format_version = 2\n[[package]\nid = \"kv.one\"\n";
  write("state.toml", broken);
  std::string error, out, err;
  EXPECT_FALSE(start("SLUS-00001", "", error, out, err));
  EXPECT_EQ(error.rfind((mods() / "state.toml").string() + ": ", 0), 0u) << error;
  EXPECT_EQ(mod_runtime_state().last_error, error);
  EXPECT_FALSE(mod_runtime_state().initialized);
  EXPECT_FALSE(mod_runtime_store().save_state(nullptr));
  EXPECT_EQ(slurp(mods() / "state.toml"), broken);
  EXPECT_EQ(out, "");
}

TEST_F(RuntimeStart, MakesTexturePackFoldersForThisGamesPackages) {
  package("kv.hd", "1.0.0", hd_package("kv.hd"));
  package("kv.hd-dir", "1.0.0", hd_package("kv.hd-dir", "directory", "SLUS-00001"));
  package("kv.hd-file", "1.0.0", hd_package("kv.hd-file", "file"));
  package("kv.hd-other", "1.0.0", hd_package("kv.hd-other", "folder", "SLES-99999"));
  std::string error, out, err;
  ASSERT_TRUE(start("SLUS 00001 (v1.0)", "", error, out, err)) << error;
  EXPECT_EQ(err, "");
  const fs::path pack = mods() / "texture-packs" / "SLUS_00001__v1_0_";
  EXPECT_TRUE(fs::is_directory(pack / "replacements"));
  EXPECT_TRUE(fs::is_directory(pack / "dumps"));
  EXPECT_EQ(mod_runtime_store().feature_resource_path("kv.hd", "hd", "pack"), fs::absolute(pack).string());
  // A file resource gets no folder; another game's package is left alone.
  EXPECT_EQ(mod_runtime_store().feature_resource_path("kv.hd-file", "hd", "pack"), "");
  EXPECT_EQ(mod_runtime_store().feature_resource_path("kv.hd-other", "hd", "pack"), "");
  // "directory" counts only when the package targets this game id.
  EXPECT_EQ(mod_runtime_store().feature_resource_path("kv.hd-dir", "hd", "pack"), "");
  ASSERT_TRUE(start("SLUS-00001", "", error, out, err)) << error;
  EXPECT_EQ(mod_runtime_store().feature_resource_path("kv.hd-dir", "hd", "pack"),
            fs::absolute(mods() / "texture-packs/SLUS-00001").string());
}

TEST_F(RuntimeStart, APlainFileWhereTheFolderGoesIsReportedAndStartUpGoesOn) {
  package("kv.hd", "1.0.0", hd_package("kv.hd"));
  write("texture-packs", "not a folder");
  std::string error, out, err;
  ASSERT_TRUE(start("SLUS-00001", "", error, out, err)) << error;
  EXPECT_EQ(err.rfind("kelvantor: texture pack folder: ", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_TRUE(mod_runtime_state().initialized);
  EXPECT_EQ(slurp(mods() / "texture-packs"), "not a folder");
}

TEST_F(RuntimeStart, TakesTheDiscDigestAndSwallowsAnUnreadableDisc) {
  const fs::path disc = base_ / "disc.iso";
  std::string bytes(2048 * 20, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 13);
  std::ofstream(disc, std::ios::binary) << bytes;
  std::string want;
  ASSERT_TRUE(disc_content_sha256(disc.string(), &want, nullptr));
  std::string error, out, err;
  ASSERT_TRUE(start("SLUS-00001", disc, error, out, err)) << error;
  EXPECT_EQ(mod_runtime_state().disc_content_sha256, want);
  EXPECT_EQ(want.size(), 64u);
  ASSERT_TRUE(start("SLUS-00001", base_ / "missing.iso", error, out, err)) << error;
  EXPECT_EQ(mod_runtime_state().disc_content_sha256, "");
  EXPECT_EQ(mod_runtime_state().last_error, "");
  EXPECT_TRUE(mod_runtime_state().initialized);
}

TEST_F(RuntimeStart, ASecondStartUpLeavesNothingOfTheFirst) {
  static const PSXModNetplayProfile profile{"kv.sim", "1", 1, 1, 0, 0, nullptr, nullptr, 0,
                                            "kv.pkg", "net", nullptr, nullptr, nullptr, nullptr, nullptr};
  mod_netplay_profile_reset_for_tests();
  ASSERT_EQ(psx_mod_register_netplay_profile(&profile), 1);
  std::string error, out, err;
  ASSERT_TRUE(start("SLUS-00001", "", error, out, err)) << error;
  mod_runtime_fill_for_tests();
  RuntimeMods &s = mod_runtime_state();
  s.own_features_plan = false;
  psx_mod_set_disc_request_provider(provider_a);  // accepted: a callback is running in activation
  ASSERT_EQ(mod_runtime_disc_request_provider(), &provider_a);
  s.own_features_plan = true;
  mod_runtime_set_mounted_disc_resolver([] { return "/disc.cue"; }, [] { return 1L; });
  mod_runtime_set_netplay_content_negotiation(true);
  ASSERT_EQ(psx_mod_set_function_replacement(0x80012340u, replaced), 1);
  psx_mod_netplay_set_active(1);
  ASSERT_EQ(psx_mod_netplay_set_options_identity(std::string(64, 'a').c_str()), 1);
  g_psx_mod_function_entry_hooks = 1;
  g_psx_mod_instruction_hooks = 1;
  ASSERT_TRUE(mod_runtime_holds_offline_store());

  ASSERT_TRUE(start("SLES-00002", "", error, out, err)) << error;
  EXPECT_TRUE(s.disc_extents.empty());
  EXPECT_TRUE(s.disc_file_patches.empty());
  EXPECT_TRUE(s.disc_file_data.empty());
  EXPECT_TRUE(s.audio_tracks.empty());
  EXPECT_EQ(s.base_sector_count, 0u);
  EXPECT_FALSE(s.activating);
  EXPECT_FALSE(s.plan.ok);
  EXPECT_TRUE(s.plan.plugins.empty());
  EXPECT_EQ(s.plan.fingerprint, "");
  EXPECT_EQ(mod_runtime_fingerprint(), "");
  EXPECT_FALSE(s.last_resolution.ok);
  EXPECT_TRUE(s.last_resolution.plugins.empty());
  EXPECT_TRUE(s.raw_write_index.empty());
  EXPECT_TRUE(s.user_write_index.empty());
  EXPECT_TRUE(s.raw_overlay_index.empty());
  EXPECT_TRUE(s.user_overlay_index.empty());
  EXPECT_EQ(s.game_id, "SLES-00002");
  EXPECT_EQ(s.last_error, "");
  EXPECT_EQ(s.disc_content_sha256, "");
  EXPECT_EQ(s.measured_disc_digest, "");
  EXPECT_EQ(s.measured_disc_path, "");
  EXPECT_EQ(s.effective_disc_path, "");
  EXPECT_EQ(mod_runtime_effective_disc_path(), "");
  EXPECT_EQ(s.game_entry_pc, 0x00010100u);  // this start's own entry
  EXPECT_TRUE(s.initialized);
  EXPECT_FALSE(s.plan_installed);
  EXPECT_FALSE(s.main_writes_applied);
  EXPECT_FALSE(s.disc_patches_enabled);
  EXPECT_FALSE(s.disc_plan_rejected);
  EXPECT_FALSE(s.own_features_plan);
  EXPECT_EQ(s.callback_plugin, nullptr);
  EXPECT_EQ(s.callback_cpu, nullptr);
  EXPECT_FALSE(s.callback_finish_requested);
  EXPECT_FALSE(mod_runtime_holds_offline_store());
  EXPECT_EQ(mod_runtime_session_plan_fp(), "");
  EXPECT_TRUE(mod_runtime_live_option_values().empty());
  EXPECT_EQ(mod_runtime_disc_request_provider(), nullptr);
  EXPECT_EQ(mod_runtime_disc_request_owner(), nullptr);
  EXPECT_EQ(mod_runtime_mounted_disc_path_callback(), nullptr);
  EXPECT_EQ(mod_runtime_mounted_disc_index_callback(), nullptr);
  EXPECT_EQ(g_psx_mod_function_entry_hooks, 0);
  EXPECT_EQ(g_psx_mod_instruction_hooks, 0);
  CPUState cpu{};
  EXPECT_EQ(psx_mod_try_function_replacement(&cpu, 0x80012340u), 0);
  EXPECT_EQ(psx_mod_netplay_is_active(), 0);
  // The options identity was emptied: the content identity is the one of
  // an empty identity.
  char now[65], empty[65];
  ASSERT_EQ(psx_mod_netplay_content_identity("", now), 1);
  ASSERT_EQ(psx_mod_netplay_set_options_identity(""), 1);
  ASSERT_EQ(psx_mod_netplay_content_identity("", empty), 1);
  EXPECT_STREQ(now, empty);
  mod_netplay_profile_reset_for_tests();
  mod_runtime_set_netplay_content_negotiation(false);
}

TEST_F(RuntimeStart, TheDiscRequestProviderIsTakenOnlyDuringActivation) {
  std::string error, out, err;
  ASSERT_TRUE(start("SLUS-00001", "", error, out, err)) << error;
  mod_runtime_fill_for_tests();  // initialized, an ok plan, activating, a callback running
  RuntimeMods &s = mod_runtime_state();
  s.own_features_plan = false;
  psx_mod_set_disc_request_provider(provider_a);
  ASSERT_EQ(mod_runtime_disc_request_provider(), &provider_a);
  EXPECT_EQ(mod_runtime_disc_request_owner(), s.callback_plugin);
  const struct {
    const char *what;
    void (*change)(RuntimeMods &);
  } rows[] = {
      {"outside activation", [](RuntimeMods &m) { m.activating = false; }},
      {"no callback running", [](RuntimeMods &m) { m.callback_plugin = nullptr; }},
      {"no usable plan", [](RuntimeMods &m) { m.plan.ok = false; }},
      {"not initialized", [](RuntimeMods &m) { m.initialized = false; }},
      {"an own-features plan", [](RuntimeMods &m) { m.own_features_plan = true; }},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    const bool activating = s.activating, initialized = s.initialized, ok = s.plan.ok, own = s.own_features_plan;
    const auto *plugin = s.callback_plugin;
    row.change(s);
    psx_mod_set_disc_request_provider(provider_b);
    EXPECT_EQ(mod_runtime_disc_request_provider(), &provider_a);  // the earlier one stays
    s.activating = activating;
    s.initialized = initialized;
    s.plan.ok = ok;
    s.own_features_plan = own;
    s.callback_plugin = plugin;
  }
  // A null provider clears provider and owner, whenever it comes.
  s.activating = false;
  psx_mod_set_disc_request_provider(nullptr);
  EXPECT_EQ(mod_runtime_disc_request_provider(), nullptr);
  EXPECT_EQ(mod_runtime_disc_request_owner(), nullptr);
}

TEST(RuntimeSetters, PlainStores) {
  mod_runtime_set_session_plan_fp("abc");
  EXPECT_EQ(mod_runtime_session_plan_fp(), "abc");
  mod_runtime_set_session_plan_fp("");
  mod_runtime_set_netplay_lobby_view(true);
  EXPECT_TRUE(mod_runtime_netplay_lobby_view());
  mod_runtime_set_netplay_lobby_view(false);
  EXPECT_FALSE(mod_runtime_netplay_lobby_view());
  mod_runtime_set_netplay_content_negotiation(true);
  EXPECT_TRUE(mod_runtime_netplay_content_negotiation());
  mod_runtime_set_netplay_content_negotiation(false);
  static int hook_calls = 0;
  mod_runtime_set_progress_hook([] { ++hook_calls; });
  ASSERT_NE(mod_runtime_progress_hook(), nullptr);
  mod_runtime_progress_hook()();
  EXPECT_EQ(hook_calls, 1);
  mod_runtime_set_progress_hook(nullptr);
  EXPECT_EQ(mod_runtime_progress_hook(), nullptr);
  mod_runtime_set_hide_hidden_features(true);
  EXPECT_EQ(mod_runtime_launcher_provider()->hide_hidden_features, 1);
  mod_runtime_set_hide_hidden_features(false);
  EXPECT_EQ(mod_runtime_launcher_provider()->hide_hidden_features, 0);
}

}  // namespace
