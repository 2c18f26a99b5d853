// The arithmetic of presentation, free of OpenGL: where the picture goes in
// the window, how a source rectangle is sampled, where host overlays sit, and
// the widescreen limit. Rectangles are window pixels with the origin at the
// bottom-left unless a comment says otherwise.
#pragma once

#include <cstdint>

struct PresentRect {
  int x = 0, y = 0, w = 0, h = 0;
};

// The window fit: aspect num:den (or 4:3 with force_4_3) centred in the
// window, fractional scale. `clear` is false only when the picture covers
// the window exactly. A non-positive window gives an empty rectangle.
struct PresentFit {
  PresentRect rect;
  bool clear = true;
};
PresentFit present_fit_window(int win_w, int win_h, int num, int den, bool force_4_3);

// A display aspect with a non-positive part becomes 4:3.
void present_sanitize_aspect(int* num, int* den);

// Area resolve is used when the picture is reduced: scale >= 2 and the
// source, at scale, is more than 1.25 times the destination on either axis.
bool present_reduce(int scale, int sw, int sh, int dw, int dh);

// The texture rectangle (left u, v at the top edge, right u, v at the bottom
// edge) for source (sx, sy, sw, sh) of a texture tex_w x tex_h native pixels.
void present_uv_rect(int sx, int sy, int sw, int sh, float tex_w, float tex_h, int scale, bool top_down, float out[4]);
// The rectangle a present draws with: as above, but a nearest-sampled
// picture drawn one window pixel per surface pixel (dw = sw x scale and
// dh = sh x scale) takes the source's own edges, so every window pixel
// samples the centre of its surface pixel. The half-texel inset would put the
// first column's and row's samples 1/(2 dw) of a texel before the next one,
// which a GPU's limited sub-texel precision rounds over the edge: the
// picture's left and top edges moved by one pixel.
void present_uv_rect_drawn(int sx, int sy, int sw, int sh, float tex_w, float tex_h, int scale, bool top_down, int dw,
                           int dh, bool linear, float out[4]);

// Scanline strength factor: 0 below 1 window pixel per line, 1 from 2 up.
float present_scanline_gate(float dh, float sh);

// Host overlay placement (y from the top of the window).
struct OverlayLayout {
  int scale = 1;   // k = window height / 480, limited to 1..8
  int margin = 8;  // 8k
};
OverlayLayout present_overlay_layout(int win_h);
// x of an image drawn `drawn_w` wide at the right edge.
int present_overlay_right_x(int win_w, int drawn_w, int margin);
// y of an image drawn `drawn_h` high, vertically centred.
int present_overlay_centre_y(int win_h, int drawn_h, int margin);
// The rewind strip: drawn height and y from the top for the slide 0..1.
void present_rewind_strip(int img_h, int win_h, float slide, int* drawn_h, int* y);

// A CPU-side frame of w x h (visible width visible_w, 0 = whole) in the
// window: the picture rectangle and the right texture edge (1 when the
// whole width shows).
struct CpuFrameFit {
  PresentRect rect;
  float right = 1.0f;
  bool visible_cut = false;
};
CpuFrameFit present_fit_cpu_frame(int win_w, int win_h, int num, int den, bool force_4_3, int w, int h, int visible_w);
// An HD movie frame by its own aspect.
PresentRect present_fit_hd_frame(int win_w, int win_h, int fw, int fh);
// A window copy iw x ih re-shown in a window of win_w x win_h.
PresentRect present_fit_hold_copy(int iw, int ih, int win_w, int win_h);

// Limits a widescreen ratio to what surfaces of max_dim pixels hold at the
// larger of out_scale and alloc_scale; 1 when *num:*den was changed.
int present_fit_wide_aspect(int max_dim, int out_scale, int alloc_scale, int base_w, int* num, int* den);

// The burst length from PSX_PRESENT_SHOT_BURST's text: atoi limited to
// 0..240 (null, negative or non-numeric: 0).
int present_shot_burst_length(const char* text);
