// Present thread: the producer renders each finished picture into one of 2
// to 4 image slots and submits it with a token; the present thread shows the
// submitted slots in order through a callback, so that waiting for the
// display does not block rendering. Slot contents, tokens and presentation
// are the callbacks' business.
#pragma once

#include <cstdint>

extern "C" {

typedef int (*PtContextFn)(void* user, int flag);
typedef uint64_t (*PtPresentFn)(void* user, int slot, uint64_t token);
typedef void (*PtDisposeFn)(void* user, uint64_t result);

struct PtConfig {
  int32_t slot_count;   // 2 to 4
  PtContextFn context;  // 1 on the present thread at start, 0 at its end; non-zero = success
  PtPresentFn present;  // returns a result to dispose later (0 = nothing)
  PtDisposeFn dispose;  // optional
  void* user;
};

struct PtStats {
  uint64_t submits, presents, producer_waits, producer_wait_ns, present_ns_total, present_ns_max;
  uint32_t slot_count, queue_high_water;
};

// Slot states.
enum : int32_t { kPtFree = 0, kPtDrawing = 1, kPtQueued = 2, kPtPresenting = 3 };

int pt_start(const PtConfig* config);
// Queues the current slot with `token`; returns the next slot to draw into
// (-1 when not running). `result` receives that slot's left-over present
// result (otherwise it is disposed here), `wait_ns` the time spent waiting
// for a free slot; either may be null.
int pt_submit(uint64_t token, uint64_t* result, uint64_t* wait_ns);
int pt_current(void);
void pt_drain(void);
void pt_stop(void);
int pt_running(void);
void pt_get_stats(PtStats* out);

}  // extern "C"
