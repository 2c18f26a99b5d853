// ICE signals as text lines, for a test that carries the signals of peer
// programs over their standard input and output:
//   sig <type> <flag> <seat> <text>
// where the text has "\\", "\n" and "\r" written as \\, \n and \r, so a
// multi-line description stays one line.
#ifndef KELVANTOR_TESTS_SUPPORT_ICE_SIGNAL_LINE_H
#define KELVANTOR_TESTS_SUPPORT_ICE_SIGNAL_LINE_H

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "net/session.h"

namespace kelvantor::test {

inline std::string ice_signal_to_line(const tnet_ice_signal &sig) {
  std::string line = "sig " + std::to_string(sig.type) + " " + std::to_string(sig.flag) + " " +
                     std::to_string(sig.seat) + " ";
  for (size_t i = 0; i < sizeof sig.text && sig.text[i]; ++i) {
    const char c = sig.text[i];
    if (c == '\\') line += "\\\\";
    else if (c == '\n') line += "\\n";
    else if (c == '\r') line += "\\r";
    else line += c;
  }
  return line;
}

// False (and *sig untouched) for anything but the exact form: a type up to
// 255, flag and seat up to 255, known escapes only, a text that fits.
inline bool ice_signal_from_line(const std::string &line, tnet_ice_signal *sig) {
  unsigned long fields[3] = {};
  size_t at = 0;
  if (line.compare(0, 4, "sig ") != 0) return false;
  at = 4;
  for (unsigned long &f : fields) {
    const size_t end = line.find(' ', at);
    if (end == std::string::npos || end == at || end - at > 3) return false;
    for (size_t i = at; i < end; ++i) {
      if (line[i] < '0' || line[i] > '9') return false;
    }
    f = std::strtoul(line.substr(at, end - at).c_str(), nullptr, 10);
    if (f > 255) return false;
    at = end + 1;
  }
  tnet_ice_signal out{};
  out.type = static_cast<uint32_t>(fields[0]);
  out.flag = static_cast<uint8_t>(fields[1]);
  out.seat = static_cast<uint8_t>(fields[2]);
  size_t n = 0;
  for (size_t i = at; i < line.size(); ++i) {
    char c = line[i];
    if (c == '\\') {
      if (++i >= line.size()) return false;
      c = line[i] == 'n' ? '\n' : line[i] == 'r' ? '\r' : line[i] == '\\' ? '\\' : '\0';
      if (!c) return false;
    }
    if (n + 1 >= sizeof out.text) return false;
    out.text[n++] = c;
  }
  *sig = out;
  return true;
}

}  // namespace kelvantor::test

#endif
