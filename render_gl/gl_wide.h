// Native-widescreen surfaces of the OpenGL renderer: up to four wide copies
// of the displayed frame buffers (the 4:3 picture in the middle, margins on
// both sides), the backend's wide operations, the mirroring of batches onto
// the current target, the fast path's band copy and the target stencils.
#pragma once

#include <cstdint>

#include "render_gl/gl_api.h"

extern "C" {
int gl_renderer_set_wide_fast(int on);
int gl_renderer_get_wide_fast(void);
int gl_renderer_set_ws_ablate(int value);
int gl_renderer_get_ws_ablate(void);
}

namespace glr {

extern int g_wide_w, g_wide_off, g_wide_cur_base;
extern GLuint g_wide_cur;
extern int s_view_enabled, s_view_shift, s_view_pad_left, s_view_pad_right;
extern int s_wide_fast, s_ws_ablate;
extern GLuint s_wide_tex[4], s_wide_rb[4], s_wide_fbo[4];
extern int s_wide_base[4], s_wide_as[4];
extern int s_wst_x0[4], s_wst_y0[4], s_wst_x1[4], s_wst_y1[4];

// The wide operations of GL_BACKEND.
void glb_wide_configure(int width, int margin);
void glb_wide_set_view(int enabled, int shift, int pad_left, int pad_right);
void* glb_wide_set_target(int base);
void glb_wide_disable_target(void);
void* glb_wide_clear(int base, int y, int height, uint16_t colour);
void glb_wide_clear_margins(int base, int y, int height, uint16_t colour, int sides);
int glb_render_wide_display(uint32_t* dest, int pitch_bytes, int base, int y, int height);
int glb_wide_dump_full(uint32_t* dest, uint32_t capacity, int* width, int* height, int base);
void glb_wide_feedback_rect(int source_base, int sx, int sy, int x, int y, int w, int h, int r, int g, int b, int raw,
                            int mode);

bool wide_alloc_surface(int scale, GLuint* tex, GLuint* rb, GLuint* fbo);
GLuint wide_fbo_for(int base);
int wide_slot_of(GLuint fbo);
void wide_free_all();
// Adds a rectangle (wide-local native pixels, exclusive ends) to a slot's
// target-stencil rectangle.
void wst_add(int slot, int x0, int y0, int x1, int y1);
// Records the area a mirrored draw covers (x and y the first two floats of
// each vertex, `stride` floats apart).
void wst_note_draw(GLuint target, const float* vertices, int count, int stride, int offset, int mask_check,
                   float xscale, float xcentre);
// Rebuilds stencil bit 0 from alpha over a slot's rectangle (only the
// margins with `fast`).
void wst_rebuild(int slot, bool fast);
// Before a mask-tested draw into the current target.
void wide_stencil_ready();
// Every slot's stale stencil, after the internal surface's was rebuilt.
void wide_rebuild_mask_stencils();
// The fast path's copy of the 4:3 band from the internal surface.
void wide_blit_center(GLuint target, int base);
// Whether the fast path applies now (no local viewport, no full
// composite, no view).
bool wide_fast_active();
// Mirrors a batch onto the current target: true when it is to be drawn
// (the target bound and positioned), false when skipped. `xs` points at the
// first vertex's x, `stride` floats apart.
bool wide_mirror_begin(const float* vertices, int count, int stride, GLint xoff_loc, GLint xhalf_loc);
void wide_mirror_end(GLint xoff_loc, GLint xhalf_loc);
// Frees one slot (clearing the current target when it was).
void wide_drop_slot(int slot);
// The objects went with the context.
void wide_forget_objects();
// Stencil bit 0 from alpha over a region of `fbo` (surface pixels, the
// surface sw x sh), through the copy scratch surface.
void rebuild_target_stencil_tiled(GLuint fbo, int sw, int sh, int x, int y, int w, int h);

}  // namespace glr
