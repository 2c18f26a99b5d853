// High-resolution window of the OpenGL renderer: when the requested scale is
// beyond what a full-VRAM surface can hold, VRAM stays at 1x and only the
// displayed columns are drawn again at the output scale, on up to four
// tiles of 64-column multiples with all 512 rows.
#pragma once

#include <cstdint>
#include <functional>

#include "render_gl/gl_api.h"

namespace glr {

struct HiwTile {
  int x0 = 0, x1 = 0;  // VRAM columns [x0, x1)
  GLuint texture = 0, framebuffer = 0, renderbuffer = 0;
};

// The copy program into a surface narrower than VRAM (the tiles).
extern GLuint s_blit_hi_prog;

extern bool s_hiw;         // the window is in use
extern float s_shift_hi;   // the output scale's sample shift
extern HiwTile s_hiw_t[4];
extern int s_hiw_n;
extern int s_hiw_grows;
extern int s_hiw_last_x0, s_hiw_last_x1;  // the last range presentation asked for
extern uint64_t s_hiw_tile_draws;          // batches replayed onto a tile

// The tile covering columns [x0, x1), creating or merging tiles as needed;
// null when the window is off, the pipeline is down or no tile fits (the
// "does not fit" line is printed once per process).
const HiwTile* hiw_ensure(int x0, int x1);
// The first existing tile that covers [x0, x1), or null.
const HiwTile* hiw_find(int x0, int x1);
// Clears a rectangle (native pixels) on every tile it touches: colour
// (r, g, b, 0) and stencil 0.
void hiw_clear_rect(int x, int y, int w, int h, float r, float g, float b);
// Draws the 1x surface's rectangle (inclusive native corners) enlarged onto
// every tile it touches, with the mask bit's stencil: CPU uploads and
// copies, whose content exists only at 1x.
void hiw_redraw_from_1x(int x0, int y0, int x1, int y1);
// Replays a batch just drawn on the 1x surface onto every tile its drawing
// area touches: binds each tile, scissors to the area, points the bound
// program's placement uniforms at the tile and calls `draw`. The
// placement uniforms are put back for the 1x surface afterwards.
void hiw_replay(GLint shift_loc, GLint xoff_loc, GLint xhalf_loc, const std::function<void()>& draw);
// Stencil bit 0 from alpha over every whole tile.
void hiw_rebuild_stencils();
// Total bytes of the tiles at the output scale.
uint64_t hiw_bytes();
// Deletes every tile (context alive).
void hiw_free_all();
// The tiles' names went with the context.
void hiw_forget_objects();
// Test hook: the "does not fit" and allocation-failure lines are printed
// again.
void hiw_reset_logs_for_test();

}  // namespace glr
