// Netplay mod commits in process: a room's offer steering a second
// installation to the host's plan, the direct commit's portable fingerprint,
// the title netplay commit with its settings and loading profiles, the
// own-view features, and the player's own selection coming back when the
// match ends. Every refusal leaves the selections and the session plan
// fingerprint as they were. The room's record is one the test fills.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "mods/kelvantor_plugin.h"
#include "mods/mod_features.h"
#include "mods/mod_install.h"
#include "mods/mod_netplay.h"
#include "mods/mod_netplay_profile.h"
#include "mods/mod_plugins.h"
#include "plan_fixture.h"

namespace fs = std::filesystem;
using namespace KelvantorV4;
using kelvantor::modtest::PlanFolder;
using kelvantor::modtest::slurp;
using kelvantor::modtest::spit;

namespace {

PsxLobbyMatchCaps g_room_caps{};
const PsxLobbyMatchCaps *room_caps_for_test() { return &g_room_caps; }
void np_noop() {}

struct OfferedPackage {
  std::string id, ver, feats;
};

void offer_room(const std::string &fp, const std::vector<OfferedPackage> &packages, int32_t num = 4, int32_t den = 3) {
  g_room_caps = PsxLobbyMatchCaps{};
  g_room_caps.valid = 1;
  g_room_caps.aspect_num = num;
  g_room_caps.aspect_den = den;
  std::snprintf(g_room_caps.mod_plan_fp, sizeof g_room_caps.mod_plan_fp, "%s", fp.c_str());
  g_room_caps.mod_count = int32_t(packages.size());
  for (size_t i = 0; i < packages.size() && i < PSX_LOBBY_MAX_MOD_PKGS; ++i) {
    std::snprintf(g_room_caps.mods[i].id, sizeof g_room_caps.mods[i].id, "%s", packages[i].id.c_str());
    std::snprintf(g_room_caps.mods[i].ver, sizeof g_room_caps.mods[i].ver, "%s", packages[i].ver.c_str());
    std::snprintf(g_room_caps.mods[i].feats, sizeof g_room_caps.mods[i].feats, "%s", packages[i].feats.c_str());
  }
}

std::string ram_patch(const std::string &feature, uint32_t address) {
  char text[160];
  std::snprintf(text, sizeof text,
                "[[patch]]\nfeature = \"%s\"\ntarget = \"main_exe\"\naddress = 0x%08X\nexpected = \"00\"\n"
                "replace = \"01\"\n",
                feature.c_str(), address);
  return text;
}

// A feature-style package: hud (options scale and theme, a RAM write),
// music (a RAM write) and cam (a host-only plugin).
std::string np_look_package(const std::string &version, const std::string &scale_default = "1") {
  return "format_version = 11\nid = \"kv.look\"\nversion = \"" + version +
         "\"\nname = \"Look\"\n[[target]]\ngame_id = \"*\"\n"
         "[[feature]]\nid = \"hud\"\nname = \"Hud\"\n[[feature]]\nid = \"music\"\nname = \"Music\"\n"
         "[[feature]]\nid = \"cam\"\nname = \"Cam\"\n"
         "[[option]]\nfeature = \"hud\"\nid = \"scale\"\nlabel = \"Scale\"\ntype = \"integer\"\nmin = 1\nmax = 4\n"
         "default = " + scale_default + "\n"
         "[[option]]\nfeature = \"hud\"\nid = \"theme\"\nlabel = \"Theme\"\ntype = \"choice\"\ndefault = \"dark\"\n"
         "[[option.choice]]\nvalue = \"dark\"\nlabel = \"Dark\"\n[[option.choice]]\nvalue = \"light\"\n"
         "label = \"Light\"\n" +
         ram_patch("hud", 0x80010000u) + ram_patch("music", 0x80010004u) +
         "[[plugin]]\nfeature = \"cam\"\nid = \"kv.cam\"\nnetplay = \"host_only\"\n";
}

// A package-style (legacy) package with one RAM write.
std::string np_legacy_package() {
  return "format_version = 1\nid = \"kv.old\"\nversion = \"1.0.0\"\nname = \"Old\"\n[[target]]\ngame_id = \"*\"\n"
         "[[patch]]\ntarget = \"main_exe\"\naddress = 0x80010008\nexpected = \"00\"\nreplace = \"01\"\n";
}

// A feature whose only contribution is a local-view plugin.
std::string np_view_package() {
  return "format_version = 11\nid = \"kv.view\"\nversion = \"1.0.0\"\nname = \"View\"\n[[target]]\n"
         "game_id = \"*\"\n[[feature]]\nid = \"zoom\"\nname = \"Zoom\"\n"
         "[[plugin]]\nfeature = \"zoom\"\nid = \"kv.zoom\"\nnetplay = \"local_view\"\n";
}

// The title's settings package: feature net with three options.
std::string np_settings_package() {
  return "format_version = 11\nid = \"kv.set\"\nversion = \"1.0.0\"\nname = \"Set\"\n[[target]]\ngame_id = \"*\"\n"
         "[[feature]]\nid = \"net\"\nname = \"Net\"\n"
         "[[option]]\nfeature = \"net\"\nid = \"speed\"\nlabel = \"S\"\ntype = \"integer\"\nmin = 1\nmax = 9\n"
         "default = 3\n"
         "[[option]]\nfeature = \"net\"\nid = \"renderer\"\nlabel = \"R\"\ntype = \"choice\"\ndefault = \"sw\"\n"
         "[[option.choice]]\nvalue = \"sw\"\nlabel = \"S\"\n[[option.choice]]\nvalue = \"hd\"\nlabel = \"H\"\n"
         "[[option]]\nfeature = \"net\"\nid = \"mode\"\nlabel = \"M\"\ntype = \"choice\"\ndefault = \"a\"\n"
         "[[option.choice]]\nvalue = \"a\"\nlabel = \"A\"\n[[option.choice]]\nvalue = \"b\"\nlabel = \"B\"\n";
}

// The title's loading package: resident (its native plugin) and extra.
std::string np_loading_package(const std::string &resident_extra = "") {
  return "format_version = 11\nid = \"kv.load\"\nversion = \"1.0.0\"\nname = \"Load\"\n[[target]]\ngame_id = \"*\"\n"
         "[[feature]]\nid = \"resident\"\nname = \"Resident\"\n[[feature]]\nid = \"extra\"\nname = \"Extra\"\n"
         "[[plugin]]\nfeature = \"resident\"\nid = \"kv.resident\"\n" +
         resident_extra + ram_patch("extra", 0x80010010u);
}

PSXModNetplayProfile np_settings_profile() {
  PSXModNetplayProfile p{};
  p.simulation_plugin = "kv.sim";
  p.version = "3";
  p.aspect_modes = 3;
  p.renderer_plugin = "kv.render";
  p.settings_package = "kv.set";
  p.settings_feature = "net";
  p.renderer_option = "renderer";
  p.renderer_option_value = "hd";
  return p;
}

PSXModNetplayProfile np_loading_profile() {
  PSXModNetplayProfile p{};
  p.simulation_plugin = "kv.sim";
  p.version = "4.1";
  p.loading_package = "kv.load";
  p.loading_feature = "resident";
  p.loading_plugin = "kv.resident";
  return p;
}

PSXModNetplayProfile np_plain_profile() {
  PSXModNetplayProfile p{};
  p.simulation_plugin = "kv.sim";
  p.version = "1.2.3";
  return p;
}

class NetplayCommit : public PlanFolder {
 protected:
  void SetUp() override {
    PlanFolder::SetUp();
    saved_query_ = mod_lobby_match_caps_query();
    mod_set_lobby_match_caps_query(room_caps_for_test);
    g_room_caps = PsxLobbyMatchCaps{};
    for (const char *id : {"kv.cam", "kv.zoom", "kv.sim", "kv.render", "kv.resident"})
      ASSERT_TRUE(mod_register_activation_plugin(id, np_noop)) << id;
  }
  void TearDown() override {
    mod_set_lobby_match_caps_query(saved_query_);
    mod_netplay_profile_reset_for_tests();
    mod_runtime_drop_offline_store();
    mod_clear_plugins_for_tests();
    mod_runtime_state().own_features_plan = false;
    PlanFolder::TearDown();
  }
  void install(const fs::path &mods, const std::string &id, const std::string &ver, const std::string &manifest) {
    spit(mods / "installed" / id / ver / "manifest.toml", manifest);
  }
  // The usual store: kv.look in 1.0.0 and 2.0.0, kv.old, kv.view.
  void usual_store(const fs::path &mods, const std::string &scale_default = "1") {
    install(mods, "kv.look", "1.0.0", np_look_package("1.0.0", scale_default));
    install(mods, "kv.look", "2.0.0", np_look_package("2.0.0", scale_default));
    install(mods, "kv.old", "1.0.0", np_legacy_package());
    install(mods, "kv.view", "1.0.0", np_view_package());
  }
  void start_on(const fs::path &mods) {
    std::string error;
    ASSERT_TRUE(mod_runtime_initialize(mods, "SLUS-00001", 0x80010000u, cue_, error)) << error;
    ASSERT_TRUE(mod_runtime_state().manager.scan_warnings.empty()) << mod_runtime_state().manager.scan_warnings[0];
    // The disc measured, as a commit before the match would have.
    std::string digest;
    ASSERT_TRUE(measured_disc_digest(cue_, digest, &error)) << error;
    mod_runtime_state().measured_disc_path = cue_;
    mod_runtime_state().measured_disc_digest = digest;
  }
  ModPackageManager &store() { return mod_runtime_state().manager; }
  void enable(const std::string &id, const std::string &feature, bool on = true) {
    std::string error;
    const bool ok = feature.empty() ? store().set_enabled(id, on, &error)
                                    : store().set_feature_enabled(id, feature, on, &error);
    ASSERT_TRUE(ok) << id << "/" << feature << ": " << error;
  }
  void option(const std::string &id, const std::string &feature, const std::string &key, const std::string &value) {
    std::string error;
    ASSERT_TRUE(store().set_feature_option(id, feature, key, value, &error)) << error;
  }
  // The selections as the selection file would hold them.
  std::string selections_text() {
    ModPackageManager copy = store();
    copy.root = base_ / "serialised";
    fs::create_directories(copy.root);
    copy.state_unreadable = false;
    std::string error;
    EXPECT_TRUE(copy.save_state(&error)) << error;
    return slurp(copy.root / "state.toml");
  }
  // What a host's lobby offers for its store: every selected package with an
  // enabled shared feature, its features and option values.
  std::vector<OfferedPackage> offer_of_store() {
    std::vector<OfferedPackage> out;
    const ModResolution plan = store().resolve("SLUS-00001", "", "", false);
    for (const auto &package : plan.packages) {
      OfferedPackage o{package->id, package->version, ""};
      bool any = false;
      for (const ModFeature &f : package->features) {
        if (f.host_only || !store().feature_enabled(package->id, f.id)) continue;
        any = true;
        if (f.legacy) continue;
        std::string token = f.id, items;
        for (const ModOption &opt : package->options)
          if (opt.feature == f.id)
            items += (items.empty() ? "" : "+") + opt.id + "~" + store().feature_option_value(package->id, f.id, opt.id);
        if (!items.empty()) token += "=" + items;
        o.feats += (o.feats.empty() ? "" : ",") + token;
      }
      if (any) out.push_back(o);
    }
    return out;
  }
  std::string commit_line(bool ok, const std::string &error) { return ok ? "ok" : error; }

  ModLobbyMatchCapsQuery saved_query_ = nullptr;
};

}  // namespace

TEST(FeatureList, TokensSplitAtTheirFirstEquals) {
  const struct {
    const char *token, *feature, *options;
  } rows[] = {{"hud=scale~2+theme~dark", "hud", "scale~2+theme~dark"},
              {"music", "music", ""},
              {"a=b=c", "a", "b=c"},
              {"=x~1", "", "x~1"},
              {"", "", ""}};
  for (const auto &r : rows) {
    std::string feature = "stale", options = "stale";
    feat_token_split(r.token, feature, options);
    EXPECT_EQ(feature, r.feature) << r.token;
    EXPECT_EQ(options, r.options) << r.token;
  }
}

TEST(FeatureList, WantsEveryFeatureWhenEmptyAndNamedOnesOtherwise) {
  EXPECT_TRUE(feat_csv_wants(nullptr, "x"));
  EXPECT_TRUE(feat_csv_wants("", "x"));
  EXPECT_TRUE(feat_csv_wants("a=b~1,x", "x"));
  EXPECT_FALSE(feat_csv_wants("a=x~1,xy", "x"));
}

TEST_F(NetplayCommit, OptionItemsOfAFeatureListApplyOrFailWithTheirMessage) {
  usual_store(mods());
  start_on(mods());
  struct Row {
    const char *list;
    bool ok;
    std::string error, scale, theme;
  };
  const std::vector<Row> rows = {
      {"hud=scale~3+theme~light", true, "", "3", "light"},
      {"music,hud=scale~2", true, "", "2", "dark"},
      // Only the first token of a feature with options counts.
      {"hud=scale~4,hud=scale~2+theme~light", true, "", "4", "dark"},
      {"hud", true, "", "1", "dark"},
      {"", true, "", "1", "dark"},
      {"hud=~3", false, "kv.look/hud: malformed option in netplay mod plan", "1", "dark"},
      {"hud=scale3", false, "kv.look/hud: malformed option in netplay mod plan", "1", "dark"},
      {"hud=scale~9", false, "invalid feature option value", "1", "dark"},
      {"hud=zoom~1", false, "unknown feature option", "1", "dark"},
      // An item ending right after '~' asks for the empty value.
      {"hud=theme~", false, "invalid feature option value", "1", "dark"},
  };
  for (const Row &r : rows) {
    ModPackageManager m = store();
    std::string error = "untouched";
    EXPECT_EQ(feat_csv_apply_options(m, "kv.look", "hud", r.list, &error), r.ok) << r.list;
    EXPECT_EQ(error, r.ok ? "untouched" : r.error) << r.list;
    if (r.ok) {
      EXPECT_EQ(m.feature_option_value("kv.look", "hud", "scale"), r.scale) << r.list;
      EXPECT_EQ(m.feature_option_value("kv.look", "hud", "theme"), r.theme) << r.list;
    }
  }
}

// The host's offer steers a second installation with other local choices to
// the host's plan: the same portable fingerprint, and installation's check
// against the host's passes.
TEST_F(NetplayCommit, ARoomCommitReachesTheHostsPlan) {
  const fs::path host = base_ / "host" / "mods";
  usual_store(host);
  start_on(host);
  enable("kv.look", "hud");
  option("kv.look", "hud", "scale", "3");
  option("kv.look", "hud", "theme", "light");
  enable("kv.old", "");
  enable("kv.view", "zoom");
  const std::vector<OfferedPackage> offer = offer_of_store();
  const std::string host_fp = mod_runtime_plan_fingerprint_portable(cue_, nullptr);
  ASSERT_EQ(host_fp.size(), 64u);
  ASSERT_EQ(offer.size(), 3u);
  EXPECT_EQ(offer[0].id + "@" + offer[0].ver + " " + offer[0].feats, "kv.look@2.0.0 hud=scale~3+theme~light");

  // The guest: version 1.0.0 chosen, music on, hud off, legacy package off.
  usual_store(mods());
  start_on(mods());
  std::string error;
  ASSERT_TRUE(store().select_version("kv.look", "1.0.0", &error));
  enable("kv.look", "music");
  enable("kv.look", "cam");
  offer_room(host_fp, offer);
  testing::internal::CaptureStdout();
  const bool ok = mod_runtime_commit_for_netplay(cue_, error);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(ok) << error;
  EXPECT_EQ(mod_runtime_session_plan_fp(), host_fp);
  EXPECT_EQ(mod_runtime_plan_fingerprint_portable(cue_, nullptr), host_fp);
  EXPECT_TRUE(mod_runtime_verify_session_plan_fp(&error)) << error;
  EXPECT_FALSE(store().feature_enabled("kv.look", "music"));
  EXPECT_TRUE(store().feature_enabled("kv.look", "cam")) << "host-only features stay the player's";
  EXPECT_EQ(store().selected_package("kv.look")->version, "2.0.0");
  EXPECT_EQ(mod_runtime_state().plan.writes.size(), 2u);
  EXPECT_TRUE(mod_runtime_holds_offline_store());
}

TEST_F(NetplayCommit, AGuestResolvingDifferentlyIsToldBothFingerprints) {
  const fs::path host = base_ / "host" / "mods";
  usual_store(host);
  start_on(host);
  enable("kv.look", "hud");
  const std::vector<OfferedPackage> offer = offer_of_store();
  const std::string host_fp = mod_runtime_plan_fingerprint_portable(cue_, nullptr);
  ASSERT_EQ(host_fp.size(), 64u);

  usual_store(mods(), "2");  // another default for scale: the offer does not name it
  start_on(mods());
  std::vector<OfferedPackage> without_options = offer;
  without_options[0].feats = "hud";
  offer_room(host_fp, without_options);
  std::string error;
  const std::string before = selections_text();
  // What this machine resolves once steered to the offer.
  ModPackageManager steered = store();
  ASSERT_TRUE(steered.set_feature_enabled("kv.look", "hud", true, &error)) << error;
  const RuntimeMods &s = mod_runtime_state();
  const std::string here = steered.resolve(s.game_id, s.disc_content_sha256, s.measured_disc_digest, false).fingerprint;
  ASSERT_EQ(here.size(), 64u);
  ASSERT_NE(here, host_fp);
  EXPECT_FALSE(mod_runtime_commit_for_netplay(cue_, error));
  EXPECT_EQ(error, "this machine resolves the session's mods differently from the host (host " +
                       host_fp.substr(0, 16) + ", here " + here.substr(0, 16) + ")");
  EXPECT_EQ(selections_text(), before);
  EXPECT_EQ(mod_runtime_session_plan_fp(), "");
  EXPECT_FALSE(mod_runtime_holds_offline_store());
}

// Every refusal of the room commit and of the title netplay commit, each
// leaving the selections and the session plan fingerprint as they were.
TEST_F(NetplayCommit, EveryRefusalLeavesTheSelectionsAndTheSessionFingerprint) {
  usual_store(mods());
  install(mods(), "kv.set", "1.0.0", np_settings_package());
  install(mods(), "kv.load", "1.0.0", np_loading_package());
  start_on(mods());
  enable("kv.look", "music");
  enable("kv.look", "cam");
  const std::string fp(64, 'c');
  static PSXModNetplayProfile settings = np_settings_profile(), loading = np_loading_profile(), plain = np_plain_profile();
  static PSXModNetplayProfile unregistered_sim = np_plain_profile();
  unregistered_sim.simulation_plugin = "kv.absent";
  static PSXModNetplayProfile absent_renderer = np_settings_profile();
  absent_renderer.renderer_plugin = "kv.absent";
  static PSXModNetplayProfile absent_settings = np_settings_profile();
  absent_settings.settings_package = "kv.none";

  struct Row {
    const char *what;
    const PSXModNetplayProfile *profile;
    std::function<void()> offer;
    std::string error;
    int aspect = 0;
  };
  const std::vector<Row> rows = {
      {"offer without fingerprint", nullptr, [] { offer_room("", {{"kv.look", "", "hud"}}); },
       "Netplay mod plan is missing its fingerprint."},
      {"offer of 13 packages", nullptr,
       [&] {
         offer_room(fp, {{"kv.look", "", "hud"}});
         g_room_caps.mod_count = 13;
       },
       "Netplay mod plan offer is malformed."},
      {"offer with a negative count", nullptr,
       [&] {
         offer_room(fp, {});
         g_room_caps.mod_count = -1;
       },
       "Netplay mod plan offer is malformed."},
      {"id without its NUL", nullptr,
       [&] {
         offer_room(fp, {{"kv.look", "", "hud"}});
         std::memset(g_room_caps.mods[0].id, 'a', sizeof g_room_caps.mods[0].id);
       },
       "Netplay mod plan offer is malformed."},
      {"version not installed", nullptr, [&] { offer_room(fp, {{"kv.look", "9.0.0", "hud"}}); },
       "package version is not installed"},
      {"package not installed", nullptr, [&] { offer_room(fp, {{"kv.nope", "", "a"}}); }, "kv.nope is not installed"},
      {"unknown feature", nullptr, [&] { offer_room(fp, {{"kv.look", "", "hud,jump=x~1"}}); },
       "kv.look: unknown netplay feature jump"},
      {"item beginning with ~", nullptr, [&] { offer_room(fp, {{"kv.look", "", "hud=~2"}}); },
       "kv.look/hud: malformed option in netplay mod plan"},
      {"item without ~", nullptr, [&] { offer_room(fp, {{"kv.look", "", "hud=scale"}}); },
       "kv.look/hud: malformed option in netplay mod plan"},
      {"unsupported option", nullptr, [&] { offer_room(fp, {{"kv.look", "", "hud=zoom~2"}}); },
       "unknown feature option"},
      {"host's plan differs", nullptr, [&] { offer_room(fp, {{"kv.look", "", "hud"}}); },
       "this machine resolves the session's mods differently from the host (host cccccccccccccccc, here "},
      {"simulation plugin not registered", &unregistered_sim, [] {},
       "Title netplay simulation plugin is not registered"},
      {"settings feature not installed", &absent_settings, [] {}, "Title netplay settings feature is not installed"},
      {"settings offer of two packages", &settings,
       [&] { offer_room(fp, {{"kv.set", "1.0.0", "net"}, {"kv.look", "", "hud"}}); },
       "Title netplay profile accepts only its declared settings package"},
      {"settings offer of another version", &settings, [&] { offer_room(fp, {{"kv.set", "2.0.0", "net"}}); },
       "Title netplay profile accepts only its declared settings package"},
      {"settings offer of two tokens", &settings, [&] { offer_room(fp, {{"kv.set", "1.0.0", "net,net"}}); },
       "Title netplay profile accepts only its declared settings feature"},
      {"settings offer of another feature", &settings, [&] { offer_room(fp, {{"kv.set", "1.0.0", "other"}}); },
       "Title netplay profile accepts only its declared settings feature"},
      {"settings fingerprint differs", &settings, [&] { offer_room(fp, {{"kv.set", "1.0.0", "net=speed~5"}}); },
       "Title netplay settings fingerprint does not match the host offer"},
      {"renderer plugin not registered", &absent_renderer, [] {}, "Title netplay renderer plugin is not registered",
       1},
      {"plain profile and a package offer", &plain, [&] { offer_room(fp, {{"kv.look", "", "hud"}}); },
       "Title netplay profile does not accept package mod plans"},
      {"loading offer of two packages", &loading,
       [&] { offer_room(fp, {{"kv.load", "1.0.0", "resident"}, {"kv.look", "", "hud"}}); },
       "Unsupported mod in the title netplay loading plan"},
      {"loading offer with a wrong feature list", &loading,
       [&] { offer_room(fp, {{"kv.load", "1.0.0", "resident,extra"}}); },
       "Unsupported mod in the title netplay loading plan"},
      {"loading offer of an absent version", &loading, [&] { offer_room(fp, {{"kv.load", "3.0.0", "resident"}}); },
       "package version is not installed"},
      {"loading offer of another plan", &loading, [&] { offer_room(fp, {{"kv.load", "1.0.0", "resident"}}); },
       "Title loading option differs from the host's verified plan"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    mod_netplay_profile_reset_for_tests();
    if (r.profile) {
      ASSERT_EQ(psx_mod_register_netplay_profile(r.profile), 1);
    }
    if (r.aspect) {
      ASSERT_EQ(psx_mod_netplay_set_aspect(uint32_t(r.aspect)), 1);
    }
    g_room_caps = PsxLobbyMatchCaps{};
    r.offer();
    mod_runtime_set_session_plan_fp("before");
    const std::string before = selections_text();
    std::string error;
    testing::internal::CaptureStdout();
    const bool ok = mod_runtime_commit_for_netplay(cue_, error);
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(ok);
    EXPECT_EQ(error.substr(0, r.error.size()), r.error);
    EXPECT_EQ(selections_text(), before);
    EXPECT_EQ(mod_runtime_session_plan_fp(), "before");
    EXPECT_FALSE(mod_runtime_holds_offline_store());
    EXPECT_EQ(psx_mod_netplay_is_active(), 0);
  }
  // The loading plan must be the loading plugin alone.
  mod_netplay_profile_reset_for_tests();
  install(mods(), "kv.load", "1.0.0", np_loading_package(ram_patch("resident", 0x80010020u)));
  start_on(mods());
  static PSXModNetplayProfile loading_again = np_loading_profile();
  ASSERT_EQ(psx_mod_register_netplay_profile(&loading_again), 1);
  offer_room(fp, {{"kv.load", "1.0.0", "resident"}});
  std::string error;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(mod_runtime_commit_netplay(cue_, error));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(error, "Title loading option must resolve to its native plugin");
  // Before start-up the settings catalog is not there.
  mod_runtime_state().initialized = false;
  std::string settings_fp;
  mod_netplay_profile_reset_for_tests();
  ASSERT_EQ(psx_mod_register_netplay_profile(&settings), 1);
  offer_room(fp, {{"kv.set", "1.0.0", "net"}});
  EXPECT_FALSE(mod_runtime_netplay_settings_fingerprint(g_room_caps, settings_fp, &error));
  EXPECT_EQ(error, "Title netplay settings catalog is not initialized");
  offer_room(fp, {});
  EXPECT_FALSE(mod_runtime_netplay_settings_fingerprint(g_room_caps, settings_fp, &error));
  EXPECT_EQ(error, "Title netplay settings offer is missing");
}

TEST_F(NetplayCommit, ARoomWithoutRecordFallsBackToTheDirectCommitAndOneWithoutPackagesToHostOnlyFeatures) {
  usual_store(mods());
  start_on(mods());
  enable("kv.look", "hud");
  enable("kv.look", "cam");
  enable("kv.view", "zoom");
  std::string error;
  // No valid record: the direct commit, its fingerprint the session's.
  testing::internal::CaptureStdout();
  ASSERT_TRUE(mod_runtime_commit_for_netplay(cue_, error)) << error;
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(mod_runtime_session_plan_fp(), mod_runtime_plan_fingerprint_portable(cue_, nullptr));
  EXPECT_EQ(mod_runtime_session_plan_fp().size(), 64u);
  EXPECT_FALSE(mod_runtime_netplay_view_active());
  mod_runtime_end_netplay();
  // A room offering nothing: only the host-only feature stays, for this
  // player's view.
  offer_room("", {});
  testing::internal::CaptureStdout();
  ASSERT_TRUE(mod_runtime_commit_for_netplay(cue_, error)) << error;
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("kelvantor: netplay keeps kv.look/cam for this player's own view only\n"), std::string::npos)
      << out;
  EXPECT_EQ(out.find("kv.view/zoom for this"), std::string::npos) << out;
  EXPECT_EQ(mod_runtime_session_plan_fp(), "");
  EXPECT_TRUE(mod_runtime_netplay_view_active());
  ASSERT_EQ(mod_runtime_state().plan.plugins.size(), 1u);
  EXPECT_EQ(mod_runtime_state().plan.plugins[0].plugin_id, "kv.cam");
  EXPECT_TRUE(mod_runtime_state().plan.writes.empty());
}

// Identical manifests in two folders (and a copy of one in a third) give one
// portable fingerprint, whatever the host-only choices of each player.
TEST_F(NetplayCommit, DirectCommitsOfTwoInstallationsAgree) {
  std::vector<std::string> fps;
  for (const char *folder : {"one", "two"}) {
    const fs::path mods = base_ / folder / "mods";
    usual_store(mods);
    start_on(mods);
    enable("kv.look", "hud");
    option("kv.look", "hud", "scale", "2");
    enable("kv.old", "");
    if (std::string(folder) == "two") enable("kv.look", "cam");
    ASSERT_EQ(psx_mod_save_selection(), 1);
    std::string error;
    testing::internal::CaptureStdout();
    const bool ok = mod_runtime_commit_for_direct_netplay(cue_, error);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok) << error;
    fps.push_back(mod_runtime_session_plan_fp());
    EXPECT_TRUE(mod_runtime_holds_offline_store());
    mod_runtime_end_netplay();
    EXPECT_EQ(mod_runtime_session_plan_fp(), "");
  }
  fs::copy(base_ / "one", base_ / "three", fs::copy_options::recursive);
  start_on(base_ / "three" / "mods");
  std::string error;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(mod_runtime_commit_for_direct_netplay(cue_, error)) << error;
  testing::internal::GetCapturedStdout();
  fps.push_back(mod_runtime_session_plan_fp());
  ASSERT_EQ(fps[0].size(), 64u);
  EXPECT_EQ(fps[1], fps[0]);
  EXPECT_EQ(fps[2], fps[0]);
}

TEST_F(NetplayCommit, TheEndOfAMatchGivesThePlayerTheirOwnSelectionBack) {
  usual_store(mods());
  start_on(mods());
  enable("kv.look", "music");
  enable("kv.view", "zoom");
  ASSERT_EQ(psx_mod_save_selection(), 1);
  const std::string file = slurp(mods() / "state.toml");
  const std::string selections = selections_text();
  offer_room(std::string(64, 'd'), {{"kv.look", "1.0.0", "hud=scale~4"}});
  // The session check would refuse that made-up fingerprint: take the
  // guest's own so the commit goes through.
  {
    ModPackageManager probe = store();
    std::string error;
    ASSERT_TRUE(probe.select_version("kv.look", "1.0.0", &error));
    ASSERT_TRUE(probe.set_feature_enabled("kv.look", "music", false, &error));
    ASSERT_TRUE(probe.set_feature_enabled("kv.view", "zoom", false, &error));
    ASSERT_TRUE(probe.set_feature_enabled("kv.look", "hud", true, &error));
    ASSERT_TRUE(probe.set_feature_option("kv.look", "hud", "scale", "4", &error));
    const ModResolution plan = probe.resolve("SLUS-00001", mod_runtime_state().disc_content_sha256,
                                             mod_runtime_state().measured_disc_digest, false);
    ASSERT_TRUE(plan.ok);
    std::snprintf(g_room_caps.mod_plan_fp, sizeof g_room_caps.mod_plan_fp, "%s", plan.fingerprint.c_str());
  }
  std::string error;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(mod_runtime_commit_for_netplay(cue_, error)) << error;
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(store().feature_enabled("kv.look", "music"));
  EXPECT_EQ(store().feature_option_value("kv.look", "hud", "scale"), "4");
  // A save during the match writes the player's own selection.
  ASSERT_EQ(psx_mod_feature_enable("kv.look", "cam", 1), 1);
  ASSERT_EQ(psx_mod_save_selection(), 1);
  EXPECT_EQ(slurp(mods() / "state.toml"), file);

  testing::internal::CaptureStdout();
  mod_runtime_end_netplay();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(slurp(mods() / "state.toml"), file);
  EXPECT_EQ(selections_text(), selections);
  EXPECT_EQ(mod_runtime_session_plan_fp(), "");
  EXPECT_FALSE(mod_runtime_holds_offline_store());
  const RuntimeMods &s = mod_runtime_state();
  const ModResolution again = store().resolve(s.game_id, s.disc_content_sha256, s.measured_disc_digest, true);
  EXPECT_TRUE(s.last_resolution.ok);
  EXPECT_EQ(s.last_resolution.fingerprint, again.fingerprint);
  EXPECT_TRUE(s.plan.ok == false && s.plan.writes.empty()) << "the match's plan is gone";
  // A second end changes nothing.
  const std::string fingerprint = s.last_resolution.fingerprint;
  mod_runtime_end_netplay();
  EXPECT_EQ(mod_runtime_state().last_resolution.fingerprint, fingerprint);
}

TEST_F(NetplayCommit, TheSettingsProfileTakesTheHostsValuesAndItsFingerprintIsOrderFree) {
  install(mods(), "kv.set", "1.0.0", np_settings_package());
  start_on(mods());
  static PSXModNetplayProfile profile = np_settings_profile();
  ASSERT_EQ(psx_mod_register_netplay_profile(&profile), 1);
  // Local choices the host's values replace: speed 7 locally, mode a.
  enable("kv.set", "net");
  option("kv.set", "net", "speed", "7");
  option("kv.set", "net", "renderer", "hd");
  const char *golden = "81fd563db357b8ab4bf4bcf678debaadf8538b7d0a074f7dba85656de3ad8f71";
  for (const char *feats : {"net=speed~5+mode~b", "net=mode~b+speed~5"}) {
    offer_room(golden, {{"kv.set", "1.0.0", feats}});
    std::string fp, error;
    ASSERT_TRUE(mod_runtime_netplay_settings_fingerprint(g_room_caps, fp, &error)) << error;
    EXPECT_EQ(fp, golden) << feats;
    testing::internal::CaptureStdout();
    const bool ok = mod_runtime_commit_netplay(cue_, error);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok) << error;
    EXPECT_NE(out.find("kelvantor: title netplay profile 3 (kv.sim)\n"), std::string::npos) << out;
    const ModResolution &plan = mod_runtime_state().plan;
    // The renderer option takes its default (sw), not the local hd.
    EXPECT_EQ(store().feature_option_value(plan, "kv.set", "net", "renderer"), "sw");
    EXPECT_EQ(store().feature_option_value(plan, "kv.set", "net", "speed"), "5");
    ASSERT_EQ(plan.plugins.size(), 1u);
    EXPECT_EQ(plan.plugins[0].plugin_id, "kv.sim");
    char identity[65];
    ASSERT_EQ(psx_mod_netplay_content_identity("", identity), 1);
    EXPECT_EQ(plan.fingerprint, identity);
    EXPECT_EQ(psx_mod_netplay_is_active(), 1);
    EXPECT_EQ(mod_runtime_session_plan_fp(), "");
  }
  // Without a room the local values count, and the renderer option asks for
  // the renderer plugin; a nonzero aspect asks for it whatever the option.
  g_room_caps = PsxLobbyMatchCaps{};
  std::string error;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(mod_runtime_commit_netplay(cue_, error)) << error;
  ASSERT_EQ(mod_runtime_state().plan.plugins.size(), 2u);
  EXPECT_EQ(mod_runtime_state().plan.plugins[1].plugin_id, "kv.render");
  option("kv.set", "net", "renderer", "sw");
  ASSERT_TRUE(mod_runtime_commit_netplay(cue_, error)) << error;
  EXPECT_EQ(mod_runtime_state().plan.plugins.size(), 1u);
  ASSERT_EQ(psx_mod_netplay_set_aspect(1), 1);
  ASSERT_TRUE(mod_runtime_commit_netplay(cue_, error)) << error;
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(mod_runtime_state().plan.plugins.size(), 2u);
  // The end of the match: the vanilla reset.
  testing::internal::CaptureStdout();
  mod_runtime_end_netplay();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(psx_mod_netplay_is_active(), 0);
  EXPECT_TRUE(mod_runtime_state().plan.plugins.empty());
}

TEST_F(NetplayCommit, TheLoadingProfileCommitsTheHostsLoadingChoice) {
  install(mods(), "kv.load", "1.0.0", np_loading_package());
  usual_store(mods());
  start_on(mods());
  enable("kv.look", "hud");
  enable("kv.load", "extra");
  const std::string selections = selections_text();
  static PSXModNetplayProfile profile = np_loading_profile();
  ASSERT_EQ(psx_mod_register_netplay_profile(&profile), 1);
  // The host's plan: the loading selection with the loading feature on.
  ModPackageManager host = title_loading_selection(store());
  std::string error;
  ASSERT_TRUE(host.set_feature_enabled("kv.load", "resident", true, &error)) << error;
  const RuntimeMods &s = mod_runtime_state();
  std::string digest;
  ASSERT_TRUE(measured_disc_digest(cue_, digest, &error)) << error;
  const ModResolution plan = host.resolve(s.game_id, s.disc_content_sha256, digest, false);
  ASSERT_TRUE(plan.ok);
  offer_room(plan.fingerprint, {{"kv.load", "1.0.0", "resident"}});
  testing::internal::CaptureStdout();
  ASSERT_TRUE(mod_runtime_commit_for_direct_netplay(cue_, error)) << error;
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("kelvantor: title netplay loading = resident assets\n"), std::string::npos) << out;
  EXPECT_NE(out.find("kelvantor: title netplay profile 4.1 (kv.sim)\n"), std::string::npos) << out;
  EXPECT_EQ(mod_runtime_session_plan_fp(), plan.fingerprint);
  EXPECT_EQ(psx_mod_netplay_loading(), 1);
  EXPECT_FALSE(store().feature_enabled("kv.look", "hud"));
  EXPECT_TRUE(mod_runtime_holds_offline_store());
  testing::internal::CaptureStdout();
  mod_runtime_end_netplay();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(selections_text(), selections);
  EXPECT_EQ(psx_mod_netplay_is_active(), 0);
  EXPECT_EQ(mod_runtime_session_plan_fp(), "");
}

TEST(OwnViewFeatures, OnlyFeaturesWhosePluginsAllHaveARoleAndNothingElse) {
  using P = ModResolution::Plugin;
  struct Row {
    const char *what;
    ModResolution plan;
    std::vector<std::string> keys;
  };
  std::vector<Row> rows;
  {
    Row r{"a mixed-role feature", {}, {"p/input"}};
    r.plan.plugins = {P{"a", "p", "mixed", true}, P{"b", "p", "mixed"}, P{"c", "p", "input", false, true}};
    rows.push_back(r);
  }
  {
    Row r{"a role plugin with a write", {}, {"p/out"}};
    r.plan.plugins = {P{"a", "p", "view", true}, P{"b", "p", "out", false, false, true}};
    r.plan.writes.resize(1);
    r.plan.writes[0].package_id = "p";
    r.plan.writes[0].feature_id = "view";
    rows.push_back(r);
  }
  {
    Row r{"a role plugin with an overlay", {}, {}};
    r.plan.plugins = {P{"a", "p", "view", true}};
    r.plan.overlays.resize(1);
    r.plan.overlays[0].package_id = "p";
    r.plan.overlays[0].feature_id = "view";
    rows.push_back(r);
  }
  {
    Row r{"a derived-disc package", {}, {"r/host"}};
    r.plan.plugins = {P{"a", "q", "view", true}, P{"b", "r", "host", false, false, false, true}};
    r.plan.derived_discs.resize(1);
    r.plan.derived_discs[0].package_id = "q";
    rows.push_back(r);
  }
  {
    Row r{"keys in byte order", {}, {"B/x", "a/x", "a/y"}};
    r.plan.plugins = {P{"1", "a", "y", true}, P{"2", "a", "x", true}, P{"3", "B", "x", true}};
    rows.push_back(r);
  }
  for (const Row &r : rows) EXPECT_EQ(mod_runtime_netplay_view_features(r.plan), r.keys) << r.what;
}

TEST_F(NetplayCommit, TheOwnViewCommitKeepsTheStoreAndAnswersWhetherItIsActive) {
  usual_store(mods());
  start_on(mods());
  enable("kv.look", "hud");
  enable("kv.look", "cam");
  enable("kv.view", "zoom");
  const std::string before = selections_text();
  std::string error = "stale";
  testing::internal::CaptureStdout();
  ASSERT_TRUE(mod_runtime_commit(cue_, error, true)) << error;
  EXPECT_FALSE(mod_runtime_netplay_view_active()) << "a regular plan";
  ASSERT_TRUE(mod_runtime_commit_netplay_view(cue_, error));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(error, "");
  EXPECT_NE(out.find("kelvantor: netplay keeps kv.look/cam for this player's own view only\n"), std::string::npos);
  EXPECT_NE(out.find("kelvantor: netplay keeps kv.view/zoom for this player's own view only\n"), std::string::npos);
  EXPECT_EQ(selections_text(), before);
  const ModResolution &plan = mod_runtime_state().plan;
  EXPECT_TRUE(plan.writes.empty());
  EXPECT_EQ(plan.plugins.size(), 2u);
  EXPECT_TRUE(mod_runtime_netplay_view_active());
  EXPECT_FALSE(mod_runtime_netplay_input_active());
  // With the host-only filter only kv.look/cam stays.
  testing::internal::CaptureStdout();
  commit_netplay_own_features(cue_, &error, true);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(mod_runtime_state().plan.plugins.size(), 1u);
  EXPECT_EQ(mod_runtime_state().plan.plugins[0].plugin_id, "kv.cam");
  EXPECT_EQ(selections_text(), before);
}

TEST(MatchAspect, RoomAspectsGiveTheirModes) {
  const struct {
    int32_t num, den;
    int mode;
  } rows[] = {{21, 9, 2}, {16, 9, 1}, {32, 18, 1}, {4, 3, 0}, {0, 9, 0}, {-16, -9, 0}, {16, 0, 0}, {64, 27, 0}};
  for (const auto &r : rows) EXPECT_EQ(mod_netplay_aspect_mode(r.num, r.den), r.mode) << r.num << ":" << r.den;
}
