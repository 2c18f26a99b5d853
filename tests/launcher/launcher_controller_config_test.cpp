// The controller configuration page and its own cards in process: the real
// model over temp binding files (input.ini, keybinds.ini, the SNES
// config.ini and the N64 input.cfg), SDL virtual gamepads, and a scripted mod
// provider for the title's controller options and the camera feature.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bindings_fixture.h"
#include "gui_probe.h"
#include "launcher/console_binds.h"
#include "launcher/display_settings.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_capture.h"
#include "launcher/launcher_controller.h"
#include "launcher/launcher_input.h"
#include "launcher/launcher_panels.h"
#include "launcher/launcher_players.h"
#include "launcher/pad_binds.h"

namespace {

using namespace launcher_test;

constexpr const char *kGuid = "03000000aaaa0000bbbb000000000000";

TarvicLauncherCModOption config_option(int kind, const char *id, const char *label) {
  TarvicLauncherCModOption o{};
  std::snprintf(o.id, sizeof o.id, "%s", id);
  std::snprintf(o.label, sizeof o.label, "%s", label);
  std::snprintf(o.value, sizeof o.value, "%s", kind == TARVIC_LAUNCHER_OPTION_BOOL ? "false" : "10");
  o.kind = kind;
  o.max = 100;
  o.step = 1;
  return o;
}

// A provider of features with options; every feature-level slot the pages
// need is filled.
struct ScriptedMods {
  struct Feature {
    TarvicLauncherCModFeature record{};
    std::vector<TarvicLauncherCModOption> options;
  };
  TarvicLauncherCModProvider p{};
  std::vector<Feature> features;

  ScriptedMods() {
    p.context = this;
    p.feature_count = [](void *c) { return static_cast<int>(self(c)->features.size()); };
    p.feature_get = [](void *c, int i, TarvicLauncherCModFeature *out) {
      auto *s = self(c);
      if (i < 0 || i >= static_cast<int>(s->features.size())) return 0;
      *out = s->features[static_cast<size_t>(i)].record;
      return 1;
    };
    p.feature_option_get = [](void *c, const char *pkg, const char *feature, int i, TarvicLauncherCModOption *out) {
      for (const Feature &f : self(c)->features)
        if (!std::strcmp(f.record.package_id, pkg) && !std::strcmp(f.record.id, feature) && i >= 0 &&
            i < static_cast<int>(f.options.size())) {
          *out = f.options[static_cast<size_t>(i)];
          return 1;
        }
      return 0;
    };
    p.feature_choice_get = [](void *, const char *, const char *, const char *, int, TarvicLauncherCModChoice *) {
      return 0;
    };
    p.feature_set_option = [](void *, const char *, const char *, const char *, const char *) { return 1; };
  }
  static ScriptedMods *self(void *c) { return static_cast<ScriptedMods *>(c); }
  Feature &add(const char *package, const char *id, bool enabled, bool camera) {
    Feature f;
    std::snprintf(f.record.package_id, sizeof f.record.package_id, "%s", package);
    std::snprintf(f.record.id, sizeof f.record.id, "%s", id);
    f.record.enabled = enabled ? 1 : 0;
    f.record.reserved = camera ? 1 : 0;
    features.push_back(f);
    return features.back();
  }
  void add_option(Feature &f, const TarvicLauncherCModOption &o) {
    f.options.push_back(o);
    f.record.option_count = static_cast<int32_t>(f.options.size());
  }
};

class ConfigPage : public PanelPage {
 protected:
  void SetUp() override {
    PanelPage::SetUp();
    // Consoles without a keyboard file of their own share one in the working folder.
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(s.dir);
    forget_binding_stores();
    tui_console_binds_forget_for_tests();
    make();
  }
  void TearDown() override {
    g_pad_count = 0;
    g_psx_compact_settings = false;
    forget_binding_stores();
    tui_console_binds_forget_for_tests();
    std::filesystem::current_path(old_cwd_);
    PanelPage::TearDown();
  }
  // A fresh model over the current records, its binding files in the
  // scratch folder, on the configuration page of `player`.
  void make(int player = 0) {
    model_ = init_model(&settings_, &info_);
    testing::internal::CaptureStdout();
    launcher_binds_load(model_.get(), path("config.ini").c_str(), path(keybinds_name()).c_str());
    testing::internal::GetCapturedStdout();
    launcher_model_open_config(model_.get(), player);
  }
  const char *keybinds_name() {
    const LauncherSystemProfile *p = model_->system_profile;
    return p && std::strcmp(p->id, "n64") == 0 ? "input.cfg" : "keybinds.ini";
  }
  void console(const char *name) {
    info_ = psx_info();
    info_.console_id = nullptr;
    info_.console_name = name;
    info_.offer_host_shortcuts = 0;
    info_.offer_pad_modes = 0;
  }
  std::string path(const char *name) const { return (s.dir / name).string(); }
  // One frame of `draw` in an unpadded `width` x `height` host window; the
  // text shown. The text is logged to the clipboard hook: the library ends
  // a log when any popup or tooltip window closes, so the text runs up to
  // and including the first popup or tooltip of the frame.
  std::string frame(const std::function<void()> &draw, float width = 900.f, float height = 1400.f) {
    probe_.items.clear();
    shown.clear();
    ImGuiIO &io = ImGui::GetIO();
    io.DisplaySize = ImVec2(width + 40.f, height + 40.f);
    io.ClipboardUserData = &shown;
    io.SetClipboardTextFn = [](void *user, const char *text) { static_cast<std::string *>(user)->append(text); };
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(width, height));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::PopStyleVar();
    ImGui::LogToClipboard();
    draw();
    ImGui::LogFinish();
    ImGui::End();
    ImGui::Render();
    return shown;
  }
  std::function<void()> page() {
    return [this] { panel_controller_config_draw(model_.get(), &theme_); };
  }
  std::function<void()> card(void (*draw)(LauncherModel *, const LauncherTheme &, int), int player = 0) {
    return [this, draw, player] { draw(model_.get(), theme_, player); };
  }
  // Frames until auto-sized children settle.
  void settle(const std::function<void()> &draw, float width = 900.f) {
    for (int i = 0; i < 4; ++i) frame(draw, width);
  }
  // A press on the item, then the pointer leaves the window (no tooltip
  // stays over what the next frames show).
  void press(const Probe::Item &item, const std::function<void()> &draw, float width = 900.f) {
    press_at(item.bb.GetCenter(), [&] { frame(draw, width); });
    ImGui::GetIO().AddMousePosEvent(-FLT_MAX, -FLT_MAX);
    frame(draw, width);
  }
  bool press(const std::string &label, const std::function<void()> &draw, float width = 900.f) {
    const Probe::Item *item = probe_.find(label);
    if (!item) return false;
    press(*item, draw, width);
    return true;
  }
  void hover(const std::string &label, const std::function<void()> &draw) {
    const Probe::Item *item = probe_.find(label);
    ASSERT_NE(item, nullptr) << label;
    ImGui::GetIO().AddMousePosEvent(item->bb.GetCenter().x, item->bb.GetCenter().y);
    frame(draw);
    frame(draw);
  }
  void key(ImGuiKey k, const std::function<void()> &draw, bool ctrl = false) {
    ImGuiIO &io = ImGui::GetIO();
    if (ctrl) io.AddKeyEvent(ImGuiMod_Ctrl, true);
    io.AddKeyEvent(k, true);
    frame(draw);
    io.AddKeyEvent(k, false);
    if (ctrl) io.AddKeyEvent(ImGuiMod_Ctrl, false);
    frame(draw);
  }
  void type(const std::string &text, const std::function<void()> &draw) {
    for (char c : text) ImGui::GetIO().AddInputCharacter(static_cast<unsigned char>(c));
    frame(draw);
  }
  // The item of an unlabelled widget (a combo) by its id inside the active
  // window named with `window_part`, under the integer ID scope `scope`.
  const Probe::Item *by_id(const char *window_part, int scope, const char *id) {
    ImGuiWindow *w = window(window_part);
    if (!w) return nullptr;
    const ImGuiID seed = scope >= 0 ? ImHashData(&scope, sizeof scope, w->ID) : w->ID;
    const auto it = probe_.items.find(ImHashStr(id, 0, seed));
    return it == probe_.items.end() ? nullptr : &it->second;
  }
  // Items labelled so, top to bottom then left to right.
  std::vector<Probe::Item> all(const std::string &label) const {
    std::vector<Probe::Item> out;
    for (const auto &[id, item] : probe_.items)
      if (item.label == label) out.push_back(item);
    std::sort(out.begin(), out.end(), [](const Probe::Item &a, const Probe::Item &b) {
      return a.bb.Min.y != b.bb.Min.y ? a.bb.Min.y < b.bb.Min.y : a.bb.Min.x < b.bb.Min.x;
    });
    return out;
  }
  bool shows(const std::string &text) const { return shown.find(text) != std::string::npos; }
  void give_pad(int player, const char *name, const char *guid = kGuid, int device = 7) {
    launcher_model_set_source(model_.get(), player, LAUNCHER_SOURCE_GAMEPAD, device, name, guid);
  }

  Scratch s;
  std::string shown;
  std::filesystem::path old_cwd_;
};

// --- The page: player segments and columns ---

TEST_F(ConfigPage, SegmentsBreakIntoTwoRowsBelow88PixelsAndOnlyVisiblePlayersAnswer) {
  info_.max_players = 3;
  settings_.multitap = 1;
  make();
  ASSERT_EQ(launcher_model_visible_player_count(model_.get()), 3);
  const struct {
    float width;
    bool two_rows;
    float segment_w;
  } cases[] = {{700.f, true, (700.f - 12.f) / 4.f}, {900.f, false, (900.f - 28.f) / 8.f},
               {732.f, false, 88.f}, {731.f, true, (731.f - 12.f) / 4.f}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.width);
    frame(page(), c.width);
    const auto segments = all("##segment");
    ASSERT_EQ(segments.size(), 8u);
    EXPECT_FLOAT_EQ(segments[0].bb.GetWidth(), c.segment_w);
    EXPECT_FLOAT_EQ(segments[0].bb.GetHeight(), 30.f);
    EXPECT_FLOAT_EQ(segments[1].bb.Min.x - segments[0].bb.Max.x, 4.f);
    if (c.two_rows) {
      EXPECT_FLOAT_EQ(segments[4].bb.Min.x, segments[0].bb.Min.x) << "the fifth starts the second row";
      EXPECT_FLOAT_EQ(segments[4].bb.Min.y - segments[0].bb.Max.y, 4.f);
    } else {
      EXPECT_FLOAT_EQ(segments[7].bb.Min.y, segments[0].bb.Min.y);
    }
  }
  // Player 4 (disabled) cannot be chosen; player 3 can.
  frame(page(), 700.f);
  auto segments = all("##segment");
  press(segments[3], page(), 700.f);
  EXPECT_EQ(model_->config_player, 0);
  segments = all("##segment");
  press(segments[7], page(), 700.f);
  EXPECT_EQ(model_->config_player, 0);
  segments = all("##segment");
  press(segments[2], page(), 700.f);
  EXPECT_EQ(model_->config_player, 2);
  EXPECT_EQ(model_->view, 2);
  EXPECT_TRUE(shows("CONTROLLER - PLAYER 3")) << shown;
}

TEST_F(ConfigPage, TwoColumnsOnlyInAFullscreenLauncherFrom760Pixels) {
  const struct {
    int window_mode;
    float width;
    bool columns;
  } cases[] = {{1, 760.f, true},  {2, 760.f, true},   {1, 759.f, false},
               {0, 760.f, false}, {0, 1400.f, false}, {2, 1200.f, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.window_mode << " " << c.width);
    model_->settings.fullscreen = c.window_mode;
    settle(page(), c.width);
    EXPECT_EQ(window("cfg_left") != nullptr, c.columns);
    EXPECT_EQ(window("cfg_right") != nullptr, c.columns);
    ImGuiWindow *source = window("cfg_src");
    ASSERT_NE(source, nullptr);
    const float expected = c.columns ? (c.width - th_metric(theme_, kThGapMedium)) / 2.f : c.width;
    EXPECT_NEAR(source->Size.x, expected, 1.f);
    if (c.columns)
      EXPECT_FLOAT_EQ(window("cfg_right")->Pos.x, window("cfg_left")->Pos.x + expected + th_metric(theme_, kThGapMedium));
    EXPECT_FALSE(g_psx_compact_settings) << "the compact layout ends with the columns";
  }
}

TEST_F(ConfigPage, TheRouterDrawsThePageForTheControllerView) {
  auto ui = [&] {
    for (int i = 0; i < 3; ++i) ui_frame(model_.get(), 1280, 800);
  };
  model_->view = 0;
  ui();
  EXPECT_EQ(window("cfg_src"), nullptr);
  launcher_model_open_config(model_.get(), 1);
  ui();
  EXPECT_NE(window("cfg_src"), nullptr);
  EXPECT_EQ(all("##segment").size(), 8u);
  EXPECT_NE(probe_.find("Rename Gamepad"), nullptr);
}

TEST_F(ConfigPage, ThePs1ProfileShowsNoOtherConsolesCards) {
  model_->settings.fullscreen = 1;
  for (float width : {900.f, 1200.f}) {
    settle(page(), width);
    ASSERT_NE(window("cfg_src"), nullptr);
    for (const char *other : {"cfg_pak", "cfg_mouse", "cfg_motion", "cfg_camera", "cfg_zapper"})
      EXPECT_EQ(window(other), nullptr) << other << " at " << width;
  }
}

// --- Source card ---

TEST_F(ConfigPage, DeadzoneRangeFollowsTheStoredValueFromTheNextFrame) {
  auto draw = page();
  // A press at the slider's right end gives its top; at its left end 0.
  auto press_end = [&](bool right) {
    frame(draw);
    const Probe::Item *slider = probe_.find("##dz");
    EXPECT_NE(slider, nullptr);
    if (!slider) return -1;
    const ImVec2 at(right ? slider->bb.Max.x - 1.f : slider->bb.Min.x + 1.f, slider->bb.GetCenter().y);
    press_at(at, [&] { frame(draw); });
    return model_->settings.deadzone_pct[0];
  };
  model_->settings.deadzone_pct[0] = 70;
  EXPECT_EQ(press_end(true), 100) << "above 50: 0..100";
  model_->settings.deadzone_pct[0] = 50;
  EXPECT_EQ(press_end(true), 50) << "at 50: 0..50";
  EXPECT_EQ(press_end(false), 0);
  // A stored value outside 0..100 shows clamped and is not written back by drawing.
  model_->settings.deadzone_pct[0] = 140;
  frame(draw);
  EXPECT_TRUE(shows("100%")) << shown;
  EXPECT_EQ(model_->settings.deadzone_pct[0], 140);
}

TEST_F(ConfigPage, KeyboardPlayerSeesGreyedRenameAndDeleteWithTheReason) {
  ASSERT_EQ(model_->settings.source[0], LAUNCHER_SOURCE_KEYBOARD);
  auto draw = page();
  settle(draw);
  for (const char *label : {"Rename Gamepad", "Delete Gamepad"}) {
    const Probe::Item *button = probe_.find(label);
    ASSERT_NE(button, nullptr) << label;
    EXPECT_TRUE(button->disabled) << label;
    EXPECT_FLOAT_EQ(button->bb.GetWidth(), 150.f);
    EXPECT_FLOAT_EQ(button->bb.GetHeight(), 30.f);
    hover(label, draw);
    EXPECT_TRUE(shows("Choose a gamepad as the input source first.")) << label << ": " << shown;
  }
  // Delete sits directly below Rename, both in the right-hand column.
  const Probe::Item rename = *probe_.find("Rename Gamepad"), remove = *probe_.find("Delete Gamepad");
  EXPECT_FLOAT_EQ(rename.bb.Min.x, remove.bb.Min.x);
  EXPECT_GT(remove.bb.Min.y, rename.bb.Max.y - 1.f);
  press("Rename Gamepad", draw);
  EXPECT_FALSE(window("Rename Gamepad")) << "a greyed button opens nothing";
  // A gamepad with a known GUID enables both; the tooltip is gone.
  give_pad(0, "Arcade Pad");
  settle(draw);
  EXPECT_FALSE(probe_.find("Rename Gamepad")->disabled);
  hover("Rename Gamepad", draw);
  EXPECT_FALSE(shows("Choose a gamepad as the input source first."));
}

TEST_F(ConfigPage, RenameStoresAUserSetNameCutTo63Characters) {
  give_pad(0, "Arcade Pad");
  launcher_binds_save_psx_gamepad(model_.get(), 1);
  ASSERT_EQ(launcher_binds_psx_name_is_custom(kGuid), 0);
  auto draw = page();
  settle(draw);
  ASSERT_TRUE(press("Rename Gamepad", draw));
  ASSERT_NE(window("Rename Gamepad"), nullptr);
  EXPECT_TRUE(shows("Display name for this gamepad:"));
  ASSERT_NE(probe_.find("##rename_pad"), nullptr);
  // Cancel leaves the name alone.
  ASSERT_TRUE(press("Cancel", draw));
  EXPECT_EQ(window("Rename Gamepad"), nullptr);
  EXPECT_EQ(launcher_binds_psx_name_is_custom(kGuid), 0);
  // Empty field: OK is greyed.
  ASSERT_TRUE(press("Rename Gamepad", draw));
  frame(draw);
  key(ImGuiKey_A, draw, true);
  key(ImGuiKey_Backspace, draw);
  ASSERT_NE(probe_.find("OK"), nullptr);
  EXPECT_TRUE(probe_.find("OK")->disabled);
  // 200 characters typed, Enter confirms: 63 are kept, in input.ini and shown.
  type(std::string(200, 'n'), draw);
  key(ImGuiKey_Enter, draw);
  frame(draw);
  EXPECT_EQ(window("Rename Gamepad"), nullptr);
  const std::string want(63, 'n');
  char stored[128] = {};
  tui_psx_pad_binds_name(launcher_binds_pad_profiles_path(), kGuid, stored, sizeof stored);
  EXPECT_EQ(std::string(stored), want);
  EXPECT_EQ(launcher_binds_psx_name_is_custom(kGuid), 1);
  EXPECT_EQ(std::string(model_->pad_names[0]), want);
  EXPECT_NE(slurp(path("input.ini")).find(std::string(kGuid) + " = " + want + "\n"), std::string::npos);
}

TEST_F(ConfigPage, DeleteForgetsTheProfileAndReturnsThePlayerToTheKeyboard) {
  give_pad(0, "Arcade Pad");
  launcher_binds_save_psx_gamepad(model_.get(), 1);
  ASSERT_EQ(launcher_binds_psx_known_count(), 1);
  auto draw = page();
  settle(draw);
  ASSERT_TRUE(press("Delete Gamepad", draw));
  EXPECT_EQ(launcher_binds_psx_known_count(), 0);
  EXPECT_EQ(model_->settings.source[0], LAUNCHER_SOURCE_KEYBOARD);
}

TEST_F(ConfigPage, ControllerOptionsShowOnlyForTheirSourceAndPad) {
  ScriptedMods mods;
  auto &display = mods.add("psx.runtime.settings", "display", true, false);
  mods.add_option(display,
                  config_option(TARVIC_LAUNCHER_OPTION_BOOL, "controller.display_trap", "Trap of another page"));
  auto &general = mods.add("psx.runtime.settings", "general", true, false);
  mods.add_option(general, config_option(TARVIC_LAUNCHER_OPTION_INTEGER, "controller.anti_deadzone", "Anti-deadzone"));
  mods.add_option(general,
                  config_option(TARVIC_LAUNCHER_OPTION_BOOL, "controller.experimental_jogcon_force_feedback_invert",
                                "Invert JogCon force feedback"));
  mods.add_option(general,
                  config_option(TARVIC_LAUNCHER_OPTION_INTEGER, "controller.mouse_sensitivity", "Mouse speed"));
  mods.add_option(general, config_option(TARVIC_LAUNCHER_OPTION_BOOL, "video.fast_boot", "Fast boot"));
  auto &other = mods.add("kv.other", "general", true, false);
  mods.add_option(other, config_option(TARVIC_LAUNCHER_OPTION_BOOL, "controller.foreign", "Foreign package option"));
  model_->mod_provider = &mods.p;
  model_->rom_present = 1;
  model_->disc_check.verdict = 1;  // a verified disc: the mods may open
  const struct {
    int source;
    const char *pad;
    bool jogcon, mouse;
  } cases[] = {
      {LAUNCHER_SOURCE_GAMEPAD, "Namco JogCon", true, false},
      {LAUNCHER_SOURCE_GAMEPAD, "NAMCO JOGCON USB", true, false},
      {LAUNCHER_SOURCE_GAMEPAD, "jogcon", true, false},
      {LAUNCHER_SOURCE_GAMEPAD, "DualShock 2", false, false},
      {LAUNCHER_SOURCE_GAMEPAD, "Jog Con", false, false},
      {LAUNCHER_SOURCE_MOUSE, nullptr, false, true},
      {LAUNCHER_SOURCE_KEYBOARD, nullptr, false, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.pad ? c.pad : c.source == LAUNCHER_SOURCE_MOUSE ? "mouse" : "keyboard");
    if (c.source == LAUNCHER_SOURCE_GAMEPAD)
      give_pad(0, c.pad);
    else
      launcher_model_set_source(model_.get(), 0, c.source, 0, nullptr, nullptr);
    frame(page());
    EXPECT_TRUE(shows("Anti-deadzone")) << shown;
    EXPECT_EQ(shows("Invert JogCon force feedback"), c.jogcon);
    EXPECT_EQ(shows("Mouse speed"), c.mouse);
    EXPECT_FALSE(shows("Fast boot")) << "not a controller option";
    EXPECT_FALSE(shows("Trap of another page")) << "another page of the package";
    EXPECT_FALSE(shows("Foreign package option")) << "another package";
  }
  // Greyed while the mods cannot be opened (a build job runs).
  frame(page());
  ASSERT_NE(probe_.find("##integer"), nullptr);
  EXPECT_FALSE(probe_.find("##integer")->disabled);
  model_->job_running = 1;
  frame(page());
  ASSERT_NE(probe_.find("##integer"), nullptr);
  EXPECT_TRUE(probe_.find("##integer")->disabled);
}

TEST_F(ConfigPage, PairedPadCardNamesThePortAndCorruptFilesStillDraw) {
  info_.max_players = 1;
  make();
  model_->settings.source[1] = LAUNCHER_SOURCE_MOUSE;
  ASSERT_EQ(launcher_model_mouse_pair_pad_seat(model_.get()), 0);
  frame(page());
  EXPECT_TRUE(shows("CONTROLLER - PLAYER 1 - PORT 1")) << shown;

  // Binding files that are not INI text: the stores load their defaults.
  info_ = psx_info();
  settings_ = psx_settings();
  make();
  const std::string clean_key = model_->key_labels[0][6];
  const char kJunk[] = "\x00\xff[[[=\n\x01garbage = = =\n[mapping\n";
  const std::string junk(kJunk, sizeof kJunk - 1);
  s.file("input.ini", junk);
  s.file("keybinds.ini", junk);
  forget_binding_stores();
  make();
  give_pad(1, "Arcade Pad");
  model_->config_player = 1;
  const std::string input_ini = slurp(path("input.ini")), keybinds = slurp(path("keybinds.ini"));
  settle(page());
  EXPECT_NE(window("cfg_src"), nullptr);
  EXPECT_NE(probe_.find("Rename Gamepad"), nullptr);
  EXPECT_NE(probe_.find("##dz"), nullptr);
  EXPECT_TRUE(shows("CONTROLLER - PLAYER 2"));
  EXPECT_EQ(std::string(model_->key_labels[0][6]), clean_key);
  EXPECT_EQ(slurp(path("input.ini")), input_ini) << "drawing writes nothing";
  EXPECT_EQ(slurp(path("keybinds.ini")), keybinds);
}

// --- Mouse, motion, camera and light gun cards ---

TEST_F(ConfigPage, MouseCardForAKeyboardPlayerWithBindsOutsideTheListShownAsNone) {
  info_.offer_mouse = 1;
  make();
  model_->settings.mouse_bind[0] = 30;
  model_->settings.mouse_bind[1] = 6;
  model_->settings.mouse_bind[2] = -1;
  auto draw = card(cfg_card_mouse);
  frame(draw);
  ASSERT_NE(window("cfg_mouse"), nullptr);
  std::vector<Probe::Item> combos;
  for (int b = 0; b < 3; ++b) {
    const Probe::Item *combo = by_id("cfg_mouse", b, "##mbtn");
    ASSERT_NE(combo, nullptr) << b;
    combos.push_back(*combo);
  }
  EXPECT_FLOAT_EQ(combos[0].bb.GetWidth(), 200.f);
  // The previews in order: past the 24 controls, Cross, none.
  const size_t left = shown.find("Left click"), right = shown.find("Right click"), middle = shown.find("Middle click");
  ASSERT_NE(left, std::string::npos);
  ASSERT_NE(middle, std::string::npos);
  EXPECT_NE(shown.substr(left, right - left).find("None"), std::string::npos) << shown;
  EXPECT_NE(shown.substr(right, middle - right).find("Cross"), std::string::npos) << shown;
  EXPECT_NE(shown.substr(middle).find("None"), std::string::npos) << shown;
  // Choosing from the list stores the control index; "None" stores -1.
  press(combos[0], draw);
  ASSERT_TRUE(press("Triangle", draw));
  EXPECT_EQ(model_->settings.mouse_bind[0], 4);
  press(*by_id("cfg_mouse", 1, "##mbtn"), draw);
  ASSERT_TRUE(press("None", draw));
  EXPECT_EQ(model_->settings.mouse_bind[1], -1);
  const int invert_x = model_->settings.mouse_invert_x, invert_y = model_->settings.mouse_invert_y;
  ASSERT_TRUE(press("Invert Y", draw));
  EXPECT_EQ(model_->settings.mouse_invert_y, invert_y ? 0 : 1);
  EXPECT_EQ(model_->settings.mouse_invert_x, invert_x);
  // Not for a gamepad player, nor without the title's offer.
  give_pad(0, "Arcade Pad");
  frame(draw);
  EXPECT_EQ(window("cfg_mouse"), nullptr);
  info_.offer_mouse = 0;
  make();
  frame(draw);
  EXPECT_EQ(window("cfg_mouse"), nullptr);
}

class MotionCard : public ConfigPage {
 protected:
  void SetUp() override {
    ConfigPage::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(SDL_Init(SDL_INIT_GAMEPAD)) << SDL_GetError();
    info_.offer_gyro = 1;
    make();
  }
  void TearDown() override {
    g_pad_count = 0;
    launcher_input_shutdown();
    rack.detach_all();
    SDL_QuitSubSystem(SDL_INIT_GAMEPAD);
    ConfigPage::TearDown();
  }
  void poll() { g_pad_count = launcher_input_poll(g_pads, LAUNCHER_MAX_PADS, 1); }
  std::string guid_of(SDL_JoystickID id) {
    char text[40];
    SDL_GUIDToString(SDL_GetJoystickGUIDForID(id), text, sizeof text);
    return text;
  }
  VirtualPadRack rack;
};

TEST_F(MotionCard, GyroRateTimesSensitivityGivesTheOutput) {
  auto draw = card(cfg_card_motion);
  frame(draw);
  ASSERT_NE(window("cfg_motion"), nullptr);
  EXPECT_TRUE(shows("No gyro controller detected")) << shown;
  EXPECT_TRUE(shows("Output +0 / 1536")) << shown;
  const Probe::Item *meter = by_id("cfg_motion", -1, "##gyro_meter");
  ASSERT_NE(meter, nullptr);
  EXPECT_FLOAT_EQ(meter->bb.GetWidth(), 360.f);
  EXPECT_FLOAT_EQ(meter->bb.GetHeight(), 26.f);

  const SDL_JoystickID gyro = rack.attach("Motion Pad", true);
  poll();  // turns the gyroscope on
  ASSERT_EQ(g_pad_count, 1);
  give_pad(0, "Motion Pad", guid_of(gyro).c_str(), static_cast<int>(gyro));
  const struct {
    float rate, sensitivity;
    const char *output;
  } cases[] = {{0.2f, 1.0f, "Output -26 / 1536   Sensor +0.20 rad/s"},
               {0.2f, 2.0f, "Output -51 / 1536"},
               {-0.5f, 0.25f, "Output +16 / 1536"},
               {-20.f, 1.0f, "Output +1536 / 1536"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.output);
    const float data[3] = {0.f, 0.f, c.rate};
    SDL_SendJoystickVirtualSensorData(virtual_joystick(gyro), SDL_SENSOR_GYRO, SDL_GetTicksNS(), data, 3);
    SDL_UpdateJoysticks();
    poll();
    model_->settings.gyro_sensitivity = c.sensitivity;
    frame(draw);
    EXPECT_TRUE(shows("Motion Pad")) << shown;
    EXPECT_TRUE(shows(c.output)) << shown;
  }
  // Found by GUID when the stored device is another.
  model_->pad_instance_ids[0] = 999;
  frame(draw);
  EXPECT_TRUE(shows("Output +1536")) << shown;

  // A pad without the sensor, and player 2 gets no card.
  const SDL_JoystickID plain = rack.attach("Plain Pad");
  poll();
  give_pad(0, "Plain Pad", guid_of(plain).c_str(), static_cast<int>(plain));
  if (guid_of(plain) == guid_of(gyro)) model_->settings.pad_guid[0][0] = '\0';
  frame(draw);
  EXPECT_TRUE(shows("Selected controller has no gyro sensor")) << shown;
  EXPECT_TRUE(shows("Output +0 / 1536")) << shown;
  frame(card(cfg_card_motion, 1));
  EXPECT_EQ(window("cfg_motion"), nullptr);
}

class NesCards : public ConfigPage {
 protected:
  void SetUp() override {
    ConfigPage::SetUp();
    console("NINTENDO ENTERTAINMENT SYSTEM");
    info_.offer_zapper = 1;
    make();
    ASSERT_STREQ(model_->system_profile->id, "nes");
    mods_.add("kv.camera", "free_look", true, true);
    mods_.add("kv.camera", "second_look", true, true);
    model_->mod_provider = &mods_.p;
  }
  ScriptedMods mods_;
};

TEST_F(NesCards, CameraCardCapturesIntoTheCameraBindings) {
  auto draw = page();
  settle(draw);
  ASSERT_NE(window("cfg_camera"), nullptr);
  const auto keys = all(std::string(model_->camera_labels[2]) + "##key");
  ASSERT_FALSE(keys.empty()) << model_->camera_labels[2];
  EXPECT_TRUE(shows("Right stick left"));
  press(keys.front(), draw);
  EXPECT_TRUE(model_->camera_capture_active);
  EXPECT_EQ(model_->camera_capture_index, 2);
  EXPECT_NE(probe_.find("[ press a key... ]##key"), nullptr);
  EXPECT_TRUE(shows("Listening... (Esc cancels, Backspace unbinds)"));
  // The window loop hands the next key to the capture.
  SDL_Event ev{};
  ev.type = SDL_EVENT_KEY_DOWN;
  ev.key.scancode = SDL_SCANCODE_J;
  ev.key.key = SDLK_J;
  ev.key.down = true;
  launcher_capture_event(model_.get(), &ev, nullptr, 0);
  EXPECT_FALSE(model_->camera_capture_active);
  frame(draw);
  EXPECT_STREQ(model_->camera_labels[2], "J");
  EXPECT_NE(probe_.find("J##key"), nullptr);
  EXPECT_FALSE(shows("Listening..."));
  ASSERT_TRUE(press("Reset Camera Bindings", draw));
  EXPECT_STRNE(model_->camera_labels[2], "J");

  // Only for player 1, and only while a camera feature is enabled.
  model_->config_player = 1;
  settle(draw);
  EXPECT_EQ(window("cfg_camera"), nullptr);
  model_->config_player = 0;
  for (auto &f : mods_.features) f.record.enabled = 0;
  settle(draw);
  EXPECT_EQ(window("cfg_camera"), nullptr);
  mods_.features[1].record.enabled = 1;
  mods_.features[1].record.reserved = 0;
  settle(draw);
  EXPECT_EQ(window("cfg_camera"), nullptr) << "enabled, but without the camera flag";
}

TEST_F(NesCards, ZapperCardTogglesTheLightGunFlags) {
  auto draw = page();
  settle(draw);
  ASSERT_NE(window("cfg_zapper"), nullptr);
  EXPECT_TRUE(shows("ZAPPER (LIGHT GUN)"));
  const bool mouse = model_->zapper_mouse_flag != 0, crosshair = model_->zapper_crosshair_flag != 0;
  ASSERT_TRUE(press("Mouse acts as the Zapper", draw));
  EXPECT_NE(model_->zapper_mouse_flag != 0, mouse);
  EXPECT_EQ(model_->zapper_crosshair_flag != 0, crosshair);
  ASSERT_TRUE(press("Show crosshair (hides the OS cursor)", draw));
  EXPECT_NE(model_->zapper_crosshair_flag != 0, crosshair);
  info_.offer_zapper = 0;
  make();
  settle(draw);
  EXPECT_EQ(window("cfg_zapper"), nullptr);
}

// --- Pad profiles of the other consoles ---

TEST_F(ConfigPage, SnesProfileButtonsWriteTheControllerSection) {
  console("SUPER NINTENDO");
  make();
  ASSERT_STREQ(model_->system_profile->id, "snes");
  auto draw = card(cfg_card_source);
  frame(draw);
  for (const char *label : {"Save Profile", "Rename", "Delete Profile"}) {
    ASSERT_NE(probe_.find(label), nullptr) << label;
    EXPECT_TRUE(probe_.find(label)->disabled) << "no pad: " << label;
  }
  give_pad(0, "Test Pad");
  model_->settings.deadzone_pct[0] = 30;
  frame(draw);
  EXPECT_FLOAT_EQ(probe_.find("Delete Profile")->bb.GetWidth(), 130.f);
  ASSERT_TRUE(press("Save Profile", draw));
  const std::string section = std::string("[Controller.") + kGuid + "]\n";
  EXPECT_NE(slurp(path("config.ini")).find(section), std::string::npos) << slurp(path("config.ini"));
  EXPECT_NE(slurp(path("config.ini")).find("Deadzone = 30\nName = Test Pad\n"), std::string::npos);
  ASSERT_TRUE(press("Rename", draw));
  ASSERT_NE(window("Rename Controller"), nullptr);
  EXPECT_TRUE(shows("Display name for this controller:"));
  frame(draw);
  key(ImGuiKey_A, draw, true);
  type("Couch Pad", draw);
  ASSERT_TRUE(press("OK", draw));
  EXPECT_NE(slurp(path("config.ini")).find("Name = Couch Pad\nNameCustom = 1\n"), std::string::npos)
      << slurp(path("config.ini"));
  EXPECT_STREQ(model_->pad_names[0], "Couch Pad");
  ASSERT_TRUE(press("Delete Profile", draw));
  EXPECT_NE(slurp(path("config.ini")).find(section + "Controls = \n"), std::string::npos) << slurp(path("config.ini"));
  EXPECT_EQ(model_->settings.source[0], LAUNCHER_SOURCE_GAMEPAD) << "the mapping in use stays";
}

TEST_F(ConfigPage, N64ProfileButtonsWriteThePadStoreAndTheNoteLasts2500Ms) {
  console("NINTENDO 64");
  info_.pak_port_count = 2;
  make();
  ASSERT_STREQ(model_->system_profile->id, "n64");
  give_pad(0, "Test Pad");
  auto draw = card(cfg_card_source);
  frame(draw);
  ASSERT_TRUE(press("Save Profile", draw));
  EXPECT_EQ(tui_n64_pad_binds_known_count(path("input.ini").c_str()), 1);
  EXPECT_TRUE(shows("Input Profile Saved!"));
  // The note reads the GUI clock: advance it instead of waiting.
  ImGuiIO &io = ImGui::GetIO();
  io.DeltaTime = 2.3f;
  frame(draw);
  io.DeltaTime = 1.f / 60.f;
  frame(draw);
  EXPECT_TRUE(shows("Input Profile Saved!")) << "before 2.5 s";
  io.DeltaTime = 0.3f;
  frame(draw);
  io.DeltaTime = 1.f / 60.f;
  frame(draw);
  EXPECT_FALSE(shows("Input Profile Saved!")) << "after 2.5 s";
  ASSERT_TRUE(press("Rename Gamepad", draw));
  ASSERT_NE(window("Rename Gamepad"), nullptr);
  frame(draw);
  key(ImGuiKey_A, draw, true);
  type("Blue Pad", draw);
  key(ImGuiKey_Enter, draw);
  EXPECT_STREQ(model_->pad_names[0], "Blue Pad");
  ASSERT_TRUE(press("Delete Gamepad", draw));
  EXPECT_EQ(tui_n64_pad_binds_known_count(path("input.ini").c_str()), 0);
  EXPECT_EQ(model_->settings.source[0], LAUNCHER_SOURCE_KEYBOARD);
  // The N64 has controller paks: their card for the ports' players.
  frame(card(cfg_card_pak, 0));
  EXPECT_NE(window("cfg_pak"), nullptr);
  frame(card(cfg_card_pak, 5));
  EXPECT_EQ(window("cfg_pak"), nullptr);
}

}  // namespace
