// The session loop's checks (the stop PC, the halt and park loops, the
// instruction budget, the game-start latch, the end of a memory region) are
// made once per straight run on the block path and in front of every
// instruction on the one-instruction path. Each case runs both ways from the
// same start: the run must end at the same PC after the same steps and guest
// cycles, and the latch must fire at the same PC and cycle.
#include <cstdint>
#include <string>
#include <vector>

#include "app/session_backend.h"
#include "core/cycles.h"
#include "core/dirty_ram.h"
#include "core/icache.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/trace_hooks.h"
#include "debug/fntrace.h"
#include "interp_fixture.h"

namespace {

using namespace core_test;
using namespace mips;

constexpr uint32_t T0 = 8;
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint32_t kSrInterruptsOn = 0x401u;  // IEc and the interrupt controller's mask bit

struct Latch {
  bool fired = false;
  uint32_t pc = 0;
  uint64_t cycle = 0;
};
Latch g_latch;

void note_latch(CPUState *cpu) {
  g_latch.fired = true;
  g_latch.pc = cpu->pc;
  g_latch.cycle = psx_get_cycle_count();
}

// `n` register-only words, none of which transfers control.
std::vector<uint32_t> straight(int n) { return std::vector<uint32_t>(n, addiu(T0, T0, 1)); }

std::vector<uint32_t> operator+(std::vector<uint32_t> a, const std::vector<uint32_t> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::vector<uint32_t> kHaltLoop = {beq(0, 0, -1), nop()};

struct LoopCase {
  const char *name;
  uint32_t at;  // where the code is placed and the run starts
  std::vector<uint32_t> words;
  uint32_t sr;
  uint32_t stop;          // byte offset from `at`, or kNone
  uint64_t budget;        // 0: the session's unbounded run
  uint32_t entry;         // the game's entry PC, or kNone
  uint32_t end;           // byte offset from `at` where the run must end
  uint32_t latch_offset;  // byte offset where the latch fires, or kNone
};

struct Outcome {
  uint32_t pc = 0;
  uint64_t cycles = 0;
  uint64_t budget_left = 0;
  uint32_t t0 = 0;
  Latch latch;
};

class SessionLoopChecks : public InterpTest {
 protected:
  void SetUp() override {
    InterpTest::SetUp();
    saved_steps_ = fntrace_game_entry_steps_set(FntraceGameEntrySteps{nullptr, nullptr, nullptr, nullptr, note_latch});
    i_stat = 0;
    i_mask = 0;
  }
  void TearDown() override {
    fntrace_set_game_range(0);
    fntrace_game_entry_steps_set(saved_steps_);
    g_interp_one_instruction_path = 0;
    InterpTest::TearDown();
  }

  Outcome run(const LoopCase &c, int one_instruction) {
    uint32_t a = c.at;
    for (uint32_t w : c.words) psx_host_write_word(a, w), a += 4;
    dirty_ram_mark_executable_range(c.at & 0x1FFFFFFFu, a - c.at);
    // Both runs start cold: the instruction cache and the CPU as the fixture
    // makes them.
    psx_icache_reset();
    kelvantor::test::prepare_guest_cpu(cpu);
    cpu.pc = c.at;
    cpu.gpr[T0] = 0;
    cpu.cop0[12] = c.sr;
    g_latch = Latch{};
    fntrace_set_game_range(c.entry == kNone ? 0 : c.entry);
    g_interp_one_instruction_path = one_instruction;
    uint64_t budget = c.budget;
    const uint64_t before = psx_get_cycle_count();
    interpret_guest_until(&cpu, c.stop == kNone ? 0 : c.at + c.stop, c.budget ? &budget : nullptr,
                          session_guest_halted);
    g_interp_one_instruction_path = 0;
    Outcome o;
    o.pc = cpu.pc;
    o.cycles = psx_get_cycle_count() - before;
    o.budget_left = budget;
    o.t0 = cpu.gpr[T0];
    o.latch = g_latch;
    if (o.latch.fired) o.latch.cycle -= before;  // counted from the run's start, as the run's cycles
    return o;
  }

  FntraceGameEntrySteps saved_steps_{};
};

constexpr uint32_t kAt = 0x80100000u;
// The last words of a 512 KiB region of RAM: a straight run crosses a line
// where the loop looks again at the memory the PC is in.
constexpr uint32_t kNearLine = 0x8017FFF0u;

std::vector<LoopCase> loop_cases() {
  return {
      // A halt loop (a branch to itself with interrupts off) reached by a
      // straight run stops the run in front of it.
      {"StraightIntoAHaltLoop", kAt, straight(5) + kHaltLoop, 0, kNone, 0, kNone, 20, kNone},
      {"JumpIntoAHaltLoop", kAt, std::vector<uint32_t>{j(kAt + 16), nop()} + straight(2) + kHaltLoop, 0, kNone, 0,
       kNone, 16, kNone},
      // With interrupts on the same loop only spins: the budget ends it.
      {"SpinWithInterruptsOnUntilTheBudgetEnds", kAt, straight(3) + kHaltLoop, kSrInterruptsOn, kNone, 41, kNone, 12,
       kNone},
      {"StopPcInsideAStraightRun", kAt, straight(8) + kHaltLoop, 0, 12, 0, kNone, 12, kNone},
      {"BudgetEndsInsideAStraightRun", kAt, straight(20) + kHaltLoop, 0, kNone, 7, kNone, 28, kNone},
      {"BudgetEndsOnTheHaltLoop", kAt, straight(4) + kHaltLoop, 0, kNone, 4, kNone, 16, kNone},
      // The latch fires at the entry however the run reaches it, under any
      // segment's name for the same memory.
      {"GameEntryInsideAStraightRun", kAt, straight(8) + kHaltLoop, 0, kNone, 0, kAt + 20, 32, 20},
      {"GameEntryReachedByAJump", kAt, std::vector<uint32_t>{j(kAt + 24), nop()} + straight(6) + kHaltLoop, 0, kNone,
       0, kAt + 24, 32, 24},
      {"GameEntryNamedByItsUncachedAlias", kAt, straight(8) + kHaltLoop, 0, kNone, 0, (kAt + 8) | 0x20000000u, 32, 8},
      {"GameEntryAtTheRunsFirstPc", kAt, straight(3) + kHaltLoop, 0, kNone, 0, kAt, 12, 0},
      {"GameEntryNeverReached", kAt, straight(3) + kHaltLoop, 0, kNone, 0, kAt + 0x1000, 12, kNone},
      {"GameEntryBeyondTheStopPc", kAt, straight(8) + kHaltLoop, 0, 8, 0, kAt + 16, 8, kNone},
      {"StraightRunAcrossARegionLine", kNearLine, straight(10) + kHaltLoop, 0, kNone, 0, kNearLine + 24, 40, 24},
  };
}

class SessionLoopCase : public SessionLoopChecks, public ::testing::WithParamInterface<LoopCase> {};

TEST_P(SessionLoopCase, BlockPathEndsAndLatchesWhereEveryInstructionIsChecked) {
  const LoopCase &c = GetParam();
  const Outcome reference = run(c, 1);
  const Outcome block = run(c, 0);
  // Where the run must end, by the program's own shape.
  EXPECT_EQ(reference.pc, c.at + c.end);
  EXPECT_EQ(reference.latch.fired, c.latch_offset != kNone);
  if (c.latch_offset != kNone) EXPECT_EQ(reference.latch.pc, c.at + c.latch_offset);
  EXPECT_GT(reference.cycles, 0u);

  EXPECT_EQ(block.pc, reference.pc);
  EXPECT_EQ(block.cycles, reference.cycles);
  EXPECT_EQ(block.budget_left, reference.budget_left);
  EXPECT_EQ(block.t0, reference.t0);
  EXPECT_EQ(block.latch.fired, reference.latch.fired);
  EXPECT_EQ(block.latch.pc, reference.latch.pc);
  EXPECT_EQ(block.latch.cycle, reference.latch.cycle);
}

INSTANTIATE_TEST_SUITE_P(Cases, SessionLoopCase, ::testing::ValuesIn(loop_cases()),
                         [](const ::testing::TestParamInfo<LoopCase> &i) { return std::string(i.param.name); });

// The latch's watch follows every change of the latch: it names the entry
// while the game has not started, and nothing otherwise.
TEST_F(SessionLoopChecks, TheLatchWatchFollowsTheLatch) {
  fntrace_set_game_range(0x80010000u);
  EXPECT_EQ(g_psx_game_start_watch, 0x00010000u);
  fntrace_maybe_mark_game_started(&cpu, 0xA0010000u);
  EXPECT_TRUE(g_latch.fired);
  EXPECT_EQ(g_psx_game_start_watch, 0u);
  fntrace_restore_game_started(0);
  EXPECT_EQ(g_psx_game_start_watch, 0x00010000u);
  fntrace_restore_game_started(1);
  EXPECT_EQ(g_psx_game_start_watch, 0u);
  fntrace_reset_game_started();
  EXPECT_EQ(g_psx_game_start_watch, 0x00010000u);
  fntrace_set_game_range(0);
  EXPECT_EQ(g_psx_game_start_watch, 0u);
}

}  // namespace
