#include "support/tone_recording.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>

namespace kelvantor::test {

namespace fs = std::filesystem;

std::string program_on_path(const char *name) {
  const char *path = std::getenv("PATH");
  const std::string rest = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= rest.size()) {
    const size_t end = std::min(rest.find(':', start), rest.size());
    const fs::path candidate = fs::path(rest.substr(start, end - start)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  return {};
}

std::vector<int16_t> read_left_channel(const fs::path &raw) {
  std::ifstream in(raw, std::ios::binary);
  std::vector<int16_t> left;
  int16_t frame[2];
  while (in.read(reinterpret_cast<char *>(frame), sizeof frame)) left.push_back(frame[0]);
  return left;
}

size_t first_loud_sample(const std::vector<int16_t> &s, int threshold) {
  const auto loud = std::find_if(s.begin(), s.end(), [&](int16_t v) { return std::abs(int(v)) > threshold; });
  return static_cast<size_t>(loud - s.begin());
}

ToneFigures measure_tone(const std::vector<int16_t> &s, size_t from, size_t to, int h, int rate) {
  ToneFigures f;
  to = std::min(to, s.size());
  std::vector<double> rises;
  bool armed = false;
  double sum2 = 0;
  for (size_t i = std::max<size_t>(from, 1); i < to; ++i) {
    sum2 += double(s[i]) * s[i];
    if (s[i] < -h) armed = true;
    if (armed && s[i] > h) {
      size_t j = i;
      while (j > from + 1 && s[j - 1] > 0) --j;
      const double a = s[j - 1], b = s[j];
      rises.push_back(double(j - 1) + (b != a ? -a / (b - a) : 0.0));
      armed = false;
    }
  }
  f.rms = to > from ? std::sqrt(sum2 / double(to - from)) : 0;
  if (rises.size() < 3) return f;
  std::vector<double> periods;
  for (size_t i = 1; i < rises.size(); ++i) periods.push_back(rises[i] - rises[i - 1]);
  f.periods = periods.size();
  std::vector<double> sorted = periods;
  std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
  const double median = sorted[sorted.size() / 2];
  f.median_hz = rate / median;
  size_t best_start = 0, best_len = 0, start = 0;
  for (size_t i = 0; i <= periods.size(); ++i) {
    const bool gap = i == periods.size() || periods[i] > 1.5 * median;
    if (i < periods.size() && gap)
      f.longest_gap = std::max(f.longest_gap, static_cast<size_t>(periods[i]));
    if (gap) {
      if (i - start > best_len) best_start = start, best_len = i - start;
      start = i + 1;
    }
  }
  f.run_periods = best_len;
  if (best_len) f.run_hz = rate * double(best_len) / (rises[best_start + best_len] - rises[best_start]);
  return f;
}

}  // namespace kelvantor::test
