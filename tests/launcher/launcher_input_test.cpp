// The launcher's gamepads through SDL virtual gamepads (dummy video): eight
// records and eight open pads at most, closing and slot reuse, the rest
// threshold, the button mask and the gyroscope.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "bindings_fixture.h"
#include "launcher/launcher_input.h"

namespace {

class LauncherInput : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SDL_Init(SDL_INIT_GAMEPAD)) << SDL_GetError(); }
  void TearDown() override {
    launcher_input_shutdown();
    rack_.detach_all();
    SDL_QuitSubSystem(SDL_INIT_GAMEPAD);
  }
  SDL_JoystickID attach(const char *name, bool gyro = false) { return rack_.attach(name, gyro); }
  void detach(SDL_JoystickID id) { rack_.detach(id); }
  int poll(bool motion = false) { return launcher_input_poll(records_, 8, motion ? 1 : 0); }
  bool listed(SDL_JoystickID id, int n) const {
    for (int i = 0; i < n; ++i)
      if (records_[i].id == id) return true;
    return false;
  }
  launcher_test::VirtualPadRack rack_;
  LauncherPadInfo records_[8];
};

TEST_F(LauncherInput, NinePadsGiveEightRecordsAndEightOpen) {
  EXPECT_EQ(poll(), 0);
  EXPECT_EQ(launcher_input_open_count(), 0);
  std::vector<SDL_JoystickID> ids;
  for (int i = 0; i < 9; ++i) ids.push_back(attach(("Launcher Pad " + std::to_string(i)).c_str()));
  testing::internal::CaptureStderr();
  ASSERT_EQ(poll(), 8);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(launcher_input_open_count(), 8);
  EXPECT_NE(err.find("[launcher] gamepad opened: id="), std::string::npos);
  int listed_count = 0;
  for (SDL_JoystickID id : ids) listed_count += listed(id, 8);
  EXPECT_EQ(listed_count, 8);
  EXPECT_STRNE(records_[0].guid, "");
  EXPECT_EQ(std::string(records_[0].name).rfind("Launcher Pad ", 0), 0u);
  EXPECT_EQ(records_[0].motion_valid, 0);
  // A capacity below one fills nothing.
  EXPECT_EQ(launcher_input_poll(records_, 0, 0), 0);
  EXPECT_EQ(launcher_input_poll(nullptr, 8, 0), 0);
}

TEST_F(LauncherInput, DetachedPadClosesAndItsSlotIsReused) {
  std::vector<SDL_JoystickID> ids;
  for (int i = 0; i < 8; ++i) ids.push_back(attach("Slot Pad"));
  ASSERT_EQ(poll(), 8);
  detach(ids[2]);
  ASSERT_EQ(poll(), 7);
  EXPECT_EQ(launcher_input_open_count(), 7);
  EXPECT_EQ(launcher_input_gamepad_button_mask(ids[2]), 0u);
  const SDL_JoystickID late = attach("Late Pad");
  ASSERT_EQ(poll(), 8);
  EXPECT_TRUE(listed(late, 8));
  EXPECT_EQ(launcher_input_open_count(), 8);
  SDL_SetJoystickVirtualButton(virtual_joystick(late), SDL_GAMEPAD_BUTTON_SOUTH, true);
  SDL_UpdateJoysticks();
  EXPECT_EQ(launcher_input_gamepad_button_mask(late), 1u << SDL_GAMEPAD_BUTTON_SOUTH);
  rack_.detach_all();
  EXPECT_EQ(poll(), 0);
  EXPECT_EQ(launcher_input_open_count(), 0);
}

TEST_F(LauncherInput, DeviceNamesAreCleaned) {
  attach("Bad\nName]\t[x");
  ASSERT_EQ(poll(), 1);
  EXPECT_STREQ(records_[0].name, "Bad Name] [x");
  ASSERT_EQ(poll(), 1);  // the kept texts of the open pad
  EXPECT_STREQ(records_[0].name, "Bad Name] [x");
}

TEST_F(LauncherInput, RestThresholdAndButtonMask) {
  const SDL_JoystickID id = attach("Rest Pad");
  ASSERT_EQ(poll(), 1);
  SDL_Joystick *j = virtual_joystick(id);
  EXPECT_EQ(launcher_input_gamepad_at_rest(id), 1);
  // A virtual trigger's raw range -32768..32767 reads 0..32767 on the gamepad.
  const struct {
    int axis;
    int16_t raw;
    int16_t reads;
    int16_t rest_raw;
    int rest;
  } kAxes[] = {{SDL_GAMEPAD_AXIS_LEFT_TRIGGER, -16770, 7999, -32768, 1},
               {SDL_GAMEPAD_AXIS_LEFT_TRIGGER, -16768, 8000, -32768, 0},
               {SDL_GAMEPAD_AXIS_RIGHTY, -7999, -7999, 0, 1},
               {SDL_GAMEPAD_AXIS_RIGHTY, -8000, -8000, 0, 0}};
  SDL_Gamepad *pad = SDL_GetGamepadFromID(id);
  ASSERT_NE(pad, nullptr);
  for (const auto &c : kAxes) {
    // The raw value that reads exactly the wanted value (the trigger's scale
    // rounds), searched near the estimate.
    for (int raw = c.raw - 4; raw <= c.raw + 4; ++raw) {
      SDL_SetJoystickVirtualAxis(j, c.axis, static_cast<int16_t>(raw));
      SDL_UpdateJoysticks();
      if (SDL_GetGamepadAxis(pad, static_cast<SDL_GamepadAxis>(c.axis)) == c.reads) break;
    }
    ASSERT_EQ(SDL_GetGamepadAxis(pad, static_cast<SDL_GamepadAxis>(c.axis)), c.reads);
    EXPECT_EQ(launcher_input_gamepad_at_rest(id), c.rest) << c.axis << " " << c.reads;
    SDL_SetJoystickVirtualAxis(j, c.axis, c.rest_raw);
    SDL_UpdateJoysticks();
  }
  EXPECT_EQ(launcher_input_gamepad_at_rest(id), 1);
  SDL_SetJoystickVirtualButton(j, SDL_GAMEPAD_BUTTON_DPAD_UP, true);
  SDL_SetJoystickVirtualButton(j, SDL_GAMEPAD_BUTTON_START, true);
  SDL_UpdateJoysticks();
  EXPECT_EQ(launcher_input_gamepad_button_mask(id), (1u << SDL_GAMEPAD_BUTTON_DPAD_UP) | (1u << SDL_GAMEPAD_BUTTON_START));
  EXPECT_EQ(launcher_input_gamepad_at_rest(id), 0);
  // An instance that is not open here.
  EXPECT_EQ(launcher_input_gamepad_at_rest(id + 1000), 1);
  EXPECT_EQ(launcher_input_gamepad_button_mask(id + 1000), 0u);
}

TEST_F(LauncherInput, GyroscopeReadingWhenMotionIsWanted) {
  const SDL_JoystickID id = attach("Gyro Pad", true);
  const SDL_JoystickID plain = attach("Plain Pad");
  ASSERT_EQ(poll(true), 2);  // turns the gyroscope on
  SDL_Gamepad *pad = SDL_GetGamepadFromID(id);
  ASSERT_NE(pad, nullptr);
  EXPECT_TRUE(SDL_GamepadSensorEnabled(pad, SDL_SENSOR_GYRO));
  const float data[3] = {0.5f, -1.0f, 2.25f};
  SDL_SendJoystickVirtualSensorData(virtual_joystick(id), SDL_SENSOR_GYRO, 1, data, 3);
  SDL_UpdateJoysticks();
  ASSERT_EQ(poll(true), 2);
  for (int i = 0; i < 2; ++i) {
    if (records_[i].id == id) {
      EXPECT_EQ(records_[i].motion_valid, 1);
      EXPECT_FLOAT_EQ(records_[i].gyro, 2.25f);
    } else {
      EXPECT_EQ(records_[i].id, plain);
      EXPECT_EQ(records_[i].motion_valid, 0);
    }
  }
  ASSERT_EQ(poll(false), 2);
  EXPECT_FALSE(SDL_GamepadSensorEnabled(pad, SDL_SENSOR_GYRO));
  EXPECT_EQ(records_[0].motion_valid + records_[1].motion_valid, 0);
}

}  // namespace
