// The pad ports that are not a plain pad: a NeGcon driven by a gamepad or
// the keyboard, the host mouse as a PS1 mouse, and the mouse pointer as a
// GunCon aimed at the picture. Main thread, after the pads are sampled.
#pragma once

#include <cstdint>

#include "host/live_settings.h"  // g_mouse_sensitivity

// A NeGcon on the port: its state from the player's device; 1 when handled.
int sample_negcon_slot(int port);

// One axis of mouse motion: delta x sensitivity plus the carried fraction;
// answers the whole counts (towards zero) and keeps the rest in *frac.
int mouse_motion_step(double *frac, double delta);
// The PS1 mouse of a frame: relative motion scaled by the sensitivity with
// the fractions carried, the buttons; released and still when not captured.
void sample_mouse_ports(bool captured, float dx, float dy, bool left, bool right);

struct GunconReading {
  uint16_t buttons, x, y;
};
// Where the GunCon sees the pointer: window size w x h, pointer (mx, my),
// display aspect num:den, the controls held (bit 0 trigger, 1 a, 2 b, 3 no
// light, 4 off-screen shot), the display's horizontal and vertical ranges
// (x1..x2 in video-clock ticks, y1..y2 in lines) and the standard.
GunconReading guncon_reading(int w, int h, float mx, float my, int num, int den, uint32_t held, int x1, int x2,
                             int y1, int y2, bool pal);
// The GunCon ports of a frame (blocked: no light).
void sample_guncon_ports(bool blocked);

// The mouse and GunCon steps of a windowed frame.
void sample_pointer_devices();
void pad_devices_reset_for_tests();
