// Recorders of the guest's kernel calls and unknown dispatches that compiled
// code and the debug commands share.
#pragma once

#include <cstdint>

extern "C" {
// BIOS-call recorder: compiled code reports each kernel call made through the
// A0, B0 and C0 tables, with the function number from t1 (debug/bioscall.cpp).
void psx_bioscall_record(uint32_t table, uint32_t index, uint32_t func, uint32_t a0, uint32_t a1, uint32_t a2,
                         uint32_t a3, uint32_t ra);
uint64_t psx_bioscall_total(void);
// Distinct unknown-dispatch targets in the table (debug/unknown_dispatch.cpp).
int crash_trace_unknown_unique_count(void);
}
