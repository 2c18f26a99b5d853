// Controller reading and pad sampling: stick conversion, mapped gamepad words,
// SDL virtual gamepads bound to players and sampled into the SIO, hot-plug.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "devices/sio.h"
#include "host/controller_read.h"
#include "host/frame_steps.h"
#include "host/host_frame.h"
#include "host/present_cadence.h"
#include "host/pad_devices.h"
#include "host/hotkeys.h"
#include "host/rumble.h"
#include "host/host_window.h"
#include "host/input_config.h"
#include "host/host_hud.h"
#include "host/pad_sampling.h"
#include "host/player_devices.h"
#include "netplay/netplay_pad.h"
#include "support/virtual_gamepad.h"

namespace {

TEST(StickConversion, DualShockTable) {
  struct Case {
    int32_t x, y, dz, anti;
    uint8_t bx, by;
  } cases[] = {
      {3000, 0, 3277, 0, 0x80, 0x80},     {32767, 0, 3277, 0, 0xFF, 0x80},  {-32768, 0, 3277, 0, 0x00, 0x80},
      {0, -32768, 3277, 0, 0x80, 0x00},   {3278, 0, 3277, 8000, 0x9F, 0x80}, {32767, 0, 32767, 0, 0x80, 0x80},
      {32767, 32767, 40000, 0, 0x80, 0x80}, {0, 0, 0, 0, 0x80, 0x80},        {-1, 0, -5, 0, 0x7F, 0x80},
      {200, 0, 0, 0, 0x80, 0x80},
  };
  for (const Case &c : cases) {
    uint8_t bx = 0x11, by = 0x11;
    psx_stick_to_dualshock(c.x, c.y, c.dz, c.anti, &bx, &by);
    EXPECT_EQ(bx, c.bx) << c.x << "," << c.y << " dz " << c.dz;
    EXPECT_EQ(by, c.by) << c.x << "," << c.y << " dz " << c.dz;
  }
  // The twist reading: X alone, whatever Y does.
  EXPECT_EQ(psx_stick_axis_to_byte(32767, 3277, 0), 0xFF);
  EXPECT_EQ(psx_stick_axis_to_byte(-32768, 3277, 0), 0x00);
  EXPECT_EQ(psx_stick_axis_to_byte(3000, 3277, 0), 0x80);
  EXPECT_EQ(psx_stick_axis_to_byte(32767, 32767, 0), 0x80);
}

TEST(StickConversion, TriggerTable) {
  struct Case {
    int32_t v;
    uint8_t byte;
  } cases[] = {{16384, 128}, {1, 0}, {32766, 255}, {0, 0}, {-5, 0}, {32767, 255}};
  for (const Case &c : cases) EXPECT_EQ(trigger_byte(c.v), c.byte) << c.v;
}

TEST(PadToSio, WritesInputsAndTypeOnTwoPortsOnly) {
  PsxNetPad pad;
  pad.buttons = 0xBFFF;
  const uint8_t sticks[4] = {0x10, 0x20, 0x30, 0x40};
  std::memcpy(pad.sticks, sticks, 4);
  pad.type = 1;
  psx_pad_apply_to_sio(1, &pad);
  EXPECT_EQ(sio_get_pad_buttons_slot(1), 0xBFFF);
  uint8_t got[4];
  sio_get_pad_sticks(1, got);
  EXPECT_EQ(0, std::memcmp(got, sticks, 4));
  // A NeGcon: the twist in the first stick byte, I/II/L from the others.
  pad.type = 3;
  psx_pad_update_input(1, &pad);
  sio_get_pad_sticks(1, got);
  EXPECT_EQ(got[0], 0x10);
  EXPECT_EQ(got[1], 0x80);
  uint8_t negcon[3];
  sio_get_pad_negcon(1, negcon);
  EXPECT_EQ(negcon[0], 0x30);
  EXPECT_EQ(negcon[1], 0x40);
  EXPECT_EQ(negcon[2], 0x20);
  // Other ports and a null pad change nothing.
  pad.buttons = 0x0000;
  for (int port : {-1, 2, 7}) psx_pad_apply_to_sio(port, &pad);
  psx_pad_apply_to_sio(1, nullptr);
  EXPECT_EQ(sio_get_pad_buttons_slot(1), 0xBFFF);
  EXPECT_EQ(sio_get_pad_buttons_slot(0) == 0x0000, false);
}

TEST(PlayerDevices, WheelNames) {
  struct Case {
    const char *name;
    int wheel;
  } cases[] = {{"Logitech G923 Racing", 1}, {"THRUSTMASTER T300RS", 1}, {"Steering Wheel", 1},
               {"Xbox Controller", 0},      {"", 0},                     {nullptr, 0}};
  for (const Case &c : cases) EXPECT_EQ(psx_controller_name_is_wheel(c.name), c.wheel) << (c.name ? c.name : "null");
}

class VirtualPadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SDL_Init(SDL_INIT_GAMEPAD)) << SDL_GetError();
    dir_ = std::filesystem::temp_directory_path() / ("kv_pads_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    load_input_config((dir_ / "kelvantor").string().c_str());
    for (PlayerInput &p : g_players) {
      close_player(p);
      p = PlayerInput{};
    }
    g_player1_claimed_buttons = 0;
    g_offline_pad_count = 2;
  }
  void TearDown() override {
    for (PlayerInput &p : g_players) close_player(p);
    for (SDL_JoystickID id : attached_) SDL_DetachVirtualJoystick(id);
    SDL_QuitSubSystem(SDL_INIT_GAMEPAD);
    std::filesystem::remove_all(dir_);
  }
  SDL_JoystickID attach(const char *name) {
    const SDL_JoystickID id = attach_virtual_gamepad(name);
    EXPECT_NE(id, 0u) << SDL_GetError();
    attached_.push_back(id);
    return id;
  }
  void detach(SDL_JoystickID id) {
    SDL_DetachVirtualJoystick(id);
    std::erase(attached_, id);
  }
  static void set_button(SDL_JoystickID id, int button, bool down) {
    SDL_SetJoystickVirtualButton(joystick(id), button, down);
    SDL_UpdateJoysticks();
  }
  static void set_axis(SDL_JoystickID id, int axis, int16_t value) {
    SDL_SetJoystickVirtualAxis(joystick(id), axis, value);
    SDL_UpdateJoysticks();
  }
  static SDL_Joystick *joystick(SDL_JoystickID id) { return virtual_joystick(id); }
  std::vector<SDL_JoystickID> attached_;
  std::filesystem::path dir_;
};

TEST_F(VirtualPadTest, GamepadPlayerDrivesPortOneAnalogAndDigital) {
  const SDL_JoystickID id = attach("Kelvantor Test Pad");
  g_players[0].source = PlayerInput::Gamepad;
  refresh_player_devices();
  ASSERT_NE(g_players[0].gamepad, nullptr);
  EXPECT_EQ(g_players[0].instance_id, static_cast<int32_t>(id));
  EXPECT_NE(g_players[0].guid[0], '\0');

  struct Case {
    const char *what;
    uint32_t pad_mode;
    int button;
    int16_t left_x;
    uint16_t word;
    uint8_t lx;
  } cases[] = {
      {"south, analog", 1, SDL_GAMEPAD_BUTTON_SOUTH, 0, 0xBFFF, 0x80},
      {"stick left, analog", 1, -1, -32768, 0xFFFF, 0x00},
      {"stick left, digital", 2, -1, -32768, 0xFF7F, 0x80},
      {"stick inside dead zone, digital", 2, -1, -3000, 0xFFFF, 0x80},
      {"start, digital", 2, SDL_GAMEPAD_BUTTON_START, 0, 0xFFF7, 0x80},
  };
  for (const Case &c : cases) {
    g_players[0].pad_mode = c.pad_mode;
    g_controller_mode_locked = 1;  // the player's mode, not the game's
    if (c.button >= 0) set_button(id, c.button, true);
    set_axis(id, SDL_GAMEPAD_AXIS_LEFTX, c.left_x);
    sample_pad_into_sio(-1);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), c.word) << c.what;
    uint8_t sticks[4];
    sio_get_pad_sticks(0, sticks);
    EXPECT_EQ(sticks[0], c.lx) << c.what;
    if (c.button >= 0) set_button(id, c.button, false);
  }
  g_controller_mode_locked = 0;
}

// Player 1 set to "gamepad" in the player settings: the session's input side
// binds the virtual pad to port 1; set back to the keyboard it takes none.
TEST_F(VirtualPadTest, PlayerDevicesFromTheSettingsBindAtOpen) {
  const SDL_JoystickID id = attach("Kelvantor Test Pad");
  const std::string gamepad[2] = {"gamepad", "none"};
  const int32_t modes[2] = {2, 1};
  const int32_t deadzones[2] = {4000, 3277};
  host_input_set_players(gamepad, modes, deadzones);
  host_input_open((dir_ / "kelvantor").string().c_str());
  ASSERT_NE(g_players[0].gamepad, nullptr);
  EXPECT_EQ(g_players[0].instance_id, static_cast<int32_t>(id));
  EXPECT_EQ(g_players[0].pad_mode, 2u);
  EXPECT_EQ(g_players[0].deadzone, 4000);
  EXPECT_EQ(g_players[1].source, static_cast<uint32_t>(PlayerInput::None));
  set_button(id, SDL_GAMEPAD_BUTTON_SOUTH, true);
  sample_pad_into_sio(-1);
  EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xBFFF);
  set_button(id, SDL_GAMEPAD_BUTTON_SOUTH, false);
  const std::string keyboard[2] = {"keyboard", "none"};
  host_input_set_players(keyboard, modes, deadzones);
  host_input_open((dir_ / "kelvantor").string().c_str());
  EXPECT_EQ(g_players[0].gamepad, nullptr);
  EXPECT_EQ(g_players[0].source, static_cast<uint32_t>(PlayerInput::Keyboard));
  const std::string defaults[2] = {"keyboard", "none"};
  const int32_t analog[2] = {1, 1};
  const int32_t dz[2] = {3277, 3277};
  host_input_set_players(defaults, analog, dz);
}

TEST_F(VirtualPadTest, UnplugReleasesThePortAndTheNextPadIsTaken) {
  const SDL_JoystickID first = attach("Pad One");
  const SDL_JoystickID second = attach("Pad Two");
  g_players[0].source = PlayerInput::Gamepad;
  g_players[1].source = PlayerInput::Gamepad;
  refresh_player_devices();
  EXPECT_EQ(g_players[0].instance_id, static_cast<int32_t>(first));
  EXPECT_EQ(g_players[1].instance_id, static_cast<int32_t>(second));

  // Player 1 gives its pad up: the event drain rebinds at once.
  g_players[1].source = PlayerInput::None;
  g_players[0].preferred_instance = -1;
  g_players[0].guid[0] = '\0';
  detach(first);
  EXPECT_TRUE(drain_host_events());
  EXPECT_EQ(g_players[0].instance_id, static_cast<int32_t>(second));
  EXPECT_EQ(g_players[1].gamepad, nullptr);

  detach(second);
  EXPECT_TRUE(drain_host_events());
  EXPECT_EQ(g_players[0].gamepad, nullptr);
  EXPECT_EQ(g_players[0].instance_id, -1);
  // No pad: the port reads released.
  sample_pad_into_sio(-1);
  EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF);
}

TEST_F(VirtualPadTest, PreferredInstanceOfTheOtherPlayerIsSkipped) {
  const SDL_JoystickID first = attach("Pad One");
  g_players[1].source = PlayerInput::Gamepad;
  g_players[1].preferred_instance = static_cast<int32_t>(first);
  g_players[0].source = PlayerInput::Gamepad;
  refresh_player_devices();
  EXPECT_EQ(g_players[0].gamepad, nullptr);
  EXPECT_EQ(g_players[1].instance_id, static_cast<int32_t>(first));
}

TEST_F(VirtualPadTest, WheelNameMakesAJogCon) {
  attach("Logitech G29 Driving Force Racing Wheel");
  g_players[0].source = PlayerInput::Gamepad;
  refresh_player_devices();
  ASSERT_NE(g_players[0].gamepad, nullptr);
  EXPECT_EQ(g_players[0].is_wheel, 1);
  EXPECT_FALSE(live_pad_mode(0));
  PsxNetPad pad;
  ASSERT_EQ(capture_pad_slot_view(0, &pad, false, false), 1);
  EXPECT_EQ(pad.type, 2);
}

TEST_F(VirtualPadTest, AnInGameMenuHoldingTheInputLeavesThePadReleased) {
  const SDL_JoystickID id = attach("Pad");
  g_players[0].source = PlayerInput::Gamepad;
  refresh_player_devices();
  ASSERT_NE(g_players[0].gamepad, nullptr);
  set_button(id, SDL_GAMEPAD_BUTTON_SOUTH, true);
  PsxNetPad pad;
  ASSERT_EQ(capture_pad_slot_view(0, &pad, false, false), 1);
  EXPECT_NE(pad.buttons, 0xFFFF) << "the held button reads pressed";
  psx_host_set_ui_capture(1);
  ASSERT_EQ(capture_pad_slot_view(0, &pad, false, false), 1);
  psx_host_set_ui_capture(0);
  EXPECT_EQ(pad.buttons, 0xFFFF);
  EXPECT_EQ(pad.connected, 1) << "the pad stays plugged in";
}

TEST_F(VirtualPadTest, MappedWordRules) {
  const SDL_JoystickID id = attach("Pad");
  g_players[0].source = PlayerInput::Gamepad;
  refresh_player_devices();
  SDL_Gamepad *pad = g_players[0].gamepad;
  ASSERT_NE(pad, nullptr);
  ControllerMap map = controller_map;
  apply_sources_to_map(map, "cross", "leftx+");
  apply_sources_to_map(map, "circle", "lefttrigger");
  apply_sources_to_map(map, "select", "back");
  set_axis(id, SDL_GAMEPAD_AXIS_LEFTX, 32767);
  set_axis(id, SDL_GAMEPAD_AXIS_LEFT_TRIGGER, 32767);
  set_button(id, SDL_GAMEPAD_BUTTON_BACK, true);
  // Analog: the stick feeds the sticks, not cross; the trigger still works
  // (circle, and l2 through its default).
  EXPECT_EQ(controller_pad_buttons(map, pad, true, 3277, 0), 0xDEFE);
  // Digital: cross and the d-pad right through ls_right.
  EXPECT_EQ(controller_pad_buttons(map, pad, false, 3277, 0), 0x9EDE);
  // Back claimed by a host shortcut.
  EXPECT_EQ(controller_pad_buttons(map, pad, true, 3277, 1u << 4), 0xDEFF);
  EXPECT_EQ(controller_pad_buttons(map, nullptr, true, 3277, 0), 0xFFFF);
  // A left stick that is not mapped natively reads digitally.
  apply_sources_to_map(controller_map, "ls_right", "leftx+, dpright");
  uint8_t sticks[4];
  set_axis(id, SDL_GAMEPAD_AXIS_LEFTX, 2000);
  pad_sticks_for(g_players[0], 1, sticks, false);
  EXPECT_EQ(sticks[0], 0x80);
  set_button(id, SDL_GAMEPAD_BUTTON_DPAD_RIGHT, true);
  pad_sticks_for(g_players[0], 1, sticks, false);
  EXPECT_EQ(sticks[0], 0xFF);
}

TEST(PadSampling, OverrideWordOnPortOne) {
  struct Case {
    uint32_t pad_mode;
    uint16_t word;
    uint8_t ly;
  } cases[] = {{1, 0xFFBF, 0xFF}, {2, 0xFFBF, 0x80}, {1, 0xFFEF, 0x00}, {1, 0xFFFF, 0x80}};
  for (const Case &c : cases) {
    g_players[0] = PlayerInput{};
    g_players[0].pad_mode = c.pad_mode;
    sample_pad_into_sio(c.word);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), c.word);
    uint8_t sticks[4];
    sio_get_pad_sticks(0, sticks);
    EXPECT_EQ(sticks[1], c.ly) << c.pad_mode << " " << c.word;
  }
  g_players[0] = PlayerInput{};
}

TEST(PadSampling, OnlyPortOneWhenOnePadIsSampled) {
  g_players[0] = PlayerInput{};
  g_players[1] = PlayerInput{};
  g_players[0].source = PlayerInput::Keyboard;
  g_players[1].source = PlayerInput::Keyboard;
  sio_set_pad_state_slot(1, 0x1234);
  g_offline_pad_count = 1;
  sample_pad_into_sio(-1);
  EXPECT_EQ(sio_get_pad_buttons_slot(1), 0x1234);
  EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF);
  g_offline_pad_count = 2;
  sample_pad_into_sio(-1);
  EXPECT_EQ(sio_get_pad_buttons_slot(1), 0xFFFF);
  g_players[0] = PlayerInput{};
  g_players[1] = PlayerInput{};
}

}  // namespace

namespace {

TEST(HostInput, OpenWritesBothFilesBesideTheProgramAndPutsPlayerOneOnTheKeyboard) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("kv_host_input_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  ASSERT_TRUE(SDL_Init(SDL_INIT_GAMEPAD));
  g_players[1].source = PlayerInput::Keyboard;
  host_input_open((dir / "kelvantor").string().c_str());
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "input.ini"));
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "keybinds.ini"));
  EXPECT_EQ(g_players[0].source, PlayerInput::Keyboard);
  EXPECT_EQ(g_players[1].source, PlayerInput::None);
  // No key down and no focus rule in the way (no window): port 1 reads released.
  sio_set_pad_state_slot(0, 0x0000);
  sample_pad_into_sio(-1);
  EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF);
  SDL_QuitSubSystem(SDL_INIT_GAMEPAD);
  g_players[0] = PlayerInput{};
  std::filesystem::remove_all(dir);
}

}  // namespace

namespace {

// A gamepad that appears while player 1 holds none is taken by the re-scan
// once 500 ms have passed since the last try, not before.
TEST_F(VirtualPadTest, AMissingControllerIsRescannedEveryHalfSecond) {
  frame_steps_reset_for_tests();
  g_players[0].source = PlayerInput::Gamepad;
  recover_disconnected_controllers(1000);  // the first try
  ASSERT_EQ(g_players[0].gamepad, nullptr);
  attach("Late Pad");
  recover_disconnected_controllers(1499);
  EXPECT_EQ(g_players[0].gamepad, nullptr) << "499 ms after the last try";
  recover_disconnected_controllers(1500);
  EXPECT_NE(g_players[0].gamepad, nullptr);
}

// A single-button pad hotkey with its direct-shortcut bit claims that button
// from the game until it is released, even after the hotkey stops claiming.
TEST_F(VirtualPadTest, ADirectHotkeyButtonIsClaimedUntilReleased) {
  frame_steps_reset_for_tests();
  const SDL_JoystickID id = attach("Claim Pad");
  g_players[0].source = PlayerInput::Gamepad;
  refresh_player_devices();
  ASSERT_NE(g_players[0].gamepad, nullptr);
  const int32_t saved = g_hotkey_pad_fast_forward;
  g_hotkey_pad_fast_forward = 1000 + (1 << SDL_GAMEPAD_BUTTON_SOUTH);
  g_direct_shortcut_allowed = 4;
  g_controller_mode_locked = 1;
  set_button(id, SDL_GAMEPAD_BUTTON_SOUTH, true);
  update_claimed_buttons(player1_gamepad_buttons(), false);
  sample_pad_into_sio(-1);
  EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF) << "Cross is the hotkey's";
  g_hotkey_pad_fast_forward = saved;  // no longer claims, still held
  update_claimed_buttons(player1_gamepad_buttons(), false);
  sample_pad_into_sio(-1);
  EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF) << "held since the claim";
  set_button(id, SDL_GAMEPAD_BUTTON_SOUTH, false);
  update_claimed_buttons(player1_gamepad_buttons(), false);
  set_button(id, SDL_GAMEPAD_BUTTON_SOUTH, true);
  update_claimed_buttons(player1_gamepad_buttons(), false);
  sample_pad_into_sio(-1);
  EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xBFFF) << "released, then pressed for the game";
  g_controller_mode_locked = 0;
  frame_steps_reset_for_tests();
}

// Fast forward reads the pad hotkeys as shortcut codes: the Back + button
// form, chords, and a lone button only where its slot is direct; the toggle
// code flips the latch once per press.
TEST_F(VirtualPadTest, FastForwardHeldThroughEveryShortcutFormAndToggledByItsOwnCode) {
  const SDL_JoystickID id = attach("Kelvantor Test Pad");
  g_players[0].source = PlayerInput::Gamepad;
  refresh_player_devices();
  ASSERT_NE(g_players[0].gamepad, nullptr);
  const int32_t old_ff = g_hotkey_pad_fast_forward, old_toggle = g_hotkey_pad_fast_forward_toggle;
  const uint8_t old_mode = g_fast_forward_toggle_mode;
  g_fast_forward_toggle_mode = 0;
  g_hotkey_pad_fast_forward_toggle = 0;
  frame_steps_reset_for_tests();
  constexpr int kBack = SDL_GAMEPAD_BUTTON_BACK, kSouth = SDL_GAMEPAD_BUTTON_SOUTH,
                kLeftShoulder = SDL_GAMEPAD_BUTTON_LEFT_SHOULDER;
  struct Row {
    const char *what;
    int32_t code;
    std::vector<int> held;
    uint32_t direct;
    bool active;
  } rows[] = {
      {"Back + South form", 1, {kBack, kSouth}, 0, true},
      {"South alone in the Back form", 1, {kSouth}, 0, false},
      {"default chord", 1528, {kBack, kLeftShoulder}, 0, true},
      {"half the chord", 1528, {kLeftShoulder}, 0, false},
      {"lone button, slot not direct", 1000 + (1 << kLeftShoulder), {kLeftShoulder}, 0, false},
      {"lone button, slot direct", 1000 + (1 << kLeftShoulder), {kLeftShoulder}, 4u, true},
      {"unbound", 0, {kBack, kSouth, kLeftShoulder}, 4u, false},
  };
  for (const Row &r : rows) {
    g_hotkey_pad_fast_forward = r.code;
    g_direct_shortcut_allowed = r.direct;
    for (int b : r.held) set_button(id, b, true);
    EXPECT_EQ(manual_fast_forward_this_frame(), r.active) << r.what;
    for (int b : r.held) set_button(id, b, false);
    EXPECT_FALSE(manual_fast_forward_this_frame()) << r.what << ", released";
  }
  g_direct_shortcut_allowed = 0;

  // The toggle (Back + East): a press latches, holding adds nothing, the
  // next press unlatches.
  g_hotkey_pad_fast_forward = 1528;
  g_hotkey_pad_fast_forward_toggle = 1 + SDL_GAMEPAD_BUTTON_EAST;
  const bool presses[] = {true, true, false, false, true, false};
  const bool latched[] = {true, true, true, true, false, false};
  for (size_t i = 0; i < std::size(presses); ++i) {
    set_button(id, kBack, presses[i]);
    set_button(id, SDL_GAMEPAD_BUTTON_EAST, presses[i]);
    EXPECT_EQ(manual_fast_forward_this_frame(), latched[i]) << "frame " << i;
  }
  g_hotkey_pad_fast_forward = old_ff;
  g_hotkey_pad_fast_forward_toggle = old_toggle;
  g_fast_forward_toggle_mode = old_mode;
  frame_steps_reset_for_tests();
}

TEST(PadHotkeys, ClaimBitsAndChords) {
  struct Row {
    int32_t code;
    uint32_t claim;
    uint32_t held;
    bool down;
  };
  const Row rows[] = {
      {0, 0, 0xFFFFFFFFu, false},     {1000, 0, 0xFFFFFFFFu, false}, {1001, 1, 1, true},
      {1272, 0, 0x110, true},         {1272, 0, 0x010, false},       {1000 + (1 << 9), 1u << 9, 1u << 9, true},
      {1528, 0, (1u << 4) | (1u << 9), true}, {999, 0, 0xFFFFFFFFu, false},
  };
  for (const Row &r : rows) {
    EXPECT_EQ(hotkey_claim_bit(r.code), r.claim) << r.code;
    EXPECT_EQ(hotkey_pad_chord_down(r.code, r.held), r.down) << r.code;
  }
}


// Every rumble command the virtual pad received: {low, high}.
std::vector<std::pair<uint16_t, uint16_t>> g_rumble_calls;
bool record_rumble(void *, uint16_t low, uint16_t high) {
  g_rumble_calls.emplace_back(low, high);
  return true;
}
bool refuse_rumble(void *, uint16_t, uint16_t) { return SDL_SetError("no motors"); }

class RumblePadTest : public VirtualPadTest {
 protected:
  SDL_JoystickID attach_rumble(bool (*fn)(void *, uint16_t, uint16_t)) {
    SDL_VirtualJoystickDesc desc;
    SDL_INIT_INTERFACE(&desc);
    desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
    desc.naxes = SDL_GAMEPAD_AXIS_COUNT;
    desc.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
    desc.name = "Rumble Pad";
    desc.Rumble = fn;
    const SDL_JoystickID id = SDL_AttachVirtualJoystick(&desc);
    EXPECT_NE(id, 0u) << SDL_GetError();
    attached_.push_back(id);
    g_players[0].source = PlayerInput::Gamepad;
    refresh_player_devices();
    EXPECT_NE(g_players[0].gamepad, nullptr);
    g_rumble_calls.clear();
    return id;
  }
};

TEST_F(RumblePadTest, HeldMotorsRumbleEveryFrameAndAReleaseStopsOnce) {
  attach_rumble(record_rumble);
  PlayerInput &p = g_players[0];
  rumble_player(p, 1, 0, 0, false);
  EXPECT_TRUE(g_rumble_calls.empty()) << "nothing sent before anything ran";
  for (int i = 0; i < 3; ++i) rumble_player(p, 1, 0, 128, false);
  rumble_player(p, 1, 1, 0, false);
  rumble_player(p, 1, 0, 0, false);
  rumble_player(p, 1, 0, 0, false);
  // SDL passes a repeat of the running effect on as a longer duration, so
  // the pad sees each change once.
  const std::vector<std::pair<uint16_t, uint16_t>> want = {{32896, 0}, {0, 0xFFFF}, {0, 0}};
  EXPECT_EQ(g_rumble_calls, want);
}

TEST_F(RumblePadTest, ModRumbleIsFreshForEightUpdates) {
  attach_rumble(record_rumble);
  sio_init();
  g_mod_rumble[0] = PsxModRumble{1, 40, 1, g_rumble_vblank + 1};
  update_controller_rumble();  // the mod's own update: small forced full
  ASSERT_FALSE(g_rumble_calls.empty());
  EXPECT_EQ(g_rumble_calls.back(), std::make_pair(uint16_t{40 * 257}, uint16_t{0xFFFF}));
  for (int i = 0; i < 7; ++i) update_controller_rumble();
  EXPECT_EQ(g_rumble_calls.back(), std::make_pair(uint16_t{40 * 257}, uint16_t{0xFFFF})) << "7 updates later";
  update_controller_rumble();
  EXPECT_EQ(g_rumble_calls.back(), std::make_pair(uint16_t{0}, uint16_t{0})) << "8 updates later: stopped";
  g_mod_rumble[0] = PsxModRumble{};
}

TEST_F(RumblePadTest, ARefusingControllerIsReportedOnce) {
  attach_rumble(refuse_rumble);
  PlayerInput &p = g_players[0];
  testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i) rumble_player(p, 1, 0, 200, false);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "kelvantor runtime: controller for slot 1 rejected rumble: no motors\n");
  EXPECT_EQ(p.rumble_rejected, 1);
}

// The wheel's force feedback through a recording backend record in place of
// SDL's haptic one (virtual pads have no haptics): the device opens once,
// command 2 at strength 15 plays -32767, strength 0 stops.
struct FfbCall {
  char kind;  // 'p' play, 's' stop
  int16_t constant;
  uint16_t spring;
  uint32_t ms;
};
std::vector<FfbCall> g_ffb_calls;
int g_haptic_opens = 0;
int recording_haptic_open(PsxJogconHaptic *h, SDL_Joystick *joystick) {
  ++g_haptic_opens;
  *h = PsxJogconHaptic{};
  h->constant_id = 0;
  return joystick ? 1 : 0;
}
PsxJogconFfbBackend *recording_backend(PsxJogconFfbBackend *out, PsxJogconHaptic *h) {
  out->context = h;
  out->play = [](void *, PsxJogconFfb *ffb, uint32_t ms) {
    g_ffb_calls.push_back({'p', static_cast<int16_t>(ffb->constant), ffb->spring, ms});
  };
  out->stop = [](void *) { g_ffb_calls.push_back({'s', 0, 0, 0}); };
  return out;
}

TEST_F(RumblePadTest, JogconForceFeedbackPlaysAndStopsThroughTheBackendRecord) {
  attach_rumble(record_rumble);
  jogcon_haptic_set_driver(recording_haptic_open, recording_backend);
  g_ffb_calls.clear();
  g_haptic_opens = 0;
  PlayerInput &p = g_players[0];
  testing::internal::CaptureStdout();
  jogcon_ffb_player(p, 0, false, 2, 15, true);  // not a JogCon yet: nothing opens
  EXPECT_EQ(g_haptic_opens, 0);
  jogcon_ffb_player(p, 0, true, 2, 15, true);
  jogcon_ffb_player(p, 0, true, 2, 15, true);
  jogcon_ffb_player(p, 0, true, 3, 5, true);
  jogcon_ffb_player(p, 0, true, 3, 0, true);
  jogcon_ffb_player(p, 0, true, 3, 0, true);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(g_haptic_opens, 1) << "opened once, the first JogCon frame";
  ASSERT_EQ(g_ffb_calls.size(), 4u);
  EXPECT_EQ(g_ffb_calls[0].kind, 'p');
  EXPECT_EQ(g_ffb_calls[0].constant, -32767);
  EXPECT_EQ(g_ffb_calls[0].ms, 120u);
  EXPECT_EQ(g_ffb_calls[1].constant, -32767) << "played again every frame it lasts";
  EXPECT_EQ(g_ffb_calls[2].spring, 10922u);
  EXPECT_EQ(g_ffb_calls[3].kind, 's') << "strength 0 stops, once";
  EXPECT_EQ(p.ffb_playing, 0);
  EXPECT_NE(out.find("kelvantor runtime: EXPERIMENTAL JogCon force feedback on slot 1 (constant yes, spring no)\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("kelvantor ffb: slot=1 jogcon cmd=2 strength=15 constant=-32767 spring=0 host=none\n"),
            std::string::npos)
      << out;
  // A playing effect is stopped when the player's device goes.
  jogcon_ffb_player(p, 0, true, 1, 15, false);
  close_player(p);
  EXPECT_EQ(g_ffb_calls.back().kind, 's');
  EXPECT_EQ(p.haptic_tried, 0);
  jogcon_haptic_set_driver(nullptr, nullptr);
}

TEST(JogconFfb, CommandTable) {
  struct Row {
    uint8_t cmd, strength;
    bool invert;
    int16_t constant;
    uint16_t spring;
  };
  const Row rows[] = {{2, 15, false, -32767, 0}, {1, 15, false, 32767, 0}, {1, 15, true, -32767, 0},
                      {2, 0, false, 0, 0},       {0, 15, false, 0, 0},     {3, 5, false, 0, 10922},
                      {0x1F, 0x2, false, 0, 4368},  {0x12, 0xF3, false, -6553, 0}};
  for (const Row &r : rows) {
    int16_t c = 1;
    uint16_t s = 1;
    jogcon_ffb_values(r.cmd, r.strength, r.invert, &c, &s);
    EXPECT_EQ(c, r.constant) << int(r.cmd) << "/" << int(r.strength);
    EXPECT_EQ(s, r.spring) << int(r.cmd) << "/" << int(r.strength);
  }
}

TEST(HoldPads, ParseAndApply) {
  struct Row {
    const char *text;
    int count;
    uint16_t a, b;
  };
  const Row rows[] = {{"BFFF", 1, 0xBFFF, 0xFFFF}, {"bfff,fffe", 2, 0xBFFF, 0xFFFE}, {"1BFFF", 1, 0xBFFF, 0xFFFF},
                      {"", 0, 0xFFFF, 0xFFFF},      {nullptr, 0, 0xFFFF, 0xFFFF},   {"zz", 0, 0xFFFF, 0xFFFF}};
  for (const Row &r : rows) {
    uint16_t w[2];
    EXPECT_EQ(parse_hold_pads(r.text, w), r.count) << (r.text ? r.text : "null");
    EXPECT_EQ(w[0], r.a) << (r.text ? r.text : "null");
    EXPECT_EQ(w[1], r.b) << (r.text ? r.text : "null");
  }
  sio_init();
  setenv("PSX_HOLD_PADS", "BFFF,EFFF", 1);
  env_pad_hold_reset_for_tests();
  testing::internal::CaptureStdout();
  env_pad_hold_apply();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "kelvantor: PSX_HOLD_PADS 2 port(s)\n");
  EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xBFFF);
  EXPECT_EQ(sio_get_pad_buttons_slot(1), 0xEFFF);
  EXPECT_EQ(sio_get_pad_connected(1), 1);
  unsetenv("PSX_HOLD_PADS");
  env_pad_hold_apply();  // read once: still held
  EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xBFFF);
  env_pad_hold_reset_for_tests();
  sio_init();
}


TEST_F(VirtualPadTest, ANegconPortReadsTwistAndTheAnalogButtons) {
  const SDL_JoystickID id = attach("Negcon Pad");
  g_players[0].source = PlayerInput::Gamepad;
  refresh_player_devices();
  ASSERT_NE(g_players[0].gamepad, nullptr);
  sio_init();
  EXPECT_EQ(sample_negcon_slot(0), 0) << "a plain pad is not a NeGcon";
  sio_set_port_device(0, 2);
  set_axis(id, SDL_GAMEPAD_AXIS_LEFTX, -32768);
  set_axis(id, SDL_GAMEPAD_AXIS_LEFT_TRIGGER, 32767);
  set_button(id, SDL_GAMEPAD_BUTTON_SOUTH, true);
  ASSERT_EQ(sample_negcon_slot(0), 1);
  uint8_t out[6];
  sio_get_negcon_state(0, out);
  EXPECT_EQ(out[0], 0xFF) << "buttons low";
  EXPECT_EQ(out[1], 0xFF) << "buttons high: Cross is the NeGcon's I, not a button";
  EXPECT_EQ(out[2], 0x00) << "twist full left";
  EXPECT_EQ(out[3], 0xFF) << "I: Cross held";
  EXPECT_EQ(out[4], 0xFF) << "II: the left trigger fully in";
  EXPECT_EQ(out[5], 0x00) << "L: L1 up";
  set_button(id, SDL_GAMEPAD_BUTTON_SOUTH, false);
  set_axis(id, SDL_GAMEPAD_AXIS_LEFT_TRIGGER, -32768);  // a virtual trigger's raw axis rests at its minimum
  set_axis(id, SDL_GAMEPAD_AXIS_LEFTX, 0);
  ASSERT_EQ(sample_negcon_slot(0), 1);
  sio_get_negcon_state(0, out);
  EXPECT_EQ(out[1], 0xFF);
  EXPECT_EQ(out[2], 0x80);
  EXPECT_EQ(out[3], 0x00);
  EXPECT_EQ(out[4], 0x00);
  sio_init();
}

TEST(PointerDevices, MouseMotionCarriesFractions) {
  const double saved = g_mouse_sensitivity;
  g_mouse_sensitivity = 0.5;
  double frac = 0;
  std::vector<int> got;
  for (double d : {1.0, 1.0, 3.0, -1.0, -2.0}) got.push_back(mouse_motion_step(&frac, d));
  EXPECT_EQ(got, (std::vector<int>{0, 1, 1, 0, -1}));
  EXPECT_DOUBLE_EQ(frac, 0.0);
  g_mouse_sensitivity = saved;
}

TEST(PointerDevices, GunconAimTable) {
  struct Row {
    const char *what;
    int w, h;
    float mx, my;
    uint32_t held;
    int x1, x2, y1, y2;
    bool pal;
    uint16_t buttons, x, y;
  };
  const Row rows[] = {
      {"centre, default ranges, NTSC", 640, 480, 320, 240, 0, 0, 0, 0, 0, false, 0xFFFF, 269, 136},
      {"top-left corner", 640, 480, 0, 0, 0, 0, 0, 0, 0, false, 0xFFFF, 78, 16},
      {"bottom edge keeps the last line", 640, 480, 639, 480, 0, 0, 0, 0, 0, false, 0xFFFF, 459, 255},
      {"trigger held", 640, 480, 320, 240, 1, 0, 0, 0, 0, false, 0xDFFF, 269, 136},
      {"a and b", 640, 480, 320, 240, 6, 0, 0, 0, 0, false, 0xBFF7, 269, 136},
      {"no light", 640, 480, 320, 240, 8, 0, 0, 0, 0, false, 0xFFFF, 1, 10},
      {"off-screen shot", 640, 480, 320, 240, 16, 0, 0, 0, 0, false, 0xDFFF, 1, 10},
      {"in the letterbox of a wide window", 1000, 480, 10, 240, 0, 0, 0, 0, 0, false, 0xFFFF, 1, 10},
      {"centre of a wide window", 1000, 480, 500, 240, 0, 0, 0, 0, 0, false, 0xFFFF, 269, 136},
      {"GPU ranges", 640, 480, 320, 240, 0, 608, 3168, 24, 264, false, 0xFFFF, 270, 140},
      {"PAL defaults", 640, 480, 320, 240, 0, 0, 0, 0, 0, true, 0xFFFF, 275, 164},
      {"no picture", 0, 0, 0, 0, 0, 0, 0, 0, 0, false, 0xFFFF, 1, 10},
  };
  for (const Row &r : rows) {
    const GunconReading g = guncon_reading(r.w, r.h, r.mx, r.my, 4, 3, r.held, r.x1, r.x2, r.y1, r.y2, r.pal);
    EXPECT_EQ(g.buttons, r.buttons) << r.what;
    EXPECT_EQ(g.x, r.x) << r.what;
    EXPECT_EQ(g.y, r.y) << r.what;
  }
}

}  // namespace
