// The Transfer Pak widgets in process over the N64 profile (the model's
// console with pak ports): the "tpak" panel's columns, a card's cartridge
// and battery-save lines with their pictures, Remove, the pak combo, and the
// pickers through the built-in browser.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "gui_probe.h"
#include "launcher/launcher_cards.h"
#include "launcher/launcher_controller.h"
#include "launcher/launcher_look.h"
#include "launcher/launcher_panels.h"
#include "launcher/launcher_pickers.h"
#include "launcher/launcher_platform.h"
#include "launcher_test_util.h"

namespace {

using namespace launcher_test;

// The host's cartridge check: files named "*read*" are described, others not.
struct Inspect {
  static inline int calls = 0;
  static inline const char *id = "APSE";
  static int run(const char *rom, const char *, void *out) {
    ++calls;
    if (!std::strstr(rom, "read")) return 0;
    LauncherPakInfo info{};
    std::snprintf(info.title, sizeof info.title, "%s", "POKEMON YELLOW");
    std::snprintf(info.save_summary, sizeof info.save_summary, "%s", "Save 32 KB");
    std::snprintf(info.cart_id, sizeof info.cart_id, "%s", id);
    info.picture_kind = 2;
    std::memcpy(out, &info, sizeof info);
    return 1;
  }
};

constexpr uint32_t kPakPicture = 90, kCartPicture = 100;  // + kind

class PakPanel : public PanelPage {
 protected:
  void SetUp() override {
    PanelPage::SetUp();
    info_ = TarvicLauncherCGameInfo{};
    settings_ = TarvicLauncherCSettings{};
    info_.title = "Pak Title";
    info_.console_id = "n64";
    info_.max_players = 4;
    info_.pak_port_count = 4;
    info_.hide_controller_panel = 1;
    info_.pak_inspect = Inspect::run;
    model_ = init_model(&settings_, &info_);
    ASSERT_EQ(launcher_model_pak_ports(model_.get()), 4);
    ASSERT_EQ(th_metric(theme_, kThGapMedium), 16.0f);
    // The desktop dialog fails, so every pick goes to the built-in browser.
    launcher_set_process_runner(launcher_test::dialog_cannot_start);
    g_tpak = LauncherTexture{kPakPicture, 176, 224};
    for (uint32_t k = 0; k < 5; ++k) g_cart[k] = LauncherTexture{kCartPicture + k, 56, 56};
    Inspect::id = "APSE";
  }
  void TearDown() override {
    builtin_picker_finish(nullptr);
    launcher_set_process_runner(nullptr);
    g_picker = BuiltinPickerState{};
    g_tpak = LauncherTexture{};
    for (auto &c : g_cart) c = LauncherTexture{};
    PanelPage::TearDown();
  }
  // One frame of `draw` in an unpadded host window `width` wide; the texts.
  std::string frame(float width, const std::function<void()> &draw) {
    return host_frame(ImVec2(1600, 1000), ImVec2(width, 1000), false, draw);
  }
  // A card sizes itself to its content of the frame before, and its outer
  // child to the inner one's a frame later: each view is drawn three times.
  std::string settled(float width, const std::function<void()> &draw) {
    frame(width, draw);
    frame(width, draw);
    return frame(width, draw);
  }
  std::string panel(float width = 700.0f) {
    return settled(width, [&] { panel_tpak_draw(model_.get(), &theme_); });
  }
  std::string card(int port = 0, float width = 420.0f) {
    return settled(width + 40.0f, [&] { draw_pak_card(model_.get(), theme_, port, width); });
  }
  // The textures a card window drew with.
  std::set<uint32_t> pictures(const char *card_name) {
    std::set<uint32_t> ids;
    ImGuiWindow *w = window(card_name);
    if (!w) return ids;
    for (const ImDrawCmd &cmd : w->DrawList->CmdBuffer)
      if (cmd.ElemCount) ids.insert(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(cmd.TextureId)));
    return ids;
  }
  static bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }
};

TEST_F(PakPanel, PluggedPortsFillColumns) {
  EXPECT_EQ(avail_tpak(model_.get()), 0) << "nothing plugged";
  for (int p = 0; p < 3; ++p) launcher_model_toggle_tpak(model_.get(), p);
  EXPECT_EQ(avail_tpak(model_.get()), 1);

  // 700 px with the medium gap of 16: floor(716 / 316) = 2 columns.
  const std::string shown = panel(700.0f);
  ImGuiWindow *a = window("pak0"), *b = window("pak1"), *c = window("pak2");
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(window("pak3"), nullptr) << "port 4 is unplugged";
  EXPECT_FLOAT_EQ(a->Size.x, (700.0f - 16.0f) / 2.0f);
  EXPECT_FLOAT_EQ(b->Pos.x, a->Pos.x + a->Size.x + 16.0f);
  EXPECT_FLOAT_EQ(b->Pos.y, a->Pos.y);
  EXPECT_FLOAT_EQ(c->Pos.x, a->Pos.x);
  EXPECT_GE(c->Pos.y, a->Pos.y + a->Size.y + 16.0f) << "the third card starts a row below a gap";
  EXPECT_TRUE(has(shown, "PLAYER 1 - TRANSFER PAK")) << shown;
  EXPECT_TRUE(has(shown, "PLAYER 3 - TRANSFER PAK")) << shown;

  // 250 px: one full-width column; 1400 px: all three on one row.
  panel(250.0f);
  ASSERT_TRUE(window("pak0") && window("pak1"));
  EXPECT_FLOAT_EQ(window("pak0")->Size.x, 250.0f);
  EXPECT_GT(window("pak1")->Pos.y, window("pak0")->Pos.y);
  panel(1400.0f);
  EXPECT_FLOAT_EQ(window("pak2")->Pos.y, window("pak0")->Pos.y);
  EXPECT_FLOAT_EQ(window("pak0")->Size.x, (1400.0f - 2 * 16.0f) / 3.0f) << "at most as many columns as cards";

  // The panel is the dashboard's only where the title takes the controller
  // panel off it; the PS1 profile has no pak ports.
  model_->hide_controller_panel = 0;
  EXPECT_EQ(avail_tpak(model_.get()), 0);
  TarvicLauncherCSettings ps = psx_settings();
  TarvicLauncherCGameInfo pg = psx_info();
  pg.hide_controller_panel = 1;
  Model psx = init_model(&ps, &pg);
  psx->settings.tpak_enabled[0] = 1;
  EXPECT_EQ(launcher_model_pak_ports(psx.get()), 0);
  EXPECT_EQ(avail_tpak(psx.get()), 0) << "the PS1 port gives no pak port count";
}

TEST_F(PakPanel, CartridgeLinesAndPictures) {
  struct Case {
    const char *name;
    const char *rom;
    const char *cart_id;
    std::vector<std::string> lines;
    uint32_t cart_picture;
  } cases[] = {
      {"empty pak", "", "APSE", {"Empty", "No cartridge", "Insert cartridge..."}, kCartPicture},
      {"unread cartridge", "/carts/blue.gb", "APSE", {"blue.gb", "No save data", "Change cartridge...", "Remove"},
       kCartPicture},
      {"backslash folders", "C:\\carts\\gold.gbc", "APSE", {"gold.gbc", "No save data"}, kCartPicture},
      {"described cartridge", "/carts/read_yellow.gbc", "APSE",
       {"POKEMON YELLOW", "Save 32 KB  \xC2\xB7  ID APSE", "Battery save", "Default (runtime chooses)"},
       kCartPicture + 2},
      {"no cartridge id", "/carts/read_yellow.gbc", "", {"POKEMON YELLOW", "Save 32 KB"}, kCartPicture + 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Inspect::id = c.cart_id;
    launcher_model_clear_tpak(model_.get(), 0);
    model_->settings.tpak_enabled[0] = 1;
    if (*c.rom) launcher_model_set_tpak_rom(model_.get(), 0, c.rom);
    const std::string shown = card();
    for (const std::string &line : c.lines) EXPECT_TRUE(has(shown, line)) << line << "\n" << shown;
    if (std::string(c.name) == "no cartridge id") {
      EXPECT_FALSE(has(shown, "ID ")) << shown;
    }
    if (!*c.rom) {
      EXPECT_EQ(probe_.find("Remove"), nullptr);
      EXPECT_FALSE(has(shown, "Battery save")) << shown;
    }
    const std::set<uint32_t> drawn = pictures("pak0");
    EXPECT_TRUE(drawn.count(kPakPicture)) << "the Transfer Pak picture";
    EXPECT_TRUE(drawn.count(c.cart_picture)) << c.cart_picture;
    EXPECT_EQ(drawn.count(kCartPicture + 2), c.cart_picture == kCartPicture + 2 ? 1u : 0u);
  }

  // A picture kind outside 1..4 shows the empty cartridge.
  Inspect::id = "APSE";
  launcher_model_set_tpak_rom(model_.get(), 0, "/carts/read_it.gb");
  reinterpret_cast<LauncherPakInfo *>(model_->pak_info[0])->picture_kind = 9;
  card();
  EXPECT_TRUE(pictures("pak0").count(kCartPicture));

  // Missing pictures leave their space: the lines stay where they were.
  card();
  const float with = probe_.find("Change cartridge...")->bb.Min.x;
  g_tpak = LauncherTexture{};
  for (auto &p : g_cart) p = LauncherTexture{};
  card();
  EXPECT_FLOAT_EQ(probe_.find("Change cartridge...")->bb.Min.x, with);
  EXPECT_TRUE(pictures("pak0").count(kPakPicture) == 0);
}

TEST_F(PakPanel, LongNamesShowTheirTail) {
  const std::string name = "a_really_long_cartridge_file_name_from_a_deep_folder_of_dumps_final_v2.gb";
  const std::string save = std::string(40, 's') + "_battery_backup.srm";
  launcher_model_set_tpak_rom(model_.get(), 0, ("/home/player/roms/" + name).c_str());
  launcher_model_set_tpak_save(model_.get(), 0, ("/home/player/saves/" + save).c_str());
  const std::string shown = card(0, 320.0f);
  EXPECT_FALSE(has(shown, name)) << shown;
  EXPECT_FALSE(has(shown, save)) << shown;
  // The lines that begin with "…": the cartridge's and the save's names,
  // each a tail of the whole name.
  const std::string ellipsis = "\xE2\x80\xA6";
  std::vector<std::string> shortened;
  for (size_t from = 0; from <= shown.size();) {
    size_t end = shown.find('\n', from);
    if (end == std::string::npos) end = shown.size();
    std::string line = shown.substr(from, end - from);
    while (!line.empty() && line[0] == ' ') line.erase(0, 1);
    if (line.rfind(ellipsis, 0) == 0) shortened.push_back(line.substr(ellipsis.size()));
    from = end + 1;
  }
  ASSERT_EQ(shortened.size(), 2u) << shown;
  for (size_t i = 0; i < 2; ++i) {
    const std::string &whole = i == 0 ? name : save;
    const std::string &tail = shortened[i];
    ASSERT_GT(tail.size(), 8u) << tail;
    ASSERT_LT(tail.size(), whole.size());
    EXPECT_EQ(whole.compare(whole.size() - tail.size(), tail.size(), tail), 0) << tail;
  }
  // A short name is shown whole.
  launcher_model_set_tpak_rom(model_.get(), 0, "/home/player/roms/a_really_long_path_of_folders/tetris.gb");
  EXPECT_TRUE(has(card(0, 320.0f), "tetris.gb"));
  EXPECT_FALSE(has(card(0, 320.0f), ellipsis + "tetris.gb"));
}

TEST_F(PakPanel, RemoveKeepsThePakPlugged) {
  for (int start : {1, 0}) {
    SCOPED_TRACE(start);
    launcher_model_set_tpak_rom(model_.get(), 0, "/carts/read_red.gb");
    launcher_model_set_tpak_save(model_.get(), 0, "/saves/red.srm");
    model_->settings.tpak_enabled[0] = start;  // forced on, or automatic with a cartridge
    ASSERT_EQ(launcher_model_tpak_enabled(model_.get(), 0), 1);
    card();
    press_item(probe_, "Remove", [&] { card(); });
    EXPECT_STREQ(model_->settings.tpak_rom[0], "");
    EXPECT_STREQ(model_->settings.tpak_save[0], "");
    EXPECT_EQ(model_->pak_info_valid[0], 0);
    EXPECT_EQ(launcher_model_tpak_enabled(model_.get(), 0), 1);
    const std::string shown = card();
    EXPECT_TRUE(has(shown, "PLAYER 1 - TRANSFER PAK")) << shown;
    EXPECT_TRUE(has(shown, "Empty")) << shown;
    EXPECT_NE(probe_.find("Insert cartridge..."), nullptr);
  }
}

TEST_F(PakPanel, ComboPlugsAndUnplugs) {
  const auto picker = [&] { return frame(400.0f, [&] { pak_kind_picker(model_.get(), 0, 200.0f); }); };
  const auto open_combo = [&] {
    picker();
    const ImGuiID id = ImHashStr("##pakkind", 0, ImHashStr("pak", 0, ImHashStr("host")));
    const auto it = probe_.items.find(id);
    ASSERT_NE(it, probe_.items.end());
    press_at(it->second.bb.GetCenter(), picker);
    picker();
  };
  model_->settings.tpak_enabled[0] = 1;
  open_combo();
  press_item(probe_, "Transfer Pak", picker);
  EXPECT_EQ(model_->settings.tpak_enabled[0], 1) << "the current entry changes nothing";
  open_combo();
  press_item(probe_, "None", picker);
  EXPECT_EQ(launcher_model_tpak_enabled(model_.get(), 0), 0);
  std::string shown = card();
  EXPECT_TRUE(has(shown, "PLAYER 1 - NONE")) << shown;
  EXPECT_EQ(probe_.find("Insert cartridge..."), nullptr) << "no cartridge controls while unplugged";
  EXPECT_EQ(avail_tpak(model_.get()), 0);
  open_combo();
  press_item(probe_, "None", picker);
  EXPECT_EQ(launcher_model_tpak_enabled(model_.get(), 0), 0);
  open_combo();
  press_item(probe_, "Transfer Pak", picker);
  EXPECT_EQ(launcher_model_tpak_enabled(model_.get(), 0), 1);
  shown = card();
  EXPECT_TRUE(has(shown, "Empty")) << shown;
  EXPECT_NE(probe_.find("Insert cartridge..."), nullptr);
}

TEST_F(PakPanel, PickersChooseOrLeaveTheFiles) {
  model_->settings.tpak_enabled[0] = 1;
  card();
  press_item(probe_, "Insert cartridge...", [&] { card(); });
  ASSERT_TRUE(g_picker.open);
  EXPECT_STREQ(g_picker.title, "Select Game Boy cartridge");
  EXPECT_EQ(g_picker.patterns, (std::vector<std::string>{"*.gb", "*.gbc"}));
  EXPECT_EQ(g_picker.description, "Game Boy cartridge (.gb .gbc)");
  builtin_picker_finish("/carts/read_green.gb");
  EXPECT_STREQ(model_->settings.tpak_rom[0], "/carts/read_green.gb");
  EXPECT_EQ(model_->pak_info_valid[0], 1);

  // Cancelled pickers change nothing.
  const int calls = Inspect::calls;
  card();
  press_item(probe_, "Change cartridge...", [&] { card(); });
  ASSERT_TRUE(g_picker.open);
  builtin_picker_finish(nullptr);
  EXPECT_STREQ(model_->settings.tpak_rom[0], "/carts/read_green.gb");
  EXPECT_EQ(model_->pak_info_valid[0], 1);
  EXPECT_EQ(Inspect::calls, calls);
  card();
  press_item(probe_, "Browse save...", [&] { card(); });
  ASSERT_TRUE(g_picker.open);
  EXPECT_STREQ(g_picker.title, "Select battery save");
  EXPECT_EQ(g_picker.patterns, (std::vector<std::string>{"*.srm"}));
  EXPECT_EQ(g_picker.description, "Game Boy battery save (.srm)");
  builtin_picker_finish(nullptr);
  EXPECT_STREQ(model_->settings.tpak_save[0], "");
  EXPECT_EQ(Inspect::calls, calls);

  // A chosen save is kept and shown by its name; "Use default" empties it.
  card();
  press_item(probe_, "Browse save...", [&] { card(); });
  builtin_picker_finish("/saves/green.srm");
  EXPECT_STREQ(model_->settings.tpak_save[0], "/saves/green.srm");
  EXPECT_EQ(Inspect::calls, calls + 1) << "the cartridge is described again with its save";
  std::string shown = card();
  EXPECT_TRUE(has(shown, "green.srm")) << shown;
  EXPECT_FALSE(has(shown, "/saves/")) << shown;
  press_item(probe_, "Use default", [&] { card(); });
  EXPECT_STREQ(model_->settings.tpak_save[0], "");
  shown = card();
  EXPECT_TRUE(has(shown, "Default (runtime chooses)")) << shown;
}

}  // namespace
