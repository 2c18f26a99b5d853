// The input-route session: plays the route named at start-up
// ("PSX_INPUT_ROUTE_FILE") into the running game in place of the player.
// It takes over pad port 1 (and port 2 for two-pad routes), hands the pads
// one recorded sample per frame, carries out the route's console events
// through the host's executor, and at each marker compares the machine with
// the checkpoint recorded there, printing one line per marker for an outside
// harness. With "PSX_INPUT_ROUTE_CAPTURE_DIR" it drives the observer
// (state/input_route_observer.h). This release product plays routes but does
// not record them, and refuses routes that carry an identity block (it has no
// build pin). Emulation thread only.
#pragma once

#include <string>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "state/input_route.h"

// Console-event executor: (kind, disc number, image path or null, reason
// buffer, its size 160) -> nonzero on success.
using InputRouteEventExecutor = int (*)(int kind, int disc, const char *path, char *reason, size_t size);

struct InputRouteSessionState {
  uint32_t active, owns_ports, armed, route_frame, next_marker, next_event, all_matched, exit_after_markers;
};

void input_route_session_set_event_executor(InputRouteEventExecutor executor);
int input_route_session_admit(const char *path);
int input_route_session_verify_identity(int hle, int boot_skip);
int input_route_session_record_begin(const char *path);

int input_route_session_boundary();
int input_route_session_release_override();
int input_route_session_release_dualshock(uint16_t word);
int input_route_session_release_port2(uint16_t *word);

int input_route_session_owns_ports();
int input_route_session_armed();
int input_route_session_preserves_ports_on_refresh();
int input_route_session_port_count();
int input_route_session_recording();
int input_route_session_record_status(char *buffer, size_t size);
void input_route_session_record_input(uint16_t word);
int input_route_session_request_marker(uint32_t kind);
int input_route_session_event_position(uint32_t *frame, uint32_t *ordinal);

// Media state: tray open, media ready, sector count, track count.
int input_route_session_event_receipt(int kind, int disc, int result, uint64_t host_frame, uint64_t cycle,
                                      const uint32_t before[4], const uint32_t after[4], const char *image_path,
                                      int source_available, const char *reason);

int input_route_session_checkpoint_get(InputRouteSessionState *out);
int input_route_session_checkpoint_validate(const InputRouteSessionState *state);
int input_route_session_checkpoint_flush();
int input_route_session_checkpoint_restore(const InputRouteSessionState *state, const char *receipts, size_t length);

const char *input_route_session_read_v3_two_digital(std::FILE *file, InputRouteTwoPortRun *runs, uint32_t *steps,
                                                    uint32_t *frames);
const char *input_route_session_read_v3_digital(std::FILE *file, InputRouteRun *runs, uint32_t *steps,
                                                uint32_t *frames);
const char *input_route_session_read_v3_dualshock(std::FILE *file, InputRouteDualShockRun *runs, uint32_t *steps,
                                                  uint32_t *frames);

// Shared with the release-capture exit handler.
int input_route_session_inside_observer();
const char *input_route_session_complete_path();

// One marker line (and the expected line on a mismatch) as the boundary
// prints it; answers 1 for a match, 0 for a mismatch, -1 unrecorded.
int input_route_marker_report(std::FILE *out, const InputRouteMarker &marker, uint64_t cycle, const uint8_t *ram,
                              const InputRouteCheckpoint *recorded);

// The host's frame step: the boundary (a final status ends the process
// through the session exit), then this frame's samples applied to the pads.
// Answers the pad-1 word, or -1 when no route is loaded.
int input_route_frame_step();

// Test support: forgets the admitted route and every session state.
void input_route_session_reset_for_tests();

// JSON string content: double quote and backslash escaped, bytes below
// 0x20 as \u00XX (no surrounding quotes).
std::string input_route_json_escape(const char *text);
