// OpenGL renderer: the context, surfaces and operation table the GPU core
// draws through when OpenGL is chosen, and its public controls.
#pragma once

#include <cstdint>

#include "gpu/gr_backend.h"
#include "textures/gpu_fmv_hd.h"

struct SDL_Window;

// Scale figures of the renderer (21 signed 32-bit fields in this order).
struct GlScaleInfo {
  int32_t req_scale;
  int32_t out_scale;
  int32_t gl_max_scale;
  int32_t gl_max_dim;
  int32_t gl_clamp_reason;
  int32_t gl_alloc_retries;
  int32_t gl_budget_mib;
  int32_t fbo_w, fbo_h;
  int32_t pixel_w, pixel_h;
  int32_t hr_scale;
  int32_t windowed;
  int32_t hires_window_x, hires_window_w;
  int32_t hires_fbo_w, hires_fbo_h;
  int32_t hires_window_grows;
  int32_t hires_window_tiles;
  int32_t hires_window_mib;
  int32_t alloc_scale;
};

// One present record (36 bytes; the two after src_sampled are zero).
struct PresRecord {
  uint32_t frame;
  uint32_t ticks;
  uint8_t kind;  // 0 VRAM, 1 widescreen, 2 CPU frame, 3 black, 4 blended, 5 stereo
  uint8_t out_r, out_g, out_b;
  uint16_t gl_error;
  int16_t src_x, src_y, src_w, src_h;
  int16_t dst_x, dst_y, dst_w, dst_h;
  uint8_t src_r, src_g, src_b;
  uint8_t src_sampled;
};
static_assert(sizeof(PresRecord) == 36, "present records are 36 bytes");

extern "C" {

extern const GrBackend GL_BACKEND;

// The OpenGL operation table in force: GL_RT_BACKEND (recording for the
// render thread) while the render thread runs, else GL_BACKEND.
const GrBackend* gl_backend_get(void);

// Render thread (main thread). Start: 1 when it runs (also when it already
// did), 0 when refused or failed (nothing changed); frames ahead is clamped
// to 1..8.
int gl_renderer_render_thread_start(int frames_ahead);
void gl_renderer_render_thread_stop(void);
int gl_renderer_render_thread_active(void);
// Ends a guest frame: hands the context back (or keeps it while the render
// thread is not eligible) and blocks while too far ahead.
void gl_renderer_render_thread_frame_boundary(void);
// Borrows the context and the current VRAM from the render thread.
void gl_renderer_render_thread_sync(const char* label);
// Cost measurement on/off; returns the previous value.
int gl_renderer_render_thread_measure(int on);
// {frames, cost ns, CPU ns, GPU ns, GPU frames, dropped}.
void gl_renderer_render_thread_costs(uint64_t* out);
int gl_renderer_render_thread_json(char* buf, int size);
void gl_renderer_note_wide_triangle_recovery(int flag);
uint64_t gl_renderer_wide_triangle_recovery_count(void);

// Present thread: wanted or not and its slot count (2..4), taking effect at
// the next render-thread start.
void gl_renderer_set_present_thread(int want, int slots);
uint8_t gl_renderer_present_thread_active(void);
int gl_renderer_present_thread_json(char* buf, int size);

// Sets the window attributes the renderer's context needs (OpenGL 3.3 core,
// double buffer, 8-bit stencil, 24-bit depth). Call before the window is made.
void gl_renderer_request_attributes(void);

// Creates the context and the pipeline on `window`; false keeps the
// software renderer.
bool gl_renderer_init_context(SDL_Window* window);
void gl_renderer_shutdown(void);
int gl_renderer_scale_info(GlScaleInfo* out);
int gl_renderer_vendor_is_nvidia(void);
// Swap interval (0 off, 1 vsync, negative adaptive); stored for the next
// context without one. Returns the platform's result (0 without a context).
int gl_renderer_set_swap_interval(int interval);
// -2 without a context or when the platform cannot tell.
int gl_renderer_get_swap_interval(void);
int gl_renderer_swap_timing_json(char* buf, int size);
// 1 while the GL pipeline is up.
int gl_renderer_pipeline_ready(void);

// Coherence.
void gl_renderer_sync_cpu(void);
void gl_renderer_flush_cpu_uploads(void);
int gl_renderer_restage_vram_after_savestate(void);
int gl_renderer_set_cpu_auth_dual(int on);
int gl_renderer_cpu_auth_dual(void);
void gl_renderer_set_hd_texture_mode(int mode);
uint64_t gl_renderer_coh_total(void);
bool gl_renderer_coh_get(uint64_t seq, void* out16);
void gl_renderer_runtime_diag(uint64_t out[6]);
int gl_renderer_fbo_peek(int x, int y, int w, int h, uint16_t* out);
int gl_renderer_fbo_peek_deferred(int x, int y, int w, int h, uint16_t* out);
int gl_renderer_vram_diff(uint32_t* count, int box[4], int sample_pos[8][2], uint16_t sample_val[8][2]);
void gl_renderer_diag(int* gpu_dirty, int upload[5], int pack[5]);

// Batching diagnostics.
int gl_renderer_set_texture_window_batching(int on);
int gl_renderer_get_texture_window_batching(void);
// {textured flushes, reasons[8]}.
void gl_renderer_batch_diag(uint64_t out[9]);
int gl_renderer_batch_sites(int kind, int32_t* sites, uint64_t* counts, int max);
const char* gl_batch_policy_name(void);

// Texture banks, replacement cache and shading switches.
int gl_renderer_texture_banks_supported(void);
int gl_renderer_select_texture_bank(int id);
int gl_renderer_select_texture_bank_live_clut(int id);
void gl_renderer_forget_texture_bank_range(int first, int count);
void gl_renderer_clear_hd_texture_cache(void);
int gl_renderer_hd_texture_cached(uint64_t a, uint64_t b, int* w, int* h);
void gl_renderer_set_texture_lod(int on, int aniso);
int gl_renderer_texture_lod(void);
int gl_renderer_anisotropy(void);
void gl_renderer_set_accurate_blending(int on);
int gl_renderer_accurate_blending(void);
void gl_renderer_set_dithering(int mode);
int gl_renderer_dithering(void);
uint64_t gl_renderer_perf_prim_split(double* share);
void gl_renderer_scene_prim_counts(uint64_t* total, uint64_t* textured);

// Precise-triangle switches: depth testing, perspective colour, seam mode
// (0 off, 1 PSX_PGXP_SEAM_PX output pixels, 2 half a native pixel) and the
// depth jump that clears the depth buffer (0 or less: never).
int gl_renderer_pgxp_render_wanted(void);
int gl_renderer_set_pgxp_depth(int on);
int gl_renderer_get_pgxp_depth(void);
int gl_renderer_set_pgxp_color_perspective(int on);
int gl_renderer_get_pgxp_color_perspective(void);
int gl_renderer_set_pgxp_seam(int mode);
int gl_renderer_get_pgxp_seam(void);
void gl_renderer_set_pgxp_depth_threshold(float t);

// Thin-triangle strip at raised output scale: 1 and both output triangles
// when the triangle is a one-pixel sliver.
int psx_thin_tri_strip(const int xs[3], const int ys[3], const int us[3], const int vs[3], const float* colours,
                       int us1[3], int vs1[3], float* colours1, int xs2[3], int ys2[3], int us2[3], int vs2[3],
                       float* colours2);

// Presenting (once per VBlank, main thread).
void gl_renderer_present_vram(int x, int y, int w, int h, int smooth, int force_4_3);
// 1 when presented or skipped, 0 when no widescreen target has base_x.
int gl_renderer_present_wide_fbo(int base_x, int y, int h, int smooth);
// A CPU-side frame of w x h ARGB8888 pixels (visible_w 0: whole width).
void gl_renderer_present(const uint32_t* argb, int w, int h, int smooth, int force_4_3, int visible_w,
                         FmvHdFrameKey key);
void gl_renderer_present_blank(void);
// 1 when the hold image was shown again, 0 without one.
int gl_renderer_present_hold_last(void);
void gl_renderer_invalidate_present(void);
int gl_renderer_set_display_aspect(int num, int den);
// The presentation aspect in force (after the 4:3 fallback).
void gl_renderer_display_aspect(int* num, int* den);
// Scanline overlay of the present pass: switch and strength (clamped to
// 0..1); both answer the switch.
int gl_renderer_set_scanlines(bool on, float strength);
int gl_renderer_get_scanlines(float* strength);
int gl_renderer_set_bezel(const uint8_t* rgba, int width, int height);
int gl_renderer_has_bezel(void);
int gl_renderer_fit_wide_aspect(int base_w, int* num, int* den);
void gl_renderer_set_fmv_filter(int cfg);
int gl_renderer_fmv_filter(void);
void gl_renderer_set_fmv_chroma_smoothing(int on);
int gl_renderer_fmv_chroma_smoothing(void);
uint64_t gl_renderer_fmv_chroma_frames(void);
void gl_renderer_note_present_depth24(int flag);
int gl_renderer_fmv_hd_debug_json(char* buf, int size);
// Offset of the last presented rectangle from the display start, and size.
void gl_renderer_present_crop(int out[4]);

// Present records, counters and readback.
uint64_t gl_renderer_pres_total(void);
int gl_renderer_pres_get(uint64_t seq, PresRecord* out);
void gl_renderer_present_probe_reset(void);
void gl_renderer_present_probe_take(uint64_t* skips, uint64_t* swaps, uint64_t* dirty_marks, int32_t* forced);
int gl_renderer_present_rect_dirty(int x, int y, int w, int h);
int gl_read_display_argb(int x, int y, int w, int h, uint32_t* dst, int pitch, int max_pixels, int* out_w, int* out_h);
int gl_renderer_read_display_hires(int x, int y, int w, int h, uint32_t* dst, int max_pixels, int* out_w, int* out_h);
int gl_renderer_capture_display_hires(uint32_t* dst, int pitch, int x, int y, int w, int h);

}  // extern "C"

// Registers the OpenGL table getter (gl_backend_get) as renderer 1 and points
// the GPU's frame-generation and precise-triangle entries
// (gpu/gpu_host_hooks.h) at this renderer; run before main by
// app/machine_hooks.cpp.
void gl_fill_gpu_hooks();

// Test seams of the swap: a replacement for the buffer swap that reports how
// long it took (null: the window's swap; while set, the platform's swap
// interval is a stored value), the guard's and screenshot
// settings forgotten, the slow swaps counted, and PSX_GL_PRESENT_PROBE read
// again at the next record.
void gl_renderer_test_swap_seam(int (*swap)(double* took_ms));
void gl_renderer_test_reset_swap_state();
uint32_t gl_renderer_slow_swap_count();
void gl_renderer_present_probe_reset_env_for_test();

// Test seams: make surface allocation fail at the scales whose bit is set
// (bit S for scale S), hide one required entry point by name.
void gl_renderer_test_fail_alloc(uint64_t scale_bits);
void gl_renderer_test_hide_entry(const char* name);

// Test seams of the render thread: the ring size of the next start (0: 32
// MiB), the table the executor replays into (null: GL_BACKEND), a delay and
// a gate before each present record is executed, and the counters zeroed.
void gl_renderer_test_rt_ring_bytes(uint64_t bytes);
void gl_renderer_test_rt_exec_table(const GrBackend* table);
void gl_renderer_test_rt_exec_delay_us(uint32_t us);
// Test seam: the executor holds each present record until the guest is
// `frames` frames ahead of it (at most the frames-ahead limit) or waits for
// a drain or the context (0: off).
void gl_renderer_test_rt_exec_lag(int frames);
void gl_renderer_test_rt_gate(bool closed);
void gl_renderer_test_rt_reset_counters();
// Forgets the render thread's GL objects (they went with the context).
void gl_rth_forget_objects();
