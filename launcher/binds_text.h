// Small text helpers of the launcher's binding stores: files as lines, blank
// trimming, whole-number parsing and SDL key names.
#pragma once

#include <SDL3/SDL.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.h"
#include "launcher/launcher_ini.h"

namespace binds_text {

// What a store found when it read its file.
struct FileLines {
  LauncherFileRead read = LauncherFileRead::missing;
  std::vector<std::string> lines;
};

// The file split at "\n", a "\r" before it dropped; a final line end adds no
// empty line. Lines longer than `limit` keep their first `limit` characters.
inline FileLines read_lines(const char *path, size_t limit) {
  FileLines f;
  std::string text;
  f.read = launcher_read_file(path, &text);
  if (f.read != LauncherFileRead::ok) return f;
  size_t start = 0;
  while (start < text.size()) {
    const size_t nl = text.find('\n', start);
    const size_t end = nl == std::string::npos ? text.size() : nl;
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > limit) line.resize(limit);
    f.lines.push_back(std::move(line));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return f;
}

inline std::string join_lines(const std::vector<std::string> &lines) {
  std::string out;
  for (const std::string &l : lines) out += l + "\n";
  return out;
}

inline bool blank(char c) { return c == ' ' || c == '\t'; }

inline std::string_view skip_blanks(std::string_view s) { return text_trim_left(s, kTextBlanks); }

inline std::string_view trim_right(std::string_view s) { return text_trim_right(s); }

inline std::string_view trim(std::string_view s) { return text_trim(s); }

// A whole base-10 number (sign allowed) in [lo, hi]; false otherwise.
inline bool parse_int(std::string_view s, long lo, long hi, long *out) {
  if (s.empty() || s.size() > 20) return false;
  const std::string t(s);
  errno = 0;
  char *end = nullptr;
  const long v = std::strtol(t.c_str(), &end, 10);
  if (errno != 0 || end != t.c_str() + t.size() || !(t[0] == '-' || t[0] == '+' || (t[0] >= '0' && t[0] <= '9')))
    return false;
  if (v < lo || v > hi) return false;
  *out = v;
  return true;
}

// Whether the text (after blanks) is `name` followed by blanks and "=".
inline bool names_key(std::string_view line, std::string_view name) {
  line = skip_blanks(line);
  if (line.substr(0, name.size()) != name) return false;
  line = skip_blanks(line.substr(name.size()));
  return !line.empty() && line.front() == '=';
}

// SDL's name of a scancode; "None" for 0 or a code SDL cannot name.
inline std::string key_name(uint32_t code) {
  if (code == 0 || code >= SDL_SCANCODE_COUNT) return "None";
  const char *n = SDL_GetScancodeName(static_cast<SDL_Scancode>(code));
  return n && *n ? n : "None";
}

// A key name as a scancode: SDL's own names first, then the aliases the
// keyboard files have always accepted; 0 for anything else. Longer names
// than `alias_limit` characters match no alias.
inline uint32_t key_from_name(std::string_view name, size_t alias_limit) {
  if (name.empty()) return 0;
  const std::string n(name);
  const SDL_Scancode sc = SDL_GetScancodeFromName(n.c_str());
  if (sc != SDL_SCANCODE_UNKNOWN) return static_cast<uint32_t>(sc);
  if (n.size() > alias_limit) return 0;
  const std::string low = launcher_lower(n);
  static const struct {
    const char *alias;
    uint32_t code;
  } kAliases[] = {{"enter", 40},  {"return", 40}, {"tab", 43},       {"space", 44}, {"lshift", 225}, {"rshift", 229},
                  {"lctrl", 224}, {"rctrl", 228}, {"backslash", 49}, {"esc", 41},   {"escape", 41},  {"backspace", 42}};
  for (const auto &a : kAliases)
    if (low == a.alias) return a.code;
  return 0;
}

}  // namespace binds_text
