// The shortened step the interpreter takes for register-only ALU words and
// compare branches (every optional hook off, no load waiting in the delay
// slot) against the full step: both must leave the same registers, load
// shadows and pending-load bookkeeping, cycle count, next PC, step result and
// execution evidence.
#include <cstring>
#include <random>
#include <vector>

#include "interp_fixture.h"

using namespace core_test;
using namespace mips;

namespace {

class InterpFastPath : public InterpTest {
 protected:
  // A random machine state around the load-shadow model, no load in the
  // delay slot.
  void randomise(std::mt19937 &rng) {
    for (int r = 1; r < 32; ++r) cpu.gpr[r] = rng();
    // Values that hit the shift, sign and overflow edges.
    cpu.gpr[1] = 0x80000000u;
    cpu.gpr[2] = 0x7FFFFFFFu;
    cpu.gpr[3] = 0xFFFFFFFFu;
    for (uint8_t &s : cpu.load_shadow) s = static_cast<uint8_t>(rng() % 4);
    cpu.shadow_reg = static_cast<uint8_t>(rng() % 40);
    cpu.pending_load_reg = static_cast<uint8_t>(rng() % 34);
    cpu.pending_load_delay = rng() % 5;
    cpu.last_load_reg = static_cast<uint8_t>(rng() % 33);
    cpu.load_delay_reg = 0;
    cpu.hi = rng();
    cpu.lo = rng();
  }
  static bool executed(uint32_t pc) {
    const uint32_t word = (pc & 0x1FFFFFFFu) >> 2;
    return g_dirty_ram_exec_pc_bitmap && ((g_dirty_ram_exec_pc_bitmap[word >> 5] >> (word & 31)) & 1);
  }
};

TEST_F(InterpFastPath, RegisterOnlyWordsLeaveWhatTheFullStepLeaves) {
  std::mt19937 rng(20261214);
  std::vector<uint32_t> words;
  for (uint32_t fn : {0x00u, 0x02u, 0x03u, 0x04u, 0x06u, 0x07u, 0x20u, 0x21u, 0x22u, 0x23u, 0x24u, 0x25u, 0x26u,
                      0x27u, 0x2Au, 0x2Bu})
    for (int k = 0; k < 12; ++k) words.push_back(r_type(rng() % 32, rng() % 32, rng() % 32, rng() % 32, fn));
  for (uint32_t op = 0x08; op <= 0x0F; ++op)
    for (int k = 0; k < 12; ++k) words.push_back(i_type(op, rng() % 32, rng() % 32, static_cast<int16_t>(rng())));
  // Compare branches, taken and not (registers 1-3 hold fixed values; the
  // delay slots hold NOPs).
  for (uint32_t op = 0x04; op <= 0x07; ++op)
    for (uint32_t rs : {0u, 1u, 2u, 3u})
      for (uint32_t rt : {0u, 1u, 3u}) words.push_back(i_type(op, rs, rt, static_cast<int16_t>(rng() % 64) - 32));
  // Register 0 as the destination and as every source.
  words.push_back(addu(0, 5, 6));
  words.push_back(i_type(0x09, 0, 0, -1));
  words.push_back(r_type(0, 0, 7, 4, 0x00));
  words.push_back(i_type(0x0F, 0, 8, 0x1234));

  // Every optional hook off, then the instruction cache model on (emptied
  // before each step: both PCs sit at the same place of their cache lines,
  // so both miss alike). Each step gets fresh PCs (the evidence must be new)
  // whose delay slots are NOPs of fresh RAM.
  uint32_t pc = 0x80140000u;
  for (int cache_model : {0, 1})
  for (uint32_t w : words) {
    SCOPED_TRACE(testing::Message() << std::hex << "word 0x" << w << " cache model " << cache_model);
    randomise(rng);
    const CPUState start = cpu;
    const uint32_t pc_full = pc, pc_short = pc + 16;
    pc += 32;
    ASSERT_FALSE(executed(pc_full) || executed(pc_short));
    ASSERT_EQ(fetch_word(pc_full + 4) | fetch_word(pc_short + 4), 0u);
    psx_icache_reset();
    g_psx_icache_active = cache_model;

    // The full step, as the boundary-hooked entry runs it.
    uint32_t next_full = 0;
    const uint64_t c0 = psx_get_cycle_count();
    const int res_full = exec_one_fetched_inner(&cpu, pc_full, w, &next_full, w);
    const uint64_t cycles_full = psx_get_cycle_count() - c0;
    CPUState full = cpu;

    // The step the block loop takes with every hook off.
    cpu = start;
    psx_icache_reset();
    g_psx_icache_active = cache_model;
    uint32_t next_short = 0;
    const uint64_t c1 = psx_get_cycle_count();
    const int res_short = exec_one_fetched_context(&cpu, pc_short, w, &next_short, 0, 0, 0);
    const uint64_t cycles_short = psx_get_cycle_count() - c1;

    const bool is_branch = (w >> 26) >= 0x04 && (w >> 26) <= 0x07;
    EXPECT_EQ(res_short, res_full);
    EXPECT_EQ(res_short, is_branch ? 1 : 0);
    EXPECT_EQ(next_full, pc_full + 4);
    EXPECT_EQ(next_short, pc_short + 4);
    EXPECT_EQ(cycles_short, cycles_full);
    EXPECT_TRUE(executed(pc_full));
    EXPECT_TRUE(executed(pc_short));
    if (cache_model) {
      EXPECT_EQ(g_psx_icache_tv[(pc_short >> 2) & 0x3FF], pc_short) << "the look-up filled the line";
    }
    if (is_branch) {
      EXPECT_EQ(full.pc - pc_full, cpu.pc - pc_short) << "the same target or fall-through";
      EXPECT_TRUE(executed(pc_full + 4) && executed(pc_short + 4)) << "the delay slot ran";
    }
    full.pc = cpu.pc;
    for (int r = 0; r < 32; ++r) EXPECT_EQ(cpu.gpr[r], full.gpr[r]) << "r" << r;
    EXPECT_EQ(0, std::memcmp(cpu.load_shadow, full.load_shadow, sizeof cpu.load_shadow));
    EXPECT_EQ(cpu.shadow_reg, full.shadow_reg);
    EXPECT_EQ(cpu.last_load_reg, full.last_load_reg);
    EXPECT_EQ(cpu.pending_load_reg, full.pending_load_reg);
    EXPECT_EQ(0, std::memcmp(&cpu, &full, sizeof cpu)) << "the rest of the CPU state";
  }
}

}  // namespace
