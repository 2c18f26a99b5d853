// The controller panel, its tab widgets, the input-source list and the
// pad-type widgets with the real model, a temp input.ini and SDL virtual
// gamepads; and the netplay seat guess over a scripted callback table.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bindings_fixture.h"
#include "gui_gl_fixture.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_controller.h"
#include "launcher/launcher_input.h"
#include "launcher/launcher_panels.h"
#include "launcher/launcher_players.h"
#include "launcher_fixture.h"

namespace {

using launcher_test::GuiOnGl;
using launcher_test::init_model;
using launcher_test::Model;
using launcher_test::Probe;
using launcher_test::psx_info;
using launcher_test::psx_settings;
using launcher_test::Scratch;

class ControllerGui : public ::testing::Test {
 protected:
  void SetUp() override {
    // The binding stores a card's "Configure" opens are the working
    // directory's files: a scratch folder's.
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(cwd_.dir);
    std::string error;
    ASSERT_TRUE(gui.open(false, &error)) << error;
    settings = psx_settings();
    info = psx_info();
    g_pad_count = 0;
  }
  void TearDown() override {
    g_pad_count = 0;
    model = Model();  // while the scratch folder is still the working directory
    std::filesystem::current_path(old_cwd_);
  }
  void make_model() { model = init_model(&settings, &info); }
  // The items labelled so, in screen order (top to bottom, left to right).
  std::vector<Probe::Item> all(const std::string &label) const {
    std::vector<Probe::Item> out;
    for (const auto &[id, item] : gui.probe.items)
      if (item.label == label) out.push_back(item);
    std::sort(out.begin(), out.end(), [](const Probe::Item &a, const Probe::Item &b) {
      return a.bb.Min.y != b.bb.Min.y ? a.bb.Min.y < b.bb.Min.y : a.bb.Min.x < b.bb.Min.x;
    });
    return out;
  }
  // Frames until the cards' auto-sized children have their final size.
  void settle(const std::function<void()> &draw, float width = 900.f) {
    for (int i = 0; i < 4; ++i) gui.frame(draw, width);
  }
  // A combo of a player card: it reports no label, so it is found by its id
  // in the card's ID scope (the tab, then `scope` when given).
  const Probe::Item *card_combo(int tab, const char *label, const char *scope = nullptr) {
    char name[16];
    std::snprintf(name, sizeof name, "player%d", tab);
    for (ImGuiWindow *w : ImGui::GetCurrentContext()->Windows) {
      if (!w->Active || !std::strstr(w->Name, name)) continue;
      ImGuiID seed = ImHashData(&tab, sizeof tab, w->ID);
      if (scope) seed = ImHashStr(scope, 0, seed);
      const auto it = gui.probe.items.find(ImHashStr(label, 0, seed));
      if (it != gui.probe.items.end()) return &it->second;
    }
    return nullptr;
  }
  void hover(const std::string &label, const std::function<void()> &draw) {
    const Probe::Item *item = gui.probe.find(label);
    ASSERT_NE(item, nullptr) << label;
    ImGui::GetIO().AddMousePosEvent(item->bb.GetCenter().x, item->bb.GetCenter().y);
    gui.frame(draw);
    gui.frame(draw);
  }

  Scratch cwd_;
  std::filesystem::path old_cwd_;
  GuiOnGl gui;
  TarvicLauncherCSettings settings{};
  TarvicLauncherCGameInfo info{};
  Model model;
};

// --- Tab widgets ---

TEST_F(ControllerGui, TabColumnsFallBackInANarrowStrip) {
  const TuiPlayerTabsLook look = dash_tabs_look(gui.theme);
  EXPECT_EQ(look.height, 34.f);
  EXPECT_EQ(look.gap, 4.f);
  EXPECT_EQ(look.tab_selected, th_u32(gui.theme, kThRaisedPanel));
  EXPECT_EQ(look.dot_filled, th_u32(gui.theme, kThSuccess));
  gui.frame([] {});
  const float a = ImGui::CalcTextSize("A").x;
  // Labels sized against a 500-px strip: a quarter cell is 122 px, half 248.
  auto label_of = [&](float width) { return std::string(static_cast<size_t>((width - 32.f) / a), 'A'); };
  const struct {
    float label_w;
    int max_per_row;
    int columns;
  } cases[] = {{100.f, 4, 4}, {150.f, 4, 2}, {300.f, 4, 1}, {300.f, 2, 1}, {100.f, 2, 2}, {100.f, 1, 1}};
  for (const auto &c : cases) {
    const std::string text = label_of(c.label_w);
    const char *labels[5] = {text.c_str(), "P2", "P3", "P4", "P5"};
    EXPECT_EQ(tui_tab_columns(5, labels, 500.f, look, c.max_per_row), c.columns) << c.label_w << " " << c.max_per_row;
  }
  // Drawn: five tabs in rows one gap apart, the fifth under the first.
  const std::string wide = label_of(150.f);
  const char *labels[5] = {wide.c_str(), "P2", "P3", "P4", "P5"};
  int answer = -1;
  auto draw = [&] { answer = tui_tab_rows("t", 5, 1, labels, nullptr, 500.f, look, 4, 0); };
  gui.frame(draw);
  EXPECT_EQ(answer, 1);
  const auto tabs = all("##tab");
  ASSERT_EQ(tabs.size(), 5u);
  EXPECT_FLOAT_EQ(tabs[1].bb.Min.x - tabs[0].bb.Max.x, 4.f);
  EXPECT_FLOAT_EQ(tabs[2].bb.Min.y - tabs[0].bb.Max.y, 4.f);
  EXPECT_FLOAT_EQ(tabs[4].bb.Min.x, tabs[0].bb.Min.x);
  EXPECT_FLOAT_EQ(tabs[0].bb.GetWidth(), 248.f);
  gui.click_at(tabs[3].bb.GetCenter(), draw, 900.f, 0);
  EXPECT_EQ(answer, 3) << "the clicked tab";
  gui.frame([&] {
    EXPECT_EQ(tui_tab_rows("s", 5, 4, labels, nullptr, 500.f, look, 4, 1), 0) << "a step wraps";
    EXPECT_EQ(tui_tab_rows("s2", 5, 0, labels, nullptr, 500.f, look, 4, -1), 4);
    EXPECT_EQ(tui_tab_rows("s3", 5, 9, labels, nullptr, 500.f, look, 4, 0), 4) << "clamped";
    EXPECT_EQ(tui_tab_rows("s4", 0, 3, labels, nullptr, 500.f, look, 4, 1), 0) << "no tabs";
  });
}

TEST_F(ControllerGui, PlayerTabsStepOnR1AndL1UnlessBusy) {
  const TuiPlayerTabsLook look = dash_tabs_look(gui.theme);
  ImGuiIO &io = ImGui::GetIO();
  int answer = -1;
  bool popup = false, typing = false;
  char text[16] = "";
  auto draw = [&] {
    if (popup) ImGui::OpenPopup("busy");
    if (ImGui::BeginPopup("busy")) {
      if (!popup) ImGui::CloseCurrentPopup();
      ImGui::EndPopup();
    }
    if (typing) {
      if (!ImGui::IsAnyItemActive()) ImGui::SetKeyboardFocusHere();
      ImGui::InputText("##field", text, sizeof text);
    }
    answer = tui_player_tabs(3, 0, nullptr, 600.f, look, "Player");
  };
  auto press = [&](ImGuiKey key, bool hold_square) {
    if (hold_square) io.AddKeyEvent(ImGuiKey_GamepadFaceLeft, true);
    gui.frame(draw);
    io.AddKeyEvent(key, true);
    gui.frame(draw);
    const int got = answer;
    io.AddKeyEvent(key, false);
    if (hold_square) io.AddKeyEvent(ImGuiKey_GamepadFaceLeft, false);
    gui.frame(draw);
    return got;
  };
  EXPECT_EQ(press(ImGuiKey_GamepadR1, false), 1);
  EXPECT_EQ(press(ImGuiKey_GamepadL1, false), 2) << "L1 from the first wraps to the last";
  EXPECT_EQ(press(ImGuiKey_GamepadR1, true), 0) << "Square held: no step";
  popup = true;
  EXPECT_EQ(press(ImGuiKey_GamepadR1, false), 0) << "a popup is open";
  popup = false;
  gui.frame(draw);
  typing = true;
  for (int i = 0; i < 3; ++i) gui.frame(draw);
  ASSERT_TRUE(ImGui::GetIO().WantTextInput);
  EXPECT_EQ(press(ImGuiKey_GamepadR1, false), 0) << "a text field takes input";
  EXPECT_NE(gui.probe.find("##tab"), nullptr);
}

// --- The panel ---

TEST_F(ControllerGui, MousePairedOnAPortActsOnTheOtherSeat) {
  info.max_players = 1;
  const struct {
    int port;
    int seat;
  } cases[] = {{2, 0}, {1, 1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.port);
    make_model();
    model->settings.source[c.port - 1] = LAUNCHER_SOURCE_MOUSE;
    model->settings.source[c.seat] = LAUNCHER_SOURCE_KEYBOARD;
    ASSERT_EQ(launcher_model_mouse_pair_port(model.get()), c.port);
    auto draw = [&] { panel_controller_draw(model.get(), &gui.theme); };
    settle(draw);
    const auto ports = all("##segment");
    ASSERT_EQ(ports.size(), 2u) << "the two mouse-port segments";
    EXPECT_GT(ports[1].bb.Min.x, ports[0].bb.Max.x);
    const Probe::Item *pairpad = card_combo(0, "##pairpad", "pairpad");
    ASSERT_NE(pairpad, nullptr);
    ASSERT_NE(card_combo(0, "##src"), nullptr);
    // The pad combo of the paired card lists no pointer sources and sets the seat.
    gui.click_at(pairpad->bb.GetCenter(), draw);
    EXPECT_EQ(gui.probe.find("PS1 Mouse"), nullptr);
    EXPECT_EQ(gui.probe.find("GunCon"), nullptr);
    ASSERT_TRUE(gui.click("None", draw));
    EXPECT_EQ(model->settings.source[c.seat], LAUNCHER_SOURCE_NONE);
    EXPECT_EQ(model->settings.source[c.port - 1], LAUNCHER_SOURCE_MOUSE) << "the mouse stays";
    ASSERT_TRUE(gui.click("Configure", draw));
    EXPECT_EQ(model->config_player, c.seat);
    EXPECT_EQ(model->view, 2);
  }
  // Choosing the other port's segment moves the mouse there.
  make_model();
  model->settings.source[1] = LAUNCHER_SOURCE_MOUSE;
  auto draw = [&] { panel_controller_draw(model.get(), &gui.theme); };
  settle(draw);
  const auto ports = all("##segment");
  ASSERT_EQ(ports.size(), 2u);
  gui.click_at(ports[0].bb.GetCenter(), draw);
  EXPECT_EQ(launcher_model_mouse_pair_port(model.get()), 1);
}

TEST_F(ControllerGui, TabbedCardIsWideFrom480PixelsAndHiddenByTheTitleFlag) {
  make_model();
  auto draw = [&] { panel_controller_draw(model.get(), &gui.theme); };
  settle(draw, 700.f);
  ImGuiWindow *card = nullptr;
  for (ImGuiWindow *w : ImGui::GetCurrentContext()->Windows)
    if (w->Active && std::strstr(w->Name, "player0")) card = w;
  ASSERT_NE(card, nullptr);
  const float inset = 700.f - card->ContentRegionRect.GetWidth();
  const float small = th_metric(gui.theme, kThGapSmall);
  const struct {
    float content;
    float button;
  } cases[] = {{480.f, 150.f}, {479.f, (479.f - small) / 2.f}, {620.f, 150.f}};
  for (const auto &c : cases) {
    settle(draw, c.content + inset);
    const auto *configure = gui.probe.find("Configure");
    ASSERT_NE(configure, nullptr);
    EXPECT_FLOAT_EQ(configure->bb.GetWidth(), c.button) << c.content;
  }
  // Five players on a multitap: five player tabs; a title flag removes the panel.
  info.max_players = 5;
  settings.multitap = 1;
  make_model();
  settle(draw);
  EXPECT_EQ(all("##tab").size(), 5u);
  model->hide_controller_panel = 1;
  settle(draw);
  EXPECT_TRUE(all("##tab").empty());
  EXPECT_EQ(gui.probe.find("Configure"), nullptr);
  EXPECT_EQ(card_combo(0, "##src"), nullptr);
}

TEST_F(ControllerGui, UntabbedLayoutResetsItsTabAndUsesTheButtonRow) {
  info.console_id = "snes";
  info.console_name = "SUPER NINTENDO";
  info.max_players = 1;
  make_model();
  ASSERT_FALSE(launcher_model_dashboard_tabbed(model.get()));
  auto draw = [&] { panel_controller_draw(model.get(), &gui.theme); };
  settle(draw);
  for (const auto &[id, item] : gui.probe.items)
    EXPECT_EQ(item.label.find("###ptab"), std::string::npos) << "one player: no player buttons";
  ASSERT_NE(card_combo(0, "##src"), nullptr);
  ASSERT_NE(gui.probe.find("Configure"), nullptr);
  info.max_players = 2;
  make_model();
  settle(draw);
  const auto *second = gui.probe.find("PLAYER 2###ptab1");
  ASSERT_NE(second, nullptr);
  EXPECT_FLOAT_EQ(second->bb.GetHeight(), 30.f);
  ASSERT_TRUE(gui.click("PLAYER 2###ptab1", draw));
  ASSERT_TRUE(gui.click("Configure", draw));
  EXPECT_EQ(model->config_player, 1);
  // Back to one player: the stored tab is out of range and starts again at 0.
  info.max_players = 1;
  make_model();
  settle(draw);
  ASSERT_TRUE(gui.click("Configure", draw));
  EXPECT_EQ(model->config_player, 0);
}

// --- Pad-type widgets ---

TEST_F(ControllerGui, PadTypeOptionsPreviewsAndTheKeyboardRestriction) {
  make_model();
  PadModeOption opts[8];
  ASSERT_EQ(pad_mode_options(model.get(), opts), 2);
  EXPECT_STREQ(opts[0].label, "Auto");
  EXPECT_EQ(opts[1].value, 3);
  // A PS1 keyboard player keeps "Auto": the PS1 profile has a mode list.
  model->settings.source[0] = LAUNCHER_SOURCE_KEYBOARD;
  model->settings.pad_mode[0] = 1;
  EXPECT_FALSE(pad_mode_keyboard_restricted(model.get(), 0));
  EXPECT_STREQ(pad_mode_combo_preview(model.get(), 0, true), "Auto");
  auto selector = [&] { pad_mode_selector(model.get(), gui.theme, 0, 300.f); };
  gui.frame(selector);
  ASSERT_NE(gui.probe.find("Auto"), nullptr);
  EXPECT_FALSE(gui.probe.find("Auto")->disabled);
  ASSERT_TRUE(gui.click("NeGcon", selector));
  EXPECT_EQ(model->settings.pad_mode[0], 3);
  // Pointers and a hidden combo show the dash.
  model->settings.source[0] = LAUNCHER_SOURCE_GUNCON;
  EXPECT_STREQ(pad_mode_combo_preview(model.get(), 0, true), "\xE2\x80\x94");
  model->settings.source[0] = LAUNCHER_SOURCE_MOUSE;
  EXPECT_STREQ(pad_mode_combo_preview(model.get(), 0, true), "\xE2\x80\x94");
  model->settings.source[0] = LAUNCHER_SOURCE_GAMEPAD;
  EXPECT_STREQ(pad_mode_combo_preview(model.get(), 0, false), "\xE2\x80\x94");
  EXPECT_STREQ(pad_mode_combo_preview(model.get(), 0, true), "NeGcon");

  // Fixed type 2 without a per-player choice: one "D-Pad" in both widgets.
  info.offer_pad_mode_choice = 0;
  info.forced_pad_mode = 2;
  make_model();
  model->settings.pad_mode[0] = 2;
  ASSERT_EQ(pad_mode_options(model.get(), opts), 1);
  EXPECT_STREQ(opts[0].label, "D-Pad");
  EXPECT_STREQ(pad_mode_combo_preview(model.get(), 0, true), "D-Pad");
  gui.frame(selector);
  EXPECT_EQ(all("D-Pad").size(), 1u);
  EXPECT_FLOAT_EQ(gui.probe.find("D-Pad")->bb.GetWidth(), 300.f);
  EXPECT_EQ(gui.probe.find("Auto"), nullptr);

  // A console without a mode list: the keyboard player's "Analog" is greyed
  // and a stored analog mode shows as "D-Pad".
  info = psx_info();
  info.console_id = "snes";
  info.console_name = "SUPER NINTENDO";
  make_model();
  model->settings.source[0] = LAUNCHER_SOURCE_KEYBOARD;
  model->settings.pad_mode[0] = 1;
  ASSERT_TRUE(pad_mode_keyboard_restricted(model.get(), 0));
  EXPECT_STREQ(pad_mode_combo_preview(model.get(), 0, true), "D-Pad");
  gui.frame(selector);
  ASSERT_NE(gui.probe.find("Analog"), nullptr);
  EXPECT_TRUE(gui.probe.find("Analog")->disabled);
  EXPECT_FALSE(gui.probe.find("D-Pad")->disabled);
  gui.click("Analog", selector);
  EXPECT_EQ(model->settings.pad_mode[0], 1) << "the greyed option does nothing";
  ASSERT_TRUE(gui.click("D-Pad", selector));
  EXPECT_EQ(model->settings.pad_mode[0], 2);
}

// --- Input-source list with virtual gamepads ---

class SourceList : public ControllerGui {
 protected:
  void SetUp() override {
    ControllerGui::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(SDL_Init(SDL_INIT_GAMEPAD)) << SDL_GetError();
    launcher_test::forget_binding_stores();
    settings.source[0] = settings.source[1] = LAUNCHER_SOURCE_KEYBOARD;
    make_model();
    launcher_binds_load(model.get(), (s.dir / "config.ini").c_str(), (s.dir / "keybinds.ini").c_str());
  }
  void TearDown() override {
    g_pad_count = 0;
    launcher_input_shutdown();
    rack.detach_all();
    SDL_QuitSubSystem(SDL_INIT_GAMEPAD);
    launcher_test::forget_binding_stores();
    ControllerGui::TearDown();
  }
  void poll() { g_pad_count = launcher_input_poll(g_pads, LAUNCHER_MAX_PADS, 0); }
  std::function<void()> list(int player, int mode = 0) {
    return [this, player, mode] { draw_source_selectables(model.get(), player, mode); };
  }
  std::string guid_of(SDL_JoystickID id) {
    char text[40];
    SDL_GUIDToString(SDL_GetJoystickGUIDForID(id), text, sizeof text);
    return text;
  }

  Scratch s;
  launcher_test::VirtualPadRack rack;
};

TEST_F(SourceList, PointerSourcesTakenByAnotherPlayerAreGreyed) {
  model->settings.source[0] = LAUNCHER_SOURCE_GUNCON;
  gui.frame(list(1));
  ASSERT_NE(gui.probe.find("GunCon"), nullptr);
  ASSERT_NE(gui.probe.find("PS1 Mouse"), nullptr);
  EXPECT_NE(gui.probe.find("(no gamepad connected)"), nullptr);
  EXPECT_TRUE(gui.probe.find("GunCon")->disabled);
  EXPECT_TRUE(gui.probe.find("PS1 Mouse")->disabled);
  gui.click("GunCon", list(1));
  gui.click("PS1 Mouse", list(1));
  EXPECT_EQ(model->settings.source[1], LAUNCHER_SOURCE_KEYBOARD) << "greyed entries change nothing";
  hover("GunCon", list(1));
  EXPECT_TRUE(gui.window_active("##Tooltip")) << "the GunCon tooltip shows while greyed";
  // Player 1 itself may switch between the pointers.
  ASSERT_TRUE(gui.click("PS1 Mouse", list(0)));
  EXPECT_EQ(model->settings.source[0], LAUNCHER_SOURCE_MOUSE);
  ASSERT_TRUE(gui.click("None", list(1)));
  EXPECT_EQ(model->settings.source[1], LAUNCHER_SOURCE_NONE);
}

TEST_F(SourceList, GamepadEntriesNamesOwnersAndUnpluggedProfiles) {
  const SDL_JoystickID plain = rack.attach("Gamepad");
  const SDL_JoystickID stick = rack.attach("Arcade Stick");
  const std::string stick_guid = guid_of(stick);
  poll();
  ASSERT_EQ(g_pad_count, 2);
  gui.frame(list(0));
  EXPECT_NE(gui.probe.find("Controller"), nullptr) << "a pad named \"Gamepad\" is listed as \"Controller\"";
  EXPECT_EQ(gui.probe.find("(no gamepad connected)"), nullptr);
  ASSERT_TRUE(gui.click("Arcade Stick", list(0)));
  EXPECT_EQ(model->settings.source[0], LAUNCHER_SOURCE_GAMEPAD);
  EXPECT_EQ(std::string(model->settings.pad_guid[0]), guid_of(stick));
  EXPECT_EQ(model->pad_instance_ids[0], static_cast<int>(stick));
  // In player 2's list player 1's pad is greyed; the other pad can be taken.
  gui.frame(list(1));
  ASSERT_NE(gui.probe.find("Arcade Stick"), nullptr);
  EXPECT_TRUE(gui.probe.find("Arcade Stick")->disabled);
  gui.click("Arcade Stick", list(1));
  EXPECT_EQ(model->settings.source[1], LAUNCHER_SOURCE_KEYBOARD);
  ASSERT_TRUE(gui.click("Controller", list(1)));
  EXPECT_EQ(std::string(model->settings.pad_guid[1]), guid_of(plain));
  // A saved profile whose pad is unplugged stays listed and selectable.
  launcher_binds_save_psx_gamepad(model.get(), 1);
  ASSERT_EQ(launcher_binds_psx_known_count(), 1);
  launcher_model_set_source(model.get(), 0, LAUNCHER_SOURCE_KEYBOARD, 0, nullptr, nullptr);
  rack.detach(stick);
  poll();
  ASSERT_EQ(g_pad_count, 1);
  gui.frame(list(0));
  const auto *unplugged = gui.probe.find("Arcade Stick (disconnected)");
  ASSERT_NE(unplugged, nullptr);
  EXPECT_FALSE(unplugged->disabled);
  ASSERT_TRUE(gui.click("Arcade Stick (disconnected)", list(0)));
  EXPECT_EQ(model->settings.source[0], LAUNCHER_SOURCE_GAMEPAD);
  EXPECT_EQ(std::string(model->settings.pad_guid[0]), stick_guid);
}

TEST_F(SourceList, KeyboardAndMouseEntriesForPlayerOne) {
  info.offer_mouse = 1;
  make_model();
  gui.frame(list(0));
  ASSERT_NE(gui.probe.find("Keyboard + Mouse"), nullptr);
  ASSERT_TRUE(gui.click("Keyboard + Mouse", list(0)));
  EXPECT_EQ(model->settings.source[0], LAUNCHER_SOURCE_KEYBOARD);
  EXPECT_EQ(model->settings.keyboard_mouse, 1);
  ASSERT_TRUE(gui.click("Keyboard", list(0)));
  EXPECT_EQ(model->settings.keyboard_mouse, 0);
  gui.frame(list(1));
  EXPECT_EQ(gui.probe.find("Keyboard + Mouse"), nullptr) << "player 2 gets the single entry";
}

TEST_F(SourceList, NesListsConnectedPadsOnly) {
  info.console_id = "nes";
  info.console_name = "NINTENDO ENTERTAINMENT SYSTEM";
  make_model();
  gui.frame(list(0));
  EXPECT_NE(gui.probe.find("(no gamepad connected)"), nullptr);
  const SDL_JoystickID pad = rack.attach("Zapper Pad");
  poll();
  gui.frame(list(0));
  EXPECT_EQ(gui.probe.find("(no gamepad connected)"), nullptr);
  EXPECT_EQ(gui.probe.find("PS1 Mouse"), nullptr);
  EXPECT_EQ(gui.probe.find("GunCon"), nullptr);
  ASSERT_TRUE(gui.click("Zapper Pad", list(0)));
  EXPECT_EQ(model->settings.source[0], LAUNCHER_SOURCE_GAMEPAD);
  EXPECT_EQ(model->pad_instance_ids[0], static_cast<int>(pad));
  EXPECT_EQ(std::string(model->settings.pad_guid[0]), guid_of(pad));
}

// --- Netplay seat guess ---

struct ScriptedLobby {
  TarvicLauncherCNetplayLaunch launch{};
  int fill_answer = 0;
  const char *name = nullptr;
  std::vector<TarvicLauncherCNetplayMember> members;
  int calls = 0;
};

int scripted_fill(void *ctx, TarvicLauncherCNetplayLaunch *out) {
  auto *l = static_cast<ScriptedLobby *>(ctx);
  ++l->calls;
  *out = l->launch;
  return l->fill_answer;
}
const char *scripted_name(void *ctx) { return static_cast<ScriptedLobby *>(ctx)->name; }
int scripted_count(void *ctx) { return static_cast<int>(static_cast<ScriptedLobby *>(ctx)->members.size()); }
int scripted_member(void *ctx, int i, TarvicLauncherCNetplayMember *out) {
  auto *l = static_cast<ScriptedLobby *>(ctx);
  if (i < 0 || i >= static_cast<int>(l->members.size())) return 0;
  *out = l->members[static_cast<size_t>(i)];
  return 1;
}

TarvicLauncherCNetplayMember member(int seat, const char *name) {
  TarvicLauncherCNetplayMember m{};
  m.seat = seat;
  std::snprintf(m.name, sizeof m.name, "%s", name);
  return m;
}

TEST(NetplaySeatGuess, LaunchSlotThenNameThenZero) {
  ScriptedLobby lobby;
  TarvicLauncherCNetplayCallbacks table{};
  table.context = &lobby;
  table.fill_launch = scripted_fill;
  table.player_name = scripted_name;
  table.member_count = scripted_count;
  table.member_get = scripted_member;
  TarvicLauncherCSettings st = psx_settings();
  TarvicLauncherCGameInfo g = psx_info();
  g.offer_netplay = 1;
  g.netplay = &table;
  Model m = init_model(&st, &g);
  ASSERT_TRUE(m->netplay_offered);
  lobby.members = {member(-1, "Ann"), member(3, "Bo"), member(-1, "Cy")};
  const struct {
    const char *what;
    int fill_answer, valid, slot;
    const char *settings_name, *lobby_name;
    int seat;
  } cases[] = {
      {"pending launch, local slot 1", 1, 1, 1, "Bo", "Bo", 1},
      {"launch answered but not valid", 1, 0, 2, "Bo", nullptr, 3},
      {"negative slot falls through", 1, 1, -1, "", "Cy", 2},
      {"no launch, settings name matches a seat", 0, 0, 0, "Bo", "Ann", 3},
      {"no launch, name from the lobby, no seat: its index", 0, 0, 0, "", "Cy", 2},
      {"no launch, no such member", 0, 0, 0, "Dee", nullptr, 0},
      {"no name at all", 0, 0, 0, "", nullptr, 0},
  };
  for (const auto &c : cases) {
    lobby.fill_answer = c.fill_answer;
    lobby.launch.valid = c.valid;
    lobby.launch.local_slot = c.slot;
    lobby.name = c.lobby_name;
    copy_str(m->settings.netplay_name, sizeof m->settings.netplay_name, c.settings_name);
    EXPECT_EQ(np_guess_local_seat(m.get()), c.seat) << c.what;
    char header[64], expected[64];
    controller_card_header(m.get(), 0, header, sizeof header);
    std::snprintf(expected, sizeof expected, "PLAYER %d / NETPLAY", c.seat + 1);
    EXPECT_STREQ(header, expected) << c.what;
    controller_card_header(m.get(), 1, header, sizeof header);
    EXPECT_STREQ(header, "PLAYER 2") << "only the first card names the netplay seat";
  }
  // Without member slots, without a context or without netplay: 0.
  lobby.fill_answer = 0;
  copy_str(m->settings.netplay_name, sizeof m->settings.netplay_name, "Bo");
  table.member_get = nullptr;
  EXPECT_EQ(np_guess_local_seat(m.get()), 0);
  table.member_get = scripted_member;
  table.context = nullptr;
  const int calls = lobby.calls;
  EXPECT_EQ(np_guess_local_seat(m.get()), 0);
  EXPECT_EQ(lobby.calls, calls);
  table.context = &lobby;
  m->netplay_offered = 0;
  EXPECT_EQ(np_guess_local_seat(m.get()), 0);
  char header[64];
  controller_card_header(m.get(), 0, header, sizeof header);
  EXPECT_STREQ(header, "PLAYER 1");
  EXPECT_EQ(np_guess_local_seat(nullptr), 0);
}

}  // namespace
