// The launcher's page router, PLAY, look and panel registry in process: an
// ImGui context without a renderer, input through ImGui's io, and a widget
// probe on the library's item hooks recording id, label and rectangle.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <SDL3/SDL.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>
#include <string>
#include <vector>

#include "core/outside_file.h"
#include "launcher/launcher_backend.h"
#include "launcher/launcher_emoji.h"
#include "launcher/launcher_look.h"
#include "launcher/launcher_media.h"
#include "launcher/launcher_mod_commit.h"
#include "launcher/launcher_panels.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_ui.h"
#include "gui_probe.h"
#include "launcher_fixture.h"
#include "ui_ingame/runtime_ui_imgui.h"

namespace {

using launcher_test::init_model;
using launcher_test::Model;
using launcher_test::psx_info;
using launcher_test::psx_settings;
using launcher_test::Scratch;

using launcher_test::Probe;

class LauncherPages : public launcher_test::PanelPage {
 protected:
  void frame(int width = 1280, int height = 800) { ui_frame(model_.get(), width, height); }
  void click_at(ImVec2 at, int width = 1280) {
    launcher_test::press_at(at, [&] { frame(width); });
  }
  // A disc the model takes as chosen and verified, without reading one.
  void chosen_verified_disc() {
    model_->rom_present = 1;
    std::snprintf(model_->size_text, sizeof model_->size_text, "%s", "1.2 MB");
    model_->disc_check.verdict = 1;
    model_->bios_ok = 1;
  }
};

// --- Panel registry ---

TEST(LauncherPanelRegistry, RowsLookupsAndAvailability) {
  int rows = 0;
  for (const LauncherPanelRow *row = launcher_panels_all(); row->name; ++row) ++rows;
  EXPECT_EQ(rows, 12);
  const LauncherPanelRow *hotkeys = launcher_panel_find("hotkeys");
  ASSERT_NE(hotkeys, nullptr);
  EXPECT_EQ(hotkeys - launcher_panels_all(), 10) << "the eleventh row";
  EXPECT_EQ(hotkeys->group, 1);
  EXPECT_EQ(hotkeys->slot, 2);
  EXPECT_EQ(launcher_panel_find("Hotkeys"), nullptr);
  EXPECT_EQ(launcher_panel_find(nullptr), nullptr);
  EXPECT_EQ(launcher_panel_find("nothing"), nullptr);
  struct Case {
    const char *name;
    int group, slot;
  } cases[] = {{"game", 0, 0},      {"controller", 0, 1}, {"identity", 0, 1}, {"save", 0, 2},
               {"tpak", 0, 1},      {"video", 1, 0},      {"audio", 1, 1},    {"input", 1, 1},
               {"system", 1, 1},    {"solar", 1, 1},      {"controller_config", 2, 2}};
  int index = 0;
  for (const Case &c : cases) {
    const LauncherPanelRow *row = launcher_panel_find(c.name);
    ASSERT_NE(row, nullptr) << c.name;
    EXPECT_EQ(row->group, c.group) << c.name;
    EXPECT_EQ(row->slot, c.slot) << c.name;
    EXPECT_NE(row->draw, nullptr) << c.name;
    if (index++ < 10) EXPECT_EQ(row - launcher_panels_all(), index - 1) << c.name;
  }
  EXPECT_FALSE(launcher_panel_available(nullptr, nullptr));
  EXPECT_TRUE(launcher_panel_available(launcher_panel_find("game"), nullptr));
}

TEST(LauncherPanelRegistry, SaveAndIdentityFollowTheProfileAndTitle) {
  TarvicLauncherCSettings s = psx_settings();
  TarvicLauncherCGameInfo g = psx_info();
  Model m = init_model(&s, &g);
  const LauncherPanelRow *save = launcher_panel_find("save");
  EXPECT_TRUE(launcher_panel_available(save, m.get())) << "the PS1 profile always has its memory cards";
  LauncherSystemProfile kind1 = *m->system_profile;
  kind1.card_tab_mode = 1;
  m->system_profile = &kind1;
  m->sram_offered = 0;
  EXPECT_FALSE(launcher_panel_available(save, m.get()));
  m->sram_offered = 1;
  EXPECT_TRUE(launcher_panel_available(save, m.get()));
  kind1.card_tab_mode = 0;
  EXPECT_FALSE(launcher_panel_available(save, m.get()));
  m->system_profile = nullptr;
  EXPECT_FALSE(launcher_panel_available(save, m.get()));
  const LauncherPanelRow *identity = launcher_panel_find("identity");
  m->offer_identity = 0;
  EXPECT_FALSE(launcher_panel_available(identity, m.get()));
  m->offer_identity = 1;
  EXPECT_TRUE(launcher_panel_available(identity, m.get()));
}

// --- Router ---

TEST_F(LauncherPages, HomeColumnsFromWidth820) {
  chosen_verified_disc();
  frame(819);
  EXPECT_EQ(window("dash_l"), nullptr) << "one column below 820";
  frame(820);
  EXPECT_NE(window("dash_l"), nullptr);
  EXPECT_NE(window("dash_r"), nullptr);
  struct Case {
    int width;
    bool one;
  } cases[] = {{400, true}, {819, true}, {820, false}, {1280, false}};
  for (const Case &c : cases) EXPECT_EQ(launcher_home_layout(model_.get(), c.width, 0, 16).one_column, c.one) << c.width;
  const HomeLayout l = launcher_home_layout(model_.get(), 1280, 0, 16);
  EXPECT_TRUE(l.game && l.controller && l.save);
  EXPECT_FALSE(l.tpak || l.identity) << "not in the PS1 dashboard list";
}

TEST_F(LauncherPages, StartFromTakesAThirdColumnOnceTheRightSideFits) {
  model_->start_from_available = 1;
  const float gap = th_metric(theme_, kThGapMedium);
  ASSERT_EQ(gap, 16.0f);
  struct Case {
    int width;
    float right;
    bool third;
  } cases[] = {{1280, 608 + gap + 300 - 1, false}, {1280, 608 + gap + 300, true}, {819, 2000, false}};
  for (const Case &c : cases) {
    const HomeLayout l = launcher_home_layout(model_.get(), c.width, c.right, gap);
    EXPECT_TRUE(l.start_from);
    EXPECT_EQ(l.start_from_third_column, c.third) << c.width << " " << c.right;
  }
  model_->start_from_available = 0;
  EXPECT_FALSE(launcher_home_layout(model_.get(), 1280, 5000, gap).start_from);
  // The drawn page: the third column appears only when wide enough.
  model_->start_from_available = 1;
  frame(1280);
  EXPECT_EQ(window("start_from_col"), nullptr) << "1280 leaves less than 924 beside the left column";
  frame(1600);
  EXPECT_NE(window("start_from_col"), nullptr);
}

TEST_F(LauncherPages, HeaderButtonsAndBackTargets) {
  const char *labels[4];
  ASSERT_EQ(model_->mod_provider, nullptr);
  int n = launcher_home_header_buttons(model_.get(), labels);
  ASSERT_EQ(n, 1);
  EXPECT_STREQ(labels[0], "Settings");
  frame();
  EXPECT_EQ(probe_.find("Mods"), nullptr) << "no provider, no Mods button";
  const Probe::Item *settings = probe_.find("Settings");
  ASSERT_NE(settings, nullptr);
  const float content_right = window("##launcher")->ContentRegionRect.Max.x;
  EXPECT_NEAR(settings->bb.Max.x, content_right, 1.0f) << "right-aligned";

  TarvicLauncherCModProvider provider{};
  model_->mod_provider = &provider;
  model_->assist_mode = 1;
  model_->credits_text = "Thanks";
  n = launcher_home_header_buttons(model_.get(), labels);
  ASSERT_EQ(n, 4);
  EXPECT_STREQ(labels[1], "Mods");
  EXPECT_STREQ(labels[2], "Assist Tools");
  EXPECT_STREQ(labels[3], "Credits");
  frame();
  const Probe::Item *credits = probe_.find("Credits");
  ASSERT_NE(credits, nullptr);
  EXPECT_NEAR(credits->bb.Max.x, content_right, 1.0f);
  // Mods stays disabled until a verified disc is chosen; clicking it does nothing.
  click_at(probe_.find("Mods")->bb.GetCenter());
  EXPECT_EQ(model_->view, 0);
  chosen_verified_disc();
  frame();
  click_at(probe_.find("Mods")->bb.GetCenter());
  EXPECT_EQ(model_->view, 4);

  struct Case {
    int view, back;
  } cases[] = {{1, 0}, {2, 0}, {3, 8}, {4, 0}, {5, 0}, {6, 0}, {9, 8}};
  for (const Case &c : cases) {
    EXPECT_EQ(launcher_back_target(c.view), c.back) << c.view;
    model_->view = c.view;
    frame();
    const Probe::Item *back = probe_.find("< Back");
    ASSERT_NE(back, nullptr) << c.view;
    click_at(back->bb.GetCenter());
    EXPECT_EQ(model_->view, c.back) << "from view " << c.view;
  }
}

struct LobbyScript {
  std::vector<int> answers;
  size_t next = 0;
};
int scripted_in_lobby(void *ctx) {
  auto *s = static_cast<LobbyScript *>(ctx);
  return s->next < s->answers.size() ? s->answers[s->next++] : 0;
}

TEST_F(LauncherPages, RoomGateSwitchesToTheRoomAndBackInOneFrame) {
  LobbyScript script{{1, 1, 0}};
  TarvicLauncherCNetplayCallbacks callbacks{};
  callbacks.context = &script;
  callbacks.in_lobby = scripted_in_lobby;
  model_->netplay = &callbacks;
  model_->netplay_offered = 1;
  frame();
  EXPECT_EQ(model_->view, 7);
  frame();
  EXPECT_EQ(model_->view, 7);
  frame();
  EXPECT_EQ(model_->view, 3) << "the room ended: the browser in the same frame";
  // Without the lobby's slot the LAN-room flag decides.
  callbacks.in_lobby = nullptr;
  model_->lobby_room_flag = 1;
  frame();
  EXPECT_EQ(model_->view, 7);
  model_->lobby_room_flag = 0;
  frame();
  EXPECT_EQ(model_->view, 3);
  // A title without netplay never enters the room.
  model_->netplay_offered = 0;
  model_->lobby_room_flag = 1;
  model_->view = 0;
  frame();
  EXPECT_EQ(model_->view, 0);
}

// --- PLAY ---

TEST_F(LauncherPages, PlayTooltipRulesFirstMatchWins) {
  struct Case {
    const char *what;
    void (*setup)(LauncherModel *);
    int rule;
    const char *text;
  } cases[] = {
      {"BIOS label and missing", [](LauncherModel *m) { m->bios_label = "SCPH-1001 BIOS"; }, 1,
       "Select the SCPH-1001 BIOS first"},
      {"bundled offered", [](LauncherModel *m) { m->builtin_bios_offered = 1; }, 2,
       "Select a valid BIOS first (or Use OpenBIOS when this build allows it)."},
      {"BIOS failed", [](LauncherModel *) {}, 3, "Select a valid BIOS first."},
      {"no disc", [](LauncherModel *m) { m->bios_ok = 1; }, 4, "Select a valid Disc first"},
      {"size unknown",
       [](LauncherModel *m) {
         m->bios_ok = 1;
         m->rom_present = 1;
         std::strcpy(m->size_text, "--");
       },
       4, "Select a valid Disc first"},
      {"not verified",
       [](LauncherModel *m) {
         m->bios_ok = 1;
         m->rom_present = 1;
         std::strcpy(m->size_text, "1 MB");
         m->disc_check.verdict = 3;
       },
       5, "Select a verified Disc first"},
      {"job running",
       [](LauncherModel *m) {
         m->bios_ok = 1;
         m->rom_present = 1;
         std::strcpy(m->size_text, "1 MB");
         m->disc_check.verdict = 1;
         m->job_running = 1;
       },
       6, "Wait for the current setup job to finish"},
      {"status detail",
       [](LauncherModel *m) {
         m->bios_ok = 1;
         m->rom_present = 1;
         std::strcpy(m->size_text, "1 MB");
         m->disc_check.verdict = 2;
         std::strcpy(m->rom_message, "Track 2 is short.");
       },
       7, nullptr},
      {"otherwise",
       [](LauncherModel *m) {
         m->bios_ok = 1;
         m->rom_present = 1;
         std::strcpy(m->size_text, "1 MB");
         m->disc_check.verdict = 1;
       },
       8, "Select a valid Disc first"},
  };
  for (const Case &c : cases) {
    TarvicLauncherCSettings s = psx_settings();
    TarvicLauncherCGameInfo g = psx_info();
    Model m = init_model(&s, &g);
    m->bios_ok = 0;
    m->rom_present = 0;
    m->bios_label = nullptr;
    m->builtin_bios_offered = 0;
    c.setup(m.get());
    char tip[640] = {};
    EXPECT_EQ(launcher_play_disabled_reason(m.get(), tip, sizeof tip), c.rule) << c.what;
    if (c.text) EXPECT_STREQ(tip, c.text) << c.what;
    else EXPECT_NE(std::strstr(tip, "Track 2 is short."), nullptr) << tip;
    EXPECT_FALSE(launcher_play_enabled(m.get())) << c.what;
  }
  // Without a media noun the noun is "ROM".
  model_->media_noun = nullptr;
  model_->bios_ok = 1;
  model_->rom_present = 0;
  char tip[128];
  EXPECT_EQ(launcher_play_disabled_reason(model_.get(), tip, sizeof tip), 4);
  EXPECT_STREQ(tip, "Select a valid ROM first");
}

TEST_F(LauncherPages, PlayLabelAndEnabling) {
  EXPECT_STREQ(launcher_play_label(model_.get()), "PLAY");
  model_->in_game = 1;
  EXPECT_STREQ(launcher_play_label(model_.get()), "RESUME");
  model_->launch_state = 1;
  EXPECT_STREQ(launcher_play_label(model_.get()), "Launching...");
  EXPECT_FALSE(launcher_play_enabled(model_.get())) << "a launch is announced";
  model_->in_game = 0;
  model_->launch_state = 0;
  // A BIOS that blocks play still enables PLAY (it opens the BIOS prompt).
  model_->rom_present = 1;
  std::strcpy(model_->settings.bios_path, "/nowhere/bios.bin");
  model_->bios_must_compile = 1;
  ASSERT_TRUE(launcher_model_bios_blocks_play(model_.get()));
  EXPECT_TRUE(launcher_play_enabled(model_.get()));
  frame();
  const Probe::Item *play = probe_.find("##play");
  ASSERT_NE(play, nullptr);
  EXPECT_NEAR(play->bb.GetWidth(), 210, 0.5f);
  EXPECT_NEAR(play->bb.GetHeight(), 46, 0.5f);
  click_at(play->bb.GetCenter());
  EXPECT_TRUE(model_->bios_play_prompt);
  EXPECT_EQ(model_->launch_state, 0);
}

TEST_F(LauncherPages, ClickingPlayAnnouncesTheLaunchAndShowsLaunching) {
  // A real readable file for the gate's readability check.
  Scratch scratch;
  const std::string disc = scratch.file("game.cue", "FILE \"game.bin\" BINARY\n");
  std::snprintf(model_->rom_path, sizeof model_->rom_path, "%s", disc.c_str());
  chosen_verified_disc();
  model_->offer_bios = 0;
  ASSERT_TRUE(launcher_model_can_launch(model_.get()));
  frame();
  const Probe::Item *play = probe_.find("##play");
  ASSERT_NE(play, nullptr);
  click_at(play->bb.GetCenter());
  EXPECT_EQ(model_->launch_state, 1);
  EXPECT_STREQ(launcher_play_label(model_.get()), "Launching...");
  EXPECT_FALSE(launcher_play_enabled(model_.get()));
  // A failed launch brings the label back.
  launcher_model_launch_finish(model_.get(), 0);
  EXPECT_STREQ(launcher_play_label(model_.get()), "PLAY");
}

TEST_F(LauncherPages, DisabledPlayOpensTheWizardOnlyWithASetupTable) {
  for (int table : {0, 1}) {
    model_->offer_setup_flow = static_cast<uint8_t>(table);
    model_->setup_open = 0;
    model_->rom_present = 0;
    frame();
    const Probe::Item *play = probe_.find("##play");
    ASSERT_NE(play, nullptr);
    click_at(play->bb.GetCenter());
    EXPECT_EQ(model_->setup_open, table) << "setup table " << table;
    EXPECT_EQ(model_->launch_state, 0);
  }
}

TEST_F(LauncherPages, RehomeInResumeModeFocusesQuitGame) {
  model_->in_game = 1;
  frame();
  frame();
  ASSERT_NE(probe_.find("QUIT GAME"), nullptr);
  ASSERT_NE(probe_.find("##play"), nullptr);
  const uint32_t quit = probe_.find("QUIT GAME")->id, play = probe_.find("##play")->id;
  EXPECT_EQ(ctx_->NavId, play) << "PLAY is the window's default focus";
  ImGui::GetIO().AddKeyEvent(ImGuiKey_Backspace, true);
  frame();
  EXPECT_TRUE(launcher_rehome_fired());
  ImGui::GetIO().AddKeyEvent(ImGuiKey_Backspace, false);
  frame();
  frame();
  EXPECT_EQ(ctx_->NavId, quit) << "the next button drawn after the rehome";
  EXPECT_EQ(model_->pending_action, 0) << "focused, not pressed";
  EXPECT_FALSE(ctx_->NavDisableHighlight) << "the navigation cursor shows";
  // Not while a popup is open.
  model_->in_game = 0;
  auto popup_frame = [&] {
    ImGui::GetIO().DisplaySize = ImVec2(1280, 800);
    ImGui::NewFrame();
    ImGui::OpenPopup("probe-popup");
    if (ImGui::BeginPopup("probe-popup")) ImGui::EndPopup();
    draw_ui(model_.get(), theme_, 1280);
    ImGui::Render();
  };
  popup_frame();
  ImGui::GetIO().AddKeyEvent(ImGuiKey_Backspace, true);
  popup_frame();
  EXPECT_FALSE(launcher_rehome_fired());
  ImGui::GetIO().AddKeyEvent(ImGuiKey_Backspace, false);
  popup_frame();
}

TEST_F(LauncherPages, ScriptPointsLieInTheirItems) {
  // The points the process tests click and rest the pointer on
  // (tests/app/launcher_window_process_test.cpp and
  // launcher_mods_view_process_test.cpp), at their window sizes.
  TarvicLauncherCModProvider provider{};
  model_->mod_provider = &provider;
  struct Case {
    int width, height;
    ImVec2 at;
    const char *item;  // null: no labelled item there
  } cases[] = {{1280, 800, ImVec2(1151, 738), "##play"},
               {1280, 800, ImVec2(640, 600), nullptr},
               {819, 800, ImVec2(400, 600), nullptr},
               {1280, 800, ImVec2(1201, 47), "Mods"}};
  for (const Case &c : cases) {
    frame(c.width, c.height);
    std::vector<std::string> hits;  // the host window and its child windows are left out
    for (const auto &[id, item] : probe_.items)
      if (!item.label.empty() && item.label.rfind("##launcher", 0) != 0 && item.bb.Contains(c.at))
        hits.push_back(item.label);
    if (c.item) {
      ASSERT_EQ(hits.size(), 1u) << c.width << ": " << c.at.x << "," << c.at.y;
      EXPECT_EQ(hits[0], c.item);
    } else {
      EXPECT_TRUE(hits.empty()) << c.width << ": " << (hits.empty() ? "" : hits[0]);
    }
  }
}

// --- Look ---

TEST_F(LauncherPages, NeonCtaDrawsGlowOnlyWhenEnabledAndClicksOnlyThen) {
  auto draw = [&](bool enabled, bool *clicked) {
    ImGui::GetIO().DisplaySize = ImVec2(800, 600);
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(400, 200));
    ImGui::Begin("cta", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::SetCursorPos(ImVec2(50, 50));
    ImDrawList *dl = ImGui::GetWindowDrawList();
    const int vtx0 = dl->VtxBuffer.Size;
    *clicked = neon_cta("##cta", "PLAY", ImVec2(210, 46), enabled, true);
    const int vertices = dl->VtxBuffer.Size - vtx0;
    ImGui::End();
    ImGui::Render();
    return vertices;
  };
  bool clicked = false;
  const int on = draw(true, &clicked), off = draw(false, &clicked);
  // Six rounded glow rectangles more when enabled.
  EXPECT_GT(on, off);
  const ImVec2 centre(50 + 105, 50 + 23);
  for (bool enabled : {true, false}) {
    ImGuiIO &io = ImGui::GetIO();
    io.AddMousePosEvent(centre.x, centre.y);
    draw(enabled, &clicked);
    io.AddMouseButtonEvent(0, true);
    draw(enabled, &clicked);
    io.AddMouseButtonEvent(0, false);
    bool released = false;
    draw(enabled, &released);
    EXPECT_EQ(released, enabled) << "enabled " << enabled;
  }
}

TEST_F(LauncherPages, StyleColoursFollowTheThemeRoles) {
  const ImGuiStyle &style = ImGui::GetStyle();
  struct Case {
    ImGuiCol col;
    LauncherThemeColor role;
  } cases[] = {{ImGuiCol_Text, kThText},
               {ImGuiCol_TextDisabled, kThMuted},
               {ImGuiCol_WindowBg, kThBackground},
               {ImGuiCol_ChildBg, kThRaisedPanel},
               {ImGuiCol_PopupBg, kThRaisedPanel},
               {ImGuiCol_Border, kThBorder},
               {ImGuiCol_Button, kThControl},
               {ImGuiCol_ButtonHovered, kThControlHover},
               {ImGuiCol_ButtonActive, kThAccent},
               {ImGuiCol_CheckMark, kThAccent},
               {ImGuiCol_NavHighlight, kThInfo}};
  for (const Case &c : cases) {
    const ImVec4 want = th_color(theme_, c.role);
    const ImVec4 got = style.Colors[c.col];
    EXPECT_EQ(got.x, want.x) << ImGui::GetStyleColorName(c.col);
    EXPECT_EQ(got.y, want.y) << ImGui::GetStyleColorName(c.col);
    EXPECT_EQ(got.z, want.z) << ImGui::GetStyleColorName(c.col);
    EXPECT_EQ(got.w, want.w) << ImGui::GetStyleColorName(c.col);
  }
  EXPECT_EQ(style.FrameRounding, th_metric(theme_, kThCornerRadius));
  EXPECT_EQ(style.WindowRounding, th_metric(theme_, kThWindowCornerRadius));
  EXPECT_EQ(style.ItemSpacing.x, 16.0f);
  EXPECT_EQ(style.ItemSpacing.y, 8.0f);
  EXPECT_EQ(th_metric(theme_, kThFontSize), 18.0f);
  EXPECT_EQ(th_metric(theme_, kThFocusRing), 2.5f);
}

TEST_F(LauncherPages, BadFontFilesFallBackToTheDefaultFont) {
  Scratch scratch;
  const std::string empty = scratch.file("empty.ttf", "");
  const std::string cut = scratch.file("cut.ttf", std::string("\0\1\0\0\0\x0c\0\0\0\0", 10));
  const std::string text = scratch.file("text.ttf", "this is not a font at all, only words");
  const char *real = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  for (const std::string &bad : {std::string(), scratch.dir.string() + "/missing.ttf", empty, cut, text}) {
    apply_scale(theme_, 1.0f, bad.c_str(), empty.c_str(), cut.c_str(), text.c_str());
    ImFontAtlas *atlas = ImGui::GetIO().Fonts;
    ASSERT_EQ(atlas->Fonts.Size, 1) << bad;
    EXPECT_NE(std::strstr(atlas->Fonts[0]->ConfigData[0].Name, "ProggyClean"), nullptr) << bad;
    EXPECT_EQ(atlas->Fonts[0]->FontSize, 18.0f) << bad;
    EXPECT_TRUE(atlas->IsBuilt());
  }
  ASSERT_TRUE(std::filesystem::exists(real)) << "the DejaVu fonts the machine has";
  apply_scale(theme_, 2.0f, real, "", real, "");
  ImFontAtlas *atlas = ImGui::GetIO().Fonts;
  ASSERT_EQ(atlas->Fonts.Size, 1) << "merged faces stay in the main font";
  EXPECT_EQ(atlas->Fonts[0]->ConfigDataCount, 2) << "Latin plus the symbol face";
  EXPECT_EQ(std::strstr(atlas->Fonts[0]->ConfigData[0].Name, "ProggyClean"), nullptr);
  EXPECT_EQ(atlas->Fonts[0]->ConfigData[0].RasterizerDensity, 2.0f);
  EXPECT_NE(atlas->Fonts[0]->FindGlyphNoFallback(0x2192), nullptr) << "the arrow from the symbol face";
}

// The fonts the build puts beside the program load as the four faces of the
// main font: Lato, then the Japanese cut, the symbol and the emoji faces.
TEST_F(LauncherPages, BuiltFontsLoadInsteadOfTheDefaultFont) {
  const std::filesystem::path fonts = std::filesystem::path(KELVANTOR_BINARY_DIR) / "assets/fonts";
  const std::string names[4] = {"LatoLatin-Regular.ttf", "NotoSansJP-Subset.ttf", "NotoSansSymbols2-Regular.ttf",
                                "OpenMoji-black-glyf.ttf"};
  for (const std::string &name : names)
    ASSERT_TRUE(std::filesystem::is_regular_file(fonts / name)) << name << " is made by the build";
  const std::string paths[4] = {(fonts / names[0]).string(), (fonts / names[1]).string(), (fonts / names[2]).string(),
                                (fonts / names[3]).string()};
  apply_scale(theme_, 1.0f, paths[0].c_str(), paths[1].c_str(), paths[2].c_str(), paths[3].c_str());
  ImFontAtlas *atlas = ImGui::GetIO().Fonts;
  ASSERT_TRUE(atlas->IsBuilt());
  ASSERT_EQ(atlas->Fonts.Size, 1);
  ImFont *font = atlas->Fonts[0];
  ASSERT_EQ(font->ConfigDataCount, 4) << "every face loaded and merged";
  EXPECT_EQ(std::strstr(font->ConfigData[0].Name, "ProggyClean"), nullptr);
  EXPECT_EQ(font->ConfigData[0].FontDataSize, static_cast<int>(std::filesystem::file_size(fonts / names[0])))
      << "the main face is Lato";
  struct Glyph {
    ImWchar code;
    const char *what;
  } glyphs[] = {{'A', "Latin"}, {0x00E9, "Latin accent"}, {0x3042, "hiragana a"}, {0x30A2, "katakana a"},
                {0x65E5, "kanji sun"}, {0x3002, "ideographic full stop"}, {0xFF21, "full-width A"},
                {0x25B6, "play triangle"}, {0x2192, "arrow"}};
  for (const Glyph &g : glyphs) EXPECT_NE(font->FindGlyphNoFallback(g.code), nullptr) << g.what;
  // The Japanese face is a cut of the packaged one, not a copy.
  std::vector<uint8_t> cut;
  ASSERT_TRUE(KelvantorV4::read_outside_file(paths[1].c_str(), uint64_t{64} << 20, cut, nullptr));
  std::vector<uint8_t> whole;
  ASSERT_TRUE(KelvantorV4::read_outside_file("/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf", uint64_t{64} << 20,
                                             whole, nullptr));
  EXPECT_LT(cut.size(), whole.size());
  apply_scale(theme_, 1.0f, "", "", "", "");
}

// The pictures the build draws beside the program decode through the
// launcher's image loader at their sizes; the pad picture keeps its alpha.
TEST(LauncherBuiltAssets, PicturesLoadWithTheirSizes) {
  const std::filesystem::path img = std::filesystem::path(KELVANTOR_BINARY_DIR) / "assets/img";
  struct Case {
    const char *name;
    int width, height;
  } cases[] = {
      {"boxart.tga", 256, 256},     {"pad.tga", 256, 160},          {"pad_analog.tga", 256, 160},
      {"pad_digital.tga", 256, 160}, {"brand_psx.tga", 96, 32},      {"verdict_ok.tga", 32, 32},
      {"verdict_warn.tga", 32, 32}, {"verdict_bad.tga", 32, 32},    {"verdict_none.tga", 32, 32},
      {"memcard.tga", 48, 64},      {"cart_empty.tga", 48, 56},     {"cart_red.tga", 48, 56},
      {"cart_blue.tga", 48, 56},    {"cart_yellow.tga", 48, 56},    {"cart_green.tga", 48, 56},
      {"tpak_empty.tga", 48, 56},
  };
  for (const Case &c : cases) {
    const std::string path = (img / c.name).string();
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(KelvantorV4::read_outside_file(path.c_str(), uint64_t{1} << 20, bytes, nullptr)) << c.name;
    // Uncompressed true colour, 32 bits with 8 alpha bits, top-left origin,
    // and exactly the pixels the header announces.
    ASSERT_GE(bytes.size(), 18u) << c.name;
    EXPECT_EQ(bytes[2], 2) << c.name;
    EXPECT_EQ(bytes[16], 32) << c.name;
    EXPECT_EQ(bytes[17], 0x28) << c.name;
    EXPECT_EQ(bytes.size(), 18u + static_cast<size_t>(c.width) * c.height * 4) << c.name;
    int w = 0, h = 0;
    uint8_t *pixels = launcher_image_load_rgba(path.c_str(), &w, &h);
    ASSERT_NE(pixels, nullptr) << c.name;
    EXPECT_EQ(w, c.width) << c.name;
    EXPECT_EQ(h, c.height) << c.name;
    bool opaque = false;
    for (int i = 0; i < w * h && !opaque; ++i) opaque = pixels[i * 4 + 3] == 255;
    EXPECT_TRUE(opaque) << c.name << " draws something";
    if (std::strcmp(c.name, "pad.tga") == 0) {
      EXPECT_EQ(pixels[3], 0) << "the pad's corner is clear";
    }
    launcher_image_free(pixels);
  }
}

TEST(LauncherBuiltAssets, FlagSheetLoads) {
  const std::string sheet = (std::filesystem::path(KELVANTOR_BINARY_DIR) / "assets/img/flags.png").string();
  ASSERT_EQ(tarvic_emoji_flags_load(sheet.c_str()), 1);
  EXPECT_TRUE(tarvic_emoji_flags_available());
  for (const char *code : {"JP", "US", "GB", "FR", "DE", "SE", "BR"})
    EXPECT_TRUE(tarvic_emoji_flags_has(code[0], code[1])) << code;
  EXPECT_FALSE(tarvic_emoji_flags_has('Z', 'Z')) << "a tile without a flag stays clear";
  TarvicEmojiImage image{};
  ASSERT_TRUE(tarvic_emoji_flags_render('J', 'P', 32, &image));
  EXPECT_GT(image.width, 0);
  EXPECT_EQ(image.height, 32);
  tarvic_emoji_free(&image);
  tarvic_emoji_flags_unload();
}

uint8_t *square_sprite(const char *, size_t, int, int *w, int *h) {
  *w = *h = 256;  // 262,144 bytes: 31 fit the budget, the 32nd does not
  return static_cast<uint8_t *>(std::calloc(256u * 256u, 4));
}
uint8_t *huge_sprite(const char *, size_t, int, int *w, int *h) {
  *w = *h = 1000;
  return static_cast<uint8_t *>(std::calloc(1000u * 1000u, 4));
}
uint8_t *small_sprite(const char *, size_t, int pixel, int *w, int *h) {
  *w = *h = pixel;
  auto *p = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(pixel) * pixel * 4));
  std::memset(p, 0xAB, static_cast<size_t>(pixel) * pixel * 4);
  return p;
}

TEST_F(LauncherPages, EmojiSpritesCapCountAndBytes) {
  launcher_emoji_reset();
  launcher_emoji_set_renderer(nullptr);
  EXPECT_EQ(launcher_emoji_sprite(""), 0u);
  EXPECT_EQ(launcher_emoji_sprite(nullptr), 0u);
  for (int i = 0; i < kEmojiSpriteMax; ++i) ASSERT_EQ(launcher_emoji_sprite(std::to_string(i).c_str()), 0xF0000u + i);
  EXPECT_EQ(launcher_emoji_sprite("1025th"), 0u) << "the 1,025th sprite gets none";
  EXPECT_EQ(launcher_emoji_sprite("7"), 0xF0007u) << "a known text keeps its code point";
  EXPECT_EQ(launcher_emoji_sprite_count(), kEmojiSpriteMax);
  EXPECT_TRUE(launcher_emoji_atlas_dirty());
  const int builds = launcher_atlas_builds();
  apply_scale(theme_, 1.0f, "", "", "", "");
  EXPECT_EQ(launcher_atlas_builds(), builds + 1);
  EXPECT_FALSE(launcher_emoji_atlas_dirty());
  EXPECT_FALSE(launcher_emoji_sprite_at(0)->ready) << "no renderer: no glyph";

  launcher_emoji_reset();
  launcher_emoji_set_renderer(square_sprite);
  for (int i = 0; i < 40; ++i) launcher_emoji_sprite(("e" + std::to_string(i)).c_str());
  apply_scale(theme_, 1.0f, "", "", "", "");
  EXPECT_TRUE(launcher_emoji_sprite_at(30)->ready);
  EXPECT_FALSE(launcher_emoji_sprite_at(31)->ready) << "past the byte budget";
  EXPECT_FALSE(launcher_emoji_sprite_at(39)->ready);
  EXPECT_EQ(launcher_emoji_bytes(), 31u * 256u * 256u * 4u);
  EXPECT_LE(launcher_emoji_bytes(), static_cast<size_t>(kEmojiByteBudget));
  // A picture too large for the atlas stays without a glyph.
  launcher_emoji_reset();
  launcher_emoji_set_renderer(huge_sprite);
  launcher_emoji_sprite("huge");
  apply_scale(theme_, 1.0f, "", "", "", "");
  EXPECT_FALSE(launcher_emoji_sprite_at(0)->ready);
  EXPECT_EQ(launcher_emoji_bytes(), 0u);

  // A ready sprite becomes a glyph of the main font with its pixels.
  launcher_emoji_reset();
  launcher_emoji_set_renderer(small_sprite);
  const uint32_t cp = launcher_emoji_sprite("smile");
  apply_scale(theme_, 1.0f, "", "", "", "");
  const EmojiSprite *sprite = launcher_emoji_sprite_at(0);
  ASSERT_TRUE(sprite->ready);
  EXPECT_EQ(sprite->width, 18);
  ASSERT_GE(sprite->rect_id, 0);
  ImFontAtlas *atlas = ImGui::GetIO().Fonts;
  EXPECT_NE(atlas->Fonts[0]->FindGlyphNoFallback(static_cast<ImWchar>(cp)), nullptr);
  const ImFontAtlasCustomRect *rect = atlas->GetCustomRectByIndex(sprite->rect_id);
  unsigned char *pixels = nullptr;
  int tw = 0, th = 0;
  atlas->GetTexDataAsRGBA32(&pixels, &tw, &th);
  EXPECT_EQ(pixels[(static_cast<size_t>(rect->Y) * tw + rect->X) * 4], 0xAB);
  launcher_emoji_set_renderer(nullptr);
  launcher_emoji_reset();
  apply_scale(theme_, 1.0f, "", "", "", "");
}

// --- Assets ---

TEST(LauncherAsset, PathsBesideTheProgram) {
  const char *base_text = SDL_GetBasePath();
  ASSERT_NE(base_text, nullptr);
  std::string base = base_text;
  ASSERT_FALSE(base.empty());
  if (base.back() == '/') base.pop_back();
  struct Case {
    const char *in;
    std::string out;
  } cases[] = {
      {"C:\\games\\kv\\pic.tga", "C:/games/kv/pic.tga"},
      {"d:/x", "d:/x"},
      {"/abs/pic.tga", "/abs/pic.tga"},
      {"\\abs\\pic.tga", "/abs/pic.tga"},
      {"assets/img/pad.tga", base + "/assets/img/pad.tga"},
      {"assets\\fonts\\a.ttf", base + "/assets/fonts/a.ttf"},
      {"", base + "/"},
      {nullptr, base + "/"},
  };
  for (const Case &c : cases) EXPECT_EQ(asset(c.in), c.out) << (c.in ? c.in : "(null)");
  EXPECT_STREQ(launcher_backend_name(), "Dear ImGui");
}

// Gamepad navigation switches on between frames (the window loop does it
// before the next frame begins): a button held at that moment is locked
// until it is released, so the press that armed navigation activates
// nothing; the next press reads normally.
TEST_F(LauncherPages, PadButtonsHeldWhenNavigationStartsStayLockedUntilReleased) {
  ImGuiIO &io = ImGui::GetIO();
  io.BackendFlags |= ImGuiBackendFlags_HasGamepad;
  bool down = false;
  auto pad_frame = [&] {
    frame();
    down = ImGui::IsKeyDown(ImGuiKey_GamepadFaceDown);
  };
  io.AddKeyEvent(ImGuiKey_GamepadFaceDown, true);
  pad_frame();
  ASSERT_TRUE(down) << "a held button reads as down before the lock";
  launcher_pad_nav_lock_held_keys();  // no frame is running here
  pad_frame();
  EXPECT_FALSE(down) << "still held: locked";
  io.AddKeyEvent(ImGuiKey_GamepadFaceDown, false);
  pad_frame();
  pad_frame();
  io.AddKeyEvent(ImGuiKey_GamepadFaceDown, true);
  pad_frame();
  EXPECT_TRUE(down) << "a new press after the release is read";
}

}  // namespace

// --- The window loop's commit steps, frame by frame without a window ---

namespace {

struct SlowProvider {
  TarvicLauncherCModProvider p{};
  std::atomic<bool> release{false};
  int answer = 1;
  SlowProvider(bool progress) {
    p.context = this;
    p.prepare_supported = 1;
    p.commit = [](void *ctx, const char *) {
      auto *self = static_cast<SlowProvider *>(ctx);
      while (!self->release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return self->answer;
    };
    p.error = [](void *) -> const char * { return "Patch file is damaged"; };
    if (progress)
      p.commit_with_progress = [](void *ctx, const char *, TarvicLauncherCModProgress report, void *user) {
        auto *self = static_cast<SlowProvider *>(ctx);
        while (!self->release.load()) {
          if (!report(user, -1.0f, "Copying tracks")) return 0;
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return self->answer;
      };
  }
};

class LauncherCommitLoop : public LauncherPages {
 protected:
  // One committing frame: the preparation window; its note.
  std::string preparation_frame() {
    probe_.items.clear();
    ImGui::GetIO().DisplaySize = ImVec2(1280, 800);
    ImGui::NewFrame();
    launcher_draw_preparation(job_);
    ImGui::Render();
    EXPECT_NE(window("Preparing game##launch_commit"), nullptr);
    return launcher_preparation_note(job_);
  }
  void wait_done() {
    while (!job_.done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  LaunchCommitState job_;
  LauncherPlatform platform_{};
};

TEST_F(LauncherCommitLoop, ProgressWindowCancelAndItsMessage) {
  SlowProvider slow(true);
  model_->mod_provider = &slow.p;
  model_->launch_state = 3;
  ASSERT_EQ(job_.launch(&slow.p, false, "/d.cue"), 2);
  preparation_frame();  // an auto-sized window shows from its second frame
  std::string text = preparation_frame();
  EXPECT_NE(text.find("Checking and preparing your selected content. Please wait."), std::string::npos) << text;
  ASSERT_NE(probe_.find("Cancel"), nullptr) << "a progress commit can be cancelled";
  job_.start();
  launcher_test::press_item(probe_, "Cancel", [&] { preparation_frame(); });
  EXPECT_TRUE(job_.cancel.load());
  text = preparation_frame();
  EXPECT_NE(text.find("Canceling preparation..."), std::string::npos) << text;
  EXPECT_EQ(probe_.find("Cancel"), nullptr);
  wait_done();
  // Cancelled even though the provider would have answered success.
  launcher_commit_finished(&platform_, model_.get(), job_, false);
  EXPECT_FALSE(job_.active);
  EXPECT_STREQ(model_->mod_message, "Preparation canceled.");
  EXPECT_EQ(model_->view, 4);
  EXPECT_EQ(model_->launch_state, 0);
  EXPECT_EQ(model_->pending_action, 0);
}

TEST_F(LauncherCommitLoop, ClosingWaitsForACommitThatCannotBeCancelled) {
  SlowProvider slow(false);
  ASSERT_EQ(job_.launch(&slow.p, false, "/d.cue"), 2);
  job_.start();
  job_.close_when_done = true;
  preparation_frame();
  const std::string text = preparation_frame();
  EXPECT_NE(text.find("Closing when preparation finishes."), std::string::npos) << text;
  EXPECT_EQ(probe_.find("Cancel"), nullptr) << "no progress, no cancel";
  slow.release = true;
  wait_done();
  launcher_commit_finished(&platform_, model_.get(), job_, true);
  EXPECT_TRUE(platform_.close_requested);
  EXPECT_STREQ(model_->mod_message, "") << "a close shows no message";
  EXPECT_EQ(model_->pending_action, 0);
}

TEST_F(LauncherCommitLoop, FinishedCommitsFailOrPlay) {
  struct Case {
    int answer;
    bool launch_after;
    int action, view;
    const char *message;
  } cases[] = {{0, true, 0, 4, "Patch file is damaged"}, {1, true, 1, 0, ""}, {1, false, 0, 0, ""}};
  for (const Case &c : cases) {
    SlowProvider slow(false);
    slow.answer = c.answer;
    slow.release = true;
    model_->view = 0;
    model_->pending_action = 0;
    std::strcpy(model_->mod_message, "old");
    LaunchCommitState job;
    ASSERT_TRUE(job.queue(slow.p.commit, slow.p.error, &slow, "/d.cue", nullptr));
    job.launch_after_commit = c.launch_after;
    job.start();
    while (!job.done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    launcher_commit_finished(&platform_, model_.get(), job, false);
    EXPECT_EQ(model_->pending_action, c.action) << c.answer << c.launch_after;
    EXPECT_EQ(model_->view, c.view);
    EXPECT_STREQ(model_->mod_message, c.message);
  }
}

TEST_F(LauncherCommitLoop, PlayNowThroughThePublishedState) {
  SlowProvider slow(false);
  slow.release = true;
  slow.p.prepare_supported = 0;
  model_->mod_provider = &slow.p;
  // Without the loop's state: the synchronous commit.
  ASSERT_EQ(s_launch_commit, nullptr);
  EXPECT_TRUE(launch_play_now(model_.get()));
  EXPECT_EQ(model_->pending_action, 1);
  model_->pending_action = 0;
  slow.answer = 0;
  EXPECT_FALSE(launch_play_now(model_.get()));
  EXPECT_STREQ(model_->mod_message, "Patch file is damaged");
  // With it: a refused commit switches to the Mods view.
  s_launch_commit = &job_;
  model_->view = 0;
  EXPECT_FALSE(launch_play_now(model_.get()));
  EXPECT_EQ(model_->view, 4);
  EXPECT_STREQ(model_->mod_message, "Patch file is damaged");
  // A queued commit keeps the launch going.
  slow.p.prepare_supported = 1;
  slow.answer = 1;
  EXPECT_TRUE(launch_play_now(model_.get()));
  EXPECT_TRUE(job_.active);
  EXPECT_EQ(model_->pending_action, 0);
  job_.start();
  wait_done();
  launcher_commit_finished(&platform_, model_.get(), job_, false);
  EXPECT_EQ(model_->pending_action, 1);
  s_launch_commit = nullptr;
  // A switched-on ROM patch that cannot be prepared refuses the launch.
  model_->pending_action = 0;
  model_->offer_rom_patch = 1;
  model_->settings.rom_patch_enabled = 1;
  model_->view = 0;
  EXPECT_FALSE(launch_play_now(model_.get()));
  EXPECT_EQ(model_->view, 4);
  EXPECT_STRNE(model_->rom_patch_message, "");
}

}  // namespace
