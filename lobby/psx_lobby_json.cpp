// Reading the lobby server's JSON texts without a JSON library: a validator
// and member readers that follow the JSON grammar (strings with every
// escape, numbers, literals, nested objects and arrays), so a member is found
// only among an object's own members and never inside a nested value or a
// string that another player chose. Everything works on the message text in
// place; values are copied into the caller's fixed buffers.
#include <climits>
#include <cstring>

#include "core/text.h"
#include "lobby/psx_lobby_client_internal.h"

namespace {

// Nesting deeper than this is refused as malformed.
constexpr int kJsonMaxDepth = 64;

inline bool json_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

inline size_t json_skip_ws(const char *p, size_t i, size_t len) {
  while (i < len && json_ws(p[i])) ++i;
  return i;
}

// Four hex digits at p (len bytes available); -1 when not.
int json_hex4(const char *p, size_t len) {
  if (len < 4) return -1;
  int v = 0;
  for (int i = 0; i < 4; ++i) {
    const int h = text_hex_value(p[i]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// The length of one well-formed UTF-8 sequence at p, 0 when invalid.
size_t json_utf8_len(const unsigned char *p, size_t len) {
  const unsigned char c = p[0];
  if (c < 0x80) return 1;
  size_t n;
  unsigned lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c == 0xE0) n = 3, lo = 0xA0;
  else if (c == 0xED) n = 3, hi = 0x9F;
  else if (c >= 0xE1 && c <= 0xEF) n = 3;
  else if (c == 0xF0) n = 4, lo = 0x90;
  else if (c >= 0xF1 && c <= 0xF3) n = 4;
  else if (c == 0xF4) n = 4, hi = 0x8F;
  else return 0;
  if (len < n) return 0;
  if (p[1] < lo || p[1] > hi) return 0;
  for (size_t i = 2; i < n; ++i)
    if (p[i] < 0x80 || p[i] > 0xBF) return 0;
  return n;
}

// A \u escape at p (p[0] == '\\', p[1] == 'u'): its length (6 or 12 with a
// surrogate pair) and code point, 0 when malformed (lone surrogates too).
size_t json_unicode_escape(const char *p, size_t len, unsigned &cp) {
  const int a = json_hex4(p + 2, len - 2);
  if (a < 0) return 0;
  if (a >= 0xDC00 && a <= 0xDFFF) return 0;
  if (a < 0xD800 || a > 0xDBFF) {
    cp = static_cast<unsigned>(a);
    return 6;
  }
  if (len < 12 || p[6] != '\\' || p[7] != 'u') return 0;
  const int b = json_hex4(p + 8, len - 8);
  if (b < 0xDC00 || b > 0xDFFF) return 0;
  cp = 0x10000u + ((static_cast<unsigned>(a) - 0xD800u) << 10) + (static_cast<unsigned>(b) - 0xDC00u);
  return 12;
}

// The length of the string starting at p[0] == '"' including both quotes,
// 0 when malformed or cut.
size_t json_string_len(const char *p, size_t len) {
  if (len == 0 || p[0] != '"') return 0;
  size_t i = 1;
  while (i < len) {
    const unsigned char c = static_cast<unsigned char>(p[i]);
    // Plain ASCII, the common case, first.
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    if (c == '"') return i + 1;
    if (c < 0x20) return 0;
    if (c == '\\') {
      if (i + 1 >= len) return 0;
      const char e = p[i + 1];
      if (e == 'u') {
        unsigned cp;
        const size_t n = json_unicode_escape(p + i, len - i, cp);
        if (!n) return 0;
        i += n;
        continue;
      }
      if (!std::strchr("\"\\/bfnrt", e) || e == '\0') return 0;
      i += 2;
      continue;
    }
    const size_t n = json_utf8_len(reinterpret_cast<const unsigned char *>(p + i), len - i);
    if (!n) return 0;
    i += n;
  }
  return 0;
}

size_t json_number_len(const char *p, size_t len) {
  size_t i = 0;
  if (i < len && p[i] == '-') ++i;
  if (i >= len) return 0;
  if (p[i] == '0') {
    ++i;
  } else if (p[i] >= '1' && p[i] <= '9') {
    while (i < len && p[i] >= '0' && p[i] <= '9') ++i;
  } else {
    return 0;
  }
  if (i < len && p[i] == '.') {
    ++i;
    const size_t d = i;
    while (i < len && p[i] >= '0' && p[i] <= '9') ++i;
    if (i == d) return 0;
  }
  if (i < len && (p[i] == 'e' || p[i] == 'E')) {
    ++i;
    if (i < len && (p[i] == '+' || p[i] == '-')) ++i;
    const size_t d = i;
    while (i < len && p[i] >= '0' && p[i] <= '9') ++i;
    if (i == d) return 0;
  }
  return i;
}

size_t json_value_len_at(const char *p, size_t len, int depth);

// Object or array starting at p[0] ('{' or '[').
size_t json_container_len(const char *p, size_t len, int depth) {
  if (depth >= kJsonMaxDepth) return 0;
  const bool object = p[0] == '{';
  const char close = object ? '}' : ']';
  size_t i = json_skip_ws(p, 1, len);
  if (i < len && p[i] == close) return i + 1;
  for (;;) {
    if (object) {
      const size_t k = json_string_len(p + i, len - i);
      if (!k) return 0;
      i = json_skip_ws(p, i + k, len);
      if (i >= len || p[i] != ':') return 0;
      i = json_skip_ws(p, i + 1, len);
    }
    const size_t v = json_value_len_at(p + i, len - i, depth + 1);
    if (!v) return 0;
    i = json_skip_ws(p, i + v, len);
    if (i >= len) return 0;
    if (p[i] == close) return i + 1;
    if (p[i] != ',') return 0;
    i = json_skip_ws(p, i + 1, len);
  }
}

// Set while a text that was checked whole is read (lobby_json_trust_scope):
// values are then only skipped, not checked again.
thread_local int g_json_trusted = 0;

// The length of a value of a checked text.
size_t json_skip_trusted(const char *p, size_t len) {
  size_t i = 0;
  int depth = 0;
  while (i < len) {
    const char c = p[i];
    if (c == '"') {
      // The closing quote: the next one after an even run of backslashes.
      const size_t start = i + 1;
      size_t from = start;
      for (;;) {
        const void *q = from < len ? std::memchr(p + from, '"', len - from) : nullptr;
        if (!q) return 0;
        const size_t k = static_cast<size_t>(static_cast<const char *>(q) - p);
        size_t j = k;
        while (j > start && p[j - 1] == '\\') --j;
        if (((k - j) & 1) == 0) {
          i = k;
          break;
        }
        from = k + 1;
      }
      if (depth == 0) return i + 1;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (depth == 0) return i;  // the end of a scalar
      if (--depth == 0) return i + 1;
    } else if (depth == 0 && (c == ',' || json_ws(c))) {
      return i;
    }
    ++i;
  }
  return depth == 0 ? i : 0;
}

size_t json_value_len_at(const char *p, size_t len, int depth) {
  if (len == 0) return 0;
  if (g_json_trusted) return json_skip_trusted(p, len);
  switch (p[0]) {
    case '"': return json_string_len(p, len);
    case '{':
    case '[': return json_container_len(p, len, depth);
    case 't': return len >= 4 && std::memcmp(p, "true", 4) == 0 ? 4 : 0;
    case 'f': return len >= 5 && std::memcmp(p, "false", 5) == 0 ? 5 : 0;
    case 'n': return len >= 4 && std::memcmp(p, "null", 4) == 0 ? 4 : 0;
    default: return json_number_len(p, len);
  }
}

// Appends code point cp as UTF-8 when it fits whole in out's room.
bool json_put_utf8(char *out, size_t &n, size_t room, unsigned cp) {
  char b[4];
  size_t k;
  if (cp < 0x80) {
    b[0] = static_cast<char>(cp);
    k = 1;
  } else if (cp < 0x800) {
    b[0] = static_cast<char>(0xC0 | (cp >> 6));
    b[1] = static_cast<char>(0x80 | (cp & 0x3F));
    k = 2;
  } else if (cp < 0x10000) {
    b[0] = static_cast<char>(0xE0 | (cp >> 12));
    b[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    b[2] = static_cast<char>(0x80 | (cp & 0x3F));
    k = 3;
  } else {
    b[0] = static_cast<char>(0xF0 | (cp >> 18));
    b[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    b[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    b[3] = static_cast<char>(0x80 | (cp & 0x3F));
    k = 4;
  }
  if (n + k > room) return false;
  std::memcpy(out + n, b, k);
  n += k;
  return true;
}

// Decodes a well-formed string span into out (size >= 1); characters that
// do not fit whole end the copy. Answers false when the text was cut.
bool json_decode_into(const char *p, size_t len, char *out, size_t size) {
  const size_t room = size - 1;
  size_t n = 0;
  size_t i = 1;
  bool whole = true;
  while (i + 1 < len) {
    const char c = p[i];
    if (static_cast<unsigned char>(c) < 0x80 && c != '\\') {
      if (n + 1 > room) {
        whole = false;
        break;
      }
      out[n++] = c;
      ++i;
      continue;
    }
    if (c == '\\') {
      const char e = p[i + 1];
      if (e == 'u') {
        unsigned cp = 0;
        const size_t k = json_unicode_escape(p + i, len - i, cp);
        if (!json_put_utf8(out, n, room, cp)) {
          whole = false;
          break;
        }
        i += k;
        continue;
      }
      char d = e;
      if (e == 'b') d = '\b';
      else if (e == 'f') d = '\f';
      else if (e == 'n') d = '\n';
      else if (e == 'r') d = '\r';
      else if (e == 't') d = '\t';
      if (n + 1 > room) {
        whole = false;
        break;
      }
      out[n++] = d;
      i += 2;
      continue;
    }
    const size_t k = json_utf8_len(reinterpret_cast<const unsigned char *>(p + i), len - i);
    if (n + k > room) {
      whole = false;
      break;
    }
    std::memcpy(out + n, p + i, k);
    n += k;
    i += k;
  }
  out[n] = '\0';
  return whole;
}

// Whether the string span decodes to exactly `key` (a plain text).
bool json_key_equals(const char *p, size_t len, const char *key) {
  // Fast path: the span's bytes are the key's (most keys have no escape).
  const char *a = p + 1;
  const size_t n = len - 2;
  size_t j = 0;
  while (j < n && key[j] && a[j] == key[j]) ++j;
  if (j == n && !key[j]) return true;
  if (!std::memchr(a + j, '\\', n - j)) return false;
  char buf[128];
  if (std::strlen(key) >= sizeof buf) return false;
  if (!json_decode_into(p, len, buf, sizeof buf)) return false;
  return std::strcmp(buf, key) == 0;
}

// Takes the value at cursor offset i into `value` and moves the cursor past
// it; -1 when malformed, else 1.
int json_take_value(LobbyJsonSpan &cursor, size_t i, LobbyJsonSpan &value) {
  const size_t v = json_value_len_at(cursor.p + i, cursor.n - i, 1);
  if (!v) return -1;
  value.p = cursor.p + i;
  value.n = v;
  cursor.p += i + v;
  cursor.n -= i + v;
  return 1;
}

}  // namespace

size_t lobby_json_value_len(const char *p, size_t len) {
  if (!p) return 0;
  return json_value_len_at(p, len, 0);
}

bool lobby_json_member(const char *obj, size_t len, const char *key, LobbyJsonSpan &value) {
  value = LobbyJsonSpan{};
  if (!obj || !key) return false;
  size_t i = json_skip_ws(obj, 0, len);
  if (i >= len || obj[i] != '{') return false;
  i = json_skip_ws(obj, i + 1, len);
  if (i < len && obj[i] == '}') return false;
  for (;;) {
    const size_t k = json_string_len(obj + i, len - i);
    if (!k) return false;
    const size_t key_at = i;
    i = json_skip_ws(obj, i + k, len);
    if (i >= len || obj[i] != ':') return false;
    i = json_skip_ws(obj, i + 1, len);
    const size_t v = json_value_len_at(obj + i, len - i, 1);
    if (!v) return false;
    if (json_key_equals(obj + key_at, k, key)) {
      value.p = obj + i;
      value.n = v;
      return true;
    }
    i = json_skip_ws(obj, i + v, len);
    if (i >= len || obj[i] != ',') return false;
    i = json_skip_ws(obj, i + 1, len);
  }
}

bool lobby_json_decode_string(LobbyJsonSpan v, char *out, size_t size) {
  if (!out || size == 0) return false;
  out[0] = '\0';
  // Spans come from the readers above, which checked the string whole.
  if (!v.p || v.n < 2 || v.p[0] != '"' || v.p[v.n - 1] != '"') return false;
  json_decode_into(v.p, v.n, out, size);
  return true;
}

bool lobby_json_copy_span(LobbyJsonSpan v, char *out, size_t size) {
  if (!out || size == 0) return false;
  out[0] = '\0';
  if (!v.p || v.n + 1 > size) return false;
  std::memcpy(out, v.p, v.n);
  out[v.n] = '\0';
  return true;
}

bool lobby_json_array_begin(LobbyJsonSpan array_value, LobbyJsonSpan &cursor) {
  cursor = LobbyJsonSpan{};
  if (!array_value.p || array_value.n < 2 || array_value.p[0] != '[') return false;
  cursor.p = array_value.p + 1;
  cursor.n = array_value.n - 1;
  return true;
}

int lobby_json_array_next(LobbyJsonSpan &cursor, LobbyJsonSpan &element) {
  element = LobbyJsonSpan{};
  if (!cursor.p) return -1;
  size_t i = json_skip_ws(cursor.p, 0, cursor.n);
  if (i < cursor.n && cursor.p[i] == ',') {
    // A comma only between elements: the cursor moved past the first one.
    if (cursor.p[-1] == '[') return -1;
    i = json_skip_ws(cursor.p, i + 1, cursor.n);
    if (i < cursor.n && cursor.p[i] == ']') return -1;
  } else if (i < cursor.n && cursor.p[i] == ']') {
    cursor.p += i + 1;
    cursor.n -= i + 1;
    return 0;
  } else if (cursor.p[-1] != '[') {
    return -1;
  }
  return json_take_value(cursor, i, element);
}

bool json_has(const char *obj, const char *key) {
  LobbyJsonSpan v;
  return obj && lobby_json_member(obj, std::strlen(obj), key, v);
}

bool json_get_str(const char *obj, const char *key, char *out, size_t size) {
  if (!out || size == 0) return false;
  LobbyJsonSpan v;
  if (!obj || !lobby_json_member(obj, std::strlen(obj), key, v)) {
    out[0] = '\0';
    return false;
  }
  if (v.p[0] != '"') return false;
  return lobby_json_decode_string(v, out, size);
}

int json_get_int(const char *obj, const char *key, int def) {
  LobbyJsonSpan v;
  if (!obj || !lobby_json_member(obj, std::strlen(obj), key, v)) return def;
  return lobby_json_span_int(v);
}

int json_get_bool(const char *obj, const char *key, int def) {
  LobbyJsonSpan v;
  if (!obj || !lobby_json_member(obj, std::strlen(obj), key, v)) return def;
  return lobby_json_span_bool(v, def);
}

int json_extract_object(const char *obj, const char *key, char *out, size_t size) {
  if (!out || size == 0) return 0;
  out[0] = '\0';
  LobbyJsonSpan v;
  if (!obj || !lobby_json_member(obj, std::strlen(obj), key, v) || v.p[0] != '{') return 0;
  return lobby_json_copy_span(v, out, size) ? 1 : 0;
}

extern "C" int psx_lobby_json_str(const char *text, const char *key, char *out, size_t size) {
  if (!out || size == 0) return 0;
  out[0] = '\0';
  if (!text || !key) return 0;
  return json_get_str(text, key, out, size) ? 1 : 0;
}

bool lobby_json_members_begin(LobbyJsonSpan obj, LobbyJsonSpan &cursor) {
  cursor = LobbyJsonSpan{};
  if (!obj.p || obj.n < 2 || obj.p[0] != '{') return false;
  cursor.p = obj.p + 1;
  cursor.n = obj.n - 1;
  return true;
}

int lobby_json_members_next(LobbyJsonSpan &cursor, LobbyJsonSpan &key, LobbyJsonSpan &value) {
  key = value = LobbyJsonSpan{};
  if (!cursor.p) return -1;
  const bool first = cursor.p[-1] == '{';
  size_t i = json_skip_ws(cursor.p, 0, cursor.n);
  if (i < cursor.n && cursor.p[i] == '}') {
    cursor.p += i + 1;
    cursor.n -= i + 1;
    return 0;
  }
  if (!first) {
    if (i >= cursor.n || cursor.p[i] != ',') return -1;
    i = json_skip_ws(cursor.p, i + 1, cursor.n);
  }
  const size_t k = json_string_len(cursor.p + i, cursor.n - i);
  if (!k) return -1;
  key.p = cursor.p + i;
  key.n = k;
  i = json_skip_ws(cursor.p, i + k, cursor.n);
  if (i >= cursor.n || cursor.p[i] != ':') return -1;
  i = json_skip_ws(cursor.p, i + 1, cursor.n);
  return json_take_value(cursor, i, value);
}

bool lobby_json_key_is(LobbyJsonSpan key, const char *name) { return json_key_equals(key.p, key.n, name); }

int lobby_json_span_int(LobbyJsonSpan v) {
  size_t i = 0;
  bool neg = false;
  if (v.n && v.p[0] == '-') {
    neg = true;
    ++i;
  }
  if (i >= v.n || v.p[i] < '0' || v.p[i] > '9') return 0;
  long long acc = 0;
  for (; i < v.n && v.p[i] >= '0' && v.p[i] <= '9'; ++i)
    if (acc < (1LL << 40)) acc = acc * 10 + (v.p[i] - '0');
  if (neg) acc = -acc;
  if (acc > INT_MAX) return INT_MAX;
  if (acc < INT_MIN) return INT_MIN;
  return static_cast<int>(acc);
}

int lobby_json_span_bool(LobbyJsonSpan v, int def) {
  if (v.n == 4 && std::memcmp(v.p, "true", 4) == 0) return 1;
  if (v.n == 5 && std::memcmp(v.p, "false", 5) == 0) return 0;
  return def;
}

LobbyJsonTrustScope::LobbyJsonTrustScope(bool trusted) : saved_(g_json_trusted) { g_json_trusted = trusted; }
LobbyJsonTrustScope::~LobbyJsonTrustScope() { g_json_trusted = saved_; }

bool lobby_json_whole_object(const char *text, size_t len, LobbyJsonSpan &obj) {
  obj = LobbyJsonSpan{};
  if (!text) return false;
  const LobbyJsonTrustScope checking(false);
  const size_t i = json_skip_ws(text, 0, len);
  if (i >= len || text[i] != '{') return false;
  const size_t v = json_value_len_at(text + i, len - i, 0);
  if (!v || json_skip_ws(text, i + v, len) != len) return false;
  obj.p = text + i;
  obj.n = v;
  return true;
}
