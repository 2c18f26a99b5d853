// Automatic capture: once per host frame, decides whether enough uncompiled
// code ran to take a whole-RAM capture snapshot, writes it on a writer thread
// and asks the code provider to compile it.
#pragma once

#include <cstdint>

struct PSXCodeProvider;

extern "C" {

void overlay_autocapture_set_enabled(int enabled);
void overlay_autocapture_tick(void);
void overlay_autocapture_shutdown(void);
void overlay_autocapture_get_status(int *enabled, int *triggers, uint64_t *dispatch_delta);
uint64_t overlay_autocapture_last_insns_delta(void);
void overlay_autocapture_get_futility(uint32_t *backoff, uint32_t *futile);
const char *overlay_autocapture_gate_name(void);
uint64_t overlay_autocapture_ms_since_sample(void);
void overlay_autocapture_get_gates(uint32_t *active, uint32_t *write_state, uint32_t *job_held, uint32_t *retry_count,
                                   uint32_t *provider_pending, uint32_t *provider_attempts);

}  // extern "C"

// Tests: the clock (milliseconds), the provider (null = the active one), the
// disc-load probe, a hold on the writer thread, and a reset of all state.
void overlay_autocapture_set_clock_for_tests(uint64_t (*now_ms)(void));
void overlay_autocapture_set_provider_for_tests(const PSXCodeProvider *provider);
void overlay_autocapture_set_load_probe_for_tests(int (*loading)(void));
void overlay_autocapture_reset_for_tests(void);
// Waits until the writer thread has finished (write state 2 or 0).
void overlay_autocapture_wait_writer_for_tests(void);
