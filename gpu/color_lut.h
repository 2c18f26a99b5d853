// Screen colour models for CPU-side reads of the displayed picture: the raw
// 5-to-8-bit conversion or a table of the 32768 colours as a television of
// the chosen kind would show them.
#pragma once

#include <cstdint>

#include "gpu/gpu.h"

extern "C" {

struct ColorLutParams {
  int kind;         // 0 raw, 1 crt, 2 composite, 3 trinitron
  double strength;  // negative: the kind's default
  int target;       // 1 Display P3 primaries, otherwise sRGB
};

// 98305 bytes: R, G, B of each 15-bit colour, then the passthrough flag.
struct ColorLut;

ColorLut* color_lut_create(const ColorLutParams* params);
void color_lut_destroy(ColorLut* lut);
int color_lut_is_passthrough(const ColorLut* lut);
void color_lut_map555(const ColorLut* lut, uint16_t c, uint8_t* r, uint8_t* g, uint8_t* b);

// "raw", "crt", "composite", "trinitron" -> 0..3; returns 1 when known.
int screen_kind_from_name(const char* name, int* out);
// Stores the configured kind (above 3 becomes raw); returns it.
int gpu_set_screen_kind(int kind);

// The displayed pixel (x, y) of the picture `info`, through the colour model.
void gpu_display_pixel_rgb_in(const uint16_t* vram, const GpuDisplayInfo* info, int x, int y, uint8_t* r, uint8_t* g,
                              uint8_t* b);
void gpu_display_pixel_rgb(const GpuDisplayInfo* info, int x, int y, uint8_t* r, uint8_t* g, uint8_t* b);
uint32_t gpu_display_pixel_argb(const GpuDisplayInfo* info, int x, int y);

}  // extern "C"
