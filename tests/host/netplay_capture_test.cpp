// A netplay seat's local sample comes from exactly one device: never the
// keyboard merged into a gamepad player, never other gamepads (PSX_DEV_INPUT
// is ignored), with the other host player and then the neutral analog pad as
// fallbacks. Virtual SDL gamepads and real key presses through XTest on the
// test's own Xvfb.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "devices/sio.h"
#include "host/controller_read.h"
#include "host/input_config.h"
#include "host/keybinds.h"
#include "host/netplay_capture.h"
#include "host/pad_sampling.h"
#include "host/player_devices.h"
#include "netplay/netplay_session_pads.h"
#include "support/virtual_gamepad.h"
#include "support/x11_keys.h"
#include "support/xvfb_server.h"

// Xlib's keysyms last (its headers define None).
#include <X11/keysym.h>
// X.h's None would clash with names in later translation units of a batch.
#undef None

namespace {

using kelvantor::test::X11Keys;

constexpr uint16_t kNpCross = 0x4000;

class NetplayCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(kelvantor::test::shared_xvfb(&error)) << error;
    const char *driver = std::getenv("SDL_VIDEO_DRIVER");
    old_driver_ = driver ? driver : "";
    SDL_Quit();  // video may be up on the dummy driver from other tests
    setenv("SDL_VIDEO_DRIVER", "x11", 1);
    ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD)) << SDL_GetError();
    dir_ = std::filesystem::temp_directory_path() / ("kv_npcap_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    const std::string program = (dir_ / "kelvantor").string();
    load_input_config(program.c_str());
    psx_keybinds_init(program.c_str());
    for (PlayerInput &p : g_players) {
      close_player(p);
      p = PlayerInput{};
    }
    g_player1_claimed_buttons = 0;
    unsetenv("PSX_DEV_INPUT");
    dev_any_input_reset_for_tests();
    sio_init();
  }
  void TearDown() override {
    for (PlayerInput &p : g_players) close_player(p);
    for (SDL_JoystickID id : attached_) SDL_DetachVirtualJoystick(id);
    if (window_) SDL_DestroyWindow(window_);
    SDL_Quit();
    if (old_driver_.empty())
      unsetenv("SDL_VIDEO_DRIVER");
    else
      setenv("SDL_VIDEO_DRIVER", old_driver_.c_str(), 1);
    unsetenv("PSX_DEV_INPUT");
    dev_any_input_reset_for_tests();
    std::filesystem::remove_all(dir_);
  }
  SDL_JoystickID attach(const char *name) {
    const SDL_JoystickID id = attach_virtual_gamepad(name);
    EXPECT_NE(id, 0u) << SDL_GetError();
    attached_.push_back(id);
    return id;
  }
  static void button(SDL_JoystickID id, int b, bool down) {
    SDL_SetJoystickVirtualButton(virtual_joystick(id), b, down);
    SDL_UpdateJoysticks();
  }
  // A shown window with the X focus, and cross bound to X for both players.
  void keyboard() {
    window_ = SDL_CreateWindow("netplay capture", 320, 240, 0);
    ASSERT_NE(window_, nullptr) << SDL_GetError();
    for (int i = 0; i < psx_keybinds_button_count(); ++i)
      if (std::strcmp(psx_keybinds_button_name(i), "cross") == 0) {
        psx_keybinds_set_button(1, i, SDL_SCANCODE_X);
        psx_keybinds_set_button(2, i, SDL_SCANCODE_X);
      }
    ASSERT_TRUE(keys_.open(window_));
  }
  void hold_x(bool down) {
    ASSERT_TRUE(keys_.key(XK_x, down));
    ASSERT_TRUE(X11Keys::pump_until([&] { return SDL_GetKeyboardState(nullptr)[SDL_SCANCODE_X] == down; }))
        << "the X server's key never reached SDL";
  }
  std::string old_driver_;
  std::vector<SDL_JoystickID> attached_;
  std::filesystem::path dir_;
  SDL_Window *window_ = nullptr;
  X11Keys keys_;
};

TEST_F(NetplayCapture, NoDeviceGivesTheNeutralAnalogPadAndFallback) {
  const uint32_t before = psx_netplay_pad_trace_last().count;
  PsxNetPad out;
  EXPECT_EQ(capture_pad_slot_exclusive(0, &out), 0);
  EXPECT_EQ(out.connected, 0);
  g_players[1].source = PlayerInput::Mouse;
  EXPECT_EQ(capture_pad_slot_exclusive(1, &out), 0);
  g_players[1].source = PlayerInput::GunCon;
  EXPECT_EQ(capture_pad_slot_exclusive(1, &out), 0);
  capture_local_human_pad(&out);
  EXPECT_EQ(out.buttons, 0xFFFF);
  for (uint8_t s : out.sticks) EXPECT_EQ(s, 0x80);
  EXPECT_EQ(out.type, 1);
  EXPECT_EQ(out.connected, 1);
  const NpPadDeviceTrace t = psx_netplay_pad_trace_last();
  EXPECT_EQ(t.count, before + 1);
  EXPECT_EQ(t.player, 0);
  EXPECT_EQ(t.fallback, 1);
}

TEST_F(NetplayCapture, GamepadPlayersKeyboardReachesOnlyTheOfflineSample) {
  keyboard();
  attach("Kelvantor Capture Pad");
  g_players[0].source = PlayerInput::Gamepad;
  g_players[0].pad_mode = 2;
  refresh_player_devices();
  ASSERT_NE(g_players[0].gamepad, nullptr);
  hold_x(true);
  // The same frame: offline sampling merges the keyboard into port 1...
  sample_pad_into_sio(-1);
  EXPECT_EQ(sio_get_pad_buttons_slot(0) & kNpCross, 0) << "offline sampling merges the keyboard";
  // ...the netplay sample does not.
  PsxNetPad out;
  ASSERT_EQ(capture_pad_slot_exclusive(0, &out), 1);
  EXPECT_EQ(out.buttons, 0xFFFF);
  capture_local_human_pad(&out);
  EXPECT_EQ(out.buttons, 0xFFFF);
  EXPECT_EQ(psx_netplay_pad_trace_last().fallback, 0);
  hold_x(false);
}

TEST_F(NetplayCapture, KeyboardPlayerAndFallbackToTheOtherPlayer) {
  keyboard();
  g_players[0].source = PlayerInput::None;
  g_players[1].source = PlayerInput::Keyboard;
  g_players[1].pad_mode = 2;
  hold_x(true);
  PsxNetPad out;
  ASSERT_EQ(capture_pad_slot_exclusive(1, &out), 1);
  EXPECT_EQ(out.buttons, static_cast<uint16_t>(0xFFFF & ~kNpCross));
  EXPECT_EQ(out.type, 0);
  capture_local_human_pad(&out);
  EXPECT_EQ(out.buttons, static_cast<uint16_t>(0xFFFF & ~kNpCross));
  const NpPadDeviceTrace t = psx_netplay_pad_trace_last();
  EXPECT_EQ(t.player, 1);
  EXPECT_EQ(t.fallback, 1);
  hold_x(false);
  ASSERT_EQ(capture_pad_slot_exclusive(1, &out), 1);
  EXPECT_EQ(out.buttons, 0xFFFF);
}

TEST_F(NetplayCapture, DevInputAddsNoSecondGamepad) {
  setenv("PSX_DEV_INPUT", "1", 1);
  dev_any_input_reset_for_tests();
  const SDL_JoystickID mine = attach("Kelvantor Capture Pad");
  const SDL_JoystickID other = attach("Kelvantor Other Pad");
  g_players[0].source = PlayerInput::Gamepad;
  g_players[0].preferred_instance = static_cast<int32_t>(mine);
  g_players[0].pad_mode = 2;
  refresh_player_devices();
  ASSERT_NE(g_players[0].gamepad, nullptr);
  const SDL_JoystickID bound = static_cast<SDL_JoystickID>(g_players[0].instance_id);
  const SDL_JoystickID stranger = bound == mine ? other : mine;
  button(stranger, SDL_GAMEPAD_BUTTON_SOUTH, true);
  sample_pad_into_sio(-1);
  EXPECT_EQ(sio_get_pad_buttons_slot(0) & kNpCross, 0) << "offline sampling reads every gamepad";
  PsxNetPad out;
  ASSERT_EQ(capture_pad_slot_exclusive(0, &out), 1);
  EXPECT_EQ(out.buttons, 0xFFFF);
  button(bound, SDL_GAMEPAD_BUTTON_SOUTH, true);
  ASSERT_EQ(capture_pad_slot_exclusive(0, &out), 1);
  EXPECT_EQ(out.buttons, static_cast<uint16_t>(0xFFFF & ~kNpCross));
  button(bound, SDL_GAMEPAD_BUTTON_SOUTH, false);
  button(stranger, SDL_GAMEPAD_BUTTON_SOUTH, false);
}

TEST_F(NetplayCapture, WheelGivesJogconTypeAndStartTrace) {
  const SDL_JoystickID id = attach("Logitech G29 Driving Force Racing Wheel");
  g_players[0].source = PlayerInput::Gamepad;
  g_players[0].pad_mode = 2;
  refresh_player_devices();
  ASSERT_NE(g_players[0].gamepad, nullptr);
  ASSERT_EQ(g_players[0].is_wheel, 1);
  SDL_SetJoystickVirtualAxis(virtual_joystick(id), SDL_GAMEPAD_AXIS_LEFTX, 32767);
  button(id, SDL_GAMEPAD_BUTTON_START, true);
  PsxNetPad out;
  ASSERT_EQ(capture_pad_slot_exclusive(0, &out), 1);
  EXPECT_EQ(out.type, 2);
  EXPECT_EQ(out.sticks[0], 0xFF) << "a wheel's sticks are read whatever the mode";
  capture_local_human_pad(&out);
  EXPECT_EQ(out.type, 2);
  EXPECT_EQ(out.buttons & 0x0008, 0);
  EXPECT_EQ(psx_netplay_pad_trace_last().start_held, 1);
  button(id, SDL_GAMEPAD_BUTTON_START, false);
}

}  // namespace
