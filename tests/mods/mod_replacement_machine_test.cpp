// Guest function replacements on the whole machine: the program's main
// stores seven() (7 when it runs) in the mailbox. It runs through the
// runtime's interpreted dispatch (dirty_ram_dispatch, block by block), which
// asks the replacement table when main calls seven. The machine is the
// whole-machine harness's (memory, devices, interrupt controller).
#include <gtest/gtest.h>

#include <optional>

#include "core/cpu_state.h"
#include "core/icache.h"
#include "core/interp_dispatch.h"
#include "core/interpreter.h"
#include "core/memory.h"
#include "mods/kelvantor_plugin.h"
#include "support/guest_runner.h"
#include "support/machine_harness.h"

namespace {

using kelvantor::test::MachineHarness;

int g_machine_calls = 0;

int answer_42(CPUState *cpu, uint32_t) {
  ++g_machine_calls;
  cpu->gpr[2] = 42;
  return 1;
}
int set_5_and_decline(CPUState *cpu, uint32_t) {
  ++g_machine_calls;
  cpu->gpr[2] = 5;
  return 0;
}
int answer_42_moving_ra(CPUState *cpu, uint32_t) {
  ++g_machine_calls;
  cpu->gpr[2] = 42;
  cpu->gpr[31] = 0x80001234u;  // somewhere the guest must not return to
  return 1;
}

struct Outcome {
  uint32_t address = 0;
  uint32_t answer = 0;
  uint32_t after = 0;
};

// One run of the program with `handler` replacing `address` (none when 0).
std::optional<Outcome> run_replaced(uint32_t address, PsxModFunctionReplacement handler) {
  psx_mod_clear_function_replacements();
  g_machine_calls = 0;
  MachineHarness m("");
  interp_reset_for_tests();
  dirty_ram_dispatch_reset_for_tests();
  psx_icache_reset();
  CPUState &cpu = m.cpu();
  kelvantor::test::prepare_guest_cpu(cpu);
  std::string error;
  if (!kelvantor::test::load_guest_exe(cpu, kelvantor::test::guest_exe_path("mod_replace"), &error)) {
    ADD_FAILURE() << error;
    return std::nullopt;
  }
  if (address) EXPECT_EQ(psx_mod_set_function_replacement(address, handler), 1);
  const auto r = kelvantor::test::run_guest(cpu, 1'000'000, kelvantor::test::GuestRunMode::Dispatch);
  psx_mod_clear_function_replacements();
  const auto box = kelvantor::test::read_mailbox(memory_get_ram_ptr(), memory_get_ram_bytes(), &error);
  if (!r.parked || !box || box->results.size() != 3) {
    ADD_FAILURE() << "the program did not finish: " << r.error << " " << error;
    return std::nullopt;
  }
  return Outcome{box->results[0], box->results[1], box->results[2]};
}

TEST(ReplacementMachine, HandledCallsAnswerAndDeclinedCallsRun) {
  const auto plain = run_replaced(0, nullptr);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->answer, 7u);
  EXPECT_EQ(plain->after, 0x600DF00Du);
  const uint32_t seven = plain->address;
  ASSERT_EQ(seven & 0xFF000003u, 0x80000000u);

  auto r = run_replaced(seven, answer_42);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->address, seven);  // the same program layout
  EXPECT_EQ(r->answer, 42u);
  EXPECT_EQ(r->after, 0x600DF00Du);
  EXPECT_GE(g_machine_calls, 1);

  // Declined: the function ran after all and its own answer stands.
  r = run_replaced(seven, set_5_and_decline);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->answer, 7u);
  EXPECT_GE(g_machine_calls, 1);

  // A handler that moves r31 still returns to the caller.
  r = run_replaced(seven, answer_42_moving_ra);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->answer, 42u);
  EXPECT_EQ(r->after, 0x600DF00Du);

  // Through KSEG1 the entry is the same one.
  r = run_replaced(seven | 0xA0000000u, answer_42);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->answer, 42u);
}

}  // namespace
