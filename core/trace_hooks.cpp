// The machine's side of the trace, watch and halt hooks: the flags and probes
// the bus and dispatch test before any call, the bound CPU, the hooks the
// debug server does not record yet, and the functions that forward to the
// debug server's bodies through g_psx_trace_hooks. Each forwarder tests its
// entry once; an empty entry does what the machine does without a debugger.
#include "core/trace_hooks.h"

#include <cstdio>
#include <cstdlib>

#include "core/cpu_state.h"
#include "core/frame_counter.h"

extern "C" {

constinit PsxTraceHooks g_psx_trace_hooks = {};

// --- RAM read watch and write probes: unarmed until the server arms them ---

int32_t g_ram_read_watch_active = 0;
int32_t g_debug_write_probes_armed = 0;
int32_t g_card_write_probe_byte = -1;

// --- Bound CPU and trace values ---

CPUState *debug_cpu_ptr = nullptr;
uint32_t g_debug_current_func_addr = 0;

uint32_t debug_guest_ra(void) { return debug_cpu_ptr ? debug_cpu_ptr->gpr[31] : 0; }
uint32_t debug_guest_sp(void) { return debug_cpu_ptr ? debug_cpu_ptr->gpr[29] : 0; }

uint32_t parity_host_frame(void) { return static_cast<uint32_t>(s_frame_count); }

// --- Instruction log freeze ---

int32_t g_insn_log_frozen = 0;
uint32_t g_insn_freeze_addr = 0;
uint32_t g_insn_freeze_nth = 0;
uint32_t g_insn_freeze_count = 0;

// --- Hooks the debug server records nothing for ---

void debug_server_trace_mmio_read(uint32_t, uint32_t, int) {}
void debug_server_trace_mmio_write(uint32_t, uint32_t, int) {}
void debug_server_trace_dispatch(uint32_t) {}
void debug_server_log_probe(uint32_t, uint32_t) {}
void starvation_watchdog_check(void) {}
void starvation_ring_pc_sample(void) {}
void starvation_ring_record(uint32_t, uint8_t, uint32_t, uint16_t, uint16_t, int32_t) {}
void debug_server_log_sio_write(uint32_t, uint32_t, int) {}
void debug_server_log_restore_event(uint32_t, uint32_t, uint32_t) {}
void debug_server_log_thread_event(uint32_t, CPUState *, uint32_t, uint32_t, uint32_t) {}
// No dispatch ring is kept.
uint64_t crash_trace_dispatch_seq_get(void) { return 0; }
uint32_t crash_trace_dispatch_ring_get(uint32_t) { return 0; }

// --- Forwarders to the debug server ---

void psx_fatal_halt(const char *message) {
  const char *text = message ? message : "(fatal)";
  if (g_psx_trace_hooks.fatal_halt) g_psx_trace_hooks.fatal_halt(text);
  std::fprintf(stderr, "kelvantor: FATAL: %s\n", text);
  std::fflush(stderr);
  std::exit(1);
}

void psx_refuse_exit(int status, const char *message) {
  if (g_psx_trace_hooks.refuse_exit) g_psx_trace_hooks.refuse_exit(status, message);
  std::fputs(message ? message : "", stderr);
  std::fflush(nullptr);
  std::exit(status);
}

void psx_crash_trace_dump(const char *reason) {
  if (g_psx_trace_hooks.crash_trace_dump) g_psx_trace_hooks.crash_trace_dump(reason);
}

void debug_server_poll(void) {
  if (g_psx_trace_hooks.server_poll) g_psx_trace_hooks.server_poll();
}

int fntrace_is_game_started(void) {
  return g_psx_trace_hooks.fntrace_is_game_started ? g_psx_trace_hooks.fntrace_is_game_started() : 0;
}

void fntrace_record(CPUState *cpu, uint32_t target) {
  if (g_psx_trace_hooks.fntrace_record) g_psx_trace_hooks.fntrace_record(cpu, target);
}

uint32_t g_psx_game_start_watch = 0;

void fntrace_maybe_mark_game_started(CPUState *cpu, uint32_t pc) {
  if (g_psx_trace_hooks.fntrace_maybe_mark_game_started) g_psx_trace_hooks.fntrace_maybe_mark_game_started(cpu, pc);
}

void debug_server_trace_ram_read_watch(uint32_t offset, uint32_t value) {
  if (g_psx_trace_hooks.ram_read_watch) g_psx_trace_hooks.ram_read_watch(offset, value);
}

void parity_trace_note_write(uint32_t offset, uint32_t size, uint32_t pc) {
  if (g_psx_trace_hooks.parity_note_write) g_psx_trace_hooks.parity_note_write(offset, size, pc);
}

int parity_trace_is_armed(void) { return g_psx_trace_hooks.parity_is_armed ? g_psx_trace_hooks.parity_is_armed() : 0; }

void parity_trace_record(uint32_t kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t value, PsxParityReader reader,
                         CPUState *reader_arg) {
  if (g_psx_trace_hooks.parity_record) g_psx_trace_hooks.parity_record(kind, pc, ra, sp, value, reader, reader_arg);
}

void card_data_writes_check(uint32_t offset, uint32_t value, uint32_t size) {
  if (g_psx_trace_hooks.card_data_writes_check) g_psx_trace_hooks.card_data_writes_check(offset, value, size);
}

void card_data_writes_arm(uint8_t byte, uint8_t card_state, int32_t data_index, int32_t slot) {
  if (g_psx_trace_hooks.card_data_writes_arm)
    g_psx_trace_hooks.card_data_writes_arm(byte, card_state, data_index, slot);
}

void card_read_summary_record(int32_t slot, uint8_t command, uint16_t sector, uint8_t checksum, int32_t data_index,
                              const uint8_t data[128]) {
  if (g_psx_trace_hooks.card_read_summary_record)
    g_psx_trace_hooks.card_read_summary_record(slot, command, sector, checksum, data_index, data);
}

uint16_t debug_server_update_poll(int port, uint16_t buttons) {
  return g_psx_trace_hooks.update_poll ? g_psx_trace_hooks.update_poll(port, buttons) : buttons;
}

uint32_t debug_server_input_route_consumed(void) {
  return g_psx_trace_hooks.input_route_consumed ? g_psx_trace_hooks.input_route_consumed() : 0;
}

void event_ring_record_aux(uint32_t kind, uint32_t detail, uint32_t aux) {
  if (g_psx_trace_hooks.event_record) g_psx_trace_hooks.event_record(kind, detail, aux);
}

void event_ring_record(uint32_t kind, uint32_t detail) { event_ring_record_aux(kind, detail, 0); }

void device_trace_note(uint32_t kind, uint32_t value) {
  if (g_psx_trace_hooks.device_trace_note) g_psx_trace_hooks.device_trace_note(kind, value);
}

void psx_publish_note(uint32_t kind, uint32_t target_pc, uint32_t value) {
  if (g_psx_trace_hooks.publish_note) g_psx_trace_hooks.publish_note(kind, target_pc, value);
}

void psx_unknown_dispatch_record(uint32_t target, uint32_t phys, uint32_t ra, uint32_t a0, uint32_t a1) {
  if (g_psx_trace_hooks.unknown_dispatch_record) g_psx_trace_hooks.unknown_dispatch_record(target, phys, ra, a0, a1);
}

uint64_t gpu_timeline_note(uint32_t kind, uint32_t a, uint32_t b) {
  return g_psx_trace_hooks.gpu_timeline_note ? g_psx_trace_hooks.gpu_timeline_note(kind, a, b) : 0;
}

uint64_t host_span_begin(void) { return g_psx_trace_hooks.host_span_begin ? g_psx_trace_hooks.host_span_begin() : 0; }

void host_span_end(uint32_t kind, uint64_t start_us, uint32_t arg) {
  if (g_psx_trace_hooks.host_span_end) g_psx_trace_hooks.host_span_end(kind, start_us, arg);
}

void psx_interp_preload_counters(InterpPreloadSummary *s, const uint64_t counters[5], const uint64_t *miss) {
  if (g_psx_trace_hooks.interp_preload_counters) g_psx_trace_hooks.interp_preload_counters(s, counters, miss);
}

InterpPreloadSummary *psx_interp_preload_close(PcStatEntry *table, uint32_t count, uint32_t kernel_end,
                                               uint32_t text_lo, uint32_t text_hi, uint64_t frame,
                                               InterpPreloadSummary *s) {
  return g_psx_trace_hooks.interp_preload_close
             ? g_psx_trace_hooks.interp_preload_close(table, count, kernel_end, text_lo, text_hi, frame, s)
             : s;
}

}  // extern "C"
