// The one TOML file reader: every TOML file from outside the program is read
// here, bounded, before its text reaches the TOML library. The library parses
// nested arrays, inline tables and dotted keys by recursion and builds one
// table per header or key part, so a small hostile file could otherwise
// exhaust the stack. One linear pass measures the nesting the library would
// build, skipping strings and comments as the library does.
#include "config/toml_read.h"

#include <array>

#include <fmt/format.h>

#include "core/config_hooks.h"
#include "core/outside_file.h"
#include "core/text.h"

namespace KelvantorV4::config_read {

// The library's own value types, parsed in a context that stops at the first
// syntax error. The library's default context notes the error and recovers
// by skipping ahead with a scan of its own, which loops or recurses without
// end on a few bytes ("a=[[3{#", "a=[[3{[="); a file with an error is
// refused whatever follows it.
struct FirstErrorConfig : toml::type_config {};

}  // namespace KelvantorV4::config_read

template <>
void toml::detail::context<KelvantorV4::config_read::FirstErrorConfig>::report_error(toml::error_info err) {
  std::string what = toml::format_error(err);
  throw toml::syntax_error(std::move(what), {std::move(err)});
}

namespace KelvantorV4::config_read {

namespace {

// Where a TOML text stands while it is scanned.
enum class Mode { plain, comment, basic, literal, ml_basic, ml_literal };

// The bytes that change the scan outside strings; every other byte only ends
// the blanks at the start of a line.
constexpr std::array<bool, 256> kMarks = [] {
  std::array<bool, 256> marks{};
  for (const unsigned char c : std::string_view("\n#\"'[]{}.=,")) marks[c] = true;
  return marks;
}();

// The length of the run of `c` starting at `i`.
size_t run_of(std::string_view s, size_t i, char c) {
  size_t n = 0;
  while (i + n < s.size() && s[i + n] == c) ++n;
  return n;
}

// The nesting of a TOML text as the library will build it: every table of a
// header's key path, every table a dotted key makes, every array and inline
// table. Depths count containers from the document root.
class NestingScan {
 public:
  explicit NestingScan(std::string_view text) : text_(text) {}

  std::string run();

 private:
  std::string too_deep() const {
    return fmt::format("line {}: nested deeper than {} levels", line_, kMaxTomlDepth);
  }
  // The depth of the table or inline table a key at this point lands in.
  size_t container() const { return open_ == 0 ? table_depth_ : stack_[open_ - 1].depth; }
  std::string open(char kind);
  std::string close();
  std::string end_header();
  std::string plain(size_t& i);

  struct Open {
    size_t depth;
    char kind;
  };

  std::string_view text_;
  Mode mode_ = Mode::plain;
  size_t line_ = 1;
  bool line_start_ = true;  // only blanks so far on this line
  bool in_header_ = false;
  bool header_array_ = false;
  size_t table_depth_ = 0;  // the tables of the last header
  size_t dots_ = 0;         // key-path separators since the last delimiter
  size_t parent_ = 0;       // the depth a bracket opened now sits in
  Open stack_[kMaxTomlDepth + 1] = {};
  size_t open_ = 0;
};

std::string NestingScan::open(char kind) {
  const size_t depth = parent_ + 1;
  if (depth > kMaxTomlDepth || open_ == kMaxTomlDepth) return too_deep();
  stack_[open_++] = {depth, kind};
  parent_ = depth;
  dots_ = 0;
  return {};
}

std::string NestingScan::close() {
  // A stray closer is the library's syntax error; it leaves the count alone.
  if (open_ > 0) --open_;
  parent_ = container();
  dots_ = 0;
  return {};
}

std::string NestingScan::end_header() {
  in_header_ = false;
  table_depth_ = dots_ + 1 + (header_array_ ? 1 : 0);
  dots_ = 0;
  parent_ = table_depth_;
  if (table_depth_ > kMaxTomlDepth) return too_deep();
  return {};
}

std::string NestingScan::plain(size_t& i) {
  const char c = text_[i];
  if (c == '\n') {
    line_start_ = true;
    if (open_ == 0) {
      dots_ = 0;
      parent_ = table_depth_;
    }
    return {};
  }
  const bool at_line_start = line_start_;
  if (c != ' ' && c != '\t' && c != '\r') line_start_ = false;
  switch (c) {
    case '#': mode_ = Mode::comment; break;
    case '"':
    case '\'':
      // Three quotes open a multi-line string.
      if (run_of(text_, i, c) >= 3) {
        mode_ = c == '"' ? Mode::ml_basic : Mode::ml_literal;
        i += 2;
      } else {
        mode_ = c == '"' ? Mode::basic : Mode::literal;
      }
      break;
    case '[':
      if (open_ == 0 && at_line_start && !in_header_) {
        in_header_ = true;
        header_array_ = i + 1 < text_.size() && text_[i + 1] == '[';
        if (header_array_) ++i;
        dots_ = 0;
        break;
      }
      return open(c);
    case '{': return open(c);
    case ']':
      if (in_header_ && open_ == 0) {
        if (header_array_ && i + 1 < text_.size() && text_[i + 1] == ']') ++i;
        return end_header();
      }
      return close();
    case '}': return close();
    case '.':
      if (++dots_ >= kMaxTomlKeyParts) {
        return fmt::format("line {}: a key path longer than {} parts", line_, kMaxTomlKeyParts);
      }
      break;
    case '=':
      // No key belongs directly in an array: refused here, by its line.
      if (open_ > 0 && stack_[open_ - 1].kind == '[') return fmt::format("line {}: a key inside an array", line_);
      // The key's own tables: one per dotted part before the last.
      parent_ = container() + dots_;
      dots_ = 0;
      if (parent_ > kMaxTomlDepth) return too_deep();
      break;
    case ',':
      if (open_ > 0) parent_ = stack_[open_ - 1].depth;
      dots_ = 0;
      break;
    default: break;
  }
  return {};
}

std::string NestingScan::run() {
  if (text_.size() > kMaxTomlBytes) return fmt::format("larger than {} bytes", kMaxTomlBytes);
  size_t i = text_.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
  for (; i < text_.size(); ++i) {
    // Inside comments and one-line strings only a few bytes matter, and no
    // newline is skipped.
    if (mode_ == Mode::comment || mode_ == Mode::basic || mode_ == Mode::literal) {
      const std::string_view stops = mode_ == Mode::comment ? "\n" : mode_ == Mode::basic ? "\n\"\\" : "\n'";
      i = text_.find_first_of(stops, i);
      if (i == std::string_view::npos) break;
    }
    const char c = text_[i];
    if (c == '\n') ++line_;
    switch (mode_) {
      case Mode::plain:
        if (!kMarks[static_cast<unsigned char>(c)]) {
          if (c != ' ' && c != '\t' && c != '\r') line_start_ = false;
        } else if (std::string problem = plain(i); !problem.empty()) {
          return problem;
        }
        break;
      case Mode::comment:
        if (c == '\n') {
          mode_ = Mode::plain;
          plain(i);
        }
        break;
      case Mode::basic:
        if (c == '\\' && i + 1 < text_.size() && text_[i + 1] != '\n') {
          ++i;
        } else if (c == '"') {
          mode_ = Mode::plain;
        } else if (c == '\n') {
          mode_ = Mode::plain;  // an unterminated string is the library's error
          plain(i);
        }
        break;
      case Mode::literal:
        if (c == '\'') {
          mode_ = Mode::plain;
        } else if (c == '\n') {
          mode_ = Mode::plain;
          plain(i);
        }
        break;
      case Mode::ml_basic:
        if (c == '\\' && i + 1 < text_.size()) {
          if (text_[++i] == '\n') ++line_;
        } else if (c == '"') {
          // Up to two quotes may end the text before the closing three; the
          // whole run belongs to the string.
          const size_t n = run_of(text_, i, '"');
          if (n >= 3) mode_ = Mode::plain;
          i += n - 1;
        }
        break;
      case Mode::ml_literal:
        if (c == '\'') {
          const size_t n = run_of(text_, i, '\'');
          if (n >= 3) mode_ = Mode::plain;
          i += n - 1;
        }
        break;
    }
  }
  return {};
}

}  // namespace

std::string check_toml_bounds(std::string_view text) { return NestingScan(text).run(); }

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
  return toml::value(toml::parse<FirstErrorConfig>(std::move(bytes), name));
}

std::size_t utf8_length(const unsigned char* p, std::size_t left) {
  return p[0] < 0x80 ? 0 : text_utf8_length(p, left);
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
