// Guest cycles of interpreted snippets under the bus and CPU latency model:
// timed loads and their shadow, I/O waits, multiply/divide readiness, and the
// switches that turn the models off.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "interp_fixture.h"

namespace core_test {
namespace {

using namespace mips;

struct Snippet {
  const char *what;
  std::vector<uint32_t> code;
  uint32_t r4;
  uint32_t r5;
  uint64_t cycles;
};

class Latency : public InterpTest {
 protected:
  void SetUp() override {
    InterpTest::SetUp();
    g_psx_icache_active = 0;  // fetches cost nothing here; the cache has its own table
  }
  void TearDown() override {
    for (const char *v : {"PSX_LOAD_DELAY", "PSX_MMIO_WAIT", "PSX_POLL_PROOF", "PSX_ICACHE"}) unsetenv(v);
    psx_latency_reset_env_cache_for_tests();
    psx_icache_reset_env_cache_for_tests();
    InterpTest::TearDown();
  }
  uint64_t run(const Snippet &s) {
    uint32_t a = kCode;
    for (uint32_t w : s.code) {
      psx_host_write_word(a, w);
      a += 4;
    }
    dirty_ram_mark_executable_range(kCode & 0x1FFFFFFFu, a - kCode);
    cpu.pc = kCode;
    cpu.gpr[4] = s.r4;
    cpu.gpr[5] = s.r5;
    cpu.gpr[6] = 3;
    return cycles_of(static_cast<int>(s.code.size()));
  }
  void expect_table(const std::vector<Snippet> &table) {
    for (const auto &s : table) {
      kelvantor::test::prepare_guest_cpu(cpu);
      EXPECT_EQ(run(s), s.cycles) << s.what;
    }
  }
};

constexpr uint32_t kRam = 0x80120000u;
constexpr uint32_t kScratch = 0x1F800000u;
constexpr uint32_t kSpu = 0x1F801C00u;
constexpr uint32_t kCd = 0x1F801800u;
constexpr uint32_t kIrq = 0x1F801070u;

TEST_F(Latency, LoadsAndTheirShadow) {
  expect_table({
      {"four plain instructions", {nop(), nop(), nop(), nop()}, kRam, 0, 4},
      {"RAM word load with no load pending: 1 + 7", {lw(5, 0, 4)}, kRam, 0, 8},
      {"its shadow of 5 hides the five instructions after the next", {lw(5, 0, 4), nop(), nop(), nop(), nop(), nop(), nop()}, kRam, 0, 9},
      {"the seventh instruction is charged again", {lw(5, 0, 4), nop(), nop(), nop(), nop(), nop(), nop(), nop()}, kRam, 0, 10},
      {"a load right after a load: 1 + 5", {lw(5, 0, 4), lw(7, 4, 4), nop()}, kRam, 0, 15},
      {"reading the loaded register ends its shadow", {lw(5, 0, 4), addu(7, 5, 0), addu(8, 5, 0), nop()}, kRam, 0, 10},
      {"scratchpad: only the instruction, no shadow", {lw(5, 0, 4), nop(), nop()}, kScratch, 0, 3},
      {"byte load from RAM through the timed path", {lbu(5, 0, 4)}, kRam, 0, 8},
      {"SPU word: 1 + 36 + 2 before, 2 after", {lw(5, 0, 4)}, kSpu, 0, 41},
      {"SPU halfword: 16 + 2 + 2 before", {lhu(5, 0, 4)}, kSpu, 0, 21},
      {"CD-ROM byte: 6 per byte", {lbu(5, 0, 4)}, kCd, 0, 11},
      {"interrupt controller word: 1", {lw(5, 0, 4)}, kIrq, 0, 6},
  });
}

TEST_F(Latency, MultiplyAndDivideReadiness) {
  const uint32_t m = mult(5, 6), mflo7 = mflo(7);
  std::vector<uint32_t> wait11(13, nop()), wait12(14, nop());
  wait11.front() = mult(5, 6);
  wait11.back() = mflo7;
  wait12.front() = mult(5, 6);
  wait12.back() = mflo7;
  expect_table({
      {"operand 0x7FF: 7", {m, mflo7}, 0, 0x7FFu, 8},
      {"operand 0x800: 10", {m, mflo7}, 0, 0x800u, 11},
      {"operand 0xFFFFF: 10", {m, mflo7}, 0, 0xFFFFFu, 11},
      {"operand 0x100000: 14", {m, mflo7}, 0, 0x100000u, 15},
      {"operand -1 is measured by its complement", {m, mflo7}, 0, 0xFFFFFFFFu, 8},
      {"unsigned -1 is large", {multu(5, 6), mflo7}, 0, 0xFFFFFFFFu, 15},
      {"divide: 37", {mips::div(5, 6), mflo7}, 0, 100, 38},
      {"eleven instructions between: two cycles of wait", wait11, 0, 0x100000u, 15},
      {"ready one cycle after the read: no wait", wait12, 0, 0x100000u, 14},
      {"MTLO does not wait", {m, i_type(0, 5, 0, 0x13)}, 0, 0x100000u, 2},
  });
}

TEST_F(Latency, SwitchesTurnTheModelOff) {
  setenv("PSX_LOAD_DELAY", "0", 1);
  psx_latency_reset_env_cache_for_tests();
  expect_table({
      {"untimed RAM load", {lw(5, 0, 4), nop()}, kRam, 0, 1},
      {"untimed SPU load", {lw(5, 0, 4), nop()}, kSpu, 0, 1},
      {"untimed byte load", {lbu(5, 0, 4), lw(7, 0, 4), nop()}, kRam, 0, 1},
  });
  setenv("PSX_LOAD_DELAY", "1", 1);
  setenv("PSX_MMIO_WAIT", "0", 1);
  psx_latency_reset_env_cache_for_tests();
  expect_table({
      {"SPU word without the MMIO wait: 0 + 2 before, 2 after", {lw(5, 0, 4)}, kSpu, 0, 5},
      {"RAM keeps its cost", {lw(5, 0, 4)}, kRam, 0, 8},
  });
  setenv("PSX_POLL_PROOF", "3", 1);
  psx_latency_reset_env_cache_for_tests();
  expect_table({
      {"poll proof adds to slow RAM loads", {lbu(5, 0, 4)}, kRam, 0, 11},
      {"the fast word path adds none", {lw(5, 0, 4)}, kRam, 0, 8},
      {"and I/O loads none", {lw(5, 0, 4)}, kIrq, 0, 5},
  });
}

TEST_F(Latency, MultiplyLatencyBoundaries) {
  struct {
    uint32_t x;
    uint32_t u, s;
  } cases[] = {{0, 7, 7},          {0x7FF, 7, 7},      {0x800, 10, 10},      {0xFFFFF, 10, 10},
               {0x100000, 14, 14}, {0xFFFFFFFFu, 14, 7}, {0xFFFFF800u, 14, 7}, {0xFFFFF7FFu, 14, 10},
               {0x80000000u, 14, 14}};
  for (const auto &c : cases) {
    EXPECT_EQ(psx_mult_latency_u(c.x), c.u) << std::hex << c.x;
    EXPECT_EQ(psx_mult_latency_s(static_cast<int32_t>(c.x)), c.s) << std::hex << c.x;
  }
}

TEST_F(Latency, TimingOnlyLoadChargesEverythingAtOnce) {
  kelvantor::test::prepare_guest_cpu(cpu);
  const uint64_t t0 = psx_get_cycle_count();
  EXPECT_EQ(psx_cyc_load_word_timing_only(&cpu, kSpu, 5, 0), 0u);
  EXPECT_EQ(psx_get_cycle_count() - t0, 1u + 38u + 2u);
  EXPECT_EQ(cpu.pending_load_reg, 5u);
  EXPECT_EQ(cpu.pending_load_delay, 38u);
}

}  // namespace
}  // namespace core_test
