// JSON text written member by member: objects and arrays that put their own
// commas, keys, escaped strings, whole numbers, hex words and booleans. The
// text goes to a sink with a raw(const char *, size_t) member: StringSink over
// a std::string, or any buffer of the same shape (the debug server's
// ReplyBuffer). Nothing is checked: the caller pairs begins with ends and puts
// a key before each member of an object; levels past 64 get no commas.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace json_out {

// How the hex digits of an escaped control byte are written: \u001f or \u001F.
enum class HexCase { lower, upper };

// The escaped form of one byte of a string's inside: quote and backslash
// behind a backslash, bytes below 0x20 as \u00XX, every other byte (UTF-8
// and stray non-ASCII bytes alike) as it is. Returns its length (1, 2 or 6).
inline size_t escape_byte(unsigned char c, HexCase hex, char out[6]) {
  if (c == '"' || c == '\\') {
    out[0] = '\\';
    out[1] = static_cast<char>(c);
    return 2;
  }
  if (c < 0x20) {
    const char *digits = hex == HexCase::upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::memcpy(out, "\\u00", 4);
    out[4] = digits[c >> 4];
    out[5] = digits[c & 15];
    return 6;
  }
  out[0] = static_cast<char>(c);
  return 1;
}

// Appends `text` escaped to `out`, stopping before the first byte whose
// escaped form would take the appended part past `room` bytes (a character
// is never cut in the middle of its escape).
inline void escape_append(std::string &out, std::string_view text, HexCase hex = HexCase::lower,
                          size_t room = SIZE_MAX) {
  size_t used = 0;
  for (const char ch : text) {
    char piece[6];
    const size_t n = escape_byte(static_cast<unsigned char>(ch), hex, piece);
    if (n > room - used) break;
    out.append(piece, n);
    used += n;
  }
}

// A sink that appends to a std::string.
struct StringSink {
  std::string &text;
  void raw(const char *p, size_t n) { text.append(p, n); }
};

template <typename Sink>
class Writer {
 public:
  explicit Writer(Sink &sink, HexCase hex = HexCase::lower) : sink_(sink), hex_(hex) {}

  Writer &begin_object() { return open('{'); }
  Writer &end_object() { return close('}'); }
  Writer &begin_array() { return open('['); }
  Writer &end_array() { return close(']'); }

  // A member's name; the next value written is the member's value.
  Writer &key(std::string_view name) {
    string(name);
    sink_.raw(":", 1);
    after_key_ = true;
    return *this;
  }

  Writer &string(std::string_view text) {
    separate();
    sink_.raw("\"", 1);
    escaped(text);
    sink_.raw("\"", 1);
    return *this;
  }
  Writer &u64(uint64_t v) {
    char t[24];
    separate();
    sink_.raw(t, size_t(std::to_chars(t, t + sizeof t, v).ptr - t));
    return *this;
  }
  Writer &i64(int64_t v) {
    char t[24];
    separate();
    sink_.raw(t, size_t(std::to_chars(t, t + sizeof t, v).ptr - t));
    return *this;
  }
  Writer &boolean(bool v) { return raw_value(v ? "true" : "false"); }
  Writer &null() { return raw_value("null"); }
  // "0x" and `digits` upper-case hex digits, quoted: "0x%08X" for 8.
  Writer &hex(uint64_t v, int digits = 8) {
    char t[20] = {'"', '0', 'x'};
    if (digits < 1) digits = 1;
    if (digits > 16) digits = 16;
    for (int i = 0; i < digits; ++i) t[3 + i] = "0123456789ABCDEF"[(v >> (4 * (digits - 1 - i))) & 15u];
    t[3 + digits] = '"';
    separate();
    sink_.raw(t, size_t(digits) + 4);
    return *this;
  }
  // `n` bytes as one string of lower-case hex pairs ("%02x" each).
  Writer &hex_bytes(const uint8_t *bytes, size_t n) {
    separate();
    sink_.raw("\"", 1);
    for (size_t i = 0; i < n; ++i) {
      const char pair[2] = {"0123456789abcdef"[bytes[i] >> 4], "0123456789abcdef"[bytes[i] & 15u]};
      sink_.raw(pair, 2);
    }
    sink_.raw("\"", 1);
    return *this;
  }
  // A value already written as JSON text.
  Writer &raw_value(std::string_view text) {
    separate();
    sink_.raw(text.data(), text.size());
    return *this;
  }

  // A member with its value in one call.
  Writer &field(std::string_view name, std::string_view text) { return key(name).string(text); }
  Writer &field(std::string_view name, const char *text) { return key(name).string(text ? text : ""); }
  Writer &field(std::string_view name, bool v) { return key(name).boolean(v); }
  Writer &field(std::string_view name, int v) { return key(name).i64(v); }
  Writer &field(std::string_view name, long v) { return key(name).i64(v); }
  Writer &field(std::string_view name, long long v) { return key(name).i64(v); }
  Writer &field(std::string_view name, unsigned v) { return key(name).u64(v); }
  Writer &field(std::string_view name, unsigned long v) { return key(name).u64(v); }
  Writer &field(std::string_view name, unsigned long long v) { return key(name).u64(v); }
  Writer &hex_field(std::string_view name, uint64_t v, int digits = 8) { return key(name).hex(v, digits); }

  // Nesting depth: 0 outside every object and array.
  int depth() const { return depth_; }

 private:
  static constexpr int kMaxDepth = 64;

  Writer &open(char brace) {
    separate();
    sink_.raw(&brace, 1);
    if (depth_ < kMaxDepth) has_members_[depth_] = false;
    ++depth_;
    return *this;
  }
  Writer &close(char brace) {
    if (depth_ > 0) --depth_;
    after_key_ = false;
    sink_.raw(&brace, 1);
    return *this;
  }
  // The comma before a value or key that follows another at the same level.
  void separate() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (depth_ == 0 || depth_ > kMaxDepth) return;
    if (has_members_[depth_ - 1]) sink_.raw(",", 1);
    has_members_[depth_ - 1] = true;
  }
  void escaped(std::string_view text) {
    size_t plain = 0;  // the start of the run of bytes written as they are
    for (size_t i = 0; i < text.size(); ++i) {
      char piece[6];
      const size_t n = escape_byte(static_cast<unsigned char>(text[i]), hex_, piece);
      if (n == 1) continue;
      if (i > plain) sink_.raw(text.data() + plain, i - plain);
      sink_.raw(piece, n);
      plain = i + 1;
    }
    if (text.size() > plain) sink_.raw(text.data() + plain, text.size() - plain);
  }

  Sink &sink_;
  HexCase hex_;
  int depth_ = 0;
  bool after_key_ = false;
  bool has_members_[kMaxDepth] = {};
};

}  // namespace json_out
