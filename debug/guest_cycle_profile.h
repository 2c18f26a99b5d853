// Guest cycle profile: a sample of what the guest was executing every fixed
// number of guest cycles, taken from the device service.
#pragma once

#include <cstdint>

extern "C" {

struct GuestCycleSample {
  uint64_t cycle;
  uint32_t frame, block, fn, ra, native, disp, weight;
  uint8_t phase, flags;
};

constexpr uint32_t kGuestCycleProfileCapacity = 524288;

// Reads PSX_GCP_PERIOD (default 4096 cycles, 0 turns sampling off) and
// installs gcp_record as the device service's sample hook.
void guest_cycle_profile_install(void);
void gcp_record(uint64_t cycle, uint32_t weight);
uint32_t guest_cycle_profile_period(void);
uint64_t guest_cycle_profile_total(void);
uint32_t guest_cycle_profile_capacity(void);
uint64_t guest_cycle_profile_oldest(void);
int guest_cycle_profile_get(uint64_t n, GuestCycleSample *out);
int guest_cycle_profile_write_csv(const char *path, uint32_t frame_lo, uint32_t frame_hi, uint64_t *rows,
                                  uint64_t *weight);

// Starvation watchdog and ring: hooks kept for their callers; this build
// gives them no behaviour.
void starvation_watchdog_heartbeat(void);
void starvation_ring_reset(void);
void starvation_ring_dump(void);
uint64_t starvation_ring_total(void);
int starvation_ring_get(uint64_t n, void *out);
}

// Test support: forgets every sample and the period.
void guest_cycle_profile_reset_for_tests();
