// Screen colour models for CPU-side reads of the displayed picture: the raw
// 5-to-8-bit conversion or a table of the 32768 colours as a television of
// the chosen kind would show them.
#pragma once

#include <cstdint>

#include "gpu/gpu.h"

// A 5-bit channel widened to 8 bits by bit replication: 31 -> 255, 1 -> 8.
constexpr uint8_t color_widen5(unsigned v5) { return uint8_t(((v5 & 31u) << 3) | ((v5 & 31u) >> 2)); }

// A picture read back from a hardware renderer's surface (0xAARRGGBB, each
// channel a 5-bit k stored as k x 8/255 or k/31, its top five bits k) as the
// player sees it: every channel widened like the software presenter's.
constexpr uint32_t color_surface_argb_shown(uint32_t argb) {
  return (argb & 0xFF000000u) | uint32_t(color_widen5((argb >> 19) & 31u)) << 16 |
         uint32_t(color_widen5((argb >> 11) & 31u)) << 8 | color_widen5((argb >> 3) & 31u);
}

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
