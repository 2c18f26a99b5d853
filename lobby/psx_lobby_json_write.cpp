// Writing the lobby's JSON texts: the string escaping of every field and
// the bounded message builder.
#include <cstdio>
#include <cstring>

#include "lobby/psx_lobby_wire.h"

size_t lobby_json_escape(char *out, size_t n, const char *in) {
  if (!out || n == 0) return 0;
  out[0] = '\0';
  if (!in || n < 3) return 0;
  size_t len = 0;
  size_t char_start = 0;  // where the last character written began
  bool cut = false;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(in); *p; ++p) {
    const unsigned char c = *p;
    char pair = 0;
    if (c == '"' || c == '\\') pair = static_cast<char>(c);
    else if (c == '\t') pair = 't';
    else if (c == '\n') pair = 'n';
    else if (c == '\r') pair = 'r';
    else if (c < 0x20) continue;
    if (pair) {
      if (len > n - 4) {
        cut = true;
        break;
      }
      out[len++] = '\\';
      out[len++] = pair;
      char_start = len;
      continue;
    }
    if (len > n - 3) {
      cut = true;
      break;
    }
    if ((c & 0xC0) != 0x80) char_start = len;
    out[len++] = static_cast<char>(c);
  }
  // A cut inside a multi-byte character drops its leading bytes: the field
  // stays valid UTF-8.
  if (cut && len > char_start) {
    const unsigned char lead = static_cast<unsigned char>(out[char_start]);
    const size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (len - char_start < need) len = char_start;
  }
  out[len] = '\0';
  return len;
}

LobbyMsg &LobbyMsg::raw(const char *s) {
  if (!ok) return *this;
  const size_t add = s ? std::strlen(s) : 0;
  if (len + add + 1 > cap) {
    ok = false;
    buf[0] = '\0';
    len = 0;
    return *this;
  }
  std::memcpy(buf + len, s, add);
  len += add;
  buf[len] = '\0';
  return *this;
}

LobbyMsg &LobbyMsg::num(long long v) {
  char text[24];
  std::snprintf(text, sizeof text, "%lld", v);
  return raw(text);
}

LobbyMsg &LobbyMsg::str(const char *s, size_t n) {
  if (!ok) return *this;
  // The escaped field is at most n - 2 bytes; with its quotes it must fit.
  if (len + n + 1 > cap) {
    char field[4096 + 4];
    if (n > sizeof field) {
      ok = false;
      buf[0] = '\0';
      len = 0;
      return *this;
    }
    lobby_json_escape(field, n, s);
    return raw("\"").raw(field).raw("\"");
  }
  buf[len++] = '"';
  len += lobby_json_escape(buf + len, n, s);
  buf[len++] = '"';
  buf[len] = '\0';
  return *this;
}
