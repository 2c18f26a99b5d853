// Small text helpers: trimming with a chosen set of whitespace, ASCII case
// mapping, blank tests, hex digits, joining and splitting into lines.
//
// Whitespace sets: every trim and blank test takes the characters that count
// as whitespace. kTextSpaces is what std::isspace accepts in the C locale (the
// runtime never changes the locale); the narrower sets serve formats where
// only some of them separate fields.
#pragma once

#include <string>
#include <string_view>
#include <vector>

inline constexpr std::string_view kTextSpaces = " \t\n\v\f\r";
inline constexpr std::string_view kTextBlanks = " \t";
inline constexpr std::string_view kTextBlanksCr = " \t\r";
inline constexpr std::string_view kTextLineSpaces = " \t\r\n";
inline constexpr std::string_view kTextSpacesNoNewline = " \t\v\f\r";

// `s` without leading / trailing / both characters from `spaces`; a view into `s`.
inline std::string_view text_trim_left(std::string_view s, std::string_view spaces = kTextSpaces) {
  const size_t first = s.find_first_not_of(spaces);
  return first == std::string_view::npos ? std::string_view() : s.substr(first);
}
inline std::string_view text_trim_right(std::string_view s, std::string_view spaces = kTextSpaces) {
  const size_t last = s.find_last_not_of(spaces);
  return last == std::string_view::npos ? std::string_view() : s.substr(0, last + 1);
}
inline std::string_view text_trim(std::string_view s, std::string_view spaces = kTextSpaces) {
  return text_trim_right(text_trim_left(s, spaces), spaces);
}

// Spaces and tabs off the left; spaces, tabs and a line end's "\r" off the
// right (a line cut at "\n" from a file that may have CRLF line ends).
inline std::string_view text_trim_blanks_cr(std::string_view s) {
  return text_trim_right(text_trim_left(s, kTextBlanks), kTextBlanksCr);
}

// Whether `c` is one of `spaces`; whether `s` holds nothing but `spaces`
// (true for empty text).
inline bool text_is_space(char c, std::string_view spaces = kTextSpaces) {
  return spaces.find(c) != std::string_view::npos;
}
inline bool text_is_blank(std::string_view s, std::string_view spaces = kTextSpaces) {
  return s.find_first_not_of(spaces) == std::string_view::npos;
}

// ASCII case mapping: only 'A'..'Z' / 'a'..'z' change, every other byte
// (including bytes of UTF-8 sequences) stays.
inline char text_to_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
inline char text_to_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
inline std::string text_to_lower(std::string_view s) {
  std::string out(s);
  for (char &c : out) c = text_to_lower(c);
  return out;
}
inline std::string text_to_upper(std::string_view s) {
  std::string out(s);
  for (char &c : out) c = text_to_upper(c);
  return out;
}

// The value of a hex digit (either case), or -1 for any other character.
inline int text_hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The parts with `separator` between them (nothing before the first or after
// the last).
inline std::string text_join(const std::vector<std::string> &parts, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i != 0) out += separator;
    out += parts[i];
  }
  return out;
}

// How text_split_lines cuts: lines end at "\n"; with strip_cr a "\r" before the
// "\n" (or at the very end) is dropped; with keep_trailing_empty a text that
// ends in a line end yields a last empty line (so does empty text: one empty
// line), otherwise a final line end adds nothing and empty text has no lines.
struct TextSplitOptions {
  bool strip_cr = true;
  bool keep_trailing_empty = false;
};
inline std::vector<std::string> text_split_lines(std::string_view text, TextSplitOptions options = {}) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    if (start == text.size() && !options.keep_trailing_empty) break;
    const size_t nl = text.find('\n', start);
    const size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(start, end - start);
    if (options.strip_cr && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}
