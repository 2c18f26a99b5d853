// The input-route observer: while a route is played back for an audit it
// proves, sample by sample, that the guest received what the route supplied,
// and writes an observation folder ("PSX_INPUT_ROUTE_CAPTURE_DIR"): digests
// of the supplied and delivered streams, periodic checkpoints with a RAM
// digest and a screenshot, optional full-audit rows, per-boundary CPU,
// video, SIO-byte and watched-RAM traces, the CD-ROM, DMA and device-event
// histories at the end (with the SIO trace), and a completion record. Any deviation prints
// "input route observation failed: <why>" and ends the process with status
// 3 (files already written stay). Inactive without the folder; every entry
// point then does nothing. Emulation thread only.
#pragma once

#include <cstdint>
#include <cstdio>

bool input_route_observer_init(uint32_t total_samples);
bool input_route_observer_dualshock_init(uint32_t total_samples);
bool input_route_observer_two_digital_init(uint32_t total_samples);

void input_route_observer_input(uint16_t word);
void input_route_observer_applied(uint16_t buttons, int connected, int analog);
void input_route_observer_dualshock_input(uint16_t buttons, const uint8_t axes[4], uint8_t mode_button);
void input_route_observer_dualshock_applied(uint16_t buttons, const uint8_t axes[4], int port_layout_ok,
                                            int config_capable, int analog_mode);
void input_route_observer_port2_input(uint16_t word);
void input_route_observer_port2_applied(uint16_t word, int connected, int analog);
void input_route_observer_source_frame(uint32_t n);
void input_route_observer_boundary(uint32_t boundary, uint64_t runtime_frame);

void input_route_observer_set_end(uint32_t n);
void input_route_observer_resume(uint32_t n);
uint32_t input_route_observer_terminal_frame();
bool input_route_observer_active();

// Creates a new file in the observation folder (create-exclusive, 0600);
// stops the process on failure like every other observer check.
std::FILE *input_route_observer_output(const char *name);

// Observer checkpoints are not provided: all three answer 0.
int input_route_observer_checkpoint_active();
int input_route_observer_checkpoint_save();
int input_route_observer_checkpoint_prepare();

// The expected axis byte (rescaled unless the axis model is
// "octoshock-byte").
uint8_t input_route_axis_scale(uint8_t v);

// At-exit hook of release captures (installed by the input-route session).
void release_capture_at_exit();

// Test support: forgets every observer state (files are closed, not removed).
void input_route_observer_reset_for_tests();
