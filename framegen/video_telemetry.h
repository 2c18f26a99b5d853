// Video telemetry: every presenter (software, OpenGL, Vulkan) reports the
// geometry it composed and the outcome of each present; the host loop and
// the debug server read counters and cadence statistics. Lock-free: writers
// publish through sequence counters, readers retry three times and then
// report "not valid" / "not composed" instead of blocking. One presenter
// writes at a time.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

enum VideoPresenterKind : int32_t {
  kVideoPresenterSoftware = 1,
  kVideoPresenterOpenGL = 2,
  kVideoPresenterVulkan = 3,
};

struct VideoCadenceStats {
  uint32_t valid;
  uint32_t swaps;  // intervals used
  uint32_t mean_us;
  uint32_t p50_us;
  uint32_t p95_us;
  uint32_t p99_us;
  uint32_t max_us;
  uint32_t hitches;  // intervals above 1.5 times the median
  double span_ms;
  double fps;
};

struct VideoTelemetrySnapshot {
  uint64_t presents;
  uint64_t errors;
  uint32_t composed;  // 1 when the geometry was read consistently
  int32_t kind;
  int32_t scale;
  uint32_t status_available;
  int32_t source_w, source_h;
  int32_t window_w, window_h;
  int32_t dest_w, dest_h;
};

void psx_video_telemetry_compose(int32_t kind, int32_t scale, int32_t source_w, int32_t source_h,
                                 int32_t window_w, int32_t window_h, int32_t dest_w, int32_t dest_h);
// status non-zero: a completed present; 0: a failed one; negative: completed
// but with no status to report.
void psx_video_telemetry_present(int32_t status);
void psx_video_telemetry_present_at(int32_t status, uint64_t now_us);
double psx_video_telemetry_cadence(int32_t window_ms, int32_t reset_after, VideoCadenceStats *out);
int psx_video_telemetry_cadence_json(int32_t window_ms, int32_t reset_after, char *buf, size_t size);
void psx_video_telemetry_snapshot(VideoTelemetrySnapshot *out);

}  // extern "C"

// Empties every counter, the ring and the geometry (tests; not thread-safe
// against running writers).
void video_telemetry_reset_for_tests();
