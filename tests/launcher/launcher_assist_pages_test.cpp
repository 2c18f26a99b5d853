// The assist shortcuts card, the assist tools page and the credits page in
// process: the PS1 port's model, one frame at a time through the widget
// probe, an SDL virtual gamepad as player 1's pad in the window loop's pad
// list, and captures fed through the loop's routing.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <string>

#include "bindings_fixture.h"
#include "gui_probe.h"
#include "launcher/launcher_capture.h"
#include "launcher/launcher_controller.h"
#include "launcher/launcher_input.h"
#include "launcher/launcher_panels.h"
#include "launcher/launcher_players.h"
#include "sdl_events.h"

namespace {

using namespace launcher_test::sdl_events;

using namespace launcher_test;

class AssistPages : public PanelPage {
 protected:
  void SetUp() override {
    PanelPage::SetUp();
    ASSERT_TRUE(SDL_Init(SDL_INIT_GAMEPAD)) << SDL_GetError();
    g_pad_count = 0;
  }
  void TearDown() override {
    rack_.detach_all();
    launcher_input_shutdown();
    g_pad_count = 0;
    SDL_QuitSubSystem(SDL_INIT_GAMEPAD);
    PanelPage::TearDown();
  }
  // The window loop's pad poll.
  void poll() {
    SDL_UpdateJoysticks();
    g_pad_count = launcher_input_poll(g_pads, LAUNCHER_MAX_PADS, 0);
  }
  // Player 1 on a connected virtual gamepad.
  SDL_JoystickID player1_pad() {
    const SDL_JoystickID pad = rack_.attach("Assist Pad");
    poll();
    EXPECT_EQ(g_pad_count, 1);
    launcher_model_set_source(model_.get(), 0, LAUNCHER_SOURCE_GAMEPAD, static_cast<int>(g_pads[0].id),
                              g_pads[0].name, g_pads[0].guid);
    return pad;
  }
  std::string card(int player = 0) {
    return host_frame(ImVec2(1000, 900), ImVec2(900, 880), true,
                      [&] { EXPECT_TRUE(cfg_card_assist(model_.get(), theme_, player)); });
  }
  std::string tools() {
    return host_frame(ImVec2(1000, 900), ImVec2(900, 880), true, [&] { draw_assist_tools(model_.get(), theme_); });
  }
  void press(const char *label, const std::function<void()> &frame) { press_item(probe_, label, frame); }
  void send(const SDL_Event &e) { launcher_capture_event(model_.get(), &e, g_pads, g_pad_count); }
  // Types into the card's "Speed" field (left of its "-" step button) and
  // confirms with Enter.
  void type_speed(const char *text) {
    const Probe::Item *minus = probe_.find("-");
    ASSERT_NE(minus, nullptr);
    const ImVec2 field(minus->bb.Min.x - 30.0f, minus->bb.GetCenter().y);
    press_at(field, [&] { card(); });
    ImGuiIO &io = ImGui::GetIO();
    io.AddKeyEvent(ImGuiMod_Ctrl, true);
    io.AddKeyEvent(ImGuiKey_A, true);
    card();
    io.AddKeyEvent(ImGuiKey_A, false);
    io.AddKeyEvent(ImGuiMod_Ctrl, false);
    card();
    card();
    for (const char *c = text; *c; ++c) io.AddInputCharacter(static_cast<unsigned char>(*c));
    card();
    io.AddKeyEvent(ImGuiKey_Enter, true);
    card();
    io.AddKeyEvent(ImGuiKey_Enter, false);
    card();
  }
  bool has(const std::string &text, const char *part) { return text.find(part) != std::string::npos; }
  // Of the items labelled so, the rightmost one of the topmost row.
  const Probe::Item *first_row_cell(const std::string &label) const {
    const Probe::Item *best = nullptr;
    for (const auto &[id, item] : probe_.items) {
      if (item.label != label) continue;
      if (!best || item.bb.Min.y < best->bb.Min.y - 1.0f ||
          (item.bb.Min.y < best->bb.Min.y + 1.0f && item.bb.Min.x > best->bb.Min.x))
        best = &item;
    }
    return best;
  }
  // The card's "Shortcut mode" combo (combos report no label).
  const Probe::Item *mode_combo() {
    ImGuiWindow *w = window("cfg_assist_binds");
    if (!w) return nullptr;
    const auto it = probe_.items.find(w->GetID("Shortcut mode"));
    return it == probe_.items.end() ? nullptr : &it->second;
  }

  VirtualPadRack rack_;
};

TEST_F(AssistPages, SpeedFieldPresetsAndMode) {
  // PS1: scale 10 over 10..50, the field in whole speeds.
  struct Case {
    const char *typed;
    int start, stored;
  } cases[] = {{"7", 20, 50}, {"0.95", 30, 10}, {"2.34", 30, 23}, {"3.46", 10, 35}};
  const std::string shown = card();
  EXPECT_TRUE(has(shown, "Target speed: 1.0x to 5.0x in 0.1 steps.")) << shown;
  EXPECT_TRUE(has(shown, "{ 2.0x }")) << "the slider shows the speed over the scale\n" << shown;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.typed);
    model_->settings.ff_speed_x10 = c.start;
    card();
    type_speed(c.typed);
    EXPECT_EQ(model_->settings.ff_speed_x10, c.stored);
  }
  // Presets are whole multiples of the scale.
  card();
  press("4x", [&] { card(); });
  EXPECT_EQ(model_->settings.ff_speed_x10, 40);
  press("2x", [&] { card(); });
  EXPECT_EQ(model_->settings.ff_speed_x10, 20);

  // Hold / Toggle through the combo.
  EXPECT_EQ(model_->settings.ff_toggle_mode, 0);
  const Probe::Item *combo = mode_combo();
  ASSERT_NE(combo, nullptr);
  press_at(combo->bb.GetCenter(), [&] { card(); });
  card();
  press("Toggle", [&] { card(); });
  EXPECT_EQ(model_->settings.ff_toggle_mode, 1);

  // Without a scale the card has no fast-forward section.
  model_->fast_forward_fixed = 1;
  card();
  EXPECT_EQ(probe_.find("##ff_slider"), nullptr);
  EXPECT_EQ(probe_.find("4x"), nullptr);
  model_->fast_forward_fixed = 10;
  card();
  EXPECT_NE(probe_.find("##ff_slider"), nullptr);
}

TEST_F(AssistPages, PadCaptureFromTheCardStoresAxesAndChords) {
  const SDL_JoystickID pad = player1_pad();
  model_->settings.assist_pad_binds[1] = SDL_GAMEPAD_BUTTON_SOUTH + 1;
  std::string shown = card();
  ASSERT_TRUE(has(shown, "| Action | Keyboard | Controller |")) << "player 1's pad is connected\n" << shown;
  EXPECT_NE(probe_.find("select + a"), nullptr) << "a single button fires with Select";

  // Axis 1 (left stick vertical): far up, far down, then short pushes.
  struct Case {
    int value, stored;
  } cases[] = {{-32768, 102}, {25000, 103}, {-19999, -1}, {19999, -1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    model_->settings.assist_pad_binds[0] = 0;
    card();
    const Probe::Item *cell = first_row_cell("(unbound)");
    ASSERT_NE(cell, nullptr);
    press_at(cell->bb.GetCenter(), [&] { card(); });
    ASSERT_TRUE(model_->capture_active && model_->assist_capture && model_->capture_pad);
    ASSERT_EQ(model_->capture_slot, 0);
    shown = card();
    EXPECT_NE(probe_.find("[ button... ]"), nullptr);
    EXPECT_TRUE(has(shown, "Listening... (Esc cancels, Backspace unbinds)")) << shown;
    send(axis(pad, SDL_GAMEPAD_AXIS_LEFTY, c.value));
    if (c.stored < 0) {
      EXPECT_TRUE(model_->capture_active) << "too short a push";
      EXPECT_EQ(model_->settings.assist_pad_binds[0], 0);
      launcher_model_cancel_capture(model_.get());
    } else {
      EXPECT_FALSE(model_->capture_active);
      EXPECT_EQ(model_->settings.assist_pad_binds[0], c.stored);
      card();
      EXPECT_NE(probe_.find(c.stored == 102 ? "select + lefty-" : "select + lefty+"), nullptr);
    }
  }

  // Select alone waits; Select held with Triangle stores the chord, shown
  // without the Select prefix.
  card();
  press("select + a", [&] { card(); });
  ASSERT_TRUE(model_->capture_active);
  SDL_SetJoystickVirtualButton(virtual_joystick(pad), SDL_GAMEPAD_BUTTON_BACK, true);
  poll();
  send(button(pad, SDL_GAMEPAD_BUTTON_BACK));
  EXPECT_TRUE(model_->capture_active);
  EXPECT_EQ(model_->settings.assist_pad_binds[1], SDL_GAMEPAD_BUTTON_SOUTH + 1);
  send(button(pad, SDL_GAMEPAD_BUTTON_NORTH));
  EXPECT_FALSE(model_->capture_active);
  const int chord = 1000 + ((1 << SDL_GAMEPAD_BUTTON_BACK) | (1 << SDL_GAMEPAD_BUTTON_NORTH));
  EXPECT_EQ(model_->settings.assist_pad_binds[1], chord);
  SDL_SetJoystickVirtualButton(virtual_joystick(pad), SDL_GAMEPAD_BUTTON_BACK, false);
  char label[96];
  settings_pad_label(chord, label, sizeof label);
  shown = card();
  EXPECT_NE(probe_.find(label), nullptr) << label;
  EXPECT_FALSE(has(shown, "select + y")) << shown;
  EXPECT_TRUE(has(label, " + ")) << label;
}

TEST_F(AssistPages, KeyCaptureAndPlayerTwosGreyedCard) {
  model_->settings.assist_key_binds[2] = SDL_SCANCODE_F;
  card();
  ASSERT_NE(probe_.find("F"), nullptr);
  press("F", [&] { card(); });
  ASSERT_TRUE(model_->capture_active && model_->assist_capture);
  EXPECT_FALSE(model_->capture_pad);
  card();
  EXPECT_NE(probe_.find("[ key... ]"), nullptr);
  SDL_Event e{};
  e.type = SDL_EVENT_KEY_DOWN;
  e.key.key = SDLK_G;
  e.key.scancode = SDL_SCANCODE_G;
  e.key.down = true;
  send(e);
  EXPECT_EQ(model_->settings.assist_key_binds[2], SDL_SCANCODE_G);
  EXPECT_FALSE(model_->capture_active);

  // Player 2 sees the same card greyed; its buttons start nothing.
  const std::string shown = card(1);
  EXPECT_TRUE(has(shown, "Host shortcuts fire from Player 1's controller.")) << shown;
  const Probe::Item *g = probe_.find("G");
  ASSERT_NE(g, nullptr);
  EXPECT_TRUE(g->disabled);
  press("G", [&] { card(1); });
  EXPECT_FALSE(model_->capture_active);
  card(0);
  EXPECT_FALSE(probe_.find("G")->disabled);

  // No shortcuts, no card.
  model_->host_shortcut_count = 0;
  host_frame(ImVec2(1000, 900), ImVec2(900, 880), true,
             [&] { EXPECT_FALSE(cfg_card_assist(model_.get(), theme_, 0)); });
  EXPECT_EQ(window("cfg_assist_binds"), nullptr);
}

TEST_F(AssistPages, ControllerColumnFollowsPlayerOnesPad) {
  // Keyboard player 1: two columns and the gamepad hint, on both views.
  ASSERT_EQ(model_->settings.source[0], LAUNCHER_SOURCE_KEYBOARD);
  for (int view = 0; view < 2; ++view) {
    SCOPED_TRACE(view);
    const std::string shown = view ? tools() : card();
    EXPECT_TRUE(has(shown, "| Action | Keyboard |\n")) << shown;
    EXPECT_TRUE(has(shown, "Controller shortcuts hidden: set Player 1's input source to a gamepad.")) << shown;
  }

  // A gamepad player whose pad is unplugged: its own hint; plugged back
  // (a new instance, the same GUID) the column returns on the next frame.
  const SDL_JoystickID first = player1_pad();
  const std::string guid = g_pads[0].guid;
  std::string shown = card();
  EXPECT_TRUE(has(shown, "| Action | Keyboard | Controller |")) << shown;
  EXPECT_FALSE(has(shown, "Single-button shortcuts fire with Select held")) << "no single-button shortcut yet";
  rack_.detach(first);
  poll();
  ASSERT_EQ(g_pad_count, 0);
  for (int view = 0; view < 2; ++view) {
    SCOPED_TRACE(view);
    shown = view ? tools() : card();
    EXPECT_TRUE(has(shown, "| Action | Keyboard |\n")) << shown;
    EXPECT_TRUE(has(shown, "Controller shortcuts hidden: Player 1's gamepad is not connected.")) << shown;
  }
  rack_.attach("Assist Pad");
  poll();
  ASSERT_EQ(g_pad_count, 1);
  ASSERT_EQ(guid, g_pads[0].guid);
  ASSERT_NE(static_cast<int64_t>(g_pads[0].id) + 1, model_->settings.pad_instance[0]);
  for (int view = 0; view < 2; ++view) {
    SCOPED_TRACE(view);
    shown = view ? tools() : card();
    EXPECT_TRUE(has(shown, "| Action | Keyboard | Controller |")) << shown;
    EXPECT_FALSE(has(shown, "Controller shortcuts hidden")) << shown;
  }
  // A single-button shortcut brings the Select note.
  model_->settings.assist_pad_binds[3] = SDL_GAMEPAD_BUTTON_EAST + 1;
  shown = tools();
  EXPECT_TRUE(has(shown, "Single-button shortcuts fire with Select held; capture two buttons together for a chord "
                         "without Select."))
      << shown;
  EXPECT_NE(probe_.find("select + b"), nullptr);

  // Consoles other than PS1 always show the column.
  rack_.detach_all();
  poll();
  model_->system_profile = launcher_system_profile_by_id("snes");
  shown = card();
  EXPECT_TRUE(has(shown, "| Action | Keyboard | Controller |")) << shown;
  EXPECT_NE(probe_.find("b"), nullptr) << "no Select prefix off PS1";
}

TEST_F(AssistPages, ToolsPageSwitchSpeedAndReset) {
  std::string shown = tools();
  EXPECT_TRUE(has(shown, "ASSIST TOOLS / CHEATS")) << shown;
  EXPECT_TRUE(has(shown, "This optional host mode enables game-specific convenience features.")) << shown;
  EXPECT_TRUE(has(shown, "HOST SHORTCUTS")) << shown;
  EXPECT_TRUE(has(shown, "Press a controller button or chord.")) << shown;
  EXPECT_EQ(probe_.find("##assist_fast_forward_speed"), nullptr) << "PS1's scale of 10 has no whole-number slider";
  ASSERT_NE(window("assist_tools_page"), nullptr);

  press("Enable Assist Tools / Cheats", [&] { tools(); });
  EXPECT_EQ(model_->settings.assist_enabled, 1);
  press("Enable Assist Tools / Cheats", [&] { tools(); });
  EXPECT_EQ(model_->settings.assist_enabled, 0);

  // A title of whole-number speeds 2..8 gets the slider, wording of its own.
  model_->fast_forward_fixed = 1;
  model_->fast_forward_min = 2;
  model_->fast_forward_max = 8;
  model_->assist_mode = 1;
  model_->assist_description = "Infinite lives.";
  shown = tools();
  EXPECT_NE(probe_.find("##assist_fast_forward_speed"), nullptr);
  EXPECT_TRUE(has(shown, "FAST-FORWARD SPEED")) << shown;
  EXPECT_TRUE(has(shown, "Infinite lives.")) << shown;
  EXPECT_TRUE(has(shown, "ASSIST CONTROLS")) << shown;
  EXPECT_NE(probe_.find("Reset Assist Controls"), nullptr);
  model_->fast_forward_max = 2;
  tools();
  EXPECT_EQ(probe_.find("##assist_fast_forward_speed"), nullptr) << "no range, no slider";
  model_->assist_mode = 0;

  // Key capture from the page's own table; the Keyboard cell waits.
  tools();
  const Probe::Item *first_key = nullptr;
  for (const auto &[id, item] : probe_.items)
    if (item.label == "(unbound)" && (!first_key || item.bb.Min.y < first_key->bb.Min.y)) first_key = &item;
  ASSERT_NE(first_key, nullptr);
  press_at(first_key->bb.GetCenter(), [&] { tools(); });
  ASSERT_TRUE(model_->capture_active && model_->assist_capture);
  EXPECT_EQ(model_->capture_slot, 0);
  tools();
  EXPECT_NE(probe_.find("[ press a key... ]"), nullptr);
  launcher_model_cancel_capture(model_.get());

  // Reset restores all 8 key and 8 pad bindings, past the shortcut count.
  for (int i = 0; i < 8; ++i) {
    model_->assist_key_defaults[i] = 4 + i;
    model_->assist_pad_defaults[i] = 1001 + i;
    model_->settings.assist_key_binds[i] = 60 + i;
    model_->settings.assist_pad_binds[i] = 200 + i;
  }
  tools();
  press("Reset Host Shortcuts", [&] { tools(); });
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(model_->settings.assist_key_binds[i], 4 + i) << i;
    EXPECT_EQ(model_->settings.assist_pad_binds[i], 1001 + i) << i;
  }

  // Without host-kept bindings the page has no shortcut table.
  model_->offer_host_shortcuts = 0;
  shown = tools();
  EXPECT_FALSE(has(shown, "HOST SHORTCUTS")) << shown;
  EXPECT_EQ(probe_.find("Reset Host Shortcuts"), nullptr);
}

TEST_F(AssistPages, CreditsTextOrFallback) {
  const auto credits = [&] {
    return host_frame(ImVec2(1000, 900), ImVec2(900, 880), true, [&] { draw_credits(model_.get(), theme_); });
  };
  struct Case {
    const char *text;
    const char *shown;
  } cases[] = {{nullptr, "Credits have not been supplied for this title."},
               {"", "Credits have not been supplied for this title."},
               {"Programming: Ann Example", "Programming: Ann Example"}};
  for (const Case &c : cases) {
    model_->credits_text = c.text;
    const std::string shown = credits();
    EXPECT_TRUE(has(shown, "CREDITS")) << shown;
    EXPECT_TRUE(has(shown, c.shown)) << shown;
    ASSERT_NE(window("credits_page"), nullptr);
  }
}

TEST(AssistCellTexts, KeysAndPadCodes) {
  TarvicLauncherCSettings s = psx_settings();
  TarvicLauncherCGameInfo g = psx_info();
  Model m = init_model(&s, &g);
  char out[128];
  struct KeyCase {
    int code;
    const char *text;
  } keys[] = {{0, "(unbound)"}, {-3, "(unbound)"}, {SDL_SCANCODE_F5, "F5"}, {100000, "(unbound)"}};
  for (const KeyCase &c : keys) {
    assist_key_text(c.code, out, sizeof out);
    EXPECT_STREQ(out, c.text) << c.code;
  }
  struct PadCase {
    int code;
    const char *psx, *other;
  } pads[] = {{0, "(unbound)", "(unbound)"},
              {SDL_GAMEPAD_BUTTON_SOUTH + 1, "select + a", "a"},
              {103, "select + lefty+", "lefty+"},
              {1000 + (1 << SDL_GAMEPAD_BUTTON_NORTH), "y", "y"}};
  for (const PadCase &c : pads) {
    assist_pad_text(m.get(), c.code, out, sizeof out);
    EXPECT_STREQ(out, c.psx) << c.code;
  }
  m->system_profile = launcher_system_profile_by_id("n64");
  for (const PadCase &c : pads) {
    assist_pad_text(m.get(), c.code, out, sizeof out);
    EXPECT_STREQ(out, c.other) << c.code;
  }
}

}  // namespace
