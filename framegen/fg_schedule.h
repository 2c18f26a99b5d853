// Frame generation's scheduling decisions at a real present and at each
// idle tick of the render thread: the governors' reaction to late guest
// frames and back-pressure, how many pictures a flip gets, and when each is
// due or the sequence ends early. The render thread supplies the clock and
// the ring figures; the drawing itself is the caller's.
#pragma once

#include <cstdint>

#include "framegen/fg_plan.h"
#include "framegen/fg_record.h"

struct FgSchedule {
  uint64_t t0 = 0, flip_ns = 0, step_ns = 0, due = 0, bp_seen = 0;
  uint64_t last_gen_ns = 0;  // 0: nothing generated yet
  int last_n = 0, last_slots = 0;
  uint64_t generated = 0, skipped_plan = 0, np_brk = 0, np_stale = 0, np_held = 0, np_room = 0;
  uint64_t end_ahead = 0, end_bp = 0, end_phase = 0, ignored_late = 0, ignored_bp = 0;
};

// What a real present brings to the planner.
struct FgPresentIn {
  uint64_t now_ns;
  int force, method;
  int flip_vb;
  double guest_hz, refresh_hz, real_ema, swap_ema;
  int late;                // a late guest frame was reported since the last present
  double last_gen_cpu_ms;  // CPU time of the last generated picture
  double wait_s;           // producer wait on the ring since the last present
  int behind;              // two frames ahead and the last present was not dropped
  uint64_t hold_until_ns;
};

// The governors' part of a present (late frames, back-pressure, running
// behind) and the planning arithmetic.
FgPlanInputs fg_present_governors(FgSchedule* s, FgGovernors* g, const FgRecorder* r, const FgPresentIn& in);
// The number of pictures for this flip (0: none, counted with its reason).
int fg_present_count(FgSchedule* s, FgGovernors* g, const FgPresentIn& in, const FgPlanInputs& plan);
// Starts the sequence of n pictures at a present handled from now_ns.
void fg_sequence_start(FgSchedule* s, FgRecorder* r, int n, uint64_t now_ns, const FgPlanInputs& plan,
                       double refresh_hz, uint64_t bp_events);

// What the timing of generated pictures has measured: the pictures whose
// cost was read back, their total (ns), and the GPU and CPU parts of the
// last one (ms).
struct FgGenTiming {
  uint64_t measured = 0, cost_ns = 0;
  double gpu_ms = 0, cpu_ms = 0;
};
// One generated picture's cost read back (GPU time, and CPU time without
// its swap, both ns): the larger is the sample the estimator takes against
// `budget` (s) and the totals count; answers the sample in seconds.
double fg_gen_sample(FgGovernors* g, FgGenTiming* t, int method, uint64_t gpu_ns, uint64_t cpu_ns, double budget);

enum class FgTickAction {
  kIdle,         // no sequence
  kWait,         // not due yet: *next is the deadline
  kPresentReal,  // show the kept real picture (the sequence is over)
  kGenerate,     // draw one picture at *phase, then call fg_tick_done
};
FgTickAction fg_tick_step(FgSchedule* s, FgGovernors* g, FgRecorder* r, int force, uint64_t now, uint64_t ahead,
                          uint64_t bp_events, double* phase, uint64_t* next);
// After an attempt at a picture (shown or not): the next due time.
uint64_t fg_tick_done(FgSchedule* s, FgRecorder* r, uint64_t now, bool shown);
