// Frame generation's control surface: in-between frames drawn by the render
// thread between two real ones. The render thread does not run generation
// in this build: it is always off, so holds change nothing, every count and
// cost is 0 and the real share is 1. The host frame loop and the frame
// report call these as they will once generation runs.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// 1 while frame generation is on (never, here).
int gl_renderer_frame_generation(void);
// Suspends planning for `seconds` after a dynamic-resolution step (kind 0:
// stepped down, 1: over budget); nothing while generation is off.
void gl_renderer_frame_gen_hold(int kind, double seconds);
// Cumulative generated frames, measured generated frames and their cost in
// ns (each pointer optional); returns the cost total.
uint64_t gl_renderer_frame_gen_costs(uint64_t* generated, uint64_t* measured, uint64_t* cost_ns);
// Generated and real presents so far (each pointer optional).
void gl_renderer_frame_gen_counts(uint64_t* generated, uint64_t* real);
// The display refresh rate (reported by the diagnostics) and the guest
// frame rate.
void gl_renderer_frame_gen_configure(double refresh_hz, double guest_hz);
// Share of a flip left to real rendering (1 while generation is off).
double gl_renderer_frame_gen_real_share(void);
// The diagnostics object's members without braces; returns the length the
// whole text needs, as snprintf does.
int gl_renderer_frame_gen_json(char* buf, size_t size);

}  // extern "C"
