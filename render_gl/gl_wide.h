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
// Clears a wide surface's colour, depth and stencil as a new one starts.
void wide_clear_surface(GLuint fbo);
GLuint wide_fbo_for(int base);
int wide_slot_of(GLuint fbo);
// The slot holding the target of `base`, or -1 (nothing is allocated).
int wide_slot_of_base(int base);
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
// How a batch is mirrored onto the current target: `on` false when it is
// not (no target, ablation 1, or wholly inside the 4:3 band in fast mode);
// else the wide-local x offset and the backdrop stretch of its gate.
struct WideMirror {
  bool on = false;
  int offset = 0;
  float xscale = 1.0f, xcenter = 0.0f;
};
// Plans the mirror of a batch (`vertices` points at the first vertex's x,
// `stride` floats apart, `gate` its backdrop gate) and notes the area it
// covers for the target stencil.
WideMirror wide_mirror_plan(const float* vertices, int count, int stride, int gate);
// Whether a planned mirror waits in the high-resolution window queue
// instead of being drawn now: ablation 0 and either the window has tiles,
// or the window is off, the batch is not made of GL lines and
// PSX_GL_WIDE_QUEUE allows it.
bool wide_mirror_deferred(bool lines);
// PSX_GL_WIDE_QUEUE: on unless the value begins with "0"; read once (again
// after the renderer shut down).
bool wide_queue_allowed();
// The backdrop stretch of a gate (0 none, 1 about the 4:3 centre, 2 the
// edges only): the x scale, negative for the edges only, and its centre in
// VRAM x; 1 and 0 when no stretch applies.
float wide_stretch(int gate, float* centre);
// Counts a stretch that changes the picture (`s_bdg_applied`).
void wide_stretch_count(float xscale);
extern uint64_t s_bdg_applied;
// Binds and positions the current target for a mirrored draw: viewport of
// the whole surface, scissor to the view's columns and the drawing area's
// rows (the target stays unbound with ablation 3).
void wide_target_begin();
// Draws a planned mirror now (the batch described by `desc`, its vertices
// `v`), then puts the programs back for the internal surface and binds it.
struct HiwEntry;
void wide_mirror_draw(const HiwEntry& desc, const float* v, const WideMirror& m);
// Frees one slot (clearing the current target when it was).
void wide_drop_slot(int slot);
// The objects went with the context.
void wide_forget_objects();
// Stencil bit 0 from alpha over a region of `fbo` (surface pixels, the
// surface sw x sh), through the copy scratch surface.
void rebuild_target_stencil_tiled(GLuint fbo, int sw, int sh, int x, int y, int w, int h);

}  // namespace glr
