// Video telemetry: present counting, the interval ring, cadence statistics,
// their JSON text and the geometry snapshot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "framegen/video_telemetry.h"
#include "support/virtual_frame_clock.h"

namespace {

class VideoTelemetry : public ::testing::Test {
 protected:
  void SetUp() override { video_telemetry_reset_for_tests(); }
  void TearDown() override { video_telemetry_reset_for_tests(); }

  // Completed presents at t, t + intervals[0], ...
  static uint64_t present_series(uint64_t t, const std::vector<uint32_t> &intervals) {
    psx_video_telemetry_present_at(1, t);
    for (uint32_t v : intervals) psx_video_telemetry_present_at(1, t += v);
    return t;
  }
  static VideoCadenceStats stats(int32_t window_ms = 0, int32_t reset_after = 0) {
    VideoCadenceStats s{};
    psx_video_telemetry_cadence(window_ms, reset_after, &s);
    return s;
  }
  static VideoTelemetrySnapshot snapshot() {
    VideoTelemetrySnapshot s{};
    psx_video_telemetry_snapshot(&s);
    return s;
  }
};

TEST_F(VideoTelemetry, IntervalsBetweenCompletedPresents) {
  psx_video_telemetry_present_at(1, 1000);
  VideoCadenceStats s = stats();
  EXPECT_EQ(s.valid, 1u);
  EXPECT_EQ(s.swaps, 0u) << "the first present stores no interval";
  psx_video_telemetry_present_at(1, 17667);
  s = stats();
  EXPECT_EQ(s.swaps, 1u);
  EXPECT_EQ(s.max_us, 16667u);

  // A failed present touches only the error count: no interval, no new
  // previous time.
  psx_video_telemetry_present_at(0, 30000);
  VideoTelemetrySnapshot snap = snapshot();
  EXPECT_EQ(snap.presents, 2u);
  EXPECT_EQ(snap.errors, 1u);
  EXPECT_EQ(stats().swaps, 1u);
  psx_video_telemetry_present_at(1, 34334);
  s = stats();
  EXPECT_EQ(s.swaps, 2u);
  EXPECT_EQ(s.max_us, 16667u) << "measured from the last completed present, not the failed one";

  // A time stamp earlier than the previous one stores no interval but
  // becomes the previous time.
  psx_video_telemetry_present_at(1, 20000);
  EXPECT_EQ(stats().swaps, 2u);
  psx_video_telemetry_present_at(1, 20500);
  s = stats();
  EXPECT_EQ(s.swaps, 3u);
  EXPECT_EQ(s.p50_us, 16667u);
  EXPECT_EQ(s.mean_us, (16667u * 2 + 500u) / 3);
  EXPECT_EQ(snapshot().presents, 5u);
}

TEST_F(VideoTelemetry, StatusAvailability) {
  struct Row {
    int32_t status;
    uint32_t available;
    uint64_t presents, errors;
  };
  const Row rows[] = {{-1, 0, 1, 0}, {0, 1, 0, 1}, {1, 1, 1, 0}, {7, 1, 1, 0}};
  for (const Row &r : rows) {
    video_telemetry_reset_for_tests();
    psx_video_telemetry_present_at(r.status, 100);
    const VideoTelemetrySnapshot s = snapshot();
    EXPECT_EQ(s.status_available, r.available) << r.status;
    EXPECT_EQ(s.presents, r.presents) << r.status;
    EXPECT_EQ(s.errors, r.errors) << r.status;
  }
}

TEST_F(VideoTelemetry, ResetAfterEmptiesTheRingAtTheNextPresent) {
  const uint64_t t = present_series(0, {16000, 17000, 18000});
  const VideoCadenceStats s = stats(0, 1);
  EXPECT_EQ(s.swaps, 3u) << "the reset request still answers the current ring";
  EXPECT_EQ(s.max_us, 18000u);
  EXPECT_EQ(stats().swaps, 0u) << "a pending reset reads as an empty ring";
  psx_video_telemetry_present_at(1, t + 20000);
  EXPECT_EQ(stats().swaps, 0u) << "the next present starts a new ring without an interval";
  psx_video_telemetry_present_at(1, t + 45000);
  const VideoCadenceStats after = stats();
  EXPECT_EQ(after.swaps, 1u);
  EXPECT_EQ(after.max_us, 25000u);
}

TEST_F(VideoTelemetry, HitchAmongSteadyIntervals) {
  std::vector<uint32_t> v(20, 16667);
  v[10] = 33333;
  present_series(1000, v);
  const VideoCadenceStats s = stats();
  EXPECT_EQ(s.valid, 1u);
  EXPECT_EQ(s.swaps, 20u);
  EXPECT_EQ(s.p50_us, 16667u);
  EXPECT_EQ(s.p95_us, 16667u);  // element (19*95)/100 = 18 of 20 ascending
  EXPECT_EQ(s.p99_us, 16667u);  // element 18 as well
  EXPECT_EQ(s.max_us, 33333u);
  EXPECT_EQ(s.hitches, 1u);
  EXPECT_EQ(s.mean_us, (19u * 16667u + 33333u) / 20u);
  EXPECT_DOUBLE_EQ(s.span_ms, (19.0 * 16667 + 33333) / 1000.0);
  EXPECT_DOUBLE_EQ(s.fps, 20 * 1e6 / (19.0 * 16667 + 33333));
}

TEST_F(VideoTelemetry, PercentilesMatchASortedCopy) {
  // Rings of distinct shuffled intervals of several sizes: every order
  // statistic equals the element a full ascending sort puts at its index.
  for (uint32_t n : {1u, 2u, 3u, 5u, 20u, 101u, 200u, 4096u}) {
    video_telemetry_reset_for_tests();
    std::vector<uint32_t> v;
    for (uint32_t i = 0; i < n; ++i) v.push_back(1000 + static_cast<uint32_t>((i * 2731ull) % n));
    present_series(0, v);
    std::vector<uint32_t> sorted = v;
    std::sort(sorted.begin(), sorted.end());
    const VideoCadenceStats s = stats();
    ASSERT_EQ(s.swaps, n);
    EXPECT_EQ(s.p50_us, sorted[n / 2]) << n;
    EXPECT_EQ(s.p95_us, sorted[((n - 1) * 95) / 100]) << n;
    EXPECT_EQ(s.p99_us, sorted[((n - 1) * 99) / 100]) << n;
    EXPECT_EQ(s.max_us, sorted[n - 1]) << n;
  }
}

TEST_F(VideoTelemetry, WindowAndRingLimits) {
  // 100 ms over 16667 us intervals: five (83335 us); a sixth would pass 100000.
  present_series(0, std::vector<uint32_t>(30, 16667));
  struct Row {
    int32_t window_ms;
    uint32_t swaps;
  };
  const Row rows[] = {{100, 5}, {0, 30}, {-5, 30}, {16, 0}, {17, 1}, {2147483647, 30}};
  for (const Row &r : rows) EXPECT_EQ(stats(r.window_ms).swaps, r.swaps) << r.window_ms;

  // The window collects the newest intervals first.
  video_telemetry_reset_for_tests();
  present_series(0, {50000, 50000, 10000, 10000});
  const VideoCadenceStats s = stats(25);
  EXPECT_EQ(s.swaps, 2u);
  EXPECT_EQ(s.max_us, 10000u);

  // 5000 completed presents keep the newest 4096 intervals.
  video_telemetry_reset_for_tests();
  std::vector<uint32_t> many(4999);
  for (size_t i = 0; i < many.size(); ++i) many[i] = i < 4999 - 4096 ? 90000 : 16000;
  present_series(0, many);
  const VideoCadenceStats full = stats();
  EXPECT_EQ(full.swaps, 4096u);
  EXPECT_EQ(full.max_us, 16000u) << "older intervals fell out of the ring";
  EXPECT_EQ(snapshot().presents, 5000u);
}

TEST_F(VideoTelemetry, CadenceJsonText) {
  present_series(0, {16000, 16000, 20000, 40000});
  char buf[512];
  const int n = psx_video_telemetry_cadence_json(0, 0, buf, sizeof buf);
  const std::string want =
      "\"valid\":true,\"measurement\":\"host_api_completion\",\"swaps\":4,\"span_ms\":92.0,\"fps\":43.48,"
      "\"mean_us\":23000,\"p50_us\":20000,\"p95_us\":20000,\"p99_us\":20000,\"max_us\":40000,\"hitches\":1";
  EXPECT_EQ(std::string(buf), want);
  EXPECT_EQ(n, static_cast<int>(want.size()));

  // Size 0 writes nothing and answers the needed length; a null buffer too.
  char untouched[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(psx_video_telemetry_cadence_json(0, 0, untouched, 0), n);
  EXPECT_EQ(std::memcmp(untouched, "xxxx", 4), 0);
  EXPECT_EQ(psx_video_telemetry_cadence_json(0, 0, nullptr, 64), n);
  // A short buffer is cut and terminated.
  char small[11];
  std::memset(small, 'x', sizeof small);
  EXPECT_EQ(psx_video_telemetry_cadence_json(0, 0, small, sizeof small), n);
  EXPECT_EQ(std::string(small), want.substr(0, 10));

  // Before any interval: valid with zeros.
  video_telemetry_reset_for_tests();
  psx_video_telemetry_cadence_json(0, 0, buf, sizeof buf);
  EXPECT_EQ(std::string(buf),
            "\"valid\":true,\"measurement\":\"host_api_completion\",\"swaps\":0,\"span_ms\":0.0,\"fps\":0.00,"
            "\"mean_us\":0,\"p50_us\":0,\"p95_us\":0,\"p99_us\":0,\"max_us\":0,\"hitches\":0");
}

TEST_F(VideoTelemetry, GeometrySnapshot) {
  psx_video_telemetry_present_at(1, 10);
  psx_video_telemetry_present_at(0, 20);
  VideoTelemetrySnapshot s = snapshot();
  EXPECT_EQ(s.composed, 0u) << "nothing composed yet";
  EXPECT_EQ(s.presents, 1u);
  EXPECT_EQ(s.errors, 1u);
  EXPECT_EQ(s.kind, 0);
  EXPECT_EQ(s.dest_h, 0);

  psx_video_telemetry_compose(kVideoPresenterSoftware, 2, 320, 240, 640, 480, 640, 480);
  psx_video_telemetry_compose(kVideoPresenterOpenGL, 3, 368, 224, 1280, 720, 1120, 720);
  s = snapshot();
  EXPECT_EQ(s.composed, 1u);
  const int32_t got[] = {s.kind, s.scale, s.source_w, s.source_h, s.window_w, s.window_h, s.dest_w, s.dest_h};
  const int32_t want[] = {2, 3, 368, 224, 1280, 720, 1120, 720};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(got[i], want[i]) << i;
  psx_video_telemetry_snapshot(nullptr);
  psx_video_telemetry_cadence(0, 0, nullptr);
}

TEST_F(VideoTelemetry, PresentTakesTheFrameClock) {
  VirtualFrameClock clock(1000000000ull, 5000000000ull);
  psx_video_telemetry_present(1);
  clock.advance_ms(16.5);
  psx_video_telemetry_present(1);
  const VideoCadenceStats s = stats();
  EXPECT_EQ(s.swaps, 1u);
  EXPECT_EQ(s.max_us, 16500u);
}

}  // namespace
