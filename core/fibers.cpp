// Host fibers (ucontext) that run guest kernel threads one at a time on the
// main thread, and the fixed table mapping guest TCBs to them.
#include "core/fibers.h"

#include <ucontext.h>

#include <cstdio>
#include <cstdlib>

#include "core/bios_backend.h"
#include "core/cpu_state.h"
#include "core/irq_delivery.h"
#include "core/scheduler.h"
#include "core/trace_hooks.h"
#include "core/traps.h"

struct PsxFiber {
  ucontext_t ctx;
  void *stack;
  size_t stack_size;
  PsxFiberEntry entry;
  void *arg;
};

namespace {

PsxFiber *s_current = nullptr;
PsxFiber *s_main_fiber = nullptr;
PsxHostThread s_host_threads[PSX_HOST_THREAD_MAX] = {};

// makecontext passes int arguments: the fiber pointer travels in two halves.
void psx_fiber_trampoline(unsigned int lo, unsigned int hi) {
  uintptr_t p = (static_cast<uintptr_t>(hi) << 32) | static_cast<uintptr_t>(lo);
  PsxFiber *f = reinterpret_cast<PsxFiber *>(p);
  f->entry(f->arg);
  std::fputs("kelvantor: fiber entry returned\n", stderr);
  std::abort();
}

// Captures the calling context once; the fiber is then given its own stack and
// entry, so this context is never resumed.
__attribute__((noinline)) int capture_context(ucontext_t *ctx) { return getcontext(ctx); }

}  // namespace

extern "C" {

PsxFiber *psx_fiber_convert_thread(void) {
  if (s_current) return s_current;
  PsxFiber *f = static_cast<PsxFiber *>(std::calloc(1, sizeof(PsxFiber)));
  if (!f) return nullptr;
  s_current = f;
  return f;
}

PsxFiber *psx_fiber_current(void) { return s_current; }

PsxFiber *psx_fiber_create(size_t stack_bytes, PsxFiberEntry entry, void *arg) {
  if (stack_bytes < PSX_FIBER_MIN_STACK) stack_bytes = PSX_FIBER_MIN_STACK;
  PsxFiber *f = static_cast<PsxFiber *>(std::calloc(1, sizeof(PsxFiber)));
  if (!f) return nullptr;
  f->stack = std::malloc(stack_bytes);
  if (!f->stack) {
    std::free(f);
    return nullptr;
  }
  f->stack_size = stack_bytes;
  f->entry = entry;
  f->arg = arg;
  if (capture_context(&f->ctx) != 0) {
    std::free(f->stack);
    std::free(f);
    return nullptr;
  }
  f->ctx.uc_stack.ss_sp = f->stack;
  f->ctx.uc_stack.ss_size = stack_bytes;
  f->ctx.uc_link = nullptr;
  uintptr_t p = reinterpret_cast<uintptr_t>(f);
  makecontext(&f->ctx, reinterpret_cast<void (*)()>(psx_fiber_trampoline), 2,
              static_cast<unsigned int>(p & 0xFFFFFFFFu), static_cast<unsigned int>(p >> 32));
  return f;
}

void psx_fiber_switch(PsxFiber *to) {
  if (!to || to == s_current) return;
  // A thread that never became a fiber is converted first, so that its
  // context is kept and can be switched back to.
  PsxFiber *from = s_current ? s_current : psx_fiber_convert_thread();
  if (!from) return;
  s_current = to;
  swapcontext(&from->ctx, &to->ctx);
}

void psx_fiber_destroy(PsxFiber *fiber) {
  if (!fiber) return;
  std::free(fiber->stack);
  std::free(fiber);
}

size_t psx_fiber_stack_size(const PsxFiber *fiber) { return fiber ? fiber->stack_size : 0; }

PsxFiber *psx_fiber_main(void) { return s_main_fiber; }
void psx_fiber_set_main(PsxFiber *fiber) { s_main_fiber = fiber; }

PsxHostThread *psx_find_host_thread(uint32_t tcb) {
  for (PsxHostThread &r : s_host_threads)
    if (r.active && r.tcb == tcb) return &r;
  return nullptr;
}

PsxHostThread *psx_alloc_host_thread(void) {
  for (PsxHostThread &r : s_host_threads) {
    if (!r.active) {
      r = PsxHostThread{};
      r.active = 1;
      return &r;
    }
  }
  trap_crash("BIOS thread fiber table full");
  std::exit(1);
}

void psx_thread_fiber_entry(void *arg) {
  PsxHostThread *rec = static_cast<PsxHostThread *>(arg);
  CPUState *cpu = rec->cpu;
  debug_server_log_thread_event(10, cpu, psx_sched_current_tcb(cpu), rec->tcb, 0);
  psx_sched_set_current_tcb(cpu, rec->tcb);
  uint32_t resume = psx_sched_load_context(cpu, rec->tcb, "thread_fiber_entry dispatch");
  cpu->pc = resume;
  g_pc0_reason = 0;
  if (resume != 0) psx_dispatch(cpu, resume);
  debug_server_log_thread_event(psx_get_in_exception() ? 26 : 13, cpu, psx_sched_current_tcb(cpu), rec->tcb,
                                g_pc0_reason);
  debug_server_log_thread_event(11, cpu, psx_sched_current_tcb(cpu), rec->tcb, resume);
  rec->restart = 1;
  if (rec->return_fiber) {
    if (psx_tcb_valid(cpu, rec->return_tcb)) {
      psx_sched_set_current_tcb(cpu, rec->return_tcb);
      psx_sched_load_context(cpu, rec->return_tcb, "thread_fiber_entry return");
    }
    debug_server_log_thread_event(12, cpu, rec->tcb, rec->return_tcb, 0);
    psx_fiber_switch(rec->return_fiber);
  }
  trap_crash("BIOS thread fiber returned with no scheduler target");
}

void psx_host_threads_reset_for_tests(void) {
  for (PsxHostThread &r : s_host_threads) r = PsxHostThread{};
  s_main_fiber = nullptr;
}

}  // extern "C"
