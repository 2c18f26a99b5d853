// Frame history, fingerprints and the one-frame recorder on the test
// machine: the frame hook driven directly, the commands through the same
// dispatch the poll uses.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "core/frame_counter.h"
#include "debug/server_commands.h"
#include "debug_test_machine.h"

namespace {

using kelvantor::debugtest::DebugMachine;
using nlohmann::json;

class FrameHistory : public DebugMachine {
 protected:
  // The rings exist once the server listens.
  void listen() { frame_history_start_rings(); }
  static void frames(int n) {
    for (int i = 0; i < n; ++i) debug_server_record_frame();
  }
  static json reply(const std::string &line) { return json::parse(run(line)); }
};

TEST_F(FrameHistory, WithoutRingsOrCpuFramesAreCountedButNotRecorded) {
  frames(3);
  EXPECT_EQ(s_frame_count, 3u);
  EXPECT_EQ(run("{\"cmd\":\"history\",\"id\":1}"), "{\"id\":1,\"ok\":true,\"count\":0,\"oldest\":0,\"newest\":0}\n");
  EXPECT_EQ(run("{\"cmd\":\"read_frame_ram\",\"id\":1,\"frame\":0,\"addr\":\"80000000\"}"),
            "{\"id\":1,\"ok\":false,\"error\":\"ring buffer not allocated\"}\n");
  listen();
  debug_server_set_cpu(nullptr);
  frames(2);
  EXPECT_EQ(s_frame_count, 5u);
  EXPECT_EQ(reply("{\"cmd\":\"history\"}")["count"], 0);
  debug_server_set_cpu(&cpu);
  frames(1);
  EXPECT_EQ(run("{\"cmd\":\"frame\",\"id\":2}"), "{\"id\":2,\"ok\":true,\"frame\":6}\n");
  EXPECT_EQ(run("{\"cmd\":\"history\",\"id\":1}"), "{\"id\":1,\"ok\":true,\"count\":6,\"oldest\":0,\"newest\":5}\n");
}

TEST_F(FrameHistory, ARecordHoldsTheMachineStateOfItsFrame) {
  listen();
  cpu.gpr[8] = 0x12345678;
  cpu.cop0[12] = 0x401;
  cpu.cop0[13] = 0x20;
  cpu.cop0[14] = 0x80010000;
  frames(1);
  cpu.gpr[8] = 0;
  frames(1);
  const std::string r = run("{\"cmd\":\"get_frame\",\"id\":3,\"frame\":0}");
  EXPECT_EQ(r.rfind("{\"id\":3,\"ok\":true,\"frame\":0,\"verify_pass\":-1,\"diff_count\":0,\"cop0_sr\":\"0x00000401\","
                    "\"cop0_cause\":\"0x00000020\",\"cop0_epc\":\"0x80010000\",",
                    0),
            0u)
      << r;
  const json j = json::parse(r);
  EXPECT_EQ(j["gpr"].size(), 32u);
  EXPECT_EQ(j["gpr"][8], "0x12345678");
  EXPECT_EQ(j["last_func"], "(no tracking)");
  EXPECT_EQ(j["total_dispatches"], 0);
  EXPECT_EQ(reply("{\"cmd\":\"get_frame\",\"frame\":1}")["gpr"][8], "0x00000000");
  const struct {
    const char *line;
    const char *error;
  } refusals[] = {
      {"{\"cmd\":\"get_frame\",\"id\":4}", "missing frame"},
      {"{\"cmd\":\"get_frame\",\"id\":4,\"frame\":-1}", "missing frame"},
      {"{\"cmd\":\"get_frame\",\"id\":4,\"frame\":2}", "frame not in buffer"},
  };
  for (const auto &row : refusals)
    EXPECT_EQ(run(row.line), std::string("{\"id\":4,\"ok\":false,\"error\":\"") + row.error + "\"}\n") << row.line;
  EXPECT_EQ(run("{\"cmd\":\"first_failure\",\"id\":5}"),
            "{\"id\":5,\"ok\":true,\"frame\":-1,\"message\":\"no failures found\"}\n");
}

TEST_F(FrameHistory, TheRingKeepsTheLast36000Frames) {
  listen();
  frames(40000);
  EXPECT_EQ(run("{\"cmd\":\"history\",\"id\":1}"),
            "{\"id\":1,\"ok\":true,\"count\":40000,\"oldest\":4000,\"newest\":39999}\n");
  EXPECT_EQ(run("{\"cmd\":\"get_frame\",\"id\":1,\"frame\":3999}"),
            "{\"id\":1,\"ok\":false,\"error\":\"frame not in buffer\"}\n");
  EXPECT_EQ(reply("{\"cmd\":\"get_frame\",\"frame\":4000}")["frame"], 4000);
  EXPECT_EQ(reply("{\"cmd\":\"get_frame\",\"frame\":39999}")["total_dispatches"], 39999);
  // Fingerprints: 40,000 written, 32,768 kept; the oldest kept is the
  // 7,233rd written (slot 7,232), stamped with the frame after its increment.
  const json fp = reply("{\"cmd\":\"frame_fingerprint\",\"count\":1}");
  EXPECT_EQ(fp["total"], 40000);
  EXPECT_EQ(fp["available"], 32768);
  ASSERT_EQ(fp["entries"].size(), 1u);
  EXPECT_EQ(fp["entries"][0]["frame"], 7233);
  EXPECT_EQ(fp["entries"][0]["wr"], "0x14650fb0739d0383");
  EXPECT_EQ(fp["entries"][0]["wc"], 0);
  const json window = reply("{\"cmd\":\"frame_fingerprint\",\"frame_lo\":39998,\"frame_hi\":39999}");
  ASSERT_EQ(window["entries"].size(), 2u);
  EXPECT_EQ(window["entries"][1]["frame"], 39999);
  EXPECT_EQ(reply("{\"cmd\":\"frame_fingerprint\",\"count\":0}")["entries"].size(), 1u);
  EXPECT_EQ(run("{\"cmd\":\"frame_fingerprint\",\"id\":2,\"reset_on_load\":1}"),
            "{\"id\":2,\"ok\":true,\"armed\":1}\n");
}

TEST_F(FrameHistory, QuietFramesCountButLeaveMismatchedSlots) {
  listen();
  frames(2);
  debug_server_set_fmv_quiet(1);
  frames(2);
  EXPECT_EQ(s_frame_count, 4u);
  EXPECT_EQ(reply("{\"cmd\":\"history\"}")["count"], 4);
  debug_server_set_fmv_quiet(0);
  // Frame 2 and 3 were counted in quiet mode: their slots hold nothing.
  EXPECT_EQ(run("{\"cmd\":\"get_frame\",\"id\":1,\"frame\":3}"),
            "{\"id\":1,\"ok\":false,\"error\":\"frame record mismatch\"}\n");
  EXPECT_EQ(
      run("{\"cmd\":\"frame_range\",\"id\":1,\"start\":1,\"end\":3}"),
      "{\"id\":1,\"ok\":true,\"frames\":[{\"frame\":1,\"verify\":-1,\"sr\":\"0x00000000\",\"i_stat\":\"0x00000000\","
      "\"pad\":\"0xFFFF\"},{\"frame\":2,\"available\":false},{\"frame\":3,\"available\":false}]}\n");
  EXPECT_EQ(run("{\"cmd\":\"frame_timeseries\",\"id\":1,\"start\":1,\"end\":2}"),
            "{\"id\":1,\"ok\":true,\"ts\":[{\"f\":1,\"v\":-1,\"sr\":\"0x00000000\",\"ist\":\"0x00000000\","
            "\"imk\":\"0x00000000\",\"pad\":\"0xFFFF\",\"dc\":0},null]}\n");
}

TEST_F(FrameHistory, RangeRequestLimits) {
  listen();
  frames(3);
  const struct {
    const char *args;
    const char *reply;
  } rows[] = {
      {"\"start\":10,\"end\":9", "{\"id\":1,\"ok\":true,\"frames\":[]}\n"},
      {"\"start\":0,\"end\":200", "{\"id\":1,\"ok\":false,\"error\":\"max 200 frames per request\"}\n"},
      {"\"start\":0", "{\"id\":1,\"ok\":false,\"error\":\"missing start/end\"}\n"},
      {"\"end\":0", "{\"id\":1,\"ok\":false,\"error\":\"missing start/end\"}\n"},
  };
  for (const auto &row : rows)
    EXPECT_EQ(run(std::string("{\"cmd\":\"frame_range\",\"id\":1,") + row.args + "}"), row.reply) << row.args;
  EXPECT_EQ(reply("{\"cmd\":\"frame_range\",\"start\":0,\"end\":199}")["frames"].size(), 200u);
}

TEST_F(FrameHistory, SnapshotWindowsAndReadFrameRam) {
  listen();
  EXPECT_EQ(run("{\"cmd\":\"set_snapshot\",\"id\":1,\"slot\":2,\"addr\":\"80001000\"}"),
            "{\"id\":1,\"ok\":true,\"slot\":2,\"addr\":\"0x80001000\"}\n");
  for (int i = 0; i < 128; ++i) ram()[0x1000 + i] = static_cast<uint8_t>(i);
  frames(1);  // frame 0 sees 0, 1, 2, ...
  ram()[0x1070] = 0xEE;
  frames(1);
  const struct {
    const char *args;
    const char *reply;
  } rows[] = {
      {"\"frame\":0,\"addr\":\"80001070\",\"len\":0",
       "{\"id\":2,\"ok\":true,\"frame\":0,\"addr\":\"0x80001070\",\"len\":1,\"hex\":\"70\"}\n"},
      {"\"frame\":1,\"addr\":\"0x80001070\",\"len\":2",
       "{\"id\":2,\"ok\":true,\"frame\":1,\"addr\":\"0x80001070\",\"len\":2,\"hex\":\"ee71\"}\n"},
      {"\"frame\":0,\"addr\":\"80001070\",\"len\":17",
       "{\"id\":2,\"ok\":false,\"error\":\"address not in any snapshot region for this frame\"}\n"},
      {"\"frame\":0,\"addr\":\"80000FFF\"",
       "{\"id\":2,\"ok\":false,\"error\":\"address not in any snapshot region for this frame\"}\n"},
      {"\"frame\":0", "{\"id\":2,\"ok\":false,\"error\":\"missing addr\"}\n"},
      {"\"addr\":\"80001000\"", "{\"id\":2,\"ok\":false,\"error\":\"missing frame\"}\n"},
      {"\"frame\":5,\"addr\":\"80001000\"", "{\"id\":2,\"ok\":false,\"error\":\"frame not in buffer\"}\n"},
  };
  for (const auto &row : rows)
    EXPECT_EQ(run(std::string("{\"cmd\":\"read_frame_ram\",\"id\":2,") + row.args + "}"), row.reply) << row.args;
  EXPECT_EQ(reply("{\"cmd\":\"read_frame_ram\",\"frame\":1,\"addr\":\"80001000\",\"len\":500}")["len"], 128);
  EXPECT_EQ(reply("{\"cmd\":\"read_frame_ram\",\"frame\":0,\"addr\":\"80001070\",\"len\":16}")["hex"],
            "707172737475767778797a7b7c7d7e7f");
  // Address "0" turns the window off.
  EXPECT_EQ(run("{\"cmd\":\"set_snapshot\",\"id\":3,\"slot\":2,\"addr\":\"0\"}"),
            "{\"id\":3,\"ok\":true,\"slot\":2,\"addr\":\"0x00000000\"}\n");
  EXPECT_EQ(
      run("{\"cmd\":\"get_snapshots\",\"id\":4}"),
      "{\"id\":4,\"ok\":true,\"snapshots\":[{\"slot\":0,\"addr\":\"0x00000000\",\"active\":0},{\"slot\":1,\"addr\":"
      "\"0x00000000\",\"active\":0},{\"slot\":2,\"addr\":\"0x00000000\",\"active\":0},{\"slot\":3,\"addr\":"
      "\"0x00000000\",\"active\":0}]}\n");
  const struct {
    const char *args;
    const char *error;
  } refusals[] = {{"\"addr\":\"80001000\"", "invalid slot (0-3)"},
                  {"\"slot\":4,\"addr\":\"80001000\"", "invalid slot (0-3)"},
                  {"\"slot\":-1,\"addr\":\"80001000\"", "invalid slot (0-3)"},
                  {"\"slot\":1", "missing addr"}};
  for (const auto &row : refusals)
    EXPECT_EQ(run(std::string("{\"cmd\":\"set_snapshot\",\"id\":5,") + row.args + "}"),
              std::string("{\"id\":5,\"ok\":false,\"error\":\"") + row.error + "\"}\n");
}

TEST_F(FrameHistory, TheRecorderKeepsOnlyTheArmedFrame) {
  listen();
  frames(2);
  EXPECT_EQ(run("{\"cmd\":\"record_frame\",\"id\":1,\"frame\":3}"),
            "{\"id\":1,\"ok\":true,\"armed_frame\":3,\"cur_frame\":2}\n");
  debug_frame_recorder_note(4, 0x100, 1, 0, 0, 10);  // frame 2: not armed
  frames(1);
  debug_frame_recorder_note(4, 0x104, 2, 0, 0, 11);
  debug_frame_recorder_note(3, 0x1F801070, 3, 0x80010000, 0x80010100, 12);
  debug_frame_recorder_note(9, 0x108, 4, 0, 0, 13);
  frames(1);
  debug_frame_recorder_note(4, 0x10C, 5, 0, 0, 14);  // frame 4: past
  EXPECT_EQ(run("{\"cmd\":\"record_frame_dump\",\"id\":2}"),
            "{\"id\":2,\"ok\":true,\"frame\":3,\"total\":3,\"overflow\":0,\"offset\":0,\"entries\":["
            "{\"i\":0,\"kind\":\"ramr\",\"addr\":\"0x00000104\",\"val\":\"0x00000002\",\"pc\":\"0x00000000\",\"ra\":"
            "\"0x00000000\",\"cyc\":11},"
            "{\"i\":1,\"kind\":\"mmior\",\"addr\":\"0x1F801070\",\"val\":\"0x00000003\",\"pc\":\"0x80010000\",\"ra\":"
            "\"0x80010100\",\"cyc\":12},"
            "{\"i\":2,\"kind\":\"?\",\"addr\":\"0x00000108\",\"val\":\"0x00000004\",\"pc\":\"0x00000000\",\"ra\":"
            "\"0x00000000\",\"cyc\":13}]}\n");
  EXPECT_EQ(reply("{\"cmd\":\"record_frame_dump\",\"kind\":3}")["entries"].size(), 1u);
  EXPECT_EQ(reply("{\"cmd\":\"record_frame_dump\",\"offset\":2}")["entries"][0]["i"], 2);
  EXPECT_EQ(reply("{\"cmd\":\"record_frame_dump\",\"count\":0}")["entries"].size(), 1u);
  EXPECT_EQ(run("{\"cmd\":\"record_reads_dump\",\"id\":3}"),
            "{\"id\":3,\"ok\":true,\"frame\":3,\"total\":3,\"offset\":0,\"entries\":[{\"i\":1,\"addr\":\"0x1F801070\","
            "\"val\":\"0x00000003\",\"pc\":\"0x80010000\"}]}\n");
  EXPECT_EQ(reply("{\"cmd\":\"record_reads_dump\",\"offset\":1}")["entries"].size(), 0u);
  // Any negative frame disarms; arming clears the counts.
  EXPECT_EQ(run("{\"cmd\":\"record_frame\",\"id\":4,\"frame\":-7}"),
            "{\"id\":4,\"ok\":true,\"armed_frame\":-1,\"cur_frame\":4}\n");
  EXPECT_EQ(reply("{\"cmd\":\"record_frame_dump\"}")["total"], 0);
}

TEST_F(FrameHistory, FreezeFragmentListsTheLastMatchingFrames) {
  char buf[8192] = {};
  auto fragment = [&](unsigned n) {
    std::FILE *f = fmemopen(buf, sizeof buf, "w");
    debug_server_freeze_dump_frame_history_json(f, n);
    std::fclose(f);
    return std::string(buf);
  };
  EXPECT_EQ(fragment(10), "[]");
  listen();
  EXPECT_EQ(fragment(10), "[]");
  cpu.cop0[12] = 0x401;
  frames(3);
  EXPECT_EQ(fragment(0), "[]");
  const json j = json::parse(fragment(2));
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(j[0]["frame"], 1);
  EXPECT_EQ(j[1]["frame"], 2);
  EXPECT_EQ(j[1]["sr"], "0x00000401");
  EXPECT_EQ(j[1]["last_func"], "(no tracking)");
  EXPECT_EQ(json::parse(fragment(3600)).size(), 3u);
  debug_server_freeze_dump_frame_history_json(nullptr, 5);
}

}  // namespace
