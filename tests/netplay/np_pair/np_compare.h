// The match probe's comparator: reads the record files of two machines that
// played one match (np_probe_file.h) and finds the first tick whose machine
// digests differ or that one side never recorded.
#ifndef KELVANTOR_TESTS_NETPLAY_NP_PAIR_NP_COMPARE_H
#define KELVANTOR_TESTS_NETPLAY_NP_PAIR_NP_COMPARE_H

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace kelvantor::test {

// One machine's records: the digest (64 hex digits) of every tick it
// recorded, and the tick its session confirmed on every machine through.
struct NpProbeRecords {
  std::map<uint32_t, std::string> digest;
  uint32_t confirmed = 0;
};

// Parses a record file's text. False with `error` (naming the line) when it
// is not a whole record file: another header, a malformed line, a tick at or
// above kNpProbeTickLimit or not above the one before, no "end" line;
// `out` is then left as it was.
bool np_probe_parse(std::string_view text, NpProbeRecords *out, std::string *error);
// The same for a file (at most 256 MiB).
bool np_probe_load(const std::string &path, NpProbeRecords *out, std::string *error);

struct NpCompareResult {
  bool equal = false;
  uint32_t tick = 0;     // the first tick that failed (0 when the failure names none)
  uint32_t compared = 0; // ticks compared equal before it
  std::string message;   // what failed, naming the tick; empty when equal
};

// Compares two machines' records tick by tick, from the lowest tick either
// recorded. With `through` 0: up to the highest tick both recorded. With
// `through` T: every tick up to T, and both machines must have confirmed
// through T. Fails at the first tick one side lacks or whose digests differ
// (naming it), then on a confirmation short of T, or when no tick is
// compared at all. `names` label the two sides in messages.
NpCompareResult np_probe_compare(const NpProbeRecords &a, const NpProbeRecords &b, uint32_t through,
                                 const char *name_a = "seat 0", const char *name_b = "seat 1");

}  // namespace kelvantor::test

#endif
