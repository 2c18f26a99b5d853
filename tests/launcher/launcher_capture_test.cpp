// Binding capture routing: synthetic SDL events into the real PS1 model over
// binding files in a scratch folder, with an SDL virtual gamepad for the
// pad's held buttons and rest state.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include "bindings_fixture.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_capture.h"
#include "launcher/launcher_input.h"
#include "launcher/launcher_players.h"
#include "sdl_events.h"

namespace {

using namespace launcher_test::sdl_events;

using namespace launcher_test;

class Capture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SDL_Init(SDL_INIT_GAMEPAD)) << SDL_GetError();
    forget_binding_stores();
    g = psx_info();
    st = psx_settings();
    st.source[0] = 2;
    m = init_model(&st, &g);
    launcher_binds_load(m.get(), (s.dir / "config.ini").c_str(), (s.dir / "keybinds.ini").c_str());
  }
  void TearDown() override {
    launcher_input_shutdown();
    rack.detach_all();
    SDL_QuitSubSystem(SDL_INIT_GAMEPAD);
    forget_binding_stores();
  }
  // One launcher frame's pad work: poll, sync the players, the checks.
  void frame() {
    SDL_UpdateJoysticks();
    count = launcher_input_poll(pads, 8, 0);
    launcher_binds_sync_psx_pad_sources(m.get(), pads, count);
    launcher_capture_frame_checks(m.get(), pads, count);
  }
  void send(const SDL_Event &e) { launcher_capture_event(m.get(), &e, pads, count); }
  void hold(SDL_JoystickID pad, int b, bool down) {
    SDL_SetJoystickVirtualButton(virtual_joystick(pad), b, down);
    frame();
  }
  // A pad capture of a control with the release wait already over.
  void pad_capture(int control) {
    launcher_model_begin_pad_capture(m.get(), control);
    ASSERT_TRUE(m->capture_active && m->capture_pad);
    frame();
    ASSERT_FALSE(m->capture_armed) << "the pad rests";
  }
  std::string keybinds() const { return slurp((s.dir / "keybinds.ini").string()); }
  // The [player1] section of the keyboard file.
  std::string player1() const {
    const std::string text = keybinds();
    const size_t from = text.find("[player1]\n"), to = text.find("[player2]");
    return from == std::string::npos ? std::string() : text.substr(from, to == std::string::npos ? to : to - from);
  }

  Scratch s;
  TarvicLauncherCGameInfo g;
  TarvicLauncherCSettings st;
  Model m;
  LauncherPadInfo pads[8];
  int count = 0;
  VirtualPadRack rack;
};

TEST_F(Capture, KeysEscapeBackspaceAndRepeat) {
  frame();
  launcher_model_begin_capture(m.get(), 6);
  ASSERT_TRUE(launcher_capture_any(m.get()));
  send(key(SDLK_X, SDL_SCANCODE_X));
  EXPECT_FALSE(m->capture_active);
  EXPECT_STREQ(m->key_labels[0][6], "X");
  EXPECT_NE(player1().find("cross     = X\n"), std::string::npos) << keybinds();

  // Escape cancels whatever capture runs and binds nothing.
  launcher_model_begin_capture(m.get(), 6);
  send(key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE));
  EXPECT_FALSE(launcher_capture_any(m.get()));
  EXPECT_STREQ(m->key_labels[0][6], "X");
  launcher_model_begin_hk_capture(m.get(), 2);
  ASSERT_TRUE(launcher_capture_any(m.get()));
  send(key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE));
  EXPECT_FALSE(launcher_capture_any(m.get()));

  // Backspace unbinds; a held Backspace (repeat) is an ordinary key.
  launcher_model_begin_capture(m.get(), 6);
  send(key(SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE));
  EXPECT_FALSE(m->capture_active);
  EXPECT_STRNE(m->key_labels[0][6], "X");
  EXPECT_EQ(player1().find("cross     = X\n"), std::string::npos) << player1();
  launcher_model_begin_capture(m.get(), 6);
  send(key(SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE, true));
  EXPECT_STREQ(m->key_labels[0][6], "Backspace");

  // Modifier keys never become a hotkey.
  launcher_model_begin_hk_capture(m.get(), 0);
  send(key(SDLK_LSHIFT, SDL_SCANCODE_LSHIFT));
  EXPECT_TRUE(m->hotkey_capture_active);
  send(key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE));
}

TEST_F(Capture, MouseButtonsBindAsCodesFrom0x200) {
  frame();
  launcher_model_begin_capture_slot(m.get(), 6, 1);
  SDL_Event e{};
  e.type = SDL_EVENT_MOUSE_BUTTON_DOWN;
  e.button.button = 4;
  e.button.down = true;
  send(e);
  EXPECT_FALSE(m->capture_active);
  EXPECT_STREQ(m->key_labels_alt[0][6], "Mouse4") << "0x200 + 4 in the second slot";
  EXPECT_NE(player1().find("cross     = X, Mouse4\n"), std::string::npos) << keybinds();
  // Buttons outside 1..5 are ignored.
  launcher_model_begin_capture_slot(m.get(), 6, 1);
  e.button.button = 6;
  send(e);
  EXPECT_TRUE(m->capture_active);
}

TEST_F(Capture, PadAxesNeedTwentyThousand) {
  const SDL_JoystickID pad = rack.attach("Capture Pad");
  frame();
  ASSERT_EQ(m->settings.pad_instance[0], static_cast<int>(pad) + 1);
  const std::string ls_up = m->pad_labels[0][16];
  const std::string ls_down = m->pad_labels[0][17];
  ASSERT_NE(ls_up, ls_down);
  pad_capture(17);
  send(axis(pad, SDL_GAMEPAD_AXIS_LEFTY, -19999));
  EXPECT_TRUE(m->capture_active) << "19999 is not far enough";
  send(axis(pad, SDL_GAMEPAD_AXIS_LEFTY, -20000));
  EXPECT_FALSE(m->capture_active);
  EXPECT_EQ(std::string(m->pad_labels[0][17]), ls_up) << "ls_down now reads the stick's up direction";
  pad_capture(16);
  send(axis(pad, SDL_GAMEPAD_AXIS_LEFTY, 20000));
  EXPECT_FALSE(m->capture_active);
  EXPECT_EQ(std::string(m->pad_labels[0][16]), ls_down);
  // On PS1 a stick binds only to the analog directions.
  const std::string cross = m->pad_labels[0][6];
  pad_capture(6);
  send(axis(pad, SDL_GAMEPAD_AXIS_LEFTX, 32767));
  EXPECT_TRUE(m->capture_active);
  EXPECT_EQ(std::string(m->pad_labels[0][6]), cross);
}

TEST_F(Capture, DirectionCapturesTakeOnlyTheirDpadButton) {
  const SDL_JoystickID pad = rack.attach("Capture Pad");
  const SDL_JoystickID other = rack.attach("Other Pad");
  frame();
  const std::string up = m->pad_labels[0][0], right = m->pad_labels[0][3], triangle = m->pad_labels[0][4];
  // Up moved elsewhere first so that binding it back shows.
  launcher_binds_set_pad_button(m.get(), 1, 0, 1, SDL_GAMEPAD_BUTTON_SOUTH, 0);
  ASSERT_STREQ(m->pad_labels[0][0], "a");
  pad_capture(0);
  send(button(pad, SDL_GAMEPAD_BUTTON_DPAD_RIGHT));
  send(button(pad, SDL_GAMEPAD_BUTTON_NORTH));
  send(button(other, SDL_GAMEPAD_BUTTON_DPAD_UP));
  EXPECT_TRUE(m->capture_active) << "right, a face button and another pad are ignored";
  send(button(pad, SDL_GAMEPAD_BUTTON_DPAD_UP));
  EXPECT_FALSE(m->capture_active);
  EXPECT_EQ(std::string(m->pad_labels[0][0]), up);
  // A face-button control refuses D-pad buttons.
  pad_capture(4);
  send(button(pad, SDL_GAMEPAD_BUTTON_DPAD_UP));
  EXPECT_TRUE(m->capture_active);
  send(button(pad, SDL_GAMEPAD_BUTTON_NORTH));
  EXPECT_FALSE(m->capture_active);
  EXPECT_EQ(std::string(m->pad_labels[0][4]), triangle);
  (void)right;
}

TEST_F(Capture, HeldDpadUpIsBoundByTheFrameCheck) {
  const SDL_JoystickID pad = rack.attach("Capture Pad");
  frame();
  const std::string up = m->pad_labels[0][0];
  launcher_binds_set_pad_button(m.get(), 1, 0, 1, SDL_GAMEPAD_BUTTON_SOUTH, 0);
  ASSERT_STREQ(m->pad_labels[0][0], "a");
  pad_capture(0);
  // Held from before the capture: the release wait holds it off.
  hold(pad, SDL_GAMEPAD_BUTTON_DPAD_UP, true);
  EXPECT_FALSE(m->capture_active) << "a held direction is bound without any event";
  EXPECT_EQ(std::string(m->pad_labels[0][0]), up);
  hold(pad, SDL_GAMEPAD_BUTTON_DPAD_UP, false);
  // While the wait for release lasts nothing binds.
  hold(pad, SDL_GAMEPAD_BUTTON_DPAD_UP, true);
  launcher_model_begin_pad_capture(m.get(), 0);
  EXPECT_TRUE(m->capture_armed);
  send(button(pad, SDL_GAMEPAD_BUTTON_DPAD_UP));
  EXPECT_TRUE(m->capture_active);
  hold(pad, SDL_GAMEPAD_BUTTON_DPAD_UP, false);
  EXPECT_FALSE(m->capture_armed);
  send(key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE));
}

TEST_F(Capture, AssistChordsAndALoneSelect) {
  const SDL_JoystickID pad = rack.attach("Capture Pad");
  frame();
  const int before = m->settings.assist_pad_binds[1];
  launcher_model_begin_assist_capture(m.get(), 1, 1);
  ASSERT_TRUE(m->assist_capture);
  hold(pad, SDL_GAMEPAD_BUTTON_BACK, true);
  send(button(pad, SDL_GAMEPAD_BUTTON_BACK));
  EXPECT_TRUE(m->capture_active) << "Select alone waits for a chord";
  EXPECT_EQ(m->settings.assist_pad_binds[1], before);
  send(button(pad, SDL_GAMEPAD_BUTTON_NORTH));
  EXPECT_FALSE(m->capture_active);
  EXPECT_EQ(m->settings.assist_pad_binds[1],
            1000 + ((1 << SDL_GAMEPAD_BUTTON_BACK) | (1 << SDL_GAMEPAD_BUTTON_NORTH)));
  hold(pad, SDL_GAMEPAD_BUTTON_BACK, false);
  // A lone face button, then an axis.
  launcher_model_begin_assist_capture(m.get(), 1, 1);
  send(button(pad, SDL_GAMEPAD_BUTTON_SOUTH));
  EXPECT_EQ(m->settings.assist_pad_binds[1], SDL_GAMEPAD_BUTTON_SOUTH + 1);
  launcher_model_begin_assist_capture(m.get(), 2, 1);
  send(axis(pad, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 19999));
  EXPECT_TRUE(m->capture_active);
  send(axis(pad, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 32767));
  EXPECT_EQ(m->settings.assist_pad_binds[2], 100 + SDL_GAMEPAD_AXIS_RIGHT_TRIGGER * 2 + 1);
  // Assist key capture takes the scan code as the value; Backspace clears it.
  launcher_model_begin_assist_capture(m.get(), 0, 0);
  send(key(SDLK_F, SDL_SCANCODE_F));
  EXPECT_EQ(m->settings.assist_key_binds[0], SDL_SCANCODE_F);
  launcher_model_begin_assist_capture(m.get(), 0, 0);
  send(key(SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE));
  EXPECT_EQ(m->settings.assist_key_binds[0], 0);
}

}  // namespace
