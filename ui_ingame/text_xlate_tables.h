// Translation tables of the in-game text translation: the records read from
// the TOML files of the "translations" folder, the source-text key and the
// hex readers. Pure data; the running unit (text_xlate.cpp) keeps one set of
// these under its lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace text_xlate {

// Terminator of a guest text.
enum class TermKind : uint8_t { none = 0, nul = 1, ffff = 2 };

struct TableEntry {
  std::string text;  // UTF-8
  TermKind term = TermKind::nul;
};

struct GlyphLabel {
  uint32_t addr = 0;
  uint32_t width = 0;
  std::vector<uint8_t> src;
  std::string text;
  bool patched = false;
};

struct VramPatch {
  int32_t x = -1, y = -1, w = 0, h = 0;
  std::vector<uint16_t> src;
  std::vector<uint16_t> dst;
  uint64_t applied = 0;
};

struct MsgInplace {
  uint32_t ram_addr = 0;
  std::vector<uint8_t> src;
  std::string text;
  TermKind term = TermKind::nul;
  bool patched = false;
};

struct NulSep {
  uint32_t addr = 0;
  bool done = false;
};

// Everything one load produces.
struct Tables {
  std::unordered_map<uint64_t, TableEntry> table;
  std::vector<GlyphLabel> glyph_labels;
  std::vector<VramPatch> vram_patches;
  std::vector<MsgInplace> msg_inplace;
  std::vector<NulSep> msg_seps;
  size_t entries_counted = 0;  // "entry" elements stored, replacements included
  size_t files = 0;            // translation files parsed
};

// FNV-1a 64 over the source bytes, with this unit's own offset basis.
constexpr uint64_t kKeyBasis = 0x14650FB0739D0383ull;
constexpr uint64_t kKeyPrime = 0x100000001B3ull;
inline uint64_t source_key(const uint8_t *bytes, size_t n) {
  uint64_t h = kKeyBasis;
  for (size_t i = 0; i < n; ++i) {
    h ^= bytes[i];
    h *= kKeyPrime;
  }
  return h;
}

// Two hex digits per byte from the start; stops at the first pair holding a
// non-hex character; a last unpaired digit is ignored.
std::vector<uint8_t> hex_to_bytes(std::string_view text);
// hex_to_bytes, then one value per byte pair, low byte first; an odd byte
// count gives nothing.
std::vector<uint16_t> hex_to_halfwords(std::string_view text);

// Languages that show the game's own text: "", "jp" and "off".
bool identity_language(const std::string &lang);

// The translation files of `dir`: regular files (after links) directly inside
// it whose extension is exactly ".toml", sorted by file name so that the same
// files give the same winners everywhere. A listing error ends the list.
std::vector<std::filesystem::path> translation_files(const std::filesystem::path &dir);

// Reads every translation file of `dir` in language `lang` into `out`, in
// the order of translation_files. A file the TOML reader rejects, or an
// element of one of the four arrays that is not a table, throws
// std::runtime_error whose text begins with the file's path.
void load_folder(const std::filesystem::path &dir, const std::string &lang, Tables &out);

}  // namespace text_xlate
