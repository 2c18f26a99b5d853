// Small text helpers: trimming with a chosen set of whitespace, ASCII case
// mapping, blank tests, hex digits, joining and splitting into lines, UTF-8
// sequences, Base64.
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

// Appends `size` bytes as standard Base64 (RFC 4648 alphabet, "=" padding).
inline void text_base64_append(std::string &out, const unsigned char *data, size_t size) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const unsigned long v = (static_cast<unsigned long>(data[i]) << 16) | (static_cast<unsigned long>(data[i + 1]) << 8) |
                            data[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (size - i == 1) {
    const unsigned long v = static_cast<unsigned long>(data[i]) << 16;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (size - i == 2) {
    const unsigned long v = (static_cast<unsigned long>(data[i]) << 16) | (static_cast<unsigned long>(data[i + 1]) << 8);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
}

// The length of the well-formed UTF-8 sequence at `p` (RFC 3629: no overlong
// forms, no surrogates, nothing past U+10FFFF; an ASCII byte is 1), or 0 when
// the bytes there (at most `left` of them) start none.
inline size_t text_utf8_length(const unsigned char *p, size_t left) {
  if (left == 0) return 0;
  const unsigned char c = p[0];
  if (c < 0x80) return 1;
  size_t n = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (left < n || p[1] < lo || p[1] > hi) return 0;
  for (size_t i = 2; i < n; ++i) {
    if (p[i] < 0x80 || p[i] > 0xBF) return 0;
  }
  return n;
}

// Decodes the well-formed sequence at `p` into *cp: its length, or 0 (and
// *cp untouched) as text_utf8_length answers.
inline size_t text_utf8_decode(const unsigned char *p, size_t left, char32_t *cp) {
  const size_t n = text_utf8_length(p, left);
  if (n == 1) *cp = p[0];
  else if (n == 2) *cp = (char32_t(p[0] & 0x1F) << 6) | (p[1] & 0x3F);
  else if (n == 3) *cp = (char32_t(p[0] & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
  else if (n == 4)
    *cp = (char32_t(p[0] & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) | (char32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
  return n;
}

// Writes the UTF-8 form of `cp` (at most U+10FFFF) to `out`: its length,
// 1 to 4.
inline size_t text_utf8_encode(char32_t cp, char out[4]) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | ((cp >> 18) & 0x07));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}
