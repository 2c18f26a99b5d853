// Precise execution slices: the block bounds, the gate, the slice's exits,
// the diagnostics file and the interpreter checkpoint section.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/gte_latency.h"
#include "core/precise_slice.h"
#include "interp_fixture.h"
#include "support/temp_path.h"

namespace precise_slice_test {
namespace {

using namespace core_test;
using namespace mips;

constexpr uint32_t T0 = 8, T1 = 9, T2 = 10;

class PreciseSlice : public InterpTest {
 protected:
  void SetUp() override {
    InterpTest::SetUp();
    unsetenv("PSX_PRECISE_ALWAYS");
    unsetenv("PSX_PRECISE_MARGIN");
    psx_precise_slice_reset_for_tests();
    g_psx_precise_slice = 1;
    i_mask = 0;
  }
  void TearDown() override {
    g_psx_precise_slice = 0;
    unsetenv("PSX_PRECISE_ALWAYS");
    unsetenv("PSX_PRECISE_MARGIN");
    psx_precise_slice_reset_for_tests();
    InterpTest::TearDown();
  }
  // `n` straight words (ADDIU t0 += 1) at kCode, then J kCode + 0x1000.
  void straight_block(uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) kelvantor::test::place_guest_code(kCode + 4 * i, {addiu(T0, T0, 1)});
    kelvantor::test::place_guest_code(kCode + 4 * n, {j(kCode + 0x1000), nop()});
    kelvantor::test::place_guest_code(kCode + 0x1000, {beq(0, 0, -1), nop()});
  }
};

TEST_F(PreciseSlice, BlockBoundTable) {
  straight_block(100);
  kelvantor::test::place_guest_code(0x801FFF00u, {nop()});
  struct Row {
    const char *what;
    uint32_t pc, count, deadline, load_cost;
    uint64_t gte_wait, muldiv_wait;
    uint32_t expect;
  };
  const Row rows[] = {
      {"fits the quick bound", kCode, 100, 13000, 40, 0, 0, 12800},
      {"exact bound", kCode, 100, 10000, 40, 0, 0, 800},
      {"exact bound with waits", kCode, 100, 10000, 40, 30, 12, 842},
      {"ends past 0x200000", 0x801FFF00u, 100, 100, 40, 0, 0, 0xFFFFFFFFu},
      {"too many words", kCode, 0x80001, 100, 40, 0, 0, 0xFFFFFFFFu},
      {"zero words", kCode, 0, 1, 40, 0, 0, 0},
  };
  for (const Row &r : rows) {
    const uint64_t now = psx_get_cycle_count();
    cpu.gte_ready_cycle = r.gte_wait ? now + r.gte_wait : 0;
    cpu.muldiv_ready_cycle = r.muldiv_wait ? now + r.muldiv_wait : 0;
    EXPECT_EQ(source_cpu_block_bound_ex(&cpu, r.pc, r.count, r.deadline, r.load_cost), r.expect) << r.what;
  }
  cpu.gte_ready_cycle = cpu.muldiv_ready_cycle = 0;
}

TEST_F(PreciseSlice, BlockFactsCountLoadsLatenciesAndGteReads) {
  const uint32_t words[] = {lw(T0, 0, T1), lb(T0, 0, T1), lwr(T0, 0, T1), mult(T0, T1), divu(T0, T1),
                            0xC8000000u /* LWC2 */, 0x48040000u /* MFC2 r4 */, 0x4A000000u | 0x01 /* RTPS */,
                            sw(T0, 0, T1)};
  for (uint32_t i = 0; i < 9; ++i) kelvantor::test::place_guest_code(kCode + 4 * i, {words[i]});
  SourceCpuBlockFacts f{};
  const uint64_t uncached = g_source_cpu_facts_uncached;
  source_cpu_block_facts(kCode, 9, &f);
  EXPECT_EQ(g_source_cpu_facts_uncached, uncached + 1);
  EXPECT_EQ(f.loads, 4u);
  EXPECT_EQ(f.extra_cycles, 37u * 2 + psx_gte_cmd_latency(0x4A000001u));
  EXPECT_EQ(f.gte_value_delay, 1u);
  EXPECT_EQ(source_cpu_block_gte_value_delay(kCode, 9), 1);
  EXPECT_EQ(source_cpu_block_gte_value_delay(kCode, 6), 0);
  EXPECT_EQ(source_cpu_block_gte_value_delay(kCode, 0), 0);
  EXPECT_EQ(source_cpu_block_gte_value_delay(0x801FFFF0u, 8), 1);
  // Exact bound: 8 per word, the load cost per load, the latencies.
  EXPECT_EQ(source_cpu_block_bound_ex(&cpu, kCode, 9, 1, 40), 8u * 9 + 40 * 4 + f.extra_cycles);
  // The facts bound: cache state unknown counts 7 per word.
  g_psx_icache_active = -1;
  EXPECT_EQ(source_cpu_block_bound_facts(&cpu, kCode, 9, 40, &f), 9u + 40 * 4 + f.extra_cycles + 7 * 9);
  g_psx_icache_active = 0;
  EXPECT_EQ(source_cpu_block_bound_facts(&cpu, kCode, 9, 40, &f), 9u + 40 * 4 + f.extra_cycles);
}

TEST_F(PreciseSlice, GateRunsNativelyWhenTheBlockFitsAndPreciselyWhenAnEventFallsInside) {
  straight_block(100);
  cpu.gpr[T0] = 0;
  // Nothing due: the block runs natively.
  EXPECT_EQ(psx_slice_block_impl(&cpu, kCode, 102, 0), 0);
  EXPECT_EQ(g_slice_probe_pc, kCode);
  EXPECT_EQ(g_slice_probe_bound, 102u);
  EXPECT_EQ(g_slice_fired, 0u);
  EXPECT_EQ(cpu.gpr[T0], 0u);
  // A device event 60 cycles away falls inside the block.
  fakes().timers.events = {fakes().timers.time + 60};
  psx_devices_recompute_deadline();
  EXPECT_EQ(psx_slice_block_impl(&cpu, kCode, 102, 0), 1);
  EXPECT_LE(g_slice_probe_deadline, 60u);
  EXPECT_EQ(g_slice_fired, 1u);
  EXPECT_EQ(cpu.gpr[T0], 100u);
  EXPECT_EQ(cpu.pc, kCode + 0x1000);
  EXPECT_EQ(g_slice_exit_reason, 1u);
  EXPECT_EQ(g_slice_exit_iter, 101u);  // the jump runs its delay slot
  EXPECT_EQ(g_slice_last_first_pc, kCode);
  // Slices off, in a slice already, or in exception handling: never.
  fakes().timers.events = {fakes().timers.time + 60};
  g_psx_precise_slice = 0;
  EXPECT_EQ(psx_slice_block_impl(&cpu, kCode, 102, 1), 0);
  g_psx_precise_slice = 1;
  g_precise_mode = 1;
  EXPECT_EQ(psx_slice_block_impl(&cpu, kCode, 102, 1), 0);
  g_precise_mode = 0;
}

TEST_F(PreciseSlice, SettingsAreReadOnceAtTheFirstQuery) {
  straight_block(10);
  struct Row {
    const char *margin;
    uint32_t bound;
  };
  const Row rows[] = {{"-5", 12}, {"", 12}, {"abc", 12}, {"0", 12}, {"30", 42}};
  for (const Row &r : rows) {
    setenv("PSX_PRECISE_MARGIN", r.margin, 1);
    psx_precise_slice_reset_for_tests();
    psx_slice_block_impl(&cpu, kCode, 12, 0);
    EXPECT_EQ(g_slice_probe_bound, r.bound) << r.margin;
  }
  // Read once: a changed variable is not seen again.
  setenv("PSX_PRECISE_MARGIN", "7", 1);
  psx_slice_block_impl(&cpu, kCode, 12, 0);
  EXPECT_EQ(g_slice_probe_bound, 42u);
  // PSX_PRECISE_ALWAYS runs every block precisely.
  setenv("PSX_PRECISE_ALWAYS", "1", 1);
  psx_precise_slice_reset_for_tests();
  cpu.gpr[T0] = 0;
  EXPECT_EQ(psx_slice_block_impl(&cpu, kCode, 12, 0), 1);
  EXPECT_EQ(cpu.gpr[T0], 10u);
}

TEST_F(PreciseSlice, ARefusedFirstWordEndsTheSliceWithReasonTwo) {
  kelvantor::test::place_guest_code(kCode, {0xFC000000u, nop()});
  EXPECT_EQ(psx_slice_block_impl(&cpu, kCode, 2, 1), 1);
  EXPECT_EQ(g_slice_exit_reason, 2u);
  EXPECT_EQ(g_slice_exit_iter, 0u);
  EXPECT_EQ(g_slice_exit_pc, kCode);
  EXPECT_EQ(cpu.pc, kCode);
  EXPECT_EQ(g_precise_mode, 0);
}

TEST_F(PreciseSlice, DiagnosticsFile) {
  straight_block(4);
  psx_slice_block_impl(&cpu, kCode, 6, 1);
  std::string dir_text = kelvantor::test::temp_path("kv_slice_diag_XXXXXX");
  char *dir = dir_text.data();
  ASSERT_NE(mkdtemp(dir), nullptr);
  psx_slice_diag_write(dir);
  const std::string path = std::string(dir) + "/slice-diag.json";
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  std::remove(path.c_str());
  rmdir(dir);
  const char *members[] = {"\"schema\": \"psx-slice-diag-v2\"",
                           "\"scope\": \"composed counters; legacy phase/deadline histograms not collected\"",
                           "\"precise_slice_enabled\": 1", "\"slices_fired\": 1", "\"slice_irqs\": ",
                           "\"interpreted_instructions\": ", "\"last_gate\": {", "\"pc\": 2148532224",
                           "\"deadline\": ", "\"bound\": 6", "\"cycle\": ", "\"last_exit\": {",
                           "\"reason\": 1", "\"iterations\": 5", "\"block_facts_cache\": {", "\"hits\": 0",
                           "\"fills\": 0", "\"uncached\": "};
  size_t at = 0;
  for (const char *m : members) {
    const size_t found = text.find(m, at);
    ASSERT_NE(found, std::string::npos) << m << "\n" << text;
    at = found;
  }
  EXPECT_EQ(text.substr(0, 4), "{\n  ");
  // A folder that cannot be written is silently skipped; so is a path too long.
  psx_slice_diag_write("/nonexistent/kv/folder");
  psx_slice_diag_write(std::string(5000, 'a').c_str());
}

std::vector<uint8_t> section(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> b;
  for (uint32_t w : words)
    for (int k = 0; k < 4; ++k) b.push_back(uint8_t(w >> (8 * k)));
  return b;
}

TEST_F(PreciseSlice, CheckpointSectionRefusals) {
  struct Row {
    const char *what;
    std::vector<uint8_t> bytes;
    bool ok;
  };
  const Row rows[] = {
      {"inactive, empty", section({0, 0, 0, 0, 0, 0, 0, 0, 0}), true},
      {"active in a slot", section({1, 0x80010004u, 1, 0x80010100u, 1, 0, 0, 0, 0}), true},
      {"parked load armed", section({1, 0x80010004u, 0, 0, 0, 5, 0xDEAD, 1, 1}), true},
      {"inactive with a pc", section({0, 0x80010004u, 0, 0, 0, 0, 0, 0, 0}), false},
      {"inactive with a slot flag", section({0, 0, 1, 0, 0, 0, 0, 0, 0}), false},
      {"inactive with a next pc", section({0, 0, 0, 0x80010000u, 0, 0, 0, 0, 0}), false},
      {"active flag 2", section({2, 0x80010004u, 0, 0, 0, 0, 0, 0, 0}), false},
      {"slot flag 2", section({1, 0x80010004u, 2, 0, 0, 0, 0, 0, 0}), false},
      {"taken flag 2", section({1, 0x80010004u, 1, 0, 2, 0, 0, 0, 0}), false},
      {"misaligned pc", section({1, 0x80010006u, 0, 0, 0, 0, 0, 0, 0}), false},
      {"misaligned next pc", section({1, 0x80010004u, 1, 0x80010101u, 1, 0, 0, 0, 0}), false},
      {"register 32", section({1, 0x80010004u, 0, 0, 0, 32, 0, 0, 1}), false},
      {"age without arming", section({1, 0x80010004u, 0, 0, 0, 5, 0, 1, 0}), false},
      {"age 2", section({1, 0x80010004u, 0, 0, 0, 5, 0, 2, 1}), false},
      {"armed 2", section({1, 0x80010004u, 0, 0, 0, 5, 0, 0, 2}), false},
      {"35 bytes", std::vector<uint8_t>(35), false},
      {"37 bytes", std::vector<uint8_t>(37), false},
  };
  for (const Row &r : rows) {
    EXPECT_EQ(dirty_ram_checkpoint_validate(r.bytes.data(), uint32_t(r.bytes.size())), r.ok ? 1 : 0) << r.what;
    if (!r.ok) {
      EXPECT_EQ(dirty_ram_checkpoint_read(r.bytes.data(), uint32_t(r.bytes.size())), 0) << r.what;
      EXPECT_EQ(dirty_ram_checkpoint_resume_pending(), 0) << r.what;
    }
  }
  EXPECT_EQ(dirty_ram_checkpoint_validate(nullptr, 36), 0);
  dirty_ram_ld_delay_discard();
}

// A snapshot taken while the boundary hook of a taken branch's delay slot
// runs: restored, the slot runs and execution goes on at the branch target.
TEST_F(PreciseSlice, CheckpointInATakenBranchSlotResumesThereAndGoesOnAtTheTarget) {
  const uint32_t branch = kCode, slot = kCode + 4, target = kCode + 0x100;
  kelvantor::test::place_guest_code(branch, {bne(T0, 0, 0x3F), addiu(T1, T1, 1), addiu(T2, T2, 1), beq(0, 0, -1),
                                             nop()});
  kelvantor::test::place_guest_code(target, {addiu(T2, T2, 5), j(kCode + 0x200), nop()});
  kelvantor::test::place_guest_code(kCode + 0x200, {beq(0, 0, -1), nop()});
  dirty_ram_checkpoint_enter(slot, 1, target, 1);
  EXPECT_EQ(dirty_ram_checkpoint_pc(0x12345678u), slot);
  uint8_t buf[36];
  dirty_ram_checkpoint_write(buf);
  dirty_ram_checkpoint_leave();
  EXPECT_EQ(dirty_ram_checkpoint_pc(0x12345678u), 0x12345678u);
  EXPECT_EQ(dirty_ram_checkpoint_resume_pending(), 0);

  ASSERT_EQ(dirty_ram_checkpoint_read(buf, 36), 1);
  EXPECT_EQ(dirty_ram_checkpoint_resume_pending(), 1);
  cpu.pc = slot;
  cpu.gpr[T1] = 10;
  cpu.gpr[T2] = 0;
  dirty_ram_checkpoint_resume(&cpu);
  EXPECT_EQ(dirty_ram_checkpoint_resume_pending(), 0);
  EXPECT_EQ(cpu.gpr[T1], 11u);  // the slot ran once
  EXPECT_EQ(cpu.gpr[T2], 5u);   // the target ran; the word after the slot did not
  EXPECT_EQ(cpu.pc, kCode + 0x200);
  EXPECT_EQ(g_slice_exit_reason, 1u);
  // Nothing waits any more: a resume does nothing.
  dirty_ram_checkpoint_resume(&cpu);
  EXPECT_EQ(cpu.pc, kCode + 0x200);
}

}  // namespace

}  // namespace precise_slice_test
