// The controller page's bindings card in process: the real PS1 model over
// binding files in a scratch folder, the card drawn in a host window with
// the widget probe, SDL virtual gamepads for held buttons, and the capture
// routing fed the events the window loop would hand it. Timed notes read the
// GUI clock, which the tests advance instead of waiting.
#include <gtest/gtest.h>
#include <imgui.h>

#include <SDL3/SDL.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bindings_fixture.h"
#include "gui_probe.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_capture.h"
#include "launcher/launcher_controller.h"
#include "launcher/launcher_input.h"
#include "launcher/launcher_look.h"
#include "launcher/launcher_pickers.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_players.h"
#include "launcher_test_util.h"
#include "sdl_events.h"

namespace {

using namespace launcher_test::sdl_events;

using namespace launcher_test;

// --- Labels of stored pad codes ---

TEST(BindingLabels, PadCodesReadAsButtonsAxesAndChords) {
  struct Case {
    int code;
    const char *text;
  } cases[] = {
      {0, "(unbound)"},
      {-7, "(unbound)"},
      {1000, "(unbound)"},  // a chord without bits
      {SDL_GAMEPAD_BUTTON_SOUTH + 1, "a"},
      {SDL_GAMEPAD_BUTTON_BACK + 1, "select"},
      {SDL_GAMEPAD_BUTTON_LEFT_SHOULDER + 1, "l1"},
      {SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER + 1, "r1"},
      {SDL_GAMEPAD_BUTTON_LEFT_STICK + 1, "l3"},
      {SDL_GAMEPAD_BUTTON_RIGHT_STICK + 1, "r3"},
      {SDL_GAMEPAD_BUTTON_START + 1, "start"},
      {100 + 2 * SDL_GAMEPAD_AXIS_LEFTX, "leftx-"},
      {100 + 2 * SDL_GAMEPAD_AXIS_LEFTX + 1, "leftx+"},
      {100 + 2 * SDL_GAMEPAD_AXIS_RIGHT_TRIGGER + 1, "righttrigger+"},
      {100 + 2 * 40, "axis-"},  // an axis SDL has no name for
      {1000 + (1 << SDL_GAMEPAD_BUTTON_BACK) + (1 << SDL_GAMEPAD_BUTTON_NORTH), "y + select"},
      {1000 + (1 << SDL_GAMEPAD_BUTTON_LEFT_SHOULDER), "l1"},
  };
  for (const Case &c : cases) {
    char out[96];
    settings_pad_label(c.code, out, sizeof out);
    EXPECT_STREQ(out, c.text) << c.code;
  }
  EXPECT_STREQ(settings_pad_button_label(SDL_GAMEPAD_BUTTON_BACK), "select");
  EXPECT_STREQ(settings_pad_button_label(SDL_GAMEPAD_BUTTON_LEFT_SHOULDER), "l1");
  EXPECT_STREQ(settings_pad_button_label(-1), "button");
  EXPECT_STREQ(settings_pad_button_label(60), "button");

  // Short buffers are cut, never overrun; every text stays within 95
  // characters, even a chord of all 32 buttons.
  char small[6] = {'x', 'x', 'x', 'x', 'x', 'x'};
  settings_pad_label(SDL_GAMEPAD_BUTTON_BACK + 1, small, 4);
  EXPECT_STREQ(small, "sel");
  EXPECT_EQ(small[4], 'x');
  char big[200];
  settings_pad_label(1000 + 0x3fffffff, big, sizeof big);
  EXPECT_EQ(std::string(big).size(), 95u);
  settings_pad_label(1, nullptr, 8);  // no buffer: nothing happens
}

// --- The card ---

class BindingsCard : public ::testing::Test, protected PageContext {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SDL_Init(SDL_INIT_GAMEPAD)) << SDL_GetError();
    forget_binding_stores();
    cfg_card_binds_forget_notes();
    open();
    g = psx_info();
    st = psx_settings();
    // The other consoles' shared keyboard file lives in the working
    // directory: the scratch folder's.
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(s.dir);
  }
  void TearDown() override {
    builtin_picker_finish(nullptr);
    launcher_set_process_runner(nullptr);
    cfg_card_binds_forget_notes();
    close();
    launcher_input_shutdown();
    rack.detach_all();
    SDL_QuitSubSystem(SDL_INIT_GAMEPAD);
    forget_binding_stores();
    if (!old_cwd_.empty()) std::filesystem::current_path(old_cwd_);
  }
  // A two-player title of another console.
  void other_console(const char *id, const char *name) {
    g = TarvicLauncherCGameInfo{};
    g.title = "Plainfield";
    g.console_name = name;
    g.console_id = id;
    g.max_players = 2;
  }
  // The model over the scratch folder's binding files (player 1 on `source`).
  void load(int source) {
    st.source[0] = source;
    m = init_model(&st, &g);
    m->config_player = 0;
    launcher_binds_load(m.get(), (s.dir / "config.ini").c_str(), (s.dir / "keybinds.ini").c_str());
    // The card sizes itself to its contents: its first frame only measures.
    frame();
  }
  // One launcher frame: the pads polled and synced, the capture's frame
  // checks, then the card in a host window `width` wide; the texts drawn.
  std::string frame(float width = 1000.f) {
    SDL_UpdateJoysticks();
    count = launcher_input_poll(pads, 8, 0);
    launcher_binds_sync_psx_pad_sources(m.get(), pads, count);
    launcher_capture_frame_checks(m.get(), pads, count);
    probe_.items.clear();
    ImGuiIO &io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1400, 900);
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(width, 880));
    ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::LogToBuffer();
    cfg_card_binds(m.get(), theme_, 0);
    text = ctx_->LogBuffer.c_str();
    ImGui::LogFinish();
    ImGui::End();
    ImGui::Render();
    return text;
  }
  void send(const SDL_Event &e) { launcher_capture_event(m.get(), &e, pads, count); }
  void hold(SDL_JoystickID pad, int b, bool down) { SDL_SetJoystickVirtualButton(virtual_joystick(pad), b, down); }
  // The probe's items whose label, before any "###", is `shown`.
  std::vector<Probe::Item> items(const std::string &shown) const {
    std::vector<Probe::Item> out;
    for (const auto &[id, item] : probe_.items)
      if (item.label.substr(0, item.label.find("###")) == shown) out.push_back(item);
    return out;
  }
  Probe::Item one(const std::string &shown) const {
    const std::vector<Probe::Item> found = items(shown);
    EXPECT_EQ(found.size(), 1u) << shown << "\n" << text;
    return found.empty() ? Probe::Item{} : found[0];
  }
  // A press on the item, the pointer then moved off the card (a slot's
  // tooltip would end the frame's text log).
  void click(const std::string &shown) { click_at(one(shown).bb.GetCenter()); }
  void click_at(ImVec2 at) {
    press_at(at, [&] { frame(); });
    ImGui::GetIO().AddMousePosEvent(1390, 890);
  }
  // The label of the item at a point of the last frame ("" when none).
  std::string label_at(ImVec2 at) const {
    for (const auto &[id, item] : probe_.items)
      if (item.bb.Contains(at) && !item.label.empty() && item.label.find("###") != std::string::npos)
        return item.label.substr(0, item.label.find("###"));
    return "";
  }
  // The tooltip window shown this frame, or null.
  ImGuiWindow *tooltip() const {
    for (ImGuiWindow *w : ctx_->Windows)
      if (w->Active && (w->Flags & ImGuiWindowFlags_Tooltip)) return w;
    return nullptr;
  }
  void right_click(ImVec2 at) {
    ImGuiIO &io = ImGui::GetIO();
    io.AddMousePosEvent(at.x, at.y);
    frame();
    io.AddMouseButtonEvent(ImGuiMouseButton_Right, true);
    frame();
    io.AddMouseButtonEvent(ImGuiMouseButton_Right, false);
    frame();
  }
  // Text vertices of the last frame inside `box` drawn in the theme's colour.
  bool coloured_in(const ImRect &box, LauncherThemeColor role) const {
    const ImU32 want = ImGui::ColorConvertFloat4ToU32(th_color(theme_, role));
    const ImDrawData *dd = ImGui::GetDrawData();
    for (int l = 0; dd && l < dd->CmdListsCount; ++l)
      for (const ImDrawVert &v : dd->CmdLists[l]->VtxBuffer)
        if (v.col == want && box.Contains(v.pos)) return true;
    return false;
  }
  // The GUI clock moved on by `seconds` over one frame.
  void advance(double seconds) {
    ImGui::GetIO().DeltaTime = static_cast<float>(seconds);
    frame();
    ImGui::GetIO().DeltaTime = 1.f / 60.f;
  }
  bool shows(const std::string &what) const { return text.find(what) != std::string::npos; }
  std::string keybinds() const { return slurp((s.dir / "keybinds.ini").string()); }

  Scratch s;
  std::filesystem::path old_cwd_;
  TarvicLauncherCGameInfo g{};
  TarvicLauncherCSettings st{};
  Model m;
  LauncherPadInfo pads[8];
  int count = 0;
  VirtualPadRack rack;
  std::string text;
};

TEST_F(BindingsCard, KeyboardModeMarksDuplicatesAndListsThemInTheTooltip) {
  load(1);
  launcher_binds_set_button_slot(m.get(), 1, 6, 0, SDL_SCANCODE_F9);   // Cross
  launcher_binds_set_button_slot(m.get(), 1, 14, 0, SDL_SCANCODE_F9);  // Start
  frame();
  ASSERT_TRUE(shows("KEYBOARD BINDINGS - PLAYER 1")) << text;
  EXPECT_TRUE(shows("(click to rebind, right-click to clear; yellow = bound more than once)"));
  const std::vector<Probe::Item> f9 = items("F9");
  ASSERT_EQ(f9.size(), 2u) << text;
  for (const Probe::Item &slot : f9) EXPECT_TRUE(coloured_in(slot.bb, kThWarning)) << slot.label;
  // A key held by one slot only is drawn in the ordinary colour.
  const std::string circle = m->key_labels[0][5];
  ASSERT_EQ(items(circle).size(), 1u) << circle;
  EXPECT_FALSE(coloured_in(one(circle).bb, kThWarning));

  PsxKeyDuplicates dups{};
  psx_key_duplicates(m.get(), 0, &dups);
  EXPECT_EQ(dups.count[6][0], 2);
  EXPECT_EQ(dups.count[14][0], 2);
  EXPECT_EQ(dups.count[5][0], 1);
  EXPECT_EQ(dups.count[6][1], 0) << "an unbound slot is no duplicate";

  // Each F9 slot shows a tooltip naming the other control (the tooltip ends
  // the frame's text log, so its size tells which text it holds).
  char cross_tip[512], start_tip[512];
  psx_key_slot_tooltip(m.get(), 0, 6, 0, cross_tip, sizeof cross_tip);
  psx_key_slot_tooltip(m.get(), 0, 14, 0, start_tip, sizeof start_tip);
  EXPECT_STREQ(cross_tip,
               "Primary bind: F9\nAlso bound to: Start\nClick to rebind (key or mouse button), right-click to clear");
  EXPECT_STREQ(start_tip,
               "Primary bind: F9\nAlso bound to: Cross\nClick to rebind (key or mouse button), right-click to clear");
  // (Cross and Start are as wide in the test font: the size shows that the
  // tooltip holds one of these texts, the texts themselves are checked above.)
  ASSERT_EQ(ImGui::CalcTextSize(cross_tip).x, ImGui::CalcTextSize(start_tip).x);
  for (const Probe::Item &slot : f9) {
    ImGui::GetIO().AddMousePosEvent(slot.bb.GetCenter().x, slot.bb.GetCenter().y);
    frame();
    frame();
    const ImGuiWindow *tip = tooltip();
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(tip->ContentSize.x, ImGui::CalcTextSize(cross_tip).x);
    EXPECT_EQ(tip->ContentSize.y, ImGui::CalcTextSize(cross_tip).y);
  }
  ImGui::GetIO().AddMousePosEvent(1390, 890);
  frame();
  EXPECT_EQ(tooltip(), nullptr);

  // The list names every other control with the key, the other slot of
  // the same control included, each once. (The store keeps one key out of
  // both slots of a control; the shown labels are set here directly.)
  std::snprintf(m->key_labels_alt[0][6], 32, "F9");
  std::snprintf(m->key_labels_alt[0][15], 32, "F9");
  char tip[512];
  psx_key_slot_tooltip(m.get(), 0, 14, 0, tip, sizeof tip);
  EXPECT_STREQ(tip, "Primary bind: F9\nAlso bound to: Cross, Select\nClick to rebind (key or mouse button), "
                    "right-click to clear");
  psx_key_slot_tooltip(m.get(), 0, 6, 1, tip, sizeof tip);
  EXPECT_STREQ(tip, "Alternate bind: F9\nAlso bound to: Cross, Start, Select\nClick to rebind (key or mouse "
                    "button), right-click to clear");
  psx_key_duplicates(m.get(), 0, &dups);
  EXPECT_EQ(dups.count[6][1], 4);
  EXPECT_EQ(dups.count[15][0], 1) << "Select's own key is another";
  psx_key_slot_tooltip(m.get(), 0, 5, 1, tip, sizeof tip);
  EXPECT_STREQ(tip, "Alternate bind: -\nClick to rebind (key or mouse button), right-click to clear");
}

TEST_F(BindingsCard, KeyboardHintStaysOnTheHeadingLineWhileItFits) {
  load(1);
  const std::string heading = "KEYBOARD BINDINGS - PLAYER 1";
  const std::string hint = "(click to rebind, right-click to clear; yellow = bound more than once)";
  // The logged line that holds the heading.
  auto heading_line = [&] {
    const size_t at = text.find(heading);
    return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
  };
  frame(1400);
  frame(1400);
  EXPECT_NE(heading_line().find(hint), std::string::npos) << text;
  frame(500);
  frame(500);
  EXPECT_EQ(heading_line(), heading) << text;
  EXPECT_NE(text.find("(click to rebind"), std::string::npos) << "the hint wraps below the heading";
}

TEST_F(BindingsCard, RightClickClearsABoundSlotAndLeavesAnEmptyOneAlone) {
  load(1);
  frame();
  const std::string cross = m->key_labels[0][6];
  ASSERT_STRNE(cross.c_str(), "(unbound)");
  ASSERT_STREQ(m->key_labels_alt[0][6], "(unbound)");
  const std::string before = keybinds();
  // Every unbound alternate reads "-"; right-clicking one changes nothing.
  const std::vector<Probe::Item> dashes = items("-");
  ASSERT_GE(dashes.size(), 20u) << text;
  right_click(dashes[0].bb.GetCenter());
  ImGui::GetIO().AddMousePosEvent(1390, 890);
  EXPECT_EQ(keybinds(), before);
  EXPECT_FALSE(m->capture_active);
  // On the bound Cross slot the key is cleared and the slot reads "(unbound)".
  right_click(one(cross).bb.GetCenter());
  ImGui::GetIO().AddMousePosEvent(1390, 890);
  EXPECT_STREQ(m->key_labels[0][6], "(unbound)");
  EXPECT_FALSE(m->capture_active) << "a right-click starts no capture";
  EXPECT_NE(keybinds(), before);
  frame();
  EXPECT_TRUE(items(cross).empty());
}

TEST_F(BindingsCard, KeyCaptureBackspaceAndTheStatusLine) {
  load(1);
  frame();
  const std::string cross = m->key_labels[0][6];
  click(cross);
  ASSERT_TRUE(m->capture_active);
  EXPECT_EQ(m->capture_slot, 6);
  EXPECT_EQ(m->capture_secondary, 0);
  frame();
  EXPECT_EQ(items("[ press... ]").size(), 1u);
  EXPECT_TRUE(shows("Map a key to Cross (Esc cancels, Backspace unbinds)")) << text;
  send(key(SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE));
  EXPECT_FALSE(m->capture_active);
  frame();
  EXPECT_STREQ(m->key_labels[0][6], "(unbound)");
  EXPECT_TRUE(items(cross).empty()) << text;

  // The alternate slot: a key binds it, Backspace leaves "-" again.
  const int dashes = static_cast<int>(items("-").size());
  launcher_model_begin_capture_slot(m.get(), 6, 1);
  frame();
  EXPECT_TRUE(shows("Map an alternate key / mouse button to Cross (Esc cancels, Backspace unbinds)")) << text;
  send(key(SDLK_K, SDL_SCANCODE_K));
  frame();
  EXPECT_EQ(static_cast<int>(items("-").size()), dashes - 1);
  EXPECT_EQ(items("K").size(), 1u);
  launcher_model_begin_capture_slot(m.get(), 6, 1);
  send(key(SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE));
  frame();
  EXPECT_EQ(static_cast<int>(items("-").size()), dashes);

  // A capture whose target lies past the 24 controls names it "?".
  m->capture_active = 1;
  m->capture_pad = 1;
  m->capture_armed = 0;
  m->capture_slot = 30;
  frame();
  EXPECT_TRUE(shows("Map an input to ? (Esc cancels, Backspace unbinds)")) << text;
  launcher_model_cancel_capture(m.get());
}

TEST_F(BindingsCard, ProfileButtonsGoBelowAt620AndEndAtTheRightEdge) {
  for (int source : {1, 2}) {
    SCOPED_TRACE(source == 1 ? "keyboard" : "gamepad");
    if (source == 2) {
      rack.attach("Card Pad");
      forget_binding_stores();
    }
    load(source);
    frame(900);
    frame(900);
    const Probe::Item map_all = one("Map All Bindings"), save = one("Save Profile");
    EXPECT_EQ(save.bb.Min.y, map_all.bb.Min.y) << "one line at 900";
    EXPECT_GT(save.bb.Min.x, one("Reset to Defaults").bb.Max.x);
    ImGuiWindow *card = nullptr;
    for (ImGuiWindow *w : ctx_->Windows)
      if (w->Active && std::strstr(w->Name, "cfg_binds")) card = w;
    ASSERT_NE(card, nullptr);
    EXPECT_NEAR(save.bb.Max.x, card->WorkRect.Max.x, 1.0f) << "the buttons end at the card's right edge";
    EXPECT_EQ(save.bb.GetWidth(), 120.f);
    EXPECT_EQ(items("Load Profile").size(), source == 1 ? 1u : 0u);
    frame(600);
    frame(600);
    EXPECT_GT(one("Save Profile").bb.Min.y, one("Map All Bindings").bb.Max.y) << "a line of their own at 600";
    if (source == 1) EXPECT_EQ(one("Load Profile").bb.Min.y, one("Save Profile").bb.Min.y);
  }
}

TEST_F(BindingsCard, SaveAndLoadProfileNotesFollowTheGuiClock) {
  load(1);
  launcher_set_process_runner(launcher_test::dialog_not_found);
  launcher_binds_set_button_slot(m.get(), 1, 6, 0, SDL_SCANCODE_F9);
  frame();
  // Save writes the player's keys and shows the note for 2.5 s of GUI time.
  std::filesystem::remove(s.dir / "keybinds.ini");
  click("Save Profile");
  EXPECT_NE(keybinds().find("F9"), std::string::npos) << keybinds();
  EXPECT_TRUE(shows("Input Profile Saved!")) << text;
  advance(2.3);
  EXPECT_TRUE(shows("Input Profile Saved!"));
  advance(0.3);
  EXPECT_FALSE(shows("Input Profile Saved!")) << "gone after 2.5 s";

  // A file that is no keybinds profile leaves the keys and says so.
  const std::string other = s.file("video.ini", "[video]\nscale = 2\n");
  const std::string cross = m->key_labels[0][6], before = keybinds();
  click("Load Profile");
  ASSERT_TRUE(g_picker.open);
  EXPECT_EQ(g_picker.patterns, (std::vector<std::string>{"*.ini"}));
  builtin_picker_finish(other.c_str());
  frame();
  EXPECT_TRUE(shows("Not a keybinds profile; keys unchanged.")) << text;
  EXPECT_EQ(m->key_labels[0][6], cross);
  EXPECT_EQ(keybinds(), before);
  advance(3.1);
  EXPECT_FALSE(shows("Not a keybinds profile"));

  // A real profile loads, and a cancelled picker changes nothing.
  const std::string profile = s.file("mine.ini", "[player1]\ncross = J\n");
  click("Load Profile");
  builtin_picker_finish(profile.c_str());
  frame();
  EXPECT_TRUE(shows("Input Profile Loaded!")) << text;
  EXPECT_STREQ(m->key_labels[0][6], "J");
  const std::string loaded = keybinds();
  advance(3.1);
  click("Load Profile");
  builtin_picker_finish(nullptr);
  frame();
  EXPECT_FALSE(shows("Input Profile Loaded!"));
  EXPECT_EQ(keybinds(), loaded);
}

TEST_F(BindingsCard, GamepadMapAllWaitsForReleaseAndKeepsTheDirectionRules) {
  const SDL_JoystickID pad = rack.attach("Card Pad");
  load(2);
  frame();
  ASSERT_EQ(m->settings.pad_instance[0], static_cast<int>(pad) + 1);
  ASSERT_TRUE(shows("GAMEPAD BINDINGS - PLAYER 1")) << text;
  // Up moved away first so that binding D-pad Up back shows.
  const std::string up = m->pad_labels[0][0];
  launcher_binds_set_pad_button(m.get(), 1, 0, 1, SDL_GAMEPAD_BUTTON_SOUTH, 0);
  ASSERT_NE(up, m->pad_labels[0][0]);

  // Cross is still held from the click that started Map All.
  hold(pad, SDL_GAMEPAD_BUTTON_SOUTH, true);
  frame();
  click("Map All Bindings");
  ASSERT_TRUE(m->map_all_active);
  EXPECT_EQ(m->capture_slot, 0) << "Map All starts at Up";
  for (int i = 0; i < 3; ++i) {
    frame();
    EXPECT_EQ(items("[ release button... ]").size(), 1u) << text;
    EXPECT_TRUE(shows("Release Button (Esc cancels, Backspace unbinds) \xE2\x80\x94 Map All")) << text;
  }
  send(button(pad, SDL_GAMEPAD_BUTTON_DPAD_UP));
  EXPECT_EQ(m->capture_slot, 0) << "nothing binds during the wait";
  hold(pad, SDL_GAMEPAD_BUTTON_SOUTH, false);
  frame();
  frame();
  EXPECT_TRUE(items("[ release button... ]").empty());
  EXPECT_EQ(items("[ press a button... ]").size(), 1u);
  EXPECT_TRUE(shows("Map an input to Up (Esc cancels, Backspace unbinds) \xE2\x80\x94 Map All")) << text;

  // During Up, D-pad Down is ignored and D-pad Up binds.
  send(button(pad, SDL_GAMEPAD_BUTTON_DPAD_DOWN));
  EXPECT_EQ(m->capture_slot, 0);
  send(button(pad, SDL_GAMEPAD_BUTTON_DPAD_UP));
  EXPECT_EQ(m->capture_slot, 1) << "on to Down";
  EXPECT_EQ(m->pad_labels[0][0], up) << "Up is on the D-pad again";
  frame();

  // Escape stops the sequence; the next Map All starts again at Up.
  send(key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE));
  EXPECT_FALSE(m->capture_active);
  EXPECT_FALSE(m->map_all_active);
  frame();
  click("Map All Bindings");
  EXPECT_EQ(m->capture_slot, 0);
  EXPECT_EQ(m->map_all_step, 0);
  frame();
  EXPECT_FALSE(m->capture_armed) << "a resting pad enters no wait";
  send(key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE));
}

TEST_F(BindingsCard, GamepadCellAxisThresholdBackspaceAndUnpluggedPad) {
  const SDL_JoystickID pad = rack.attach("Card Pad");
  load(2);
  frame();
  // L-Stick Down's cell is the one whose click captures control 17.
  ImVec2 cell;
  const std::map<uint32_t, Probe::Item> cells = probe_.items;
  for (const auto &[id, item] : cells) {
    if (item.label.find("###pad") == std::string::npos) continue;
    launcher_model_cancel_capture(m.get());
    click_at(item.bb.GetCenter());
    if (m->capture_active && m->capture_slot == 17) {
      cell = item.bb.GetCenter();
      break;
    }
  }
  ASSERT_TRUE(m->capture_active && m->capture_pad && m->capture_slot == 17) << text;
  EXPECT_FALSE(m->capture_armed) << "a resting pad enters no wait";
  frame();
  EXPECT_EQ(label_at(cell), "[ press a button... ]");
  const std::string before = m->pad_labels[0][17];
  send(axis(pad, SDL_GAMEPAD_AXIS_RIGHTX, 15000));
  EXPECT_TRUE(m->capture_active) << "15000 is not far enough";
  send(axis(pad, SDL_GAMEPAD_AXIS_RIGHTX, 21000));
  EXPECT_FALSE(m->capture_active);
  frame();
  const std::string bound = m->pad_labels[0][17];
  EXPECT_NE(bound, before);
  ASSERT_FALSE(bound.empty());
  EXPECT_EQ(bound.back(), '+') << bound;
  EXPECT_EQ(label_at(cell), bound);

  // Backspace clears the pad's own binding ("none" in input.ini), and the
  // pad profile's rule shows the control's default mapping again.
  click_at(cell);
  ASSERT_TRUE(m->capture_active);
  send(key(SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE));
  EXPECT_FALSE(m->capture_active);
  frame();
  EXPECT_EQ(m->pad_labels[0][17], before);
  EXPECT_EQ(label_at(cell), before);
  EXPECT_NE(slurp((s.dir / "input.ini").string()).find("ls_down   = none"), std::string::npos)
      << slurp((s.dir / "input.ini").string());

  // A pad unplugged during a capture leaves it waiting until Escape.
  const std::string cross = m->pad_labels[0][6];
  click(cross);
  ASSERT_TRUE(m->capture_active);
  ASSERT_EQ(m->capture_slot, 6);
  rack.detach(pad);
  for (int i = 0; i < 3; ++i) frame();
  send(button(pad, SDL_GAMEPAD_BUTTON_NORTH));
  send(axis(pad, SDL_GAMEPAD_AXIS_LEFT_TRIGGER, 32767));
  EXPECT_TRUE(m->capture_active);
  EXPECT_EQ(m->pad_labels[0][6], cross);
  EXPECT_EQ(items("[ press a button... ]").size(), 1u) << text;
  send(key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE));
  EXPECT_FALSE(m->capture_active);
  EXPECT_EQ(m->pad_labels[0][6], cross);
}

TEST_F(BindingsCard, CorruptKeybindsLoadDefaultsAndHiddenCardDrawsNothing) {
  load(1);
  std::vector<std::string> defaults;
  for (int c = 0; c < 24; ++c) defaults.push_back(m->key_labels[0][c]);
  forget_binding_stores();
  s.file("keybinds.ini", std::string("\x00\xff\xfe garbage\n= =\n[[\n\x01\x02", 21));
  load(1);
  frame();
  ASSERT_TRUE(shows("KEYBOARD BINDINGS - PLAYER 1"));
  for (int c = 0; c < 24; ++c) EXPECT_EQ(m->key_labels[0][c], defaults[c]) << c;
  EXPECT_FALSE(items("Map All Bindings").empty());

  m->hide_binding_editor = 1;
  frame();
  EXPECT_TRUE(text.empty()) << text;
  EXPECT_TRUE(items("Map All Bindings").empty());
}

TEST_F(BindingsCard, OtherConsolesAutoMapInOrderAndEscapeEndsIt) {
  other_console("genesis", "GENESIS");
  load(1);
  frame();
  ASSERT_TRUE(shows("INPUT BINDINGS - PLAYER 1")) << text;
  EXPECT_FALSE(shows("GAMEPAD BINDINGS"));
  click("Auto Map All");
  EXPECT_EQ(cfg_card_binds_automap_position(), 1);
  ASSERT_TRUE(m->capture_active);
  EXPECT_EQ(m->capture_slot, 0);
  frame();
  EXPECT_TRUE(items("Cancel Auto Map").size() == 1u) << text;
  EXPECT_NE(text.find("Auto Map 1/"), std::string::npos) << text;
  send(key(SDLK_J, SDL_SCANCODE_J));
  EXPECT_FALSE(m->capture_active);
  frame();
  EXPECT_EQ(m->capture_slot, 1) << "the next control";
  EXPECT_EQ(cfg_card_binds_automap_position(), 2);
  EXPECT_STREQ(m->key_labels[0][0], "J");
  // Escape during a capture cancels it; one reaching the GUI ends the run.
  send(key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE));
  ImGui::GetIO().AddKeyEvent(ImGuiKey_Escape, true);
  frame();
  ImGui::GetIO().AddKeyEvent(ImGuiKey_Escape, false);
  frame();
  EXPECT_EQ(cfg_card_binds_automap_position(), -1);
  EXPECT_FALSE(m->capture_active);
  EXPECT_EQ(items("Auto Map All").size(), 1u);
}

// --- Capture routing for titles that keep their bindings as codes ---

TEST_F(BindingsCard, CodeKeepingTitlesOfOtherConsolesCaptureIntoTheModel) {
  other_console("snes", "SUPER NINTENDO");
  g.offer_host_shortcuts = 1;
  g.host_shortcut_count = 2;
  load(1);
  ASSERT_TRUE(shows("INPUT BINDINGS - PLAYER 1")) << text;
  const std::string before = slurp((s.dir / "config.ini").string());
  // A key capture hands the scan code to the model, Backspace a 0.
  const std::vector<Probe::Item> unbound = items("(unbound)");
  ASSERT_FALSE(unbound.empty()) << text;
  click_at(unbound[0].bb.GetCenter());
  ASSERT_TRUE(m->capture_active);
  const int control = m->capture_slot;
  send(key(SDLK_G, SDL_SCANCODE_G));
  EXPECT_FALSE(m->capture_active);
  EXPECT_EQ(m->settings.key_binds[0][control], SDL_SCANCODE_G);
  frame();
  EXPECT_EQ(items("G").size(), 1u) << "the cell shows the code's key name";
  launcher_model_begin_capture(m.get(), control);
  send(key(SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE));
  EXPECT_EQ(m->settings.key_binds[0][control], 0);
  EXPECT_EQ(slurp((s.dir / "config.ini").string()), before) << "no binding file is written";
}

}  // namespace
