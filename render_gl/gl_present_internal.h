// Shared state of the renderer's present paths (display area, CPU frames,
// black frames, hold image), the swap with host overlays and the present
// records. All of it belongs to the thread that owns the GL context.
#pragma once

#include <cstdint>

#include "render_gl/gl_api.h"
#include "render_gl/gl_present_fit.h"

namespace glr {

// The present program and its uniform locations (-1: never set).
extern GLuint s_present_prog;
struct PresentLocs {
  GLint tex = -1, gamma = -1, sharp = -1, tex_size = -1, sharp_scale = -1, chroma = -1, scanline = -1,
        scanline_strength = -1, scanline_lines = -1, scanline_scale = -1, uv_rect = -1, surface = -1;
};
extern PresentLocs s_pl;
// Looks the locations up after the program was built.
void present_program_locate();
// Forgets every present object (their names went with the context).
void present_forget_objects();

extern int s_aspect_num, s_aspect_den;
extern int s_force_present_remaining;
extern uint64_t s_probe_skip, s_probe_swap;
extern int s_scanline_on;
extern float s_scanline_strength;
extern float s_present_gamma;

// Window size in pixels (0 x 0 without a window).
void present_window_size(int* w, int* h);
// One uniform helper each, skipping location -1.
void pu1i(GLint loc, int v);
void pu1f(GLint loc, float v);
void pu2f(GLint loc, float a, float b);
void pu4f(GLint loc, float a, float b, float c, float d);
// Filter (both ways) and edge clamping of the bound texture.
void tex_filter_clamp(GLint filter);
// The scanline uniforms: off, or on with lines, drawn height and source height.
void present_scanline_uniforms(bool on, float lines, float dh, float sh);
// Draws the bound texture over the viewport unchanged (first row at the top).
void present_draw_plain();

// `surface`: the texture holds a surface's 15-bit colours (a VRAM or
// widescreen surface, a generated frame, a stereo eye, a blended capture),
// shown widened to 8 bits as the software presenter shows them; 0 for a
// finished picture (a window copy), shown as it is.
void present_target_quad(GLuint tex, int sx, int sy, int sw, int sh, int smooth, float tex_w, float tex_h, int dx,
                         int dy, int dw, int dh, int top_down, int gamma_on, int scale, int surface);
void present_bezel(int win_w, int win_h, int x, int y, int w, int h);
// Fits num:den into the window, binds and prepares it (clearing around the
// picture when the fit asks) and draws the bezel; false for an empty fit.
bool present_window_begin(int num, int den, bool force_4_3, PresentRect* rect);
void hold_capture_drawable();
void hold_drop();
// The present's look (gamma, scanlines) changed: the next presents draw the
// picture again even when it is unchanged; `drop_hold` also drops the held
// frame.
void present_look_changed(bool drop_hold);

// The rectangle of the last VRAM present (x, y, w, h): read into `get`,
// then set from `set` (either may be null); render passes put it back.
void present_last_rect(int get[4], const int set[4]);

// Present records (kind = present path code).
void pres_record(uint32_t kind, int sx, int sy, int sw, int sh, int dx, int dy, int dw, int dh);

// The swap with host overlays and screenshots.
void gl_swap_with_osd();
void gl_swap_now();
// Swaps the kept real picture of frame generation now in the window (its
// screenshot taken first).
void gl_swap_kept_picture();
void gl_window_swap();
void gl_draw_osd_image(const uint32_t* pixels, int iw, int ih, int dw, int dh, int x, int y, int win_w, int win_h);
void swap_forget_objects();

}  // namespace glr
