// Freeze dumps (rationing, distinct sets, wedge classification, the fatal
// dump file), the freeze check and the dirty-RAM and thread trace commands.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_fixture.h"
#include "core/interp_dispatch.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "debug/crash_trace.h"
#include "debug/freeze_dump.h"
#include "debug_test_machine.h"

namespace {

namespace fs = std::filesystem;
using kelvantor::apptest::slurp;
using kelvantor::debugtest::DebugMachine;
using nlohmann::json;

// --- Dump policy ---

void ticks(FreezeDumpPolicy &p, int n) {
  for (int i = 0; i < n; ++i) freeze_dump_policy_observe(&p, 0, 0);
}

TEST(FreezePolicy, OneDumpPerClassPerEpisodeAndTypeOneStillOnce) {
  FreezeDumpPolicy p{};
  EXPECT_EQ(freeze_dump_policy_observe(&p, 2, 0), 1);
  freeze_dump_policy_record_result(&p, 1);
  EXPECT_EQ(p.dumps_written, 1u);
  EXPECT_EQ(freeze_dump_policy_observe(&p, 2, 0), 0);
  EXPECT_EQ(p.dumps_suppressed, 0u);  // same episode: nothing counted
  EXPECT_EQ(freeze_dump_policy_observe(&p, 1, 0), 1);
  freeze_dump_policy_record_result(&p, 1);
  EXPECT_EQ(freeze_dump_policy_observe(&p, 1, 0), 0);
  // The episode ends after 20 quiet ticks.
  ticks(p, 19);
  EXPECT_EQ(p.episode_active, 1u);
  ticks(p, 1);
  EXPECT_EQ(p.episode_active, 0u);
  EXPECT_EQ(freeze_dump_policy_observe(&p, 3, 0), 0);  // "other" class is done
  EXPECT_EQ(p.dumps_suppressed, 1u);
  // Suppressed, null, ticks and unknown types never grant a dump.
  EXPECT_EQ(freeze_dump_policy_observe(&p, 1, 1), 0);
  EXPECT_EQ(freeze_dump_policy_observe(nullptr, 1, 0), 0);
  const FreezeDumpPolicy before = p;
  EXPECT_EQ(freeze_dump_policy_observe(&p, 4, 0), 0);
  EXPECT_EQ(std::memcmp(&before, &p, sizeof p), 0);
}

TEST(FreezePolicy, ThreeFailuresMarkAClassDoneAndItIsReArmedOnce) {
  FreezeDumpPolicy p{};
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(freeze_dump_policy_observe(&p, 5, 0), 1) << i;
    freeze_dump_policy_record_result(&p, 0);
    EXPECT_EQ(p.episode_active, 0u);  // a failure ends the episode
  }
  EXPECT_EQ(p.done_other, 1u);
  EXPECT_EQ(p.dump_failures, 3u);
  EXPECT_EQ(freeze_dump_policy_observe(&p, 2, 0), 0);
  ticks(p, 599);
  EXPECT_EQ(p.done_other, 1u);
  ticks(p, 1);
  EXPECT_EQ(p.done_other, 0u);
  EXPECT_EQ(p.rearmed_other, 1u);
  EXPECT_EQ(p.failures_other, 0u);
  // Done again, and never re-armed a second time.
  ticks(p, 20);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(freeze_dump_policy_observe(&p, 2, 0), 1);
    freeze_dump_policy_record_result(&p, 0);
  }
  ticks(p, 700);
  EXPECT_EQ(p.done_other, 1u);
  // A result without a pending dump changes nothing.
  const FreezeDumpPolicy before = p;
  freeze_dump_policy_record_result(&p, 1);
  EXPECT_EQ(std::memcmp(&before, &p, sizeof p), 0);
}

TEST(FreezeDistinct, CountsDistinctValuesUpToNine) {
  FreezeDistinctSet s{};
  EXPECT_EQ(freeze_distinct_add(&s, 7), 0);
  EXPECT_EQ(freeze_distinct_add(&s, 7), 0);
  EXPECT_EQ(s.count, 1u);
  for (uint32_t v = 1; v <= 7; ++v) EXPECT_EQ(freeze_distinct_add(&s, 100 + v), 0);
  EXPECT_EQ(s.count, 8u);
  EXPECT_EQ(freeze_distinct_add(&s, 999), 1);
  EXPECT_EQ(freeze_distinct_add(&s, 7), 1);
}

TEST(FreezeDiversity, CountsUsableDistinctFunctions) {
  static const uint32_t fns[] = {1, 2, 2, 3, 0, 4};
  auto get = [](uint64_t i, uint32_t *fn, uint32_t *skip) -> int {
    if (i >= 6) return 0;
    *fn = fns[i];
    *skip = fns[i] == 0;
    return 1;
  };
  EXPECT_EQ(freeze_window_fn_diversity(0, 6, 0, get), 4);
  EXPECT_EQ(freeze_window_fn_diversity(0, 6, 3, get), 2);  // start above lo
  EXPECT_EQ(freeze_window_fn_diversity(4, 5, 0, get), -1);  // only a skipped entry
  EXPECT_EQ(freeze_window_fn_diversity(3, 3, 0, get), -1);  // empty window
  auto many = [](uint64_t i, uint32_t *fn, uint32_t *) -> int {
    *fn = static_cast<uint32_t>(i);
    return 1;
  };
  EXPECT_EQ(freeze_window_fn_diversity(0, 1000, 0, many), 9);
}

TEST(FreezeClassify, WedgeKinds) {
  auto samples = [](uint64_t dt, uint64_t dp) {
    std::vector<FreezeSample> s(3, FreezeSample{100, 5000, 7, 1, 2});
    s[1].time = 100 + dt / 2;
    s[2].time = 100 + dt;
    s[2].progress = 5000 + dp;
    return s;
  };
  const struct {
    const char *name;
    std::vector<FreezeSample> s;
    int diversity;
    int kind;
  } rows[] = {
      {"time did not advance", samples(0, 0), 0, 1},
      {"time went back", {{100, 0, 0, 0, 0}, {90, 0, 0, 0, 0}}, 0, 1},
      {"progress too fast", samples(10, 200010), 0, 2},
      {"progress at the limit", samples(10, 200000), 0, 5},
      {"window too short", samples(9, 5), 0, 3},
      {"wedged", samples(10, 0), 8, 5},
      {"diversity -1 still wedged", samples(50, 0), -1, 5},
      {"nine functions", samples(10, 0), 9, 0},
      {"diversity below -1", samples(10, 0), -2, 0},
  };
  for (const auto &row : rows)
    EXPECT_EQ(freeze_wedge_classify(row.s.data(), static_cast<uint32_t>(row.s.size()), row.diversity, nullptr), row.kind)
        << row.name;
  std::vector<FreezeSample> moving = samples(10, 0);
  moving[1].tag_b = 9;
  EXPECT_EQ(freeze_wedge_classify(moving.data(), 3, 0, nullptr), 0);
  EXPECT_EQ(freeze_wedge_classify(moving.data(), 1, 0, nullptr), 0);
  EXPECT_EQ(freeze_wedge_classify(nullptr, 3, 0, nullptr), 0);
  static uint32_t seen_window = 0;
  const std::vector<FreezeSample> w = samples(10, 0);
  EXPECT_EQ(freeze_wedge_classify(w.data(), 3, 0, [](uint32_t window) { seen_window = window; return 1; }), 0);
  EXPECT_EQ(seen_window, 11u);
  EXPECT_EQ(freeze_wedge_classify(w.data(), 3, 0, [](uint32_t) { return 0; }), 5);
}

TEST(FreezeDumpPath, NamesAndLimits) {
  char buf[128];
  EXPECT_EQ(freeze_dump_format_path(buf, sizeof buf, "psx-runtime", 1700000000LL, 3), 1);
  EXPECT_STREQ(buf, "psx_freeze_dump_psx-runtime_1700000000_3.json");
  char tiny[20];
  EXPECT_EQ(freeze_dump_format_path(tiny, sizeof tiny, "psx-runtime", 1, 0), 0);
  EXPECT_EQ(freeze_dump_format_path(nullptr, 10, "x", 1, 0), 0);
  EXPECT_EQ(freeze_dump_format_path(buf, 0, "x", 1, 0), 0);
  EXPECT_EQ(freeze_dump_format_path(buf, sizeof buf, nullptr, 1, 0), 0);
}

TEST(FreezeBackend, NameIsCutAndEmptyIgnored) {
  freeze_heartbeat_start("");
  freeze_heartbeat_start(nullptr);
  EXPECT_STREQ(freeze_heartbeat_backend(), "psx-runtime");
  freeze_heartbeat_start("a-very-long-backend-name-that-goes-on-and-on");
  EXPECT_EQ(std::string(freeze_heartbeat_backend()), std::string("a-very-long-backend-name-that-goes-on-and-on").substr(0, 31));
  freeze_heartbeat_set_paused(5);
  EXPECT_EQ(freeze_heartbeat_paused(), 1);
  freeze_heartbeat_set_paused(0);
  freeze_dump_reset_for_tests();
}

// --- The fatal dump and the commands on the test machine ---

class FreezeMachine : public DebugMachine {
 protected:
  void SetUp() override {
    DebugMachine::SetUp();
    dir = fs::path(::testing::TempDir()) / ("freeze_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    old = fs::current_path();
    fs::current_path(dir);
    freeze_dump_reset_for_tests();
    // The dirty logs' files go under the screenshot folder, which sits
    // beside the test program and is shared by every test process of the
    // run: only the test that writes them touches them.
    shots = client_file_root();
  }
  void TearDown() override {
    fs::current_path(old);
    fs::remove_all(dir);
    freeze_dump_reset_for_tests();
    DebugMachine::TearDown();
  }
  static json reply(const std::string &line) {
    const std::string r = run(line);
    json j = json::parse(r, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << r;
    return j;
  }
  void remove_log_files() const {
    std::error_code ec;
    for (const char *name : {"dirty_insn_log.json", "q\"uote.json"}) fs::remove(shots / name, ec);
  }
  fs::path dir, old, shots;
};

TEST_F(FreezeMachine, FatalDumpIsWrittenOnceAndParses) {
  cpu.pc = 0x80012340u;
  cpu.gpr[4] = 0xABCDu;
  freeze_heartbeat_fatal_dump("ignored reason");
  const std::string name = freeze_dump_last_path();
  ASSERT_EQ(name.rfind("psx_freeze_dump_psx-runtime_", 0), 0u) << name;
  EXPECT_EQ(name.substr(name.size() - 7), "_0.json");
  const std::string text = slurp(dir / name);
  const json j = json::parse(text, nullptr, false);
  ASSERT_FALSE(j.is_discarded()) << text.substr(0, 3000);
  EXPECT_EQ(j["wedge_kind"], 4);
  EXPECT_EQ(j["wedge_kind_name"], "fatal");
  EXPECT_EQ(j["caps"]["dirty_block"], 262144);
  EXPECT_EQ(j["cpu"]["pc"], "0x80012340");
  EXPECT_EQ(j["cpu"]["gpr"][4], "0x0000ABCD");
  EXPECT_EQ(j["scratchpad"].get<std::string>().size(), 2048u);
  EXPECT_TRUE(j["heartbeat_ring"].empty());
  EXPECT_TRUE(j["dirty_block"].empty());
  EXPECT_EQ(j["ram_peeks"].size(), 4u);
  EXPECT_EQ(text.find("ignored reason"), std::string::npos);
  // Once per process.
  fs::remove(dir / name);
  freeze_heartbeat_fatal_dump("again");
  EXPECT_FALSE(fs::exists(dir / name));
}

TEST_F(FreezeMachine, WithoutACpuTheDumpHoldsZeroRegisters) {
  debug_server_set_cpu(nullptr);
  g_dirty_ram_block_log = PsxDirtyBlockLog{4, 0x80020000u, 0x80010000u, 1, 2, 3, 4, 5, 6, 7, 0x801FFF00u, 9};
  g_dirty_ram_block_log_seq = 5;
  freeze_heartbeat_fatal_dump("x");
  const json j = json::parse(slurp(dir / freeze_dump_last_path()));
  ASSERT_EQ(j["cpu"]["gpr"].size(), 32u);
  for (const auto &g : j["cpu"]["gpr"]) EXPECT_EQ(g, "0x00000000");
  EXPECT_EQ(j["ram_peeks"]["ra"]["addr"], "0x00000000");
  EXPECT_EQ(j["ram_peeks"]["jal_target"]["len"], 0);
  ASSERT_EQ(j["dirty_block"].size(), 1u);
  EXPECT_EQ(j["dirty_block"][0]["target"], "0x80020000");
  EXPECT_FALSE(j["dirty_block"][0].contains("t2"));
  g_dirty_ram_block_log = PsxDirtyBlockLog{};
  g_dirty_ram_block_log_seq = 0;
}

TEST_F(FreezeMachine, FreezeCheckClampsItsWindow) {
  const struct {
    const char *args;
    int window;
  } rows[] = {{"", 256}, {",\"window\":0", 1}, {",\"window\":100000", 65536}, {",\"window\":77", 77}};
  for (const auto &row : rows) {
    const json j = reply(std::string("{\"cmd\":\"freeze_check\",\"id\":3") + row.args + "}");
    EXPECT_EQ(j["window"], row.window) << row.args;
    EXPECT_EQ(j["ok"], true);
    EXPECT_TRUE(j["hist"].is_array());
    EXPECT_EQ(j["fn_entry_total"], 0);
    EXPECT_EQ(j["recent_func_min"], "0x00000000");
  }
}

TEST_F(FreezeMachine, FixedRepliesOfTheUnrecordedTraces) {
  const struct {
    const char *line;
    const char *golden;
  } rows[] = {
      {"{\"cmd\":\"restore_trace\",\"id\":1,\"count\":5}", "{\"id\":1,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}\n"},
      {"{\"cmd\":\"restore_trace_window\",\"id\":2}", "{\"id\":2,\"ok\":false,\"error\":\"missing byte_seq\"}\n"},
      {"{\"cmd\":\"restore_trace_window\",\"id\":2,\"byte_seq\":-1}", "{\"id\":2,\"ok\":false,\"error\":\"missing byte_seq\"}\n"},
      {"{\"cmd\":\"restore_trace_window\",\"id\":3,\"byte_seq\":0}",
       "{\"id\":3,\"ok\":true,\"total\":0,\"available\":0,\"byte_seq\":0,\"entries\":[],\"emitted\":0}\n"},
      {"{\"cmd\":\"restore_trace_clear\",\"id\":4}", "{\"id\":4,\"ok\":true}\n"},
      {"{\"cmd\":\"thread_trace\",\"id\":5,\"tcb\":\"80010000\"}",
       "{\"id\":5,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0,\"oldest_seq\":0}\n"},
      {"{\"cmd\":\"thread_trace_clear\",\"id\":6}", "{\"id\":6,\"ok\":true}\n"},
      {"{\"cmd\":\"sreg_trace_dump\",\"id\":7,\"count\":99999}",
       "{\"id\":7,\"ok\":true,\"total\":0,\"available\":0,\"oldest_seq\":0,\"entries\":[],\"emitted\":0}\n"},
      {"{\"cmd\":\"sreg_trace_find\",\"id\":8}", "{\"id\":8,\"ok\":true,\"found\":false,\"total\":0,\"entries\":[]}\n"},
      {"{\"cmd\":\"sreg_trace_stats\",\"id\":9}", "{\"id\":9,\"ok\":true,\"total\":0,\"available\":0,\"capacity\":262144}\n"},
      {"{\"cmd\":\"sreg_trace_clear\",\"id\":10}", "{\"id\":10,\"ok\":true}\n"},
      {"{\"cmd\":\"probe_trace\",\"id\":11}", "{\"id\":11,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[\n]}\n\n"},
      {"{\"cmd\":\"probe_clear\",\"id\":12}", "{\"id\":12,\"ok\":true}\n"},
  };
  for (const auto &row : rows) EXPECT_EQ(run(row.line), row.golden) << row.line;
  // The two probe_trace lines form one object.
  std::string probe = run("{\"cmd\":\"probe_trace\",\"id\":1}");
  probe.erase(std::remove(probe.begin(), probe.end(), '\n'), probe.end());
  EXPECT_FALSE(json::parse(probe, nullptr, false).is_discarded());
}

TEST_F(FreezeMachine, ThreadContextRingAfterThreeHundredSwitches) {
  psx_thread_ctx_ring_reset_for_tests();
  EXPECT_EQ(run("{\"cmd\":\"thread_ctx_ring\",\"id\":1}"), "{\"id\":1,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}\n\n");
  for (uint32_t i = 0; i < 300; ++i) {
    cpu.gpr[29] = 0x801F0000u + i;
    psx_thread_ctx_ring_note(i & 1, 0x80100000u + 0x100 * (i & 3), 0x80020000u + 4 * i, &cpu);
  }
  json j = reply("{\"cmd\":\"thread_ctx_ring\",\"id\":2,\"count\":10}");
  EXPECT_EQ(j["total"], 300);
  EXPECT_EQ(j["available"], 256);
  ASSERT_EQ(j["entries"].size(), 10u);
  EXPECT_EQ(j["entries"][0]["seq"], 290);
  EXPECT_EQ(j["entries"][9]["seq"], 299);
  EXPECT_EQ(j["entries"][9]["op"], "restore");
  EXPECT_EQ(j["entries"][8]["op"], "save");
  EXPECT_EQ(j["entries"][9]["sp"], "0x801F012B");
  EXPECT_EQ(reply("{\"cmd\":\"thread_ctx_ring\",\"id\":3,\"count\":1000}")["entries"].size(), 256u);
  EXPECT_EQ(reply("{\"cmd\":\"thread_ctx_ring\",\"id\":3,\"count\":1000}")["entries"][0]["seq"], 44);
  EXPECT_EQ(reply("{\"cmd\":\"thread_ctx_ring\",\"id\":4,\"count\":0}")["entries"].size(), 0u);
  EXPECT_EQ(reply("{\"cmd\":\"thread_ctx_ring\",\"id\":4,\"count\":-5}")["entries"].size(), 0u);
}

TEST_F(FreezeMachine, DirtyLogsAndTheirFiles) {
  remove_log_files();
  struct Cleanup {
    std::function<void()> run;
    ~Cleanup() { run(); }
  } cleanup{[this] { remove_log_files(); }};
  // Before any record: empty logs and a file holding "[]".
  EXPECT_EQ(run("{\"cmd\":\"dirty_block_log\",\"id\":1}"),
            "{\"id\":1,\"ok\":true,\"total\":0,\"available\":0,\"target_lo\":\"0x00000000\",\"target_hi\":\"0xFFFFFFFF\","
            "\"entries\":[],\"emitted\":0}\n\n");
  json j = reply("{\"cmd\":\"dirty_insn_dump_file\",\"id\":2}");
  EXPECT_EQ(j["entries"], 0);
  EXPECT_EQ(j["file"], "dirty_insn_log.json");
  EXPECT_EQ(slurp(shots / "dirty_insn_log.json"), "[]\n");
  // A missing folder, and a path that must be escaped in the reply.
  EXPECT_EQ(run("{\"cmd\":\"dirty_block_dump_file\",\"id\":3,\"path\":\"no/such/dir/x.json\"}"),
            "{\"id\":3,\"ok\":false,\"error\":\"open failed\"}\n\n");
  j = reply("{\"cmd\":\"dirty_block_dump_file\",\"id\":4,\"path\":\"q\\\"uote.json\"}");
  EXPECT_EQ(j["file"], "q\"uote.json");
  EXPECT_TRUE(fs::exists(shots / "q\"uote.json"));
  // One record in each log.
  g_dirty_ram_insn_log = PsxDirtyInsnLog{};
  g_dirty_ram_insn_log.seq = 6;
  g_dirty_ram_insn_log.pc = 0x80030000u;
  g_dirty_ram_insn_log.before_s0 = g_dirty_ram_insn_log.after_s0 = 5;
  g_dirty_ram_insn_log_seq = 7;
  j = reply("{\"cmd\":\"dirty_insn_log\",\"id\":5}");
  EXPECT_EQ(j["emitted"], 1);
  EXPECT_EQ(j["entries"][0]["pc"], "0x80030000");
  EXPECT_EQ(reply("{\"cmd\":\"dirty_insn_log\",\"id\":6,\"changed_only\":1}")["emitted"], 0);
  EXPECT_EQ(reply("{\"cmd\":\"dirty_insn_log\",\"id\":6,\"pc_hi\":\"80030000\"}")["emitted"], 0);
  j = reply("{\"cmd\":\"dirty_insn_dump_file\",\"id\":7}");
  EXPECT_EQ(j["entries"], 1);
  EXPECT_EQ(json::parse(slurp(shots / "dirty_insn_log.json"))[0]["seq"], 6);
  g_dirty_ram_insn_log = PsxDirtyInsnLog{};
  g_dirty_ram_insn_log_seq = 0;
  // The gate: without arguments unchanged.
  EXPECT_EQ(run("{\"cmd\":\"dirty_insn_gate\",\"id\":8,\"lo\":\"80010000\"}"),
            "{\"id\":8,\"ok\":true,\"gate_lo\":\"0x80010000\",\"gate_hi\":\"0x00000000\"}\n\n");
  EXPECT_EQ(run("{\"cmd\":\"dirty_insn_gate\",\"id\":9}"),
            "{\"id\":9,\"ok\":true,\"gate_lo\":\"0x80010000\",\"gate_hi\":\"0x00000000\"}\n\n");
  g_insn_gate_lo = 0;
}

// A function the guest rewrites in low RAM: its page bit is set and the
// interpreted PC counts its hits; "skip" past the last match writes nothing.
TEST_F(FreezeMachine, SelfModifyingCodeShowsItsPageBitAndPerPcHits) {
  dirty_ram_dispatch_reset_for_tests();
  constexpr uint32_t kFn = 0x80008000u, kReturn = 0x80100200u;
  auto write_fn = [](uint32_t value) {
    psx_write_word(kFn, 0x03E00008u);               // jr ra
    psx_write_word(kFn + 4, 0x24020000u | value);  // addiu v0, zero, value
  };
  write_fn(5);
  cpu.gpr[31] = kReturn;
  ASSERT_EQ(dirty_ram_dispatch(&cpu, kFn, kReturn), 1);
  EXPECT_EQ(cpu.gpr[2], 5u);
  write_fn(9);
  ASSERT_EQ(dirty_ram_dispatch(&cpu, kFn, kReturn), 1);
  EXPECT_EQ(cpu.gpr[2], 9u);
  json j = reply("{\"cmd\":\"dirty_ram_stats\",\"id\":1,\"lo\":\"8000\",\"hi\":\"80009000\"}");
  const uint32_t bitmap = std::stoul(j["dirty_bitmap"].get<std::string>(), nullptr, 16);
  EXPECT_NE(bitmap & (1u << 8), 0u) << j["dirty_bitmap"];
  EXPECT_EQ(j["dirty_bitmap_words"][0], j["dirty_bitmap"]);
  ASSERT_EQ(j["per_pc_matching"], 1);
  EXPECT_EQ(j["per_pc"][0]["pc"], "0x00008000");
  EXPECT_EQ(j["per_pc"][0]["hits"], 2);
  EXPECT_EQ(j["blocks_run"], 2);
  j = reply("{\"cmd\":\"dirty_ram_stats\",\"id\":2,\"lo\":\"8000\",\"hi\":\"9000\",\"skip\":5}");
  EXPECT_EQ(j["per_pc_matching"], 1);
  EXPECT_EQ(j["per_pc_skipped"], 1);
  EXPECT_EQ(j["per_pc_emitted"], 0);
  EXPECT_TRUE(j["per_pc"].empty());
  // Outside the window: nothing matches.
  EXPECT_EQ(reply("{\"cmd\":\"dirty_ram_stats\",\"id\":3,\"lo\":\"9000\"}")["per_pc_matching"], 0);
  dirty_ram_dispatch_reset_for_tests();
}

class DirtyStats : public FreezeMachine, public ::testing::WithParamInterface<int> {};

TEST_P(DirtyStats, BitmapsHoldOneWordPer128KiB) {
  psx_mod_set_main_ram_8mb(GetParam() == 8 ? 1 : 0);
  memory_init(kelvantor::debugtest::debug_bios_path().c_str());
  memory_attach_cpu_bus(&cpu);
  const json j = reply("{\"cmd\":\"dirty_ram_stats\",\"id\":1}");
  const size_t words = GetParam() == 8 ? 64 : 16;
  EXPECT_EQ(j["dirty_bitmap_words"].size(), words);
  EXPECT_EQ(j["text_modified_bitmap_words"].size(), words);
  EXPECT_EQ(j["text_diverged_bitmap_words"].size(), words);
  psx_mod_set_main_ram_8mb(0);
  memory_init(kelvantor::debugtest::debug_bios_path().c_str());
  memory_attach_cpu_bus(&cpu);
}

INSTANTIATE_TEST_SUITE_P(RamSizes, DirtyStats, ::testing::Values(2, 8));

}  // namespace
