// Function-entry trace: the arm table, the entry ring and its freeze rule,
// the dispatch tail, and the game-start latch with its ordered side effects.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "debug/debug_server.h"
#include "debug/fntrace.h"
#include "debug_test_machine.h"

namespace kelvantor::debugtest {
namespace {

std::vector<std::string> g_steps;
CPUState *g_capture_cpu = nullptr;

void note_hook() { g_steps.push_back("hook"); }
void note_baseline() { g_steps.push_back("baseline"); }
void note_entry() { g_steps.push_back("entry"); }
void note_pc_table() { g_steps.push_back("pc_table"); }
void note_cdrom() { g_steps.push_back("cdrom"); }
void note_capture(CPUState *cpu) {
  g_steps.push_back("capture");
  g_capture_cpu = cpu;
}

class Fntrace : public DebugMachine {
 protected:
  void SetUp() override {
    DebugMachine::SetUp();
    saved_ = fntrace_game_entry_steps_set(
        FntraceGameEntrySteps{note_baseline, note_entry, note_pc_table, note_cdrom, note_capture});
    g_fntrace_game_entry_hook = note_hook;
    g_steps.clear();
    g_capture_cpu = nullptr;
    fntrace_arm_clear();
    fntrace_clear();
    g_insn_log_frozen = 0;
    fntrace_set_game_range(0);
  }
  void TearDown() override {
    fntrace_game_entry_steps_set(saved_);
    g_fntrace_game_entry_hook = nullptr;
    fntrace_arm_clear();
    fntrace_clear();
    g_insn_log_frozen = 0;
    fntrace_set_game_range(0);
    DebugMachine::TearDown();
  }
  void dispatch(uint32_t target, uint32_t a0 = 0) {
    cpu.gpr[4] = a0;
    fntrace_record(&cpu, target);
  }
  std::vector<uint32_t> arm_table() const {
    std::vector<uint32_t> t;
    for (uint32_t i = 0; i < fntrace_arm_count(); ++i) t.push_back(fntrace_arm_get(i));
    return t;
  }

  FntraceGameEntrySteps saved_{};
};

const std::vector<std::string> kMarkOrder = {"hook", "baseline", "entry", "pc_table", "cdrom", "capture"};

TEST_F(Fntrace, LatchFiresOnceAtTheEntryPcWithItsSideEffectsInOrder) {
  fntrace_set_game_range(0x80010000u);
  EXPECT_EQ(fntrace_game_entry_phys(), 0x00010000u);
  dispatch(0xBFC00180u);
  dispatch(0x80010004u);
  EXPECT_EQ(fntrace_is_game_started(), 0);
  EXPECT_TRUE(g_steps.empty());

  // A KSEG1 alias of the entry is the same physical address.
  dispatch(0xA0010000u);
  EXPECT_EQ(fntrace_is_game_started(), 1);
  EXPECT_EQ(g_steps, kMarkOrder);
  EXPECT_EQ(g_capture_cpu, &cpu);

  dispatch(0x80010000u);
  fntrace_mark_game_started();
  EXPECT_EQ(g_steps.size(), kMarkOrder.size()) << "a second entry dispatch must add nothing";

  // A new game range re-opens the latch; the next entry dispatch fires again.
  fntrace_set_game_range(0x80020000u);
  EXPECT_EQ(fntrace_is_game_started(), 0);
  dispatch(0x80010000u);
  EXPECT_EQ(fntrace_is_game_started(), 0);
  dispatch(0x80020000u);
  EXPECT_EQ(fntrace_is_game_started(), 1);
  EXPECT_EQ(g_steps.size(), 2 * kMarkOrder.size());
}

TEST_F(Fntrace, LatchStaysClearWithoutAnEntryPcAndRestoreHasNoSideEffects) {
  dispatch(0x80010000u);
  fntrace_maybe_mark_game_started(&cpu, 0x80010000u);
  EXPECT_EQ(fntrace_is_game_started(), 0);

  fntrace_set_game_range(0x80010000u);
  EXPECT_EQ(fntrace_restore_game_started(5), 1);
  EXPECT_EQ(fntrace_is_game_started(), 1);
  EXPECT_TRUE(g_steps.empty());
  EXPECT_EQ(fntrace_restore_game_started(0), 0);
  EXPECT_EQ(fntrace_is_game_started(), 0);
  EXPECT_TRUE(g_steps.empty());

  // The direct marking runs the side effects once.
  fntrace_mark_game_started();
  fntrace_mark_game_started();
  EXPECT_EQ(g_steps, kMarkOrder);
}

TEST_F(Fntrace, ArmTableRules) {
  fntrace_arm(0x80010000);
  fntrace_arm(0x80010000);
  EXPECT_EQ(arm_table(), (std::vector<uint32_t>{0x80010000u}));
  for (uint32_t i = 1; i <= 40; ++i) fntrace_arm(static_cast<int>(0x80020000u + i * 4));
  ASSERT_EQ(fntrace_arm_count(), 32u) << "the 33rd distinct target is ignored";
  EXPECT_EQ(fntrace_arm_get(31), 0x80020000u + 31 * 4);
  EXPECT_EQ(fntrace_arm_get(32), 0u);

  // Record-all leaves the table as it was; 0 clears both.
  fntrace_arm(-1);
  EXPECT_EQ(fntrace_arm_count(), 32u);
  dispatch(0x80099990u);
  EXPECT_EQ(g_fntrace_seq, 1u);
  fntrace_arm(0);
  EXPECT_EQ(fntrace_arm_count(), 0u);
  dispatch(0x80099990u);
  EXPECT_EQ(g_fntrace_seq, 1u);
}

TEST_F(Fntrace, ArmFromEnvironmentTokens) {
  struct Case {
    const char *value;
    std::vector<uint32_t> table;
    bool all;
  };
  const Case cases[] = {
      {"", {}, false},
      {"0x80010000,0x80020000", {0x80010000u, 0x80020000u}, false},
      {" \t32;;0x20\n040", {32u}, false},  // 0x20 and octal 040 are the same target
      {"ALL", {}, true},
      {"allx 5", {5u}, false},
      {"0x100;0;0x200", {0x200u}, false},
      {"junk,0x1_0x30", {0x1u}, false},  // reading continues after the digits: "_0x30" is skipped
      {"0x1FFFFFFFF", {}, true},  // truncated to 0xFFFFFFFF, which acts as -1
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    fntrace_arm_clear();
    fntrace_clear();
    ::setenv("KV_TEST_FNTRACE_ARM", c.value, 1);
    fntrace_arm_from_env("KV_TEST_FNTRACE_ARM");
    EXPECT_EQ(arm_table(), c.table);
    dispatch(0x80777770u);
    EXPECT_EQ(g_fntrace_seq, c.all ? 1u : 0u);
  }
  ::unsetenv("KV_TEST_FNTRACE_ARM");
}

TEST_F(Fntrace, RingKeepsRegistersAndClearRestartsTheSequence) {
  fntrace_arm(static_cast<int>(0x80030000u));
  cpu.gpr[31] = 0x80010044u;
  cpu.gpr[29] = 0x801FFF00u;
  cpu.gpr[5] = 11;
  cpu.gpr[6] = 22;
  cpu.gpr[7] = 33;
  cpu.gpr[19] = 0x1234u;
  dispatch(0x80030004u);  // not armed
  dispatch(0x80030000u, 0xAB);
  ASSERT_EQ(g_fntrace_seq, 1u);
  const FnTraceEntry *e = fntrace_entry_at(0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->target, 0x80030000u);
  EXPECT_EQ(e->ra, 0x80010044u);
  EXPECT_EQ(e->sp, 0x801FFF00u);
  EXPECT_EQ(e->a0, 0xABu);
  EXPECT_EQ(e->a1, 11u);
  EXPECT_EQ(e->a2, 22u);
  EXPECT_EQ(e->a3, 33u);
  EXPECT_EQ(e->s3, 0x1234u);

  // The dispatch tail keeps every dispatch, armed or not.
  const uint64_t tail = g_disp_tail_seq;
  dispatch(0x80050000u);
  EXPECT_EQ(g_disp_tail_seq, tail + 1);
  EXPECT_EQ(g_disp_tail[tail % kDispTailSize].target, 0x80050000u);

  fntrace_clear();
  EXPECT_EQ(g_fntrace_seq, 0u);
  EXPECT_EQ(fntrace_entry_at(0)->target, 0x80030000u) << "storage stays, only the sequence restarts";
}

TEST_F(Fntrace, DispatchIntoTheLowest64BytesFreezesTheTraceAfterItself) {
  struct Case {
    uint32_t target;
    bool freezes;
  };
  const Case cases[] = {{0x00000000u, true}, {0x8000003Cu, true}, {0xA0000020u, true},
                        {0x80000040u, false}, {0x80010000u, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.target);
    g_insn_log_frozen = 0;
    fntrace_clear();
    fntrace_arm(-1);
    dispatch(c.target);
    EXPECT_EQ(g_insn_log_frozen, c.freezes ? 1 : 0);
    EXPECT_EQ(g_fntrace_seq, 1u) << "the freezing dispatch itself is recorded";
    dispatch(0x80020000u);
    EXPECT_EQ(g_fntrace_seq, c.freezes ? 1u : 2u);
  }
}

TEST_F(Fntrace, ArmCommandsAnswerAndRefuse) {
  EXPECT_EQ(run(R"({"id":1,"cmd":"fntrace_arm"})"), "{\"id\":1,\"ok\":false,\"error\":\"missing target\"}\n");
  EXPECT_EQ(run(R"({"id":2,"cmd":"fntrace_arm","target":"0x80010000"})"),
            "{\"id\":2,\"ok\":true,\"target\":\"0x80010000\",\"armed\":1}\n");
  EXPECT_EQ(run(R"({"id":3,"cmd":"fntrace_arm","target":"80020000"})"),
            "{\"id\":3,\"ok\":true,\"target\":\"0x80020000\",\"armed\":2}\n");
  EXPECT_EQ(run(R"({"id":4,"cmd":"fntrace_armed"})"),
            "{\"id\":4,\"ok\":true,\"count\":2,\"targets\":[\"0x80010000\",\"0x80020000\"]}\n");
  EXPECT_EQ(run(R"({"id":5,"cmd":"fntrace_arm","target":"0"})"), "{\"id\":5,\"ok\":true}\n");
  EXPECT_EQ(fntrace_arm_count(), 0u);
}

TEST_F(Fntrace, DumpWindows) {
  fntrace_arm(-1);
  for (uint32_t i = 0; i < 10; ++i) dispatch(0x80010000u + i * 0x10, i);
  struct Case {
    const char *args;
    const char *window;            // expected "seq_lo"/"seq_hi" members
    std::vector<unsigned> seqs;    // emitted sequence numbers in order
  };
  const Case cases[] = {
      {"", "\"seq_lo\":0,\"seq_hi\":0", {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}},
      {R"(,"count":3)", "\"seq_lo\":0,\"seq_hi\":0", {9, 8, 7}},
      {R"(,"count":0)", "\"seq_lo\":0,\"seq_hi\":0", {9}},
      {R"(,"seq_lo":"2","seq_hi":"5")", "\"seq_lo\":2,\"seq_hi\":5", {2, 3, 4}},
      {R"(,"seq_lo":"0x8","seq_hi":"0")", "\"seq_lo\":8,\"seq_hi\":10", {8, 9}},
      {R"(,"seq_lo":"7","seq_hi":"99")", "\"seq_lo\":7,\"seq_hi\":10", {7, 8, 9}},
      {R"(,"seq_lo":"6","seq_hi":"4")", "\"seq_lo\":4,\"seq_hi\":4", {}},
      {R"(,"target_lo":"0x80010020","target_hi":"0x80010050")", "\"seq_lo\":0,\"seq_hi\":0", {4, 3, 2}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args);
    const std::string reply = run(std::string(R"({"id":7,"cmd":"fntrace_dump")") + c.args + "}");
    EXPECT_NE(reply.find("\"total\":10,\"available\":10,"), std::string::npos) << reply;
    EXPECT_NE(reply.find(c.window), std::string::npos) << reply;
    std::string seqs;
    for (size_t at = reply.find("{\"seq\":"); at != std::string::npos; at = reply.find("{\"seq\":", at + 1))
      seqs += reply.substr(at + 7, reply.find(',', at) - at - 7) + " ";
    std::string want;
    for (unsigned q : c.seqs) want += std::to_string(q) + " ";
    EXPECT_EQ(seqs, want);
    EXPECT_NE(reply.find("\"emitted\":" + std::to_string(c.seqs.size()) + "}\n"), std::string::npos) << reply;
  }
  // One record in full.
  const std::string one = run(R"({"id":8,"cmd":"fntrace_dump","count":1})");
  EXPECT_NE(one.find("{\"seq\":9,\"target\":\"0x80010090\",\"ra\":\"0x00000000\",\"a0\":\"0x00000009\","),
            std::string::npos)
      << one;
  run(R"({"id":9,"cmd":"fntrace_clear"})");
  EXPECT_NE(run(R"({"id":10,"cmd":"fntrace_dump"})").find("\"total\":0,\"available\":0,"), std::string::npos);
}

TEST(FntraceMemory, RingIsNotAllocatedUntilArmed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::unsetenv("PSX_FNTRACE_ALL");
        CPUState c{};
        int bad = fntrace_ring_allocated();
        for (uint32_t i = 0; i < 1000; ++i) fntrace_record(&c, 0x80010000u + i * 4);
        bad |= fntrace_ring_allocated() << 1;
        fntrace_arm(static_cast<int>(0x80010000u));
        if (!fntrace_ring_allocated()) bad |= 4;
        std::_Exit(bad);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kelvantor::debugtest

namespace kelvantor::debugtest {
namespace {

TEST_F(Fntrace, SnapshotSectionCarriesTheLatch) {
  fntrace_set_game_range(0x80010000u);
  ASSERT_EQ(fntrace_snapshot_bytes(), 4u);
  uint8_t clear[4], set[4];
  fntrace_snapshot_write(clear);
  dispatch(0x80010000u);
  ASSERT_EQ(fntrace_is_game_started(), 1);
  fntrace_snapshot_write(set);
  EXPECT_EQ(set[0], 1);
  EXPECT_EQ(clear[0], 0);

  // Restoring "clear" clears the latch and runs nothing.
  g_steps.clear();
  ASSERT_EQ(fntrace_snapshot_read(clear, 4), 1);
  EXPECT_EQ(fntrace_is_game_started(), 0);
  EXPECT_TRUE(g_steps.empty());
  // Restoring "started" over a clear latch loads the PC table only.
  ASSERT_EQ(fntrace_snapshot_read(set, 4), 1);
  EXPECT_EQ(fntrace_is_game_started(), 1);
  EXPECT_EQ(g_steps, (std::vector<std::string>{"pc_table"}));
  // Over a set latch nothing runs; a later entry dispatch adds nothing.
  ASSERT_EQ(fntrace_snapshot_read(set, 4), 1);
  dispatch(0x80010000u);
  EXPECT_EQ(g_steps, (std::vector<std::string>{"pc_table"}));

  // Refused sections change nothing.
  const struct {
    std::vector<uint8_t> bytes;
  } bad[] = {{{2, 0, 0, 0}}, {{0, 1, 0, 0}}, {{0, 0, 0}}, {{0, 0, 0, 0, 0}}, {{0, 0, 0, 1}}};
  for (const auto &row : bad) {
    EXPECT_EQ(fntrace_snapshot_read(row.bytes.data(), static_cast<int>(row.bytes.size())), 0);
    EXPECT_EQ(fntrace_is_game_started(), 1);
  }
  EXPECT_EQ(fntrace_snapshot_read(nullptr, 4), 0);
}

}  // namespace
}  // namespace kelvantor::debugtest
