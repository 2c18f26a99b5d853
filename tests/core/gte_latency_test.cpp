// Command latencies: the busy time each command leaves and the waits of the
// moves that follow it, on the guest clock.
#include "core/gte_latency.h"
#include "core_fixture.h"
#include "gte_test_util.h"

namespace {

using gte_test::cmd;

TEST(GteLatency, CommandTableGivesTheBusyCyclesOfEachOpcode) {
  struct Case {
    uint32_t op, cycles;
  } cases[] = {{0x00, 14}, {0x01, 14}, {0x06, 7},  {0x0C, 5},  {0x10, 7},  {0x11, 7},  {0x12, 7},
               {0x13, 18}, {0x14, 12}, {0x16, 43}, {0x1A, 7},  {0x1B, 16}, {0x1C, 10}, {0x1E, 13},
               {0x20, 29}, {0x28, 4},  {0x29, 7},  {0x2A, 16}, {0x2D, 4},  {0x2E, 4},  {0x30, 22},
               {0x3D, 4},  {0x3E, 4},  {0x3F, 38}, {0x02, 0},  {0x15, 0},  {0x3C, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(psx_gte_cmd_latency(0x4A000000u | (1u << 19) | c.op), c.cycles) << "opcode " << c.op;
  }
  int nonzero = 0;
  for (uint8_t v : PSX_GTE_LAT_M1) nonzero += v != 0;
  EXPECT_EQ(nonzero, 24);
}

class GteLatencyClock : public core_test::CoreTest {
 protected:
  void TearDown() override {
    psx_guest_cycle_scale_set(1);
    core_test::CoreTest::TearDown();
  }
  CPUState cpu{};
};

TEST_F(GteLatencyClock, ReadRightAfterALongCommandStallsTheRemainingCycles) {
  const uint64_t t0 = psx_get_cycle_count();
  gte_execute(&cpu, cmd(0x30));  // RTPT: 22 cycles
  EXPECT_EQ(cpu.gte_ready_cycle, t0 + 22);
  EXPECT_EQ(psx_get_cycle_count(), t0) << "the command itself runs in the background";

  psx_advance_cycles(5);
  psx_gte_read(&cpu, 7);
  EXPECT_EQ(cpu.pending_load_delay, 17u);
  EXPECT_EQ(cpu.pending_load_reg, 7u);
  EXPECT_EQ(psx_get_cycle_count(), t0 + 22);

  psx_gte_read(&cpu, 9);
  EXPECT_EQ(cpu.pending_load_delay, 0u) << "nothing left to wait for";
  EXPECT_EQ(cpu.pending_load_reg, 9u);
  EXPECT_EQ(psx_get_cycle_count(), t0 + 22);
}

TEST_F(GteLatencyClock, ANewCommandWaitsForThePreviousOne) {
  const uint64_t t0 = psx_get_cycle_count();
  gte_execute(&cpu, cmd(0x01));  // RTPS: 14
  gte_execute(&cpu, cmd(0x06));  // NCLIP waits 14, then 7
  EXPECT_EQ(psx_get_cycle_count(), t0 + 14);
  EXPECT_EQ(cpu.gte_ready_cycle, t0 + 21);

  psx_gte_stall(&cpu);
  EXPECT_EQ(psx_get_cycle_count(), t0 + 21);
  psx_gte_stall(&cpu);
  EXPECT_EQ(psx_get_cycle_count(), t0 + 21);

  psx_hle_gte_execute(&cpu, cmd(0x16));
  EXPECT_EQ(cpu.gte_ready_cycle, t0 + 21) << "the uncharged entry leaves the latency alone";
  EXPECT_EQ(psx_get_cycle_count(), t0 + 21);

  // An unknown command does not occupy the GTE.
  testing::internal::CaptureStderr();
  gte_execute(&cpu, cmd(0x00));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(cpu.gte_ready_cycle, t0 + 21);
}

TEST_F(GteLatencyClock, BusyTimeFollowsTheGuestCycleScale) {
  psx_guest_cycle_scale_set(2);
  const uint64_t t0 = psx_get_cycle_count();
  gte_execute(&cpu, cmd(0x16));  // NCDT: 43 cycles at half cost
  EXPECT_EQ(cpu.gte_ready_cycle, t0 + 21);
  EXPECT_EQ(g_psx_gcs_frac, 32768u);
}

}  // namespace
