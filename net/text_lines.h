// The line splitter of the library's small text datagrams (room beacons,
// round-trip probes): lines end at "\n", each with its trailing CR and LF
// stripped; at most `max` lines are taken.
#pragma once

#include <cstddef>
#include <cstring>

// Splits the NUL-terminated `text` into at most `max` lines: `line[i]` and
// `len[i]`; the number of lines found.
inline int tnet_split_lines(const char* text, const char** line, size_t* len, int max) {
  int lines = 0;
  const char* p = text;
  const char* end = text + std::strlen(text);
  while (lines < max && p < end) {
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    const char* stop = nl ? nl : end;
    size_t l = static_cast<size_t>(stop - p);
    while (l > 0 && (p[l - 1] == '\r' || p[l - 1] == '\n')) --l;
    line[lines] = p;
    len[lines] = l;
    ++lines;
    if (!nl) break;
    p = nl + 1;
  }
  return lines;
}

// True when line `i` of a split exists and is exactly `want`.
inline bool tnet_line_is(const char* const* line, const size_t* len, int lines, int i, const char* want) {
  return i < lines && len[i] == std::strlen(want) && std::memcmp(line[i], want, len[i]) == 0;
}
