// The deadline wait of presentation pacing: sleep while much time remains,
// spin the last few hundred microseconds. Pure functions of their arguments
// and the performance counter; any thread may call them.
#pragma once

#include <cstdint>

extern "C" {

// Waits until the deadline (performance-counter ticks) or until max_ticks
// have passed, whichever comes first; answers the ticks waited. Answers 0 at
// once for a past deadline or when any argument is 0.
uint64_t psx_host_wait_until(uint64_t deadline, uint64_t frequency, uint64_t max_ticks);

// The sleep, in microseconds, a waiter should take before spinning: 0 when
// 300 us or less remain, else the remaining time less 200 us.
uint64_t psx_host_deadline_sleep_us(uint64_t now, uint64_t deadline, uint64_t frequency, uint64_t max_ticks);

}  // extern "C"

// The wait on any counter and sleep: psx_host_wait_until with SDL's counter
// and psx_host_sleep_micros; tests pass a virtual clock.
uint64_t host_wait_until_with(uint64_t (*counter)(void *), void (*sleep_us)(void *, uint64_t), void *ctx,
                              uint64_t deadline, uint64_t frequency, uint64_t max_ticks);
