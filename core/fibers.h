// Host fibers that run guest kernel threads, and the table that maps guest
// thread control blocks to them.
#pragma once

#include <cstddef>
#include <cstdint>

struct CPUState;

extern "C" {

struct PsxFiber;
typedef void (*PsxFiberEntry)(void *arg);

enum { PSX_FIBER_MIN_STACK = 131072, PSX_HOST_THREAD_MAX = 32 };

PsxFiber *psx_fiber_convert_thread(void);
PsxFiber *psx_fiber_current(void);
PsxFiber *psx_fiber_create(size_t stack_bytes, PsxFiberEntry entry, void *arg);
void psx_fiber_switch(PsxFiber *to);
void psx_fiber_destroy(PsxFiber *fiber);
// Stack bytes a fiber owns (0 for a converted thread or null).
size_t psx_fiber_stack_size(const PsxFiber *fiber);

struct PsxHostThread {
  uint32_t tcb;
  PsxFiber *fiber;
  PsxFiber *return_fiber;
  uint32_t return_tcb;
  CPUState *cpu;
  uint32_t active;
  uint32_t owned;
  uint32_t restart;
};

PsxHostThread *psx_find_host_thread(uint32_t tcb);
PsxHostThread *psx_alloc_host_thread(void);
void psx_thread_fiber_entry(void *record);

// The main thread's fiber, set the first time the thread-change call needs it.
PsxFiber *psx_fiber_main(void);
void psx_fiber_set_main(PsxFiber *fiber);

// Test support: forgets the table and the main fiber (fibers are not freed).
void psx_host_threads_reset_for_tests(void);

}  // extern "C"
