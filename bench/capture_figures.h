// Figures of motion and projection capture for the render-pass benchmark:
// psx_motion_prepare over 1,000 tracked locations per frame (target 0.2 ms)
// and the projection hook per RTPT while a frame is captured (target 1 us).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "core/cpu_state.h"
#include "framegen/motion_capture.h"
#include "framegen/projection_capture.h"

inline double capture_bench_ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Two frames of 1,000 three-word vectors tracked in a scattered order, then
// the timed prepare (sort, deduplicate, pair); the median of 41 runs.
inline void motion_prepare_figure() {
  constexpr uint32_t kN = 1000;
  PSXMotionSet *set = psx_motion_set_create(kN);
  if (!set) {
    std::printf("motion set could not be made; that figure is missing\n");
    return;
  }
  std::vector<double> runs;
  for (int run = 0; run < 41; ++run) {
    for (int32_t frame = 1; frame <= 2; ++frame) {
      psx_motion_begin(set, run * 2 + frame);
      for (uint32_t i = 0; i < kN; ++i) {
        const uint32_t slot = (i * 7919u) % kN;  // not in address order
        psx_motion_track(set, PSX_MOTION_WORD_VECTOR, 0x80100000u + 16u * slot, int32_t(slot));
      }
    }
    PSXMotionStats stats{};
    const auto t0 = std::chrono::steady_clock::now();
    psx_motion_prepare(set, nullptr, &stats);
    runs.push_back(capture_bench_ms_since(t0));
    if (stats.matches != kN) std::printf("motion prepare paired %u of %u\n", stats.matches, kN);
  }
  std::sort(runs.begin(), runs.end());
  const double ms = runs[runs.size() / 2];
  std::printf("%-40s %8.3f ms  (target <= 0.2 ms) %s\n", "motion prepare, 1000 entries", ms,
              ms <= 0.2 ? "ok" : "OVER");
  psx_motion_set_destroy(set);
}

// 200,000 RTPT announcements of varied vertices into a capturing history.
inline void projection_hook_figure() {
  constexpr uint32_t kN = 200000;
  PSXProjectionHistory *h = psx_projection_create(kN);
  if (!h) {
    std::printf("projection history could not be made; that figure is missing\n");
    return;
  }
  CPUState cpu{};
  cpu.cp2_ctrl[0] = cpu.cp2_ctrl[2] = 4096;
  cpu.cp2_ctrl[4] = 4096;
  double best = 1e9;
  for (int run = 0; run < 5; ++run) {
    psx_projection_capture_begin(h);
    const auto t0 = std::chrono::steady_clock::now();
    for (uint32_t i = 0; i < kN; ++i) {
      cpu.gpr[31] = 0x80010000u + 8u * (i & 255);
      cpu.cp2_data[0] = i;
      cpu.cp2_data[2] = i * 3u;
      cpu.cp2_data[4] = i * 5u;
      psx_projection_command(&cpu, 0x4A080030u, 1);
    }
    best = std::min(best, capture_bench_ms_since(t0) * 1000.0 / kN);
    psx_projection_capture_end(h, 1, 4096);
  }
  std::printf("%-40s %8.3f us  (target <= 1.0 us) %s\n", "projection hook per RTPT, capturing", best,
              best <= 1.0 ? "ok" : "OVER");
  psx_projection_destroy(h);
}
