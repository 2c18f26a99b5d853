// Lockstep verification: the trace hooks, the shadow record/replay pairing,
// block and function lockstep against hand-assembled guest code (the
// "compiled run" is made by the test through the hooked bus), and the
// divergence JSON writers at every buffer size.
#include "core/lockstep.h"

#include <cstring>
#include <memory>
#include <string>

#include "core/frame_counter.h"
#include "interp_fixture.h"

namespace core_test {
namespace {

using namespace mips;

class LockstepTest : public InterpTest {
 protected:
  void SetUp() override {
    InterpTest::SetUp();
    ls_reset_for_tests();
    s_frame_count = 150;
  }
  void TearDown() override {
    ls_reset_for_tests();
    s_frame_count = 0;
    InterpTest::TearDown();
  }
  static std::string block_json() {
    char buf[4096];
    ls_get_diverge_json(buf, sizeof buf);
    return buf;
  }
  static std::string func_json() {
    char buf[8192];
    ls_get_func_json(buf, sizeof buf);
    return buf;
  }
};

TEST_F(LockstepTest, ReplayAnswersLoadsAndComparesStores) {
  struct Row {
    const char *name;
    bool read;         // replayed access is a read (else a write)
    uint32_t address;  // replayed address
    uint32_t value;    // replayed store value
    uint32_t answer;   // value the read returns
    int kind;          // first mismatch kind, 0 none
    uint32_t expected, actual;
    uint32_t index;  // replay index afterwards
  };
  const Row rows[] = {
      {"same read", true, 0x80001000u, 0, 0x1234u, 0, 0, 0, 1},
      {"read of another address", true, 0x80001004u, 0, 0, 1, 0x80001004u, 0x80001000u, 0},
      {"store, other value", false, 0x80001000u, 7, 0, 3, 7, 0x1234u, 1},
      {"store, other address", false, 0x80001008u, 0x1234u, 0, 2, 0x80001008u, 0x80001000u, 0},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    ls_reset_for_tests();
    ASSERT_EQ(ls_shadow_record_begin(), 1);
    ls_read_hook(0x80001000u, 4, 0x1234u);
    ls_write_hook(0x80001000u, 4, 0x1234u);
    uint32_t n = 0;
    int exc = 1;
    ASSERT_EQ(ls_shadow_record_end(&n, &exc), 1);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(exc, 0);
    // Reorder the replay so the row's access meets entry 0 or 1.
    ASSERT_EQ(ls_shadow_replay_begin(), 1);
    if (!r.read) ls_read_hook(0x80001000u, 4, 0);
    if (r.read) EXPECT_EQ(ls_read_hook(r.address, 4, 0xDEADu), r.answer);
    else ls_write_hook(r.address, 4, r.value);
    uint32_t idx = 0, pc = 0, addr = 0, exp = 0, act = 0;
    int kind = -1;
    EXPECT_EQ(ls_shadow_replay_end(&idx, &kind, &pc, &addr, &exp, &act), 0);  // never the whole trace
    EXPECT_EQ(kind, r.kind);
    EXPECT_EQ(idx, r.index + (r.read ? 0u : 1u));
    if (r.kind) {
      EXPECT_EQ(exp, r.expected);
      EXPECT_EQ(act, r.actual);
      EXPECT_EQ(addr, r.address);
    }
  }
}

TEST_F(LockstepTest, ShadowPairingRefusesAndChangesNothing) {
  EXPECT_EQ(ls_shadow_record_end(nullptr, nullptr), 0);  // not the owner
  EXPECT_EQ(ls_shadow_replay_end(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(ls_shadow_record_begin(), 1);
  EXPECT_EQ(ls_shadow_record_begin(), 0);  // owner exists
  EXPECT_EQ(ls_shadow_replay_begin(), 0);
  EXPECT_EQ(g_ls_mode, 1);
  ls_read_hook(0x80002000u, 2, 5);
  ls_note_exception_entry();
  int exc = 0;
  EXPECT_EQ(ls_shadow_record_end(nullptr, &exc), 1);
  EXPECT_EQ(exc, 1);
  ASSERT_EQ(ls_shadow_replay_begin(), 1);
  EXPECT_EQ(g_ls_replay_active, 1);
  EXPECT_EQ(ls_read_hook(0x80002000u, 2, 0), 5u);
  EXPECT_EQ(ls_read_hook(0x80002000u, 2, 0), 0u);  // past the end
  EXPECT_EQ(ls_shadow_replay_end(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(g_ls_mode, 0);
  EXPECT_EQ(g_ls_replay_active, 0);

  // An unreplayable recording refuses its replay.
  ASSERT_EQ(ls_shadow_record_begin(), 1);
  ls_shadow_record_unreplayable();
  EXPECT_EQ(ls_shadow_record_end(nullptr, nullptr), 0);
  EXPECT_EQ(ls_shadow_replay_begin(), 0);
  EXPECT_EQ(g_ls_mode, 0);

  ls_suppress_end();
  EXPECT_EQ(g_ls_suppress_record, 0);
  ls_suppress_begin();
  ls_suppress_begin();
  ls_suppress_end();
  EXPECT_EQ(g_ls_suppress_record, 1);
}

TEST_F(LockstepTest, TraceOverflowAtTheCap) {
  ASSERT_EQ(ls_shadow_record_begin(), 1);
  for (uint32_t i = 0; i < 65536; ++i) ls_read_hook(0x80000000u + 4 * (i & 0xFF), 4, i);
  EXPECT_EQ(ls_trace_overflowed(), 0);
  ls_write_hook(0x80000000u, 4, 1);  // the 65,537th access
  EXPECT_EQ(ls_trace_overflowed(), 1);
  uint32_t n = 0;
  EXPECT_EQ(ls_shadow_record_end(&n, nullptr), 0);
  EXPECT_EQ(n, 65536u);
  EXPECT_EQ(ls_trace_entries()[65535].value, 65535u);
  EXPECT_EQ(ls_shadow_replay_begin(), 0);
}

TEST_F(LockstepTest, HookedBusRecordsOnlyOutsideSuppression) {
  const uint32_t a = kData;
  psx_write_word(a, 0x55u);
  ASSERT_EQ(ls_shadow_record_begin(), 1);
  EXPECT_EQ(psx_read_word(a), 0x55u);
  ls_suppress_begin();
  psx_write_word(a + 4, 9);
  ls_suppress_end();
  psx_write_byte(a + 8, 0x7);
  ASSERT_EQ(ls_shadow_record_end(nullptr, nullptr), 1);
  ASSERT_EQ(ls_trace_count(), 2u);
  EXPECT_EQ(ls_trace_entries()[0].kind, 0);
  EXPECT_EQ(ls_trace_entries()[1].kind, 1);
  EXPECT_EQ(ls_trace_entries()[1].size, 1);
  // A replay performs no store.
  ASSERT_EQ(ls_shadow_replay_begin(), 1);
  EXPECT_EQ(psx_read_word(a), 0x55u);
  psx_write_byte(a + 8, 0x9);
  EXPECT_EQ(ls_shadow_replay_end(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);  // value differs
  EXPECT_EQ(psx_read_byte(a + 8), 0x7u);
}

// Block: lw t0,0(a0); nop; addiu t0,t0,1; sw t0,0(a0); j next; nop.
class BlockLockstep : public LockstepTest {
 protected:
  static constexpr uint32_t kNext = kCode + 0x100;
  void SetUp() override {
    LockstepTest::SetUp();
    code({lw(8, 0, 4), nop(), addiu(8, 8, 1), sw(8, 0, 4), j(kNext), nop()});
    cpu.gpr[4] = kData;
    psx_write_word(kData, 41);
  }
  // The "compiled" run of the block, storing value+delta.
  void compiled_run(uint32_t delta) {
    ls_at_leader(kCode, &cpu);
    const uint32_t v = psx_read_word(cpu.gpr[4]);
    cpu.gpr[8] = v + delta;
    psx_write_word(cpu.gpr[4], v + delta);
    ls_at_leader(kNext, &cpu);
  }
};

TEST_F(BlockLockstep, WrongStoreIsFoundWithPcAndBothValues) {
  ls_set_window(100, 200);
  compiled_run(2);
  const std::string j = block_json();
  EXPECT_NE(j.find("\"found\":1,\"kind\":\"write-val\",\"frame\":150"), std::string::npos) << j;
  EXPECT_NE(j.find("\"pc\":\"0x8010000C\""), std::string::npos) << j;
  EXPECT_NE(j.find("\"interp_expected\":\"0x0000002A\",\"compiled_actual\":\"0x0000002B\""), std::string::npos) << j;
  EXPECT_NE(j.find("\"trace\":[\"R4:80120000=00000029\",\"W4:80120000=0000002B\"]}"), std::string::npos) << j;
  // The replay changed no memory; the compiled run's store stands.
  EXPECT_EQ(psx_read_word(kData), 43u);
}

TEST_F(BlockLockstep, CorrectBlockCountsChecksAndWindowEdges) {
  struct Row {
    const char *name;
    uint32_t lo, hi;
    int record_only;
    uint64_t frame;
    const char *expect;
  };
  const Row rows[] = {
      {"inside the window", 100, 200, 0, 150, "\"found\":0,\"kind\":\"none\""},
      {"record only", 100, 200, 1, 150, "\"found\":0"},
      {"frame after the window", 100, 200, 0, 201, "\"blocks_checked\":0"},
      {"window off", 0, 0, 0, 150, "\"blocks_checked\":0"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    ls_reset_for_tests();
    psx_write_word(kData, 41);
    s_frame_count = r.frame;
    ls_set_window(r.lo, r.hi);
    ls_set_record_only(r.record_only);
    compiled_run(1);
    const std::string j = block_json();
    EXPECT_NE(j.find(r.expect), std::string::npos) << j;
    if (r.frame == 150 && r.hi) EXPECT_NE(j.find("\"blocks_checked\":1"), std::string::npos) << j;
  }
  // A leader outside the window stops a running recording.
  ls_reset_for_tests();
  ls_set_window(100, 200);
  s_frame_count = 150;
  ls_at_leader(kCode, &cpu);
  EXPECT_EQ(g_ls_mode, 1);
  s_frame_count = 201;
  ls_at_leader(kNext, &cpu);
  EXPECT_EQ(g_ls_mode, 0);
}

TEST_F(BlockLockstep, ReadOfAnotherAddressAndExhaustedTrace) {
  ls_set_window(100, 200);
  ls_at_leader(kCode, &cpu);
  psx_read_word(kData + 4);  // compiled code read elsewhere
  ls_at_leader(kNext, &cpu);
  std::string j = block_json();
  EXPECT_NE(j.find("\"kind\":\"read-addr\""), std::string::npos) << j;
  EXPECT_NE(j.find("\"interp_expected\":\"0x80120000\",\"compiled_actual\":\"0x80120004\""), std::string::npos) << j;

  ls_reset_for_tests();
  ls_set_window(100, 200);
  ls_at_leader(kCode, &cpu);  // no access recorded at all
  ls_at_leader(kNext, &cpu);
  j = block_json();
  EXPECT_NE(j.find("\"kind\":\"trace-exhausted\""), std::string::npos) << j;
  // After the first divergence block lockstep stays stopped.
  ls_at_leader(kCode, &cpu);
  EXPECT_EQ(g_ls_mode, 0);
}

// Function: lw t0,0(a0); nop; addiu v0,t0,5; jr ra; nop.
class FuncLockstep : public LockstepTest {
 protected:
  static constexpr uint32_t kRa = kCode + 0x200;
  void SetUp() override {
    LockstepTest::SetUp();
    code({lw(8, 0, 4), nop(), addiu(2, 8, 5), jr(31), nop()});
    cpu.gpr[4] = kData;
    cpu.gpr[31] = kRa;
    psx_write_word(kData, 10);
    ls_func_set_window(100, 200);
  }
  void compiled_run(int extra_loads, uint32_t v0_delta, int mult_hi = 0) {
    ls_func_enter(kCode, 1);
    ls_at_leader(kCode, &cpu);
    const uint32_t v = psx_read_word(kData);
    for (int i = 0; i < extra_loads; ++i) psx_read_word(kData + 4);
    cpu.gpr[8] = v;
    cpu.gpr[2] = v + 5 + v0_delta;
    cpu.hi += mult_hi;
    cpu.pc = 0;
    ls_func_exit(kCode, &cpu, 1);
  }
};

TEST_F(FuncLockstep, OutcomesOfAReplayedFunction) {
  struct Row {
    const char *name;
    int extra_loads;
    uint32_t v0_delta;
    int hi_delta;
    const char *expect;
  };
  const Row rows[] = {
      {"equal", 0, 0, 0, "\"found\":0,\"kind\":\"none\""},
      {"one extra load", 1, 0, 0, "\"found\":1,\"kind\":\"trace-leftover\""},
      {"register", 0, 1, 0, "\"kind\":\"gpr\""},
      {"hi", 0, 0, 1, "\"kind\":\"hi\""},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    ls_reset_for_tests();
    ls_func_set_window(100, 200);
    cpu.hi = 0;
    compiled_run(r.extra_loads, r.v0_delta, r.hi_delta);
    const std::string j = func_json();
    EXPECT_NE(j.find(r.expect), std::string::npos) << j;
    EXPECT_NE(j.find("\"segments_checked\":1"), std::string::npos) << j;
    if (r.v0_delta) {
      EXPECT_NE(j.find("\"reg\":2"), std::string::npos) << j;
      EXPECT_NE(j.find("\"interp_expected\":\"0x0000000F\",\"compiled_actual\":\"0x00000010\""), std::string::npos)
          << j;
    }
    if (r.extra_loads) EXPECT_NE(j.find("\"trace_ops\":2,\"replay_ops\":1"), std::string::npos) << j;
  }
}

TEST_F(FuncLockstep, SkipsAreCounted) {
  // Another exit PC is a conflict; an exit without a recording is unhandled;
  // an interrupt seen skips; a frame outside the window is "disabled".
  ls_func_enter(kCode, 1);
  ls_func_exit(kCode + 4, &cpu, 1);
  ls_func_enter(kCode, 1);
  ls_func_exit(kCode, &cpu, 1);
  ls_func_enter(kCode, 1);
  ls_at_leader(kCode, &cpu);
  ls_note_exception_entry();
  ls_func_exit(kCode, &cpu, 1);
  s_frame_count = 300;
  ls_func_enter(kCode, 1);
  ls_func_enter(kCode, 0);  // flag off: nothing at all
  const std::string j = func_json();
  EXPECT_NE(j.find("\"segments_checked\":0,\"skipped_irq\":1,\"skipped_overflow\":0,\"skipped_unhandled\":1,"
                   "\"skipped_conflict\":1,\"skipped_disabled\":1"),
            std::string::npos)
      << j;
  EXPECT_EQ(g_ls_mode, 0);
}

// Every buffer size: nothing written past the end, the text NUL-terminated
// inside the buffer and a prefix of what a large buffer receives, and the
// answer the full length.
void sweep(int (*writer)(char *, int)) {
  std::string full(16384, '\0');
  const int n = writer(full.data(), int(full.size()));
  ASSERT_GT(n, 0);
  ASSERT_EQ(size_t(n), std::strlen(full.c_str()));
  full.resize(size_t(n));
  for (int size = 0; size <= n + 2; ++size) {
    std::unique_ptr<char[]> b(new char[size_t(size) + 1]);
    b[size_t(size)] = '\x5A';
    const int r = writer(b.get(), size);
    ASSERT_EQ(b[size_t(size)], '\x5A') << size;
    if (size == 0) continue;
    const size_t len = std::strlen(b.get());
    ASSERT_LT(len, size_t(size));
    ASSERT_EQ(len, std::min<size_t>(size_t(r), size_t(size - 1))) << size;
    if (r == n) ASSERT_EQ(full.compare(0, len, b.get()), 0) << size;
  }
}

TEST_F(BlockLockstep, JsonWritersAreBoundedAtEverySize) {
  ls_set_window(100, 200);
  compiled_run(2);
  sweep(ls_get_diverge_json);
  sweep(ls_get_func_json);
}

}  // namespace
}  // namespace core_test
