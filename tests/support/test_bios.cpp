#include "support/test_bios.h"

#include <string>

#include "core/interp_dispatch.h"
#include "core/irq_delivery.h"
#include "core/memory.h"

namespace kelvantor::test {
namespace {

struct Binding {
  uint32_t pc;
  TestGuestFn fn;
  uint32_t calls;
};

Binding s_bindings[kTestBiosMaxFunctions];
uint32_t s_binding_count = 0;
uint32_t s_last_miss = 0;
int32_t s_max_depth = 0;

Binding *find(uint32_t pc) {
  for (uint32_t i = 0; i < s_binding_count; ++i)
    if (((s_bindings[i].pc ^ pc) & 0x1FFFFFFFu) == 0) return &s_bindings[i];
  return nullptr;
}

// Runs guest functions from pc until one returns (pc 0) or, for a call,
// control reaches the return address.
void run_from(CPUState *cpu, uint32_t pc, uint32_t return_address) {
  ++g_psx_dispatch_depth;
  if (g_psx_dispatch_depth > s_max_depth) s_max_depth = g_psx_dispatch_depth;
  int32_t phase = g_exec_phase;
  g_exec_phase = 2;
  while (pc != 0 && !(return_address != 0 && ((pc ^ return_address) & 0x1FFFFFFFu) == 0)) {
    Binding *b = find(pc);
    if (!b) {
      s_last_miss = pc;
      cpu->pc = 0;
      break;
    }
    ++b->calls;
    cpu->pc = pc;
    b->fn(cpu);
    pc = cpu->pc;
  }
  g_exec_phase = phase;
  --g_psx_dispatch_depth;
}

void backend_dispatch(CPUState *cpu, uint32_t pc) { run_from(cpu, pc, 0); }

uint32_t backend_call(CPUState *cpu, uint32_t pc, uint32_t return_address) {
  run_from(cpu, pc, return_address);
  return 1;
}

int backend_is_entry(CPUState *, uint32_t pc) { return find(pc) ? 1 : 0; }

const BiosImageInfo kImage = {0, 0, 0, 0, 0, 524288u, 0x12345678u, 0, "", "kelvantor-test", 0};
const BiosBackend kBackend = {&kImage, backend_dispatch, backend_call, nullptr, 0, nullptr, 0, backend_is_entry};

}  // namespace

void test_bios_install() {
  s_binding_count = 0;
  s_last_miss = 0;
  s_max_depth = 0;
  psx_bios_registry_reset_for_tests();
  psx_bios_register(&kBackend);
  psx_bios_activate(&kBackend);
}

void test_bios_set(uint32_t pc, TestGuestFn fn) {
  Binding *b = find(pc);
  if (!b) {
    if (s_binding_count >= kTestBiosMaxFunctions) return;
    b = &s_bindings[s_binding_count++];
  }
  *b = Binding{pc, fn, 0};
}

uint32_t test_bios_calls(uint32_t pc) {
  Binding *b = find(pc);
  return b ? b->calls : 0;
}

uint32_t test_bios_last_miss() { return s_last_miss; }
int32_t test_bios_max_depth() { return s_max_depth; }
const BiosBackend *test_bios_backend() { return &kBackend; }

void test_bios_write_vector_stub(uint32_t handler) {
  uint32_t hi = (handler >> 16) + ((handler & 0x8000u) ? 1u : 0u);
  psx_host_write_word(0x80000080u, 0x3C1A0000u | (hi & 0xFFFFu));              // lui k0, hi
  psx_host_write_word(0x80000084u, 0x275A0000u | (handler & 0xFFFFu));         // addiu k0, k0, lo
  psx_host_write_word(0x80000088u, 0x03400008u);                               // jr k0
  psx_host_write_word(0x8000008Cu, 0);
}

void test_bios_rfe_to_epc(CPUState *cpu) {
  cpu->pc = cpu->cop0[14];
  uint32_t &sr = cpu->cop0[12];
  sr = (sr & ~0x3Fu) | ((sr >> 2) & 0xFu);
  psx_rfe_mark_escape();
  psx_rfe_escape_check(cpu);
}

TestKernel test_kernel_install(uint32_t cell, uint32_t base, uint32_t count) {
  psx_host_write_word(0x108, cell);
  psx_host_write_word(0x110, base);
  psx_host_write_word(0x114, count * 192u);
  psx_host_write_word(cell, 0);
  for (uint32_t i = 0; i < count * 192u; i += 4) psx_host_write_word(base + i, 0);
  return TestKernel{cell, base, count};
}

void test_kernel_set_tcb(uint32_t tcb, uint32_t status, uint32_t resume_pc, uint32_t sp) {
  psx_host_write_word(tcb, status);
  psx_host_write_word(tcb + 0x88, resume_pc);
  psx_host_write_word(tcb + 8 + 4 * 29, sp);
}

EscapeBookkeeping capture_escape_bookkeeping() {
  EscapeBookkeeping b;
  std::memset(&b, 0, sizeof b);
  b.dispatch_depth = g_psx_dispatch_depth;
  b.host_call_depth = psx_snapshot_host_call_depth();
  b.exec_phase = g_exec_phase;
  mod_runtime_function_entry_context_save(&b.mod_ctx);
  std::memcpy(b.exception_jmpbuf, exception_jmpbuf, sizeof(jmp_buf));
  return b;
}

std::string diff_escape_bookkeeping(const EscapeBookkeeping &a, const EscapeBookkeeping &b) {
  std::string out;
  if (a.dispatch_depth != b.dispatch_depth) out += "dispatch depth; ";
  if (a.host_call_depth != b.host_call_depth) out += "host-call depth; ";
  if (a.exec_phase != b.exec_phase) out += "execution phase; ";
  if (std::memcmp(&a.mod_ctx, &b.mod_ctx, sizeof a.mod_ctx) != 0) out += "mod function-entry context; ";
  if (std::memcmp(a.exception_jmpbuf, b.exception_jmpbuf, sizeof a.exception_jmpbuf) != 0)
    out += "outer escape point; ";
  return out;
}

}  // namespace kelvantor::test
