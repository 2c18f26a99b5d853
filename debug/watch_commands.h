// Write traces, watched accesses, PC probes, the cycle watch, the I/O access
// traces, the instruction-log freeze and register watches, the mod commands
// and the session adapters of the debug server.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "debug/server_request.h"

// Start-up pieces (the server's environment and ring steps call them).
void write_traces_start_env();
void write_traces_start_rings();
void probe_commands_start_env();
void probe_commands_start_rings();

// Test support: puts the write-trace tables, the read watch, the probes, the
// cycle watch and the I/O read ranges back to "server not started".
void write_traces_reset_for_tests();
void probe_commands_reset_for_tests();

// Read-watch window now in force (lo inclusive, hi exclusive; both 0 when
// never armed).
void debug_read_watch_window(uint32_t *lo, uint32_t *hi);

extern "C" {
// Parses "lo,hi;lo,hi" into at most `capacity` ranges: the number stored,
// 0 for empty or blank text, -1 for malformed text, -2 past capacity.
struct PsxTraceRange {
  uint32_t lo, hi;
};
int psx_debug_parse_trace_ranges(char *text, PsxTraceRange *out, int capacity);
// The freeze dump's write-trace fragments: "[]" (nothing writes the rings).
void debug_server_freeze_dump_wtrace_all_json(std::FILE *f, int max);
void debug_server_freeze_dump_wtrace_json(std::FILE *f, int max);
// PC-probe table: adds the PCs of a list, or of a preset.
void pc_probe_parse_list(const char *text);
void pc_probe_arm_qz_intro_defaults(void);
void pc_probe_arm_qz_intro_ot_defaults(void);
void pc_probe_arm_qz_intro_wood_defaults(void);
void pc_probe_arm_qz_intro_depth_defaults(void);
void pc_probe_arm_qz_intro_wood_dl_defaults(void);
// The cycle-watch step: compiled code's dispatch check calls it first with
// each dispatched guest PC.
extern int32_t s_cyc_watch_armed;
void debug_cyc_watch_step(uint32_t pc);
extern uint32_t g_capture_freeze_frame;
}

// Reads the hexadecimal "lo" and "hi" of a range command; answers "missing
// lo" or "missing hi" and returns false when one is absent.
bool debug_range_args(const DebugRequest &req, uint32_t &lo, uint32_t &hi);

// Parses `PSX_WTRACE_BOOT_RANGES`-style text: the number of ranges, or -1
// with the refusal text in `error` (at most 95 characters).
int wtrace_parse_boot_ranges(const char *text, char *error, size_t error_size);

// Command handlers.
void handle_call_focus_dump(const DebugRequest &req);
void handle_call_focus_stats(const DebugRequest &req);
void handle_callret_watch(const DebugRequest &req);
void handle_capture_freeze(const DebugRequest &req);
void handle_cyc_watch(const DebugRequest &req);
void handle_cyc_watch_clear(const DebugRequest &req);
void handle_cyc_watch_dump(const DebugRequest &req);
void handle_frame_perf(const DebugRequest &req);
void handle_func_override(const DebugRequest &req);
void handle_host_launch_timings(const DebugRequest &req);
void handle_insn_freeze(const DebugRequest &req);
void handle_insn_freeze_snapshot(const DebugRequest &req);
void handle_insn_freeze_status(const DebugRequest &req);
void handle_insn_freeze_target(const DebugRequest &req);
void handle_io_ring_clear(const DebugRequest &req);
void handle_load_transitions(const DebugRequest &req);
void handle_mmio_dump(const DebugRequest &req);
void handle_mod_cmd(const DebugRequest &req);
void handle_mod_counters(const DebugRequest &req);
void handle_netplay_status(const DebugRequest &req);
void handle_pace_state(const DebugRequest &req);
void handle_pc_probe_arm(const DebugRequest &req);
void handle_pc_probe_clear(const DebugRequest &req);
void handle_pc_probe_dump(const DebugRequest &req);
void handle_ra_load_watch(const DebugRequest &req);
void handle_resident_events(const DebugRequest &req);
void handle_resident_status(const DebugRequest &req);
void handle_rtrace_arm(const DebugRequest &req);
void handle_rtrace_dump(const DebugRequest &req);
void handle_rtrace_ranges(const DebugRequest &req);
void handle_rtrace_stats(const DebugRequest &req);
void handle_s3_smear_watch(const DebugRequest &req);
void handle_synth_recurse(const DebugRequest &req);
void handle_turbo_loads(const DebugRequest &req);
void handle_vk_perf(const DebugRequest &req);
void handle_wtrace_all_dump(const DebugRequest &req);
void handle_wtrace_all_stats(const DebugRequest &req);
void handle_wtrace_arm(const DebugRequest &req);
void handle_wtrace_boot_dump(const DebugRequest &req);
void handle_wtrace_boot_stats(const DebugRequest &req);
void handle_wtrace_boot_summary(const DebugRequest &req);
void handle_wtrace_disarm(const DebugRequest &req);
void handle_wtrace_disarm_all(const DebugRequest &req);
void handle_wtrace_dump(const DebugRequest &req);
void handle_wtrace_range(const DebugRequest &req);
void handle_wtrace_ranges(const DebugRequest &req);
void handle_wtrace_reset(const DebugRequest &req);
void handle_wtrace_stats(const DebugRequest &req);
void handle_wtrace_trans_dump(const DebugRequest &req);
void handle_wtrace_trans_stats(const DebugRequest &req);
void handle_xlate(const DebugRequest &req);
void handle_xprobe(const DebugRequest &req);
void handle_xprobe_arm(const DebugRequest &req);
void handle_xprobe_watch(const DebugRequest &req);
