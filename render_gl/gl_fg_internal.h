// Frame generation inside the OpenGL renderer: the render thread's hooks
// (recording, presents, the idle tick) and the flags the swap and backend
// paths read.
#pragma once

#include <atomic>
#include <cstdint>

#include "framegen/fg_place.h"
#include "gpu/render_thread.h"

namespace glr {

extern std::atomic<uint32_t> s_fg_on;
// The present being executed keeps its finished picture instead of
// swapping (the swap path calls fg_capture_real_picture).
extern int s_fg_capture_real;
// A finished real picture waits in the kept surface.
extern std::atomic<int> s_fg_real_kept;
// A generated picture is being swapped (screenshot kind 'g').
extern int s_fg_presenting;
// A generated picture is being drawn into the generation surfaces.
extern int s_fg_drawing;
// The render thread's averaged CPU and GPU cost of a real frame (seconds).
extern double s_fg_real_ema, s_fg_real_gpu_ema;
// Averaged duration of a render-thread swap (seconds).
extern std::atomic<double> s_fg_swap_ema;

// The render thread's frame-cost window stops while a generated picture is
// drawn and swapped, so its cost stays out of the real frame's.
void rthf_pause();
void rthf_resume();

// Records one executed command (before it runs).
void fg_exec_record(const RtCmdHeader* h, const void* payload);
// A present command while generation is on: 1 when it was handled (kept
// back, dropped as a repeat, or shown), 0 for the ordinary present rule.
int fg_exec_present(int opcode, const RtCmdHeader* h, const uint8_t* payload);
// The render thread's idle tick: the next deadline, or 0.
uint64_t fg_tick(void* user, uint64_t now);
// The emulation thread ended a guest frame: a frame later than two
// periods after the expected one is reported to the next flip's plan.
void fg_note_guest_frame();
// Runs the idle tick when the pending sequence's next step is due (as the
// ring does between records).
void fg_tick_if_due();
// Shows the kept real picture and ends the pending sequence.
void fg_present_real();
// Copies the finished window picture into the kept surface; false when it
// could not (the caller swaps as usual).
bool fg_capture_real_picture();
// The render thread hands the context to another thread.
void fg_context_lost();
// The context is gone: frame generation's object names are forgotten.
void fg_forget_objects();
// With PSX_RT_FRAME_CLOCK=1 (read when the render thread starts) the render
// thread's clock is the guest's frames: it moves one display refresh each
// time the render thread finishes a guest frame, so generated pictures
// follow the frames whatever the host's load (for runs that must repeat).
void fg_frame_clock_install();
// The render thread finished a guest frame.
void fg_frame_clock_step();
// Guest flips seen so far.
uint64_t fg_flip_count();
// Test seam: frame generation sees the render thread `frames` frames
// behind the guest (below 0: the ring's own count).
void fg_test_frames_behind(int frames);
// Test seam: generated pictures are timed without GPU queries (0), as on
// a driver without them, so no cost is measured on a virtual clock; 1 puts
// the queries back.
void fg_test_timer_queries(int on);
// Test seam: the strips along the views' edges that the picture generated
// at flip `flip` (the flip count when it was drawn; one of the last 64
// pictures) took from the real picture: their count (at most 16) into
// `out`, -1 when no such picture was placed.
int fg_test_margin_strips(uint64_t flip, FgStrip* out);
// Test seam: frame generation's process-wide state as a fresh process has
// it (counters, reprojection's too, governors, schedule, cost timing,
// diagnostics, recorder);
// the settings (on, forced, method, refresh rate) are kept.
void fg_test_reset();

}  // namespace glr
