#include "tests/netplay/np_pair/np_compare.h"

#include <algorithm>
#include <charconv>

#include "core/file_io.h"
#include "tests/netplay/np_pair/np_probe_file.h"

namespace kelvantor::test {

namespace {

bool parse_u32(std::string_view s, uint32_t *out) {
  if (s.empty() || s.size() > 10) return false;
  uint64_t v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size() || v > 0xFFFFFFFFull) return false;
  *out = uint32_t(v);
  return true;
}

bool is_digest(std::string_view s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace

bool np_probe_parse(std::string_view text, NpProbeRecords *out, std::string *error) {
  NpProbeRecords r;
  bool header = false, footer = false, ended = false;
  size_t number = 0;
  auto fail = [&](const std::string &why) {
    if (error) *error = "line " + std::to_string(number) + ": " + why;
    return false;
  };
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    if (nl == std::string_view::npos) return ++number, fail("no line end");
    const std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl + 1);
    ++number;
    if (ended) return fail("text after \"end\"");
    if (!header) {
      if (std::string(line) + "\n" != np_probe_header()) return fail("not a probe record file");
      header = true;
    } else if (line.rfind("t ", 0) == 0 && !footer) {
      const std::string_view rest = line.substr(2);
      const size_t sp = rest.find(' ');
      uint32_t tick = 0;
      if (sp == std::string_view::npos || !parse_u32(rest.substr(0, sp), &tick) || !is_digest(rest.substr(sp + 1)))
        return fail("malformed record");
      if (tick >= kNpProbeTickLimit) return fail("tick " + std::to_string(tick) + " out of range");
      if (!r.digest.empty() && tick <= r.digest.rbegin()->first) return fail("ticks out of order");
      r.digest.emplace_hint(r.digest.end(), tick, std::string(rest.substr(sp + 1)));
    } else if (line.rfind("confirmed ", 0) == 0 && !footer) {
      if (!parse_u32(line.substr(10), &r.confirmed)) return fail("malformed confirmation");
      footer = true;
    } else if (line == "end" && footer) {
      ended = true;
    } else {
      return fail("unexpected line");
    }
  }
  if (!ended) return fail("no \"end\" line (the file was cut short)");
  *out = std::move(r);
  return true;
}

bool np_probe_load(const std::string &path, NpProbeRecords *out, std::string *error) {
  std::string text, why;
  if (file_read_whole(path, text, 256ull << 20, &why) != FileRead::ok) {
    if (error) *error = path + ": " + why;
    return false;
  }
  std::string e;
  if (!np_probe_parse(text, out, &e)) {
    if (error) *error = path + ": " + e;
    return false;
  }
  return true;
}

NpCompareResult np_probe_compare(const NpProbeRecords &a, const NpProbeRecords &b, uint32_t through,
                                 const char *name_a, const char *name_b) {
  NpCompareResult res;
  if (a.digest.empty() || b.digest.empty()) {
    res.message = std::string(a.digest.empty() ? name_a : name_b) + " recorded no tick";
    return res;
  }
  const uint32_t lo = std::min(a.digest.begin()->first, b.digest.begin()->first);
  const uint32_t hi = through ? through : std::min(a.digest.rbegin()->first, b.digest.rbegin()->first);
  for (uint32_t tick = lo; tick <= hi; ++tick) {
    const auto ia = a.digest.find(tick), ib = b.digest.find(tick);
    if (ia == a.digest.end() || ib == b.digest.end()) {
      res.tick = tick;
      res.message = "tick " + std::to_string(tick) + ": " + (ia == a.digest.end() ? name_a : name_b) +
                    " has no record";
      return res;
    }
    if (ia->second != ib->second) {
      res.tick = tick;
      res.message = "tick " + std::to_string(tick) + ": digests differ (" + name_a + " " + ia->second + ", " +
                    name_b + " " + ib->second + ")";
      return res;
    }
    ++res.compared;
  }
  if (through && (a.confirmed < through || b.confirmed < through)) {
    const bool first = a.confirmed < through;
    res.message = std::string(first ? name_a : name_b) + " confirmed through tick " +
                  std::to_string(first ? a.confirmed : b.confirmed) + ", not " + std::to_string(through);
    return res;
  }
  if (res.compared == 0) {
    res.message = "no tick recorded on both sides";
    return res;
  }
  res.equal = true;
  return res;
}

}  // namespace kelvantor::test
