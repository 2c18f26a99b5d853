// The one TOML file reader: every TOML file from outside the program is read
// here, bounded, before its text reaches the TOML library. The library parses
// nested arrays, inline tables and dotted keys by recursion, so a small
// hostile file could otherwise exhaust the stack.
#include "config/toml_read.h"

#include <fmt/format.h>

#include "core/config_hooks.h"
#include "core/outside_file.h"

namespace KelvantorV4::config_read {

namespace {

// Where a TOML text stands while it is scanned.
enum class Mode { plain, comment, basic, literal, ml_basic, ml_literal };

bool starts_with3(std::string_view s, size_t i, char c) {
  return i + 2 < s.size() && s[i] == c && s[i + 1] == c && s[i + 2] == c;
}

}  // namespace

std::string check_toml_bounds(std::string_view text) {
  if (text.size() > kMaxTomlBytes) return fmt::format("larger than {} bytes", kMaxTomlBytes);
  Mode mode = Mode::plain;
  size_t depth = 0;
  size_t dots = 0;  // key-path separators since the last delimiter
  size_t line = 1;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') ++line;
    switch (mode) {
      case Mode::comment:
        if (c == '\n') mode = Mode::plain;
        continue;
      case Mode::basic:
        if (c == '\\' && i + 1 < text.size() && text[i + 1] != '\n') {
          ++i;
        } else if (c == '"' || c == '\n') {
          mode = Mode::plain;  // an unterminated string is the parser's error
        }
        continue;
      case Mode::literal:
        if (c == '\'' || c == '\n') mode = Mode::plain;
        continue;
      case Mode::ml_basic:
        if (c == '\\' && i + 1 < text.size()) {
          if (text[i + 1] == '\n') ++line;
          ++i;
        } else if (starts_with3(text, i, '"')) {
          mode = Mode::plain;
          i += 2;
        }
        continue;
      case Mode::ml_literal:
        if (starts_with3(text, i, '\'')) {
          mode = Mode::plain;
          i += 2;
        }
        continue;
      case Mode::plain: break;
    }
    switch (c) {
      case '#': mode = Mode::comment; break;
      case '"':
        if (starts_with3(text, i, '"')) {
          mode = Mode::ml_basic;
          i += 2;
        } else {
          mode = Mode::basic;
        }
        break;
      case '\'':
        if (starts_with3(text, i, '\'')) {
          mode = Mode::ml_literal;
          i += 2;
        } else {
          mode = Mode::literal;
        }
        break;
      case '[':
      case '{':
        if (++depth > kMaxTomlDepth) return fmt::format("line {}: nested deeper than {} levels", line, kMaxTomlDepth);
        dots = 0;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        dots = 0;
        break;
      case '.':
        if (++dots >= kMaxTomlKeyParts) {
          return fmt::format("line {}: a key path longer than {} parts", line, kMaxTomlKeyParts);
        }
        break;
      case '=':
      case ',':
      case '\n': dots = 0; break;
      default: break;
    }
  }
  return {};
}

toml::value parse_file(const std::filesystem::path& file) {
  const std::string name = file.string();
  std::vector<unsigned char> bytes;
  std::string why;
  if (!read_outside_file(name, kMaxTomlBytes, bytes, &why)) {
    throw read_error(fmt::format("cannot read {}: {}", name, why));
  }
  const std::string problem =
      check_toml_bounds(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!problem.empty()) throw read_error(fmt::format("{} refused: {}", name, problem));
  return toml::parse(std::move(bytes), name);
}

// The length of the well-formed UTF-8 sequence at `p` (RFC 3629: no
// overlong forms, no surrogates, nothing past U+10FFFF), or 0.
std::size_t utf8_length(const unsigned char* p, std::size_t left) {
  const unsigned char c = p[0];
  std::size_t n = 0;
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
  for (std::size_t i = 2; i < n; ++i) {
    if (p[i] < 0x80 || p[i] > 0xBF) return 0;
  }
  return n;
}

bool utf8_valid(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0; i < text.size();) {
    if (bytes[i] < 0x80) {
      ++i;
      continue;
    }
    const std::size_t n = utf8_length(bytes + i, text.size() - i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

}  // namespace KelvantorV4::config_read

void config_fill_machine_hooks() { g_psx_config_hooks.parse_file = KelvantorV4::config_read::parse_file; }
