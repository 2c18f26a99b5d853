// The scheduler's latched switches, for the scheduler and its test programs
// (which clear the latch between cases that read other environments).
#pragma once

#include <stdint.h>

struct tnet_sched_switches {
  bool read;  // latched: the fields below hold the environment's values
  bool zero_delay;
  bool timesync;
  bool auto_delay;
  bool pacing_diag;
  bool adapt_delay;
  bool gap1_invent;
  int32_t gap1_grace_ms;   // -1: adaptive
  int32_t grace_floor_ms;  // 0 switches every grace off
  // first-use lines already written
  bool consumption_logged;
  bool auto_delay_logged;
  bool gap1_logged;
  bool gap1_grace_logged;
  bool grace_floor_logged;
};

// The process's switches; setting *p = {} makes the next use read them again.
tnet_sched_switches *tnet_sched_switches_state(void);

// Forgets everything the process learned: switches, binding, grace state,
// timers and logged lines (logging stays as set). For test programs, between
// cases that must not see each other's history.
void tnet_sched_reset_process_for_tests(void);
