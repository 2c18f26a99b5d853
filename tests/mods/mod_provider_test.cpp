// The launcher's mod provider table over a temp mods folder: the package,
// version, option, feature, resource and diagnostic records, the changes
// the Mods pages make (each saved to state.toml at once), the texture-pack
// guard against the real validator, the launch and netplay commits, live
// option changes through plugins' option-changed callbacks and the built-in
// enhancement plugins of the bundled packages.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/mod_presentation.h"
#include "host/png_write.h"
#include "mods/host_enh.h"
#include "mods/mod_activation.h"
#include "mods/mod_features.h"
#include "mods/mod_netplay.h"
#include "mods/mod_netplay_profile.h"
#include "mods/mod_plugins.h"
#include "plan_fixture.h"
#include "provider_table_c.h"
#include "textures/duck_texture_pack.h"
#include "textures/gpu_hd_textures.h"
#include "zip_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace KelvantorV4;
using kelvantor::modtest::slurp;
using kelvantor::modtest::spit;

std::string head(const std::string &id, const std::string &version, const std::string &extra = "") {
  return "format_version = 11\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"" + id + "\"\n" + extra +
         "[[target]]\ngame_id = \"*\"\n";
}

std::string feature_table(const std::string &id, const std::string &name = "F") {
  return "[[feature]]\nid = \"" + id + "\"\nname = \"" + name + "\"\n";
}

std::string plugin_table(const std::string &feature_id, const std::string &id) {
  return "[[plugin]]\nfeature = \"" + feature_id + "\"\nid = \"" + id + "\"\n";
}

// kv.links: eleven author links and an integer option -5..5 in steps of 5.
std::string links_manifest(const std::string &version) {
  std::string links;
  for (int i = 1; i <= 11; ++i)
    links += "[[author_link]]\nname = \"L" + std::to_string(i) + "\"\nurl = \"https://example.org/" +
             std::to_string(i) + "\"\n";
  return head("kv.links", version, "description = \"Links of " + version + "\"\n" + links) + feature_table("main") +
         "[[option]]\nfeature = \"main\"\nid = \"level\"\nlabel = \"Level\"\ntype = \"integer\"\nmin = -5\nmax = 5\n"
         "step = 5\ndefault = 0\n";
}

int g_first_calls = 0, g_second_calls = 0, g_second_accepts = 1;
std::string g_seen_in_callback;
void noop() {}
int first_refuses(const char *, const char *) {
  ++g_first_calls;
  return 0;
}
int second_accepts(const char *option, const char *) {
  ++g_second_calls;
  char value[32];
  g_seen_in_callback = psx_mod_current_option_value(option, value, sizeof value) ? value : "(none)";
  return g_second_accepts;
}

PsxHostEnhRequests g_applied{};
int g_applier_calls = 0;
void record_applier() {
  ++g_applier_calls;
  psx_host_enh_requests(&g_applied);
}


class Provider : public kelvantor::modtest::PlanFolder {
 protected:
  void SetUp() override {
    PlanFolder::SetUp();
    mod_clear_plugins_for_tests();
    psx_register_builtin_plugins();
  }
  void TearDown() override {
    mod_runtime_set_netplay_lobby_view(false);
    mod_netplay_profile_reset_for_tests();
    texture_install_status_clear();
    reset_live_option_overrides();
    psx_host_enh_reset();
    psx_host_enh_set_live_applier(nullptr);
    mod_presentation_reset();
    mod_runtime_state().last_error.clear();
    mod_clear_plugins_for_tests();
    psx_register_builtin_plugins();
    PlanFolder::TearDown();
  }
  const TarvicLauncherCModProvider *table() { return mod_runtime_launcher_provider(); }
  void package(const std::string &id, const std::string &version, const std::string &text,
               const std::string &origin = "installed") {
    spit(mods() / origin / id / version / "manifest.toml", text);
  }
  // The bundled packages the build copies beside the program.
  void bundled() {
    fs::copy(fs::path(KELVANTOR_BINARY_DIR) / "mods/bundled", mods() / "bundled", fs::copy_options::recursive);
  }
  bool commit() {
    std::string error;
    const bool ok = mod_runtime_commit(cue_, error, true);
    EXPECT_TRUE(ok) << error;
    return ok;
  }
  std::string option(const char *package, const char *feature, const char *id) {
    char text[64];
    return psx_mod_option_value(package, feature, id, text, sizeof text) ? text : "";
  }
};

TEST_F(Provider, TheTableDrivenFromCInstallsChangesAndPersists) {
  package("kv.links", "1.0.0", links_manifest("1.0.0"));
  package("kv.base", "1.0.0", head("kv.base", "1.0.0") + feature_table("core"), "bundled");
  const fs::path zip = base_ / "kv.links-2.0.0.zip";
  kelvantor::modtest::run_zip_jobs(
      nlohmann::json::array({kelvantor::modtest::zip_job(zip, {{"manifest.toml", links_manifest("2.0.0")}})}),
      base_);
  start();

  CTableReport r;
  ctable_scenario(table(), zip.c_str(), &r);
  EXPECT_EQ(r.install, 1);
  EXPECT_STREQ(r.install_error, "");
  ASSERT_EQ(r.found, 1);
  EXPECT_STREQ(r.package.version, "2.0.0");
  EXPECT_STREQ(r.package.description, "Links of 2.0.0");
  EXPECT_EQ(r.package.link_count, 8);
  EXPECT_STREQ(r.package.links[0].label, "L1");
  EXPECT_STREQ(r.package.links[7].label, "L8");
  EXPECT_STREQ(r.package.links[7].url, "https://example.org/8");
  EXPECT_EQ(r.package.removable, 1);

  EXPECT_EQ(r.enable, 1);
  EXPECT_EQ(r.set_bad, 0);
  EXPECT_STREQ(r.set_bad_error, "invalid feature option value");
  EXPECT_EQ(r.option_found, 1);
  EXPECT_STREQ(r.level_after_bad, "0");
  EXPECT_EQ(r.kind, 2);
  EXPECT_EQ(r.min, -5);
  EXPECT_EQ(r.max, 5);
  EXPECT_EQ(r.step, 5);
  EXPECT_EQ(r.select_old, 1);
  EXPECT_STREQ(r.version_after_select, "1.0.0");

  EXPECT_EQ(r.base_enable, 1);
  EXPECT_EQ(r.remove_bundled, 0);
  EXPECT_STREQ(r.remove_error, "cannot remove a bundled package; it ships with the game");
  EXPECT_EQ(r.base_still_enabled, 1);
  EXPECT_EQ(r.next_ok, 1);
  EXPECT_STREQ(r.next_error, "");
  EXPECT_EQ(r.nulls, 0);
  EXPECT_STREQ(r.error_after_nulls, "");

  CTableListing here;
  ctable_listing(table(), &here);
  ASSERT_EQ(here.line_count, 2);
  EXPECT_STREQ(here.lines[0], "kv.base 1.0.0 [1.0.0] -core");
  EXPECT_STREQ(here.lines[1], "kv.links 1.0.0 [1.0.0] 2.0.0 +main level=-5");

  // Another process on the same folder lists the same state from state.toml.
  int pipe_fd[2];
  ASSERT_EQ(::pipe(pipe_fd), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fd[0]);
    std::string error;
    CTableListing there;
    memset(&there, 0, sizeof there);
    if (mod_runtime_initialize(mods(), "SLUS-00001", 0x80010000u, "", error)) ctable_listing(table(), &there);
    const ssize_t n = ::write(pipe_fd[1], &there, sizeof there);
    ::_exit(n == ssize_t(sizeof there) ? 0 : 1);
  }
  ::close(pipe_fd[1]);
  CTableListing there;
  size_t got = 0;
  while (got < sizeof there) {
    const ssize_t n = ::read(pipe_fd[0], reinterpret_cast<char *>(&there) + got, sizeof there - got);
    if (n <= 0) break;
    got += size_t(n);
  }
  ::close(pipe_fd[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_EQ(got, sizeof there);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(there.packages, here.packages);
  EXPECT_EQ(there.features, here.features);
  ASSERT_EQ(there.line_count, here.line_count);
  for (int i = 0; i < here.line_count; ++i) EXPECT_STREQ(there.lines[i], here.lines[i]);
}

TEST_F(Provider, RecordRowsCutTextsRefuseBadArgumentsAndFollowTheLauncherPlan) {
  package("kv.long", "1.0.0", head("kv.long", "1.0.0") + feature_table("main", std::string(200, 'n')));
  package("kv.a", "1.0.0", head("kv.a", "1.0.0") + feature_table("fa") + feature_table("fb"));
  package("kv.b", "1.0.0", head("kv.b", "1.0.0") + feature_table("fb"));
  // A selection naming a version that is not installed.
  spit(mods() / "state.toml", "format_version = 2\n[[package]]\nid = \"kv.gone\"\nversion = \"9.9.9\"\n");
  package("kv.gone", "1.0.0", head("kv.gone", "1.0.0") + feature_table("x"));
  start();
  const TarvicLauncherCModProvider *t = table();
  EXPECT_EQ(t->package_count(t->context), 4);
  TarvicLauncherCModPackage p;
  EXPECT_EQ(t->package_get(t->context, 2, &p), 0);  // kv.gone

  TarvicLauncherCModFeature f;
  ASSERT_EQ(ctable_find_feature(t, "kv.long", "main", &f), 1);
  EXPECT_EQ(std::strlen(f.name), 127u);
  EXPECT_EQ(std::string(f.name), std::string(127, 'n'));
  EXPECT_EQ(ctable_untouched(t, "kv.long", "main"), 1);

  // No disc committed yet: an enable leaves the launcher plan empty.
  EXPECT_EQ(t->feature_enable(t->context, "kv.a", "fa", 1), 1);
  EXPECT_EQ(t->diagnostic_count(t->context, "kv.a", "fa"), 0);
  EXPECT_FALSE(mod_runtime_state().last_resolution.ok);

  // A diagnostic that names kv.a/fa first and kv.b/fb second.
  ModResolution::Diagnostic d;
  d.message = "both features write 0x80010000";
  d.package_id = "kv.a";
  d.feature_id = "fa";
  d.other_package_id = "kv.b";
  d.other_feature_id = "fb";
  mod_runtime_state().last_resolution.diagnostics = {d};
  TarvicLauncherCModDiagnostic out;
  ASSERT_EQ(ctable_diagnostic(t, "kv.b", "fb", 0, &out), 1);
  EXPECT_EQ(out.severity, 2);
  EXPECT_STREQ(out.message, "both features write 0x80010000");
  EXPECT_STREQ(out.other_package, "kv.a");
  EXPECT_STREQ(out.other_feature, "fa");
  ASSERT_EQ(ctable_diagnostic(t, "kv.a", "fa", 0, &out), 1);
  EXPECT_STREQ(out.other_package, "kv.b");
  EXPECT_STREQ(out.other_feature, "fb");
  EXPECT_EQ(t->diagnostic_count(t->context, "kv.a", "fb"), 0);
  ASSERT_EQ(ctable_find_feature(t, "kv.b", "fb", &f), 1);
  EXPECT_EQ(f.has_diagnostic, 1);
  EXPECT_STREQ(f.diagnostic, "both features write 0x80010000");

  // The lobby view of a loading profile counts only the loading feature.
  EXPECT_EQ(ctable_feature_count(t), 4);
  PSXModNetplayProfile profile{};
  profile.simulation_plugin = "kv.sim";
  profile.version = "1.0";
  profile.loading_package = "kv.a";
  profile.loading_feature = "fb";
  profile.loading_plugin = "kv.loader";
  ASSERT_EQ(psx_mod_register_netplay_profile(&profile), 1);
  EXPECT_EQ(ctable_feature_count(t), 4);
  mod_runtime_set_netplay_lobby_view(true);
  EXPECT_EQ(ctable_feature_count(t), 1);
  ASSERT_EQ(ctable_find_feature(t, "kv.a", "fb", &f), 1);
  mod_runtime_set_netplay_lobby_view(false);
  EXPECT_EQ(ctable_feature_count(t), 4);

  // Quick toggles: stored and saved; an unknown feature is the store's text.
  EXPECT_EQ(t->feature_set_quick(t->context, "kv.a", "fa", 1), 1);
  ASSERT_EQ(ctable_find_feature(t, "kv.a", "fa", &f), 1);
  EXPECT_EQ(f.quick_visible, 1);
  EXPECT_EQ(t->feature_set_quick(t->context, "kv.a", "nope", 1), 0);
  EXPECT_STREQ(t->error(t->context), "unknown feature: kv.a/nope");
}

// A replacement image the validator accepts, in a pack folder for `game`.
void make_pack(const fs::path &dir) {
  DuckTextureKey k{};
  k.kind = 0;
  k.palette_format = 2;
  k.texture_hash = 1;
  k.source_width = k.source_height = k.width = k.height = 64;
  char name[192];
  duck_texture_format_name(&k, name, sizeof name);
  fs::create_directories(dir / "replacements");
  std::vector<uint8_t> rgb(256 * 256 * 3);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i * 7);
  ASSERT_TRUE(png_write_rgb24((dir / "replacements" / (std::string(name) + ".png")).string(), rgb.data(), 256, 256,
                              256 * 3));
}

std::string validator_message(const fs::path &folder, const std::string &game) {
  char out[4096], message[1024] = {0};
  gpu_hd_textures_validate_install(folder.c_str(), game.c_str(), out, sizeof out, message, sizeof message);
  return message;
}

TEST_F(Provider, TexturePackGuardUsesTheRealValidator) {
  const std::string game = "SLUS-00001";
  const std::string pack = [&](const std::string &id) {
    return "[[resource]]\nfeature = \"hd\"\nid = \"" + id + "\"\nlabel = \"Pack\"\nformat = \"folder\"\n"
           "texture_game_id = \"" + game + "\"\n";
  }("pack") + "[[resource]]\nfeature = \"hd\"\nid = \"extra\"\nlabel = \"Extra\"\nformat = \"folder\"\n"
              "texture_game_id = \"" + game + "\"\n";
  package("kv.hd", "1.0.0",
          head("kv.hd", "1.0.0") + feature_table("hd") + plugin_table("hd", "psx.hd-textures") +
              "[[option]]\nfeature = \"hd\"\nid = \"replacements\"\nlabel = \"R\"\ntype = \"boolean\"\n"
              "default = \"true\"\n" + pack);
  start();
  const TarvicLauncherCModProvider *t = table();
  // Start-up gave the pack a default folder with no images: enabling fails
  // with the validator's message and nothing is selected.
  EXPECT_EQ(psx_mod_feature_enable("kv.hd", "hd", 1), 0);
  const std::string refusal = t->error(t->context);
  EXPECT_EQ(refusal, validator_message(mods() / "texture-packs" / game, game));
  EXPECT_FALSE(refusal.empty());
  EXPECT_EQ(psx_mod_feature_selected("kv.hd", "hd"), 0);
  TarvicLauncherCModResource res;
  ASSERT_EQ(t->feature_resource_get(t->context, "kv.hd", "hd", 0, &res), 1);
  EXPECT_EQ(res.valid, 0);
  EXPECT_EQ(std::string(res.status), refusal);

  // With replacements off the same enable succeeds without validation.
  EXPECT_EQ(psx_mod_feature_set_option("kv.hd", "hd", "replacements", "false"), 1);
  EXPECT_EQ(psx_mod_feature_enable("kv.hd", "hd", 1), 1);
  EXPECT_EQ(psx_mod_feature_selected("kv.hd", "hd"), 1);
  EXPECT_NE(slurp(mods() / "state.toml").find("\"replacements\" = \"false\""), std::string::npos);

  // Paths stored while replacements are off are not validated.
  const fs::path good = base_ / "packs" / game, bad = base_ / "packs-bad";
  make_pack(good);
  fs::create_directories(bad);
  EXPECT_EQ(t->feature_resource_set_path(t->context, "kv.hd", "hd", "pack", bad.c_str()), 1);
  EXPECT_EQ(t->feature_resource_set_path(t->context, "kv.hd", "hd", "extra", good.c_str()), 1);
  // Turning replacements on validates both packs in manifest order and stops
  // at the first bad one (pack), storing nothing.
  EXPECT_EQ(t->feature_set_option(t->context, "kv.hd", "hd", "replacements", "true"), 0);
  EXPECT_EQ(std::string(t->error(t->context)), validator_message(bad, game));
  EXPECT_EQ(mod_runtime_state().manager.feature_option_value("kv.hd", "hd", "replacements"), "false");
  EXPECT_EQ(t->feature_resource_set_path(t->context, "kv.hd", "hd", "pack", good.c_str()), 1);
  EXPECT_EQ(t->feature_set_option(t->context, "kv.hd", "hd", "replacements", "true"), 1);
  ASSERT_EQ(t->feature_resource_get(t->context, "kv.hd", "hd", 0, &res), 1);
  EXPECT_EQ(res.valid, 1);
  EXPECT_EQ(std::string(res.status).rfind("Installed - 1 validated images", 0), 0u) << res.status;

  // With replacements on, an invalid folder is refused and the old path stays.
  EXPECT_EQ(t->feature_resource_set_path(t->context, "kv.hd", "hd", "pack", bad.c_str()), 0);
  EXPECT_EQ(mod_runtime_state().manager.feature_resource_path("kv.hd", "hd", "pack"), good.string());

  // The cached verdict stays until a forced check: the plan installation
  // validates again and refuses the pack whose images went away.
  TarvicLauncherCModResource before;
  ASSERT_EQ(t->feature_resource_get(t->context, "kv.hd", "hd", 0, &before), 1);
  fs::remove_all(good / "replacements");
  ASSERT_EQ(t->feature_resource_get(t->context, "kv.hd", "hd", 0, &res), 1);
  EXPECT_EQ(res.valid, 1) << "cached";
  std::string error;
  EXPECT_FALSE(mod_runtime_commit(cue_, error, true));
  EXPECT_EQ(error, validator_message(good, game));
  EXPECT_FALSE(error.empty());
  ASSERT_EQ(t->feature_resource_get(t->context, "kv.hd", "hd", 0, &res), 1);
  EXPECT_EQ(res.valid, 0);
}

TEST_F(Provider, CommitInstallsThePlanAsTheBootWouldAndNetplayClears) {
  package("kv.run", "1.0.0", head("kv.run", "1.0.0") + feature_table("main") + plugin_table("main", "psx.8mb-ram"));
  start();
  const TarvicLauncherCModProvider *t = table();
  ASSERT_EQ(t->feature_enable(t->context, "kv.run", "main", 1), 1);
  EXPECT_EQ(psx_mod_feature_active("kv.run", "main"), 0);
  ASSERT_EQ(t->commit(t->context, cue_.c_str()), 1) << t->error(t->context);
  EXPECT_STREQ(t->error(t->context), "");
  const ModResolution launcher = mod_runtime_state().plan;
  EXPECT_EQ(psx_mod_feature_active("kv.run", "main"), 1);
  // The boot's commit of the same selection installs the same plan.
  std::string error;
  ASSERT_TRUE(mod_runtime_commit(cue_, error, true)) << error;
  EXPECT_EQ(mod_runtime_state().plan.fingerprint, launcher.fingerprint);
  EXPECT_FALSE(launcher.fingerprint.empty());
  // The launcher plan now resolves with the disc: diagnostics are live.
  EXPECT_EQ(t->feature_enable(t->context, "kv.run", "main", 1), 1);
  EXPECT_TRUE(mod_runtime_state().last_resolution.ok);

  // No title profile, negotiation off: the match runs without mods.
  mod_runtime_set_netplay_content_negotiation(false);
  testing::internal::CaptureStdout();
  EXPECT_EQ(t->commit_netplay(t->context, cue_.c_str()), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "kelvantor: mods cleared for netplay (vanilla session)\n");
  EXPECT_STREQ(t->error(t->context), "");
  EXPECT_TRUE(mod_runtime_state().plan_installed);
  EXPECT_TRUE(mod_runtime_state().plan.plugins.empty());
  EXPECT_EQ(psx_mod_feature_active("kv.run", "main"), 0);
  // The stored selection is the player's and stays.
  EXPECT_EQ(psx_mod_feature_selected("kv.run", "main"), 1);
}

TEST_F(Provider, LiveOptionsReachEveryPluginAndKeepTheLastAcceptedValue) {
  ASSERT_TRUE(mod_register_activation_plugin("kv.first", noop));
  ASSERT_TRUE(mod_register_activation_plugin("kv.second", noop));
  ASSERT_EQ(psx_mod_register_option_changed_plugin("kv.first", first_refuses), 1);
  ASSERT_EQ(psx_mod_register_option_changed_plugin("kv.second", second_accepts), 1);
  EXPECT_EQ(psx_mod_register_option_changed_plugin("", second_accepts), 0);
  EXPECT_EQ(psx_mod_register_option_changed_plugin("kv.x", nullptr), 0);
  package("kv.live", "1.0.0",
          head("kv.live", "1.0.0") + feature_table("main") + plugin_table("main", "kv.first") +
              plugin_table("main", "kv.second") +
              "[[option]]\nfeature = \"main\"\nid = \"speed\"\nlabel = \"S\"\ntype = \"choice\"\ndefault = \"slow\"\n"
              "[[option.choice]]\nvalue = \"slow\"\nlabel = \"Slow\"\n[[option.choice]]\nvalue = \"fast\"\n"
              "label = \"Fast\"\n[[option.choice]]\nvalue = \"warp\"\nlabel = \"Warp\"\n");
  start();
  EXPECT_EQ(psx_mod_set_option_live("kv.live", "main", "speed", "fast"), 0);  // no plan yet
  ASSERT_EQ(psx_mod_feature_enable("kv.live", "main", 1), 1);
  ASSERT_TRUE(commit());
  EXPECT_EQ(psx_mod_option_live_capable("kv.live", "main"), 1);
  EXPECT_EQ(psx_mod_option_live_host_only("kv.live", "main"), 0);
  EXPECT_EQ(option("kv.live", "main", "speed"), "slow");

  g_first_calls = g_second_calls = 0;
  g_second_accepts = 1;
  EXPECT_EQ(psx_mod_set_option_live("kv.live", "main", "speed", "fast"), 1);
  EXPECT_EQ(g_first_calls, 1);
  EXPECT_EQ(g_second_calls, 1);
  EXPECT_EQ(g_seen_in_callback, "fast");
  EXPECT_EQ(option("kv.live", "main", "speed"), "fast");
  EXPECT_EQ(mod_runtime_state().callback_plugin, nullptr);

  // All refusing after that: the accepted override comes back.
  g_second_accepts = 0;
  EXPECT_EQ(psx_mod_set_option_live("kv.live", "main", "speed", "warp"), 0);
  EXPECT_EQ(g_first_calls, 2);
  EXPECT_EQ(g_second_calls, 2);
  EXPECT_EQ(g_seen_in_callback, "warp");
  EXPECT_EQ(option("kv.live", "main", "speed"), "fast");

  // Buffer rows: exactly the value's length has no room for the NUL.
  char four[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(psx_mod_option_value("kv.live", "main", "speed", four, 4), 0);
  EXPECT_EQ(four[0], '\0');
  char five[5];
  EXPECT_EQ(psx_mod_option_value("kv.live", "main", "speed", five, 5), 1);
  EXPECT_STREQ(five, "fast");
  EXPECT_EQ(psx_mod_option_value("kv.live", "main", "nope", five, 5), 0);
  EXPECT_STREQ(five, "");
  EXPECT_EQ(psx_mod_current_option_value("speed", five, 5), 0);  // outside a callback
  char path[8];
  EXPECT_EQ(psx_mod_current_resource_path("pack", path, 8), 0);

  // A new plan drops the overrides.
  ASSERT_TRUE(commit());
  EXPECT_EQ(option("kv.live", "main", "speed"), "slow");
}

TEST_F(Provider, VsyncForcedOffIsNotedOncePerFeature) {
  package("kv.vs", "1.0.0", head("kv.vs", "1.0.0") + feature_table("quiet") + plugin_table("quiet", "kv.vs-quiet") +
                                "[[feature]]\nid = \"declared\"\nname = \"D\"\nvsync = \"off\"\n" +
                                plugin_table("declared", "kv.vs-declared"));
  ASSERT_TRUE(mod_register_activation_plugin("kv.vs-quiet", noop));
  ASSERT_TRUE(mod_register_activation_plugin("kv.vs-declared", noop));
  start();
  ASSERT_EQ(psx_mod_feature_enable("kv.vs", "quiet", 1), 1);
  ASSERT_EQ(psx_mod_feature_enable("kv.vs", "declared", 1), 1);
  ASSERT_TRUE(commit());
  const TarvicLauncherCModProvider *t = table();
  TarvicLauncherCModFeature f;
  ASSERT_EQ(ctable_find_feature(t, "kv.vs", "quiet", &f), 1);
  EXPECT_EQ(f.vsync_off, 0);
  RuntimeMods &s = mod_runtime_state();
  testing::internal::CaptureStdout();
  for (const ModResolution::Plugin &p : s.plan.plugins) {
    s.callback_plugin = &p;
    mod_runtime_note_vsync_forced_off();
    mod_runtime_note_vsync_forced_off();
  }
  s.callback_plugin = nullptr;
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "kelvantor: mod kv.vs/quiet forces vsync off but its manifest does not declare [[feature]] vsync = "
            "\"off\"; the launcher can show that only from now on, not before the first session\n");
  ASSERT_EQ(ctable_find_feature(t, "kv.vs", "quiet", &f), 1);
  EXPECT_EQ(f.vsync_off, 1);
  ASSERT_EQ(ctable_find_feature(t, "kv.vs", "declared", &f), 1);
  EXPECT_EQ(f.vsync_off, 1);
}

TEST(FeatureLists, WantedByTheirKeys) {
  struct Row {
    const char *list;
    const char *feature;
    bool wanted;
  };
  const Row rows[] = {
      {"hud=scale~2+theme~dark,music", "hud", true},  {"hud=scale~2+theme~dark,music", "music", true},
      {"hud=scale~2+theme~dark,music", "hud=scale~2+theme~dark", false},
      {"hud=scale~2+theme~dark,music", "theme", false}, {"hud,,music", "", true},
      {"hud", "", false},                              {nullptr, "", true},
      {"", "anything", true},                           {"a=b=c", "a", true},
  };
  for (const Row &r : rows)
    EXPECT_EQ(feat_csv_wants(r.list, r.feature), r.wanted) << (r.list ? r.list : "(null)") << " / " << r.feature;
}

// --- The built-in enhancements of the bundled packages ---

TEST(HostEnhancementParsers, WordsAndNumbers) {
  struct Row {
    int32_t (*parse)(const char *);
    const char *text;
    int32_t want;
  };
  const Row rows[] = {
      {psx_host_enh_parse_screen_kind, "crt", 1},        {psx_host_enh_parse_screen_kind, "composite", 2},
      {psx_host_enh_parse_screen_kind, "trinitron", 3},  {psx_host_enh_parse_screen_kind, "CRT", -1},
      {psx_host_enh_parse_screen_kind, nullptr, -1},     {psx_host_enh_parse_tristate, "on", 1},
      {psx_host_enh_parse_tristate, "off", 0},           {psx_host_enh_parse_tristate, "", -1},
      {psx_host_enh_parse_strength, "100", 100},         {psx_host_enh_parse_strength, "101", 50},
      {psx_host_enh_parse_strength, "1", 1},             {psx_host_enh_parse_strength, "0", 50},
      {psx_host_enh_parse_strength, "", 50},             {psx_host_enh_parse_strength, "70%", 50},
      {psx_host_enh_parse_strength, nullptr, 50},        {psx_host_enh_parse_smoothing, "smooth", 1},
      {psx_host_enh_parse_smoothing, "sharp", 0},        {psx_host_enh_parse_smoothing, "default", -1},
      {psx_host_enh_parse_texture_filter, "nearest", 0}, {psx_host_enh_parse_texture_filter, "bilinear", 1},
      {psx_host_enh_parse_texture_filter, "xbr", 3},     {psx_host_enh_parse_texture_filter, "XBR", -1},
      {psx_host_enh_parse_fmv_filter, "sharp", 2},       {psx_host_enh_parse_fmv_filter, "bicubic", 3},
      {psx_host_enh_parse_fmv_filter, "xbr", -1},        {psx_host_enh_parse_rewind_depth, "150", 150},
      {psx_host_enh_parse_rewind_depth, "120", 50},      {psx_host_enh_parse_rewind_interval, "12", 12},
      {psx_host_enh_parse_rewind_interval, "2", 15},     {psx_host_enh_parse_rewind_interval, nullptr, 15},
      {psx_host_enh_parse_internal_resolution, "4k", 2160},
      {psx_host_enh_parse_internal_resolution, "4K", -104},
      {psx_host_enh_parse_internal_resolution, "default", 0},
      {psx_host_enh_parse_internal_resolution, "native", 1},
      {psx_host_enh_parse_internal_resolution, "1x", -101},
      {psx_host_enh_parse_internal_resolution, "32x", -132},
      {psx_host_enh_parse_internal_resolution, "33x", -104},
      {psx_host_enh_parse_internal_resolution, "0x", -104},
      {psx_host_enh_parse_internal_resolution, "08x", -104},
      {psx_host_enh_parse_internal_resolution, "display", -1},
      {psx_host_enh_parse_internal_resolution, "auto", -2},
      {psx_host_enh_parse_internal_resolution, nullptr, -104},
  };
  for (const Row &r : rows) EXPECT_EQ(r.parse(r.text), r.want) << (r.text ? r.text : "(null)");

  EXPECT_EQ(psx_mod_set_internal_resolution(720), 1);
  EXPECT_EQ(psx_mod_set_internal_resolution(100), 0);
  EXPECT_EQ(psx_mod_internal_resolution_lines(), 720u);
  EXPECT_EQ(psx_mod_set_internal_resolution(8193), 0);
  EXPECT_EQ(psx_mod_set_internal_resolution(0), 1);
  EXPECT_EQ(psx_mod_internal_resolution_lines(), 0u);
  psx_mod_set_internal_resolution(120);
  psx_mod_internal_resolution_reset();
  EXPECT_EQ(psx_mod_internal_resolution_lines(), 0u);
}

// The session's video set-up reads the committed plan's resolution before
// the plugins run: the chosen multiple once the plan carries the feature,
// nothing without it.
TEST_F(Provider, PlannedInternalResolutionIsReadBeforeActivation) {
  bundled();
  start();
  const char *pkg = "psx.enhancement.internal-resolution", *feature = "internal-resolution";
  ASSERT_TRUE(commit());
  EXPECT_EQ(psx_mod_planned_internal_resolution(), 0) << "the feature is not in the plan";
  ASSERT_EQ(psx_mod_feature_enable(pkg, feature, 1), 1) << mod_runtime_state().last_error;
  const struct {
    const char *value;
    int32_t code;
  } rows[] = {{"2x", -102}, {"1080p", 1080}, {"default", 0}};
  for (const auto &r : rows) {
    ASSERT_EQ(psx_mod_feature_set_option(pkg, feature, "resolution", r.value), 1) << r.value;
    ASSERT_TRUE(commit());
    psx_host_enh_reset();
    EXPECT_EQ(psx_mod_planned_internal_resolution(), r.code) << r.value;
    EXPECT_EQ(psx_mod_internal_resolution_request(), 0) << "nothing is filed before activation";
  }
}

TEST_F(Provider, BuiltInPluginsReadTheirFeatureOptions) {
  bundled();
  start();
  struct Enable {
    const char *package, *feature;
  };
  for (const Enable &e : {Enable{"psx.enhancement.fast-loading", "fast-loading"},
                          Enable{"psx.enhancement.cd-speed", "cd-speed"}, Enable{"psx.enhancement.crt-filter", "crt-filter"},
                          Enable{"psx.enhancement.internal-resolution", "internal-resolution"},
                          Enable{"psx.feature.rewind", "rewind"}, Enable{"psx.enhancement.enhanced-audio", "enhanced-audio"}})
    ASSERT_EQ(psx_mod_feature_enable(e.package, e.feature, 1), 1) << e.package << " " << mod_runtime_state().last_error;
  ASSERT_EQ(psx_mod_feature_set_option("psx.enhancement.cd-speed", "cd-speed", "instant", "true"), 1);
  ASSERT_EQ(psx_mod_feature_set_option("psx.enhancement.internal-resolution", "internal-resolution", "resolution",
                                       "4k"),
            1);
  ASSERT_EQ(psx_mod_feature_set_option("psx.feature.rewind", "rewind", "buffer", "200"), 1);
  ASSERT_TRUE(commit());
  // Values the option types refuse, as a hand-edited selection may hold them.
  auto &live = mod_runtime_live_option_values();
  live[live_option_key("psx.enhancement.cd-speed", "cd-speed", "instant_budget")] = "0";
  live[live_option_key("psx.enhancement.fast-loading", "fast-loading", "multiplier")] = "8x";
  psx_host_enh_reset();
  mod_runtime_activate_plugins();
  ASSERT_EQ(mod_runtime_activation_error(), nullptr);
  EXPECT_EQ(g_mod_disc_speed_divisor, 0);
  EXPECT_EQ(g_mod_disc_instant_rate, 32);
  EXPECT_EQ(g_mod_load_wall_multiplier, 4);
  EXPECT_EQ(g_mod_load_release_frames, 0);
  PsxHostEnhRequests req{};
  psx_host_enh_requests(&req);
  EXPECT_EQ(req.resolution.requested, 1);
  EXPECT_EQ(req.resolution.code, 2160);
  EXPECT_EQ(psx_mod_internal_resolution_request(), 2160);
  EXPECT_EQ(req.crt.requested, 1);
  EXPECT_EQ(req.crt.screen, 1);
  EXPECT_EQ(req.crt.scanlines, 1);
  EXPECT_EQ(req.crt.strength_pct, 50);
  EXPECT_EQ(req.rewind.requested, 1);
  EXPECT_EQ(req.rewind.depth, 200);
  EXPECT_EQ(req.audio.requested, 1);
  EXPECT_EQ(req.image.requested, 0);

  // A live CRT change reaches the applier with the parsed values filed.
  EXPECT_EQ(psx_mod_set_option_live("psx.enhancement.crt-filter", "crt-filter", "scanlines", "off"), 0)
      << "no applier registered";
  psx_host_enh_set_live_applier(record_applier);
  g_applier_calls = 0;
  ASSERT_EQ(psx_mod_feature_set_option("psx.enhancement.crt-filter", "crt-filter", "screen_model", "trinitron"), 1);
  EXPECT_EQ(psx_mod_set_option_live("psx.enhancement.crt-filter", "crt-filter", "screen_model", "trinitron"), 1);
  EXPECT_EQ(g_applier_calls, 1);
  EXPECT_EQ(g_applied.crt.screen, 3);
  EXPECT_EQ(g_applied.crt.scanlines, 1);
  EXPECT_EQ(g_applied.crt.strength_pct, 50);

  // Fast loading takes no live change: the menu's change is saved to
  // state.toml at once, and the running plan keeps its value.
  live.clear();
  ASSERT_EQ(psx_mod_feature_set_option("psx.enhancement.fast-loading", "fast-loading", "multiplier", "8"), 1);
  EXPECT_EQ(psx_mod_set_option_live("psx.enhancement.fast-loading", "fast-loading", "multiplier", "8"), 0);
  ASSERT_EQ(psx_mod_save_selection(), 1);
  EXPECT_NE(slurp(mods() / "state.toml").find("\"multiplier\" = \"8\""), std::string::npos);
  EXPECT_EQ(option("psx.enhancement.fast-loading", "fast-loading", "multiplier"), "4");
}

}  // namespace
