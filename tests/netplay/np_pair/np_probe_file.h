// The match probe's record file, one line a record:
//   np_probe 1
//   t <tick> <64 lower-case hex digits of the machine digest>   (ticks rising)
//   confirmed <tick the session confirmed on every machine through>
//   end
// The writer (the preloaded probe) and the comparator's reader share these.
#ifndef KELVANTOR_TESTS_NETPLAY_NP_PAIR_NP_PROBE_FILE_H
#define KELVANTOR_TESTS_NETPLAY_NP_PAIR_NP_PROBE_FILE_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace kelvantor::test {

// Ticks at or above this are never recorded nor read (a run records a few
// thousand).
inline constexpr uint32_t kNpProbeTickLimit = 1u << 20;

inline std::string np_probe_header() { return "np_probe 1\n"; }

inline std::string np_probe_record_line(uint32_t tick, const uint8_t digest[32]) {
  char line[96];
  int n = std::snprintf(line, sizeof line, "t %u ", tick);
  for (int i = 0; i < 32; ++i) n += std::snprintf(line + n, sizeof line - size_t(n), "%02x", digest[i]);
  line[n++] = '\n';
  return std::string(line, size_t(n));
}

inline std::string np_probe_footer(uint32_t confirmed) {
  return "confirmed " + std::to_string(confirmed) + "\nend\n";
}

}  // namespace kelvantor::test

#endif
