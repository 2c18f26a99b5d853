// Translations written back into the game's own text system: a JSON
// catalogue of translated messages, strict UTF-8 decoding, an encoder that
// turns a message into the game's 16-bit glyph codes within its line and page
// limits, and accent composition on the game's 4-bit font atlas. Exported for
// plugins; nothing in the runtime calls them, and they keep no global state.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace KelvantorV4 {

struct NativeTextEntry {
  std::string id;
  std::string original;
  std::string translation;
  std::string source_sha256;  // 64 lowercase hexadecimal characters
};

class NativeTextCatalog {
 public:
  // Replaces the contents with the file's entries; empty after a failure.
  bool load(const std::string& json, const std::string& wanted_language, std::string& error);
  // The entry with exactly this id, or null; valid until the next load.
  const NativeTextEntry* find(const std::string& id) const;
  std::size_t size() const { return entries_.size(); }

 private:
  std::map<std::string, NativeTextEntry> entries_;
};

struct NativeTextLayout {
  uint32_t line_width = 0;      // 1..1024 glyphs
  uint32_t lines_per_page = 0;  // 1..128
  uint16_t space_glyph = 0;
  uint16_t line_end_bits = 0;     // into the last glyph of a line followed by another on the page
  uint16_t page_end_bits = 0;     // into the last glyph of a page
  uint16_t message_end_bits = 0;  // with page_end_bits, into the message's last glyph
  uint16_t glyph_bits_a = 0;      // both into every glyph written
  uint16_t glyph_bits_b = 0;
};

// Decodes the whole text (RFC 3629); on failure `error` names the first
// problem and `out` holds what was decoded before it.
bool native_text_utf8(const std::string& text, std::vector<uint32_t>& out, std::string& error);

// Encodes one translated message; `out` is replaced only on success.
bool native_text_encode(const std::string& message, const std::map<uint32_t, uint16_t>& glyphs,
                        const NativeTextLayout& layout, std::vector<uint16_t>& out, std::string& error);

// A 4-bit font atlas in host memory: rows top to bottom, pixel n = y x width
// + x in byte n / 2 (low nibble when n is even). 0 is empty. Glyph g is the
// cell at column g mod (width / cell_width), row g / (width / cell_width).
struct NativeFontAtlas {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t cell_width = 0;
  uint32_t cell_height = 0;
  std::vector<uint8_t> pixels;
};

// The diacritic drawn by native_font_compose; any other value draws the
// diaeresis.
enum NativeGlyphMark : int32_t {
  kNativeMarkAcute = 0,
  kNativeMarkTilde = 1,
  kNativeMarkDiaeresis = 2,
  kNativeMarkTurned = 3,  // the glyph rotated by 180 degrees
  kNativeMarkGrave = 4,
  kNativeMarkCircumflex = 5,
  kNativeMarkCedilla = 6,
};

// Copies glyph `source` into the empty cell `destination` with `mark` added,
// after clearing `skip_rows` rows at the top of the copy. On failure the
// atlas is unchanged and `error` says why.
bool native_font_compose(NativeFontAtlas& atlas, uint16_t source, uint16_t destination, NativeGlyphMark mark,
                         std::string& error, unsigned skip_rows = 0);

}  // namespace KelvantorV4
