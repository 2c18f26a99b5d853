// The PS1 settings page in process over the real settings provider: the mod
// runtime started on a temporary mods folder holding the bundled enhancement
// packages, wrapped by the player-settings pages over a temporary
// settings.toml. A thin recording table in front of it logs every option
// write and feature switch and can refuse one option. A hand-made table
// serves the malformed records the real one never produces.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "config/player_settings_launch.h"
#include "config/user_settings.h"
#include "gui_probe.h"
#include "launcher/display_settings.h"
#include "launcher/launcher_mod_commit.h"
#include "launcher/launcher_panels.h"
#include "launcher/launcher_psx_settings_page.h"
#include "mods/mod_plan.h"
#include "mods/mod_plugins.h"
#include "mods/mod_runtime.h"
#include "mods/plan_fixture.h"

namespace {

using launcher_test::Probe;
using namespace KelvantorV4;
namespace fs = std::filesystem;

// --- The recording table in front of the real provider ---

const TarvicLauncherCModProvider *g_real = nullptr;
std::vector<std::string> g_log;
std::string g_refuse_option;  // an option id the table refuses
std::string g_hide_package;   // a package whose features it does not list
bool g_refused = false;

int rec_count(void *ctx) {
  int n = g_real->feature_count(ctx);
  if (g_hide_package.empty()) return n;
  for (int i = 0, all = n; i < all; ++i) {
    TarvicLauncherCModFeature f{};
    if (g_real->feature_get(ctx, i, &f) && g_hide_package == f.package_id) --n;
  }
  return n;
}
int rec_get(void *ctx, int index, TarvicLauncherCModFeature *out) {
  const int all = g_real->feature_count(ctx);
  for (int i = 0, seen = 0; i < all; ++i) {
    if (!g_real->feature_get(ctx, i, out)) return 0;
    if (!g_hide_package.empty() && g_hide_package == out->package_id) continue;
    if (seen++ == index) return 1;
  }
  return 0;
}
int rec_set(void *ctx, const char *pkg, const char *feature, const char *option, const char *value) {
  g_log.push_back(std::string("set ") + pkg + " " + feature + " " + option + " " + value);
  if (g_refuse_option == option) {
    g_refused = true;
    return 0;
  }
  g_refused = false;
  return g_real->feature_set_option(ctx, pkg, feature, option, value);
}
int rec_enable(void *ctx, const char *pkg, const char *feature, int on) {
  g_log.push_back(std::string("enable ") + pkg + " " + feature + " " + std::to_string(on));
  g_refused = false;
  return g_real->feature_enable(ctx, pkg, feature, on);
}
const char *rec_error(void *ctx) { return g_refused ? "Dithering is locked for this test." : g_real->error(ctx); }

class PsxSettingsPage : public kelvantor::modtest::PlanFolder, protected launcher_test::PageContext {
 protected:
  void SetUp() override {
    PlanFolder::SetUp();
    mod_clear_plugins_for_tests();
    psx_register_builtin_plugins();
    fs::copy(fs::path(KELVANTOR_BINARY_DIR) / "mods/bundled", mods() / "bundled", fs::copy_options::recursive);
    start();
    settings_file_ = base_ / "settings.toml";
    player_settings_configure(settings_file_, player_settings_baseline(false, false, false, 180, {}));
    g_real = player_settings_install_provider(mod_runtime_launcher_provider());
    ASSERT_NE(g_real, mod_runtime_launcher_provider());
    table_ = *g_real;
    table_.feature_count = rec_count;
    table_.feature_get = rec_get;
    table_.feature_set_option = rec_set;
    table_.feature_enable = rec_enable;
    table_.error = rec_error;
    g_log.clear();
    g_refuse_option.clear();
    g_hide_package.clear();
    g_refused = false;
    open();
    settings_ = launcher_test::psx_settings();
    info_ = launcher_test::psx_info();
    info_.offer_bios = 0;
    info_.max_players = 4;
    model_ = launcher_test::init_model(&settings_, &info_);
    std::snprintf(model_->rom_path, sizeof model_->rom_path, "%s", cue_.c_str());
    model_->rom_present = 1;
    model_->disc_check.verdict = 1;
    model_->mod_provider = &table_;
  }
  void TearDown() override {
    close();
    s_player_settings_path.clear();
    s_player_setting_values.clear();
    s_player_settings_error.clear();
    mod_clear_plugins_for_tests();
    psx_register_builtin_plugins();
    PlanFolder::TearDown();
  }
  // One frame of the page's tab in an unpadded host window `width` wide.
  std::string page(int tab, float width = 1280.f) {
    probe_.items.clear();
    ImGuiIO &io = ImGui::GetIO();
    io.DisplaySize = ImVec2(std::max(width, 1400.f), 1400.f);
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(width, 1400.f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::PopStyleVar();
    ImGui::LogToBuffer();
    draw_psx_settings_page(model_.get(), theme_, tab);
    std::string text = ctx_->LogBuffer.c_str();
    ImGui::LogFinish();
    ImGui::End();
    ImGui::Render();
    return text;
  }
  // Three frames with the pointer away (a tooltip's end would stop the
  // text log).
  std::string settle(int tab, float width = 1280.f) {
    ImGui::GetIO().AddMousePosEvent(-100.f, -100.f);
    page(tab, width);
    page(tab, width);
    return page(tab, width);
  }
  // The active child window whose name holds "/<name>_".
  ImGuiWindow *card(const std::string &name) {
    const std::string part = "/" + name + "_";
    for (ImGuiWindow *w : ctx_->Windows)
      if (w->Active && std::string(w->Name).find(part) != std::string::npos) return w;
    return nullptr;
  }
  // The topmost (then leftmost) item labelled so inside a window's rectangle.
  const Probe::Item *item_in(ImGuiWindow *w, const std::string &label) {
    const Probe::Item *best = nullptr;
    for (const auto &[id, item] : probe_.items) {
      if (item.label != label || !w || !w->Rect().Contains(item.bb.GetCenter())) continue;
      if (!best || item.bb.Min.y < best->bb.Min.y ||
          (item.bb.Min.y == best->bb.Min.y && item.bb.Min.x < best->bb.Min.x))
        best = &item;
    }
    return best;
  }
  // The internal-resolution combo of the Display card (combos report no
  // label: found by its id).
  const Probe::Item *resolution_combo() {
    ImGuiWindow *w = card("Display");
    if (!w) return nullptr;
    const auto it = probe_.items.find(ImHashStr("##choice", 0, ImHashStr("resolution", 0, w->ID)));
    return it == probe_.items.end() ? nullptr : &it->second;
  }
  TarvicLauncherCModOption option(const char *pkg, const char *feature, const char *id) {
    TarvicLauncherCModFeature f{};
    EXPECT_TRUE(psx_find_feature(&table_, pkg, feature, &f)) << pkg;
    TarvicLauncherCModOption o{};
    for (int i = 0; i < f.option_count; ++i)
      if (g_real->feature_option_get(g_real->context, pkg, feature, i, &o) && std::string(o.id) == id) return o;
    ADD_FAILURE() << id;
    return o;
  }
  bool enabled(const char *pkg) {
    TarvicLauncherCModFeature f{};
    return psx_find_feature(&table_, pkg, nullptr, &f) && f.enabled;
  }
  std::string file_bytes() {
    std::ifstream in(settings_file_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path settings_file_;
  TarvicLauncherCModProvider table_{};
  TarvicLauncherCSettings settings_{};
  TarvicLauncherCGameInfo info_{};
  launcher_test::Model model_;
};

std::vector<std::string> preset_log(bool best) {
  std::vector<std::string> want;
  for (const PsxPresetRow &r : kPsxPreset)
    want.push_back(std::string("set ") + r.package_id + " " + r.feature_id + " " + r.option_id + " " +
                   (best ? r.best : r.faithful));
  for (const char *e : {"enable psx.enhancement.internal-resolution internal-resolution 1",
                        "enable psx.enhancement.image-filtering image-filtering 1", "enable psx.enhancement.pgxp pgxp 0",
                        "enable psx.enhancement.crt-filter crt-filter 0"})
    want.push_back(e);
  return want;
}

TEST(PsxSettingsTables, GroupsAdvancedFlagsAndColumns) {
  struct Group {
    const char *id, *group;
    bool advanced;
  };
  for (const Group &g : {Group{"audio.buffer_ms", "Audio", false}, Group{"controller.mouse_capture", "Input", false},
                         Group{"video.geometry_correction", "Picture", false},
                         Group{"video.perspective_texturing", "Picture", false},
                         Group{"video.pgxp_seam", "Display", false}, Group{"video.fast_boot", "System", false},
                         Group{"video.bios_hle", "System", true}, Group{"video.low_latency_input", "System", true},
                         Group{"runtime.bios_hle_keep_intro", "System", true}, Group{"memcard.dir", "System", false},
                         Group{"video.fov_scale", "Image", true}, Group{"video.dithering", "Image", false},
                         Group{"video.texture_lod", "Image", true}, Group{"video.bloom", "Effects", false},
                         Group{"video.pgxp", "Effects", false}, Group{"", "Effects", false}}) {
    EXPECT_STREQ(psx_option_group(g.id), g.group) << g.id;
    EXPECT_EQ(psx_option_advanced(g.id), g.advanced) << g.id;
  }
  EXPECT_STREQ(psx_option_group(nullptr), "Effects");
  for (const auto &[width, wide, want] : std::vector<std::tuple<float, int, int>>{
           {1400, 4, 4}, {1180, 4, 4}, {1179, 4, 2}, {900, 4, 2}, {760, 4, 2}, {759, 4, 1}, {0, 4, 1}, {1200, 3, 3}})
    EXPECT_EQ(psx_general_columns(width, wide), want) << width;
}

TEST_F(PsxSettingsPage, GeneralCardsFlowIntoColumnsByWidth) {
  struct Case {
    float width;
    size_t columns, rows;
  };
  for (const Case &c : {Case{1180, 4, 1}, Case{900, 2, 2}, Case{759, 1, 4}}) {
    const std::string text = settle(0, c.width);
    std::set<float> xs, ys;
    for (const char *name : {"System", "Audio", "psx.feature.rewind", "Input card"}) {
      ImGuiWindow *w = card(name);
      ASSERT_NE(w, nullptr) << name << " at " << c.width;
      xs.insert(w->Pos.x);
      ys.insert(w->Pos.y);
    }
    EXPECT_EQ(xs.size(), c.columns) << c.width;
    EXPECT_EQ(ys.size(), c.rows) << c.width;
    for (const char *s : {"SYSTEM", "AUDIO", "REWIND", "INPUT", "Multitap", "Enhanced Audio"})
      EXPECT_NE(text.find(s), std::string::npos) << s;
  }
  // Without a multitap or stylus offer the input card goes and three cards
  // share the row.
  info_.max_players = 2;
  model_->max_players = 2;
  settle(0, 1200);
  EXPECT_EQ(card("Input card"), nullptr);
  std::set<float> xs;
  for (const char *name : {"System", "Audio", "psx.feature.rewind"}) xs.insert(card(name)->Pos.x);
  EXPECT_EQ(xs.size(), 3u);
}

TEST_F(PsxSettingsPage, SkipBiosIsSavedToSettingsTomlAtOnce) {
  const std::string text = settle(0);
  EXPECT_NE(text.find("Skip BIOS"), std::string::npos) << text;
  EXPECT_EQ(text.find("Skip BIOS boot animation"), std::string::npos);
  // The row's box is the first switch of the System card.
  const Probe::Item *box = item_in(card("System"), "##boolean");
  ASSERT_NE(box, nullptr);
  launcher_test::press_at(box->bb.GetCenter(), [&] { page(0); });
  EXPECT_STREQ(model_->mod_message, "");
  const UserSettings saved = load_user_settings(settings_file_);
  EXPECT_TRUE(saved.has_fast_boot);
  EXPECT_TRUE(saved.fast_boot);
  EXPECT_NE(launcher_test::squeezed(file_bytes()).find("[video]fast_boot=true"), std::string::npos) << file_bytes();
  EXPECT_STREQ(option(kPlayerSettingsPackage, "general", "video.fast_boot").value, "true");
}

TEST_F(PsxSettingsPage, SwitchesFollowTheFeaturesAndWaitForAVerifiedDisc) {
  settle(0);
  // The audio card's switch turns the enhanced-audio feature on and off.
  const Probe::Item *audio = item_in(card("Audio"), "##switch");
  ASSERT_NE(audio, nullptr);
  EXPECT_FALSE(enabled("psx.enhancement.enhanced-audio"));
  launcher_test::press_at(audio->bb.GetCenter(), [&] { page(0); });
  EXPECT_TRUE(enabled("psx.enhancement.enhanced-audio")) << model_->mod_message;
  // The rewind card's options follow its switch.
  settle(0);
  ImGuiWindow *rewind = card("psx.feature.rewind");
  ASSERT_NE(item_in(rewind, "##switch"), nullptr);
  EXPECT_FALSE(item_in(rewind, "##switch")->disabled);
  const bool rewind_on = enabled("psx.feature.rewind");
  launcher_test::press_at(item_in(rewind, "##switch")->bb.GetCenter(), [&] { page(0); });
  EXPECT_NE(enabled("psx.feature.rewind"), rewind_on);
  // Without a verified disc every control is greyed but still drawn.
  model_->disc_check.verdict = 0;
  const std::string text = settle(0);
  EXPECT_NE(text.find("Skip BIOS"), std::string::npos);
  for (const char *name : {"System", "Audio", "psx.feature.rewind"}) {
    for (const auto &[id, item] : probe_.items)
      if ((item.label == "##switch" || item.label == "##boolean") && card(name)->Rect().Contains(item.bb.GetCenter()))
        EXPECT_TRUE(item.disabled) << name;
  }
  ASSERT_NE(item_in(card("System"), "##boolean"), nullptr);
  launcher_test::press_at(item_in(card("System"), "##boolean")->bb.GetCenter(), [&] { page(0); });
  EXPECT_FALSE(load_user_settings(settings_file_).has_fast_boot) << "a greyed box does not write";
}

TEST_F(PsxSettingsPage, AHandBrokenSettingsFileIsLeftAlone) {
  const std::string broken = "[video\nfast_boot = maybe\n";
  { std::ofstream(settings_file_, std::ios::binary) << broken; }
  settle(0);
  const Probe::Item *box = item_in(card("System"), "##boolean");
  ASSERT_NE(box, nullptr);
  launcher_test::press_at(box->bb.GetCenter(), [&] { page(0); });
  EXPECT_STREQ(model_->mod_message, "Settings file changed and is invalid. Fix it before saving.");
  EXPECT_EQ(file_bytes(), broken);
}

TEST_F(PsxSettingsPage, PresetsAreRecognisedOnlyWhenEverythingMatches) {
  model_->settings.renderer_index = 0;
  EXPECT_STREQ(psx_current_preset(model_.get()), "Custom");
  ASSERT_TRUE(psx_preset_available(model_.get()));
  psx_apply_preset(model_.get(), false);
  ASSERT_STREQ(model_->mod_message, "");
  EXPECT_STREQ(psx_current_preset(model_.get()), "Faithful");
  EXPECT_NE(settle(1).find("Picture preset Faithful"), std::string::npos);
  // Smooth motion on breaks the match; so does any one option.
  model_->settings.frame_generation = 1;
  EXPECT_STREQ(psx_current_preset(model_.get()), "Custom");
  model_->settings.frame_generation = 0;
  ASSERT_EQ(g_real->feature_set_option(g_real->context, "psx.runtime.settings", "display", "video.bloom", "1"), 1);
  EXPECT_STREQ(psx_current_preset(model_.get()), "Custom");
  psx_apply_preset(model_.get(), true);
  EXPECT_STREQ(psx_current_preset(model_.get()), "Best");
  ASSERT_EQ(g_real->feature_enable(g_real->context, "psx.enhancement.pgxp", "pgxp", 1), 1);
  EXPECT_STREQ(psx_current_preset(model_.get()), "Custom") << "a switched-on PGXP is no preset";

  // Without a CRT filter feature neither preset can be applied.
  g_hide_package = "psx.enhancement.crt-filter";
  EXPECT_FALSE(psx_preset_available(model_.get()));
  EXPECT_STREQ(psx_current_preset(model_.get()), "Custom");
  const std::string text = settle(1);
  EXPECT_NE(text.find("Picture preset Custom"), std::string::npos) << text;
  for (const char *button : {"Faithful", "Best"}) {
    ASSERT_NE(probe_.find(button), nullptr) << button;
    EXPECT_TRUE(probe_.find(button)->disabled) << button;
  }
  // Nor while no verified disc is chosen.
  g_hide_package.clear();
  model_->disc_check.verdict = 0;
  EXPECT_FALSE(psx_preset_available(model_.get()));
}

TEST_F(PsxSettingsPage, BestSetsItsOptionsThenItsSwitchesThenTheModel) {
  model_->settings.renderer_index = 0;
  model_->settings.display_aspect = 2;
  model_->settings.widescreen = 1;
  model_->settings.frame_interp = 1;
  model_->settings.frame_generation = 1;
  ASSERT_EQ(g_real->feature_enable(g_real->context, "psx.enhancement.crt-filter", "crt-filter", 1), 1);
  settle(1);
  g_log.clear();
  launcher_test::press_item(probe_, "Best", [&] { page(1); });
  EXPECT_EQ(g_log, preset_log(true));
  EXPECT_STREQ(model_->mod_message, "");
  EXPECT_EQ(model_->settings.renderer_index, 1);
  EXPECT_EQ(model_->settings.display_aspect, 0);
  EXPECT_EQ(model_->settings.widescreen, 0);
  EXPECT_EQ(model_->settings.frame_interp, 0);
  EXPECT_EQ(model_->settings.frame_generation, 0);
  EXPECT_TRUE(enabled("psx.enhancement.internal-resolution"));
  EXPECT_TRUE(enabled("psx.enhancement.image-filtering"));
  EXPECT_FALSE(enabled("psx.enhancement.pgxp"));
  EXPECT_FALSE(enabled("psx.enhancement.crt-filter"));
  EXPECT_STREQ(option("psx.enhancement.internal-resolution", "internal-resolution", "resolution").value, "4x");
  EXPECT_NE(launcher_test::squeezed(file_bytes()).find("antialiasing_mode=\"fxaa_hq\""), std::string::npos)
      << file_bytes();
  const std::string best = settle(1);
  EXPECT_NE(best.find("Picture preset Best"), std::string::npos) << best;
  // Faithful writes its own column in the same order.
  g_log.clear();
  psx_apply_preset(model_.get(), false);
  EXPECT_EQ(g_log, preset_log(false));
}

TEST_F(PsxSettingsPage, ARefusedOptionStopsThePresetKeepingWhatWasSet) {
  g_refuse_option = "video.dithering";  // row 7
  model_->settings.renderer_index = 0;
  psx_apply_preset(model_.get(), true);
  std::vector<std::string> want = preset_log(true);
  want.resize(8);
  EXPECT_EQ(g_log, want) << "rows 0..7 tried, no switch";
  EXPECT_STREQ(model_->mod_message, "Dithering is locked for this test.");
  EXPECT_EQ(model_->settings.renderer_index, 0) << "the model is left as it was";
  for (int row = 0; row < 7; ++row)
    EXPECT_STREQ(option(kPsxPreset[row].package_id, kPsxPreset[row].feature_id, kPsxPreset[row].option_id).value,
                 kPsxPreset[row].best)
        << row;
  EXPECT_STRNE(option("psx.runtime.settings", "display", "video.dithering").value, "fine");
  EXPECT_STREQ(psx_current_preset(model_.get()), "Custom");
}

TEST_F(PsxSettingsPage, DisplayTabStartsOnItsFirstInnerTabWhenEnteredAgain) {
  std::string text = settle(1);
  EXPECT_NE(text.find("DISPLAY"), std::string::npos);
  EXPECT_NE(text.find("IMAGE QUALITY"), std::string::npos);
  launcher_test::press_item(probe_, "PGXP", [&] { page(1); });
  text = page(1);
  EXPECT_NE(text.find("PGXP CPU / CULLING"), std::string::npos) << text;
  EXPECT_EQ(page(1).find("IMAGE QUALITY"), std::string::npos) << "staying keeps the chosen tab";
  page(0);  // the General tab for a frame
  text = settle(1);
  EXPECT_NE(text.find("IMAGE QUALITY"), std::string::npos) << text;
  EXPECT_EQ(text.find("PGXP CPU / CULLING"), std::string::npos);
  launcher_test::press_item(probe_, "Presentation", [&] { page(1); });
  EXPECT_NE(page(1).find("CRT FILTER"), std::string::npos);
}

TEST_F(PsxSettingsPage, ImageFilteringComesBackOnAndResolutionComboWritesTheChoice) {
  ASSERT_EQ(g_real->feature_enable(g_real->context, "psx.enhancement.image-filtering", "image-filtering", 0), 1);
  ASSERT_EQ(g_real->feature_enable(g_real->context, "psx.enhancement.internal-resolution", "internal-resolution", 1),
            1);
  settle(1);
  EXPECT_TRUE(enabled("psx.enhancement.image-filtering"));
  // The resolution combo is the first choice of the Display card.
  const Probe::Item *combo = resolution_combo();
  ASSERT_NE(combo, nullptr);
  EXPECT_FALSE(combo->disabled);
  launcher_test::press_at(combo->bb.GetCenter(), [&] { page(1); });
  page(1);
  g_log.clear();
  launcher_test::press_item(probe_, "4x", [&] { page(1); });
  EXPECT_EQ(g_log, std::vector<std::string>{"set psx.enhancement.internal-resolution internal-resolution resolution 4x"});
  { const std::string t = settle(1); EXPECT_NE(t.find("Internal resolution { 4x }"), std::string::npos) << t; }
  // Switched off, the row shows its value but cannot change it.
  ASSERT_EQ(g_real->feature_enable(g_real->context, "psx.enhancement.internal-resolution", "internal-resolution", 0),
            1);
  settle(1);
  EXPECT_TRUE(resolution_combo()->disabled);
}

// --- Malformed records from a hand-made provider ---

struct FakeOption {
  const char *id, *label, *value;
  int kind, choices;
};
const FakeOption kResolutionOptions[] = {{"resolution", "Resolution", "2x", TARVIC_LAUNCHER_OPTION_CHOICE, 3}};
const FakeOption kRewindOptions[] = {{"buffer", "", "100", 9, 0}, {"interval", "Interval", "8", 2, 0}};
int g_fake_sets = 0;

int fake_count(void *) { return 3; }
int fake_get(void *, int index, TarvicLauncherCModFeature *out) {
  static const char *const kPackages[] = {"psx.enhancement.internal-resolution", "psx.feature.rewind",
                                          "psx.enhancement.pgxp"};
  static const char *const kIds[] = {"internal-resolution", "rewind", "pgxp"};
  if (index < 0 || index > 2) return 0;
  std::snprintf(out->package_id, sizeof out->package_id, "%s", kPackages[index]);
  std::snprintf(out->id, sizeof out->id, "%s", kIds[index]);
  out->enabled = 1;
  out->option_count = index == 0 ? 1 : index == 1 ? 2 : 5;  // pgxp claims options it cannot serve
  return 1;
}
int fake_option(void *, const char *pkg, const char *, int index, TarvicLauncherCModOption *out) {
  const std::string p = pkg;
  const FakeOption *o = p == "psx.enhancement.internal-resolution" && index == 0 ? &kResolutionOptions[0]
                        : p == "psx.feature.rewind" && index >= 0 && index < 2 ? &kRewindOptions[index]
                                                                               : nullptr;
  if (!o) return 0;
  std::snprintf(out->id, sizeof out->id, "%s", o->id);
  std::snprintf(out->label, sizeof out->label, "%s", o->label);
  std::snprintf(out->value, sizeof out->value, "%s", o->value);
  out->kind = o->kind;
  out->choice_count = o->choices;
  out->min = 0;
  out->max = 1000;
  return 1;
}
int fake_choice(void *, const char *, const char *, const char *, int index, TarvicLauncherCModChoice *out) {
  static const char *const kValues[] = {"1x", "2x", "4x"};
  static const char *const kLabels[] = {"Native", "", "Four"};
  if (index < 0 || index > 2) return 0;
  std::snprintf(out->value, sizeof out->value, "%s", kValues[index]);
  std::snprintf(out->label, sizeof out->label, "%s", kLabels[index]);
  return 1;
}
int fake_set(void *, const char *, const char *, const char *, const char *) {
  ++g_fake_sets;
  return 0;
}
int fake_enable(void *, const char *, const char *, int) { return 0; }
const char *fake_error(void *) { return ""; }

TEST_F(PsxSettingsPage, MalformedRecordsAndRefusalsDrawWithoutHarm) {
  TarvicLauncherCModProvider fake{};
  fake.feature_count = fake_count;
  fake.feature_get = fake_get;
  fake.feature_option_get = fake_option;
  fake.feature_choice_get = fake_choice;
  fake.feature_set_option = fake_set;
  fake.feature_enable = fake_enable;
  fake.error = fake_error;
  model_->mod_provider = &fake;
  g_fake_sets = 0;
  std::string text = settle(0);
  // The unlabelled option shows its id; the unknown kind is a whole number.
  EXPECT_NE(text.find("buffer"), std::string::npos) << text;
  EXPECT_NE(item_in(card("psx.feature.rewind"), "##integer"), nullptr);
  // No player-settings features: no rows, no Advanced parts, no audio switch.
  EXPECT_EQ(text.find("Advanced"), std::string::npos);
  EXPECT_EQ(text.find("Enhanced Audio"), std::string::npos);
  EXPECT_FALSE(psx_preset_available(model_.get()));

  text = settle(1);
  EXPECT_NE(text.find("Internal resolution { 2x }"), std::string::npos) << "an empty choice label shows its value";
  EXPECT_EQ(text.find("IMAGE QUALITY"), std::string::npos);
  const Probe::Item *combo = resolution_combo();
  ASSERT_NE(combo, nullptr);
  launcher_test::press_at(combo->bb.GetCenter(), [&] { page(1); });
  page(1);
  EXPECT_NE(probe_.find("Native"), nullptr);
  launcher_test::press_item(probe_, "Four", [&] { page(1); });
  EXPECT_EQ(g_fake_sets, 1);
  EXPECT_STREQ(model_->mod_message, "The mod operation failed.");
  // The PGXP tab with a feature whose options cannot be fetched.
  launcher_test::press_item(probe_, "PGXP", [&] { page(1); });
  EXPECT_NE(page(1).find("PGXP CPU / CULLING"), std::string::npos);

  // No provider at all: the provider's cards are left out.
  model_->mod_provider = nullptr;
  text = settle(0);
  EXPECT_EQ(text.find("REWIND"), std::string::npos);
  EXPECT_NE(text.find("SYSTEM"), std::string::npos);
  text = settle(1);
  EXPECT_NE(text.find("DISPLAY"), std::string::npos);
  EXPECT_EQ(text.find("IMAGE QUALITY"), std::string::npos);
  EXPECT_EQ(text.find("Internal resolution"), std::string::npos);
  EXPECT_STREQ(psx_current_preset(model_.get()), "Custom");
}

}  // namespace
