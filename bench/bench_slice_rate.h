// Operations per second over a fixed slice of wall time: `batch` does
// `per_batch` operations and runs once to warm caches and branch
// predictors, then until `slice_seconds` have passed.
#pragma once

#include <chrono>
#include <cstdint>

template <typename Batch>
double bench_slice_rate(uint64_t per_batch, Batch &&batch, double slice_seconds = 0.4) {
  using Clock = std::chrono::steady_clock;
  batch();
  uint64_t ops = 0;
  const auto t0 = Clock::now();
  double elapsed = 0;
  do {
    batch();
    ops += per_batch;
    elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
  } while (elapsed < slice_seconds);
  return double(ops) / elapsed;
}
