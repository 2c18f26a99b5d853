// Renderer dispatch of the faithful drawing path (software renderer at scale
// 1 only; 0 from every other renderer, which draws the command itself, with
// the same cost counted).
#pragma once

#include "gpu/sw_source.h"

extern "C" {
int gr_draw_source_triangle(const int32_t xs[3], const int32_t ys[3], const uint32_t colours[3], int gouraud,
                            int dither, int skip, uint32_t parity, const SourceTriangleTexture* texture,
                            uint32_t* cost);
int gr_draw_source_block(const SourceBlockDraw* request, uint32_t* cost);
uint32_t gr_source_texture_control(int op, uint32_t value);
}
