// The trace, watch and halt hooks the machine calls: the fatal halt and the
// comparison models' refusal exit, bus and RAM watches, function-entry and
// parity traces, event and device rings, crash-trace queries, host spans and
// the latency ring's marks. The flags, probes and bound values the machine
// reads live in core/trace_hooks.cpp; bodies that need the debug server are
// reached through g_psx_trace_hooks (below), which debug/ fills at start-up.
// What only the debug server and its tests use stays in the debug/ headers.
#pragma once

#include <cstdint>

struct CPUState;
struct InterpPreloadSummary;
struct PcStatEntry;

extern "C" {

// Fatal halt (debug/fatal_halt.cpp, through g_psx_trace_hooks): the single
// stop for fatal conditions. The first call copies the reason, writes the
// last-run report and the fatal freeze dump; without a listening debug server
// the process ends with status 1, with one it keeps answering clients until
// `quit` (status 1). Tests catch it through the hook in debug/debug_server.h.
[[noreturn]] void psx_fatal_halt(const char *message);

// Refuse and exit with a status (body in debug/refuse_exit.cpp): the end of the
// process for a comparison model that meets something it cannot model. Unlike
// the fatal halt it is never held by a listening debug server and ends with
// the status its model names; the exit handlers still run (memory cards
// flushed, last-run report written). Writes `message` (complete, newline
// included) to standard error, records the exit origin
// "comparison_model_refused", flushes every stream and exits with `status`
// through the process's exit handlers. Tests replace the exit through the hook
// in debug/refuse_exit.h.
[[noreturn]] void psx_refuse_exit(int status, const char *message);

// --- MMIO traces (empty hooks) ---
void debug_server_trace_mmio_read(uint32_t address, uint32_t value, int width);
void debug_server_trace_mmio_write(uint32_t address, uint32_t value, int width);

// --- RAM read watch ---
extern int32_t g_ram_read_watch_active;
void debug_server_trace_ram_read_watch(uint32_t offset, uint32_t value);

// --- Game-start latch ---
int fntrace_is_game_started(void);
// --- Hooks handed to BIOS modules (compiled BIOS code calls them at traced
// entries and probes) ---
void fntrace_record(CPUState *cpu, uint32_t target);
void debug_server_trace_dispatch(uint32_t pc);
void debug_server_log_probe(uint32_t id, uint32_t value);

// --- Write probes ---
// Non-zero while the parity trace (bit DEBUG_WRITE_PROBE_PARITY) or the
// memory-card byte probe (bit DEBUG_WRITE_PROBE_CARD) is armed; the bus looks
// at the probes below only then. The card probe's byte is -1 unless the
// tracker waits, so a store reaches card_data_writes_check only when its low
// byte is the awaited one.
enum { DEBUG_WRITE_PROBE_PARITY = 1, DEBUG_WRITE_PROBE_CARD = 2 };
extern int32_t g_debug_write_probes_armed;
extern int32_t g_card_write_probe_byte;
void parity_trace_note_write(uint32_t offset, uint32_t size, uint32_t pc);
void card_data_writes_check(uint32_t offset, uint32_t value, uint32_t size);

// --- Bound CPU and trace values ---
extern CPUState *debug_cpu_ptr;
extern uint32_t g_debug_current_func_addr;
// The bound CPU's return address and stack pointer; 0 while none is bound.
uint32_t debug_guest_ra(void);
uint32_t debug_guest_sp(void);

// --- Instruction log freeze: set once dispatch reaches the exception
// vectors (or the armed instruction's nth run); the debug server clears it. ---
extern int32_t g_insn_log_frozen;
extern uint32_t g_insn_freeze_addr;
extern uint32_t g_insn_freeze_nth;
extern uint32_t g_insn_freeze_count;

// --- Starvation watchdog (empty hooks) ---
void starvation_watchdog_check(void);
// Runs one request handed over by the server's I/O thread on the calling
// (emulation) thread; without a server nothing is ever pending.
void debug_server_poll(void);
void starvation_ring_pc_sample(void);

// --- Event and device trace rings ---
// Records one event (kind 1 to 10) with its source number and, for the aux
// form, an event-specific value; see debug/event_ring.h.
void event_ring_record(uint32_t kind, uint32_t detail);
void event_ring_record_aux(uint32_t kind, uint32_t detail, uint32_t aux);
void device_trace_note(uint32_t kind, uint32_t value);
void psx_publish_note(uint32_t kind, uint32_t target_pc, uint32_t value);
void psx_unknown_dispatch_record(uint32_t target, uint32_t phys, uint32_t ra, uint32_t a0, uint32_t a1);

// GPU timeline ring; returns the number of notes made.
uint64_t gpu_timeline_note(uint32_t kind, uint32_t a, uint32_t b);

void debug_server_log_restore_event(uint32_t kind, uint32_t pc, uint32_t code);
void debug_server_log_thread_event(uint32_t kind, CPUState *cpu, uint32_t from_tcb, uint32_t to_tcb, uint32_t pc);

// --- Crash trace ---
uint64_t crash_trace_dispatch_seq_get(void);
// Latches "game started" on the first dispatch of the game's entry PC (set
// by fntrace_set_game_range, debug/fntrace.h).
void fntrace_maybe_mark_game_started(CPUState *cpu, uint32_t pc);
// The physical entry PC that latch waits for, 0 while it waits for none (no
// entry set, or the game started). The debug layer keeps it up to date on
// every change of either; the interpreter's loop reads it to know where the
// latch must be asked.
extern uint32_t g_psx_game_start_watch;
uint32_t crash_trace_dispatch_ring_get(uint32_t index);
void psx_crash_trace_dump(const char *reason);
int parity_trace_is_armed(void);
// Host frame counter as the parity and device traces stamp it.
uint32_t parity_host_frame(void);

// --- Instruction histogram: the hook lives with the instruction fetch
// (core/icache.h); the server only configures it. ---

// --- Parity trace records (the system-call path's thread changes) ---
typedef uint32_t (*PsxParityReader)(CPUState *cpu, uint32_t address);
void parity_trace_record(uint32_t kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t value, PsxParityReader reader,
                         CPUState *reader_arg);

// --- Host spans and host frame stamps (debug/host_span.cpp): where host (not
// guest) time goes. Callable from any thread; none allocates after its ring
// exists, blocks or fails visibly. ---
// Start stamp of a span, handed later to host_span_end.
uint64_t host_span_begin(void);
// Closes a span of the given kind that began at start_us; arg is the
// caller's value (for disc sector reads, kind 16, the LBA). Spans shorter
// than 50 us are not kept.
void host_span_end(uint32_t kind, uint64_t start_us, uint32_t arg);
// One stamp per host frame: (host frame counter, interpreter instruction
// count, 0) from the host frame.
void host_frame_stamp(uint32_t frame, uint32_t a, uint32_t b);

// --- SIO, pad and memory-card traces ---
void debug_server_log_sio_write(uint32_t address, uint32_t value, int size);
// The pad's buttons after the scripted input route, if one is playing.
uint16_t debug_server_update_poll(int port, uint16_t buttons);
void card_data_writes_arm(uint8_t byte, uint8_t card_state, int32_t data_index, int32_t slot);
void card_read_summary_record(int32_t slot, uint8_t command, uint16_t sector, uint8_t checksum, int32_t data_index,
                              const uint8_t data[128]);
void starvation_ring_record(uint32_t kind, uint8_t byte, uint32_t aux, uint16_t ctrl, uint16_t stat,
                            int32_t shift_flag);
// Input-route steps consumed so far (0 without a route).
uint32_t debug_server_input_route_consumed(void);

// --- Interpreter preload summary (debug/interp_report.h) ---
void psx_interp_preload_counters(InterpPreloadSummary *s, const uint64_t counters[5], const uint64_t *miss);
InterpPreloadSummary *psx_interp_preload_close(PcStatEntry *table, uint32_t count, uint32_t kernel_end,
                                               uint32_t text_lo, uint32_t text_hi, uint64_t frame,
                                               InterpPreloadSummary *s);

// --- Latency ring (debug/latency_ring.cpp): per host frame, the time from
// input sampling to the picture's hand-over. ---
// Opens the entry of the next host frame and stamps its input.
void latency_ring_frame_begin(void);
// Stamps mark 1 (paced), 2 (swap begin) or 3 (swap end) into the newest entry;
// callable from the presenting thread.
void latency_ring_mark(int index);
void latency_ring_set_backend(const char *name);

// --- The debug server's bodies, reached through one table ---
// The machine's functions above of the same names forward here. The table is
// constant-initialized with empty entries, which do what the machine does
// without a debugger: nothing is recorded, queries answer 0 (the pad's
// buttons pass unchanged), the fatal halt prints its reason and exits with
// status 1 and the refusal exit prints its message and exits with its status.
// debug_fill_machine_trace_hooks (debug/machine_trace_hooks.h) fills it before
// main runs (app/machine_hooks.cpp). The fatal halt and refusal exit entries
// return only when they cannot stop the process; the caller then stops it as
// the empty entry would.
struct PsxTraceHooks {
  void (*fatal_halt)(const char *message);
  void (*refuse_exit)(int status, const char *message);
  void (*crash_trace_dump)(const char *reason);
  void (*server_poll)(void);
  int (*fntrace_is_game_started)(void);
  void (*fntrace_record)(CPUState *cpu, uint32_t target);
  void (*fntrace_maybe_mark_game_started)(CPUState *cpu, uint32_t pc);
  void (*ram_read_watch)(uint32_t offset, uint32_t value);
  void (*parity_note_write)(uint32_t offset, uint32_t size, uint32_t pc);
  int (*parity_is_armed)(void);
  void (*parity_record)(uint32_t kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t value, PsxParityReader reader,
                        CPUState *reader_arg);
  void (*card_data_writes_check)(uint32_t offset, uint32_t value, uint32_t size);
  void (*card_data_writes_arm)(uint8_t byte, uint8_t card_state, int32_t data_index, int32_t slot);
  void (*card_read_summary_record)(int32_t slot, uint8_t command, uint16_t sector, uint8_t checksum, int32_t data_index,
                                   const uint8_t data[128]);
  uint16_t (*update_poll)(int port, uint16_t buttons);
  uint32_t (*input_route_consumed)(void);
  void (*event_record)(uint32_t kind, uint32_t detail, uint32_t aux);
  void (*device_trace_note)(uint32_t kind, uint32_t value);
  void (*publish_note)(uint32_t kind, uint32_t target_pc, uint32_t value);
  void (*unknown_dispatch_record)(uint32_t target, uint32_t phys, uint32_t ra, uint32_t a0, uint32_t a1);
  uint64_t (*gpu_timeline_note)(uint32_t kind, uint32_t a, uint32_t b);
  uint64_t (*host_span_begin)(void);
  void (*host_span_end)(uint32_t kind, uint64_t start_us, uint32_t arg);
  void (*interp_preload_counters)(InterpPreloadSummary *s, const uint64_t counters[5], const uint64_t *miss);
  InterpPreloadSummary *(*interp_preload_close)(PcStatEntry *table, uint32_t count, uint32_t kernel_end,
                                                uint32_t text_lo, uint32_t text_hi, uint64_t frame,
                                                InterpPreloadSummary *s);
};

extern PsxTraceHooks g_psx_trace_hooks;

}  // extern "C"
