// The scheduler loop at the top of guest execution, the guest kernel's
// thread control blocks (TCBs) and the escapes that land in the loop.
#pragma once

#include <cstdint>

struct CPUState;

extern "C" {

enum {
  PSX_SCHED_ESC_NONE = 0,
  PSX_SCHED_ESC_SWITCH = 1,
  PSX_SCHED_ESC_RESUME = 2,
  PSX_SCHED_ESC_END = 3,
  PSX_SCHED_ESC_LOBBY = 4,
  PSX_SCHED_ESC_FATAL = 5,
};

enum {
  PSX_TCB_SIZE = 192,
  PSX_TCB_IN_USE = 0x4000,
  PSX_TCB_FREE = 0x1000,
  PSX_EXC_SENTINEL = 0x80000048u,
};

struct PsxSchedEscape {
  uint32_t code;
  uint32_t tcb;
  uint32_t pc;
};

extern PsxSchedEscape g_sched_escape;
extern uint8_t g_in_scheduler_run;
extern uint32_t g_sched_return_tcb;
extern uint8_t g_sched_top_level_resume;
extern uint8_t g_sched_restore_edge_check;
extern uint8_t g_return_to_lobby_req;

void psx_scheduler_run(CPUState *cpu);

// TCB model.
uint32_t psx_sched_current_tcb(CPUState *cpu);
void psx_sched_set_current_tcb(CPUState *cpu, uint32_t tcb);
int psx_tcb_valid(CPUState *cpu, uint32_t tcb);
uint32_t psx_tcb_state(CPUState *cpu, uint32_t tcb);
int psx_save_context_to_tcb(CPUState *cpu, uint32_t tcb, uint32_t resume_pc);
int psx_sched_save_context(CPUState *cpu, uint32_t tcb, uint32_t resume_pc);
uint32_t psx_restore_context_from_tcb(CPUState *cpu, uint32_t tcb);
// The same load, naming the caller in the fatal message of a sentinel PC.
uint32_t psx_sched_load_context(CPUState *cpu, uint32_t tcb, const char *where);

// Escapes into the loop.
[[noreturn]] void psx_scheduler_escape(uint32_t code, uint32_t tcb, uint32_t pc);
void psx_scheduler_resume_at(uint32_t pc);
[[noreturn]] void psx_scheduler_rfe_resume(CPUState *cpu, uint32_t pc, uint32_t epc);
int psx_scheduler_can_resume_at(uint32_t pc);
int psx_scheduler_top_level_resume_active(void);
void psx_scheduler_top_level_resume_clear(void);

// The high-level guest thread scheduler switch.
void psx_hle_scheduler_set_default(int on);
int psx_hle_scheduler_enabled(void);

void psx_request_return_to_lobby(void);
int psx_return_to_lobby_requested(void);
void psx_clear_return_to_lobby(void);

// ChangeThread-in-handler statistics (written by the system-call path).
extern uint32_t s_ct_handler_switches;
extern uint32_t s_ct_handler_same_thread;
extern uint32_t s_ct_handler_not_taken;
extern uint32_t s_ct_handler_first_epc;
extern uint32_t s_ct_handler_first_target;
extern uint32_t s_ct_handler_first_frame;
void psx_changethread_in_handler_stats(uint32_t out[6]);

// Diagnostic rings.
void psx_sched_escape_ring_note(uint32_t kind, uint32_t a, uint32_t b, uint32_t c, CPUState *cpu);
uint32_t psx_sched_escape_ring_seq(void);
uint32_t psx_thread_ctx_ring_seq(void);
// Thread-context ring (256 records; record n at n mod 256): words seq, frame,
// op (0 save, 1 restore), tcb, resume pc, sp, ra, SR, EPC. Copies record n
// into out and answers 1, or 0 when the ring was never written or n is not
// among the newest 256.
int psx_thread_ctx_ring_get(uint32_t n, uint32_t out[9]);
// Appends one record as the context save (op 0) or restore (op 1) does.
void psx_thread_ctx_ring_note(uint32_t op, uint32_t tcb, uint32_t resume_pc, CPUState *cpu);
// Test support: empties the ring.
void psx_thread_ctx_ring_reset_for_tests(void);

// Scheduler snapshot record (16 bytes).
int psx_scheduler_snapshot_write(uint8_t *dst, uint32_t size);
int psx_scheduler_snapshot_validate(const uint8_t *rec, uint32_t size, const uint8_t *ram_image,
                                    uint32_t ram_size);
int psx_scheduler_snapshot_read(const uint8_t *rec, uint32_t len, CPUState *cpu);

// Writes text as the only line of "psx_crash.txt" (replacing the file).
void psx_write_crash_file(const char *text);

// Test support: clears the loop state, the switch cache and the rings.
void psx_scheduler_reset_for_tests(void);

}  // extern "C"
