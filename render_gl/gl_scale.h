// Internal-scale choice of the OpenGL renderer: the GPU's usable surface
// size, the memory budget and the scale the full-VRAM surface can run at.
#pragma once

#include <cstdint>
#include <string>

// Largest usable surface dimension from the GPU's texture, renderbuffer and
// viewport limits (non-positive = unknown) and an optional decimal override
// that may only lower it. 0 = no known limit.
int gl_scale_max_dim(int max_texture, int max_renderbuffer, int viewport_x, int viewport_y, const char* override_env);

// Surface budget in bytes from the decimal MiB text (0 = unlimited); a
// missing, empty or malformed text keeps the default of 2048 MiB.
uint64_t gl_scale_budget(const char* env_mib);

struct GlScaleChoice {
  int full_scale = 1;      // the full-VRAM surface scale d
  int clamp_bits = 0;      // why d is below the request: 1 texture, 2 budget, 4 ceiling
  int window_scale = 0;    // scale a high-resolution window could run at (0 = none)
  bool window_wanted = false;  // the window rule picks the window over d
  std::string message;     // the line to print ("" = none)
};

// Chooses the scale for request `request` under limit `max_dim` (0 =
// unknown) and `budget` bytes (0 = unlimited). `hires_env` is the
// high-resolution window switch text (null when unset). When the window is
// chosen, VRAM stays at 1x and the displayed columns are drawn again at
// `window_scale` on tiles.
GlScaleChoice gl_scale_choose(int request, int max_dim, uint64_t budget, const char* hires_env);

// The highest scale this GPU can run (the debug server's figure).
int gl_scale_max(int max_dim, uint64_t budget);

// Placement of the high-resolution window tiles: columns [x0, x1) of VRAM
// drawn again at the output scale, at most four tiles, each a multiple of
// 64 columns wide with all 512 rows.
struct GlTileRange {
  int x0 = 0, x1 = 0;
};

// Bytes of one tile of columns [x0, x1) at `scale` (colour and
// depth-stencil for 512 rows).
uint64_t gl_tile_cost(int x0, int x1, int scale);

// The tile that covers [x0, x1) beside the existing tiles `tiles[0..n)`:
// returns 1 with `*existing` set when one of them already covers it, 2 with
// `*out` the new tile's range and `*replace` the bits of the tiles it takes
// the place of, or 0 when no placement fits the limit `max_dim` (0 =
// none) and the budget (0 = unlimited), or the range is empty. Tried in
// order: one tile spanning all tiles and the aligned range; one spanning
// the tiles that overlap it (when some but not all do); a tile beside
// them.
int gl_tile_place(const GlTileRange* tiles, int n, int x0, int x1, int scale, int max_dim, uint64_t budget,
                  int* existing, GlTileRange* out, unsigned* replace);
