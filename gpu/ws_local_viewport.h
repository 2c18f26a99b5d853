// Widescreen local viewport: vertical split screens and the local player's
// half, presented widened in two-player netplay.
#pragma once

#include <cstdint>

extern "C" {

extern int32_t ws_local_viewport_cfg, ws_local_viewport_slot, ws_local_viewport_native;
extern uint32_t ws_local_viewport_state_addr;
extern int32_t ws_local_viewport_state_value_count;
extern uint32_t ws_local_viewport_state_values[16];
extern int32_t ws_local_width_count;
extern uint32_t ws_local_width_sites[16];

// Split-screen trace: ages in VBlanks (255 = never) and this frame's marks.
struct SplitTrace {
  uint8_t left_age, right_age;
  uint8_t left, right;  // marked this frame
  int16_t width, height;  // display size noted this frame (0: none)
  int16_t remembered_width, remembered_height;
};
extern SplitTrace split_trace;

void gpu_ws_set_netplay_local_viewport(int32_t flag, int32_t slot);
void gpu_ws_set_local_viewport_native_wide(int32_t flag);
void gpu_ws_set_local_viewport_state_gate(uint32_t addr, const uint32_t* values, int32_t count);
void gpu_ws_set_local_viewport_width_sites(const uint32_t* pcs, int32_t count);
// Whether the layout is active; each output may be null and is written
// whenever the layout can be computed.
int ws_local_viewport_layout(int32_t* left_x, int32_t* half_width, int32_t* present_width, int32_t* reveal);
int gpu_last_frame_vertical_split_screen(void);
int ws_vertical_split_active(void);
void gpu_vertical_split_debug(int32_t* active, int32_t* left_age, int32_t* right_age);
int32_t gpu_ws_netplay_local_viewport_base_x(void);
int32_t gpu_ws_netplay_local_viewport_width(void);
int psx_ws_is_local_viewport_width_site(uint32_t pc);
int32_t psx_ws_local_viewport_width(int32_t value);

// Both halves drawn within the last 8 VBlanks.
int ws_split_recent(void);
// The local-viewport state gate matches (always when not configured).
int ws_local_viewport_gate_matches(void);
// Notes a draw area that looks like one half of a vertical split (draw-area
// commands) and ages the marks once per VBlank.
void split_trace_note_draw_area(void);
void ws_split_vblank_age(void);
void ws_split_trace_reset(void);

}  // extern "C"
