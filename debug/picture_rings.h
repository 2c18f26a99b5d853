// The picture rings of the debug server: the present image ring (the last
// 600 presented pictures as 120-line RGB565 thumbnails, pushed by whatever
// presents) and the display ring (VRAM and display geometry of each of the
// last 64 recorded frames, captured by the per-frame hook).
#pragma once

#include <cstdint>

#include "gpu/gpu.h"

constexpr int kPresentImageSlots = 600;
constexpr int kPresentImageHeight = 120;
constexpr int kPresentImageMaxWidth = 720;
constexpr int kDisplayRingSlots = 64;

extern "C" {
// Present image ring (exported for presenters, code modules and plugins).
int present_image_ring_thumb_w(int w, int h);
int present_image_ring_accepting(void);
void present_image_ring_push(int frame, const uint8_t *rgba, int width, int stride_bytes, int bottom_up);
void present_image_ring_push_argb(int frame, const uint32_t *argb, int w, int h, int stride_px);
void present_image_ring_set_frozen(int frozen);
int present_image_ring_frozen(void);
unsigned present_image_ring_span(unsigned *oldest, unsigned *newest, unsigned *count);
unsigned present_image_ring_sequence_span(unsigned *oldest, unsigned *newest);
int present_image_ring_get_rgb(int frame, uint8_t **out, unsigned *w, unsigned *h);
int present_image_ring_get_sequence_rgb(int sequence, uint8_t **out, unsigned *w, unsigned *h, unsigned *frame);

// 1 while a capture mark holds the picture rings and the GPU timeline.
int debug_server_capture_frozen(void);
// Takes a capture mark (exported for compiled game code and plugins).
void debug_server_capture_mark(void);
}

// Display ring: one capture of the current frame (the per-frame hook, before
// the frame number advances); returns whether the slot holds a picture.
bool disp_ring_capture(uint64_t frame);
// Whether the store has been allocated (a capture has run).
bool display_ring_started();
// The slot holding `frame` (low 32 bits compared), or null.
struct DisplayRingView {
  uint32_t frame;
  GpuDisplayInfo info;
  const uint16_t *pixels;
};
bool display_ring_find(uint32_t frame, DisplayRingView *out);
// Valid slots and their smallest and largest frame ([0, 0] when none).
int display_ring_span(uint32_t *oldest, uint32_t *newest);

// Test support: forget both rings' contents and cached switches (the stores
// stay allocated).
void picture_rings_reset_for_tests();
