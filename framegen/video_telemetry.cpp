#include "framegen/video_telemetry.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "framegen/frame_clock.h"

namespace {

constexpr uint32_t kRingSize = 4096;
constexpr uint32_t kRingMask = kRingSize - 1;
constexpr int kReadAttempts = 3;
constexpr int kFieldCount = 8;

std::atomic<int32_t> s_fields[kFieldCount];
std::atomic<uint32_t> s_generation{0};
std::atomic<uint64_t> s_presents{0};
std::atomic<uint64_t> s_errors{0};
std::atomic<uint32_t> s_status_available{0};
std::atomic<uint32_t> s_intervals[kRingSize];
std::atomic<uint64_t> s_cadence_count{0};
std::atomic<uint64_t> s_cadence_version{0};
std::atomic<bool> s_cadence_reset{false};
std::atomic<uint64_t> s_last_present_us{0};
std::atomic<bool> s_have_last_present{false};

// Collects the newest intervals, newest first, into out; answers false when
// a present ran meanwhile.
bool collect(int32_t window_ms, uint32_t *out, uint32_t *count, uint64_t *sum) {
  *count = 0;
  *sum = 0;
  const uint64_t version = s_cadence_version.load(std::memory_order_acquire);
  if (version & 1u) return false;
  if (!s_cadence_reset.load(std::memory_order_acquire)) {
    const uint64_t stored = s_cadence_count.load(std::memory_order_acquire);
    const uint64_t n = std::min<uint64_t>(stored, kRingSize);
    const uint64_t limit_us = window_ms > 0 ? static_cast<uint64_t>(window_ms) * 1000u : UINT64_MAX;
    for (uint64_t i = 0; i < n; ++i) {
      const uint32_t v = s_intervals[(stored - 1 - i) & kRingMask].load(std::memory_order_acquire);
      if (*sum + v > limit_us) break;
      *sum += v;
      out[(*count)++] = v;
    }
  }
  return s_cadence_version.load(std::memory_order_acquire) == version;
}

// The element at index k of values[0, n) in ascending order, rearranging
// only [from, n) (the caller knows it lies there).
uint32_t select_nth(uint32_t *values, uint32_t from, uint32_t k, uint32_t n) {
  std::nth_element(values + from, values + k, values + n);
  return values[k];
}

}  // namespace

extern "C" {

void psx_video_telemetry_compose(int32_t kind, int32_t scale, int32_t source_w, int32_t source_h,
                                 int32_t window_w, int32_t window_h, int32_t dest_w, int32_t dest_h) {
  const int32_t values[kFieldCount] = {kind, scale, source_w, source_h, window_w, window_h, dest_w, dest_h};
  s_generation.fetch_add(1, std::memory_order_acq_rel);  // odd: being written
  for (int i = 0; i < kFieldCount; ++i) s_fields[i].exchange(values[i], std::memory_order_acq_rel);
  s_generation.fetch_add(1, std::memory_order_release);  // even: published
}

void psx_video_telemetry_present(int32_t status) { psx_video_telemetry_present_at(status, frame_clock_micros()); }

void psx_video_telemetry_present_at(int32_t status, uint64_t now_us) {
  if (status >= 0) s_status_available.store(1, std::memory_order_relaxed);
  if (status == 0) {
    s_errors.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  s_presents.fetch_add(1, std::memory_order_relaxed);
  s_cadence_version.fetch_add(1, std::memory_order_acq_rel);  // odd
  if (s_cadence_reset.exchange(false, std::memory_order_acq_rel)) {
    s_cadence_count.store(0, std::memory_order_release);
  } else if (s_have_last_present.load(std::memory_order_acquire)) {
    const uint64_t previous = s_last_present_us.load(std::memory_order_acquire);
    if (previous < now_us) {
      const uint64_t delta = std::min<uint64_t>(now_us - previous, UINT32_MAX);
      const uint64_t n = s_cadence_count.load(std::memory_order_acquire);
      s_intervals[n & kRingMask].store(static_cast<uint32_t>(delta), std::memory_order_release);
      s_cadence_count.store(n + 1, std::memory_order_release);
    }
  }
  s_last_present_us.store(now_us, std::memory_order_release);
  s_have_last_present.store(true, std::memory_order_release);
  s_cadence_version.fetch_add(1, std::memory_order_release);  // even
}

double psx_video_telemetry_cadence(int32_t window_ms, int32_t reset_after, VideoCadenceStats *out) {
  VideoCadenceStats stats{};
  uint32_t values[kRingSize];
  uint32_t n = 0;
  uint64_t sum = 0;
  bool valid = false;
  for (int attempt = 0; attempt < kReadAttempts && !valid; ++attempt) valid = collect(window_ms, values, &n, &sum);
  if (reset_after) s_cadence_reset.store(true, std::memory_order_release);
  if (!valid) {
    if (out) *out = stats;
    return 0.0;
  }
  stats.valid = 1;
  if (n > 0) {
    // The order statistics a full sort would give, by successive selection:
    // each later index only rearranges the part above the one before.
    const uint32_t i50 = n / 2;
    const uint32_t i95 = static_cast<uint32_t>((static_cast<uint64_t>(n - 1) * 95) / 100);
    const uint32_t i99 = static_cast<uint32_t>((static_cast<uint64_t>(n - 1) * 99) / 100);
    stats.swaps = n;
    stats.mean_us = static_cast<uint32_t>(sum / n);
    stats.p50_us = select_nth(values, 0, i50, n);
    stats.p95_us = i95 <= i50 ? select_nth(values, 0, i95, i50 + 1) : select_nth(values, i50 + 1, i95, n);
    const uint32_t from99 = std::max(i95, i50) + 1;
    stats.p99_us = i99 < from99 ? select_nth(values, 0, i99, from99) : select_nth(values, from99, i99, n);
    stats.max_us = *std::max_element(values, values + n);
    for (uint32_t i = 0; i < n; ++i)
      if (2ull * values[i] > 3ull * stats.p50_us) ++stats.hitches;
    stats.span_ms = static_cast<double>(sum) / 1000.0;
    stats.fps = sum ? static_cast<double>(n) * 1000000.0 / static_cast<double>(sum) : 0.0;
  }
  if (out) *out = stats;
  return static_cast<double>(sum);
}

int psx_video_telemetry_cadence_json(int32_t window_ms, int32_t reset_after, char *buf, size_t size) {
  VideoCadenceStats s{};
  psx_video_telemetry_cadence(window_ms, reset_after, &s);
  if (!buf) size = 0;
  return std::snprintf(buf, size,
                       "\"valid\":%s,\"measurement\":\"host_api_completion\",\"swaps\":%u,\"span_ms\":%.1f,"
                       "\"fps\":%.2f,\"mean_us\":%u,\"p50_us\":%u,\"p95_us\":%u,\"p99_us\":%u,\"max_us\":%u,"
                       "\"hitches\":%u",
                       s.valid ? "true" : "false", s.swaps, s.span_ms, s.fps, s.mean_us, s.p50_us, s.p95_us,
                       s.p99_us, s.max_us, s.hitches);
}

void psx_video_telemetry_snapshot(VideoTelemetrySnapshot *out) {
  if (!out) return;
  VideoTelemetrySnapshot snap{};
  snap.presents = s_presents.load(std::memory_order_relaxed);
  snap.errors = s_errors.load(std::memory_order_relaxed);
  snap.status_available = s_status_available.load(std::memory_order_relaxed);
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    const uint32_t generation = s_generation.load(std::memory_order_acquire);
    if (generation == 0 || (generation & 1u)) continue;
    int32_t v[kFieldCount];
    for (int i = 0; i < kFieldCount; ++i) v[i] = s_fields[i].load(std::memory_order_acquire);
    if (s_generation.load(std::memory_order_acquire) != generation) continue;
    snap.composed = 1;
    snap.kind = v[0];
    snap.scale = v[1];
    snap.source_w = v[2];
    snap.source_h = v[3];
    snap.window_w = v[4];
    snap.window_h = v[5];
    snap.dest_w = v[6];
    snap.dest_h = v[7];
    break;
  }
  *out = snap;
}

}  // extern "C"

void video_telemetry_reset_for_tests() {
  for (auto &f : s_fields) f.store(0);
  s_generation.store(0);
  s_presents.store(0);
  s_errors.store(0);
  s_status_available.store(0);
  for (auto &v : s_intervals) v.store(0);
  s_cadence_count.store(0);
  s_cadence_version.store(0);
  s_cadence_reset.store(false);
  s_last_present_us.store(0);
  s_have_last_present.store(false);
}
