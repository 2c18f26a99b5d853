// Parity trace, device trace and publish ring: recording laws, freezing,
// watched-word writes and reads, and the dump commands.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "core/memory.h"
#include "debug/boot_state_replace.h"
#include "debug/debug_server.h"
#include "debug/parity_trace.h"
#include "debug_test_machine.h"

namespace kelvantor::debugtest {
namespace {

using json = nlohmann::json;

// A reader over a tiny fake guest: kernel word 0x108 points at 0x100, which
// holds the current thread.
struct FakeGuest {
  uint32_t current = 0x0000E35C;
  uint32_t words[8] = {};
};
FakeGuest g_fake;
uint32_t fake_reader(CPUState *, uint32_t address) {
  if (address == 0x108) return 0x100;
  if (address == 0x100) return g_fake.current;
  if (address >= 0x80010000u && address < 0x80010020u) return g_fake.words[(address - 0x80010000u) / 4];
  return address ^ 0x5A5A0000u;
}

class ParityTrace : public DebugMachine {
 protected:
  void SetUp() override {
    DebugMachine::SetUp();
    g_fake = FakeGuest{};
    parity_trace_config(0, 0, 136, 0, nullptr, 0);
    parity_trace_reset();
    parity_trace_arm(1);
  }
  void TearDown() override {
    parity_trace_arm(0);
    parity_trace_config(0, 0, 136, 0, nullptr, 0);
    parity_trace_reset();
    device_trace_arm(0);
    device_trace_reset();
    DebugMachine::TearDown();
  }
  static void dispatch(uint32_t pc) { parity_trace_record(0, pc, 0x80001000u, 0x801FFF00u, pc, fake_reader, nullptr); }
  static json cmd(const std::string &line) { return json::parse(run(line)); }
};

TEST_F(ParityTrace, WatchedThreadFiltersDispatchesAndZeroRecordsEvery) {
  const uint32_t watch[] = {0x80010000u};
  parity_trace_config(0x0000E35Cu, 0, 136, 4, watch, 1);
  dispatch(0x80020000u);
  g_fake.current = 0x0000E400u;
  dispatch(0x80020004u);
  EXPECT_EQ(parity_trace_total(), 1u);
  parity_trace_config(0, 0, 136, 0, watch, 1);
  dispatch(0x80020008u);
  EXPECT_EQ(parity_trace_total(), 2u);
  ParityTraceEntry e[2];
  ASSERT_EQ(parity_trace_get(e, 2), 2u);
  EXPECT_EQ(e[0].cur_tcb, 0x0000E35Cu);
  EXPECT_EQ(e[0].epc, (0x0000E35Cu + 136) ^ 0x5A5A0000u);
  EXPECT_EQ(e[0].state, (0x0000E35Cu + 4) ^ 0x5A5A0000u);
  EXPECT_EQ(e[1].cur_tcb, 0x0000E400u);
  EXPECT_EQ(e[1].epc, 0u);  // no watched block
  EXPECT_EQ(e[1].pc, 0x80020008u);
  EXPECT_EQ(parity_trace_get(nullptr, 2), 0u);
  EXPECT_EQ(parity_trace_get(e, 0), 0u);
}

TEST_F(ParityTrace, TriggerFreezesUntilReset) {
  parity_trace_config(0, 0x800CD3F8u, 136, 0, nullptr, 0);
  dispatch(0x80020000u);
  dispatch(0x800CD3F8u);
  dispatch(0x80020004u);
  EXPECT_EQ(parity_trace_total(), 2u);
  EXPECT_EQ(parity_trace_is_frozen(), 1);
  ParityTraceEntry e[2];
  ASSERT_EQ(parity_trace_get(e, 2), 2u);
  EXPECT_STREQ(parity_kind_str(e[1].kind), "trigger");

  json r = cmd("{\"cmd\":\"parity_ctl\",\"id\":1,\"arm\":1}");
  EXPECT_EQ(r["frozen"], 1);
  r = cmd("{\"cmd\":\"parity_ctl\",\"id\":1,\"reset\":1}");
  EXPECT_EQ(r["frozen"], 0);
  EXPECT_EQ(r["total"], 0);
  EXPECT_EQ(r["armed"], 1);
  EXPECT_EQ(parity_trace_get(e, 2), 0u);
  r = cmd("{\"cmd\":\"parity_ctl\",\"id\":1,\"arm\":0}");
  EXPECT_EQ(r["armed"], 0);
  EXPECT_STREQ(parity_kind_str(7), "?");
}

TEST_F(ParityTrace, WriteOverlapCases) {
  const uint32_t watch[] = {0x80010010u};
  parity_trace_config(0, 0, 136, 0, watch, 1);
  dispatch(0x80020000u);  // remembers the current thread
  const struct {
    uint32_t address, size;
    bool counts;
  } rows[] = {
      {0x0001000Fu, 1, false},  // one byte below
      {0x0001000Cu, 4, false},  // word ending just below
      {0x0001000Du, 4, true},   // word overlapping its first byte
      {0x00010013u, 1, true},   // its last byte
      {0x00010014u, 1, false},  // just above
      {0x0001000Fu, 0, false},  // size 0 counts as one byte, below
      {0x00010010u, 0, true},   // size 0 on its first byte
      {0xA0010012u, 2, true},   // another segment, 29-bit compare
  };
  uint32_t pc = 0x80030000u;
  for (const auto &row : rows) {
    parity_trace_config(0, 0, 136, 0, watch, 1);  // clears the writer table
    parity_trace_note_write(row.address, row.size, ++pc);
    dispatch(0x80020000u);
    ParityTraceEntry e{};
    ASSERT_EQ(parity_trace_get(&e, 1), 1u);
    EXPECT_EQ(e.wwpc[0], row.counts ? pc : 0u) << std::hex << row.address << " size " << row.size;
    EXPECT_EQ(e.wwt[0], row.counts ? 0x0000E35Cu : 0u);
  }
}

TEST_F(ParityTrace, ReadsRecordOnceAndFrozenTraceIgnoresThem) {
  const uint32_t watch[] = {0x80010000u, 0x80010010u};
  parity_trace_config(0, 0x80099999u, 136, 0, watch, 2);
  parity_trace_note_read(0x80010012u, 0xCAFEu, 0x80040000u);
  parity_trace_note_read(0x80010020u, 1, 0x80040004u);  // matches nothing
  ASSERT_EQ(parity_trace_reads_total(), 1u);
  ParityTraceEntry e{};
  ASSERT_EQ(parity_trace_reads_get(&e, 5), 1u);
  EXPECT_EQ(e.epc, 0x80010012u);
  EXPECT_EQ(e.target, 0xCAFEu);
  EXPECT_EQ(e.w[1], 0xCAFEu);
  EXPECT_EQ(e.w[0], 0u);
  dispatch(0x80099999u);
  parity_trace_note_read(0x80010000u, 2, 0);
  EXPECT_EQ(parity_trace_reads_total(), 1u);
}

TEST_F(ParityTrace, DumpFoldsRunsIntoReps) {
  const uint32_t watch[] = {0x80010000u};
  parity_trace_config(0, 0, 136, 0, watch, 1);
  for (int i = 0; i < 4; ++i) dispatch(0x80020000u + 4 * i);
  parity_trace_record(3, 0x80021000u, 0, 0, 0x80021000u, fake_reader, nullptr);
  for (int i = 0; i < 2; ++i) dispatch(0x80022000u + 4 * i);
  g_fake.words[0] = 7;  // a watched word changed: a new run
  dispatch(0x80023000u);

  json all = cmd("{\"cmd\":\"parity_dump\",\"id\":2}");
  EXPECT_EQ(all["count"], 8);
  EXPECT_EQ(all["emitted"], 8);
  EXPECT_EQ(all["entries"][0]["reps"], 1);
  json folded = cmd("{\"cmd\":\"parity_dump\",\"id\":2,\"transitions\":1}");
  ASSERT_EQ(folded["emitted"], 4);
  const json &en = folded["entries"];
  EXPECT_EQ(en[0]["reps"], 4);
  EXPECT_EQ(en[0]["pc"], "0x8002000C");
  EXPECT_EQ(en[1]["kind"], "yield");
  EXPECT_EQ(en[2]["reps"], 2);
  EXPECT_EQ(en[3]["w"][0], "0x00000007");
  EXPECT_EQ(en[3]["wwcy"].size(), 6u);
  json clamped = cmd("{\"cmd\":\"parity_dump\",\"id\":2,\"count\":0}");
  EXPECT_EQ(clamped["count"], 1);
}

TEST_F(ParityTrace, DeviceTraceRecordsOnlyWhileArmedAndFiltersBySource) {
  device_trace_note(4, 0);
  EXPECT_EQ(device_trace_total(), 0u);
  json r = json::parse(run("{\"cmd\":\"devtrace_ctl\",\"id\":1,\"arm\":1}"));
  EXPECT_EQ(r["armed"], 1);
  device_trace_note(0, 0);
  device_trace_note(4, 1);
  device_trace_note(4, 2);
  device_trace_note(12, 0);
  json all = cmd("{\"cmd\":\"devtrace_dump\",\"id\":1}");
  EXPECT_EQ(all["emitted"], 4);
  EXPECT_EQ(all["events"][0]["src"], "vblank");
  EXPECT_EQ(all["events"][3]["src"], "?");
  json t0 = cmd("{\"cmd\":\"devtrace_dump\",\"id\":1,\"src\":4}");
  ASSERT_EQ(t0["emitted"], 2);
  EXPECT_EQ(t0["events"][1]["src"], "timer0");
  EXPECT_EQ(t0["events"][1]["detail"], 2);
  json none = cmd("{\"cmd\":\"devtrace_dump\",\"id\":1,\"cyc_lo\":\"0xFFFFFFFFFFFF\"}");
  EXPECT_EQ(none["emitted"], 0);
  r = cmd("{\"cmd\":\"devtrace_ctl\",\"id\":1,\"reset\":1}");
  EXPECT_EQ(r["total"], 0);
}

TEST(PublishRing, HeldWindowAndSegmentBlindLookup) {
  const uint64_t base = psx_publish_seq();
  for (uint32_t i = 0; i < 1100; ++i) psx_publish_note(7, 0x80010000u + 4 * i, i);
  const uint64_t total = psx_publish_seq();
  ASSERT_EQ(total, base + 1100);
  ASSERT_NE(psx_publish_get(total - 1024), nullptr);
  EXPECT_EQ(psx_publish_get(total - 1024)->seq, total - 1024);
  EXPECT_EQ(psx_publish_get(total - 1025), nullptr);
  EXPECT_EQ(psx_publish_get(total), nullptr);
  const PublishEntry *e = psx_publish_last_for(0xA0010000u + 4 * 1099);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->value, 1099u);
  EXPECT_EQ(psx_publish_last_for(0x80010000u), nullptr);  // overwritten
  EXPECT_STREQ(psx_publish_site_name(10), "interp_exit");
  EXPECT_STREQ(psx_publish_site_name(0), "unknown");
  EXPECT_STREQ(psx_publish_site_name(11), "unknown");
}

TEST(ParityEnv, WatchListSkipsEmptyItems) {
  parity_trace_config(0, 0, 136, 0, nullptr, 0);
  setenv("PSX_PARITY_TRACE", "1", 1);
  setenv("PSX_PARITY_WATCH", ",,0x80010000", 1);
  testing::internal::CaptureStdout();
  parity_trace_arm_from_env();
  const std::string out = testing::internal::GetCapturedStdout();
  unsetenv("PSX_PARITY_TRACE");
  unsetenv("PSX_PARITY_WATCH");
  EXPECT_NE(out.find("parity trace ARMED tcb=0xA000E35C trigger=0x800CD3F8 (1 watch)"), std::string::npos) << out;
  EXPECT_NE(out.find("kelvantor: device-event trace ARMED"), std::string::npos);
  EXPECT_EQ(parity_trace_is_armed(), 1);
  EXPECT_EQ(device_trace_is_armed(), 1);
  parity_trace_arm(0);
  device_trace_arm(0);
  parity_trace_reset();
  device_trace_reset();
  // Off by default and with "0": nothing is armed or printed.
  setenv("PSX_PARITY_TRACE", "0", 1);
  testing::internal::CaptureStdout();
  parity_trace_arm_from_env();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  unsetenv("PSX_PARITY_TRACE");
  EXPECT_EQ(parity_trace_is_armed(), 0);
}

TEST(BootStateReplaceFile, RenamesOrLeavesBothAlone) {
  const std::string dir = ::testing::TempDir() + "replace_" + std::to_string(::getpid());
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  const std::string from = dir + "/state.tmp", to = dir + "/state.bin", folder = dir + "/sub";
  std::FILE *f = std::fopen(from.c_str(), "w");
  std::fputs("new", f);
  std::fclose(f);
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  // Onto a folder: refused, the temporary file stays, the folder stays.
  EXPECT_EQ(boot_state_replace_file(from.c_str(), folder.c_str()), 0);
  struct stat st{};
  EXPECT_EQ(::stat(from.c_str(), &st), 0);
  EXPECT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(boot_state_replace_file(nullptr, to.c_str()), 0);
  EXPECT_EQ(boot_state_replace_file(from.c_str(), nullptr), 0);
  EXPECT_EQ(boot_state_replace_file(from.c_str(), to.c_str()), 1);
  EXPECT_NE(::stat(from.c_str(), &st), 0);
  char buf[8] = {};
  f = std::fopen(to.c_str(), "r");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(std::fread(buf, 1, 7, f), 3u);
  std::fclose(f);
  EXPECT_STREQ(buf, "new");
  std::remove(to.c_str());
  ::rmdir(folder.c_str());
  ::rmdir(dir.c_str());
}

}  // namespace
}  // namespace kelvantor::debugtest
