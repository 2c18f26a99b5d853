// The launcher pages of the player settings, driven through the provider
// table as the launcher drives it, over a fake mod runtime table with four
// features that records every call it receives.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "config/player_settings.h"
#include "config/player_settings_launch.h"
#include "launcher/launcher_mod_provider.h"
#include "mods/mod_runtime.h"
#include "settings_fixture.h"

namespace {

using namespace KelvantorV4;

// What the fake saw: operation, context and arguments as one text.
std::vector<std::string> g_provider_calls;
int g_fake_context = 0;

std::string text(const char* s) { return s ? s : "(null)"; }
void record(const std::string& call, void* ctx) {
  g_provider_calls.push_back(call + (ctx == &g_fake_context ? " ctx" : " other-ctx"));
}

int fake_feature_count(void* ctx) {
  record("count", ctx);
  return 4;
}
int fake_feature_get(void* ctx, int index, TarvicLauncherCModFeature* out) {
  record("feature " + std::to_string(index), ctx);
  if (out) std::snprintf(out->id, sizeof out->id, "mod%d", index);
  return 1;
}
int fake_option_get(void* ctx, const char* pkg, const char* feature, int index, TarvicLauncherCModOption*) {
  record("option " + text(pkg) + " " + text(feature) + " " + std::to_string(index), ctx);
  return 1;
}
int fake_choice_get(void* ctx, const char* pkg, const char* feature, const char* option, int index,
                    TarvicLauncherCModChoice*) {
  record("choice " + text(pkg) + " " + text(feature) + " " + text(option) + " " + std::to_string(index), ctx);
  return 1;
}
int fake_enable(void* ctx, const char* pkg, const char* feature, int enabled) {
  record("enable " + text(pkg) + " " + text(feature) + " " + std::to_string(enabled), ctx);
  return 7;
}
int fake_set(void* ctx, const char* pkg, const char* feature, const char* option, const char* value) {
  record("set " + text(pkg) + " " + text(feature) + " " + text(option) + " " + text(value), ctx);
  return 5;
}
const char* fake_error(void* ctx) {
  record("error", ctx);
  return "mod error";
}
int fake_package_count(void*) { return 2; }

TarvicLauncherCModProvider fake_table() {
  TarvicLauncherCModProvider t;
  std::memset(&t, 0, sizeof t);
  t.context = &g_fake_context;
  t.package_count = fake_package_count;
  t.error = fake_error;
  t.feature_count = fake_feature_count;
  t.feature_get = fake_feature_get;
  t.feature_option_get = fake_option_get;
  t.feature_choice_get = fake_choice_get;
  t.feature_enable = fake_enable;
  t.feature_set_option = fake_set;
  t.package_extension = ".kvmod";
  t.hide_hidden_features = 1;
  return t;
}

const char* kPkg = "psx.runtime.settings";

class PlayerSettingsPages : public kelvantor::test::SettingsFolder {
 protected:
  void SetUp() override {
    SettingsFolder::SetUp();
    g_provider_calls.clear();
    fake_ = fake_table();
    p_ = player_settings_install_provider(&fake_);
    ASSERT_NE(p_, &fake_);
    baseline_ = player_settings_baseline(false, false, false, 180, {});
    player_settings_configure(file_, baseline_);
    s_player_settings_error.clear();
  }
  void TearDown() override {
    s_player_settings_path.clear();
    s_player_setting_values.clear();
    s_player_settings_error.clear();
    SettingsFolder::TearDown();
  }
  TarvicLauncherCModOption option(const char* feature, int index) {
    TarvicLauncherCModOption o;
    std::memset(&o, 0x5A, sizeof o);
    EXPECT_EQ(p_->feature_option_get(p_->context, kPkg, feature, index, &o), 1) << feature << " " << index;
    return o;
  }
  int set(const char* feature, const char* id, const char* value) {
    return p_->feature_set_option(p_->context, kPkg, feature, id, value);
  }
  std::string error() { return p_->error(p_->context); }

  TarvicLauncherCModProvider fake_;
  const TarvicLauncherCModProvider* p_ = nullptr;
  std::map<std::string, std::string> baseline_;
};

TEST_F(PlayerSettingsPages, FeaturesFollowTheModFeatures) {
  EXPECT_EQ(p_->feature_count(p_->context), 7);
  // The rest of the table is the wrapped one's.
  EXPECT_EQ(p_->context, &g_fake_context);
  EXPECT_EQ(p_->package_count, fake_package_count);
  EXPECT_STREQ(p_->package_extension, ".kvmod");
  EXPECT_EQ(p_->hide_hidden_features, 1);

  struct Page {
    int index;
    const char* id;
    const char* name;
    const char* group;
    int options;
  } pages[] = {{4, "general", "Startup and input preferences", "General", 11},
               {5, "display", "Advanced graphics", "Display", 25},
               {6, "advanced", "Advanced", "Advanced", 1}};
  for (const Page& page : pages) {
    TarvicLauncherCModFeature f;
    std::memset(&f, 0x5A, sizeof f);
    ASSERT_EQ(p_->feature_get(p_->context, page.index, &f), 1);
    EXPECT_STREQ(f.id, page.id);
    EXPECT_STREQ(f.package_id, kPkg);
    EXPECT_STREQ(f.name, page.name);
    EXPECT_STREQ(f.group, page.group);
    EXPECT_STREQ(f.diagnostic,
                 "Saved immediately. Applies on the next game launch; command-line and environment overrides still "
                 "win.");
    EXPECT_EQ(f.enabled, 1);
    EXPECT_EQ(f.option_count, page.options);
    // Everything else is cleared.
    EXPECT_STREQ(f.package_version, "");
    EXPECT_STREQ(f.description, "");
    EXPECT_EQ(f.has_diagnostic, 0);
    EXPECT_EQ(f.link_count, 0);
    EXPECT_EQ(f.vsync_off, 0);
    // The option count matches what the option operation lists.
    TarvicLauncherCModOption o;
    EXPECT_EQ(p_->feature_option_get(p_->context, kPkg, page.id, page.options - 1, &o), 1);
    EXPECT_EQ(p_->feature_option_get(p_->context, kPkg, page.id, page.options, &o), 0);
  }

  TarvicLauncherCModFeature f{};
  EXPECT_EQ(p_->feature_get(p_->context, 7, &f), 0);
  EXPECT_EQ(p_->feature_get(p_->context, -1, &f), 0);
  EXPECT_EQ(p_->feature_get(p_->context, 5, nullptr), 0);
  g_provider_calls.clear();
  EXPECT_EQ(p_->feature_get(p_->context, 3, &f), 1);
  EXPECT_STREQ(f.id, "mod3");
  EXPECT_EQ(g_provider_calls, (std::vector<std::string>{"count ctx", "feature 3 ctx"}));
}

TEST_F(PlayerSettingsPages, OptionRecords) {
  EXPECT_STREQ(option("display", 0).id, "video.fov_scale");
  EXPECT_STREQ(option("display", 1).id, "video.antialiasing_mode");
  EXPECT_STREQ(option("display", 24).id, "video.perspective_texturing");
  EXPECT_STREQ(option("general", 0).id, "video.fast_boot");
  EXPECT_STREQ(option("general", 6).id, "runtime.bios_hle_keep_intro");
  EXPECT_STREQ(option("general", 10).id, "controller.select_shortcuts");
  EXPECT_STREQ(option("advanced", 0).id, "runtime.gpu_draw_timing");

  const TarvicLauncherCModOption aniso = option("display", 12);
  EXPECT_STREQ(aniso.id, "video.anisotropic_filtering");
  EXPECT_STREQ(aniso.label, "Anisotropic filtering (1-16)");
  EXPECT_STREQ(aniso.group, "Display");
  EXPECT_EQ(aniso.kind, TARVIC_LAUNCHER_OPTION_INTEGER);
  EXPECT_EQ(aniso.min, 1);
  EXPECT_EQ(aniso.max, 16);
  EXPECT_EQ(aniso.step, 1);
  EXPECT_EQ(aniso.choice_count, 0);
  EXPECT_STREQ(aniso.value, baseline_.at("video.anisotropic_filtering").c_str());
  EXPECT_STREQ(aniso.default_value, "");
  EXPECT_EQ(aniso.disabled, 0);
  EXPECT_STREQ(aniso.description,
               "Saved to [video] anisotropic_filtering. Applies next launch. Explicit command-line/environment "
               "overrides win.");

  // Kinds: bool, choice, integer, and text for numbers, paths and floors.
  struct Kind {
    const char* feature;
    int index;
    const char* id;
    int kind;
    int choices;
  } kinds[] = {{"display", 0, "video.fov_scale", 3, 0},
               {"display", 1, "video.antialiasing_mode", 1, 3},
               {"display", 4, "video.supersample", 3, 0},
               {"display", 3, "video.post_shader", 3, 0},
               {"display", 11, "video.texture_lod", 1, 2},
               {"display", 14, "video.dithering", 1, 3},
               {"display", 20, "video.dynamic_resolution_min", 3, 0},
               {"general", 0, "video.fast_boot", 0, 0},
               {"general", 3, "memcard.dir", 3, 0},
               {"general", 7, "audio.buffer_ms", 2, 0}};
  for (const Kind& k : kinds) {
    const TarvicLauncherCModOption o = option(k.feature, k.index);
    EXPECT_STREQ(o.id, k.id);
    EXPECT_EQ(o.kind, k.kind) << k.id;
    EXPECT_EQ(o.choice_count, k.choices) << k.id;
    if (k.kind != 2) {
      EXPECT_EQ(o.min | o.max | o.step, 0) << k.id;
    }
  }
  const TarvicLauncherCModOption buffer = option("general", 7);
  EXPECT_EQ(buffer.min, 30);
  EXPECT_EQ(buffer.max, 500);

  // Help suffixes.
  struct Help {
    const char* feature;
    int index;
    const char* suffix;
  } helps[] = {
      {"general", 0, " Skips the boot animation only; kernel initialization and executable loading still run."},
      {"general", 1,
       " Computes supported BIOS kernel services in the host; this is separate from skipping the animation."},
      {"general", 3, " Explicit per-card paths still take precedence."},
      {"display", 20, " Use native,720p,1080p,4k,display,1x-32x or a fixed height."},
      {"advanced", 0, ""},
  };
  for (const Help& h : helps) {
    const TarvicLauncherCModOption o = option(h.feature, h.index);
    const std::string description = o.description;
    const std::string head = std::string("Saved to [") +
                             player_setting_named(o.id)->section + "] " + player_setting_named(o.id)->key +
                             ". Applies next launch. Explicit command-line/environment overrides win.";
    EXPECT_EQ(description, head + h.suffix) << o.id;
  }

  // Texts are cut to their fields and NUL-terminated: a long value shows as
  // its first 127 bytes.
  s_player_setting_values["video.post_shader"] = std::string(300, 'p');
  const TarvicLauncherCModOption shader = option("display", 3);
  EXPECT_EQ(std::string(shader.value), std::string(127, 'p'));

  // A missing value shows empty (and gets an entry).
  s_player_setting_values.erase("video.bloom");
  EXPECT_STREQ(option("display", 2).value, "");
  EXPECT_EQ(s_player_setting_values.count("video.bloom"), 1u);

  TarvicLauncherCModOption o;
  for (const auto& [feature, index] : std::vector<std::pair<const char*, int>>{
           {"advanced", 1}, {"display", 25}, {"general", -1}, {"other", 0}, {nullptr, 0}, {"Display", 0}}) {
    EXPECT_EQ(p_->feature_option_get(p_->context, kPkg, feature, index, &o), 0) << text(feature) << " " << index;
  }
  EXPECT_EQ(p_->feature_option_get(p_->context, kPkg, "display", 0, nullptr), 0);
  EXPECT_TRUE(g_provider_calls.empty());
}

TEST_F(PlayerSettingsPages, HelpTextIsCutToItsField) {
  // The longest help text ends inside its field with its NUL.
  for (const char* feature : {"general", "display", "advanced"}) {
    for (int i = 0;; ++i) {
      TarvicLauncherCModOption o;
      std::memset(&o, 0x5A, sizeof o);
      if (!p_->feature_option_get(p_->context, kPkg, feature, i, &o)) break;
      EXPECT_LT(strnlen(o.description, sizeof o.description), sizeof o.description);
      EXPECT_LT(strnlen(o.id, sizeof o.id), sizeof o.id);
      EXPECT_LT(strnlen(o.label, sizeof o.label), sizeof o.label);
    }
  }
}

TEST_F(PlayerSettingsPages, Choices) {
  TarvicLauncherCModChoice c;
  const char* dithering[] = {"off", "on", "fine"};
  for (int i = 0; i < 3; ++i) {
    std::memset(&c, 0x5A, sizeof c);
    ASSERT_EQ(p_->feature_choice_get(p_->context, kPkg, "display", "video.dithering", i, &c), 1);
    EXPECT_STREQ(c.value, dithering[i]);
    EXPECT_STREQ(c.label, dithering[i]);
  }
  EXPECT_EQ(p_->feature_choice_get(p_->context, kPkg, "display", "video.dithering", 3, &c), 0);
  EXPECT_EQ(p_->feature_choice_get(p_->context, kPkg, "display", "video.dithering", -1, &c), 0);
  EXPECT_EQ(p_->feature_choice_get(p_->context, kPkg, "display", "video.dithering", 0, nullptr), 0);
  EXPECT_EQ(p_->feature_choice_get(p_->context, kPkg, "display", "video.bloom", 0, &c), 0);
  EXPECT_EQ(p_->feature_choice_get(p_->context, kPkg, "display", "video.nothing", 0, &c), 0);
  EXPECT_EQ(p_->feature_choice_get(p_->context, kPkg, "display", nullptr, 0, &c), 0);
  // The feature id plays no part.
  ASSERT_EQ(p_->feature_choice_get(p_->context, kPkg, nullptr, "video.frame_generation_method", 1, &c), 1);
  EXPECT_STREQ(c.value, "reprojection");
  EXPECT_TRUE(g_provider_calls.empty());
}

TEST_F(PlayerSettingsPages, SetValidatesAndSavesAtOnce) {
  EXPECT_EQ(set("display", "video.bloom", "2.5"), 0);
  EXPECT_EQ(error(), "That setting value is not valid.");
  EXPECT_FALSE(std::filesystem::exists(file_));
  EXPECT_EQ(set("general", "video.bloom", "1.5"), 0);  // another page's setting
  EXPECT_EQ(error(), "That setting value is not valid.");
  for (const auto& [feature, id, value] : std::vector<std::tuple<const char*, const char*, const char*>>{
           {"display", "video.nothing", "1"},
           {"display", nullptr, "1"},
           {"display", "video.bloom", nullptr},
           {nullptr, "video.bloom", "1"},
           {"Display", "video.bloom", "1"},
           {"display", "video.dithering", "ordered"},
           {"general", "video.fast_boot", "yes"}}) {
    EXPECT_EQ(set(feature, id, value), 0) << text(id);
    EXPECT_EQ(error(), "That setting value is not valid.");
  }
  EXPECT_FALSE(std::filesystem::exists(file_));
  EXPECT_EQ(s_player_setting_values, baseline_);

  ASSERT_EQ(set("display", "video.bloom", "1.5"), 1);
  EXPECT_EQ(error(), "mod error");  // the own text was cleared
  EXPECT_EQ(load_user_settings(file_).player_settings.at("video.bloom"), "1.5");
  EXPECT_STREQ(option("display", 2).value, "1.5");

  // Existing members go to their own keys; what the file held survives.
  ASSERT_EQ(set("general", "video.fast_boot", "true"), 1);
  ASSERT_EQ(set("general", "memcard.dir", "cards"), 1);
  ASSERT_EQ(set("advanced", "runtime.gpu_draw_timing", "true"), 1);
  const UserSettings s = load_user_settings(file_);
  EXPECT_TRUE(s.has_fast_boot && s.fast_boot);
  EXPECT_EQ(s.memcard_dir, "cards");
  EXPECT_EQ(s.player_settings.at("video.bloom"), "1.5");
  EXPECT_EQ(s.player_settings.at("runtime.gpu_draw_timing"), "true");
  EXPECT_STREQ(option("general", 0).value, "true");
  for (const std::string& call : g_provider_calls) EXPECT_EQ(call, "error ctx");  // no set reached the mods
}

TEST_F(PlayerSettingsPages, BrokenFileIsNeverWritten) {
  write("[video]\nfov_scale = 1.5\n");
  ASSERT_EQ(set("display", "video.bloom", "1"), 1);
  const std::string broken = read(file_) + "[audio\nbuffer_ms = 90\n";
  write(broken);
  for (const auto& [feature, id, value] : std::vector<std::tuple<const char*, const char*, const char*>>{
           {"display", "video.bloom", "1.5"},
           {"general", "video.fast_boot", "true"},
           {"general", "memcard.dir", ""},
           {"advanced", "runtime.gpu_draw_timing", "false"}}) {
    EXPECT_EQ(set(feature, id, value), 0) << id;
    EXPECT_EQ(error(), "Settings file changed and is invalid. Fix it before saving.");
    EXPECT_EQ(read(file_), broken);
  }
  EXPECT_EQ(s_player_setting_values.at("video.bloom"), "1");
  EXPECT_EQ(listing(), "settings.toml;");
}

TEST_F(PlayerSettingsPages, FailedSaveLeavesTheFileAsItWas) {
  ASSERT_EQ(set("display", "video.bloom", "1"), 1);
  const std::string before = read(file_);
  UserSettingsFileOps ops = user_settings_default_file_ops();
  ops.rename = [](const char*, const char*) { return -1; };
  user_settings_set_file_ops(&ops);
  EXPECT_EQ(set("display", "video.bloom", "2"), 0);
  EXPECT_EQ(error(), "Could not save settings.toml.");
  user_settings_set_file_ops(nullptr);
  EXPECT_EQ(read(file_), before);
  EXPECT_EQ(s_player_setting_values.at("video.bloom"), "1");
  EXPECT_EQ(listing(), "settings.toml;");
}

TEST_F(PlayerSettingsPages, EnableAndOtherPackagesReachTheModRuntime) {
  EXPECT_EQ(p_->feature_enable(p_->context, kPkg, "display", 0), 0);
  EXPECT_EQ(p_->feature_enable(p_->context, kPkg, "display", 1), 1);
  EXPECT_EQ(p_->feature_count(p_->context), 7);  // the pages stay
  EXPECT_EQ(error(), "mod error");
  g_provider_calls.clear();

  TarvicLauncherCModOption o;
  TarvicLauncherCModChoice c;
  int other_context = 0;
  EXPECT_EQ(p_->feature_option_get(&other_context, "mod.pkg", "feat", 2, &o), 1);
  EXPECT_EQ(p_->feature_option_get(p_->context, nullptr, "general", 0, &o), 1);
  EXPECT_EQ(p_->feature_choice_get(p_->context, "mod.pkg", "feat", "opt", 1, &c), 1);
  EXPECT_EQ(p_->feature_enable(p_->context, "mod.pkg", "feat", 0), 7);
  EXPECT_EQ(p_->feature_set_option(p_->context, "mod.pkg", "feat", "opt", "v"), 5);
  EXPECT_EQ(p_->feature_set_option(p_->context, "PSX.runtime.settings", "display", "video.bloom", "1"), 5);
  EXPECT_EQ(g_provider_calls, (std::vector<std::string>{
                         "option mod.pkg feat 2 other-ctx",
                         "option (null) general 0 ctx",
                         "choice mod.pkg feat opt 1 ctx",
                         "enable mod.pkg feat 0 ctx",
                         "set mod.pkg feat opt v ctx",
                         "set PSX.runtime.settings display video.bloom 1 ctx",
                     }));
  EXPECT_FALSE(std::filesystem::exists(file_));

  // Without a choice operation in the wrapped table, other packages get 0.
  TarvicLauncherCModProvider no_choice = fake_table();
  no_choice.feature_choice_get = nullptr;
  no_choice.error = nullptr;
  const TarvicLauncherCModProvider* q = player_settings_install_provider(&no_choice);
  ASSERT_NE(q, &no_choice);
  EXPECT_EQ(q->feature_choice_get(q->context, "mod.pkg", "feat", "opt", 0, &c), 0);
  EXPECT_STREQ(q->error(q->context), "");
  EXPECT_EQ(q->feature_choice_get(q->context, kPkg, "display", "video.dithering", 0, &c), 1);
}

TEST(PlayerSettingsInstall, TablesMissingARequiredOperationStayUnwrapped) {
  for (int missing = 0; missing < 5; ++missing) {
    TarvicLauncherCModProvider t = fake_table();
    switch (missing) {
      case 0: t.feature_count = nullptr; break;
      case 1: t.feature_get = nullptr; break;
      case 2: t.feature_option_get = nullptr; break;
      case 3: t.feature_set_option = nullptr; break;
      case 4: t.feature_enable = nullptr; break;
    }
    EXPECT_EQ(player_settings_install_provider(&t), &t) << missing;
  }
  EXPECT_EQ(player_settings_install_provider(nullptr), nullptr);
  // The choice and error operations are optional.
  TarvicLauncherCModProvider t = fake_table();
  t.feature_choice_get = nullptr;
  t.error = nullptr;
  const TarvicLauncherCModProvider* wrapped = player_settings_install_provider(&t);
  ASSERT_NE(wrapped, &t);
  // Wrapping the wrapped table again changes nothing.
  EXPECT_EQ(player_settings_install_provider(wrapped), wrapped);
  EXPECT_EQ(wrapped->feature_count(wrapped->context), 7);
}

TEST(PlayerSettingsInstall, OverTheModRuntimesTable) {
  const TarvicLauncherCModProvider* mods = mod_runtime_launcher_provider();
  ASSERT_NE(mods, nullptr);
  EXPECT_NE(mods->feature_set_quick, nullptr);
  EXPECT_EQ(mods->feature_count(mods->context), 0);
  EXPECT_EQ(mods->package_count(mods->context), 0);
  EXPECT_NE(mods->commit, nullptr);
  // No mods folder started: the store holds no such feature.
  EXPECT_EQ(mods->feature_enable(mods->context, "a.pkg", "f", 1), 0);
  EXPECT_STREQ(mods->error(mods->context), "unknown package feature");
  const TarvicLauncherCModProvider* p = player_settings_install_provider(mods);
  ASSERT_NE(p, mods);
  EXPECT_EQ(p->feature_count(p->context), 3);
  TarvicLauncherCModFeature f;
  ASSERT_EQ(p->feature_get(p->context, 0, &f), 1);
  EXPECT_STREQ(f.id, "general");
  EXPECT_EQ(p->feature_get(p->context, 3, &f), 0);
}

}  // namespace
