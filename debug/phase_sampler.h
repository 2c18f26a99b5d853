// Phase sampler: a background thread that wakes every millisecond, reads what
// the emulation thread is doing (interpreter, compiled module code, a guest
// call from compiled code, GPU command processing, other) and counts it into
// per-second buckets, and counts the compiled function in progress into two
// hot-address tables. Every shared word is a relaxed atomic: the sampler is
// the only writer, the commands read on the emulation thread.
#pragma once

#include <atomic>
#include <cstdint>

// What the sampler reads of the emulation thread.
struct PhaseSource {
  int (*phase)();             // 1 interpreter, 2 compiled module, 3 guest call from compiled code, 4 GPU
  int (*in_exception)();
  uint32_t (*native_fn)();    // compiled module function in progress
  uint32_t (*static_fn)();    // guest function last entered from compiled code
};

// Monotonic milliseconds and the sleep between samples (tests inject both).
struct PhaseClock {
  uint64_t (*now_ms)();
  void (*sleep)();
};

struct PhaseProfile {
  uint32_t samples, interp, native, stat, gpu, exc;
  uint64_t samples_total, interp_total;
};

struct PhaseHotEntry {
  uint32_t address;
  uint64_t samples;
};

constexpr int kPhaseHotSlots = 4096;

// Counts one sample of `address` into a hot table (address 0 ignored; 16
// probes; a full probe run counts a drop).
void phot_add_to(std::atomic<uint32_t> *addresses, std::atomic<uint64_t> *counts, std::atomic<uint64_t> *drops,
                 uint32_t address);

// One sample taken at now_ms.
void phase_sampler_sample(const PhaseSource &source, uint64_t now_ms);
// The thread body: sleep, sample, forever (until *stop, when given).
void phase_sampler_loop(const PhaseSource &source, const PhaseClock &clock, const std::atomic<bool> *stop);
// Starts the detached sampler thread once; later calls do nothing.
void phase_sampler_start(const PhaseSource &source);

// Sums the `window` whole seconds before the current one (1..62).
void phase_profile_sum(uint64_t now_ms, int window, PhaseProfile *out);
// The hottest entries of the static (else native) table, most samples first,
// lower slot first on equal counts; answers how many were written (<= top),
// the phase's running total and the table's drops.
int phase_hot_top(bool static_set, int top, PhaseHotEntry *out, uint64_t *phase_total, uint64_t *drops);

// The monotonic clock in milliseconds, and the clock the commands use.
uint64_t phase_clock_now_ms();
void phase_sampler_set_clock_for_tests(uint64_t (*now_ms)());
void phase_sampler_reset_for_tests();
