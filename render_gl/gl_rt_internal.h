// The OpenGL renderer's render thread: the command set the main thread
// records into the render ring, the recording table GL_RT_BACKEND, the
// render-thread guard, the executor and the lifecycle, and the present
// thread's slots. Shared between gl_record.cpp, gl_thread.cpp and
// gl_present_thread.cpp.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "gpu/gr_backend.h"
#include "gpu/render_thread.h"

extern "C" {
extern const GrBackend GL_RT_BACKEND;
}

namespace glr {

// Opcodes of the recorded commands (35 is not assigned).
enum RtGlOp : uint16_t {
  kOpSetSemiTransparency = 1,
  kOpSetMaskBits = 2,
  kOpSetTextureWindow = 3,
  kOpSetColorModulation = 4,
  kOpSetPreciseTriangle = 5,
  kOpSetPerspectiveTriangle = 6,
  kOpFillRect = 7,
  kOpCopyRect = 8,
  kOpDrawFlatTriangle = 9,
  kOpDrawGouraudTriangle = 10,
  kOpDrawTexturedTriangle = 11,
  kOpDrawShadedTexturedTriangle = 12,
  kOpDrawFlatRect = 13,
  kOpDrawTexturedRect = 14,
  kOpDrawTexturedRectScaled = 15,
  kOpDrawLine = 16,
  kOpDrawShadedLine = 17,
  kOpVramWrite = 18,
  kOpVramTransferIn = 19,
  kOpSetDrawArea = 20,
  kOpSetDrawOffset = 21,
  kOpWideConfigure = 22,
  kOpWideSetView = 23,
  kOpWideSetTarget = 24,
  kOpWideDisableTarget = 25,
  kOpWideClear = 26,
  kOpWideClearMargins = 27,
  kOpDrawProjectedTriangle = 28,
  kOpNoteWideTriangleRecovery = 29,
  kOpSetInterpolationSuspended = 30,
  kOpPresentVram = 31,
  kOpPresentWideFbo = 32,
  kOpWidescreenEnv = 33,
  kOpFboPeek = 34,
  kOpDynStep = 36,
  kOpFrameMark = 37,
  kOpFgSource = 38,
  kOpSetDepthTriangle = 39,
  kOpHdTextureNote = 40,
  kOpSetDither = 41,
  kOpWideFeedbackRect = 42,
  kOpSetSkipField = 43,
};
constexpr int kRtGlMaxOp = 43;

// Word kinds of a fixed payload, one letter per 32-bit word: 'i' a signed
// or raw word, 'u' a 16-bit value stored zero-extended, 'f' a float stored
// as its IEEE-754 single bits. Null for an opcode without a fixed layout
// (19 and 28 carry more than words, 31 and 32 a present record, 35 none).
const char* rt_gl_word_kinds(int opcode);
// Payload bytes of a fixed-layout opcode, 0 for the others.
uint32_t rt_gl_fixed_payload(int opcode);

// The present record head (88 bytes), then the images' pixels.
struct RtPresentRecord {
  int32_t needs_present;
  uint32_t image_mask;
  int32_t width[5];
  int32_t height[5];
  float rewind_slide;
  int32_t args[8];
  int32_t n;
};
static_assert(sizeof(RtPresentRecord) == 88, "present record head is 88 bytes");

// Recording side (main thread).
extern uint8_t s_rth_on;
// Size of one VRAM copy (1024x512 16-bit pixels).
inline constexpr size_t kVramBytes = 1024 * 512 * sizeof(uint16_t);
extern uint16_t* s_rth_vram_pub;
extern uint16_t* s_rth_vram_priv;
extern int s_rth_a0_open;
extern int s_rthm_scale, s_rthm_wide_w, s_rthm_wide_off, s_rthm_cur;
extern int s_rthm_base[4];
extern int s_rthm_area[4];
extern int s_rthe_flat_bd, s_rthe_vp_w, s_rthe_bg_full;
extern uint64_t s_rth_presents;
extern uint64_t s_wide_triangle_recovery_count;
// Records refused outside the four fallbacks (counted, never silent).
extern uint64_t s_rth_refused;

// Render-thread copies written by the executor.
extern int s_rthx_prim, s_rthx_tagged, s_rthx_backdrop;
extern int s_rths_flat_bd, s_rths_vp_w, s_rths_bg_full;

// The overlay images of the present record being replayed.
struct RthOverlaySet {
  int active = 0;
  int needs_present = 0;
  const uint32_t* pixels[5] = {};
  int32_t width[5] = {}, height[5] = {};
  float slide = 0.0f;
};
extern RthOverlaySet s_rth_ov;
extern std::atomic<uint64_t> s_rth_presents_stale;

// True while the main thread records: the render thread runs, the caller is
// not on it and the context is not held.
bool rth_guard_applies();
// The render-thread guard.
void gl_rth_acquire(const char* label);
int rth_record_mode();
// The header argument of a recorded draw (its widescreen backdrop tag).
uint32_t rth_backdrop_tag();
int rth_rec_ints(uint32_t opcode, uint32_t argument, int count, const uint32_t* words);
int rth_record_present(int opcode, int n, const int32_t* args);
// Fills the recording mirrors from the live renderer state.
void rth_mirrors_refresh();
// Replays a present record (commands 31 and 32) of `size` bytes on the
// render thread; images that would reach past the record are left out.
void rth_present_payload(int opcode, const uint8_t* payload, uint32_t size);
// The executor's dispatch of one record through `table`.
void rth_dispatch(const GrBackend* table, const RtCmdHeader* header, const uint8_t* payload);
// The HD-texture note chosen by kind.
void hd_note_exec(int kind, int x, int y, int w, int h, int sx, int sy);
// Points the renderer, the software renderer and the HD-texture cache at
// `vram`.
void rth_bind_vram(uint16_t* vram);
// The render thread may run (the start conditions).
bool rth_eligible();

// Render-thread swap time (added by the swap), ns.
extern std::atomic<uint64_t> s_rthf_swap_ns;

// Present thread (renderer side).
extern int s_pt_want, s_pt_slots;
extern std::atomic<uint8_t> s_pt_on;
extern std::atomic<uint32_t> s_pt_interval_gen;
// Framebuffer of the current slot (0 when none), made at the window size.
unsigned pt_target_fbo();
// Starts the present thread when wanted; failures leave it off.
void pt_begin();
void pt_end();
// The producer's hand-over at the swap point.
void pt_handover();

}  // namespace glr
