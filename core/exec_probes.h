// Execution probes around the boundary between interpreted and compiled
// code: the crossing probe over watched guest functions (with its per-frame
// trip), per-frame counters of two dispatch sites of the title, the
// instruction-log marker, the interrupt-decision watch, and the interpreter's
// debugger entry points (empty: the interpreter keeps no breakpoints).
#pragma once

#include <cstdint>

struct CPUState;

extern "C" {

enum { PSX_XPROBE_WATCH_MAX = 32, PSX_XSUM_RING = 512, PSX_XDET_RING = 16384, PSX_SITE_HISTORY = 32 };

// Nested compiled-to-dispatcher calls in progress (the probe resets it at
// each new frame).
extern int32_t g_mixed_depth;
extern int32_t g_xprobe_frame_trip;
extern int32_t g_xprobe_stk_kb;
extern int32_t g_xprobe_warmup;

// Per-frame count of one dispatch site.
struct PsxSiteHistory {
  uint32_t frame, count;
  uint64_t cycle;
};
struct PsxSiteRecord {
  PsxSiteHistory ring[PSX_SITE_HISTORY];
  uint64_t pushed;
  uint32_t cur_count;
  int64_t cur_frame;  // -1 before the first
  uint32_t max_per_frame;
};
extern PsxSiteRecord g_site_interp, g_site_dd954, g_site_dd264;

void dirty_ram_xprobe_arm(int32_t frame_trip, int32_t stk_kb, int32_t warmup);
void dirty_ram_xprobe_watch_set(const char *text);
int dirty_ram_xprobe_watch_get(int32_t index, uint32_t *out);
int32_t dirty_ram_xprobe_watch_count(void);
void dirty_ram_xprobe_call_note(CPUState *cpu, uint32_t target, uint32_t return_address, int32_t phase);
int32_t dirty_ram_xprobe_json(char *buf, int32_t size);
int32_t dirty_ram_re954_json(char *buf, int32_t size);
// Whether the crossing probe has tripped.
int dirty_ram_xprobe_tripped(void);

// Counts one dispatch of a site in the current frame.
void dirty_ram_site_count(PsxSiteRecord *record);
// Counts a dispatch when pc is one of the two watched title PCs.
inline void dirty_ram_dispatch_site_note(uint32_t pc) {
  if (pc == 0x8001A954u) dirty_ram_site_count(&g_site_dd954);
  else if (pc == 0x80046264u) dirty_ram_site_count(&g_site_dd264);
}

void dirty_ram_log_marker(uint32_t pc, uint32_t target, uint32_t kind);
void sd_watch(const char *label, CPUState *cpu, uint32_t pc, int32_t result);
// The watch's switch: -1 until SD_WATCH_PC was read, then 0 off or 1 on.
extern int32_t g_sd_watch_state;
// The interpreter's call: one load and compare while the watch is off.
inline void sd_watch_note(const char *label, CPUState *cpu, uint32_t pc, int32_t result) {
  if (g_sd_watch_state != 0) [[unlikely]]
    sd_watch(label, cpu, pc, result);
}

// Debugger entry points: the interpreter has no breakpoints or trace.
int interp_init(void);
int interp_step(CPUState *cpu);
int interp_run(CPUState *cpu, uint32_t count);
int interp_hit_breakpoint(uint32_t pc);
int interp_break_add(uint32_t pc);
int interp_break_remove(uint32_t pc);
void interp_break_clear_all(void);
void interp_trace_enable(int on);
int interp_trace_count(void);
int interp_trace_get(int index, uint32_t *pc);

// Test support: forgets the watch list, thresholds, rings, records and the
// environment reads.
void dirty_ram_probes_reset_for_tests(void);

}  // extern "C"
