// A DMA halt seen through the interpreter: with the cycle-faithful GPU model
// owning the step boundary and an ordering-table machine halting the CPU,
// the interpreter's boundary before an ordinary instruction stalls the CPU
// one cycle at a time until the machine's edge, while a COP2 register
// transfer runs at once (and the halt is still on after it).
#include <gtest/gtest.h>

#include "core/cpu_state.h"
#include "core/interpreter.h"
#include "devices/dma_fixture.h"
#include "devices/dma_internal.h"
#include "devices/source_cpu_boundary.h"
#include "devices/source_gpu_runtime.h"
#include "support/guest_runner.h"

namespace {

namespace step_boundary_dma_stall_test {

using namespace dma_test;

constexpr uint32_t kCode = 0x80010000u;

class StepBoundaryDmaStall : public DmaTest {
 protected:
  void TearDown() override {
    dma_detail::dsm_reset(0);
    source_gpu_runtime_reset_for_test();
    interp_timing_refresh();
    DmaTest::TearDown();
  }
  // One instruction through the interpreter, from a fresh machine at cycle 0;
  // answers the guest cycles it took and whether the halt was still on after.
  static uint64_t run_one(uint32_t word, bool halting, int *still_halted) {
    boot_machine();
    dma_detail::dsm_reset(0x1u);
    source_gpu_runtime_reset_for_test();
    EXPECT_EQ(source_gpu_runtime_init(), 1);
    interp_timing_refresh();
    CPUState cpu{};
    kelvantor::test::prepare_guest_cpu(cpu);
    cpu.cop0[12] = 0x40000000u;  // COP2 usable, interrupts off
    kelvantor::test::place_guest_code(kCode, {word, 0});
    if (halting) {
      // An OTC burst caught inside its transfer.
      dma_detail::s.ch[6].chcr = 0x11000002u;
      dma_detail::s.ch[6].madr = 0x1200;
      dma_detail::DsmMachine &m = dma_detail::g_dsm[0];
      m = dma_detail::DsmMachine{};
      m.running = m.stage = 1;
      m.words_left = m.blk_words = 10;
      m.cursor = 0x1200;
      m.served_until = psx_cycle_count;
      dma_detail::dsm_eval_halt_stall();
      EXPECT_EQ(dma_cpu_source_halted(), 1);
    }
    const uint64_t start = psx_get_cycle_count();
    uint32_t next = 0;
    EXPECT_EQ(exec_one(&cpu, kCode, &next), 0);
    *still_halted = dma_cpu_source_halted();
    return psx_get_cycle_count() - start;
  }
};

TEST_F(StepBoundaryDmaStall, OrdinaryInstructionsWaitForTheEdgeCop2TransfersDoNot) {
  struct Case {
    const char *name;
    uint32_t word;
    bool waits;  // starts at the machine's edge
    int halted_after;
  };
  const Case cases[] = {
      {"addiu r2, r0, 1", 0x24020001u, true, 0},
      {"lw r2, 0(r0) from the kernel area", 0x8C020000u, true, 0},
      {"mtc2 r2, r0 (COP2 transfer)", 0x48820000u, false, 1},
      {"mfc2 r2, r1 (COP2 transfer)", 0x48020800u, false, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    int halted = -1, free_halted = -1;
    const uint64_t own = run_one(c.word, false, &free_halted);
    const uint64_t with_halt = run_one(c.word, true, &halted);
    EXPECT_EQ(free_halted, 0);
    // A waiting instruction runs from the edge (cycle 128 of the burst); its
    // cache line (7 cycles) was filled by the first stall step.
    EXPECT_EQ(with_halt, c.waits ? 128 + own - 7 : own) << "own " << own;
    EXPECT_EQ(halted, c.halted_after);
  }
}

}  // namespace

}  // namespace step_boundary_dma_stall_test
