// Instruction cache model: refill costs, held words, isolated-cache stores,
// the interpreter's fetch costs, lockstep shadow copies and the snapshot
// section.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "core/lockstep.h"
#include "devices/source_gpu_runtime.h"
#include "interp_fixture.h"

namespace core_test {
namespace {

using namespace mips;

class ICache : public InterpTest {
 protected:
  void TearDown() override {
    unsetenv("PSX_ICACHE");
    psx_icache_reset_env_cache_for_tests();
    InterpTest::TearDown();
  }
  uint64_t fetch_cost(uint32_t pc) {
    const uint64_t t0 = psx_get_cycle_count();
    psx_icache_fetch_miss(&cpu, pc);
    return psx_get_cycle_count() - t0;
  }
  static uint32_t slot(uint32_t a) { return (a >> 2) & 0x3FF; }
};

TEST_F(ICache, RefillCostsAndValidWords) {
  EXPECT_EQ(fetch_cost(0x80010000u), 7u);
  for (uint32_t j = 0; j < 4; ++j) EXPECT_EQ(g_psx_icache_tv[slot(0x80010000u) + j], 0x80010000u + 4 * j);
  EXPECT_EQ(fetch_cost(0x80010004u), 0u);

  EXPECT_EQ(fetch_cost(0x8002000Cu), 4u) << "refill from the last word only";
  for (uint32_t j = 0; j < 3; ++j) EXPECT_NE(g_psx_icache_tv[slot(0x80020000u) + j], 0x80020000u + 4 * j);
  EXPECT_EQ(fetch_cost(0x80020000u), 7u);

  const uint32_t tag_before = g_psx_icache_tv[slot(0xBFC00000u)];
  EXPECT_EQ(fetch_cost(0xBFC00000u), 4u) << "uncached fetch";
  EXPECT_EQ(fetch_cost(0xBFC00000u), 4u);
  EXPECT_EQ(g_psx_icache_tv[slot(0xBFC00000u)], tag_before) << "uncached fetches change no tag";
  EXPECT_EQ(fetch_cost(0x9FC00000u), 7u) << "the same ROM word through KSEG0 is cached";
  EXPECT_EQ(g_psx_icache_held[slot(0x9FC00000u)], 0) << "ROM words are never held";
}

TEST_F(ICache, FillHoldsTheRamWordsAtRefillTime) {
  psx_host_write_word(0x80030010u, 0x11111111u);
  psx_host_write_word(0x80030014u, 0x22222222u);
  fetch_cost(0x80030010u);
  EXPECT_EQ(g_psx_icache_data[slot(0x80030010u)], 0x11111111u);
  EXPECT_EQ(g_psx_icache_held[slot(0x80030014u)], 1);
  psx_host_write_word(0x80030010u, 0x33333333u);
  EXPECT_EQ(fetch_cost(0x80030010u), 0u) << "a store does not invalidate the line";
  EXPECT_EQ(g_psx_icache_data[slot(0x80030010u)], 0x11111111u) << "the stale word stays";
}

TEST_F(ICache, IsolatedStores) {
  struct Case {
    uint32_t ctrl;
    uint32_t value;
    uint32_t valid_mask;  // words of the line left valid
  } cases[] = {
      {0x804, 0, 0x0},   // tag test mode, all invalid
      {0x804, 5, 0x5},   // words 0 and 2 valid
      {0x801, 0xF, 0x0}, // any other isolated store invalidates
      {0x800, 0, 0xF},   // bits 0-2 clear: nothing
      {0x004, 0, 0xF},   // code cache disabled: nothing
  };
  for (const auto &c : cases) {
    psx_icache_reset();
    fetch_cost(0x80010000u);
    psx_icache_isc_store(c.ctrl, 0x80010000u, c.value);
    uint32_t valid = 0;
    for (uint32_t j = 0; j < 4; ++j)
      if (g_psx_icache_tv[slot(0x80010000u) + j] == 0x80010000u + 4 * j) valid |= 1u << j;
    EXPECT_EQ(valid, c.valid_mask) << std::hex << c.ctrl << " " << c.value;
  }
  psx_icache_reset();
  fetch_cost(0x80010000u);
  psx_icache_isolated_store(0x80010008u, 0x804);
  EXPECT_EQ(g_psx_icache_tv[slot(0x80010000u)], 2u);
  EXPECT_EQ(fetch_cost(0x80010000u), 7u);
}

TEST_F(ICache, GuestInvalidatesThroughTheIsolatedCache) {
  psx_host_write_word(0x80010000u, 0xAAAA5555u);
  fetch_cost(0x80010000u);
  memory_set_cache_ctrl(0x801);
  cpu.cop0[12] = 0x10000;  // isolate the cache
  psx_write_word(0x80010004u, 0x1234u);
  cpu.cop0[12] = 0;
  memory_set_cache_ctrl(0);
  for (uint32_t j = 0; j < 4; ++j) EXPECT_NE(g_psx_icache_tv[slot(0x80010000u) + j], 0x80010000u + 4 * j);
  uint32_t w = 0;
  ASSERT_TRUE(psx_peek_word(0x80010000u, &w));
  EXPECT_EQ(w, 0xAAAA5555u) << "the isolated store does not reach RAM";
  ASSERT_TRUE(psx_peek_word(0x80010004u, &w));
  EXPECT_EQ(w, 0u);
}

TEST_F(ICache, SwitchedOffCostsNothingAndIgnoresIsolatedStores) {
  setenv("PSX_ICACHE", "0", 1);
  psx_icache_reset_env_cache_for_tests();
  psx_icache_reset();
  EXPECT_EQ(psx_icache_enabled(), 0);
  EXPECT_EQ(fetch_cost(0x80010000u), 0u);
  EXPECT_EQ(fetch_cost(0xBFC00000u), 0u);
  psx_icache_isc_store(0x804, 0x80010000u, 0xF);
  EXPECT_EQ(g_psx_icache_tv[slot(0x80010000u)], 1u);
}

TEST_F(ICache, InterpretedFetchesPayTheRefill) {
  code({nop(), nop(), nop(), nop(), nop(), nop()});
  EXPECT_EQ(cycles_of(4), 7u + 4u) << "one line: one refill";
  EXPECT_EQ(cycles_of(1), 7u + 1u) << "the next line";
  cpu.pc = kCode;
  EXPECT_EQ(cycles_of(4), 4u) << "the line is cached now";
  cpu.pc = kCode + 0x100C;
  EXPECT_EQ(cycles_of(1), 4u + 1u);
}

TEST_F(ICache, LockstepReplayRunsOnTheRecordedContents) {
  fetch_cost(0x80010000u);
  ASSERT_EQ(psx_icache_shadow_record_begin(), 1);
  EXPECT_EQ(psx_icache_shadow_record_begin(), 0);
  fetch_cost(0x80020000u);  // live contents move on
  ASSERT_EQ(psx_icache_shadow_replay_begin(), 1);
  EXPECT_NE(g_psx_icache_tv[slot(0x80020000u)], 0x80020000u) << "recorded contents";
  EXPECT_EQ(g_psx_icache_tv[slot(0x80010000u)], 0x80010000u);
  psx_icache_shadow_replay_end();
  EXPECT_EQ(g_psx_icache_tv[slot(0x80020000u)], 0x80020000u) << "live contents back";
  psx_icache_shadow_abort();
  EXPECT_EQ(psx_icache_shadow_replay_begin(), 0);
}

TEST_F(ICache, SnapshotSection) {
  ASSERT_EQ(psx_icache_snapshot_bytes(), 9216u);
  psx_host_write_word(0x80040000u, 0xCAFEF00Du);
  fetch_cost(0x80040000u);
  std::vector<uint8_t> snap(9216);
  psx_icache_snapshot_write(snap.data());

  psx_icache_reset();
  ASSERT_EQ(psx_icache_snapshot_read(snap.data(), 9216), 1);
  EXPECT_EQ(g_psx_icache_tv[slot(0x80040000u)], 0x80040000u);
  EXPECT_EQ(g_psx_icache_data[slot(0x80040000u)], 0xCAFEF00Du);

  // Refusals change nothing.
  std::vector<uint8_t> bad = snap;
  bad[8192 + 5] = 2;
  psx_icache_reset();
  EXPECT_EQ(psx_icache_snapshot_validate(bad.data(), 9216), 0);
  EXPECT_EQ(psx_icache_snapshot_read(bad.data(), 9216), 0);
  EXPECT_EQ(psx_icache_snapshot_read(snap.data(), 9215), 0);
  EXPECT_EQ(psx_icache_snapshot_read(nullptr, 9216), 0);
  EXPECT_EQ(g_psx_icache_tv[slot(0x80040000u)], 1u);

  // The older tags-only form rebuilds data from RAM.
  psx_host_write_word(0x80040000u, 0x12345678u);
  ASSERT_EQ(psx_icache_snapshot_read(snap.data(), 4096), 1);
  EXPECT_EQ(g_psx_icache_data[slot(0x80040000u)], 0x12345678u);
  EXPECT_EQ(g_psx_icache_held[slot(0x80040000u)], 1);
  EXPECT_EQ(g_psx_icache_held[slot(0x80040100u)], 0);
}

TEST_F(ICache, StepBoundaryCallbackSeesExactCycles) {
  static std::vector<std::pair<uint32_t, uint64_t>> seen;
  seen.clear();
  g_psx_cpu_step_boundary_callback = [](CPUState *, uint32_t pc, uint64_t cycle) { seen.emplace_back(pc, cycle); };
  g_psx_icache_active = 0;
  code({nop(), nop()});
  const uint64_t t0 = psx_get_cycle_count();
  step(2);
  g_psx_cpu_step_boundary_callback = nullptr;
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], std::make_pair(kCode, t0));
  EXPECT_EQ(seen[1], std::make_pair(kCode + 4, t0 + 1));
}

}  // namespace
}  // namespace core_test
