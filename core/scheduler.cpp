// The scheduler loop: the top of guest execution under the outer escape
// point, the guest kernel's TCB model and the scheduler snapshot record.
//
// Long jumps land in psx_scheduler_run: this file is plain C-style code with
// no object that has a destructor on the escape paths.
#include "core/scheduler.h"

#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/bios_backend.h"
#include "core/core_util.h"
#include "core/cpu_state.h"
#include "core/cycles.h"
#include "core/frame_counter.h"
#include "core/interp_dispatch.h"
#include "core/interrupts.h"
#include "core/irq_delivery.h"
#include "core/le_bytes.h"
#include "core/memory.h"
#include "core/module_hooks.h"
#include "core/services.h"
#include "core/trace_hooks.h"
#include "core/traps.h"

extern "C" {

PsxSchedEscape g_sched_escape = {0, 0, 0};
uint8_t g_in_scheduler_run = 0;
uint32_t g_sched_return_tcb = 0;
uint8_t g_sched_top_level_resume = 0;
uint8_t g_sched_restore_edge_check = 0;
uint8_t g_return_to_lobby_req = 0;
uint32_t s_ct_handler_switches = 0;
uint32_t s_ct_handler_same_thread = 0;
uint32_t s_ct_handler_not_taken = 0;
uint32_t s_ct_handler_first_epc = 0;
uint32_t s_ct_handler_first_target = 0;
uint32_t s_ct_handler_first_frame = 0;

}  // extern "C"

namespace {

jmp_buf g_scheduler_jmpbuf;
int32_t s_entry_exec_phase = 0;
uint8_t s_hle_sched_default = 0;
int s_hle_sched_switch = -1;  // unset until first query

struct RingRecord {
  uint32_t w[9];
};
RingRecord *g_thread_ctx_ring = nullptr;  // allocated on first use
uint32_t g_thread_ctx_ring_seq = 0;
RingRecord *g_sched_escape_ring = nullptr;
uint32_t g_sched_escape_seq = 0;

RingRecord *ring_slot(RingRecord **ring, uint32_t seq) {
  if (!*ring) {
    *ring = static_cast<RingRecord *>(std::calloc(256, sizeof(RingRecord)));
    if (!*ring) return nullptr;
  }
  return &(*ring)[seq % 256];
}

void thread_ctx_note(uint32_t kind, uint32_t tcb, uint32_t pc, CPUState *cpu) {
  RingRecord *r = ring_slot(&g_thread_ctx_ring, g_thread_ctx_ring_seq);
  if (r) {
    uint32_t w[9] = {g_thread_ctx_ring_seq,
                     static_cast<uint32_t>(s_frame_count),
                     kind & 0xFF,
                     tcb,
                     pc,
                     cpu->gpr[29],
                     cpu->gpr[31],
                     cpu->cop0[12],
                     cpu->cop0[14]};
    std::memcpy(r->w, w, sizeof w);
  }
  ++g_thread_ctx_ring_seq;
}

bool tcb_valid_against(uint32_t tcb, uint32_t base, uint32_t size) {
  if (base == 0 || size == 0) return false;
  uint32_t off = tcb - base;
  return off < size && off % PSX_TCB_SIZE == 0;
}

[[noreturn]] void sentinel_persisted(uint32_t tcb, const char *where) {
  char text[160];
  std::snprintf(text, sizeof text, "fatal: exception sentinel 0x%08X persisted in TCB 0x%08X resume PC (%s)",
                PSX_EXC_SENTINEL, tcb, where);
  trap_crash(text);
}

// Bookkeeping that frames skipped by an escape would have restored.
void reset_after_escape() {
  psx_snapshot_host_call_reset();
  const ModCallContext cleared = {0, 0, nullptr, nullptr, false};
  psx_svc_mod_context_restore(&cleared);
  module_hook::shadow_scheduler_escape_fixup();
  g_psx_dispatch_depth = 0;
  g_psx_call_bail = 0;
  g_precise_mode = 0;
  psx_in_device_service = 0;
  g_call_unit_depth = 0;
  if (g_psx_cyc_local_acc) *g_psx_cyc_local_acc = 0;
  g_psx_cyc_local_acc = nullptr;
  g_psx_cyc_bb_defer = 0;
  g_psx_cyc_batch = 0;
}

}  // namespace

extern "C" {

void psx_write_crash_file(const char *text) {
  char tmp[64];
  std::snprintf(tmp, sizeof tmp, "psx_crash.txt.tmp%ld", static_cast<long>(getpid()));
  FILE *f = std::fopen(tmp, "w");
  if (!f) return;
  bool ok = std::fprintf(f, "%s\n", text ? text : "") >= 0;
  ok = (std::fflush(f) == 0) && ok;
  ok = (std::fclose(f) == 0) && ok;
  if (!ok || std::rename(tmp, "psx_crash.txt") != 0) std::remove(tmp);
}

uint32_t psx_sched_current_tcb(CPUState *cpu) {
  uint32_t cell = bus_read(cpu, 0x108);
  if (cell == 0) return 0;
  return bus_read(cpu, cell);
}

void psx_sched_set_current_tcb(CPUState *cpu, uint32_t tcb) {
  uint32_t cell = bus_read(cpu, 0x108);
  if (cell == 0) return;
  bus_write(cpu, cell, tcb);
}

int psx_tcb_valid(CPUState *cpu, uint32_t tcb) {
  return tcb_valid_against(tcb, bus_read(cpu, 0x110), bus_read(cpu, 0x114)) ? 1 : 0;
}

uint32_t psx_tcb_state(CPUState *cpu, uint32_t tcb) {
  if (!psx_tcb_valid(cpu, tcb)) return 0;
  return bus_read(cpu, tcb);
}

int psx_save_context_to_tcb(CPUState *cpu, uint32_t tcb, uint32_t resume_pc) {
  if (resume_pc == PSX_EXC_SENTINEL) sentinel_persisted(tcb, "save_context_to_tcb");
  for (uint32_t i = 1; i < 32; ++i)
    if (i != 26) bus_write(cpu, tcb + 8 + 4 * i, cpu->gpr[i]);
  bus_write(cpu, tcb + 0x88, resume_pc);
  bus_write(cpu, tcb + 0x8C, cpu->hi);
  bus_write(cpu, tcb + 0x90, cpu->lo);
  uint32_t sr = cpu->cop0[12];
  bus_write(cpu, tcb + 0x94, (sr & ~0x3Fu) | ((sr << 2) & 0x3Fu));
  bus_write(cpu, tcb + 0x98, cpu->cop0[13]);
  thread_ctx_note(0, tcb, resume_pc, cpu);
  debug_server_log_thread_event(1, cpu, tcb, tcb, resume_pc);
  return 0;
}

int psx_sched_save_context(CPUState *cpu, uint32_t tcb, uint32_t resume_pc) {
  return psx_save_context_to_tcb(cpu, tcb, resume_pc);
}

uint32_t psx_sched_load_context(CPUState *cpu, uint32_t tcb, const char *where) {
  for (uint32_t i = 1; i < 32; ++i)
    if (i != 26) cpu->gpr[i] = bus_read(cpu, tcb + 8 + 4 * i);
  cpu->hi = bus_read(cpu, tcb + 0x8C);
  cpu->lo = bus_read(cpu, tcb + 0x90);
  uint32_t saved = bus_read(cpu, tcb + 0x94);
  cpu->cop0[12] = (saved & ~0x3Fu) | ((saved >> 2) & 0xFu);
  cpu->cop0[13] = bus_read(cpu, tcb + 0x98);
  psx_irq_refresh_cause_ip2();
  uint32_t pc = bus_read(cpu, tcb + 0x88);
  cpu->gpr[26] = pc;
  if (pc == PSX_EXC_SENTINEL) sentinel_persisted(tcb, where);
  thread_ctx_note(1, tcb, pc, cpu);
  debug_server_log_thread_event(2, cpu, psx_sched_current_tcb(cpu), tcb, pc);
  return pc;
}

uint32_t psx_restore_context_from_tcb(CPUState *cpu, uint32_t tcb) {
  return psx_sched_load_context(cpu, tcb, "restore_context_from_tcb");
}

void psx_sched_escape_ring_note(uint32_t kind, uint32_t a, uint32_t b, uint32_t c, CPUState *cpu) {
  RingRecord *r = ring_slot(&g_sched_escape_ring, g_sched_escape_seq);
  if (r) {
    uint32_t w[9] = {g_sched_escape_seq,
                     static_cast<uint32_t>(s_frame_count),
                     kind,
                     a,
                     b,
                     c,
                     cpu ? cpu->pc : 0,
                     cpu ? cpu->gpr[31] : 0,
                     cpu ? cpu->gpr[29] : 0};
    std::memcpy(r->w, w, sizeof w);
  }
  ++g_sched_escape_seq;
}

uint32_t psx_sched_escape_ring_seq(void) { return g_sched_escape_seq; }
uint32_t psx_thread_ctx_ring_seq(void) { return g_thread_ctx_ring_seq; }

int psx_thread_ctx_ring_get(uint32_t n, uint32_t out[9]) {
  if (!g_thread_ctx_ring || !out || n >= g_thread_ctx_ring_seq || g_thread_ctx_ring_seq - n > 256) return 0;
  std::memcpy(out, g_thread_ctx_ring[n % 256].w, 9 * sizeof(uint32_t));
  return 1;
}

void psx_thread_ctx_ring_reset_for_tests(void) { g_thread_ctx_ring_seq = 0; }

void psx_thread_ctx_ring_note(uint32_t op, uint32_t tcb, uint32_t resume_pc, CPUState *cpu) {
  if (cpu) thread_ctx_note(op, tcb, resume_pc, cpu);
}

void psx_scheduler_escape(uint32_t code, uint32_t tcb, uint32_t pc) {
  if (!g_in_scheduler_run) trap_crash("scheduler escape requested outside the scheduler loop");
  g_sched_escape.code = code;
  g_sched_escape.tcb = tcb;
  g_sched_escape.pc = pc;
  longjmp(g_scheduler_jmpbuf, static_cast<int>(code));
}

void psx_scheduler_run(CPUState *cpu) {
  g_in_scheduler_run = 1;
  g_sched_escape.code = 0;
  // The execution phase of the frames an escape skips is put back as well.
  s_entry_exec_phase = g_exec_phase;
  int jumped = setjmp(g_scheduler_jmpbuf);
  if (jumped) {
    reset_after_escape();
    g_exec_phase = s_entry_exec_phase;
  }

  for (;;) {
    uint32_t code = g_sched_escape.code;
    if (code == PSX_SCHED_ESC_END || code == PSX_SCHED_ESC_LOBBY) {
      g_in_scheduler_run = 0;
      return;
    }
    if (code == PSX_SCHED_ESC_FATAL) {
      g_in_scheduler_run = 0;
      trap_crash("scheduler: structured FATAL escape");
    }
    uint32_t pc;
    if (code == PSX_SCHED_ESC_RESUME && g_sched_escape.pc != 0) {
      pc = g_sched_escape.pc;
      cpu->pc = pc;
      g_sched_escape.code = 0;
      psx_irq_arm_compiled_resume_pc(pc);
      if (g_sched_restore_edge_check) {
        g_sched_restore_edge_check = 0;
        psx_check_interrupts_dispatch_entry(cpu, pc);
      }
    } else {
      uint32_t tcb = psx_sched_current_tcb(cpu);
      if (psx_tcb_valid(cpu, tcb)) {
        pc = psx_restore_context_from_tcb(cpu, tcb);
        if (pc == 0) {
          char text[128];
          std::snprintf(text, sizeof text, "scheduler: TCB 0x%08X has non-dispatchable resume PC 0x%08X", tcb, pc);
          trap_crash(text);
        }
      } else {
        pc = cpu->pc;
      }
      cpu->pc = pc;
      g_sched_escape.code = 0;
    }
    psx_dispatch(cpu, pc);

    // The thread's code returned to the top.
    uint32_t ret = g_sched_return_tcb;
    uint32_t cell = bus_read(cpu, 0x108);
    if (psx_tcb_valid(cpu, ret) && (cell == 0 || ret != psx_sched_current_tcb(cpu))) {
      g_sched_return_tcb = 0;
      psx_sched_set_current_tcb(cpu, ret);
      g_sched_escape.code = PSX_SCHED_ESC_SWITCH;
      g_sched_escape.tcb = ret;
      g_sched_escape.pc = 0;
      psx_sched_escape_ring_note(1, psx_sched_current_tcb(cpu), ret, 0, cpu);
      continue;
    }
    uint32_t next = psx_svc_netplay_scheduler_resume_pc(cpu);
    if (next) {
      g_sched_escape.code = PSX_SCHED_ESC_RESUME;
      g_sched_escape.tcb = 0;
      g_sched_escape.pc = next;
      continue;
    }
    g_sched_escape.code = PSX_SCHED_ESC_END;
    g_in_scheduler_run = 0;
    return;
  }
}

void psx_scheduler_resume_at(uint32_t pc) {
  if (!psx_is_dispatchable(pc)) {
    char text[96];
    std::snprintf(text, sizeof text, "savestate restore: non-dispatchable resume PC 0x%08X", pc);
    trap_crash(text);
  }
  g_sched_top_level_resume = 1;
  g_sched_restore_edge_check = 1;
  psx_irq_arm_compiled_resume_pc(pc);
  psx_scheduler_escape(PSX_SCHED_ESC_RESUME, 0, pc);
}

void psx_scheduler_rfe_resume(CPUState *cpu, uint32_t pc, uint32_t epc) {
  uint32_t cell = 0, tcb = 0;
  if (psx_peek_word(0x108, &cell) && cell != 0) psx_peek_word(cell, &tcb);
  psx_publish_note(7, pc, epc);
  psx_sched_escape_ring_note(2, tcb, 0, pc, cpu);
  psx_scheduler_escape(PSX_SCHED_ESC_RESUME, 0, pc);
}

int psx_scheduler_can_resume_at(uint32_t pc) {
  return (g_in_scheduler_run && psx_hle_scheduler_enabled() && psx_is_dispatchable(pc)) ? 1 : 0;
}

int psx_scheduler_top_level_resume_active(void) { return g_sched_top_level_resume; }
void psx_scheduler_top_level_resume_clear(void) { g_sched_top_level_resume = 0; }

void psx_hle_scheduler_set_default(int on) { s_hle_sched_default = on ? 1 : 0; }

int psx_hle_scheduler_enabled(void) {
  if (s_hle_sched_switch < 0) {
    const char *v = std::getenv("PSX_HLE_SCHEDULER");
    if (!v || !*v) s_hle_sched_switch = 2;  // follow the default
    else s_hle_sched_switch = v[0] == '0' ? 0 : 1;
  }
  if (s_hle_sched_switch == 2) return s_hle_sched_default;
  return s_hle_sched_switch;
}

void psx_request_return_to_lobby(void) {
  g_return_to_lobby_req = 1;
  if (g_in_scheduler_run) psx_scheduler_escape(PSX_SCHED_ESC_LOBBY, 0, 0);
}
int psx_return_to_lobby_requested(void) { return g_return_to_lobby_req; }
void psx_clear_return_to_lobby(void) { g_return_to_lobby_req = 0; }

void psx_changethread_in_handler_stats(uint32_t out[6]) {
  if (!out) return;
  out[0] = s_ct_handler_switches;
  out[1] = s_ct_handler_same_thread;
  out[2] = s_ct_handler_not_taken;
  out[3] = s_ct_handler_first_epc;
  out[4] = s_ct_handler_first_target;
  out[5] = s_ct_handler_first_frame;
}

int psx_scheduler_snapshot_write(uint8_t *dst, uint32_t size) {
  if (!dst || size != 16) return 0;
  std::memset(dst, 0, 16);
  uint32_t t = g_sched_return_tcb;
  for (int i = 0; i < 4; ++i) dst[i] = static_cast<uint8_t>(t >> (8 * i));
  return 1;
}

int psx_scheduler_snapshot_validate(const uint8_t *rec, uint32_t size, const uint8_t *ram_image, uint32_t ram_size) {
  if (!rec || size != 16) return 0;
  if (le_bytes::get32(rec + 4) || le_bytes::get32(rec + 8) || le_bytes::get32(rec + 12)) return 0;
  uint32_t tcb = le_bytes::get32(rec);
  if (tcb == 0) return 1;
  if (!ram_image || ram_size < 0x118) return 0;
  return tcb_valid_against(tcb, le_bytes::get32(ram_image + 0x110), le_bytes::get32(ram_image + 0x114)) ? 1 : 0;
}

int psx_scheduler_snapshot_read(const uint8_t *rec, uint32_t len, CPUState *cpu) {
  if (!rec || len != 16 || !cpu) return 0;
  if (le_bytes::get32(rec + 4) || le_bytes::get32(rec + 8) || le_bytes::get32(rec + 12)) return 0;
  uint32_t tcb = le_bytes::get32(rec);
  if (tcb != 0 && !psx_tcb_valid(cpu, tcb)) return 0;
  g_sched_return_tcb = tcb;
  g_sched_escape.code = g_sched_escape.tcb = g_sched_escape.pc = 0;
  g_sched_top_level_resume = 0;
  return 1;
}

void psx_scheduler_reset_for_tests(void) {
  g_sched_escape.code = g_sched_escape.tcb = g_sched_escape.pc = 0;
  g_in_scheduler_run = 0;
  g_sched_return_tcb = 0;
  g_sched_top_level_resume = 0;
  g_sched_restore_edge_check = 0;
  g_return_to_lobby_req = 0;
  s_hle_sched_default = 0;
  s_hle_sched_switch = -1;
  s_ct_handler_switches = s_ct_handler_same_thread = s_ct_handler_not_taken = 0;
  s_ct_handler_first_epc = s_ct_handler_first_target = s_ct_handler_first_frame = 0;
}

}  // extern "C"
