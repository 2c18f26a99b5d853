// Data shards: record and replay of an instrumented function (the function
// body is played by the test through the hooked bus, as compiled code would
// make its accesses), verification failures, every poison cause, scratchpad
// indices, the ".dss" layout byte for byte, the memory budget and the
// statistics writer at every buffer size.
#include "modules/data_shards.h"

#include <functional>
#include <memory>

#include "module_fixture.h"

namespace modtest {
namespace {

constexpr uint32_t kKey = 0x800B0000u;
constexpr uint32_t kIn = 0x80110000u;
constexpr uint32_t kOut = 0x80111000u;
constexpr uint32_t kRa = 0x800B1000u;
constexpr uint32_t kSp = 0x801FFF00u;

class DataShardTest : public ModuleTest {
 public:
  CPUState *cpu_ptr() { return &cpu; }

 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    ds_reset_for_tests();
    ds_init("", "");
    ds_set_enabled(1);
    psx_host_write_word(kIn, 5);
    psx_host_write_word(kIn + 4, 7);
    cpu.gpr[4] = kIn;
    cpu.gpr[5] = kOut;
    cpu.gpr[29] = kSp;
    cpu.gpr[31] = kRa;
  }
  void TearDown() override {
    ds_reset_for_tests();
    ModuleTest::TearDown();
  }

  // Sums two input words into v0 and *a1, taking 100 cycles; `extra` runs
  // inside the function. Answers whether the call was replayed.
  bool call(const std::function<void()> &extra = {}) {
    cpu.pc = 0;
    if (psx_datashard_enter(&cpu, kKey)) return true;
    const uint32_t sum = psx_read_word(cpu.gpr[4]) + psx_read_word(cpu.gpr[4] + 4);
    psx_write_word(cpu.gpr[5], sum);
    if (extra) extra();
    cpu.gpr[2] = sum;
    cpu.gpr[8] = sum * 2;
    cpu.hi = 0x4444;
    psx_advance_cycles(100);
    psx_datashard_ret(&cpu);
    return false;
  }

  static DsStats stats() {
    DsStats s{};
    ds_get_stats(&s);
    return s;
  }
};

TEST_F(DataShardTest, RecordThenReplayRestoresOutputsAndCreditsCycles) {
  EXPECT_FALSE(call());
  DsStats s = stats();
  EXPECT_EQ(s.captures_armed, 1u);
  EXPECT_EQ(s.captures_ok, 1u);
  EXPECT_EQ(s.shards, 1u);
  EXPECT_EQ(g_ds_recording, 0);

  psx_host_write_word(kOut, 0);
  cpu.gpr[2] = cpu.gpr[8] = cpu.hi = 0;
  const uint64_t before = psx_get_cycle_count();
  EXPECT_TRUE(call());
  EXPECT_EQ(psx_read_word(kOut), 12u);
  EXPECT_EQ(cpu.gpr[2], 12u);
  EXPECT_EQ(cpu.gpr[8], 24u);
  EXPECT_EQ(cpu.hi, 0x4444u);
  EXPECT_EQ(cpu.pc, kRa);
  EXPECT_EQ(psx_get_cycle_count() - before, 100u);
  s = stats();
  EXPECT_EQ(s.replays, 1u);
  EXPECT_EQ(s.bytes_replayed, 4u);
  EXPECT_EQ(s.cyc_credited, 100u);
  EXPECT_EQ(s.enters, 2u);
  EXPECT_EQ(s.last_key, kKey);

  // Other arguments never match the shard.
  cpu.gpr[6] = 1;
  EXPECT_FALSE(call());
  EXPECT_EQ(stats().shards, 2u);
}

TEST_F(DataShardTest, ChangedInputFailsVerificationAndRecordsASecondShard) {
  EXPECT_FALSE(call());
  psx_host_write_word(kIn + 4, 8);
  EXPECT_FALSE(call());
  EXPECT_EQ(psx_read_word(kOut), 13u);
  DsStats s = stats();
  EXPECT_EQ(s.verify_fail, 1u);
  EXPECT_EQ(s.shards, 2u);
  // Both shards now replay for their own inputs.
  EXPECT_TRUE(call());
  EXPECT_EQ(psx_read_word(kOut), 13u);
  psx_host_write_word(kIn + 4, 7);
  EXPECT_TRUE(call());
  EXPECT_EQ(psx_read_word(kOut), 12u);
}

TEST_F(DataShardTest, PoisonCausesAreCountedAndNothingIsStored) {
  struct Row {
    const char *name;
    std::function<void(DataShardTest *)> act;
    uint32_t DsStats::*counter;
  };
  const Row rows[] = {
      {"I/O read", [](DataShardTest *) { psx_read_word(0x1F801070u); }, &DsStats::poison_mmio},
      {"compiled code reports I/O", [](DataShardTest *) { ds_note_mmio(); }, &DsStats::poison_mmio},
      {"DMA write", [](DataShardTest *) { ds_note_dma_write(); }, &DsStats::poison_dma},
      {"thread switch", [](DataShardTest *) { ds_note_thread_switch(); }, &DsStats::poison_thread},
      {"recursion", [](DataShardTest *t) { EXPECT_EQ(psx_datashard_enter(t->cpu_ptr(), kKey), 0); },
       &DsStats::poison_stale},
      {"other CPU state", [](DataShardTest *) {
         CPUState other{};
         EXPECT_EQ(psx_datashard_enter(&other, kKey + 0x100), 0);
       },
       &DsStats::poison_stale},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    ds_reset_for_tests();
    ds_set_enabled(1);
    EXPECT_FALSE(call([&] { r.act(this); }));
    const DsStats s = stats();
    EXPECT_EQ(s.*(r.counter), 1u);
    EXPECT_EQ(s.captures_poisoned, 1u);
    EXPECT_EQ(s.captures_ok, 0u);
    EXPECT_EQ(s.shards, 0u);
    EXPECT_EQ(s.last_poison_key, kKey);
    EXPECT_EQ(g_ds_recording, 0);
    EXPECT_FALSE(call());  // nothing to replay; this one records cleanly
    EXPECT_EQ(stats().shards, 1u);
  }
  // A nested call of another key on the same CPU runs normally.
  ds_reset_for_tests();
  ds_set_enabled(1);
  EXPECT_FALSE(call([&] { EXPECT_EQ(psx_datashard_enter(&cpu, kKey + 0x40), 0); }));
  EXPECT_EQ(stats().shards, 1u);
  EXPECT_EQ(stats().captures_poisoned, 0u);
}

TEST_F(DataShardTest, ReadAfterOwnWriteIsNoInputAndScratchpadIndicesStoreBack) {
  // The function writes a scratchpad word, reads it back, and writes RAM.
  ds_init(root.c_str(), "game");
  fs::create_directories(root + "/game/datashards");
  EXPECT_FALSE(call([&] {
    psx_write_word(0x1F800010u, 0xA1B2C3D4u);
    psx_read_word(0x1F800010u);
  }));
  std::vector<fs::path> files;
  for (const auto &e : fs::directory_iterator(root + "/game/datashards")) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  const std::string bytes = read_file(files[0].string());
  // Inputs: the 8 bytes at kIn only (the scratchpad word was written first).
  uint8_t input[8] = {5, 0, 0, 0, 7, 0, 0, 0};
  const uint32_t crc = crc32_compute(input, 8);
  EXPECT_EQ(files[0].filename().string(), hex8(kKey) + "_" + hex8(crc) + ".dss");

  // The layout, field by field.
  std::string expect;
  auto u32 = [&](uint32_t v) { expect.append(reinterpret_cast<const char *>(&v), 4); };
  u32(0x31534450u);
  u32(kKey);
  u32(100);
  u32(0);
  u32(1);  // one read range
  u32(2);  // RAM output and the scratchpad word
  u32(8);
  u32(8);
  u32(kIn);
  u32(kOut);
  u32(cpu.gpr[6]);
  u32(cpu.gpr[7]);
  for (int r = 1; r <= 15; ++r) u32(cpu.gpr[r]);
  u32(cpu.gpr[24]);
  u32(cpu.gpr[25]);
  u32(cpu.hi);
  u32(cpu.lo);
  u32(kIn & 0x1FFFFFu);
  u32(8);
  expect.append(reinterpret_cast<const char *>(input), 8);
  u32(kOut & 0x1FFFFFu);
  u32(4);
  u32(0x800010u);
  u32(4);
  u32(12);
  u32(0xA1B2C3D4u);
  EXPECT_EQ(bytes, expect);

  // Replay stores the scratchpad bytes at 0x1F800010 again.
  psx_host_write_word(0x1F800010u, 0);
  EXPECT_TRUE(call());
  EXPECT_EQ(psx_read_word(0x1F800010u), 0xA1B2C3D4u);
  for (const auto &e : fs::directory_iterator(root + "/game/datashards"))
    EXPECT_EQ(e.path().extension(), ".dss") << "no temporary file is left";
}

TEST_F(DataShardTest, WithoutTheFolderShardsStillWorkInMemory) {
  ds_init(root.c_str(), "game");
  EXPECT_FALSE(call());
  EXPECT_TRUE(call());
  EXPECT_FALSE(fs::exists(root + "/game/datashards"));
}

TEST_F(DataShardTest, RunsWithShardsOnAndOffEndWithEqualRam) {
  auto run = [&](bool on) {
    ds_reset_for_tests();
    ds_set_enabled(on ? 1 : 0);
    std::vector<uint32_t> v0s;
    for (int i = 0; i < 30; ++i) {
      psx_host_write_word(kIn + 4, uint32_t(i % 3));
      cpu.gpr[5] = kOut + 4u * uint32_t(i % 4);
      call();
      v0s.push_back(cpu.gpr[2]);
    }
    return std::make_pair(std::string(reinterpret_cast<const char *>(memory_get_ram_ptr()), 0x200000), v0s);
  };
  const auto off = run(false);
  EXPECT_EQ(stats().replays, 0u);
  std::memset(memory_get_ram_ptr() + (kOut & 0x1FFFFFu), 0, 16);
  const auto on = run(true);
  EXPECT_GT(stats().replays, 0u);
  EXPECT_TRUE(on.first == off.first);
  EXPECT_EQ(on.second, off.second);
}

TEST_F(DataShardTest, PastTheDataLimitANewRecordingIsPoisonedForBudget) {
  EXPECT_FALSE(call());
  g_ds_data_limit = 12;  // the first shard holds 12 bytes
  cpu.gpr[6] = 1;
  EXPECT_FALSE(call());
  g_ds_data_limit = 100;
  cpu.gpr[6] = 2;
  EXPECT_FALSE(call());
  DsStats s = stats();
  EXPECT_EQ(s.poison_budget, 1u);
  EXPECT_EQ(s.captures_armed, s.captures_ok + s.captures_poisoned);
  EXPECT_EQ(s.shards, 2u);
  // Replays of stored shards go on.
  cpu.gpr[6] = 0;
  EXPECT_TRUE(call());
}

TEST_F(DataShardTest, DisabledDoesNothingAndStatsWriterIsBounded) {
  ds_set_enabled(0);
  EXPECT_FALSE(call());
  EXPECT_EQ(stats().enters, 0u);
  ds_set_enabled(1);
  call();
  call();
  std::string full(1024, '\0');
  const int n = ds_stats_json(full.data(), int(full.size()));
  full.resize(size_t(n));
  EXPECT_EQ(full.rfind("\"enabled\":1,\"enters\":2,\"replays\":1,", 0), 0u) << full;
  EXPECT_NE(full.find("\"last_key\":\"0x800B0000\""), std::string::npos);
  for (int size = 0; size <= n + 1; ++size) {
    std::unique_ptr<char[]> b(new char[size_t(size) + 1]);
    b[size_t(size)] = 'Z';
    EXPECT_EQ(ds_stats_json(b.get(), size), n);
    ASSERT_EQ(b[size_t(size)], 'Z');
    if (size) {
      ASSERT_EQ(std::strlen(b.get()), size_t(std::min(n, size - 1)));
      ASSERT_EQ(full.compare(0, std::strlen(b.get()), b.get()), 0);
    }
  }
}

}  // namespace
}  // namespace modtest
