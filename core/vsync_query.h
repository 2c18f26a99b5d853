// VSync-query shortcut: the title's VBlank-counter routine (called with
// R4 = -1) answered natively at the compiled routine's exact cost; during a
// disc load, calls from listed sites first jump to the next device event.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

struct CPUState;

void psx_vsync_query_hle_configure(uint32_t func, uint32_t counter_addr, uint32_t gpustat_ptr_addr,
                                   uint32_t timer1_ptr_addr, uint32_t timer1_cache_addr);
// 1 when the call at pc (the configured entry) was completed natively.
int psx_vsync_query_hle_try(CPUState *cpu, uint32_t pc);
int psx_vsync_query_hle_enter(CPUState *cpu, uint32_t pc, uint32_t counter_addr, uint32_t gpustat_ptr_addr,
                              uint32_t timer1_ptr_addr, uint32_t timer1_cache_addr);
void psx_vsync_query_hle_set_enabled(int flag);
void psx_vsync_query_hle_set_horizon_enabled(int flag);
void psx_vsync_query_hle_set_extra_horizon_enabled(int flag);
void psx_vsync_query_hle_set_horizon_any(int flag);
void psx_vsync_query_hle_add_event_horizon_site(uint32_t return_address);
void psx_vsync_query_hle_add_extra_event_horizon_site(uint32_t return_address);
int psx_vsync_query_hle_stats_json(char *buffer, size_t size);
void psx_vsync_query_hle_horizon_totals(uint64_t *hits, uint64_t *cycles);

// Test support: configuration, switches, sites and statistics back to start.
void psx_vsync_query_hle_reset_for_tests(void);

}  // extern "C"
