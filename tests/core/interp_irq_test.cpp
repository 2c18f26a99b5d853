// Interrupts taken by interpreted code through the safe point: at dispatch
// entry, after a control transfer, and the return into the interpreted code.
#include <cstdlib>
#include <string>

#include "core/cycles.h"
#include "core/dirty_ram.h"
#include "core/exec_probes.h"
#include "core/icache.h"
#include "core/interp_dispatch.h"
#include "core/interpreter.h"
#include "core/interrupts.h"
#include "core/irq_delivery.h"
#include "core/latency.h"
#include "devices/source_gpu_runtime.h"
#include "guest_entry_fixture.h"
#include "mips_asm.h"
#include "support/guest_runner.h"

namespace core_test {
namespace {

using namespace mips;
using namespace kelvantor::test;

constexpr uint32_t kCode = 0x80100000u;

int g_calls;
uint32_t g_epc;

// A kernel handler: acknowledge everything, RFE and go back to EPC.
void handler(CPUState *cpu) {
  ++g_calls;
  g_epc = cpu->cop0[14];
  i_stat = 0;
  cpu->gpr[9] = 0xBAD;  // restored by the safe point after the handler
  test_bios_rfe_to_epc(cpu);
}

class InterpIrq : public InterpretedGuestTest {
 protected:
  void SetUp() override {
    InterpretedGuestTest::SetUp();
    g_calls = 0;
    g_epc = 0;
    install_handler(kHandler, handler);
    cpu.cop0[12] = 0x401;  // IEc, IM2
    i_mask = 1;
  }
  void code(std::initializer_list<uint32_t> words, uint32_t at = kCode) { place_guest_code(at, words); }
};

TEST_F(InterpIrq, PendingInterruptIsTakenAtDispatchEntry) {
  code({addiu(2, 0, 5), jr(31), nop()});
  cpu.gpr[31] = kReturn;
  cpu.gpr[9] = 9;
  i_stat = 1;
  ASSERT_EQ(dirty_ram_dispatch(&cpu, kCode, kReturn), 1);
  EXPECT_EQ(g_calls, 1);
  EXPECT_EQ(g_epc, kCode) << "the handler returns to the block's entry";
  EXPECT_EQ(cpu.gpr[2], 5u) << "and the code then ran";
  EXPECT_EQ(cpu.gpr[9], 9u);
  EXPECT_EQ(cpu.pc, kReturn);
}

TEST_F(InterpIrq, InterruptAfterAControlTransferResumesAtItsTarget) {
  set_env("PSX_DIRTY_ENTRY_POLL", "0");
  dirty_ram_dispatch_reset_for_tests();
  const uint32_t target = kCode + 0x20;
  code({addiu(2, 0, 1), j(target), addiu(2, 2, 1)});
  code({addiu(2, 2, 10), jr(31), nop()}, target);
  cpu.gpr[31] = kReturn;
  i_stat = 1;
  ASSERT_EQ(dirty_ram_dispatch(&cpu, kCode, kReturn), 1);
  EXPECT_EQ(g_calls, 1);
  EXPECT_EQ(g_epc, target);
  EXPECT_EQ(cpu.gpr[2], 12u);
  EXPECT_EQ(cpu.pc, kReturn);
}

TEST_F(InterpIrq, MaskedInterruptIsNotTaken) {
  code({addiu(2, 0, 5), jr(31), nop()});
  cpu.gpr[31] = kReturn;
  cpu.cop0[12] = 0x400;  // IEc clear
  i_stat = 1;
  ASSERT_EQ(dirty_ram_dispatch(&cpu, kCode, kReturn), 1);
  EXPECT_EQ(g_calls, 0);
  EXPECT_EQ(cpu.gpr[2], 5u);
}

int count_of(const std::string &text, const std::string &what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// With the timing model running, the interrupt offers at the watched PC are
// printed with their labels and decisions: -1 where nothing was offered, 1
// where the interrupt was taken; a delay slot is watched as such.
TEST_F(InterpIrq, SdWatchPrintsTheInterruptDecisionsOfTheWatchedPc) {
  ASSERT_EQ(g_psx_cpu_step_boundary_callback, nullptr);
  psx_cycle_count = 0;
  ASSERT_EQ(source_gpu_runtime_init(), 1);
  struct TimingOff {
    ~TimingOff() {
      source_gpu_runtime_reset_for_test();
      interp_timing_refresh();
      dirty_ram_probes_reset_for_tests();
    }
  } timing_off;
  set_env("SD_WATCH_PC", "80100000");
  dirty_ram_probes_reset_for_tests();
  code({addiu(2, 0, 5), beq(0, 0, 2), addiu(3, 0, 7), nop(), jr(31), nop()});
  uint32_t next = 0;

  i_stat = 0;  // nothing pending: nothing is offered
  testing::internal::CaptureStderr();
  EXPECT_EQ(exec_one(&cpu, kCode, &next), 0);
  EXPECT_EQ(exec_one(&cpu, kCode + 4, &next), 1) << "not the watched PC";
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(err, "[sd-watch] dirty_irq_before pc=80100000 "), 1) << err;
  EXPECT_EQ(count_of(err, "[sd-watch] exec_ctx pc=80100000 "), 1) << err;
  EXPECT_EQ(count_of(err, "result=-1\n"), 2) << err;
  EXPECT_EQ(count_of(err, "[sd-watch]"), 2) << err;
  EXPECT_EQ(cpu.gpr[3], 7u);

  i_stat = 1;  // pending and enabled: taken at the boundary
  testing::internal::CaptureStderr();
  EXPECT_EQ(exec_one(&cpu, kCode, &next), 1);
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_calls, 1);
  EXPECT_EQ(count_of(err, "[sd-watch] dirty_irq_before pc=80100000 "), 1) << err;
  EXPECT_NE(err.find(" imask=00000001 sr=00000401 inexc=0 "), std::string::npos) << err;
  EXPECT_NE(err.find("result=1\n"), std::string::npos) << err;
  EXPECT_EQ(count_of(err, "exec_ctx"), 0) << "the instruction was not executed";

  // The delay slot of the branch at kCode + 4.
  set_env("SD_WATCH_PC", "80100008");
  dirty_ram_probes_reset_for_tests();
  i_stat = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(exec_one(&cpu, kCode + 4, &next), 1);
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(err, "[sd-watch] exec_ctx_slot pc=80100008 "), 1) << err;
  EXPECT_EQ(count_of(err, "[sd-watch]"), 1) << err;
}

}  // namespace
}  // namespace core_test
