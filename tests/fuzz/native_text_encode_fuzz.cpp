// UTF-8 decoding and message encoding: outputs stay within their limits and
// a failure leaves them empty.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "ui_ingame/native_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  KelvantorV4::NativeTextLayout layout;
  layout.line_width = data[0] % 40;  // 0 is refused
  layout.lines_per_page = data[1] % 6;
  layout.space_glyph = 0x20;
  layout.line_end_bits = 0x100, layout.page_end_bits = 0x200, layout.message_end_bits = 0x400;
  const std::string message(reinterpret_cast<const char*>(data + 2), size - 2);
  std::vector<uint32_t> cps;
  std::string error;
  const bool decoded = KelvantorV4::native_text_utf8(message, cps, error);
  if (decoded != error.empty()) std::abort();
  for (uint32_t cp : cps) {
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) std::abort();
  }
  std::map<uint32_t, uint16_t> glyphs;
  for (uint32_t c = 0x21; c < 0x7F; ++c) glyphs[c] = static_cast<uint16_t>(c);
  glyphs[0xE9] = 0xE9;
  std::vector<uint16_t> out;
  const bool ok = KelvantorV4::native_text_encode(message, glyphs, layout, out, error);
  if (!ok && !out.empty()) std::abort();
  if (ok && (out.empty() || out.size() > 32768 || !(out.back() & 0x600))) std::abort();
  return 0;
}
