// Shared state and helpers of the OpenGL renderer's source files. All of it
// belongs to the thread that owns the GL context.
#pragma once

#include <cstdint>
#include <cstdio>

#include "render_gl/gl_api.h"

struct SDL_Window;
struct SDL_GLContextState;

namespace glr {

// A rectangle of native VRAM pixels, inclusive ends.
struct DirtyRect {
  int x0 = 0, y0 = 0, x1 = -1, y1 = -1;
  bool valid = false;
  void add(int ax0, int ay0, int ax1, int ay1);
  void clear() { valid = false; }
};
// Adds a rectangle clamped to VRAM; an empty result is ignored.
void rect_add(DirtyRect& r, int x0, int y0, int x1, int y1);

// Context and scale.
extern SDL_Window* s_win;
extern SDL_GLContextState* s_ctx;
extern bool s_raster_ok;
extern int s_vendor_nvidia;
extern int s_swap_interval;
extern int s_req_scale;
extern int s_hr_scale;
extern int s_out_scale;
extern int s_hr_alloc;
extern int s_gl_max_dim;
extern uint64_t s_vram_budget;
extern int s_scale_clamp_reason;
extern int s_scale_alloc_retries;
extern float s_shift_hr;
extern uint8_t* s_conv;
extern uint16_t* s_vram;

// Surfaces.
extern GLuint s_up_tex, s_raw_tex, s_raw_fbo, s_hr_tex, s_hr_rb, s_hr_fbo, s_scratch_tex, s_scratch_fbo;
extern int s_scratch_w, s_scratch_h;

// Programs and their uniform locations.
extern GLuint s_geo_prog, s_tex_prog, s_blit_prog, s_pack_prog, s_stencil_prog;
// The textured program's filtering variant (bilinear, stable, edge-directed
// and level-of-detail reads), used for batches that hold a nonzero filter
// code; s_tex_prog reads nearest only.
extern GLuint s_tex_prog_filt;
struct TexProgramLocs {
  GLint semipass = -1, semimode = -1, maskset = -1, bcls = -1;
};
extern TexProgramLocs s_tex_locs[2];  // [0] s_tex_prog, [1] s_tex_prog_filt
extern GLint s_geo_uBcls, s_geo_uBadd, s_geo_uXoff, s_geo_uXhalf, s_geo_uXscale, s_geo_uXcenter, s_geo_uShift,
    s_geo_uZbias;
extern GLint s_uVram, s_uPalette, s_uSemipass, s_uSemimode, s_uMaskset, s_uAniso, s_uHdTexture, s_tex_uBcls,
    s_tex_uXoff, s_tex_uXhalf, s_tex_uXscale, s_tex_uXcenter, s_tex_uShift, s_tex_uZbias;
extern GLint s_uBlitSrc, s_uBlitPass, s_uBlitMaskset, s_uBlitSrcDiv, s_uBlitSrcOff;
extern GLint s_uPackHr, s_uPackScale, s_uStencilSrc, s_uStencilOff;
extern GLuint s_geo_vao, s_geo_vbo, s_tex_vao, s_tex_vbo, s_blit_vao, s_blit_vbo, s_empty_vao;

// Settings (stored without a context, loaded into the programs with one).
extern int s_tex_lod, s_tex_aniso, s_accurate_blend, s_dither_mode;
extern uint64_t s_scene_prims, s_scene_prims_tex;
void accurate_apply_uniforms();
void dither_apply_uniforms();
void skip_field_apply_uniforms();

// Drawing state copied from the GPU core.
extern int s_semi_en, s_semi_mode, s_mask_set, s_mask_check;
extern int s_tw_mask_x, s_tw_mask_y, s_tw_off_x, s_tw_off_y;
extern int s_mod_r, s_mod_g, s_mod_b, s_mod_raw;
extern int s_dither_bit, s_skip_field;
extern int s_area_x1, s_area_y1, s_area_x2, s_area_y2;
extern int s_off_x, s_off_y;
extern int s_tex_filter;
extern int s_prim_shaded, s_prim_rect;
extern int s_pc_valid, s_pq_valid, s_pz_valid, s_projected_uv_valid;
extern float s_pc_x[3], s_pc_y[3], s_pq[3], s_pz[3];

// Forgets the precise-vertex hints of the last primitive.
inline void clear_hints() { s_pc_valid = s_pq_valid = s_pz_valid = s_projected_uv_valid = 0; }

// Coherence.
extern DirtyRect s_pack_dirty, s_cpu_dirty, s_stencil_stale, s_d24_skip_fb;
extern int s_gpu_dirty;
extern int s_stencil_valid;
extern int s_cpu_auth_dual, s_hd_native_authority, s_hd_authority_pending, s_depth24_skip_up;
extern uint64_t s_present_dirty[32];
extern uint64_t s_probe_dirty_marks;
extern int s_last_present_path;
extern uint32_t s_selected_bank_tex;
extern int s_selected_bank_live_clut;

// The upload pixel buffer of HD texture mode (made on first use).
extern GLuint s_raw_pbo;

void coherence_reset();
// Reads PSX_RUNTIME_PERF_DIAG and PSX_GL_PBO_UPLOAD again at their next use
// and zeroes the upload counters (tests).
void coherence_reset_env_for_test();
void up_add(int x0, int y0, int x1, int y1);
void up_add_transfer(int x, int y, int w, int h);
void up_clear();
int up_count();
void up_get(int i, int out[4]);
void flush_cpu_upload();
void mark_prim_dirty(const float* xs, const float* ys, int n);
void flush_pack_if_sampling(int page_x, int page_y, int depth, int clut_x, int clut_y);
void pack_flush();
void ensure_cpu();
void depth24_upload_policy();
void depth24_mark_scanout_band();
void present_dirty_rect(int x0, int y0, int x1, int y1);
// Sets or clears the blocks of a rectangle (inclusive corners) in the
// present-dirty map; a set that is not empty counts one dirty mark.
void present_dirty_rect_op(int x0, int y0, int x1, int y1, bool set);
void coh_note(int kind, int x0, int y0, int x1, int y1);
// The CPU copy is the authority (drawing does not mark it stale).
bool cpu_authoritative();

// Batching.
void flush_flat_batch_impl();
void flush_tex_batch_impl();
void batch_site_note(int kind, int site);
// Notes the site on both batches and flushes them (flat first), then the
// high-resolution window queue.
void break_and_flush(int site);
// The same without the queue: for changes the queued entries record
// themselves (drawing area, drawing offset).
void break_batches(int site);
// Splits (x, y, w, h), already masked into VRAM, at the right and bottom
// edges: fn(px, py, pw, ph, i0, j0) for each piece, (i0, j0) its offset
// inside the rectangle.
template <typename Fn>
void for_each_wrapped(int x, int y, int w, int h, Fn&& fn) {
  const int w0 = (w < 1024 - x ? w : 1024 - x), h0 = (h < 512 - y ? h : 512 - y);
  fn(x, y, w0, h0, 0, 0);
  if (w > w0) fn(0, y, w - w0, h0, w0, 0);
  if (h > h0) fn(x, 0, w0, h - h0, 0, h0);
  if (w > w0 && h > h0) fn(0, 0, w - w0, h - h0, w0, h0);
}
void hr_begin(int clip);
void set_blend_for_mode(int mode);
void set_mask_stencil(int set_mask, int check_mask);
void gl_clean();
// Two triangles over native corners (x0, y0)-(x1, y1) with the copy program's
// vertex array bound.
void blit_quad(int x0, int y0, int x1, int y1);
// The two passes of a VRAM copy over native corners (x0, y0)-(x1, y1) with
// a copy program bound (`pass_loc` its "u_stp_pass"): source pixels whose
// mask bit is clear under the mask stencil of the current set-mask and
// check-mask, then those whose bit is set, setting the mask bit. Under
// check-mask, pixels whose mask bit is set stay unchanged.
void copy_mask_passes(GLint pass_loc, int x0, int y0, int x1, int y1);
void batches_reset();
void rebuild_mask_stencils();
// Bit pattern of z + 2.0 with the low three bits cleared (the far depth code).
uint32_t far_depth_bits(float z);
// Textured-batch class of a primitive: returns the class; *unbatchable set
// when the primitive must be a batch of its own.
int gl_batch_classify(int semi, int check_mask, int bank_batchable, int* unbatchable);

// Flat and textured vertex layouts.
struct FlatVertex {
  float x, y, r, g, b, a;
};
struct TexVertex {
  float x, y, u, v;
  float r, g, b, a;
  float tpx, tpy, clx, cly;
  float depth, raw;
  float lim[4];
  float semi, q, twin;
  float hd[4];
  float hd_mode, filter;
};
static_assert(sizeof(FlatVertex) == 24, "flat vertex is 24 bytes");
static_assert(sizeof(TexVertex) == 108, "textured vertex is 108 bytes");

// Appending to the batches (the drawing workers call these).
struct FlatKey {
  int mode, semi, mask, gate, depth, b3d;
};
// Makes room for `count` vertices under `key`, flushing when the key differs
// or the batch is full; returns where to write.
FlatVertex* flat_batch_reserve(const FlatKey& key, int count, int site);
struct TexKey {
  int cls, mask, filter, gate, depth, b3d;
  int semi;  // the primitive's semi mode, -1 opaque (not a batch key)
  uint32_t bank_tex;
  int bank_live;
  uint32_t hd_tex;
  uint32_t twin;
  int unbatchable;
};
TexVertex* tex_batch_reserve(const TexKey& key, int count, int site);
int flat_batch_count();
int tex_batch_count();
// The queued vertices (diagnostics and tests).
const FlatVertex* flat_batch_data();
const TexVertex* tex_batch_data();

// Drawing workers.
void gpu_geometry(int lines, const int* xs, const int* ys, const uint16_t* colours, int count, int semi);
void gpu_textured_triangle(const int* xs, const int* ys, const int* us, const int* vs, const float* colours,
                           uint16_t tpage, int clut_x, int clut_y, int raw, int semi, const int* limits);
void gpu_textured_rect(int x, int y, int w, int h, int u, int v, int ue, int ve, int clut_x, int clut_y,
                       uint16_t tpage, int semi);

// The triangle log (PSX_PGXP_TRI_LOG): the open log or null; one line per
// triangle (vertices x, y first, `stride` floats apart). The name is read
// again after the reset (tests).
FILE* pgxp_tri_log();
void pgxp_tri_log_tri(char kind, int depth_flag, int semi, const float* vertices, int stride);
void pgxp_tri_log_reset_for_test();

// Program building and surfaces.
GLuint build_program_ex(const char* vs, const char* fs, int dual_source);
// The same with a geometry stage between them (`gs` may be null).
GLuint build_program_gs(const char* vs, const char* gs, const char* fs, int dual_source);
GLuint make_tex(GLenum internal_format, int w, int h, GLenum format, GLenum type);
bool make_fbo(GLuint* fbo, GLuint tex, GLuint rb);
// The internal surface at scale `s` (colour, depth-stencil, framebuffer);
// false leaves no names behind.
bool hr_alloc_surface(int s, GLuint* tex, GLuint* rb, GLuint* fbo);
// True while the test hook refuses surfaces of scale `s`.
bool hr_scale_refused(int s);
// A w x h RGBA8 texture with a DEPTH24_STENCIL8 renderbuffer and their
// framebuffer; false leaves no names behind.
bool alloc_colour_depth(int w, int h, GLuint* tex, GLuint* rb, GLuint* fbo);
bool stage_tex_grow(GLuint tex, int* w, int* h, int need_w, int need_h, const char* what, bool* logged);

}  // namespace glr
