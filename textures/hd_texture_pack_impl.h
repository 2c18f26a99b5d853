// The record behind the HdTexturePack handle, shared by the reader's parts
// (scan, upload tracking, draw matching, decode cache).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "textures/hd_texture_pack.h"

namespace hdtex {

constexpr uint32_t kIndexPaletteKey = 0xFFFFFFFFu;

inline uint64_t make_key(uint32_t texture_hash, uint32_t palette_key) {
  return (static_cast<uint64_t>(texture_hash) << 32) | palette_key;
}

struct EntryRecord {
  uint32_t texture_hash = 0;
  uint32_t palette_key = 0;
  std::string image_path;
  std::string name;
  bool ambiguous = false;
};

// "<1-8 hex digits>-<1-8 hex digits | index>", exactly one dash.
bool parse_key_text(std::string_view text, uint64_t& key);
// One key-file line "key = name" (trimmed; "#" and "[" lines skipped). The
// name is a view into `line`; false when the line stores nothing.
bool parse_key_line(std::string_view line, uint64_t& key, std::string_view& name);
// A file name whose lower-cased extension is ".png" and whose stem is key text.
bool parse_png_filename(std::string_view file_name, uint64_t& key);

}  // namespace hdtex

struct HdTexturePack {
  std::string root;
  std::string replacement_dir;
  std::unordered_map<uint64_t, hdtex::EntryRecord> entries;
  std::unordered_set<uint32_t> texture_hashes;
  uint32_t identity = 1;
  uint64_t png_files = 0;
  uint64_t ambiguous_count = 0;
  uint64_t named_keys = 0;
};
