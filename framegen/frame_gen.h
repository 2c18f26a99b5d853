// Frame generation's control surface: in-between frames drawn by the render
// thread between two real ones (render_gl/gl_fg.cpp). Generation runs only
// while the render thread runs; the host frame loop switches it, picks the
// method and feeds the refresh rate.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Switches generation on or off (PSX_FRAME_GEN_FORCE starting with "1"
// read now forces plans); every frame list starts afresh.
void gl_renderer_set_frame_generation(int on);
// 1 while frame generation is on.
int gl_renderer_frame_generation(void);
// Method 1 reprojection, anything else replay; returns the method in force.
int gl_renderer_set_frame_generation_method(int method);
int gl_renderer_frame_generation_method(void);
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
// The vertex sources of the next triangle (source keys, view-space
// positions, projection scales, final screen x and y): recorded for the
// render thread while generation is on and commands are recorded, else
// ignored (also when the ring has no room).
void gl_renderer_fg_source(const int32_t keys[3], const int32_t view[9], const int32_t h[3], const int32_t xs[3],
                           const int32_t ys[3]);

}  // extern "C"
