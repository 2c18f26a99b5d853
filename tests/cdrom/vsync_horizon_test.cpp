// The VSync-query shortcut's load acceleration: while the drive reads data,
// a call from a listed site first jumps guest time to the next device event.
#include <cstring>
#include <string>

#include "cdrom_harness.h"
#include "core/cpu_state.h"
#include "core/memory.h"
#include "core/vsync_query.h"
#include "support/guest_runner.h"

namespace {

using namespace cdrom_test;

constexpr uint32_t F = 0x80100000u;
constexpr uint32_t kCounter = 0x80091000u, kGpuStatPtr = 0x80091004u, kTimer1Ptr = 0x80091008u,
                   kTimer1Cache = 0x8009100Cu;
constexpr uint32_t kSite = 0x80104000u, kExtraSite = 0x80104100u, kOther = 0x80104200u;

class VsyncHorizon : public CdromHarness {
 protected:
  void SetUp() override {
    CdromHarness::SetUp();
    std::memset(&cpu, 0, sizeof cpu);
    kelvantor::test::prepare_guest_cpu(cpu);
    psx_vsync_query_hle_reset_for_tests();
    psx_host_write_word(kCounter, 7);
    psx_host_write_word(kGpuStatPtr, 0x1F801814u);
    psx_host_write_word(kTimer1Ptr, 0x1F801110u);
    psx_host_write_word(kTimer1Cache, 3);
    psx_vsync_query_hle_configure(F, kCounter, kGpuStatPtr, kTimer1Ptr, kTimer1Cache);
    psx_vsync_query_hle_add_event_horizon_site(kSite);
    psx_vsync_query_hle_add_extra_event_horizon_site(kExtraSite);
  }
  void TearDown() override {
    memory_set_sr_ptr(nullptr);
    psx_irq_set_cause_ptr(nullptr);
    psx_vsync_query_hle_reset_for_tests();
    CdromHarness::TearDown();
  }
  void start_loading() {
    mount("cd_rawbin");
    command(0x0E, {0x80});
    ack();
    setloc(3);
    ack();
    command(0x06);
    ack();
    ASSERT_TRUE(run_to_raise());
    ack();
    ASSERT_EQ(cdrom_load_in_progress(), 1);
  }
  // One call from `ra`; answers the cycles the horizon jump added.
  uint64_t call_from(uint32_t ra) {
    cpu.gpr[4] = 0xFFFFFFFFu;
    cpu.gpr[29] = 0x801FFF00u;
    cpu.gpr[31] = ra;
    uint64_t before = 0;
    psx_vsync_query_hle_horizon_totals(nullptr, &before);
    EXPECT_EQ(psx_vsync_query_hle_try(&cpu, F), 1);
    EXPECT_EQ(cpu.pc, ra);
    EXPECT_EQ(cpu.gpr[2], 7u);
    uint64_t after = 0;
    psx_vsync_query_hle_horizon_totals(nullptr, &after);
    return after - before;
  }
  CPUState cpu{};
};

TEST_F(VsyncHorizon, NoJumpWithoutADiscLoadEvenAtAListedSite) {
  mount("cd_rawbin");
  ASSERT_EQ(cdrom_load_in_progress(), 0);
  EXPECT_EQ(call_from(kSite), 0u);
}

TEST_F(VsyncHorizon, ListedSitesJumpToTheNextDeviceEvent) {
  start_loading();
  const uint32_t h = cycles_to_next_event();
  ASSERT_GE(h, 65u);
  ASSERT_LE(h, 1200000u);
  const uint64_t t0 = psx_cycle_count;
  EXPECT_EQ(call_from(kSite), h);
  EXPECT_GE(psx_get_cycle_count() - t0, h);
  char text[1024];
  psx_vsync_query_hle_stats_json(text, sizeof text);
  EXPECT_NE(std::string(text).find("\"horizon_hits\":1,"), std::string::npos) << text;

  // Not a listed site: nothing, until horizon-any is on.
  start_loading();
  EXPECT_EQ(call_from(kOther), 0u);
  psx_vsync_query_hle_set_horizon_any(1);
  EXPECT_GT(call_from(kOther), 0u);
  psx_vsync_query_hle_set_horizon_any(0);

  // An extra site counts in its own counters, and only while enabled.
  start_loading();
  EXPECT_GT(call_from(kExtraSite), 0u);
  psx_vsync_query_hle_stats_json(text, sizeof text);
  EXPECT_NE(std::string(text).find("\"extra_horizon_hits\":1,"), std::string::npos) << text;
  start_loading();
  psx_vsync_query_hle_set_extra_horizon_enabled(0);
  EXPECT_EQ(call_from(kExtraSite), 0u);

  psx_vsync_query_hle_set_horizon_enabled(0);
  EXPECT_EQ(call_from(kSite), 0u);
}

TEST_F(VsyncHorizon, ANearEventFallsBackToTheDrivesOwnDistance) {
  start_loading();
  // The VBlank 40 cycles away is too near; the drive's next interrupt counts.
  i_mask |= 1u;
  interrupts_set_cycles_since_vblank(g_psx_vblank_cycles - 40);
  ASSERT_EQ(cycles_to_next_event(), 40u);
  const uint32_t cd = cdrom_cycles_to_irq(0xFFFFFFFFu);
  ASSERT_GE(cd, 65u);
  EXPECT_EQ(call_from(kSite), cd);
}

TEST_F(VsyncHorizon, AFarEventIsNotJumped) {
  start_loading();
  i_mask = 0;  // nothing enabled: no event within 1,200,000 cycles
  ASSERT_GT(cycles_to_next_event(), 1200000u);
  EXPECT_EQ(call_from(kSite), 0u);
}

}  // namespace
