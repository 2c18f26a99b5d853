// 24-bit display scanout. Movie frames arrive in VRAM slice by slice; this
// tracks which part of a 24-bit picture has really been uploaded (the right
// end of the uploaded span, the rows refreshed while the MDEC streams, and a
// short hold of presents after a picture-size change) and converts the
// visible 24-bit rows into a 32-bit image, blanking what is not valid yet.
//
// Pixels are 0xAARRGGBB with alpha 0xFF; blank pixels are 0xFF000000.
#pragma once

#include <cstdint>

#include "gpu/gpu.h"

extern "C" {

// Fills an image of `stride` x `info->screen_height` pixels for the picture
// `info`; returns the number of picture rows converted.
int gpu_depth24_stage_scanout(const GpuDisplayInfo* info, uint32_t* out, int stride, int trailing_margin);
// Converts picture row `row` (counted from `display_y`) into `count` pixels.
void gpu_depth24_present_row(const GpuDisplayInfo* info, int row, uint32_t* out, int count);
// How many of `width` 24-bit pixels starting at VRAM column x lie inside the
// uploaded span (`width` itself when width is 0 or the display is 15-bit).
int gpu_depth24_rgb_limit(int x, int width);
// Forgets the uploaded span (renderers that take VRAM writes themselves).
void gpu_depth24_upload_span_reset(void);
// VBlank step of the present hold; returns whether this VBlank's present is
// skipped.
int gpu_depth24_present_hold_tick(void);
void gpu_depth24_on_savestate_loaded(void);
void gpu_set_depth24_crop_to_picture(int on);
int gpu_depth24_crop_to_picture(void);

// Events of the GPU core that move the 24-bit state.
// GP1(08) changed the depth bit.
void gpu_depth24_on_depth_change(void);
// GP1(07) set a display height (y2 - y1, 0 when y2 < y1); `depth24` is the
// current display depth bit.
void gpu_depth24_on_display_height(int height, int depth24);
// A CPU-to-VRAM upload of w x h at (x, y) was committed; `depth24` as above.
void gpu_depth24_on_upload(int x, int y, int w, int h, int depth24);
// A VRAM-to-VRAM copy of h rows from src_y to dst_y; `depth24` as above.
void gpu_depth24_on_copy(int src_y, int dst_y, int h, int depth24);
// GPU reset: the whole 24-bit state cleared (the crop setting stays).
void gpu_depth24_reset(void);

// The three words of the GPU snapshot section: span end, present word
// (hold count in bits 0-7, skip flag << 8, 0x200) and the recorded height.
void gpu_depth24_snapshot_words(uint32_t out[3]);
// Restores them; a present word without bit 9 comes from a writer that had
// no skip flag, and then the skip flag is (bits 0-8 non-zero).
void gpu_depth24_snapshot_restore(uint32_t span_end, uint32_t present_word, uint32_t height);

}  // extern "C"
