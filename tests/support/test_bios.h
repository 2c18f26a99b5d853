// A BIOS backend of the tests' own: host C functions stand in for compiled
// guest functions and are registered as a backend's dispatch, exactly as a
// compiled BIOS would be, so guest entry, interrupt delivery, traps and the
// scheduler can be exercised without a real BIOS module.
//
// A guest function receives the CPU state with cpu->pc = its own address and
// leaves cpu->pc = 0 to return to its caller, or a guest PC to continue at.
// The dispatch paths are crossed by long jumps: they are plain C.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <csetjmp>

#include "core/bios_backend.h"
#include "core/cpu_state.h"
#include "mods/mod_runtime.h"

namespace kelvantor::test {

typedef void (*TestGuestFn)(CPUState *cpu);

enum { kTestBiosMaxFunctions = 64 };

// Empties the backend registry, registers the test backend and activates it;
// forgets every function and counter.
void test_bios_install();
// Binds fn to guest address pc (replacing an earlier binding).
void test_bios_set(uint32_t pc, TestGuestFn fn);
// Times the function at pc was entered.
uint32_t test_bios_calls(uint32_t pc);
// The last PC dispatched that had no function (0 when none).
uint32_t test_bios_last_miss();
// Deepest dispatch nesting seen through this backend.
int32_t test_bios_max_depth();
const BiosBackend *test_bios_backend();

// Writes the RAM exception vector stub at 0x80000080: LUI k0 / ADDIU k0 /
// JR k0 to handler (the form BIOS kernels install).
void test_bios_write_vector_stub(uint32_t handler);

// The kernel's return from exception: JR k0 with RFE in its delay slot. Goes
// back to EPC, pops the SR mode stack and tells the safe point, which leaves
// the handler.
void test_bios_rfe_to_epc(CPUState *cpu);

// Guest kernel thread table in RAM: the word at 0x108 names the current-TCB
// cell; 0x110 and 0x114 hold the table base and size.
struct TestKernel {
  uint32_t cell;
  uint32_t base;
  uint32_t count;
  uint32_t tcb(uint32_t i) const { return base + 192u * i; }
};
TestKernel test_kernel_install(uint32_t cell, uint32_t base, uint32_t count);
void test_kernel_set_tcb(uint32_t tcb, uint32_t status, uint32_t resume_pc, uint32_t sp);

// The bookkeeping every escape point must leave as it found it.
struct EscapeBookkeeping {
  int32_t dispatch_depth;
  uint32_t host_call_depth;
  int32_t exec_phase;
  ModCallContext mod_ctx;
  unsigned char exception_jmpbuf[sizeof(jmp_buf)];
};
EscapeBookkeeping capture_escape_bookkeeping();
// Empty when equal; otherwise names the fields that differ.
std::string diff_escape_bookkeeping(const EscapeBookkeeping &a, const EscapeBookkeeping &b);

}  // namespace kelvantor::test
