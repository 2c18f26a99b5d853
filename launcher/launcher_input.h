// The launcher's gamepads: up to eight pads kept open through SDL's gamepad
// interface while the launcher runs, listed in fixed records once a frame,
// with their rest state, button mask and optional gyroscope reading. The
// launcher initialises SDL's gamepad subsystem first. Main thread only.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { LAUNCHER_MAX_PADS = 8 };

typedef struct LauncherPadInfo {
  uint32_t id;  // SDL joystick instance id
  char name[64];
  char guid[40];
  int32_t motion_valid;
  float gyro;  // third gyroscope value of this poll
} LauncherPadInfo;

// Fills up to min(capacity, 8) records with the connected pads (opening new
// ones, closing those gone); returns the count.
int launcher_input_poll(LauncherPadInfo *records, int capacity, int motion_wanted);
// 1 when the pad is not open here or rests (no button down, axes within
// -7999..7999).
int launcher_input_gamepad_at_rest(uint32_t instance_id);
// Bit b set while SDL gamepad button b (0..25) is down; 0 when not open here.
uint32_t launcher_input_gamepad_button_mask(uint32_t instance_id);
// Closes every open pad.
void launcher_input_shutdown(void);
// How many pads are open here (for the controller page and tests).
int launcher_input_open_count(void);

#ifdef __cplusplus
}  // extern "C"
static_assert(sizeof(LauncherPadInfo) == 116, "LauncherPadInfo is a 116-byte record");
#endif
