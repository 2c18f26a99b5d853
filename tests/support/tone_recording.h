// Helpers for tests that record the real program's sound and check a tone in
// it: finding a program on PATH, polling for a condition, reading 16-bit
// stereo recordings, and measuring a square wave (its period from rising
// crossings, its level, and the gaps between periods).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace kelvantor::test {

// The program on PATH, or empty.
std::string program_on_path(const char *name);

// Polls every 20 ms until `ready` holds or the time is up.
template <typename F>
bool poll_until(F ready, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The left channel of a raw recording of interleaved stereo s16le frames.
std::vector<int16_t> read_left_channel(const std::filesystem::path &raw);

struct ToneFigures {
  double median_hz = 0;      // from the median period between rising crossings
  double run_hz = 0;         // over the longest run of periods with no gap
  size_t run_periods = 0;
  size_t periods = 0;        // all measured periods
  double rms = 0;            // over the measured span
  size_t longest_gap = 0;    // the longest period holding a gap, in samples (0: none)
};

// Measures samples [from, to) recorded at `rate` Hz. Rising crossings use
// hysteresis `h` (below -h, then above +h) and are placed by interpolation at
// the zero between the two samples around it; a period more than half again
// the median holds a gap.
ToneFigures measure_tone(const std::vector<int16_t> &s, size_t from, size_t to, int h, int rate);

// The index of the first sample louder than `threshold`, or s.size().
size_t first_loud_sample(const std::vector<int16_t> &s, int threshold);

}  // namespace kelvantor::test
