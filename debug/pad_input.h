// Scripted pad input, input routes and the update model of the debug server.
// A client stores pad words (with sticks, triggers, pad type and connection)
// per port, or a route of held samples; compiled game code reads them through
// the exported accessors at its own pad-read points. The runtime's own host
// pad sampling never consults them. A route file preloaded before the first
// frame plays through the same accessors under the input-route observer.
// Emulation thread only.
#pragma once

#include <cstdint>

extern "C" {

// --- Accessors compiled code calls at its pad reads ---
// The port-1 word to apply now, or -1 for none: route delivery first, then
// the scripted override (one read is one frame of a hold).
int debug_server_get_input_override(void);
int debug_server_get_input_override_port2(void);
// 1 and the four stick bytes (lx, ly, rx, ry) when the scripted sticks are on.
int debug_server_get_axis_override(uint32_t *out);
int debug_server_get_trigger_override(int *lt, int *rt);
int debug_server_get_pad_type_override(void);
// Index 0 port 1, 1 port 2: -1 automatic, 0 disconnected, 1 connected.
int debug_server_get_pad_connected_override(unsigned index);
int debug_server_get_host_pad(uint16_t *buttons, uint32_t *axes, uint8_t *lt, uint8_t *rt);
int debug_server_turbo_enabled(void);

// --- Route files and their delivery ---
// Reads a PSXRTI1/2/3 file into the server's route player before the first
// frame; 1 on success, 0 when refused (the route stays empty).
int debug_server_preload_input_route(const char *path);
// The SIO's poll hook with the pad's mode: the word a pad reply carries.
int debug_server_update_poll_mode(int port, int word, int mode);
int debug_server_apply_dualshock_input(int word);
int debug_server_route_port2(uint16_t *out);
uint32_t debug_server_input_route_consumed(void);
int debug_server_seek_input_route(unsigned consumed);

// Compiled code calls this after it restored a save state.
void debug_server_note_savestate_loaded(void);
}

// The scripted state of both ports (file-level in the Parts; shared by the
// pad and route commands).
struct DebugPadScript {
  int32_t input_override = -1;
  int32_t input_frames = 0;
  int32_t input_override_p2 = -1;
  int32_t input_frames_p2 = 0;
  int32_t pad_type_override = -1;
  int32_t pad_connected_override[2] = {-1, -1};
  int32_t axis_override = 0;
  uint8_t axis_st[4] = {0x80, 0x80, 0x80, 0x80};
  int32_t trigger_override = 0;
  int32_t trigger_lt = 0, trigger_rt = 0;
  int32_t turbo_enabled = 0;
  uint8_t host_layer = 0;
  uint16_t host_buttons = 0xFFFF;
  uint8_t host_axes[4] = {0x80, 0x80, 0x80, 0x80};
  uint8_t host_lt = 0, host_rt = 0;
};
extern DebugPadScript g_debug_pad;

// The start-up preset of PSX_DEBUG_INITIAL_PAD_TYPE (read by the server's
// start-up): 0xFFFF held, centred sticks on, the pad type.
void debug_pad_start_env();
// The command-built route: stops it when `port` is 0 or its port (clear_input).
void debug_route_stop_for_port(int port);
// The scripted override read of port 1 / port 2 (the accessors' last step).
int debug_pad_scripted_read(int port);

// The DualShock axis rescale of route delivery: (v * 65280 + 32767) / 65535.
uint8_t debug_route_axis_rescale(uint8_t v);

// Test support: every scripted, route and update-model state back to its
// start (files the model opened are closed).
void debug_pad_reset_for_tests();
void debug_routes_reset_for_tests();
// Test support: replaces the process end of an update-model failure (status
// 4); null restores std::exit.
using DebugRouteExit = void (*)(int status);
void debug_routes_set_exit_for_tests(DebugRouteExit fn);

// Instruction histogram at input boundaries.
extern "C" {
int input_instruction_histogram_configure(void);
void input_instruction_histogram_record(uint32_t pc);
void input_instruction_histogram_boundary(int frame);
void input_instruction_histogram_exit(void);
}
void input_instruction_histogram_reset_for_tests();
