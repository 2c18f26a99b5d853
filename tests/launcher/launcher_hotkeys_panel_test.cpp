// The hotkeys and solar-sensor panels in process over a temp config.ini: the
// PS1 layout's columns and region, chips per binding, duplicate marks in
// both layouts, capture through the routing into the clicked slot, "+" and
// "-", the reset button, and the solar panel's rows.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bindings_fixture.h"
#include "gui_probe.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_capture.h"
#include "launcher/launcher_hotkeys_panel.h"
#include "launcher/launcher_panels.h"

namespace {

using namespace launcher_test;

// One hotkey cell as drawn: its chips, "+" and "-".
struct Cell {
  std::vector<Probe::Item> chips;
  Probe::Item add, del;
};

class HotkeysPanel : public PanelPage {
 protected:
  void SetUp() override {
    forget_binding_stores();
    PanelPage::SetUp();
    config_ = (scratch_.dir / "config.ini").string();
    // The other consoles' shared keyboard file lives in the working directory.
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(scratch_.dir);
  }
  void TearDown() override {
    std::filesystem::current_path(old_cwd_);
    PanelPage::TearDown();
    forget_binding_stores();
  }
  // Starts the model over for a console with a [KeyMap] text.
  void load(const std::string &keymap, const char *console = "PLAYSTATION") {
    if (!keymap.empty()) scratch_.file("config.ini", "[KeyMap]\n" + keymap);
    info_.console_name = console;
    model_ = init_model(&settings_, &info_);
    launcher_binds_load(model_.get(), config_.c_str(), (scratch_.dir / "keybinds.ini").c_str());
  }
  // Two frames (a new region sizes itself in the first) of the panel in a
  // host window `width` wide; the texts of the second.
  std::string frame(float width = 599) {
    auto draw = [&] { panel_hotkeys_draw(model_.get(), &theme_); };
    host_frame(ImVec2(1400, 1400), ImVec2(width, 1400), false, draw);
    return host_frame(ImVec2(1400, 1400), ImVec2(width, 1400), false, draw);
  }
  // The cells of the last frame in drawing order (the n-th shown hotkey).
  std::vector<Cell> cells() {
    std::vector<Cell> out;
    Cell cur;
    for (uint32_t id : probe_.order) {
      const Probe::Item &item = probe_.items[id];
      if (item.label == "##centered") cur.chips.push_back(item);
      else if (item.label == "+") cur.add = item;
      else if (item.label == "-") {
        cur.del = item;
        out.push_back(cur);
        cur = Cell();
      }
    }
    return out;
  }
  // The cell of hotkey h in the PS1 layout.
  Cell cell(int h) {
    const uint32_t mask = hotkey_panel_mask(model_.get());
    int index = 0;
    for (int i = 0; i < h; ++i) index += (mask >> i) & 1;
    const std::vector<Cell> all = cells();
    EXPECT_LT(index, static_cast<int>(all.size()));
    return index < static_cast<int>(all.size()) ? all[index] : Cell();
  }
  // Whether text of the warning colour is drawn inside a rectangle.
  bool warning_text_in(const ImRect &r) {
    const ImU32 warning = th_u32(theme_, kThWarning);
    ImGuiWindow *w = window("hotkeys");
    if (!w) return false;
    for (const ImDrawVert &v : w->DrawList->VtxBuffer)
      if (v.col == warning && r.Contains(v.pos)) return true;
    return false;
  }
  // The tooltip a hover over a point shows, without white space (two
  // frames: hover, then the tooltip); the pointer then leaves.
  std::string hover_tip(ImVec2 at) {
    ImGui::GetIO().AddMousePosEvent(at.x, at.y);
    frame();
    frame();
    std::string tip = tooltip_glyph_text(ctx_);
    ImGui::GetIO().AddMousePosEvent(-100.f, -100.f);
    frame();
    return tip;
  }
  static std::string squeezed(const std::string &text) {
    std::string out;
    for (char c : text)
      if (c != ' ') out += c;
    return out;
  }
  bool tip_shows(ImVec2 at, const std::string &text) { return hover_tip(at).find(squeezed(text)) != std::string::npos; }
  int table_columns(const char *window_part) {
    ImGuiWindow *w = window(window_part);
    for (int i = 0; i < ctx_->Tables.GetMapSize(); ++i) {
      ImGuiTable *t = ctx_->Tables.TryGetMapData(i);
      if (t && t->OuterWindow == w && t->LastFrameActive == ctx_->FrameCount) return t->ColumnsCount;
    }
    return 0;
  }
  // A press on an item; the pointer then leaves.
  void click(const Probe::Item &item) {
    press_at(item.bb.GetCenter(), [&] { frame(); });
    ImGui::GetIO().AddMousePosEvent(-100.f, -100.f);
    frame();
  }
  void key(SDL_Keycode code, SDL_Scancode scancode, SDL_Keymod mods) {
    SDL_Event e{};
    e.type = SDL_EVENT_KEY_DOWN;
    e.key.key = code;
    e.key.scancode = scancode;
    e.key.mod = mods;
    e.key.down = true;
    launcher_capture_event(model_.get(), &e, nullptr, 0);
  }

  Scratch scratch_;
  std::filesystem::path old_cwd_;
  std::string config_;
};

TEST_F(HotkeysPanel, Ps1ColumnsAndRegionFollowTheWidth) {
  load("");
  const struct {
    float width;
    int columns;
    float region;
  } cases[] = {{650, 2, 626}, {599, 1, 326}, {600, 2, 626}, {899, 2, 626}, {900, 3, 926}, {1400, 3, 926}};
  for (const auto &c : cases) {
    frame(c.width);
    ImGuiWindow *w = window("hotkeys");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->Size.x, c.region) << c.width;
    EXPECT_EQ(table_columns("hotkeys"), c.columns) << c.width;
    // Even columns of about 300 pixels whatever their cells hold: the
    // first row's cells start one column apart (Fullscreen's three chips
    // fill its cell, Fast-forward's one does not).
    const std::vector<Cell> all = cells();
    ASSERT_GE(all.size(), 3u);
    const float column = (c.region - 24.f) / static_cast<float>(c.columns);
    for (int col = 1; col < c.columns; ++col)
      EXPECT_NEAR(all[col].chips[0].bb.Min.x - all[0].chips[0].bb.Min.x, col * column, 1.f)
          << c.width << " column " << col;
    for (int col = 0; col < c.columns; ++col)
      EXPECT_LE(all[col].del.bb.Max.x, all[0].chips[0].bb.Min.x + (col + 1) * column + 0.5f) << c.width << " column " << col;
  }
  // Eighteen PS1 hotkeys, no solar and no "Open launcher" for this title.
  EXPECT_EQ(hotkey_panel_mask(model_.get()), 0x7FFC391u);
  EXPECT_EQ(cells().size(), 18u);
}

TEST_F(HotkeysPanel, OtherConsolesTakeTheWidthIn280PixelColumns) {
  load("", "SUPER NINTENDO");
  for (const auto &c : {std::pair{650.f, 2}, std::pair{559.f, 1}, std::pair{900.f, 3}}) {
    frame(c.first);
    ImGuiWindow *w = window("hotkeys");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->Size.x, c.first);
    EXPECT_EQ(table_columns("hotkeys"), c.second) << c.first;
  }
  // Every hotkey of the cartridge mask shows one 130-pixel button.
  int buttons = 0;
  for (uint32_t id : probe_.order)
    if (probe_.items[id].label == "##centered") {
      ++buttons;
      EXPECT_EQ(probe_.items[id].bb.GetWidth(), 130.f);
    }
  EXPECT_EQ(buttons, 27);
}

TEST_F(HotkeysPanel, ChipsFollowTheBindingCount) {
  const struct {
    const char *keymap;
    size_t chips;
    float chip_width;
    bool add_enabled, del_enabled;
    const char *first;
  } cases[] = {
      {"Turbo = None\n", 1, 150, true, false, "(unbound)"},
      {"Turbo = (unbound)\n", 1, 150, true, false, "(unbound)"},
      {"Turbo = \n", 1, 150, true, false, "(unbound)"},
      {"Turbo = Tab\n", 1, 150, true, false, "Tab"},
      {"Turbo = Tab,F2\n", 2, 104, true, true, "Tab"},
      {"Turbo = Tab,F2,F3\n", 3, (240.f - 8.f) / 3.f, true, true, "Tab"},
      {"Turbo = Tab,F2,F3,F4\n", 4, 57, false, true, "Tab"},
      // Ten chords: four chips, nothing more.
      {"Turbo = A,B,C,D,E,G,H,I,J,K\n", 4, 57, false, true, "A"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.keymap);
    load(c.keymap);
    const std::string text = frame();
    const Cell fast = cell(kFastForward);
    ASSERT_EQ(fast.chips.size(), c.chips);
    for (const Probe::Item &chip : fast.chips) EXPECT_FLOAT_EQ(chip.bb.GetWidth(), c.chip_width);
    EXPECT_EQ(fast.add.disabled, !c.add_enabled);
    EXPECT_EQ(fast.del.disabled, !c.del_enabled);
    EXPECT_NE(text.find(std::string("Fast-forward\n[ ") + c.first + " ]"), std::string::npos) << text;
  }
}

TEST_F(HotkeysPanel, DisabledGlyphsExplainThemselves) {
  load("Turbo = Tab,F2,F3,F4\nRewind = F8\n");
  frame();
  EXPECT_TRUE(tip_shows(cell(kFastForward).add.bb.GetCenter(), "Up to four keys for this action."));
  EXPECT_TRUE(tip_shows(cell(kRewind).del.bb.GetCenter(), "The default binding can only be changed, not removed."));
  EXPECT_EQ(hover_tip(cell(kRewind).add.bb.GetCenter()), "");  // an enabled "+" explains nothing
}

TEST_F(HotkeysPanel, Ps1SharedChordIsMarkedInBothNamingTheHighestOther) {
  // F5 on Rewind, Quick save and Quick load; "Foo" (no such key) on two
  // hotkeys is never a duplicate.
  load("Rewind = F8,f5\nQuickLoad = F5\nScanlines = Foo\nReplayRecord = Foo\n");
  frame();
  const struct {
    int hotkey;
    int chip;
    const char *named;
  } marked[] = {{kRewind, 1, "Quick load"}, {kQuickSave, 0, "Quick load"}, {kQuickLoad, 0, "Quick save"}};
  for (const auto &c : marked) {
    frame();
    const Probe::Item chip = cell(c.hotkey).chips[c.chip];
    EXPECT_TRUE(warning_text_in(chip.bb)) << c.hotkey;
    EXPECT_TRUE(tip_shows(chip.bb.GetCenter(), std::string("Also assigned to ") + c.named)) << c.hotkey;
  }
  frame();
  EXPECT_FALSE(warning_text_in(cell(kRewind).chips[0].bb));  // F8 is Rewind's alone
  for (int h : {20, 21}) {
    frame();
    const Probe::Item chip = cell(h).chips[0];
    EXPECT_FALSE(warning_text_in(chip.bb)) << h;
    EXPECT_EQ(hover_tip(chip.bb.GetCenter()), "") << h;
  }
}

TEST_F(HotkeysPanel, OtherLayoutNamesTheLowestHotkeyWithTheSameText) {
  load("Reset = F5\nQuickLoad = F5\nScanlines = Foo\nReplayRecord = Foo\n", "SUPER NINTENDO");
  frame();
  // The buttons in drawing order are hotkeys 0..26.
  auto button = [&](int h) {
    std::vector<Probe::Item> all;
    for (uint32_t id : probe_.order)
      if (probe_.items[id].label == "##centered") all.push_back(probe_.items[id]);
    return all.at(static_cast<size_t>(h));
  };
  const struct {
    int hotkey;
    const char *named;
  } marked[] = {{1, "Quick save"}, {kQuickSave, "Reset"}, {kQuickLoad, "Reset"}};
  for (const auto &c : marked) {
    frame();
    EXPECT_TRUE(warning_text_in(button(c.hotkey).bb)) << c.hotkey;
    EXPECT_TRUE(tip_shows(button(c.hotkey).bb.GetCenter(), std::string("Also assigned to ") + c.named)) << c.hotkey;
  }
  frame();
  // "(unbound)" twice (hotkeys 5 and 6) and "Foo" twice are not duplicates.
  for (int h : {5, 6, 20, 21}) EXPECT_FALSE(warning_text_in(button(h).bb)) << h;
}

TEST_F(HotkeysPanel, CaptureFillsTheClickedSlotAndMinusEndsIt) {
  load("");
  frame();
  // The second chip of Fullscreen ("Alt+Return"), then Ctrl+F6 through the
  // capture routing with the Ctrl modifier the key event carries.
  click(cell(kFullscreen).chips[1]);
  ASSERT_TRUE(model_->hotkey_capture_active);
  EXPECT_EQ(model_->hotkey_capture_index, kFullscreen);
  EXPECT_EQ(model_->hotkey_capture_slot, 1);
  const std::string text = frame();
  EXPECT_NE(text.find("Fullscreen\n[ F11 ] [ [ press... ] ] [ Ctrl+F ]"), std::string::npos) << text;
  key(SDLK_F6, SDL_SCANCODE_F6, SDL_KMOD_LCTRL);
  EXPECT_FALSE(model_->hotkey_capture_active);
  EXPECT_STREQ(model_->hotkey_texts[kFullscreen], "F11,Ctrl+F6,Ctrl+F");
  EXPECT_NE(slurp(config_).find("Fullscreen = F11,Ctrl+F6,Ctrl+F\n"), std::string::npos) << slurp(config_);

  // "+" adds a fourth key in slot 3.
  frame();
  click(cell(kFullscreen).add);
  EXPECT_EQ(model_->hotkey_capture_slot, 3);
  key(SDLK_F2, SDL_SCANCODE_F2, SDL_KMOD_NONE);
  EXPECT_STREQ(model_->hotkey_texts[kFullscreen], "F11,Ctrl+F6,Ctrl+F,F2");

  // A capture running, then "-": the last slot goes and the capture ends.
  frame();
  click(cell(kFullscreen).chips[0]);
  ASSERT_TRUE(model_->hotkey_capture_active);
  frame();
  click(cell(kFullscreen).del);
  EXPECT_FALSE(model_->hotkey_capture_active);
  EXPECT_STREQ(model_->hotkey_texts[kFullscreen], "F11,Ctrl+F6,Ctrl+F");
  EXPECT_NE(slurp(config_).find("Fullscreen = F11,Ctrl+F6,Ctrl+F\n"), std::string::npos);
}

TEST_F(HotkeysPanel, ResetWritesTheDefaultsOfTheShownHotkeys) {
  load("Fullscreen = F2\nReset = F3\n");
  frame();
  press_item(probe_, "Reset hotkeys to defaults", [&] { frame(); });
  const std::string ini = slurp(config_);
  EXPECT_NE(ini.find("Fullscreen = F11,Alt+Return,Ctrl+F\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("OpenLauncher = Ctrl+L,F10\n"), std::string::npos);
  EXPECT_NE(ini.find("Reset = F3\n"), std::string::npos);    // hotkey 1 is not a PS1 hotkey
  EXPECT_STREQ(model_->hotkey_texts[kFullscreen], "F11,Alt+Return,Ctrl+F");
}

TEST(HotkeyPanelSizes, ChipWidthsAndColumns) {
  EXPECT_EQ(hotkey_chip_width(0), 150.f);
  EXPECT_EQ(hotkey_chip_width(1), 150.f);
  EXPECT_EQ(hotkey_chip_width(2), 104.f);
  EXPECT_EQ(hotkey_chip_width(4), 57.f);
  EXPECT_EQ(hotkey_panel_columns(0), 1);
  EXPECT_EQ(hotkey_panel_columns(299), 1);
  EXPECT_EQ(hotkey_panel_columns(300), 1);
  EXPECT_EQ(hotkey_panel_columns(650), 2);
  EXPECT_EQ(hotkey_panel_columns(5000), 3);
  EXPECT_EQ(hotkey_panel_mask(nullptr), 0u);
}

// --- Solar sensor ---

class SolarPanel : public HotkeysPanel {
 protected:
  std::string solar_frame() {
    auto draw = [&] { panel_solar_draw(model_.get(), &theme_); };
    host_frame(ImVec2(1400, 1400), ImVec2(520, 1400), false, draw);
    return host_frame(ImVec2(1400, 1400), ImVec2(520, 1400), false, draw);
  }
  // A press on the item labelled so; the pointer then leaves (a tooltip
  // would end the next frame's text log).
  void press(const char *label) {
    press_item(probe_, label, [&] { solar_frame(); });
    ImGui::GetIO().AddMousePosEvent(-100.f, -100.f);
    solar_frame();
  }
  void type(const char *field, const char *text) {
    press(field);
    ImGui::GetIO().AddInputCharactersUTF8(text);
    solar_frame();
  }
};

TEST_F(SolarPanel, OfferedOnlyWhenTheTitleHasTheSensorAndAddsItsHotkeys) {
  load("");
  EXPECT_EQ(avail_solar(model_.get()), 0);
  EXPECT_EQ(avail_solar(nullptr), 0);
  info_.offer_solar = 1;
  info_.offer_open_launcher = 1;
  load("");
  EXPECT_EQ(avail_solar(model_.get()), 1);
  EXPECT_EQ(hotkey_panel_mask(model_.get()), 0x7FFC391u | 0x3800u | 0x10000u);
  const std::string text = frame();
  for (const char *name : {"Solar level up", "Solar level down", "Resume live solar", "Open launcher"})
    EXPECT_NE(text.find(name), std::string::npos) << name;
}

TEST_F(SolarPanel, LiveRowsFixedLevelAndTextEdits) {
  info_.offer_solar = 1;
  load("");
  std::string text = solar_frame();
  EXPECT_NE(text.find("(not set \xE2\x80\x94 sensor stays dark)"), std::string::npos) << text;
  EXPECT_NE(text.find("us"), std::string::npos);
  // An unset full sun reads 900 without being stored.
  EXPECT_NE(text.find("900 W/m\xC2\xB2"), std::string::npos) << text;
  EXPECT_EQ(model_->settings.solar_full_sun, 0);
  EXPECT_EQ(probe_.find("##solarlevel"), nullptr);

  // Postal code: Save stores the trimmed text; Cancel drops the edit.
  press("Edit");
  ASSERT_NE(probe_.find("##solarzip"), nullptr);
  type("##solarzip", " 90210 ");
  press("Save");
  EXPECT_STREQ(model_->settings.solar_zip, "90210");
  EXPECT_EQ(probe_.find("##solarzip"), nullptr);
  press("Edit");
  type("##solarzip", "77");
  press("Cancel");
  EXPECT_STREQ(model_->settings.solar_zip, "90210");
  EXPECT_EQ(probe_.find("##solarzip"), nullptr);
  // Country: Enter in the field stores it.
  press("Edit##cc");
  type("##solarcc", "de");
  ImGui::GetIO().AddKeyEvent(ImGuiKey_Enter, true);
  solar_frame();
  ImGui::GetIO().AddKeyEvent(ImGuiKey_Enter, false);
  solar_frame();
  EXPECT_STREQ(model_->settings.solar_country, "de");
  EXPECT_EQ(probe_.find("##solarcc"), nullptr);
  text = solar_frame();
  EXPECT_NE(text.find("90210"), std::string::npos);

  // "Fixed" shows the level slider from that frame on; the texts remain.
  press("Fixed");
  EXPECT_EQ(model_->settings.solar_source, 1);
  text = solar_frame();
  ASSERT_NE(probe_.find("##solarlevel"), nullptr);
  EXPECT_EQ(probe_.find("##solarfullsun"), nullptr);
  EXPECT_EQ(text.find("Postal code"), std::string::npos);
  EXPECT_NE(text.find("0 / 8"), std::string::npos) << text;
  EXPECT_STREQ(model_->settings.solar_zip, "90210");
  EXPECT_STREQ(model_->settings.solar_country, "de");
  EXPECT_NE(probe_.find("Fixed \xE2\x9C\x93"), nullptr);
  press("Live");
  EXPECT_EQ(model_->settings.solar_source, 0);
}

}  // namespace
