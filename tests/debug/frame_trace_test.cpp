// The frame trace: configuration from the environment, recording and commit
// rules, the ring's wrap, and the three exports, which always answer their
// full length and never write past the buffer they are given.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "debug/recorders/frame_trace.h"
#include "debug_test_machine.h"

namespace {

uint64_t s_now = 1000;
uint64_t test_clock() { return s_now; }

class FrameTrace : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("PSX_FRAME_TRACE", "1", 1);
    ::setenv("PSX_FRAME_TRACE_CAP", "2048", 1);
    psx_frame_trace_configure_from_env();
    s_now = 1000;
    psx_frame_trace_set_clock(test_clock);
    psx_frame_trace_reset();
  }
  void TearDown() override {
    ::unsetenv("PSX_FRAME_TRACE");
    ::setenv("PSX_FRAME_TRACE_CAP", "2048", 1);
    psx_frame_trace_configure_from_env();
    ::unsetenv("PSX_FRAME_TRACE_CAP");
    psx_frame_trace_set_clock(nullptr);
    psx_frame_trace_reset();
  }
  // One committed attempt with the given stage times (stage, us pairs).
  static void attempt(uint64_t n, std::initializer_list<std::pair<int, uint32_t>> stages, bool published = true,
                      const char *failure = nullptr) {
    ASSERT_EQ(psx_frame_trace_open(), 1);
    psx_frame_trace_attempt(n, 0, 0);
    for (auto [s, us] : stages) psx_frame_trace_add(s, us);
    psx_frame_trace_result(published, published ? n : 0, -1, failure);
    psx_frame_trace_commit();
  }
};

using Export = int (*)(char *, int, int);
const struct {
  const char *name;
  Export fn;
} kExports[] = {{"json", psx_frame_trace_to_json},
                {"csv", psx_frame_trace_to_csv},
                {"chrome", psx_frame_trace_to_chrome_json}};

std::string render(Export fn, int max = 0) {
  const int len = fn(nullptr, 0, max);
  std::string s(size_t(len) + 1, '\0');
  EXPECT_EQ(fn(s.data(), len + 1, max), len);
  EXPECT_EQ(std::strlen(s.c_str()), size_t(len));
  s.resize(size_t(len));
  return s;
}

// Renders into `size` bytes of a guarded buffer: the answer is the full
// length, the text the full text's prefix, and nothing past `size` changes.
void expect_bounded(Export fn, const std::string &full, int size, const char *what) {
  static std::vector<char> buf;
  if (size < 0) return;
  buf.assign(size_t(size) + 64, '\x5A');
  // A buffer of no bytes is refused; any other answers the full length.
  ASSERT_EQ(fn(buf.data(), size, 0), size == 0 ? 0 : int(full.size())) << what << " size " << size;
  for (size_t i = size_t(size); i < buf.size(); ++i) ASSERT_EQ(buf[i], '\x5A') << what << " size " << size;
  if (size == 0) return;
  const size_t kept = std::min(full.size(), size_t(size) - 1);
  ASSERT_EQ(buf[kept], '\0') << what << " size " << size;
  ASSERT_EQ(std::memcmp(buf.data(), full.data(), kept), 0) << what << " size " << size;
}

TEST_F(FrameTrace, SwitchAndCapacityComeFromTheEnvironment) {
  const struct {
    const char *value;
    int on;
  } switches[] = {{"0", 0}, {"00", 0}, {"", 0}, {"1", 1}, {"yes", 1}};
  for (const auto &row : switches) {
    ::setenv("PSX_FRAME_TRACE", row.value, 1);
    psx_frame_trace_configure_from_env();
    EXPECT_EQ(psx_frame_trace_enabled(), row.on) << '"' << row.value << '"';
    EXPECT_EQ(psx_frame_trace_open(), row.on) << '"' << row.value << '"';
    psx_frame_trace_commit();
  }
  // Each row starts from the default; a value below 64 keeps what was there.
  const struct {
    const char *value;
    uint32_t cap;
  } caps[] = {{"63", 2048}, {"64", 64}, {"100", 128}, {"5000", 4096}, {"0x200", 512}, {"", 2048}, {"010000", 4096}};
  for (const auto &row : caps) {
    ::setenv("PSX_FRAME_TRACE_CAP", "2048", 1);
    psx_frame_trace_configure_from_env();
    ::setenv("PSX_FRAME_TRACE_CAP", row.value, 1);
    psx_frame_trace_configure_from_env();
    EXPECT_EQ(psx_frame_trace_capacity(), row.cap) << row.value;
  }
  EXPECT_EQ(psx_frame_trace_set_enabled(7), 1);
  EXPECT_EQ(psx_frame_trace_set_enabled(0), 0);
  EXPECT_EQ(psx_frame_trace_open(), 0);
}

TEST_F(FrameTrace, OneRecordOpenAtATimeAndClockNeverGoesBack) {
  ASSERT_EQ(psx_frame_trace_open(), 1);
  EXPECT_EQ(psx_frame_trace_open(), 0);
  psx_frame_trace_add(0, 5);
  psx_frame_trace_commit();
  s_now = 400;  // the clock stepping back keeps the highest time handed out
  attempt(2, {{0, 5}});
  FrameTraceRecord r[2];
  ASSERT_EQ(psx_frame_trace_read(r, 2), 2u);
  EXPECT_EQ(r[0].seq, 1u);
  EXPECT_EQ(r[1].seq, 2u);
  EXPECT_EQ(r[0].open_ms, 1000u);
  EXPECT_EQ(r[1].open_ms, 1000u);
  EXPECT_EQ(r[0].eye_failed, -1);
  EXPECT_EQ(psx_frame_trace_read(nullptr, 2), 0u);
  EXPECT_EQ(psx_frame_trace_read(r, 0), 0u);
  // Calls without an open record change nothing.
  psx_frame_trace_add(0, 99);
  psx_frame_trace_flag(kFrameTraceXrEmpty);
  psx_frame_trace_commit();
  EXPECT_EQ(psx_frame_trace_committed(), 2u);
}

TEST_F(FrameTrace, WrapDropsTheOldest) {
  for (uint64_t i = 1; i <= 2049; ++i) attempt(i, {{1, 10}});
  EXPECT_EQ(psx_frame_trace_committed(), 2049u);
  EXPECT_EQ(psx_frame_trace_dropped(), 1u);
  const auto j = nlohmann::json::parse(render(psx_frame_trace_to_json));
  EXPECT_EQ(j["count"], 2049);
  EXPECT_EQ(j["dropped"], 1);
  ASSERT_EQ(j["records"].size(), 2048u);
  EXPECT_EQ(j["records"][0]["seq"], 2);
  EXPECT_EQ(j["records"][2047]["seq"], 2049);
  const auto last3 = nlohmann::json::parse(render(psx_frame_trace_to_json, 3));
  ASSERT_EQ(last3["records"].size(), 3u);
  EXPECT_EQ(last3["records"][0]["seq"], 2047);
}

TEST_F(FrameTrace, CommitRulesFlagsAndSaturation) {
  // No stage time and no shed: "no_telemetry", counted missing.
  attempt(1, {});
  // A shed attempt without stage time is not missing.
  ASSERT_EQ(psx_frame_trace_open(), 1);
  psx_frame_trace_attempt(2, 3, 50);
  psx_frame_trace_commit();
  // Unpublished with an empty failure: stale only; with a reason: stale|failed.
  attempt(3, {{2, 1}}, false, "");
  attempt(4, {{2, 1}}, false, "timeout");
  // Saturation, an out-of-range stage, a long note, the source rule.
  ASSERT_EQ(psx_frame_trace_open(), 1);
  psx_frame_trace_add(5, 0xFFFFFFF0u);
  psx_frame_trace_add(5, 0xFFFFFFF0u);
  psx_frame_trace_add(29, 7);
  psx_frame_trace_add(-1, 7);
  psx_frame_trace_note("0123456789012345678901234567890123456789");
  psx_frame_trace_source(9);
  psx_frame_trace_source(4);
  psx_frame_trace_gpu(100, 0xFFFFFFFFu);
  psx_frame_trace_gpu(20, 5);
  psx_frame_trace_xr_cadence(-250, 0);
  psx_frame_trace_draw(1, 30, 20);
  psx_frame_trace_draw(2, 99, 99);
  psx_frame_trace_eye_cycles(0, 1234);
  psx_frame_trace_result(0, 0, -5, nullptr);
  psx_frame_trace_commit();
  // Published after a publish: pair age follows the last publish.
  s_now = 1500;
  attempt(6, {{0, 1}}, false);

  FrameTraceRecord r[6];
  ASSERT_EQ(psx_frame_trace_read(r, 6), 6u);
  EXPECT_EQ(r[0].flags, kFrameTraceNoTelemetry | kFrameTracePublished);
  EXPECT_EQ(r[1].flags, kFrameTraceShed);
  EXPECT_EQ(psx_frame_trace_missing(), 1u);
  EXPECT_EQ(r[2].flags, kFrameTraceStale);
  EXPECT_EQ(r[3].flags, 10u);
  EXPECT_STREQ(r[3].failure, "timeout");
  EXPECT_EQ(r[4].stages_us[5], 4294967295u);
  uint64_t sum = 0;
  for (uint32_t s : r[4].stages_us) sum += s;
  EXPECT_EQ(sum, 4294967295u);
  EXPECT_STREQ(r[4].note, "01234567890123456789012");
  EXPECT_EQ(r[4].source, 9);
  EXPECT_EQ(r[4].vram_leaks, 0xFFFFFFFFu);
  EXPECT_EQ(r[4].tex_bytes, 120u);
  EXPECT_EQ(r[4].flags & kFrameTraceXrRepeat, kFrameTraceXrRepeat);
  EXPECT_EQ(r[4].prims_r, 30u);
  EXPECT_EQ(r[4].prims, 30u);
  EXPECT_EQ(r[4].cycles_l, 1234u);
  EXPECT_EQ(r[4].eye_failed, -1);
  EXPECT_EQ(r[5].pair_age_ms, 500u);
  char names[64];
  EXPECT_STREQ(psx_frame_trace_flag_names(10, names, sizeof names), "stale|failed");
  EXPECT_STREQ(psx_frame_trace_flag_names(0x3FF, names, 12), "published|s");
  EXPECT_STREQ(psx_frame_trace_flag_names(1, nullptr, 8), "");
  EXPECT_STREQ(psx_frame_trace_stage_name(28), "game_select");
  EXPECT_STREQ(psx_frame_trace_stage_name(29), "?");

  // The JSON export shows the same, with the signed fields signed.
  const auto j = nlohmann::json::parse(render(psx_frame_trace_to_json));
  EXPECT_EQ(j["missing"], 1);
  EXPECT_EQ(j["records"][3]["flags"], 10);
  EXPECT_EQ(j["records"][4]["xr_display_delta_us"], -250);
  EXPECT_EQ(j["records"][4]["stages_us"]["eye_restore_l"], 4294967295u);
  EXPECT_EQ(j["records"][4]["stages_us"].size(), 29u);
}

TEST_F(FrameTrace, TextsAreEscapedAndCut) {
  psx_frame_trace_session("run \"a\"\\b\n", 16667);
  ASSERT_EQ(psx_frame_trace_open(), 1);
  psx_frame_trace_add(0, 1);
  psx_frame_trace_note("q\"\x01\n\\");
  psx_frame_trace_result(0, 0, 1, "\x02\x02\x02\x02\x02\x02\x02\x02\x02\x02\x02");
  psx_frame_trace_commit();
  const std::string text = render(psx_frame_trace_to_json);
  const auto j = nlohmann::json::parse(text);
  EXPECT_EQ(j["runtime"], "run \"a\"\\b\n");
  EXPECT_EQ(j["target_period_us"], 16667);
  EXPECT_EQ(j["records"][0]["note"], "q\"\x01\n\\");
  // Nine six-character escapes fit in 55 characters, the tenth does not.
  EXPECT_EQ(j["records"][0]["failure"], std::string(9, '\x02'));
  EXPECT_NE(text.find("\\u0001"), std::string::npos);
}

TEST_F(FrameTrace, ExportsNeverWritePastTheBuffer) {
  // A fixture of a few records, every buffer size.
  attempt(1, {{0, 3}, {1, 4}});
  attempt(2, {}, false, "timeout");
  attempt(3, {{28, 9}});
  for (const auto &e : kExports) {
    const std::string full = render(e.fn);
    EXPECT_EQ(e.fn(nullptr, 5, 0), int(full.size())) << e.name;
    EXPECT_EQ(e.fn(nullptr, -1, 0), 0) << e.name;
    char one = 'x';
    EXPECT_EQ(e.fn(&one, 0, 0), 0) << e.name;
    EXPECT_EQ(one, 'x');
    for (int size = 0; size <= int(full.size()) + 2; ++size) expect_bounded(e.fn, full, size, e.name);
  }
  // A full ring (of 512 records, to keep the run short): the first 256
  // sizes, around each record boundary and the last 256 bytes.
  ::setenv("PSX_FRAME_TRACE_CAP", "512", 1);
  psx_frame_trace_configure_from_env();
  ASSERT_EQ(psx_frame_trace_capacity(), 512u);
  psx_frame_trace_reset();
  for (uint64_t i = 1; i <= 600; ++i) attempt(i, {{0, uint32_t(i)}, {7, 3}, {19, 1}}, i % 3 != 0, "late");
  for (const auto &e : kExports) {
    const std::string full = render(e.fn);
    for (int size = 0; size <= 256; ++size) expect_bounded(e.fn, full, size, e.name);
    const std::string opener = e.fn == psx_frame_trace_to_csv ? "\n" : (e.fn == psx_frame_trace_to_json ? "{\"seq\"" : "{\"name\"");
    for (size_t at = full.find(opener); at != std::string::npos; at = full.find(opener, at + 1))
      for (int d = -1; d <= 2; ++d) expect_bounded(e.fn, full, int(at) + d, e.name);
    for (int size = int(full.size()) - 256; size <= int(full.size()) + 1; ++size)
      expect_bounded(e.fn, full, size, e.name);
  }
}

TEST_F(FrameTrace, TraceEventsLieBackToBack) {
  s_now = 7;
  attempt(1, {{0, 10}, {3, 20}, {9, 5}});
  attempt(2, {});  // no stage time: no events
  const auto j = nlohmann::json::parse(render(psx_frame_trace_to_chrome_json));
  const auto &ev = j["traceEvents"];
  ASSERT_EQ(ev.size(), 3u);
  const char *names[] = {"guest_sim", "eye_guest_l", "eye_restore_r"};
  uint64_t ts = 7000;
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(ev[i]["name"], names[i]);
    EXPECT_EQ(ev[i]["ph"], "X");
    EXPECT_EQ(ev[i]["ts"], ts);
    EXPECT_EQ(ev[i]["args"]["flags"], "published");
    EXPECT_EQ(ev[i]["args"]["seq"], 1);
    ts += ev[i]["dur"].get<uint64_t>();
  }
  EXPECT_EQ(ts, 7035u);
  // The CSV has the header, one line per record and the quoted flag names.
  const std::string csv = render(psx_frame_trace_to_csv);
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 3);
  EXPECT_NE(csv.find(",eye_restore_r,"), std::string::npos);
  EXPECT_NE(csv.find("\"published|no_telemetry\""), std::string::npos);
}

class FrameTraceCommand : public FrameTrace {};

TEST_F(FrameTraceCommand, AnswersTheExportInline) {
  using kelvantor::debugtest::ask_joined;
  auto empty = ask_joined("frame_trace");
  EXPECT_EQ(empty["count"], 0);
  EXPECT_EQ(empty["format"], "json");
  EXPECT_EQ(empty["max"], 240);
  EXPECT_TRUE(empty["trace"]["records"].empty());
  attempt(1, {});
  attempt(2, {{1, 5}});
  attempt(3, {{1, 6}});
  const auto all = ask_joined("frame_trace", ",\"max\":-4");
  EXPECT_EQ(all["max"], 0);
  EXPECT_EQ(all["missing"], 1);
  EXPECT_EQ(all["trace"]["records"].size(), 3u);
  const auto two = ask_joined("frame_trace", ",\"max\":2");
  ASSERT_EQ(two["trace"]["records"].size(), 2u);
  EXPECT_EQ(two["trace"]["records"][0]["seq"], 2);
  const auto chrome = ask_joined("frame_trace", ",\"format\":\"chrome\",\"max\":1");
  EXPECT_EQ(chrome["format"], "chrome");
  ASSERT_EQ(chrome["trace"]["traceEvents"].size(), 1u);
  EXPECT_EQ(chrome["trace"]["traceEvents"][0]["dur"], 6);
  // Stage-less records give an empty event list.
  psx_frame_trace_reset();
  attempt(1, {});
  EXPECT_TRUE(ask_joined("frame_trace", ",\"format\":\"chrome\"")["trace"]["traceEvents"].empty());
  EXPECT_EQ(ask_joined("frame_trace", ",\"format\":\"CSV\"")["format"], "CSV");
}

}  // namespace
