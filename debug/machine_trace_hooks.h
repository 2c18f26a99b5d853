// The debug server's bodies of the machine's trace, watch and halt hooks
// (core/trace_hooks.h). The machine calls them through g_psx_trace_hooks;
// debug_fill_machine_trace_hooks puts them there before main runs
// (app/machine_hooks.cpp). Each does what the machine function of the same
// name without the `debug_` prefix (or as listed in the fill) documents.
#pragma once

#include <cstdint>

#include "core/trace_hooks.h"

extern "C" {

// Fills g_psx_trace_hooks with the bodies below.
void debug_fill_machine_trace_hooks(void);

[[noreturn]] void debug_fatal_halt(const char *message);
[[noreturn]] void debug_refuse_exit(int status, const char *message);
void debug_crash_trace_dump(const char *reason);
// Runs one request handed over by the I/O thread (debug_server_poll).
void debug_server_serve_pending(void);
int debug_fntrace_is_game_started(void);
void debug_fntrace_record(CPUState *cpu, uint32_t target);
void debug_fntrace_maybe_mark_game_started(CPUState *cpu, uint32_t target);
// A read inside the watched window (debug_server_trace_ram_read_watch).
void debug_ram_read_watch_note(uint32_t offset, uint32_t value);
void debug_parity_trace_note_write(uint32_t address, uint32_t size, uint32_t writer_pc);
int debug_parity_trace_is_armed(void);
void debug_parity_trace_record(uint32_t kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t target,
                               PsxParityReader reader, CPUState *reader_arg);
void debug_card_data_writes_check(uint32_t offset, uint32_t value, uint32_t size);
void debug_card_data_writes_arm(uint8_t byte, uint8_t card_state, int32_t data_index, int32_t slot);
void debug_card_read_summary_record(int32_t slot, uint8_t command, uint16_t sector, uint8_t checksum,
                                    int32_t data_index, const uint8_t data[128]);
// The pad's buttons after the input route (debug_server_update_poll).
uint16_t debug_pad_update_poll(int port, uint16_t buttons);
// Input-route steps consumed (debug_server_input_route_consumed).
uint32_t debug_input_route_consumed(void);
void debug_event_ring_record_aux(uint32_t kind, uint32_t detail, uint32_t aux);
void debug_device_trace_note(uint32_t source, uint32_t detail);
// psx_publish_note
void debug_publish_note(uint32_t site, uint32_t pc, uint32_t value);
// psx_unknown_dispatch_record
void debug_unknown_dispatch_record(uint32_t addr, uint32_t phys, uint32_t ra, uint32_t a0, uint32_t a1);
uint64_t debug_gpu_timeline_note(uint32_t kind, uint32_t arg, uint32_t value);
uint64_t debug_host_span_begin(void);
void debug_host_span_end(uint32_t kind, uint64_t start_us, uint32_t arg);
// psx_interp_preload_counters and psx_interp_preload_close
void debug_interp_preload_counters(InterpPreloadSummary *s, const uint64_t counters[5], const uint64_t *miss);
InterpPreloadSummary *debug_interp_preload_close(PcStatEntry *table, uint32_t count, uint32_t kernel_end,
                                                 uint32_t text_lo, uint32_t text_hi, uint64_t frame,
                                                 InterpPreloadSummary *s);

}  // extern "C"
