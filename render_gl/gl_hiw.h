// High-resolution window of the OpenGL renderer: when the requested scale is
// beyond what a full-VRAM surface can hold, VRAM stays at 1x and only the
// displayed columns are drawn again at the output scale, on up to four
// tiles of 64-column multiples with all 512 rows.
#pragma once

#include <cstdint>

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

// A batch drawn on the 1x surface and waiting to be drawn on the tiles. The
// queue is replayed onto every tile before anything reads the tiles or
// changes what the replay depends on (VRAM texels, program settings).
struct HiwEntry {
  uint8_t kind = 0;       // 1 textured batch, 2 flat batch
  int8_t semi = -1;       // flat: semi mode; textured: class; -1 opaque
  uint8_t set_mask = 0;
  uint8_t check_mask = 0;  // when queued
  uint8_t depth = 0;       // depth mode 0, 1 or 2
  uint8_t lines = 0;       // flat: drawn as GL lines
  uint8_t filtered = 0;    // textured: the filtering program
  uint8_t any_semi = 0;    // textured: a semi-transparent primitive is in it
  uint8_t bloom = 0;       // bloom sources are marked after the colour passes
  GLuint vram_tex = 0, palette_tex = 0, hd_tex = 0;  // textured: units 0-2 (hd 0 = none)
  int area[4] = {0, 0, -1, -1};                      // drawing area x1, y1, x2, y2 when queued
  int64_t first = 0;                                 // first vertex float in the store
  int32_t count = 0;                                 // vertices
  // The native-wide mirror drawn at the queue's end (wide_fbo 0: none):
  // the programs' x placement and stretch, and the scissor in native
  // pixels of the wide target (x, y, width, height).
  GLuint wide_fbo = 0;
  int32_t wide_xoff = 0;
  float wide_xscale = 1.0f, wide_xcenter = 0.0f;
  int wide_scissor[4] = {0, 0, 0, 0};
};

extern uint64_t s_hq_cmds;     // entries queued
extern uint64_t s_hq_flushes;  // queue flushes
extern uint64_t s_hq_dropped;  // batches the queue could not take (drawn at 1x only)

// Whether a batch drawn now reaches a tile: tiles exist, the drawing
// area's rows are not empty and its columns meet a tile.
bool hiw_wants_batch();
// Appends an entry with kind, check-mask, depth mode and drawing area
// filled in and the vertices copied; null when the store cannot take it.
HiwEntry* hiw_enqueue(int kind, const float* v, int count, int floats_per_vertex, int depth);
// hiw_enqueue; when the queue cannot take the batch it is flushed and the
// batch queued again once; still refused, null is returned and, for a
// batch the tiles wanted (`for_tiles`), it is counted and (once per
// process) logged, and the tiles take its area from the 1x result (the
// batch shows at 1x).
HiwEntry* hiw_queue_batch(int kind, const float* v, int count, int floats_per_vertex, int depth, bool for_tiles);
// Gives a queued entry the native-wide mirror of the current target: its
// placement, the backdrop stretch of `gate` and the scissor.
void hiw_wide_set(HiwEntry* e, int gate);
// Replays the queue onto the tiles, then hiw_flush_tail; nothing when
// empty.
void hiw_flush_queue();
// Replays the entries that have a wide target onto it, puts the programs
// and GL state back and empties the queue.
void hiw_flush_tail();
// Entries waiting; those with a native-wide mirror.
int hiw_queue_len();
int hiw_queue_wide_len();
// Test hook: the vertex store holds at most `floats` floats (0: no limit).
void hiw_queue_limit_for_test(int64_t floats);
// Draws one queued entry on the bound surface (render_gl/gl_batch.cpp):
// the entry's program with the surface's placement and x stretch, blend,
// mask stencil, depth and bloom marks.
void hiw_draw_entry(const HiwEntry& e, const float* v, float xoff, float xhalf, float xscale, float xcenter);
// Puts the drawing programs' placement (and an unstretched x) back for the
// internal-resolution surface.
void hiw_programs_to_1x();
// A VRAM copy onto the tiles (after the 1x copy, whose staging of the whole
// source at 1x is `staged` at (0, 0)): columns whose source is on a tile
// take the tile's detail, the others the 1x source enlarged; the mask
// rules of the 1x copy apply. Coordinates wrap at the VRAM edges.
void hiw_copy_rect(int sx, int sy, int dx, int dy, int w, int h, GLuint staged_fbo);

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
