// Peer text of a LAN JOIN: the version and game lines are copied into
// buffers of every size from 0 to 40 and must stay inside them, end with a
// NUL and hold only what the line held (printable ASCII, '?' for the rest,
// high bytes kept in the game name); the CRC parser answers 0 unless the
// text is eight hexadecimal digits between blanks. The first byte chooses
// the buffer size, the rest is the text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "netplay/netplay_policy.h"

namespace {

void check_line(const std::string &text, size_t size, bool game) {
  std::vector<char> buf(size + 8, '#');
  if (game)
    netplay_lan_join_game(text.c_str(), buf.data(), size);
  else
    netplay_lan_join_version(text.c_str(), buf.data(), size);
  for (size_t i = size; i < buf.size(); ++i)
    if (buf[i] != '#') std::abort();
  if (size == 0) return;
  const size_t len = strnlen(buf.data(), size);
  if (len >= size) std::abort();
  // The expected line: lines split at line feeds, the line cut at CR or LF.
  size_t pos = 0;
  for (int line = 1; line < (game ? 8 : 7); ++line) {
    pos = text.find('\n', pos);
    if (pos == std::string::npos) {
      if (len != 0) std::abort();
      return;
    }
    ++pos;
  }
  for (size_t i = 0; i < len; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[pos + i]);
    const unsigned char o = static_cast<unsigned char>(buf[i]);
    if (c == '\n' || c == '\r' || c == 0) std::abort();
    const bool kept = (c >= 0x20 && c <= 0x7E) || (game && c >= 0x80);
    if (o != (kept ? c : '?')) std::abort();
  }
  const size_t end = pos + len;
  if (len + 1 < size && end < text.size() && text[end] != '\n' && text[end] != '\r') std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const size_t cap = data[0] % 41;
  // The text up to its first NUL, as a C string would carry it.
  std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
  text = text.substr(0, text.find('\0'));
  check_line(text, cap, false);
  check_line(text, cap, true);
  const uint32_t crc = netplay_bios_parse_crc(text.c_str());
  if (crc != 0) {
    size_t hex = 0;
    for (char c : text)
      if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) ++hex;
    if (hex != 8) std::abort();
    char again[16];
    netplay_bios_format_crc(crc, again, sizeof again);
    if (netplay_bios_parse_crc(again) != crc) std::abort();
  }
  (void)netplay_lan_version_ok(text.c_str(), "dev");
  (void)netplay_lan_game_ok(text.c_str(), text.c_str());
  return 0;
}
