// The renderer arrangement of a netplay match. Peers must compute the same
// machine state, so during a match VRAM is owned by the software rasterizer
// at scale 1: with OpenGL the renderer draws the same commands for display
// only (dual raster, at the player's scale, nothing read back), otherwise
// the software renderer presents through SDL's 2D path; Vulkan steps aside.
// Main thread only.
#pragma once

#include <cstdint>

extern "C" {
// Makes the switch (again); the result carries no meaning.
int psx_frontend_netplay_force_sw_gpu(void);
}

// 0 when the SDL renderer, texture and staging buffer of the software
// present path exist (made now when missing), -1 on failure or without a
// game window.
int netplay_sw_sdl_present_make();
// Whether a failed software switch waits for the present path: the frame
// retries it through ensure_sw_sdl_present.
bool netplay_sw_present_retry_pending();
// The frame's retry of a failed software switch: makes the present path and,
// once it exists, completes the switch. True when the path exists.
bool netplay_sw_present_retry();
// Whether the dual-raster picture can be shown at full quality.
bool netplay_gl_dual_quality();
// The scale of the software present path: 1 while any netplay flag holds.
int netplay_sw_path_scale();

// The switch's state.
struct NetplaySwGpuState {
  bool locked;         // the switch was made for this match
  bool gl_present;     // OpenGL presents the dual-raster picture
  bool native_scale;   // the simulation's VRAM is held at scale 1
  bool retry_pending;  // the software present path is still to be made
};
NetplaySwGpuState netplay_sw_gpu_state();
// Session boot of a netplay session, before the renderer starts: OpenGL (if
// chosen) presents dual raster, the simulation stays at scale 1.
void netplay_sw_gpu_boot_flags(bool opengl);
// Forgets the switch (end of a match, tests).
void netplay_sw_gpu_reset();
