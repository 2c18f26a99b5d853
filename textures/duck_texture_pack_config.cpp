// "config.yaml" of a DuckStation-layout pack: a strict, line-based subset of
// YAML (top-level "key: value" lines and one indented "Aliases" block). The
// file is read whole through the outside-file opener, bounded to 1 MiB; every
// line that cannot be used becomes a load note and reading goes on.
#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "core/outside_file.h"
#include "core/text.h"
#include "textures/duck_texture_pack_impl.h"

namespace fs = std::filesystem;

namespace ducktex {

namespace {

constexpr uint64_t kConfigLimit = 1048576;
constexpr size_t kLineLimit = 4096;
constexpr uint64_t kMiB = 1048576;
constexpr uint64_t kBudgetMax = 67108864;

// A key or value: surrounding quotes are taken off as they are; otherwise a
// comment starting at " #" is cut.
std::string_view unquote(std::string_view text) {
  text = text_trim(text, kTextLineSpaces);
  if (text.size() >= 2 &&
      ((text.front() == '"' && text.back() == '"') || (text.front() == '\'' && text.back() == '\'')))
    return text.substr(1, text.size() - 2);
  const size_t comment = text.find(" #");
  if (comment != std::string_view::npos) return text_trim(text.substr(0, comment), kTextLineSpaces);
  return text;
}

bool boolean(std::string_view text, uint8_t& out) {
  std::string v(text);
  for (char& c : v)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (v == "1" || v == "true" || v == "yes" || v == "on") out = 1;
  else if (v == "0" || v == "false" || v == "no" || v == "off") out = 0;
  else return false;
  return true;
}

uint16_t* integer_option(DuckTexturePackConfig& c, std::string_view key) {
  if (key == "MaxVRAMWriteSplits") return &c.MaxVRAMWriteSplits;
  if (key == "MaxVRAMWriteCoalesceWidth") return &c.MaxVRAMWriteCoalesceWidth;
  if (key == "MaxVRAMWriteCoalesceHeight") return &c.MaxVRAMWriteCoalesceHeight;
  if (key == "DumpTextureWidthThreshold") return &c.DumpTextureWidthThreshold;
  if (key == "DumpTextureHeightThreshold") return &c.DumpTextureHeightThreshold;
  if (key == "DumpVRAMWriteWidthThreshold") return &c.DumpVRAMWriteWidthThreshold;
  if (key == "DumpVRAMWriteHeightThreshold") return &c.DumpVRAMWriteHeightThreshold;
  return nullptr;
}

uint8_t* flag_option(DuckTexturePackConfig& c, std::string_view key) {
  if (key == "DumpTexturePages") return &c.DumpTexturePages;
  if (key == "DumpFullTexturePages") return &c.DumpFullTexturePages;
  if (key == "DumpTextureForceAlphaChannel") return &c.DumpTextureForceAlphaChannel;
  if (key == "DumpVRAMWriteForceAlphaChannel") return &c.DumpVRAMWriteForceAlphaChannel;
  if (key == "DumpC16Textures") return &c.DumpC16Textures;
  if (key == "ReducePaletteRange") return &c.ReducePaletteRange;
  if (key == "ConvertCopiesToWrites") return &c.ConvertCopiesToWrites;
  if (key == "ReplacementScaleLinearFilter") return &c.ReplacementScaleLinearFilter;
  return nullptr;
}

// One cache option in MiB or entries; false for an unusable value.
bool cache_option(DuckTexturePack& pack, std::string_view key, std::string_view value, bool& known) {
  known = key == "MaxHashCacheEntries" || key == "MaxHashCacheVRAMUsageMB" || key == "MaxReplacementCacheVRAMUsage";
  if (!known) return true;
  uint64_t v = 0;
  if (!decimal(value, 0xFFFFFFFFull, v)) return false;
  if (key == "MaxHashCacheEntries") pack.rect_hash_limit = std::min(v, kRectHashLimitMax);
  else if (key == "MaxHashCacheVRAMUsageMB") pack.source_budget = std::min(v * kMiB, kBudgetMax);
  else pack.worker.decode_budget = std::min(v * kMiB, kBudgetMax);
  return true;
}

void set_option(DuckTexturePack& pack, const std::string& key, std::string_view value) {
  if (uint16_t* field = integer_option(pack.config, key)) {
    uint64_t v = 0;
    if (decimal(value, 0xFFFF, v)) *field = static_cast<uint16_t>(v);
    else note(pack, "invalid config.yaml integer: " + key);
    return;
  }
  if (uint8_t* flag = flag_option(pack.config, key)) {
    if (!boolean(value, *flag)) note(pack, "invalid config.yaml boolean: " + key);
    return;
  }
  bool known = false;
  if (!cache_option(pack, key, value, known)) note(pack, "invalid config.yaml cache limit: " + key);
  else if (!known) note(pack, "unsupported config.yaml option: " + key);
}

// True when `target` lies below `base` (both canonical).
bool below(const fs::path& base, const fs::path& target) {
  auto t = target.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++t)
    if (t == target.end() || *b != *t) return false;
  return t != target.end();
}

// Relative, no "..", an image extension.
bool plain_relative_image(const fs::path& path) {
  if (path.empty() || path.has_root_name() || path.has_root_directory()) return false;
  for (const fs::path& part : path)
    if (part == "..") return false;
  return image_extension(path.string());
}

// Reads lines of the loaded text; `next` says whether another line exists.
struct Lines {
  std::string_view text;
  size_t pos = 0;
  bool next(std::string_view& line) {
    if (pos >= text.size()) return false;
    const size_t end = text.find('\n', pos);
    const size_t stop = end == std::string_view::npos ? text.size() : end;
    line = text.substr(pos, stop - pos);
    pos = end == std::string_view::npos ? text.size() : end + 1;
    return true;
  }
};

void alias(DuckTexturePack& pack, std::string_view key_text, std::string_view value, Lines& lines) {
  DuckTextureKey key{};
  const std::string key_name(key_text);
  if (!duck_texture_parse_name(key_name.c_str(), &key)) {
    note(pack, "invalid alias key");
    return;
  }
  std::string target_text(value);
  if (value == "|" || value == "|-" || value == ">" || value == ">-") {
    std::string_view line;
    if (!lines.next(line)) {
      note(pack, "unsupported alias block");
      return;
    }
    const size_t first = line.find_first_not_of(" \t");
    if (first != std::string_view::npos && first < 4) {
      note(pack, "unsupported alias block");
      return;
    }
    target_text = std::string(text_trim(line, kTextLineSpaces));
  }
  const fs::path relative(target_text);
  if (!plain_relative_image(relative)) {
    note(pack, "unsupported alias path");
    return;
  }
  const fs::path target = pack.replacements_dir / relative;
  std::error_code ec;
  if (!fs::is_regular_file(target, ec) || ec) {
    note(pack, "alias target missing");
    return;
  }
  // A pack is downloaded data: its aliases may not reach out of it through
  // links either.
  const fs::path real_target = fs::canonical(target, ec);
  std::error_code base_ec;
  const fs::path real_base = fs::canonical(pack.replacements_dir, base_ec);
  if (ec || base_ec || !below(real_base, real_target)) {
    note(pack, "unsupported alias path");
    return;
  }
  if (pack.entry_by_name.count(stem(key)) != 0) return;
  add_entry(pack, key, target.lexically_normal().string());
}

}  // namespace

void read_config_text(DuckTexturePack& pack, std::string_view text) {
  Lines lines{text};
  bool in_aliases = false;
  std::string_view line;
  while (lines.next(line)) {
    const std::string_view trimmed = text_trim(line, kTextLineSpaces);
    if (trimmed.empty() || trimmed.front() == '#') continue;
    if (line.size() > kLineLimit) {
      note(pack, "oversized config.yaml line");
      continue;
    }
    const size_t colon = trimmed.find(':');
    if (colon == std::string_view::npos) {
      note(pack, "unsupported config.yaml syntax");
      continue;
    }
    const std::string key(unquote(trimmed.substr(0, colon)));
    const std::string_view value = unquote(trimmed.substr(colon + 1));
    if (line.front() == ' ' || line.front() == '\t') {
      if (in_aliases) alias(pack, key, value, lines);
      else note(pack, "unsupported nested config.yaml option: " + key);
      continue;
    }
    in_aliases = false;
    if (key == "Aliases") in_aliases = true;
    else set_option(pack, key, value);
  }
}

void read_config(DuckTexturePack& pack) {
  const fs::path path = fs::path(pack.root) / "config.yaml";
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec || !fs::exists(status)) return;
  const uintmax_t size = fs::file_size(path, ec);
  if (ec || size > kConfigLimit) {
    note(pack, "config.yaml exceeds 1 MiB");
    return;
  }
  std::string text;
  if (!KelvantorV4::read_outside_file(path.string(), kConfigLimit, text, nullptr)) return;  // reads as empty
  read_config_text(pack, text);
}

}  // namespace ducktex
