// Execution probes: the watch-list text, the per-frame crossing trip, the
// dispatch-site records, the interrupt-decision watch, the bounded JSON
// writers and the interpreter's empty debugger entries.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "core/exec_probes.h"
#include "core/frame_counter.h"
#include "core/interp_dispatch.h"
#include "debug/debug_server.h"
#include "debug/fntrace.h"
#include "support/saved_env.h"

namespace {

struct Halted : std::runtime_error {
  using std::runtime_error::runtime_error;
};

int count_of(const std::string &text, const std::string &what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class ExecProbes : public ::testing::Test {
 protected:
  void SetUp() override {
    dirty_ram_probes_reset_for_tests();
    old_hook_ = psx_fatal_halt_set_hook([](const char *m) { throw Halted(m); });
    s_frame_count = 500;
  }
  void TearDown() override {
    psx_fatal_halt_set_hook(old_hook_);
    dirty_ram_probes_reset_for_tests();
  }
  CPUState cpu{};
  PsxFatalHaltHook old_hook_ = nullptr;
};

TEST_F(ExecProbes, WatchListText) {
  struct Case {
    const char *text;
    std::vector<uint32_t> expect;
  };
  const Case cases[] = {
      {"0x8001A954, 0x80046264;0x80010000", {0x0001A954u, 0x00046264u, 0x00010000u}},
      {"\t80\t", {80u}},
      {"010 0x10 16", {8u, 16u, 16u}},
      {"x80010000 0x80010000", {}},
      {"0x80010000 zz 0x80020000", {0x00010000u}},
      {"", {}},
      {nullptr, {}},
  };
  for (const Case &c : cases) {
    dirty_ram_xprobe_watch_set(c.text);
    ASSERT_EQ(dirty_ram_xprobe_watch_count(), int32_t(c.expect.size())) << (c.text ? c.text : "(null)");
    for (size_t i = 0; i < c.expect.size(); ++i) {
      uint32_t v = 0;
      ASSERT_TRUE(dirty_ram_xprobe_watch_get(int32_t(i), &v));
      EXPECT_EQ(v, c.expect[i]) << c.text << " entry " << i;
    }
    uint32_t v = 0;
    EXPECT_FALSE(dirty_ram_xprobe_watch_get(int32_t(c.expect.size()), &v));
    EXPECT_FALSE(dirty_ram_xprobe_watch_get(-1, &v));
  }
  std::string many;
  for (int i = 0; i < 40; ++i) many += std::to_string(i + 1) + " ";
  dirty_ram_xprobe_watch_set(many.c_str());
  EXPECT_EQ(dirty_ram_xprobe_watch_count(), 32);
}

TEST_F(ExecProbes, FrameTripHaltsOnceOnTheEleventhCrossing) {
  dirty_ram_xprobe_watch_set("0x80020000");
  dirty_ram_xprobe_arm(10, 0, 0);
  for (int i = 0; i < 10; ++i) EXPECT_NO_THROW(dirty_ram_xprobe_call_note(&cpu, 0x80020000u, 0x80010008u, 0));
  for (int i = 0; i < 5; ++i) dirty_ram_xprobe_call_note(&cpu, 0x80030000u, 0x80010008u, 0);  // not watched
  EXPECT_THROW(dirty_ram_xprobe_call_note(&cpu, 0xA0020000u, 0x80010008u, 0), Halted);
  EXPECT_TRUE(dirty_ram_xprobe_tripped());
  EXPECT_NO_THROW(dirty_ram_xprobe_call_note(&cpu, 0x80020000u, 0x80010008u, 1));
  ++s_frame_count;
  for (int i = 0; i < 20; ++i) EXPECT_NO_THROW(dirty_ram_xprobe_call_note(&cpu, 0x80020000u, 0x80010008u, 0));

  std::vector<char> buf(1 << 20);
  const int32_t n = dirty_ram_xprobe_json(buf.data(), int32_t(buf.size()));
  const std::string json(buf.data(), size_t(n));
  EXPECT_NE(json.find("\"tripped\": 1, \"trip_frame\": 500"), std::string::npos);
  EXPECT_NE(json.find("{\"f\":500,\"cr\":12,"), std::string::npos) << json.substr(0, 400);
  EXPECT_EQ(count_of(json, "\"op\":\"RES\""), 32) << "every watched entry";
  EXPECT_NE(json.find("\"tgt\":\"0xA0020000\""), std::string::npos);
  EXPECT_NE(json.find("\"site\":21"), std::string::npos);
  // Re-arming clears the latch.
  dirty_ram_xprobe_arm(10, 0, 0);
  EXPECT_FALSE(dirty_ram_xprobe_tripped());
}

TEST_F(ExecProbes, WarmUpFramesDoNotTrip) {
  dirty_ram_xprobe_watch_set("0x80020000");
  dirty_ram_xprobe_arm(1, 0, 600);
  for (int i = 0; i < 5; ++i) EXPECT_NO_THROW(dirty_ram_xprobe_call_note(&cpu, 0x80020000u, 0, 0));
}

TEST_F(ExecProbes, JsonWritersStayInsideTheBuffer) {
  dirty_ram_xprobe_watch_set("0x80020000");
  for (int f = 0; f < 30; ++f, ++s_frame_count)
    for (int i = 0; i < 40; ++i) dirty_ram_xprobe_call_note(&cpu, 0x80020000u, 0, i & 1);
  for (int32_t size : {0, 1, 16, 300, 2000}) {
    std::vector<char> buf(size_t(size) + 64, '#');
    const int32_t n = dirty_ram_xprobe_json(buf.data(), size);
    EXPECT_LE(n, size > 0 ? size - 1 : 0);
    for (size_t i = size_t(size); i < buf.size(); ++i) ASSERT_EQ(buf[i], '#') << "size " << size;
    const int32_t m = dirty_ram_re954_json(buf.data(), size);
    EXPECT_LE(m, size > 0 ? size - 1 : 0);
    for (size_t i = size_t(size); i < buf.size(); ++i) ASSERT_EQ(buf[i], '#') << "size " << size;
  }
}

TEST_F(ExecProbes, DispatchesOfTheTwoTitlePcsAreCountedPerFrame) {
  for (int i = 0; i < 3; ++i) dirty_ram_dispatch_site_note(0x8001A954u);
  dirty_ram_dispatch_site_note(0x80046264u);
  dirty_ram_dispatch_site_note(0x80010000u);
  ++s_frame_count;
  for (int i = 0; i < 5; ++i) dirty_ram_dispatch_site_note(0x8001A954u);
  ++s_frame_count;
  dirty_ram_dispatch_site_note(0x8001A954u);
  EXPECT_EQ(g_site_dd954.max_per_frame, 5u);
  EXPECT_EQ(g_site_dd954.pushed, 2u);
  EXPECT_EQ(g_site_dd954.cur_count, 1u);
  EXPECT_EQ(g_site_dd954.cur_frame, 502);
  EXPECT_EQ(g_site_dd264.cur_count, 1u);
  EXPECT_EQ(g_site_dd264.pushed, 0u);
  std::vector<char> buf(4096);
  const std::string json(buf.data(), size_t(dirty_ram_re954_json(buf.data(), int32_t(buf.size()))));
  EXPECT_NE(json.find("  \"dispatch_8001A954\": {\"max_per_frame\":5,\"cur_frame\":502,\"cur_count\":1,\"history\":"
                      "[{\"f\":500,\"n\":3,"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"reentry_interp_8001A954\""), std::string::npos);
}

TEST_F(ExecProbes, SdWatchPrintsAtMostEightLines) {
  kelvantor::test::SavedEnv env("SD_WATCH_PC");
  setenv("SD_WATCH_PC", "80010000", 1);
  testing::internal::CaptureStderr();
  for (int i = 0; i < 12; ++i) sd_watch("exec_ctx", &cpu, 0x80010000u, -1);
  sd_watch("exec_ctx", &cpu, 0x80010004u, 1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(err, "[sd-watch] exec_ctx pc=80010000 "), 8);
  EXPECT_EQ(count_of(err, "result=-1\n"), 8);
}

TEST_F(ExecProbes, LogMarkerAndDebuggerEntries) {
  g_insn_log_frozen = 0;
  const uint64_t seq = g_dirty_ram_insn_log_seq;
  dirty_ram_log_marker(0x80010000u, 0x80020000u, 60);
  EXPECT_EQ(g_dirty_ram_insn_log_seq, seq + 1);
  EXPECT_EQ(g_dirty_ram_insn_log.pc, 0x80010000u);
  EXPECT_EQ(g_dirty_ram_insn_log.target, 0x80020000u);
  EXPECT_EQ(g_dirty_ram_insn_log.transferred, uint8_t(260 & 0xFF));
  g_insn_log_frozen = 1;
  dirty_ram_log_marker(0x80010004u, 0, 1);
  EXPECT_EQ(g_dirty_ram_insn_log.pc, 0x80010000u) << "a frozen log keeps its record";
  g_insn_log_frozen = 0;

  EXPECT_EQ(interp_break_add(0x80010000u), -1);
  EXPECT_EQ(interp_break_remove(0x80010000u), 0);
  EXPECT_EQ(interp_hit_breakpoint(0x80010000u), 0);
  EXPECT_EQ(interp_trace_count(), 0);
}

}  // namespace
