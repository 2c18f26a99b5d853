// The renderer's side of a render pass, as the transaction sees it.
//
// The transaction (framegen/render_pass_transaction.cpp) never calls the
// OpenGL renderer by name: the renderer registers one table of functions with
// render_pass_gl_register() when its context exists and withdraws it (null)
// at shutdown. Without a table every question answers "cannot run" (status
// 1), every begin answers 0 with the reason "gl_inactive", and every end,
// count and check answers its neutral value, so no pass ever runs.
//
// Kinds: 0 render pass (in-between frame), 1 stereo eye, 2 local view,
// 3 local-pair eye.
#pragma once

#include <cstdint>

extern "C" {

enum : int {
  kRenderPassKindPass = 0,
  kRenderPassKindStereo = 1,
  kRenderPassKindLocalView = 2,
  kRenderPassKindLocalPair = 3,
};

// Diagnostics of the last begin, copied into the transaction's attempt
// record. Texts point to static strings (null when empty).
struct PassBeginDiag {
  const char *reason;    // why the begin refused ("gl_status", "rect_range", ...)
  const char *resource;  // the GL object being made when something failed
  int32_t status;        // the kind's availability code
  int32_t fbo_status;
  int32_t gl_error_before;
  int32_t gl_error;
  int32_t active;  // a pass was already open
  int32_t open_gen;
  int32_t generation;
  int32_t valid;
  int32_t promoted;
  int32_t hr_scale;
  int32_t out_scale;
  int32_t source_path;
  int32_t wide;
  int32_t requested_w;
  int32_t requested_h;
  int32_t capture_w;
  int32_t capture_h;
  int32_t generation_rect[4];  // x, y, w, h
};

struct RenderPassGlSide {
  uint32_t struct_size;  // sizeof(RenderPassGlSide); shorter tables are refused
  // Availability of a kind: 0 available, 1 cannot run, 2 refused, 6 not yet.
  int (*unavailable)(int kind);
  // Opens a pass of a kind over the VRAM rectangle; 1 when open. open_generation
  // and plan_period are for render passes; restored says the machine is still
  // exactly as the previous transaction of the same plan left it, so backups
  // taken then still hold (ignored for local views).
  int (*begin)(int kind, int x, int y, int w, int h, int open_generation, int plan_period, int restored);
  // Closes the open pass and restores every surface. Render pass: keeps the
  // picture at alpha_q16 in the open generation when commit, answers 1 when
  // the picture was stored (0 when it could not be). Local view: 1 when a
  // local pass was open. Eyes: the stereo end of eye (0 left, 1 right).
  int (*end)(int kind, int eye, uint32_t alpha_q16, int commit);
  void (*begin_diag)(PassBeginDiag *out);
  uint64_t (*leaks)(void);     // VRAM writes refused since start
  int (*verify_vram)(void);    // 1 when the last restore matched (verification on)
  void (*service_presents)(void);       // after each render pass
  void (*note_cost)(double ticks);      // one render pass's duration, performance ticks
  // Plans phases for the next window: number written into phases (Q16) and the
  // number wanted before budgeting.
  uint32_t (*plan)(uint32_t period, uint32_t lead, uint32_t *phases, uint32_t capacity, uint32_t *wanted);
  void (*set_flip_shown)(int flag);
  void (*reset_session)(void);  // before each session
  // Pairs: forget the staged eye pictures; publish the staged pair (both
  // eyes staged, equal sizes) as the current one, 1 when published; read
  // both staged eyes back at w x h, left rows then right rows (RGBA8), 1
  // when read.
  void (*stereo_stage_reset)(void);
  int (*stereo_publish)(uint64_t pair_id, uint64_t guest_cycle, const int32_t views[2][3]);
  int (*stereo_readback)(int w, int h, uint8_t *rgba);
};

// Registers the renderer's table (copied); null withdraws it. 0 for a table
// whose struct_size is below sizeof(RenderPassGlSide).
int render_pass_gl_register(const RenderPassGlSide *side);
// The table registered now (null when none); a test wraps entries of it.
const RenderPassGlSide *render_pass_gl_registered(void);

// The transaction's calls; each answers the neutral value without a table.
int render_pass_gl_unavailable(int kind);  // 1 without a table
int render_pass_gl_begin(int kind, int x, int y, int w, int h, int open_generation, int plan_period, int restored);
int render_pass_gl_end(int kind, int eye, uint32_t alpha_q16, int commit);
void render_pass_gl_begin_diag(PassBeginDiag *out);  // reason "gl_inactive" without a table
uint64_t render_pass_gl_leaks(void);
int render_pass_gl_verify_vram(void);  // 1 without a table (nothing drawn, nothing to restore)
void render_pass_gl_service_presents(void);
void render_pass_gl_note_cost(double ticks);
uint32_t render_pass_gl_plan(uint32_t period, uint32_t lead, uint32_t *phases, uint32_t capacity, uint32_t *wanted);
void render_pass_gl_set_flip_shown(int flag);
void render_pass_gl_reset_session(void);
void render_pass_gl_stereo_stage_reset(void);
int render_pass_gl_stereo_publish(uint64_t pair_id, uint64_t guest_cycle, const int32_t views[2][3]);  // 0 without
int render_pass_gl_stereo_readback(int w, int h, uint8_t *rgba);  // 0 without a table

// What the renderer asks of the machine side.
int render_pass_verification_enabled(void);  // PSX_RENDER_PASS_VERIFY
int render_pass_netplay_enabled(void);       // psx_mod_set_render_pass_netplay(1) was called
int render_pass_active(void);                // a transaction is open (between begin and restore)

}  // extern "C"
