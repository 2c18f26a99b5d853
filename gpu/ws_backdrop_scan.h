// Backdrop extension scan: recognises a 2D backdrop of textured rectangles
// that covers the 4:3 picture but leaves the native-wide margins empty.
#pragma once

#include <cstdint>

extern "C" {

struct WsBackdropScan {
  int32_t frame, active, collecting;
  int32_t W, H, m;
  int32_t origin, columns, row_height, rows;
  int32_t min_x0, max_x1, rects;
  uint32_t coverage[1024];
  // Result of the last evaluation.
  int32_t res_frame, res_rects, res_min_x0, res_max_x1, res_m;
  int32_t covered, margin_gap, coverage_pct, left_pct, right_pct;
  int32_t positive_seen, sustained, last_positive_frame, sustained_frame;
  uint64_t evaluations, positives;
};
extern WsBackdropScan ws_bdx;

// Horizontal extent of the command in the command buffer.
void prim_sx_extent(uint32_t command, int32_t* min_x, int32_t* max_x);
// Records a rectangle (right and bottom exclusive).
void ws_bdx_rect(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
void ws_bdx_evaluate(void);
// The per-command step of the GP0 execution (commands 0x20-0x7F, native
// wide with a positive reveal): frame set-up, end of collection, recording.
void ws_bdx_note_command(uint32_t w0, int32_t frame);
// A sustained backdrop positive, recent enough to veto widening.
int ws_bdx_veto(int32_t frame);
void ws_bdx_clear(void);

}  // extern "C"
