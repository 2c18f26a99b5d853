// Write traces, the read watch and the watched-writes dump, PC probes, the
// cycle watch, the I/O access traces, the instruction freeze and register
// watches in process: the range tables and their parsers, the fixed replies
// of the rings nothing writes, the read watch over every load width, and the
// call/return ring filled through the interpreter's own recorder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/cycles.h"
#include "core/exec_probes.h"
#include "core/frame_counter.h"
#include "core/interp_dispatch.h"
#include "core/latency.h"
#include "core/memory.h"
#include "debug/debug_server.h"
#include "debug/fntrace.h"
#include "debug/watch_commands.h"
#include "debug/watched_writes.h"
#include "debug_test_machine.h"
#include "support/saved_env.h"

extern "C" {
extern uint32_t g_insn_freeze_on_target;
extern uint32_t g_freeze_snap_valid, g_freeze_snap_gpr[32];
extern uint32_t g_ra_load_snap_gpr[32];
}

namespace {

using kelvantor::debugtest::DebugMachine;
using kelvantor::debugtest::join_lines;
using kelvantor::test::SavedEnv;
using nlohmann::json;

class WatchCommands : public DebugMachine {
 protected:
  void SetUp() override {
    DebugMachine::SetUp();
    write_traces_reset_for_tests();
    probe_commands_reset_for_tests();
    write_traces_start_rings();
    probe_commands_start_rings();
    g_callret_lo = g_callret_hi = 0;
    g_callret_seq = 0;
  }
  void TearDown() override {
    write_traces_reset_for_tests();
    probe_commands_reset_for_tests();
    g_callret_lo = g_callret_hi = 0;
    g_callret_seq = 0;
    g_insn_freeze_addr = g_insn_freeze_nth = g_insn_freeze_count = 0;
    g_insn_log_frozen = 0;
    DebugMachine::TearDown();
  }
  static std::string cmd(const std::string &name, const std::string &args = "") {
    return run("{\"cmd\":\"" + name + "\",\"id\":3" + args + "}");
  }
  static json ask(const std::string &name, const std::string &args = "") {
    return json::parse(join_lines(cmd(name, args)));
  }
};

// --- Write-trace tables ---

TEST_F(WatchCommands, WtraceRangesListTheDefaultsAndArmDisarmEditTheTable) {
  const uint32_t defaults[][2] = {{0x79EB0, 0x79EC0},   {0x79DF0, 0x79E04}, {0xE044, 0xE054},   {0x66940, 0x66954},
                                  {0x1B6810, 0x1B6830}, {0x7514, 0x7518},   {0x7528, 0x7530},   {0x755A, 0x755C},
                                  {0x7520, 0x7524},     {0x74A4, 0x74A8},   {0x75C0, 0x75C8},   {0x74B8, 0x74C0},
                                  {0x72F0, 0x72F4},     {0xB9D0, 0xB9F0},   {0x66BC0, 0x66BD0}, {0x97420, 0x97430},
                                  {0xB4E2C, 0xB4E40},   {0xB4E50, 0xB4E68}, {0xB4ECC, 0xB4ED4}, {0xE3880, 0xE3888},
                                  {0x13AF50, 0x13AF60}, {0x7260, 0x7270}};
  json j = ask("wtrace_ranges");
  ASSERT_EQ(j["count"], 22);
  ASSERT_EQ(j["ranges"].size(), 22u);
  char hex[16];
  for (int i = 0; i < 22; ++i) {
    EXPECT_EQ(j["ranges"][i]["slot"], i);
    std::snprintf(hex, sizeof hex, "0x%08X", defaults[i][0]);
    EXPECT_EQ(j["ranges"][i]["lo"], hex) << i;
    std::snprintf(hex, sizeof hex, "0x%08X", defaults[i][1]);
    EXPECT_EQ(j["ranges"][i]["hi"], hex) << i;
  }

  // A single range replaces the table; equal bounds leave it empty.
  EXPECT_EQ(cmd("wtrace_range", ",\"lo\":\"80001000\",\"hi\":\"0x80001010\""),
            "{\"id\":3,\"ok\":true,\"lo\":\"0x00001000\",\"hi\":\"0x00001010\"}\n");
  EXPECT_EQ(ask("wtrace_ranges")["count"], 1);
  EXPECT_EQ(cmd("wtrace_range", ",\"lo\":\"100\",\"hi\":\"A0000100\""),
            "{\"id\":3,\"ok\":true,\"lo\":\"0x00000100\",\"hi\":\"0x00000100\"}\n");
  EXPECT_EQ(ask("wtrace_ranges")["count"], 0);

  // Three ranges; removing slot 0 shifts the others down.
  EXPECT_EQ(cmd("wtrace_arm", ",\"lo\":\"10\",\"hi\":\"20\""),
            "{\"id\":3,\"ok\":true,\"slot\":0,\"lo\":\"0x00000010\",\"hi\":\"0x00000020\"}\n");
  cmd("wtrace_add", ",\"lo\":\"30\",\"hi\":\"40\"");
  EXPECT_EQ(cmd("wtrace_arm", ",\"lo\":\"0xFFFFFFF0\",\"hi\":\"50\""),
            "{\"id\":3,\"ok\":true,\"slot\":2,\"lo\":\"0x1FFFFFF0\",\"hi\":\"0x00000050\"}\n");
  EXPECT_EQ(cmd("wtrace_disarm", ",\"slot\":0"), "{\"id\":3,\"ok\":true}\n");
  j = ask("wtrace_ranges");
  ASSERT_EQ(j["count"], 2);
  EXPECT_EQ(j["ranges"][0]["lo"], "0x00000030");
  EXPECT_EQ(j["ranges"][1]["lo"], "0x1FFFFFF0");
  for (const char *bad : {",\"slot\":-1", ",\"slot\":2", "", ",\"slot\":\"x\""})
    EXPECT_EQ(cmd("wtrace_del", bad), "{\"id\":3,\"ok\":false,\"error\":\"invalid slot\"}\n") << bad;
  EXPECT_EQ(ask("wtrace_ranges")["count"], 2);

  // Missing bounds, and the full table.
  EXPECT_EQ(cmd("wtrace_arm", ",\"hi\":\"20\""), "{\"id\":3,\"ok\":false,\"error\":\"missing lo\"}\n");
  EXPECT_EQ(cmd("wtrace_arm", ",\"lo\":\"20\""), "{\"id\":3,\"ok\":false,\"error\":\"missing hi\"}\n");
  EXPECT_EQ(cmd("wtrace_range", ",\"lo\":\"20\""), "{\"id\":3,\"ok\":false,\"error\":\"missing hi\"}\n");
  for (int i = 2; i < 64; ++i) cmd("wtrace_arm", ",\"lo\":\"10\",\"hi\":\"20\"");
  EXPECT_EQ(ask("wtrace_ranges")["count"], 64);
  EXPECT_EQ(ask("wtrace_ranges")["ranges"].size(), 64u);
  EXPECT_EQ(cmd("wtrace_arm", ",\"lo\":\"10\",\"hi\":\"20\""),
            "{\"id\":3,\"ok\":false,\"error\":\"max ranges reached\"}\n");
  EXPECT_EQ(ask("wtrace_stats")["ranges"], 64);
  EXPECT_EQ(cmd("wtrace_disarm_all"), "{\"id\":3,\"ok\":true}\n");
  EXPECT_EQ(ask("wtrace_ranges")["count"], 0);
}

TEST_F(WatchCommands, BootRangeTextIsAcceptedWholeOrRefusedWhole) {
  const struct {
    const char *text;
    int result;
    const char *error;
  } rows[] = {
      {"100-200", 1, ""},
      {" 100 - 200 ,\t300-400 ", 2, ""},
      {"1-2,3-4,5-6,7-8,9-a,b-c,d-e,f-10", 8, ""},
      {"1-2,3-4,5-6,7-8,9-a,b-c,d-e,f-10,11-12", -1, "more than 8 ranges"},
      {"1-2,3-4,5-6,7-8,9-a,b-c,d-e,f-10,", -1, "more than 8 ranges"},
      {"200-100", -1, "range 1: hi must exceed lo (physical)"},
      {"100-200,300-300", -1, "range 2: hi must exceed lo (physical)"},
      {"80010000-80010100", 1, ""},
      {"A0000200-80000100", -1, "range 1: hi must exceed lo (physical)"},
      {"100", -1, "range 1: expected hex lo-hi"},
      {"100-", -1, "range 1: expected hex lo-hi"},
      {"100-200x", -1, "range 1: expected hex lo-hi"},
      {"100-200,", -1, "range 2: expected hex lo-hi"},
      {"-200", -1, "range 1: expected hex lo-hi"},
  };
  for (const auto &row : rows) {
    char error[96] = "stale";
    EXPECT_EQ(wtrace_parse_boot_ranges(row.text, error, sizeof error), row.result) << row.text;
    EXPECT_STREQ(error, row.error) << row.text;
  }

  // Through the environment: accepted counts land in both tables; a refusal
  // prints its line and changes no count.
  SavedEnv saved("PSX_WTRACE_BOOT_RANGES");
  setenv("PSX_WTRACE_BOOT_RANGES", "1-2,3-4,5-6,7-8,9-a,b-c,d-e,f-10", 1);
  write_traces_start_rings();
  EXPECT_EQ(cmd("wtrace_boot_stats"),
            "{\"id\":3,\"ok\":true,\"total\":0,\"stored\":0,\"capacity\":262144,\"newest_seq\":0,\"ranges\":9,"
            "\"full\":false,\"env_ranges\":8,\"env_error\":\"\"}\n");
  EXPECT_EQ(ask("wtrace_trans_stats")["ranges"], 9);
  setenv("PSX_WTRACE_BOOT_RANGES", "200-100", 1);
  testing::internal::CaptureStdout();
  write_traces_start_rings();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "kelvantor: PSX_WTRACE_BOOT_RANGES refused (range 1: hi must exceed lo (physical)); no extra write-ring "
            "ranges armed\n");
  EXPECT_EQ(cmd("wtrace_trans_stats"),
            "{\"id\":3,\"ok\":true,\"total\":0,\"capacity\":1048576,\"oldest_seq\":0,\"newest_seq\":0,\"ranges\":1,"
            "\"env_ranges\":0,\"env_error\":\"range 1: hi must exceed lo (physical)\"}\n");
}

TEST_F(WatchCommands, RingsNothingWritesAnswerTheirFixedShapes) {
  const struct {
    const char *cmd;
    const char *args;
    const char *reply;
  } rows[] = {
      {"wtrace_dump", ",\"pc_lo\":\"80010000\",\"count\":5000",
       "{\"id\":3,\"ok\":true,\"total\":0,\"available\":0,\"pc_lo\":\"0x80010000\",\"pc_hi\":\"0xFFFFFFFF\","
       "\"entries\":[],\"emitted\":0}"},
      {"wtrace_dump", "",
       "{\"id\":3,\"ok\":true,\"total\":0,\"available\":0,\"pc_lo\":\"0x00000000\",\"pc_hi\":\"0xFFFFFFFF\","
       "\"entries\":[],\"emitted\":0}"},
      {"wtrace_stats", "",
       "{\"id\":3,\"ok\":true,\"total\":0,\"capacity\":262144,\"oldest_seq\":0,\"newest_seq\":0,\"ranges\":22}"},
      {"wtrace_boot_dump", ",\"count\":0",
       "{\"id\":3,\"ok\":true,\"total\":0,\"stored\":0,\"entries\":[],\"emitted\":0}"},
      {"wtrace_boot_summary", ",\"max_addrs\":4",
       "{\"id\":3,\"ok\":true,\"total\":0,\"stored\":0,\"distinct\":0,\"overflow\":false,\"entries\":[]}"},
      {"wtrace_all_dump", "", "{\"id\":3,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0}"},
      {"wtrace_all_stats", "",
       "{\"id\":3,\"ok\":true,\"total\":0,\"capacity\":4194304,\"oldest_seq\":0,\"newest_seq\":0}"},
      {"wtrace_trans_dump", ",\"seq_lo\":\"5\"",
       "{\"id\":3,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0}"},
      {"call_focus_dump", ",\"func\":\"80010000\"",
       "{\"id\":3,\"ok\":true,\"total\":0,\"available\":0,\"oldest\":0,\"seq_lo\":0,\"seq_hi\":0,\"entries\":[],"
       "\"emitted\":0}"},
      {"call_focus_stats", "",
       "{\"id\":3,\"ok\":true,\"total\":0,\"capacity\":1048576,\"oldest_seq\":0,\"newest_seq\":0}"},
      {"wtrace_reset", "", "{\"id\":3,\"ok\":true}"},
      {"wtrace_boot_reset", "", "{\"id\":3,\"ok\":true}"},
      {"wtrace_all_reset", "", "{\"id\":3,\"ok\":true}"},
      {"wtrace_trans_reset", "", "{\"id\":3,\"ok\":true}"},
      {"call_focus_reset", "", "{\"id\":3,\"ok\":true}"},
      {"mmio_dump", ",\"addr\":\"1F801040\"",
       "{\"id\":3,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0}"},
      {"mmio_clear", "", "{\"id\":3,\"ok\":true}"},
      {"rtrace_dump", ",\"count\":-4",
       "{\"id\":3,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0}"},
      {"rtrace_clear", "", "{\"id\":3,\"ok\":true}"},
      {"rtrace_stats", "",
       "{\"id\":3,\"ok\":true,\"total\":0,\"capacity\":262144,\"oldest_seq\":0,\"newest_seq\":0,\"ranges\":2}"},
      {"pc_probe_dump", "",
       "{\"id\":3,\"ok\":true,\"armed\":0,\"n_pcs\":0,\"sample_max\":32,\"samples_n\":0,\"slots\":[\n],"
       "\"samples\":[\n]}"},
      {"cyc_watch_dump", "",
       "{\"id\":3,\"ok\":true,\"anchor\":\"0x00000000\",\"anchor_phys\":\"0x00000000\",\"end\":\"0x00000000\","
       "\"end_phys\":\"0x00000000\",\"region\":0,\"armed\":0,\"max_hits\":16,\"hits\":0,\"entries\":[\n]}"},
      {"rtrace_ranges", "",
       "{\"id\":3,\"ok\":true,\"count\":2,\"ranges\":[\n{\"slot\":0,\"lo\":\"0x1F801800\",\"hi\":\"0x1F801804\"}\n,\n"
       "{\"slot\":1,\"lo\":\"0x1F801070\",\"hi\":\"0x1F801078\"}\n]}"},
  };
  for (const auto &row : rows) EXPECT_EQ(cmd(row.cmd, row.args), std::string(row.reply) + "\n") << row.cmd;

  // Before the server sets the rings up, the dumps answer "not initialized".
  write_traces_reset_for_tests();
  probe_commands_reset_for_tests();
  const struct {
    const char *cmd;
    const char *error;
  } refusals[] = {{"wtrace_dump", "trace not initialized"},
                  {"wtrace_boot_dump", "boot trace not initialized"},
                  {"wtrace_boot_summary", "boot trace not initialized"},
                  {"wtrace_all_dump", "wtrace_all not initialized"},
                  {"wtrace_trans_dump", "wtrace_trans not initialized"},
                  {"call_focus_dump", "call_focus not initialized"},
                  {"mmio_dump", "mmio trace not initialized"},
                  {"rtrace_dump", "rtrace not initialized"}};
  for (const auto &row : refusals)
    EXPECT_EQ(cmd(row.cmd), std::string("{\"id\":3,\"ok\":false,\"error\":\"") + row.error + "\"}\n") << row.cmd;

  // The freeze-dump fragments are empty arrays; nothing for a null file.
  std::FILE *f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  debug_server_freeze_dump_wtrace_all_json(f, 262144);
  debug_server_freeze_dump_wtrace_json(f, 65536);
  debug_server_freeze_dump_wtrace_json(nullptr, 1);
  std::rewind(f);
  char buf[16] = {};
  EXPECT_EQ(std::fread(buf, 1, sizeof buf - 1, f), 4u);
  EXPECT_STREQ(buf, "[][]");
  std::fclose(f);
}

TEST_F(WatchCommands, ReadRangesGrowToEightAndCaptureFreezeReportsTheFrame) {
  EXPECT_EQ(cmd("rtrace_arm", ",\"lo\":\"9F801100\",\"hi\":\"1F801110\""),
            "{\"id\":3,\"ok\":true,\"slot\":2,\"lo\":\"0x1F801100\",\"hi\":\"0x1F801110\"}\n");
  for (int i = 3; i < 8; ++i) EXPECT_EQ(ask("rtrace_arm", ",\"lo\":\"1\",\"hi\":\"2\"")["slot"], i);
  EXPECT_EQ(cmd("rtrace_arm", ",\"lo\":\"1\",\"hi\":\"2\""),
            "{\"id\":3,\"ok\":false,\"error\":\"max ranges reached\"}\n");
  EXPECT_EQ(cmd("rtrace_arm", ",\"hi\":\"2\""), "{\"id\":3,\"ok\":false,\"error\":\"missing lo\"}\n");
  EXPECT_EQ(ask("rtrace_stats")["ranges"], 8);

  s_frame_count = 10;
  EXPECT_EQ(cmd("capture_freeze", ",\"frame\":0"),
            "{\"id\":3,\"ok\":true,\"freeze_frame\":0,\"cur_frame\":10,\"frozen\":0}\n");
  EXPECT_EQ(cmd("capture_freeze", ",\"frame\":11"),
            "{\"id\":3,\"ok\":true,\"freeze_frame\":11,\"cur_frame\":10,\"frozen\":0}\n");
  EXPECT_EQ(cmd("capture_freeze", ",\"frame\":10"),
            "{\"id\":3,\"ok\":true,\"freeze_frame\":10,\"cur_frame\":10,\"frozen\":1}\n");
  // A negative or missing frame leaves the setting.
  EXPECT_EQ(ask("capture_freeze", ",\"frame\":-3")["freeze_frame"], 10);
  EXPECT_EQ(ask("capture_freeze")["freeze_frame"], 10);
}

// --- Range-list parser ---

TEST(TraceRangeParser, CountsRangesOrRefusesTheText) {
  const struct {
    const char *text;
    int capacity;
    int result;
  } rows[] = {
      {"0x100,0x200 ; 0x80000300 , 0x400", 4, 2},
      {"0x100,0x100", 4, -1},
      {"0x100,0x200;", 4, -1},
      {"0x100,0x200;0x300,0x400", 1, -2},
      {"", 4, 0},
      {" \t\n ", 4, 0},
      {"0x100 0x200", 4, -1},
      {"-1,0x200", 4, -1},
      {"0x100,0x1FFFFFFFF", 4, -1},
      {"0x100,0x200 x", 4, -1},
      {"0x100,", 4, -1},
      {"010,0x20", 4, 1},
      {"0x100,0x200", -1, -1},
  };
  for (const auto &row : rows) {
    std::string text = row.text;
    PsxTraceRange out[4] = {};
    EXPECT_EQ(psx_debug_parse_trace_ranges(text.data(), out, row.capacity), row.result) << row.text;
  }
  std::string text = "0x100,0x200 ; 0x80000300 , 0x400";
  PsxTraceRange out[2] = {};
  ASSERT_EQ(psx_debug_parse_trace_ranges(text.data(), out, 2), 2);
  EXPECT_EQ(out[0].lo, 0x100u);
  EXPECT_EQ(out[0].hi, 0x200u);
  EXPECT_EQ(out[1].lo, 0x300u);
  EXPECT_EQ(out[1].hi, 0x400u);
  EXPECT_EQ(psx_debug_parse_trace_ranges(nullptr, out, 2), -1);
  EXPECT_EQ(psx_debug_parse_trace_ranges(text.data(), nullptr, 2), -1);
}

// --- PC probes ---

TEST_F(WatchCommands, PcProbeArmTakesPresetsAndListsUpToSixteenPcs) {
  EXPECT_EQ(cmd("pc_probe_arm", ",\"qz_intro\":2,\"pcs\":\"0x44580 0x80044581\""),
            "{\"id\":3,\"ok\":true,\"armed\":1,\"n_pcs\":9,\"sample_max\":32,\"qz_intro\":2}\n");
  json j = ask("pc_probe_dump");
  ASSERT_EQ(j["slots"].size(), 9u);
  const char *preset2[] = {"0x00044580", "0x000440A0", "0x00044120", "0x00044154",
                           "0x000441A8", "0x000441C0", "0x00044268", "0x00044DA4"};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(j["slots"][i]["pc"], preset2[i]);
  EXPECT_EQ(j["slots"][8]["pc"], "0x00044581");
  EXPECT_EQ(j["slots"][0]["count"], 0);
  EXPECT_EQ(j["slots"][0]["last_ot_index"], "0x00000000");

  // The default preset for any other number; a 17th distinct PC is dropped.
  std::string pcs;
  for (int i = 1; i <= 9; ++i) pcs += std::to_string(0x1000 * i) + ",";
  EXPECT_EQ(cmd("pc_probe_arm", ",\"n\":100,\"qz_intro\":7,\"pcs\":\"" + pcs + "\""),
            "{\"id\":3,\"ok\":true,\"armed\":1,\"n_pcs\":16,\"sample_max\":64,\"qz_intro\":7}\n");
  j = ask("pc_probe_dump");
  EXPECT_EQ(j["slots"][0]["pc"], "0x00044580");
  EXPECT_EQ(j["slots"][8]["pc"], "0x00044EC8");
  EXPECT_EQ(j["slots"][15]["pc"], "0x00007000");

  // Only zeros: refused, and the table stays disarmed.
  EXPECT_EQ(cmd("pc_probe_arm", ",\"pcs\":\"0 0x0,0\""),
            "{\"id\":3,\"ok\":false,\"error\":\"pc_probe_arm needs pcs=... and/or qz_intro=1..5\"}\n");
  j = ask("pc_probe_dump");
  EXPECT_EQ(j["armed"], 0);
  EXPECT_EQ(j["n_pcs"], 0);
  EXPECT_EQ(cmd("pc_probe_arm", ",\"qz_intro\":\"x\""),
            "{\"id\":3,\"ok\":false,\"error\":\"pc_probe_arm needs pcs=... and/or qz_intro=1..5\"}\n");
  EXPECT_EQ(ask("pc_probe_arm", ",\"qz_intro\":0,\"pcs\":\"0x44\",\"n\":0")["sample_max"], 1);
  EXPECT_EQ(cmd("pc_probe_clear"), "{\"id\":3,\"ok\":true}\n");
  EXPECT_EQ(ask("pc_probe_dump")["n_pcs"], 0);
}

TEST_F(WatchCommands, ProbeEnvironmentArmsTheListedPcsAndPresets) {
  SavedEnv qz("PSX_QZ_INTRO_PROBE"), list("PSX_PC_PROBE"), cyc("PSX_CYC_WATCH"), cyc_n("PSX_CYC_WATCH_N");
  unsetenv("PSX_CYC_WATCH");
  setenv("PSX_QZ_INTRO_PROBE", "3", 1);
  unsetenv("PSX_PC_PROBE");
  testing::internal::CaptureStdout();
  probe_commands_start_env();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "kelvantor: pc_probe armed (8 pcs)\n");
  json j = ask("pc_probe_dump");
  EXPECT_EQ(j["sample_max"], 48);
  EXPECT_EQ(j["slots"][0]["pc"], "0x0006A52C");

  // A value starting with '0' asks for no preset: only the list is armed.
  setenv("PSX_QZ_INTRO_PROBE", "05", 1);
  setenv("PSX_PC_PROBE", "0x80010000,0x10004", 1);
  testing::internal::CaptureStdout();
  probe_commands_start_env();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "kelvantor: pc_probe armed (2 pcs)\n");
  EXPECT_EQ(ask("pc_probe_dump")["n_pcs"], 2);

  // The cycle watch from boot, its count clamped.
  unsetenv("PSX_QZ_INTRO_PROBE");
  unsetenv("PSX_PC_PROBE");
  setenv("PSX_CYC_WATCH", "0x80020000-0x80020100", 1);
  setenv("PSX_CYC_WATCH_N", "5000", 1);
  testing::internal::CaptureStdout();
  probe_commands_start_env();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "kelvantor: cyc_watch armed from boot pc=0x80020000 end=0x80020100 n=1024\n");
  j = ask("cyc_watch_dump");
  EXPECT_EQ(j["armed"], 1);
  EXPECT_EQ(j["region"], 1);
  setenv("PSX_CYC_WATCH", "0x80020000", 1);
  setenv("PSX_CYC_WATCH_N", "1", 1);
  testing::internal::CaptureStdout();
  probe_commands_start_env();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "kelvantor: cyc_watch armed from boot pc=0x80020000 end=0x00000000 n=1\n");
}

// --- Cycle watch, driven through the dispatch check ---

TEST_F(WatchCommands, CycleWatchPointModeKeepsAbsoluteCyclesAndDisarms) {
  EXPECT_EQ(cmd("cyc_watch", ",\"end\":\"0\""), "{\"id\":3,\"ok\":false,\"error\":\"cyc_watch requires pc\"}\n");
  EXPECT_EQ(cmd("cyc_watch", ",\"pc\":\"80030000\",\"n\":3"),
            "{\"id\":3,\"ok\":true,\"anchor\":\"0x80030000\",\"anchor_phys\":\"0x00030000\",\"end\":\"0x00000000\","
            "\"end_phys\":\"0x00000000\",\"region\":0,\"max_hits\":3}\n");
  std::vector<uint64_t> cycles;
  for (int i = 0; i < 5; ++i) {
    psx_advance_cycles(100);
    debug_server_dirty_break_maybe_pause(0x80031000, &cpu);
    cycles.push_back(psx_get_cycle_count());
    debug_server_dirty_break_maybe_pause(0xA0030000, &cpu);
    // The same PC at the same cycle counts once.
    debug_server_dirty_break_maybe_pause(0x80030000, &cpu);
  }
  const json j = ask("cyc_watch_dump");
  EXPECT_EQ(j["armed"], 0);
  EXPECT_EQ(j["hits"], 3);
  ASSERT_EQ(j["entries"].size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(j["entries"][i]["hit_index"], i);
    EXPECT_EQ(j["entries"][i]["pc"], "0x00030000");
    EXPECT_EQ(j["entries"][i]["cycles"].get<uint64_t>(), cycles[i]);
  }
  EXPECT_LT(cycles[0], cycles[1]);
  EXPECT_EQ(ask("cyc_watch", ",\"pc\":\"1\",\"n\":0")["max_hits"], 1);
  EXPECT_EQ(ask("cyc_watch", ",\"pc\":\"1\",\"n\":99999")["max_hits"], 1024);
}

TEST_F(WatchCommands, CycleWatchRegionModeMeasuresFromTheFirstAnchor) {
  ask("cyc_watch", ",\"pc\":\"80040000\",\"end\":\"0x80040800\",\"n\":2");
  // An end without an anchor first yields nothing.
  psx_advance_cycles(10);
  debug_server_dirty_break_maybe_pause(0x80040800, &cpu);
  psx_advance_cycles(10);
  debug_server_dirty_break_maybe_pause(0x80040000, &cpu);
  const uint64_t start = psx_get_cycle_count();
  psx_advance_cycles(50);
  debug_server_dirty_break_maybe_pause(0x80040000, &cpu);  // anchor again: ignored
  psx_advance_cycles(70);
  debug_server_dirty_break_maybe_pause(0x80040800, &cpu);
  const uint64_t first = psx_get_cycle_count() - start;
  psx_advance_cycles(10);
  debug_server_dirty_break_maybe_pause(0x80040000, &cpu);
  psx_advance_cycles(33);
  debug_server_dirty_break_maybe_pause(0x80040800, &cpu);
  json j = ask("cyc_watch_dump");
  EXPECT_EQ(j["region"], 1);
  EXPECT_EQ(j["armed"], 0);
  ASSERT_EQ(j["entries"].size(), 2u);
  EXPECT_EQ(j["entries"][0]["cycles"].get<uint64_t>(), first);
  EXPECT_GE(first, 120u);
  EXPECT_GE(j["entries"][1]["cycles"].get<uint64_t>(), 33u);
  EXPECT_LT(j["entries"][1]["cycles"].get<uint64_t>(), first);
  EXPECT_EQ(j["entries"][1]["pc"], "0x00040800");

  EXPECT_EQ(cmd("cyc_watch_clear"), "{\"id\":3,\"ok\":true}\n");
  j = ask("cyc_watch_dump");
  EXPECT_EQ(j["hits"], 0);
  EXPECT_EQ(j["anchor"], "0x00000000");
  EXPECT_EQ(j["max_hits"], 2);
  EXPECT_EQ(j["entries"].size(), 0u);
}

// --- Read watch and watched writes ---

TEST_F(WatchCommands, ReadWatchRecordsEveryWidthOnlyInTheArmedFrame) {
  SavedEnv env("PSX_READ_WATCH");
  setenv("PSX_READ_WATCH", "0x10000", 1);  // no comma: nothing armed
  write_traces_start_env();
  EXPECT_EQ(g_ram_read_watch_active, 0);
  setenv("PSX_READ_WATCH", "0x10010,0x10000", 1);  // lo above hi
  write_traces_start_env();
  EXPECT_EQ(g_ram_read_watch_active, 0);
  setenv("PSX_READ_WATCH", "0x10000,0x10010", 1);
  write_traces_start_env();
  ASSERT_EQ(g_ram_read_watch_active, 1);

  ram()[0x10004] = 0x81;
  ram()[0x10005] = 0x92;
  ram()[0x10006] = 0xA3;
  ram()[0x10007] = 0xB4;
  s_frame_count = 4;
  cmd("record_frame", ",\"frame\":5");
  psx_read_word(0x80010004);  // frame 4: not recorded
  s_frame_count = 5;
  EXPECT_EQ(psx_read_byte(0x80010004), 0x81u);
  EXPECT_EQ(psx_read_half(0x80010004), 0x9281u);
  EXPECT_EQ(psx_read_word(0x80010004), 0xB4A39281u);
  psx_read_word(0x80010010);  // outside the window
  psx_read_word(0x8000FFFC);
  // The interpreter's inline loads step aside to the bus while armed.
  EXPECT_EQ(psx_cyc_load_word(&cpu, 0xA0010004, 2, 0), 0xB4A39281u);
  EXPECT_EQ(psx_cyc_load_half(&cpu, 0x00010006, 2, 0), 0xB4A3u);
  EXPECT_EQ(psx_cyc_load_byte(&cpu, 0x8001000F, 2, 0), 0u);
  s_frame_count = 6;
  psx_read_word(0x80010004);

  json j = ask("record_frame_dump");
  EXPECT_EQ(j["frame"], 5);
  EXPECT_EQ(j["total"], 6);
  EXPECT_EQ(j["overflow"], 0);
  const char *addrs[] = {"0x00010004", "0x00010004", "0x00010004", "0x00010004", "0x00010006", "0x0001000F"};
  const char *vals[] = {"0x00000081", "0x00009281", "0xB4A39281", "0xB4A39281", "0x0000B4A3", "0x00000000"};
  ASSERT_EQ(j["entries"].size(), 6u);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(j["entries"][i]["kind"], "ramr") << i;
    EXPECT_EQ(j["entries"][i]["addr"], addrs[i]) << i;
    EXPECT_EQ(j["entries"][i]["val"], vals[i]) << i;
  }

  // The buffer holds 400,000 records; later loads only count as overflow.
  s_frame_count = 5;
  for (int i = 6; i < 400000; ++i) debug_server_trace_ram_read_watch(0x10008, 7);
  j = ask("record_frame_dump", ",\"offset\":399999,\"count\":1");
  EXPECT_EQ(j["total"], 400000);
  EXPECT_EQ(j["overflow"], 0);
  EXPECT_EQ(j["entries"][0]["val"], "0x00000007");
  psx_read_byte(0x80010004);
  j = ask("record_frame_dump", ",\"offset\":399999,\"count\":1");
  EXPECT_EQ(j["total"], 400000);
  EXPECT_EQ(j["overflow"], 1);
  EXPECT_EQ(j["entries"][0]["val"], "0x00000007");
}

std::string dump_text(const uint32_t *offsets, int n) {
  std::FILE *f = std::tmpfile();
  if (!f) return "no file";
  const int lines = debug_server_dump_watched_writes(f, offsets, n);
  std::string text;
  std::rewind(f);
  char buf[512];
  size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, got);
  std::fclose(f);
  int counted = 0;
  for (char c : text) counted += c == '\n';
  return counted == lines ? text : "line count " + std::to_string(lines) + " for " + text;
}

TEST_F(WatchCommands, WatchedWritesDumpWritesTheRecordedFrame) {
  const uint32_t watched[] = {0x10004, 0x20000};
  // No frame armed: only the coverage line.
  EXPECT_EQ(dump_text(watched, 2), "{\"kind\":\"coverage\",\"total_writes\":0,\"retained_writes\":0}\n");
  // Nothing for a missing file or list, or more than 32 addresses.
  EXPECT_EQ(debug_server_dump_watched_writes(nullptr, watched, 2), 0);
  std::FILE *f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(debug_server_dump_watched_writes(f, nullptr, 2), 0);
  std::vector<uint32_t> many(33, 0x10004);
  EXPECT_EQ(debug_server_dump_watched_writes(f, many.data(), 33), 0);
  EXPECT_EQ(std::ftell(f), 0);
  std::fclose(f);

  s_frame_count = 9;
  cmd("record_frame", ",\"frame\":9");
  debug_frame_recorder_note(4, 0x10004, 0x11, 0, 0, 100);
  debug_frame_recorder_note(2, 0x1F801040, 0x42, 0x80010000, 0x80010100, 101);
  debug_frame_recorder_note(0, 0x20000, 0x22, 0x80010008, 0x80010100, 102);
  debug_frame_recorder_note(3, 0x1F801070, 0x5, 0x8001000C, 0, 103);
  debug_frame_recorder_note(4, 0x30000, 0x33, 0, 0, 104);
  debug_frame_recorder_note(2, 0x1F801814, 0x7, 1, 2, 105);
  EXPECT_EQ(
      dump_text(watched, 2),
      "{\"kind\":\"coverage\",\"total_writes\":0,\"retained_writes\":0}\n"
      "{\"kind\":\"recorded_frame_coverage\",\"frame\":9,\"count\":6,\"overflow\":0}\n"
      "{\"kind\":\"recorded_read\",\"i\":0,\"frame\":9,\"cycle\":100,\"addr\":65540,\"new\":17,\"pc\":0,\"ra\":0}\n"
      "{\"kind\":\"recorded_sio_write\",\"i\":1,\"frame\":9,\"cycle\":101,\"new\":66,\"pc\":2147549184,"
      "\"ra\":2147549440}\n"
      "{\"kind\":\"recorded_mmio_write\",\"i\":1,\"frame\":9,\"cycle\":101,\"addr\":528486464,\"new\":66,"
      "\"pc\":2147549184,\"ra\":2147549440}\n"
      "{\"kind\":\"recorded_write\",\"i\":2,\"frame\":9,\"cycle\":102,\"addr\":131072,\"new\":34,"
      "\"pc\":2147549192,\"ra\":2147549440}\n"
      "{\"kind\":\"recorded_mmio_read\",\"i\":3,\"frame\":9,\"cycle\":103,\"addr\":528486512,\"new\":5,"
      "\"pc\":2147549196,\"ra\":0}\n"
      "{\"kind\":\"recorded_mmio_write\",\"i\":5,\"frame\":9,\"cycle\":105,\"addr\":528488468,\"new\":7,\"pc\":1,"
      "\"ra\":2}\n");
  // An empty address list writes no RAM records at all.
  const std::string none = dump_text(watched, 0);
  EXPECT_EQ(none.find("recorded_read"), std::string::npos);
  EXPECT_EQ(none.find("recorded_write"), std::string::npos);
  EXPECT_NE(none.find("recorded_mmio_read"), std::string::npos);
}

// --- Instruction freeze, register watches, call/return watch ---

TEST_F(WatchCommands, InsnFreezeArmsCountsAndUnfreezes) {
  g_insn_log_frozen = 1;
  EXPECT_EQ(cmd("insn_freeze", ",\"addr\":\"80012340\",\"nth\":3"),
            "{\"id\":3,\"ok\":true,\"freeze_addr\":\"0x00012340\",\"nth\":3}\n\n");
  EXPECT_EQ(g_insn_log_frozen, 0);
  g_insn_freeze_count = 2;
  // Without "addr" the address stays; the count and freeze state reset.
  EXPECT_EQ(cmd("insn_freeze", ",\"nth\":0"), "{\"id\":3,\"ok\":true,\"freeze_addr\":\"0x00012340\",\"nth\":0}\n\n");
  EXPECT_EQ(g_insn_freeze_count, 0u);
  g_insn_freeze_count = 5;
  g_insn_log_frozen = 1;
  const uint64_t seq = g_dirty_ram_insn_log_seq;
  EXPECT_EQ(cmd("insn_freeze_status"),
            "{\"id\":3,\"ok\":true,\"freeze_addr\":\"0x00012340\",\"nth\":0,\"count\":5,"
            "\"frozen\":1,\"insn_log_seq\":" +
                std::to_string(seq) + "}\n\n");

  g_freeze_snap_valid = 1;
  EXPECT_EQ(cmd("insn_freeze_target", ",\"target\":\"A0012000\""),
            "{\"id\":3,\"ok\":true,\"freeze_on_target\":\"0xA0012000\"}\n\n");
  EXPECT_EQ(g_freeze_snap_valid, 0u);
  g_insn_log_frozen = 1;
  EXPECT_EQ(cmd("insn_freeze_target"), "{\"id\":3,\"ok\":true,\"freeze_on_target\":\"0xA0012000\"}\n\n");
  EXPECT_EQ(g_insn_log_frozen, 0);

  g_freeze_snap_gpr[31] = 0x80012345;
  json j = ask("insn_freeze_snapshot");
  EXPECT_EQ(j["valid"], 0);
  EXPECT_EQ(j["target"], "0xA0012000");
  EXPECT_EQ(j["regs"].size(), 32u);
  EXPECT_EQ(j["regs"]["ra"], "0x80012345");
  EXPECT_EQ(j["regs"]["zero"], "0x00000000");
  g_freeze_snap_gpr[31] = 0;
  g_insn_freeze_on_target = 0;
}

// The one-record dirty-RAM logs: each reply and dump file to the byte, with
// the record inside and outside the asked window.
TEST_F(WatchCommands, DirtyLogsWriteTheirRecordsMemberByMember) {
  const PsxDirtyBlockLog saved_block = g_dirty_ram_block_log;
  const PsxDirtyFlowLog saved_flow = g_dirty_ram_flow_log;
  const PsxDirtyInsnLog saved_insn = g_dirty_ram_insn_log;
  const uint64_t saved_seqs[3] = {g_dirty_ram_block_log_seq, g_dirty_ram_flow_log_seq, g_dirty_ram_insn_log_seq};
  g_dirty_ram_block_log = {5, 0x80012340, 0x80011000, 1, 2, 3, 4, 5, 6, 7, 0x801FFF00, 42};
  g_dirty_ram_block_log_seq = 6;
  g_dirty_ram_flow_log = {9, 0x80010010, 0x80020000, 0x80010008, 0xA, 0xB, 0xC, 0xD, 0x801FFE00, 4294967295u};
  g_dirty_ram_flow_log_seq = 10;
  PsxDirtyInsnLog insn{};
  insn.seq = 12345678901234ull;
  insn.pc = 0x80030000;
  insn.insn = 0x27BDFFE8;
  insn.next_pc = 0x80030004;
  insn.target = 0x80040000;
  insn.before_s0 = 1;
  insn.after_s0 = 2;
  insn.sp = 0x801FFD00;
  insn.ra = 0x80030100;
  insn.t2 = 0xFFFFFFFF;
  insn.task_submode = 0x10;
  insn.frame = 77;
  insn.transferred = 200;
  g_dirty_ram_insn_log = insn;
  g_dirty_ram_insn_log_seq = 1;

  const std::string block =
      "{\"seq\":5,\"target\":\"0x80012340\",\"ra\":\"0x80011000\",\"a0\":\"0x00000001\",\"a1\":\"0x00000002\","
      "\"a2\":\"0x00000003\",\"a3\":\"0x00000004\",";
  const std::string insn_head =
      "{\"seq\":12345678901234,\"pc\":\"0x80030000\",\"insn\":\"0x27BDFFE8\",\"next_pc\":\"0x80030004\","
      "\"target\":\"0x80040000\",\"before_s0\":\"0x00000001\",\"after_s0\":\"0x00000002\",\"sp\":\"0x801FFD00\","
      "\"ra\":\"0x80030100\",\"v0\":\"0x00000000\",\"v1\":\"0x00000000\",\"a0\":\"0x00000000\",\"a1\":\"0x00000000\","
      "\"a2\":\"0x00000000\",\"a3\":\"0x00000000\",\"t0\":\"0x00000000\",\"t1\":\"0x00000000\",\"t2\":\"0xFFFFFFFF\"";
  struct Case {
    const char *name;
    std::string args;
    std::string reply;
  };
  const Case cases[] = {
      {"dirty_block_log", "",
       "{\"id\":3,\"ok\":true,\"total\":6,\"available\":1,\"target_lo\":\"0x00000000\",\"target_hi\":\"0xFFFFFFFF\","
       "\"entries\":[" +
           block +
           "\"sp\":\"0x801FFF00\",\"t0\":\"0x00000005\",\"t1\":\"0x00000006\",\"t2\":\"0x00000007\",\"frame\":42}],"
           "\"emitted\":1}\n\n"},
      {"dirty_block_log", ",\"target_hi\":\"80012340\"",
       "{\"id\":3,\"ok\":true,\"total\":6,\"available\":1,\"target_lo\":\"0x00000000\",\"target_hi\":\"0x80012340\","
       "\"entries\":[],\"emitted\":0}\n\n"},
      {"dirty_flow_log", ",\"target_lo\":\"80020000\"",
       "{\"id\":3,\"ok\":true,\"total\":10,\"available\":1,\"target_lo\":\"0x80020000\",\"target_hi\":\"0xFFFFFFFF\","
       "\"entries\":[{\"seq\":9,\"pc\":\"0x80010010\",\"target\":\"0x80020000\",\"ra\":\"0x80010008\","
       "\"a0\":\"0x0000000A\",\"a1\":\"0x0000000B\",\"a2\":\"0x0000000C\",\"a3\":\"0x0000000D\","
       "\"sp\":\"0x801FFE00\",\"frame\":4294967295}],\"emitted\":1}\n\n"},
      {"dirty_insn_log", ",\"changed_only\":1,\"pc_lo\":\"80030000\",\"pc_hi\":\"80030004\"",
       "{\"id\":3,\"ok\":true,\"total\":1,\"available\":1,\"pc_lo\":\"0x80030000\",\"pc_hi\":\"0x80030004\","
       "\"changed_only\":1,\"entries\":[" +
           insn_head +
           ",\"at\":\"0x00000000\",\"k0\":\"0x00000000\",\"k1\":\"0x00000000\",\"current_tcb\":\"0x00000000\","
           "\"task_ptr\":\"0x00000000\",\"task_mode\":\"0x00000000\",\"task_submode\":\"0x00000010\",\"frame\":77,"
           "\"transferred\":200}],\"emitted\":1}\n\n"},
      {"dirty_insn_log", ",\"pc_lo\":\"80030004\"",
       "{\"id\":3,\"ok\":true,\"total\":1,\"available\":1,\"pc_lo\":\"0x80030004\",\"pc_hi\":\"0xFFFFFFFF\","
       "\"changed_only\":0,\"entries\":[],\"emitted\":0}\n\n"},
  };
  for (const Case &c : cases) EXPECT_EQ(cmd(c.name, c.args), c.reply) << c.name << c.args;

  // The dump files hold the record in brackets, with fewer members.
  struct FileCase {
    const char *name;
    std::string text;
  };
  const FileCase files[] = {
      {"dirty_block_dump_file",
       "[" + block +
           "\"t0\":\"0x00000005\",\"t1\":\"0x00000006\",\"t2\":\"0x00000007\",\"sp\":\"0x801FFF00\",\"frame\":42}]\n"},
      {"dirty_insn_dump_file", "[" + insn_head + ",\"frame\":77,\"transferred\":200}]\n"},
  };
  const kelvantor::debugtest::ClientFolder folder("dirty_logs");
  for (const FileCase &f : files) {
    const std::string name = folder.name(std::string(f.name) + ".json");
    const std::string path = folder.path(std::string(f.name) + ".json");
    EXPECT_EQ(cmd(f.name, ",\"path\":\"" + name + "\""),
              "{\"id\":3,\"ok\":true,\"file\":\"" + name + "\",\"entries\":1}\n\n")
        << f.name;
    std::FILE *in = std::fopen(path.c_str(), "rb");
    ASSERT_NE(in, nullptr) << path;
    std::string text;
    for (int ch; (ch = std::fgetc(in)) != EOF;) text += char(ch);
    std::fclose(in);
    std::remove(path.c_str());
    EXPECT_EQ(text, f.text) << f.name;
  }

  g_dirty_ram_block_log = saved_block;
  g_dirty_ram_flow_log = saved_flow;
  g_dirty_ram_insn_log = saved_insn;
  g_dirty_ram_block_log_seq = saved_seqs[0];
  g_dirty_ram_flow_log_seq = saved_seqs[1];
  g_dirty_ram_insn_log_seq = saved_seqs[2];
}

TEST_F(WatchCommands, RegisterWatchesStoreTheirWindowAndReport) {
  EXPECT_EQ(cmd("s3_smear_watch", ",\"lo\":\"2000\",\"hi\":\"1000\""),
            "{\"id\":3,\"ok\":true,\"armed\":false,\"lo\":\"0x00002000\",\"hi\":\"0x00001000\",\"excl\":\"0x00000000\","
            "\"valid\":0,\"pc\":\"0x00000000\",\"insn\":\"0x00000000\",\"s3_old\":\"0x00000000\",\"s3_new\":"
            "\"0x00000000\",\"call_target\":\"0x00000000\",\"frame\":0}\n\n");
  EXPECT_EQ(ask("s3_smear_watch", ",\"lo\":\"1000\",\"hi\":\"2000\",\"excl\":\"1800\"")["armed"], true);
  // Without "lo" it only reports.
  json j = ask("s3_smear_watch", ",\"hi\":\"0\"");
  EXPECT_EQ(j["armed"], true);
  EXPECT_EQ(j["excl"], "0x00001800");
  ask("s3_smear_watch", ",\"lo\":\"0\"");

  g_ra_load_snap_gpr[2] = 0x1234;
  j = ask("ra_load_watch", ",\"value\":\"80011000\"");
  EXPECT_EQ(j["watch"], "0x80011000");
  EXPECT_EQ(j["valid"], 0);
  EXPECT_EQ(j["regs"]["v0"], "0x00001234");
  EXPECT_EQ(ask("ra_load_watch")["watch"], "0x80011000");
  ask("ra_load_watch", ",\"value\":\"0\"");
  g_ra_load_snap_gpr[2] = 0;
}

TEST_F(WatchCommands, CallReturnWatchArgumentFormsAndTheNewestSixtyFour) {
  const struct {
    const char *args;
    const char *reply;
  } rows[] = {
      {",\"lo\":\"80010000\",\"hi\":\"80010000\"",
       "{\"id\":3,\"ok\":true,\"lo\":\"0x80010000\",\"hi\":\"0x80010000\",\"armed\":false,\"note\":\"empty window (hi "
       "<= lo) - NOT recording\"}\n\n"},
      {",\"lo\":\"80010000\",\"hi\":\"80010100\"",
       "{\"id\":3,\"ok\":true,\"lo\":\"0x80010000\",\"hi\":\"0x80010100\",\"armed\":true}\n\n"},
      {",\"lo\":\"80020000\"",
       "{\"id\":3,\"ok\":false,\"error\":\"lo without hi\",\"armed\":true,\"lo\":\"0x80010000\",\"hi\":\"0x80010100\","
       "\"note\":\"pass BOTH lo and hi (hi > lo) to arm, or disarm=true to stop; window left unchanged\"}\n\n"},
      {",\"lo\":\"0\"",
       "{\"id\":3,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\",\"note\":\"disarmed (legacy "
       "lo=0 spelling; prefer disarm=true)\"}\n\n"},
      {",\"lo\":\"80010000\",\"hi\":\"80010100\"",
       "{\"id\":3,\"ok\":true,\"lo\":\"0x80010000\",\"hi\":\"0x80010100\",\"armed\":true}\n\n"},
      {",\"disarm\":1", "{\"id\":3,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\"}\n\n"},
      {",\"disarm\":true,\"lo\":\"1\",\"hi\":\"2\"",
       "{\"id\":3,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\"}\n\n"},
      {"",
       "{\"id\":3,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\",\"total\":0,"
       "\"entries\":[]}\n\n"},
  };
  for (const auto &row : rows) EXPECT_EQ(cmd("callret_watch", row.args), row.reply) << row.args;

  // 100 calls from inside the window, through the interpreter's recorder.
  ask("callret_watch", ",\"lo\":\"80010000\",\"hi\":\"80010100\"");
  for (uint32_t i = 0; i < 100; ++i) {
    cpu.gpr[29] = 0x801FFF00 - i;
    const int slot = callret_begin(&cpu, 0x80010000 + 4 * (i % 64), 0x80020000 + i * 16);
    cpu.gpr[2] = i;
    callret_end(slot, &cpu, 10);
  }
  EXPECT_EQ(callret_begin(&cpu, 0x80010100, 0x80020000), -1);
  const json j = ask("callret_watch");
  EXPECT_EQ(j["armed"], true);
  EXPECT_EQ(j["total"], 100);
  ASSERT_EQ(j["entries"].size(), 64u);
  char hex[16];
  for (int k = 0; k < 64; ++k) {
    const uint32_t i = 36 + k;
    std::snprintf(hex, sizeof hex, "0x%08X", 0x80020000 + i * 16);
    EXPECT_EQ(j["entries"][k]["tgt"], hex) << k;
    std::snprintf(hex, sizeof hex, "0x%08X", i);
    EXPECT_EQ(j["entries"][k]["v0_a"], hex) << k;
    EXPECT_EQ(j["entries"][k]["path"], 10);
  }
}

TEST_F(WatchCommands, CrossingProbeCommandsReportTheCoreProbe) {
  EXPECT_EQ(cmd("xprobe_arm", ",\"frame_trip\":40,\"warmup\":2"),
            "{\"id\":3,\"ok\":true,\"frame_trip\":40,\"stk_kb\":0,\"warmup\":2}\n");
  const json j = json::parse(join_lines(cmd("xprobe")));
  EXPECT_EQ(j["xprobe"]["frame_trip"], 40);
  EXPECT_EQ(j["xprobe"]["warmup"], 2);
  dirty_ram_xprobe_watch_set("");
  EXPECT_EQ(cmd("xprobe_watch"),
            "{\"id\":3,\"ok\":true,\"count\":0,\"watching\":[],\"note\":\"no targets watched - the xprobe watched dump "
            "will be empty regardless of what the game calls; pass targets=0x... to watch\"}\n");
  const json w = ask("xprobe_watch", ",\"targets\":\"0x80010000,0x80020000\"");
  EXPECT_EQ(w["count"], 2);
  EXPECT_EQ(w["watching"], json::parse("[\"0x00010000\",\"0x00020000\"]"));
  dirty_ram_xprobe_watch_set("");
  dirty_ram_xprobe_arm(0, 0, 0);
}

}  // namespace
