// Post-processing of the presented picture: "pfx 1" chain files and the
// built-in presets (bloom, FXAA, high-quality FXAA), the four stage slots,
// live uniform overrides, the passes run at presentation, and the bloom,
// anti-aliasing, scanline and gamma settings; and temporal frame blending,
// which shows in-between frames made from the last two guest frames when the
// host refreshes faster than the guest.
#pragma once

#include <cstdint>

#include "render_gl/gl_api.h"

inline constexpr int kPfxMaxPasses = 16;
inline constexpr int kPfxMaxInputs = 4;
inline constexpr int kPfxMaxUniforms = 8;
inline constexpr int kPfxNameMax = 31;

// Input source codes; 0 and up name an earlier pass by index.
inline constexpr int kPfxSrcSource = -1;
inline constexpr int kPfxSrcMask = -2;
inline constexpr int kPfxSrcSourceDown = -3;
inline constexpr int kPfxSrcDepth = -4;
inline constexpr int kPfxSrcHistory = -5;

struct PfxInput {
  char sampler[kPfxNameMax + 1];
  int source;
};

struct PfxUniform {
  char name[kPfxNameMax + 1];
  int count;  // 1..4
  float v[4];
};

struct PfxPass {
  char name[kPfxNameMax + 1];
  char* shader;    // owned by the pass (malloc'd)
  float scale;     // (0, 4]
  int format;      // 0 rgba8, 1 rgba16f
  int nearest;     // 0 linear, 1 nearest
  int reuse;       // generated frames: 0 run, 1 reuse
  int screen;      // blend: 0 replace, 1 screen
  int ninputs;
  PfxInput inputs[kPfxMaxInputs];
  int nuniforms;
  PfxUniform uniforms[kPfxMaxUniforms];
};

struct PfxChain {
  char name[kPfxNameMax + 1];
  int npasses;
  int uses_mask;
  int uses_depth;
  PfxPass passes[kPfxMaxPasses];
};

// Loads the source a "shader" line names: a newly malloc'd text, or null with
// a message in err.
using PfxShaderLoader = char* (*)(const char* arg, const char* ctx, char* err, int errsz);

extern "C" {

int pfx_chain_parse(const char* text, const char* name, PfxShaderLoader loader, const char* ctx, PfxChain* out,
                    char* err, int errsz);
int pfx_chain_load_file(const char* path, PfxChain* out, char* err, int errsz);
int pfx_chain_builtin(const char* preset, PfxChain* out, char* err, int errsz);
void pfx_chain_free(PfxChain* chain);
int pfx_chain_set_uniform(PfxChain* chain, const char* name, int n, const float* values);
const char* pfx_builtin_shader(const char* name);

void psx_host_set_post_uniform(const char* name, float a, float b, float c, float d);
int gl_renderer_set_post_shader(const char* path);
int gl_renderer_post_shader_loaded(void);
int gl_renderer_post_shader_debug(char* buf, int cap);

// Presentation side.
void postfx_present(int refresh_surfaces, int real_frame, int x, int y, int width, int height);
void postfx_note_source(GLuint fbo, GLuint tex, int x, int y, int w, int h, int lw, int lh);
void postfx_note_center(GLuint fbo, GLuint tex, int x, int y, int w, int h, int lw, int lh, int out_x,
                        int out_width);
// True when the present paths run postfx_present.
int postfx_wanted(void);

struct GlBloomDebug {
  float strength;
  float threshold;
  uint64_t runs;
  uint64_t timed, us_mean, gen_timed, gen_us_mean;
  uint64_t reused;
};

void gl_renderer_set_bloom(float strength);
float gl_renderer_get_bloom(void);
void gl_renderer_bloom_debug(void* ignored, GlBloomDebug* out, float strength, float threshold);
int gl_renderer_set_post_aa(int mode);
int gl_renderer_post_aa(void);
uint64_t gl_renderer_post_aa_passes(void);
double gl_renderer_post_aa_gpu_us(void);
void gl_renderer_set_post_gamma(float gamma);
float gl_renderer_get_post_gamma(void);
// Counters {bloom runs, anti-aliasing runs, passes reused, pass programs built}.
void gl_renderer_postfx_counters(uint64_t out[4]);

// Temporal blending.
int gl_renderer_set_interpolation(int enable, int mode, double host_hz, double target_hz, double source_hz);
int gl_renderer_set_interpolation_blend(int mode);
void gl_renderer_set_interpolation_suspended(int suspended);
void gl_renderer_set_interpolation_source(int source);
int gl_renderer_interpolation_owns_cadence(void);
void gl_renderer_interpolation_source_diag(int32_t* source, uint32_t* flip_period, uint64_t* captures,
                                           uint64_t* duplicates);
void gl_renderer_interpolation_diag(uint32_t* enabled, uint32_t* suspended, uint32_t* valid, double* host_hz,
                                    double* target_hz, uint64_t* blended);
}  // extern "C"

namespace glr {

// Stage slots: 0 bloom, 1 the user chain, 2 FXAA, 3 high-quality FXAA.
int pfx_stage_load(int slot);
PfxChain* pfx_stage_chain(int slot);
void pfx_stage_mark_failed(int slot);
int pfx_stage_samples_history(int slot, int pass);
void pfx_mask_wanted_update();
// The user chain's path and status ("" when none).
const char* pfx_user_path();
void pfx_user_status_set(const char* text);
// A copy of the live override of `name`: 1 and the values, or 0.
int pfx_live_lookup(const char* name, float out[4]);
// Deletes (with a context) or forgets the GL objects of one slot, or of all.
void postfx_release_slot(int slot, bool have_context);
void postfx_forget_objects();
// Forgets everything settable (tests): chains, paths, overrides, settings.
void pfx_reset_for_test();

extern int s_bloom_on_bcls;  // bloom classification drawn (s_bcls_on)
extern float s_bloom;
extern float s_bloom_thr;
extern int s_post_aa;
extern int s_pfx_depth_on;

// Bloom classification: after a batch is drawn, its pixels mark stencil bit
// value 2 where they show a bloom source (precise 3D or additive) and clear
// it where something else covered them.
void bcls_mark_flat(GLint bcls_loc, GLint badd_loc, int semi, GLenum prim, int count);
void bcls_mark_tex(GLint bcls_loc, int count);

// Blending.
extern int s_interp_enabled;
// Blending-state reset (also used by the CPU-frame and black presents).
void interp_reset();
// Captures one guest frame: 0 not handled, 1 same frame, 2 new frame.
int interp_capture(GLuint fbo, int sx, int sy, int w, int h, int smooth, int force_4_3, int path, int ox, int oy,
                   int dirty);
void hold_publish_interpolated(int result, GLuint fbo, int sx, int sy, int w, int h, int force_4_3, int smooth);
void interp_present_source_interval();
int interp_present_pair(GLuint prev, GLuint cur, int mode, float phase);
void interp_forget_objects();
// The current capture texture and its size.
void interp_capture_texture(GLuint* tex, int* w, int* h);
// Command 30 on the render thread.
void interp_set_suspended_exec(int suspended);

}  // namespace glr
