// Idle-loop skipping on hand-assembled loops run by the interpreter, with a
// safe point at every control transfer (as at a compiled block's end).
#include <cstdlib>
#include <functional>
#include <vector>

#include "app/session_backend.h"
#include "core/idle_skip.h"
#include "core/interrupts.h"
#include "core/irq_delivery.h"
#include "interp_fixture.h"

namespace {

using namespace core_test;
using namespace mips;

constexpr uint32_t T0 = 8, T1 = 9, A0 = 4, A1 = 5;

bool never_parked(const CPUState *, uint32_t) { return false; }

class IdleSkip : public InterpTest {
 protected:
  void SetUp() override {
    InterpTest::SetUp();
    saved_period_ = g_psx_vblank_cycles;
    g_idle_skip_enabled = 1;
    psx_irq_delivery_reset_env_cache_for_tests();  // the safe point decides anew
    g_idle_skip_ext = 0;
    g_idle_skip_count = 0;
    g_idle_skip_cycles = 0;
    g_idle_note_suppress = 0;
    psx_idle_skip_set_host_writer(nullptr);
    psx_idle_skip_set_store_tracker(nullptr, nullptr, nullptr);
    psx_idle_skip_set_store_counter_sites(nullptr, 0);
    psx_idle_skip_set_audited_only(0);
    psx_idle_skip_resync_after_restore(psx_cycle_count);
    i_mask = 0;
    cpu.gpr[A0] = kData;
  }
  void TearDown() override {
    g_psx_vblank_cycles = saved_period_;
    g_psx_track_last_store = 0;
    psx_idle_skip_set_store_tracker(nullptr, nullptr, nullptr);
    psx_idle_skip_set_host_writer(nullptr);
    psx_idle_skip_set_store_counter_sites(nullptr, 0);
    g_idle_skip_enabled = -1;
    g_idle_skip_ext = -1;
    psx_irq_delivery_reset_env_cache_for_tests();
    InterpTest::TearDown();
  }
  // Memory counters: the bus's tracker, the host word store and the loop
  // head as the one counter site.
  void counter_site(uint32_t pc) {
    g_idle_skip_ext = 1;
    psx_idle_skip_set_host_writer(psx_host_write_word);
    psx_idle_skip_set_store_tracker(&g_psx_track_last_store, &g_guest_last_store_addr, &g_guest_last_store_val);
    psx_idle_skip_set_store_counter_sites(&pc, 1);
  }
  // Interprets until `stop` or `budget` instructions.
  void run(uint64_t budget, uint32_t stop = 0xFFFFFFFFu) {
    interpret_guest_until(&cpu, stop, &budget, never_parked, true);
  }
  uint32_t saved_period_ = 0;
};

struct LoopCase {
  const char *name;
  std::vector<uint32_t> words;
  std::function<void(IdleSkip &, CPUState &)> setup;
  bool counter_site;
  uint64_t budget;
  bool expect_skip;
  std::function<void(CPUState &)> check;
};

// Loops: the code starts at kCode, the data word at kData (A0).
const uint32_t kPollRam[] = {lw(T0, 0, A0), nop(), beq(T0, 0, -3), nop()};

std::vector<LoopCase> loop_cases() {
  auto poll = std::vector<uint32_t>(std::begin(kPollRam), std::end(kPollRam));
  return {
      {"RamPoll", poll, nullptr, false, 400000, true,
       [](CPUState &c) { EXPECT_EQ(c.gpr[T0], 0u); }},
      {"CountdownRegisterStopsAtOne",
       {addiu(T1, T1, -1), bne(T1, 0, -2), nop(), beq(0, 0, -1), nop()},
       [](IdleSkip &, CPUState &c) { c.gpr[T1] = 1000; }, false, 10000, true,
       [](CPUState &c) {
         EXPECT_EQ(c.gpr[T1], 0u);
         EXPECT_EQ(c.pc, 0x80100000u + 12);
         // One skip, taken when the register still held a few hundred:
         // it left exactly one iteration to run.
         EXPECT_EQ(g_idle_skip_count, 1u);
         EXPECT_EQ(g_idle_skip_cycles % g_idle_skip_last_quantum, 0u);
         EXPECT_LT(g_idle_skip_cycles / g_idle_skip_last_quantum, 1000u);
       }},
      {"DeviceRegisterAccess",
       {lw(T0, 0, A1), nop(), beq(T0, 0, -3), nop()},
       [](IdleSkip &, CPUState &c) { c.gpr[A1] = 0xBF801070u; }, false, 400000, false, nullptr},
      {"StoreOutsideACounterSite", {sw(0, 0, A0), beq(0, 0, -2), nop()}, nullptr, false, 400000, false, nullptr},
      {"TwoStoresAtACounterSite", {sw(0, 0, A0), sw(0, 4, A0), beq(0, 0, -3), nop()}, nullptr, true, 400000, false,
       nullptr},
      {"ByteStoreToAnOddAddress", {sb(0, 1, A0), beq(0, 0, -2), nop()}, nullptr, true, 400000, false, nullptr},
      {"MemoryCounter",
       {lw(T0, 0, A0), nop(), addiu(T0, T0, -1), sw(T0, 0, A0), bne(T0, 0, -5), nop(), beq(0, 0, -1), nop()},
       [](IdleSkip &, CPUState &) { psx_host_write_word(0x80120000u, 100000); }, true, 2000000, true,
       [](CPUState &c) {
         EXPECT_EQ(psx_read_word_raw(0x80120000u), 0u);
         EXPECT_EQ(c.gpr[T0], 0u);
         EXPECT_EQ(c.pc, 0x80100000u + 24);
       }},
      {"MemoryCounterReachingOne",
       {lw(T0, 0, A0), nop(), addiu(T0, T0, -1), sw(T0, 0, A0), bne(T0, 0, -5), nop(), beq(0, 0, -1), nop()},
       [](IdleSkip &, CPUState &) { psx_host_write_word(0x80120000u, 7); }, true, 2000, false,
       [](CPUState &c) {
         EXPECT_EQ(psx_read_word_raw(0x80120000u), 0u);
         EXPECT_EQ(c.pc, 0x80100000u + 24);
       }},
      // Every skip this run could take (the VBlank is at least 1,500,000
      // cycles away) would cover more than 1,200,000 cycles.
      {"SkipBeyondTheLimit", poll, [](IdleSkip &, CPUState &) { g_psx_vblank_cycles = 2000000; }, false, 100000,
       false, nullptr},
      {"SkipsBelowTheLimit", poll, [](IdleSkip &, CPUState &) { g_psx_vblank_cycles = 1100000; }, false, 400000,
       true,
       [](CPUState &) { EXPECT_LE(g_idle_skip_cycles, g_idle_skip_count * 1200000u); }},
  };
}

TEST_F(IdleSkip, LoopTable) {
  for (const LoopCase &lc : loop_cases()) {
    SCOPED_TRACE(lc.name);
    TearDown();
    SetUp();
    for (size_t i = 0; i < lc.words.size(); ++i) kelvantor::test::place_guest_code(kCode + 4 * uint32_t(i), {lc.words[i]});
    cpu.pc = kCode;
    if (lc.counter_site) counter_site(kCode);
    if (lc.setup) lc.setup(*this, cpu);
    // Loops that end park at their second-to-last word.
    const uint32_t park = kCode + 4 * uint32_t(lc.words.size() - 2);
    run(lc.budget, lc.words[lc.words.size() - 2] == beq(0, 0, -1) ? park : 0xFFFFFFFFu);
    if (lc.expect_skip) {
      EXPECT_GT(g_idle_skip_count, 0u);
      EXPECT_GT(g_idle_skip_cycles, 0u);
      EXPECT_EQ(g_idle_skip_last_pc, kCode);
    } else {
      EXPECT_EQ(g_idle_skip_count, 0u);
      EXPECT_EQ(g_idle_skip_cycles, 0u);
    }
    if (lc.check) lc.check(cpu);
  }
}

// A loop that only reads RAM jumps over the whole iterations that end before
// the next observable event (the VBlank), and changes no register; the
// iteration that reaches the VBlank runs for real and raises it. The horizon
// is counted from where the devices were last brought up to: however far the
// guest is ahead of them (the device lag), the skip stops short of the VBlank
// by at most one iteration, never passes it by the lag.
TEST_F(IdleSkip, PollingJumpsToTheLastIterationBeforeTheVBlankWhateverTheDeviceLag) {
  for (const uint32_t lag : {0u, 3000u, 12000u}) {
    SCOPED_TRACE(lag);
    TearDown();
    SetUp();
    kelvantor::test::place_guest_code(kCode, {kPollRam[0], kPollRam[1], kPollRam[2], kPollRam[3]});
    cpu.pc = kCode;
    // The VBlank well beyond the lag and the next service (at most 16384
    // cycles on): the guest runs `lag` cycles ahead of the devices.
    interrupts_set_cycles_since_vblank(0);
    psx_devices_mmio_sync();
    psx_advance_cycles(lag);
    ASSERT_EQ(psx_get_cycle_count() - psx_devices_synced_cycle(), lag);
    const CPUState before = cpu;
    const uint64_t raised = g_vblank_raise_count;
    for (int i = 0; i < 200 && g_idle_skip_count == 0; ++i) run(1);
    ASSERT_EQ(g_idle_skip_count, 1u);
    const uint32_t q = g_idle_skip_last_quantum;
    ASSERT_GT(q, 0u);
    EXPECT_EQ(g_idle_skip_cycles % q, 0u);
    // The skip's commit brought the devices up to the counter, short of the
    // VBlank by at most one iteration.
    EXPECT_EQ(psx_devices_synced_cycle(), psx_get_cycle_count());
    EXPECT_EQ(g_vblank_raise_count, raised) << "the skip passed the VBlank";
    EXPECT_GE(interrupts_cycles_to_vblank(), 1u);
    EXPECT_LE(interrupts_cycles_to_vblank(), q) << "the skip stopped more than an iteration short";
    for (int r = 1; r < 32; ++r) EXPECT_EQ(cpu.gpr[r], before.gpr[r]) << r;
    // The loop's own last iteration reaches the VBlank, at the instruction
    // that crosses it.
    for (int i = 0; i < 16 && g_vblank_raise_count == raised; ++i) run(1);
    EXPECT_EQ(g_vblank_raise_count, raised + 1);
    EXPECT_EQ(g_idle_skip_count, 1u);
    EXPECT_LT(interrupts_get_cycles_since_vblank(), q);
  }
}

TEST_F(IdleSkip, OffSuppressedOrInExceptionNothingIsSkipped) {
  kelvantor::test::place_guest_code(kCode, {kPollRam[0], kPollRam[1], kPollRam[2], kPollRam[3]});
  cpu.pc = kCode;
  g_idle_skip_enabled = 0;
  psx_irq_delivery_reset_env_cache_for_tests();
  run(200000);
  EXPECT_EQ(g_idle_skip_count, 0u);
  g_idle_skip_enabled = 1;
  psx_irq_delivery_reset_env_cache_for_tests();
  ++g_idle_note_suppress;
  run(200000);
  EXPECT_EQ(g_idle_skip_count, 0u);
  --g_idle_note_suppress;
  run(200000);
  EXPECT_GT(g_idle_skip_count, 0u);
}

TEST_F(IdleSkip, AuditedOnlyConsidersCounterSitesAlone) {
  kelvantor::test::place_guest_code(kCode, {kPollRam[0], kPollRam[1], kPollRam[2], kPollRam[3]});
  cpu.pc = kCode;
  psx_idle_skip_set_audited_only(1);
  run(300000);
  EXPECT_EQ(g_idle_skip_count, 0u);
  const uint32_t site = kCode;
  psx_idle_skip_set_store_counter_sites(&site, 1);
  run(300000);
  EXPECT_GT(g_idle_skip_count, 0u);
  psx_idle_skip_set_audited_only(0);
}

TEST_F(IdleSkip, CounterSiteListDropsExtrasAndNegativeCounts) {
  // Seventeen sites: the seventeenth is dropped, so a loop there is no
  // counter site and its store restarts the candidate.
  std::vector<uint32_t> sites(17);
  for (uint32_t i = 0; i < 17; ++i) sites[i] = 0x80200000u + 16 * i;
  sites[16] = kCode;
  counter_site(kCode);
  psx_idle_skip_set_store_counter_sites(sites.data(), 17);
  kelvantor::test::place_guest_code(kCode, {lw(T0, 0, A0), nop(), addiu(T0, T0, -1), sw(T0, 0, A0),
                                            bne(T0, 0, -5), nop(), beq(0, 0, -1), nop()});
  psx_host_write_word(kData, 100000);
  cpu.pc = kCode;
  run(100000, kCode + 24);
  EXPECT_EQ(g_idle_skip_count, 0u);
  psx_idle_skip_set_store_counter_sites(sites.data() + 1, 16);
  run(100000, kCode + 24);
  EXPECT_GT(g_idle_skip_count, 0u);
}

TEST_F(IdleSkip, StartUpTakesTheVariablesBeforeTheConfiguration) {
  struct Row {
    const char *skip_env, *ext_env;
    int config_skip, config_ext;
    int32_t skip, ext;
  };
  const Row rows[] = {
      {nullptr, nullptr, 1, 1, 1, 1}, {nullptr, nullptr, 0, 0, 0, 0}, {"1", "1", 0, 0, 1, 1},
      {"0", "0", 1, 1, 0, 0},         {"", "yes", 1, 1, 0, 0},        {"1x", nullptr, 0, 1, 1, 1},
  };
  for (const Row &r : rows) {
    if (r.skip_env) setenv("PSX_IDLE_SKIP", r.skip_env, 1); else unsetenv("PSX_IDLE_SKIP");
    if (r.ext_env) setenv("PSX_IDLE_SKIP_EXT", r.ext_env, 1); else unsetenv("PSX_IDLE_SKIP_EXT");
    const uint32_t sites[] = {kCode};
    psx_idle_skip_apply_config(r.config_skip, r.config_ext, sites, 1);
    psx_irq_delivery_reset_env_cache_for_tests();
    EXPECT_EQ(g_idle_skip_enabled, r.skip);
    EXPECT_EQ(g_idle_skip_ext, r.ext);
  }
  unsetenv("PSX_IDLE_SKIP");
  unsetenv("PSX_IDLE_SKIP_EXT");
  // The configured site, writer and tracker make a memory counter skippable.
  kelvantor::test::place_guest_code(kCode, {lw(T0, 0, A0), nop(), addiu(T0, T0, -1), sw(T0, 0, A0),
                                            bne(T0, 0, -5), nop(), beq(0, 0, -1), nop()});
  psx_host_write_word(kData, 100000);
  cpu.pc = kCode;
  run(2000000, kCode + 24);
  EXPECT_GT(g_idle_skip_count, 0u);
  EXPECT_EQ(psx_read_word_raw(kData), 0u);
}

}  // namespace
