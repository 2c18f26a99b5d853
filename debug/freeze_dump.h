// Freeze dumps, wedge classification and the freeze check.
//
// The fatal freeze dump "psx_freeze_dump_<backend>_<epoch>_<seq>.json" is
// written beside the last-run report when the runtime stops on a fatal
// condition or a crash signal: the scheduler, interrupt, SIO and interpreter
// counters, the diagnostic ring fragments and a compact CPU and RAM tail. It
// uses static buffers and open/write only (it may run in a signal handler).
//
// The policy, distinct-set and classifier functions keep no state of their
// own; they serve callers that sample a running guest periodically.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Per-class dump rationing; a zeroed record is the initial state.
struct FreezeDumpPolicy {
  uint32_t dumps_written;
  uint32_t dump_failures;
  uint32_t dumps_suppressed;
  uint32_t quiet_ticks;
  uint32_t episode_type;
  uint32_t pending_class;
  uint32_t failures_other;
  uint32_t failures_type1;
  uint32_t done_other;
  uint32_t done_type1;
  uint32_t episode_active;
  uint32_t ticks_since_event;
  uint32_t rearmed_other;
  uint32_t rearmed_type1;
};

struct FreezeDistinctSet {
  uint32_t values[9];
  uint32_t count;
};

struct FreezeSample {
  uint64_t time;
  uint64_t progress;
  uint64_t state;
  uint32_t tag_a;
  uint32_t tag_b;
};

// Wedge kinds.
enum {
  FREEZE_NOT_WEDGED = 0,
  FREEZE_TIME_STALLED = 1,
  FREEZE_PROGRESS_TOO_FAST = 2,
  FREEZE_WINDOW_TOO_SHORT = 3,
  FREEZE_FATAL = 4,
  FREEZE_WEDGED = 5,
};

typedef int (*FreezeRingGet)(uint64_t position, uint32_t *fn, uint32_t *skip);
typedef int (*FreezeStillBusy)(uint32_t window);

// Backend name (cut to 31 characters) that begins dump names; null or empty
// is ignored.
void freeze_heartbeat_start(const char *backend);
const char *freeze_heartbeat_backend(void);
void freeze_heartbeat_set_paused(int paused);
int freeze_heartbeat_paused(void);
// Writes the fatal freeze dump once per process; the reason is not written.
void freeze_heartbeat_fatal_dump(const char *reason);

int freeze_dump_format_path(char *buf, size_t size, const char *backend, long long epoch, uint32_t sequence);
int freeze_dump_policy_observe(FreezeDumpPolicy *p, uint32_t type, int suppress);
void freeze_dump_policy_record_result(FreezeDumpPolicy *p, int ok);
int freeze_distinct_add(FreezeDistinctSet *set, uint32_t value);
int freeze_window_fn_diversity(uint64_t lo, uint64_t end, uint64_t start, FreezeRingGet get);
int freeze_wedge_classify(const FreezeSample *s, uint32_t n, int diversity, FreezeStillBusy still_busy);

// The name of the last dump written (empty before any); test support.
const char *freeze_dump_last_path(void);
// Test support: forget the once flag and the sequence.
void freeze_dump_reset_for_tests(void);

}  // extern "C"
