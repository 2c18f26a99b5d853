// The last-run report, the interpreter report and the BIOS phase line, built
// in process on the test machine (the signal, halt and exit paths run in
// child processes in crash_process_test.cpp).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/interp_dispatch.h"
#include "core/memory.h"
#include "debug/bios_phase.h"
#include "debug/crash_trace.h"
#include "debug/debug_server.h"
#include "debug/interp_report.h"
#include "debug_test_machine.h"

namespace {

namespace fs = std::filesystem;
using kelvantor::debugtest::DebugMachine;
using nlohmann::json;

class CrashReport : public DebugMachine {
 protected:
  void SetUp() override {
    DebugMachine::SetUp();
    psx_crash_trace_reset_for_tests();
    psx_crash_trace_prepare();
    g_psx_recent_fn_i = 0;
  }
  void TearDown() override {
    psx_crash_trace_reset_for_tests();
    g_psx_recent_fn_i = 0;
    DebugMachine::TearDown();
  }
  static std::string text(const char *reason) {
    size_t len = 0;
    const char *t = psx_crash_trace_build(reason, &len);
    return std::string(t, len);
  }
  static json report(const char *reason) {
    const std::string t = text(reason);
    json j = json::parse(t, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << t.substr(0, 2000);
    return j;
  }
  void put_word(uint32_t address, uint32_t word) { std::memcpy(ram() + (address & 0x1FFFFF), &word, 4); }
};

TEST_F(CrashReport, ReasonsAreEscapedAndEmptyOnesNamedUnknown) {
  const struct {
    const char *reason;
    std::string expected;
  } rows[] = {
      {"plain", "plain"},
      {"say \"hi\"\\now\nnext\tline", "say \"hi\"\\nownextline"},
      {"", "(unknown)"},
      {nullptr, "(unknown)"},
      {"\n\t", "(unknown)"},
  };
  for (const auto &row : rows) EXPECT_EQ(report(row.reason)["reason"], row.expected) << (row.reason ? row.reason : "null");
  // A reason longer than its field is cut and stays valid text.
  const std::string long_reason(1000, 'x');
  const std::string got = report(long_reason.c_str())["reason"];
  EXPECT_EQ(got, std::string(383, 'x'));
  // Escaped quotes never end the field early.
  const std::string quotes(400, '"');
  EXPECT_EQ(report(quotes.c_str())["reason"], std::string(191, '"'));
}

TEST_F(CrashReport, HeaderSectionsAndOrder) {
  psx_crash_trace_set_exit_origin("exit_after_ms");
  cpu.pc = 0x80010000u;
  for (int i = 0; i < 32; ++i) cpu.gpr[i] = 0x1000u * i;
  cpu.cop0[12] = 0x401u;
  const std::string t = text("atexit");
  const json j = json::parse(t);
  EXPECT_EQ(j["exit_origin"], "exit_after_ms");
  EXPECT_EQ(j["cpu"]["pc"], "0x80010000");
  ASSERT_EQ(j["cpu"]["gpr"].size(), 32u);
  EXPECT_EQ(j["cpu"]["gpr"][31], "0x0001F000");
  EXPECT_EQ(j["cpu"]["iec"], 1);
  EXPECT_EQ(j["cpu"]["im2"], 1);
  EXPECT_EQ(j["ram_peeks"]["scratchpad"]["len"], 1024);
  EXPECT_EQ(j["ram_peeks"]["scratchpad"]["hex"].get<std::string>().size(), 2048u);
  EXPECT_EQ(j["ce_profile"]["cur_frame"], 4294967295u);
  EXPECT_TRUE(j["interp_detail"].is_object());
  EXPECT_TRUE(j["interp_detail"]["per_address"]["preload"].contains("hottest"));
  EXPECT_TRUE(j["interp_detail"].contains("loader_miss_preload"));
  EXPECT_TRUE(j["overlay_loader"].contains("disp_interp_after_game_entry"));
  EXPECT_TRUE(j["start_refused"].is_null());
  EXPECT_TRUE(j["disc_warning"].is_null());
  EXPECT_EQ(j["settings"]["notice"], "");
  // Keys stand in the documented order; the last section has no comma.
  const char *order[] = {"\"reason\"", "\"exit_origin\"", "\"autocompile_degraded\"", "\"build\"", "\"timestamp\"",
                         "\"interp_unsupported\"", "\"start_refused\"", "\"launcher_status\"", "\"disc_warning\"",
                         "\"changethread_in_handler\"", "\"interp_detail\"", "\"overlay_capture_queue\"",
                         "\"settings\"", "\"kbless\"", "\"break_guest_vector\"", "\"cpu\"", "\"ram_peeks\"",
                         "\"low_ram_at_entry\"", "\"cdrom\"", "\"overlay_loader\"", "\"recursion_func\"",
                         "\"recent_fn\"", "\"ce_profile\"", "\"dispatch_tail\"", "\"unknown_dispatch_tail\"",
                         "\"segment_misses\"", "\"dirty_block_tail\""};
  size_t at = 0;
  for (const char *key : order) {
    const size_t p = t.find(key, at);
    ASSERT_NE(p, std::string::npos) << key;
    at = p;
  }
  EXPECT_EQ(t.substr(t.size() - 8), "]\n  }\n}\n");
  EXPECT_NE(t.find("  \"settings\": {\"file_format\": 0, \"current_format\": 0, \"boot_keys_ignored\": 0, \"notice\": \"\"},\n"),
            std::string::npos);
  // A timestamp of the form 2026-12-14T18:26:12Z.
  const std::string stamp = j["timestamp"];
  ASSERT_EQ(stamp.size(), 20u);
  EXPECT_EQ(stamp[4], '-');
  EXPECT_EQ(stamp[10], 'T');
  EXPECT_EQ(stamp[19], 'Z');
}

TEST_F(CrashReport, SettingsNoteAndTheirNotice) {
  psx_crash_trace_note_settings(1, 2, 7);
  const json j = report("atexit");
  EXPECT_EQ(j["settings"]["file_format"], 1);
  EXPECT_EQ(j["settings"]["current_format"], 2);
  EXPECT_EQ(j["settings"]["boot_keys_ignored"], 1);
  EXPECT_NE(j["settings"]["notice"].get<std::string>().find("settings_format = 2"), std::string::npos);
}

TEST_F(CrashReport, WithoutACpuTheCpuIsNullAndPeeksUseAddressZero) {
  debug_server_set_cpu(nullptr);
  const std::string t = text("no cpu");
  EXPECT_NE(t.find("  \"cpu\": null,\n"), std::string::npos);
  const json j = json::parse(t);
  EXPECT_EQ(j["ram_peeks"]["ra"]["addr"], "0x00000000");
  EXPECT_EQ(j["ram_peeks"]["s0"]["addr"], "0x00000000");
  EXPECT_NE(t.find("\"jal_target\":{\"addr\":\"0x00000000\",\"len\":0,\"hex\":\"\"}"), std::string::npos);
}

TEST_F(CrashReport, JumpTargetPeeksFollowTheCallBeforeTheReturnAddress) {
  for (int i = 0; i < 64; ++i) ram()[0x48D10 + i] = static_cast<uint8_t>(i + 1);
  const struct {
    const char *name;
    uint32_t ra;
    uint32_t word;  // at (ra & ~3) - 8
    const char *addr;
    int len;
  } rows[] = {
      {"jal", 0x80010008u, (3u << 26) | (0x80048D10u >> 2 & 0x03FFFFFFu), "0x80048D10", 64},
      {"j", 0x8001000Bu, (2u << 26) | (0x80048D10u >> 2 & 0x03FFFFFFu), "0x80048D10", 64},
      {"same segment as the call", 0xA0010008u, (3u << 26) | (0x00048D10u >> 2), "0xA0048D10", 64},
      {"jalr is not a jump-and-link", 0x80010008u, 0x0040F809u, "0x00000000", 0},
      {"ra below 8", 0x00000004u, 0, "0x00000000", 0},
      {"call outside memory", 0x1F000008u, 0, "0x00000000", 0},
  };
  for (const auto &row : rows) {
    if (row.ra >= 8 && (row.ra & 0x1FFFFFFFu) < 0x800000u) put_word((row.ra & ~3u) - 8, row.word);
    cpu.gpr[31] = row.ra;
    const json peek = report("jal")["ram_peeks"]["jal_target"];
    EXPECT_EQ(peek["addr"], row.addr) << row.name;
    EXPECT_EQ(peek["len"], row.len) << row.name;
    if (row.len) EXPECT_EQ(peek["hex"].get<std::string>().substr(0, 8), "01020304") << row.name;
  }
}

TEST_F(CrashReport, PeeksAroundRaAndS0AreCutAtTheirMemory) {
  cpu.gpr[31] = 0x00000013u;  // below 32: from ra & ~3 itself
  cpu.gpr[16] = 0x1F8003F8u;  // scratchpad: 16 bytes before, cut at its end
  json p = report("peeks")["ram_peeks"];
  EXPECT_EQ(p["ra"]["addr"], "0x00000010");
  EXPECT_EQ(p["ra"]["len"], 64);
  EXPECT_EQ(p["s0"]["addr"], "0x1F8003E8");
  EXPECT_EQ(p["s0"]["len"], 24);
  EXPECT_EQ(p["overlay_80165000"]["len"], 64);
  cpu.gpr[31] = 0x80000100u;
  p = report("peeks")["ram_peeks"];
  EXPECT_EQ(p["ra"]["addr"], "0x800000E0");
  EXPECT_EQ(p["ra"]["hex"].get<std::string>().size(), 128u);
  cpu.gpr[31] = 0xBFC00100u;  // BIOS ROM: not a peek region
  EXPECT_EQ(report("rom")["ram_peeks"]["ra"]["len"], 0);
}

TEST_F(CrashReport, RecentFunctionRingListsItsNewestEntriesOldestFirst) {
  EXPECT_NE(text("empty").find("\"recent_fn\": {\"total\": 0, \"count\": 0, \"addrs\": []\n  },"), std::string::npos);
  for (uint32_t i = 0; i < 70; ++i) {
    g_psx_recent_fn[i % 64] = 0x80010000u + i;
    g_psx_recent_fn_i = i + 1;
  }
  const json r = report("ring")["recent_fn"];
  EXPECT_EQ(r["total"], 70);
  EXPECT_EQ(r["count"], 64);
  ASSERT_EQ(r["addrs"].size(), 64u);
  EXPECT_EQ(r["addrs"][0], "0x80010006");
  EXPECT_EQ(r["addrs"][63], "0x80010045");
}

TEST_F(CrashReport, UnknownDispatchTailNamesTheTargets) {
  const uint64_t before = crash_trace_unknown_seq_get();
  for (uint32_t i = 0; i < 60; ++i) psx_unknown_dispatch_record(0x9F100000u + 4 * i, 0x1F100000u + 4 * i, 0x80010000u, i, 0);
  const json t = report("tail")["unknown_dispatch_tail"];
  EXPECT_EQ(t["total"], before + 60);
  EXPECT_EQ(t["count"], 50);
  ASSERT_EQ(t["entries"].size(), 50u);
  EXPECT_EQ(t["entries"][49]["addr"], "0x9F1000EC");
  EXPECT_EQ(t["entries"][49]["seq"], before + 59);
  EXPECT_EQ(t["entries"][0]["addr"], "0x9F100028");
}

TEST_F(CrashReport, DumpWritesTheFileThroughARename) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("crash_dump_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path old = fs::current_path();
  fs::current_path(dir);
  psx_crash_trace_dump("written");
  std::ifstream in("psx_last_run_report.json");
  std::stringstream ss;
  ss << in.rdbuf();
  const json j = json::parse(ss.str(), nullptr, false);
  size_t files = 0;
  for (const auto &e : fs::directory_iterator(dir)) files += e.is_regular_file();
  // An unwritable folder leaves one line on stderr and no file.
  fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
  testing::internal::CaptureStderr();
  if (::geteuid() != 0) psx_crash_trace_dump("not written");
  const std::string err = testing::internal::GetCapturedStderr();
  fs::permissions(dir, fs::perms::owner_all);
  fs::current_path(old);
  ASSERT_FALSE(j.is_discarded());
  EXPECT_EQ(j["reason"], "written");
  EXPECT_EQ(files, 1u);  // no temporary file left behind
  if (::geteuid() != 0) EXPECT_EQ(err, "kelvantor: could not write psx_last_run_report.json\n");
  fs::remove_all(dir);
}

TEST(CeProfile, AlwaysTheEmptyProfile) {
  char buf[512];
  const int n = ce_profile_json(buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n),
            "{\"cur_frame\":4294967295,\"cur_entries\":0,\"cur_max_kb\":0,\"trip\":{\"frame\":0,\"kb\":0,\"base\":\"0x0\","
            "\"dealloc\":\"0x0\",\"sp\":\"0x0\"},\"frames\":[]}");
  EXPECT_EQ(debug_server_run_line("{\"cmd\":\"ce_profile\",\"id\":4}"),
            "{\"id\":4,\"ok\":true,\"ce\":" + std::string(buf, n) + "}\n");
}

// --- Interpreter report ---

class InterpReport : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(&in, 0, sizeof in);
    in.kernel_end = 0x10000u;
    in.text_lo = 0x10000u;
    in.text_hi = 0x80000u;
  }
  json render() {
    const int n = psx_interp_report_json(buf, sizeof buf, &in);
    EXPECT_GT(n, 0);
    last = std::string(buf, n > 0 ? n : 0);
    return json::parse(last);
  }
  PcStatEntry entry(uint32_t pc, uint64_t hits, uint64_t entries = 1) {
    PcStatEntry e{};
    e.pc = pc;
    e.hits = hits;
    e.entries = entries;
    e.insns = hits * 3;
    return e;
  }
  InterpReportInput in;
  char buf[16384];
  std::string last;
};

TEST_F(InterpReport, EmptyTableWritesAnEmptyHottestList) {
  const json j = render();
  EXPECT_NE(last.find("\"hottest_max\": 32, \"hottest\": []}},\n"), std::string::npos) << last;
  EXPECT_EQ(j["per_address"]["addresses"], 0);
  EXPECT_EQ(j["loader_miss"]["above_kernel"].size(), 11u);
  EXPECT_TRUE(j["loader_miss"]["kernel"].contains("modified_text_load_bound"));
}

TEST_F(InterpReport, BeforeTheGameStartsPreloadRepeatsTheCurrentValues) {
  for (int i = 0; i < 5; ++i) in.interp[i] = 100 + i;
  for (int i = 0; i < 22; ++i) in.miss[i] = 10 + i;
  json j = render();
  EXPECT_EQ(j["per_address"]["preload"]["game_started"], 0);
  EXPECT_EQ(j["per_address"]["preload"]["interpreter"]["insns_run"], 101);
  for (const auto &[k, v] : j["interpreter_after_game_entry"].items()) EXPECT_EQ(v, 0) << k;
  EXPECT_EQ(j["loader_miss_preload"]["kernel"]["miss_cached"], 21);
  for (const auto &[k, v] : j["loader_miss_after_game_entry"]["above_kernel"].items()) EXPECT_EQ(v, 0) << k;
  // After the close: differences, and never negative.
  in.preload.closed = 1;
  for (int i = 0; i < 5; ++i) in.preload.interp[i] = 40;
  in.preload.interp[4] = 500;
  in.preload.miss[0] = 4;
  j = render();
  EXPECT_EQ(j["interpreter_after_game_entry"]["blocks_run"], 60);
  EXPECT_EQ(j["interpreter_after_game_entry"]["native_handoffs"], 0);
  EXPECT_EQ(j["per_address"]["preload"]["interpreter"]["blocks_run"], 40);
  EXPECT_EQ(j["loader_miss_after_game_entry"]["above_kernel"]["miss_cached"], 6);
}

TEST_F(InterpReport, HottestKeepsThirtyTwoByHitsThenLowerPc) {
  std::vector<PcStatEntry> table(64);
  // 32 entries with 100..131 hits, two ties at 50, one entry below them all.
  for (int i = 0; i < 32; ++i) table[i] = entry(0x00020000u + 4 * i, 100 + i);
  table[40] = entry(0x00030010u, 99);
  table[41] = entry(0x00030000u, 99);
  table[42] = entry(0x00000100u, 1);
  table[43] = entry(0x00090000u, 0);  // no hits: unused
  in.table = table.data();
  in.table_count = static_cast<uint32_t>(table.size());
  json j = render();
  ASSERT_EQ(j["per_address"]["preload"]["hottest"].size(), 32u);
  EXPECT_EQ(j["per_address"]["preload"]["hottest"][0]["pc"], "0x0002007C");
  EXPECT_EQ(j["per_address"]["preload"]["hottest"][0]["hits"], 131);
  EXPECT_EQ(j["per_address"]["preload"]["hottest"][31]["hits"], 100);
  EXPECT_EQ(j["per_address"]["addresses"], 35);
  EXPECT_EQ(j["per_address"]["by_place"]["kernel"]["addresses"], 1);
  EXPECT_EQ(j["per_address"]["by_place"]["text"]["addresses"], 34);
  // With fewer hits on the top entries the ties show, lower pc first.
  for (int i = 0; i < 31; ++i) table[i].hits = 200;
  table[31].hits = 2;
  j = render();
  // 31 entries at 200, then the first of the two ties at 99 (lower pc);
  // the other tie would be the 33rd and is left out.
  EXPECT_EQ(j["per_address"]["preload"]["hottest"][31]["pc"], "0x00030000");
  EXPECT_EQ(j["per_address"]["preload"]["hottest"][30]["hits"], 200);
  EXPECT_EQ(last.find("0x00030010"), std::string::npos);
  EXPECT_EQ(j["per_address"]["preload"]["hottest"][0]["pc"], "0x00020000");
}

TEST_F(InterpReport, RefusesWhatDoesNotFitAndNamesReasons) {
  char small[64];
  EXPECT_EQ(psx_interp_report_json(small, sizeof small, &in), -1);
  EXPECT_STREQ(small, "");
  EXPECT_EQ(psx_interp_report_json(nullptr, 100, &in), -1);
  EXPECT_EQ(psx_interp_report_json(small, 0, &in), -1);
  EXPECT_EQ(psx_interp_report_json(small, sizeof small, nullptr), -1);
  EXPECT_STREQ(psx_interp_miss_reason_name(0), "miss_cached");
  EXPECT_STREQ(psx_interp_miss_reason_name(10), "modified_text_load_bound");
  EXPECT_STREQ(psx_interp_miss_reason_name(11), "unknown");
  EXPECT_EQ(psx_interp_after_entry(10, 4, 1), 6u);
  EXPECT_EQ(psx_interp_after_entry(4, 10, 1), 0u);
  EXPECT_EQ(psx_interp_after_entry(10, 4, 0), 0u);
}

// --- BIOS phase ---

TEST(BiosPhase, RegionLimits) {
  const struct {
    uint32_t address;
    int place;
  } rows[] = {{0x0, 0},       {0xFFFF, 0},    {0x10000, 3},   {0x2FFFF, 3}, {0x30000, 1},
              {0x5AFFF, 1},   {0x5B000, 2},   {0x97FEF, 2},   {0x97FF0, 3}, {0x1FC00000, 3}};
  for (const auto &row : rows) EXPECT_EQ(bios_phase_place(row.address), row.place) << std::hex << row.address;
}

TEST(BiosPhase, CountsAndTheLine) {
  PcStatEntry table[6] = {};
  table[0].pc = 0x80000500u, table[0].hits = 7;
  table[1].pc = 0x80030010u, table[1].hits = 5;
  table[2].pc = 0xA0058000u, table[2].hits = 3;
  table[3].pc = 0x8005B000u, table[3].hits = 2;
  table[4].pc = 0x80100000u, table[4].hits = 1;
  table[5].pc = 0x80040000u, table[5].hits = 0;  // unused
  BiosPhaseCounts c;
  bios_phase_count_table(table, 6, &c);
  EXPECT_EQ(c.pcs[1], 2u);
  EXPECT_EQ(c.min[1], 0x30010u);
  EXPECT_EQ(c.max[1], 0x58000u);
  char line[384];
  ASSERT_GT(bios_phase_format(line, sizeof line, "game_entry", 42, &c), 0);
  EXPECT_STREQ(line,
               "kelvantor: bios phase: end=game_entry frame=42 disp_interp=18 kernel=7 shell=8 shell_tail=2 other=1 "
               "shell_pcs=2 shell_rom=0x1FC18010-0x1FC40000");
  bios_phase_count_table(table, 1, &c);
  bios_phase_format(line, sizeof line, nullptr, 3, &c);
  EXPECT_STREQ(line, "kelvantor: bios phase: end=? frame=3 disp_interp=7 kernel=7 shell=0 shell_tail=0 other=0 "
                     "shell_pcs=0 shell_rom=none");
  bios_phase_format(line, sizeof line, "latch_without_entry", 9, nullptr);
  EXPECT_STREQ(line, "kelvantor: bios phase: end=latch_without_entry frame=9");
  bios_phase_count_table(nullptr, 10, &c);
  EXPECT_EQ(c.hits[0] + c.pcs[1], 0u);
  char tiny[16];
  EXPECT_EQ(bios_phase_format(tiny, sizeof tiny, "game_entry", 1, nullptr), -1);
  EXPECT_STREQ(tiny, "");
  EXPECT_EQ(bios_phase_format(nullptr, 10, "x", 1, nullptr), -1);
}

}  // namespace
