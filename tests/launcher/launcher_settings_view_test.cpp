// The settings view in process: the PS1 tab bar entered on "General" every
// time, the Hotkeys tab holding the hotkeys panel, and the other consoles'
// panels in one or two columns.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bindings_fixture.h"
#include "gui_probe.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_panels.h"

namespace {

using namespace launcher_test;

class SettingsView : public PanelPage {
 protected:
  void SetUp() override {
    forget_binding_stores();
    PanelPage::SetUp();
    launcher_binds_load(model_.get(), (scratch_.dir / "config.ini").c_str(), (scratch_.dir / "keybinds.ini").c_str());
  }
  void TearDown() override {
    PanelPage::TearDown();
    forget_binding_stores();
  }
  std::string view_frame(float width) {
    return host_frame(ImVec2(1400, 1400), ImVec2(width, 1400), false,
                      [&] { draw_settings(model_.get(), theme_); });
  }
  // The selected tab's label of the settings tab bar drawn last frame.
  std::string selected_tab() {
    for (int i = 0; i < ctx_->TabBars.GetMapSize(); ++i) {
      ImGuiTabBar *bar = ctx_->TabBars.TryGetMapData(i);
      if (!bar || bar->CurrFrameVisible != ctx_->FrameCount) continue;
      if (ImGuiTabItem *tab = ImGui::TabBarFindTabByID(bar, bar->SelectedTabId)) return ImGui::TabBarGetTabName(bar, tab);
    }
    return {};
  }
  // A frame of the home view (the settings view is not drawn).
  void away() {
    host_frame(ImVec2(1400, 1400), ImVec2(900, 1400), false, [] {});
  }
  Scratch scratch_;
};

TEST_F(SettingsView, Ps1EntersOnGeneralAndKeepsTheTabWhileShown) {
  view_frame(900);
  view_frame(900);
  EXPECT_EQ(selected_tab(), "General");
  for (const char *tab : {"General", "Display", "Hotkeys"}) EXPECT_NE(probe_.find(tab), nullptr) << tab;
  EXPECT_EQ(window("hotkeys"), nullptr);

  press_item(probe_, "Hotkeys", [&] { view_frame(900); });
  view_frame(900);
  EXPECT_EQ(selected_tab(), "Hotkeys");
  ASSERT_NE(window("hotkeys"), nullptr);
  EXPECT_EQ(window("hotkeys")->Size.x, 3 * 300.f + 26.f);  // the PS1 region at 900 px
  for (int i = 0; i < 3; ++i) view_frame(900);
  EXPECT_EQ(selected_tab(), "Hotkeys");

  // Leaving the view and coming back starts on "General" again.
  away();
  view_frame(900);
  view_frame(900);
  EXPECT_EQ(selected_tab(), "General");
  EXPECT_EQ(window("hotkeys"), nullptr);

  press_item(probe_, "Display", [&] { view_frame(900); });
  view_frame(900);
  EXPECT_EQ(selected_tab(), "Display");
}

class OtherConsoleSettings : public SettingsView {
 protected:
  void SetUp() override {
    SettingsView::SetUp();
    // A cartridge console with a settings list (the profiles' own lists are
    // empty for them): video, audio, the solar sensor and the hotkeys.
    profile_ = *launcher_system_profile_by_id("snes");
    profile_.settings_panels = kPanels;
    profile_.settings_panel_count = 4;
    model_->system_profile = &profile_;
    model_->offer_solar = 1;
  }
  static constexpr const char *kPanels[] = {"video", "audio", "solar", "hotkeys", nullptr};
  LauncherSystemProfile profile_{};
};

TEST_F(OtherConsoleSettings, WideWindowsUseTwoColumnsNarrowOnesOne) {
  model_->settings_file_supported = 1;
  const float gap = th_metric(theme_, kThGapMedium);
  // Two columns once the half width holds the widest row.
  float needed = 0;
  host_frame(ImVec2(100, 100), ImVec2(100, 100), false,
             [&] { needed = ImGui::CalcTextSize("Affine background smoothing").x + 150.f + 3.f * gap; });
  const float two_from = 2.f * needed + gap;
  for (const float width : {two_from + 40.f, two_from - 40.f}) {
    SCOPED_TRACE(width);
    const bool two = width >= two_from;
    view_frame(width);
    const std::string text = view_frame(width);
    EXPECT_EQ(g_settings_two_col, two);
    EXPECT_NE(text.find("Changes are saved when you press Play or close the launcher."), std::string::npos);
    // In two columns the solar panel sits in its right-column child; in one
    // it is drawn inline.
    ImGuiWindow *l = window("set_l"), *solar = window(two ? "set_r_solar" : "host/solar"), *hk = window("hotkeys");
    ImGuiWindow *audio = nullptr;
    for (ImGuiWindow *w : ctx_->Windows)
      if (w->Active && std::strstr(w->Name, "set_r_") && !std::strstr(w->Name, "set_r_solar")) audio = w;
    ASSERT_NE(l, nullptr);
    ASSERT_NE(audio, nullptr);
    ASSERT_NE(solar, nullptr);
    ASSERT_NE(hk, nullptr);
    if (two) {
      EXPECT_EQ(audio->Pos.y, l->Pos.y);
      EXPECT_GT(audio->Pos.x, l->Pos.x + l->Size.x);
      EXPECT_EQ(solar->Pos.x, audio->Pos.x);
      EXPECT_GE(solar->Pos.y, audio->Pos.y + audio->Size.y);
    } else {
      EXPECT_EQ(audio->Pos.x, l->Pos.x);
      EXPECT_GE(audio->Pos.y, l->Pos.y + l->Size.y);
      EXPECT_EQ(l->Size.x, width);
    }
    // The hotkeys panel last, full width, below both columns.
    EXPECT_EQ(hk->Size.x, width);
    EXPECT_GE(hk->Pos.y, solar->Pos.y + solar->Size.y);
    EXPECT_GE(hk->Pos.y, l->Pos.y + l->Size.y);
  }
}

TEST_F(OtherConsoleSettings, PanelsLeftOutWhenNotListedOrNotOffered) {
  model_->offer_solar = 0;
  static constexpr const char *kVideoOnly[] = {"video", "solar", nullptr};
  profile_.settings_panels = kVideoOnly;
  profile_.settings_panel_count = 2;
  view_frame(1200);
  const std::string text = view_frame(1200);
  EXPECT_EQ(window("solar"), nullptr);
  EXPECT_EQ(window("hotkeys"), nullptr);
  EXPECT_NE(window("disp"), nullptr);
  EXPECT_EQ(window("audio"), nullptr);
  EXPECT_EQ(text.find("Changes are saved"), std::string::npos);  // the host saves them
  // A profile without a list draws no panel and does not fail.
  profile_.settings_panels = nullptr;
  profile_.settings_panel_count = 0;
  view_frame(1200);
  EXPECT_EQ(window("disp"), nullptr);
}

}  // namespace

namespace {

using namespace launcher_test;

TEST_F(SettingsView, RouterReachesHotkeysAndResetWritesTheDefaults) {
  // The whole road through the page router at 1280 x 800: Settings in the
  // header, the Hotkeys tab, then "Reset hotkeys to defaults" writing the
  // PS1 defaults into the temp config.ini.
  scratch_.file("config.ini", "[KeyMap]\nFullscreen = F2\nQuickSave = F4\n");
  reload_hotkey_display(model_.get());
  ASSERT_STREQ(model_->hotkey_texts[0], "F2");
  auto frame = [&] { ui_frame(model_.get(), 1280, 800); };
  frame();
  press_item(probe_, "Settings", frame);
  ASSERT_EQ(model_->view, 1);
  frame();
  press_item(probe_, "Hotkeys", frame);
  frame();
  EXPECT_EQ(selected_tab(), "Hotkeys");
  press_item(probe_, "Reset hotkeys to defaults", frame);
  const std::string ini = slurp((scratch_.dir / "config.ini").string());
  EXPECT_NE(ini.find("Fullscreen = F11,Alt+Return,Ctrl+F\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("QuickSave = F5\n"), std::string::npos) << ini;
  EXPECT_STREQ(model_->hotkey_texts[0], "F11,Alt+Return,Ctrl+F");
}

}  // namespace
