// Opening a hash-list pack: layout detection, key file, PNG names, entries,
// duplicate counts and the pack identity.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <system_error>
#include <vector>

#include "core/outside_file.h"
#include "core/text.h"
#include "textures/hd_texture_pack_impl.h"

namespace fs = std::filesystem;

namespace hdtex {

namespace {

constexpr const char* kKeyFileName = "Hashes.ini";
// A key file names every texture of a pack in one short line each.
constexpr uint64_t kKeyFileMaxBytes = 64u << 20;
constexpr std::string_view kNestedSuffix = "-texture-replacements";

bool parse_hex(std::string_view text, uint32_t& value) {
  if (text.empty() || text.size() > 8) return false;
  uint32_t v = 0;
  for (char c : text) {
    uint32_t d;
    if (c >= '0' && c <= '9') d = static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') d = static_cast<uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = static_cast<uint32_t>(c - 'A' + 10);
    else return false;
    v = (v << 4) | d;
  }
  value = v;
  return true;
}

bool equals_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (text_to_lower(a[i]) != text_to_lower(b[i])) return false;
  return true;
}

void write_error(char* buffer, size_t size, const char* text) {
  if (buffer != nullptr && size != 0) std::snprintf(buffer, size, "%s", text);
}

bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// Absolute and lexically normal, without a trailing separator.
fs::path normal_absolute(const fs::path& p) {
  fs::path out = fs::absolute(p).lexically_normal();
  if (!out.has_filename() && out.has_relative_path()) out = out.parent_path();
  return out;
}

// Key file lines "key = name"; the later line for one key wins. Opened only
// when it is a regular file, so a FIFO or device cannot block the open.
std::unordered_map<uint64_t, std::string> read_key_file(const fs::path& path) {
  std::unordered_map<uint64_t, std::string> names;
  std::error_code ec;
  if (path.empty() || fs::symlink_status(path, ec).type() == fs::file_type::not_found) return names;
  // Read whole through the outside-file check, so a FIFO or device in the
  // key file's place is refused without blocking; the pack then has no names.
  std::string text, why;
  if (!KelvantorV4::read_outside_file(path.string(), kKeyFileMaxBytes, text, &why)) {
    std::fprintf(stderr, "kelvantor: HD texture pack: cannot read %s '%s': %s; textures keep numeric names\n",
                 kKeyFileName, path.string().c_str(), why.c_str());
    return names;
  }
  std::istringstream in(text);
  std::string raw;
  while (std::getline(in, raw)) {
    uint64_t key = 0;
    std::string_view name;
    if (!parse_key_line(raw, key, name)) continue;
    names[key] = std::string(name);
  }
  return names;
}

uint32_t identity_of(const std::unordered_map<uint64_t, EntryRecord>& entries) {
  std::vector<uint64_t> keys;
  keys.reserve(entries.size());
  for (const auto& [key, entry] : entries) keys.push_back(key);
  std::sort(keys.begin(), keys.end());
  uint32_t h = 0x811C9DC5u;
  for (uint64_t key : keys)
    for (int i = 0; i < 8; ++i) {
      h ^= static_cast<uint8_t>(key >> (8 * i));
      h *= 0x01000193u;
    }
  return h == 0 ? 1 : h;
}

struct Layout {
  fs::path replacement_dir;
  fs::path key_file;
};

// Returns an error text, or null with the layout filled in.
const char* detect_layout(const fs::path& root, Layout& out) {
  std::error_code ec;
  bool flat = false;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    uint64_t key = 0;
    std::error_code type_ec;
    if (it->is_regular_file(type_ec) && parse_png_filename(it->path().filename().string(), key)) {
      flat = true;
      break;
    }
  }
  if (flat) {
    out.replacement_dir = root;
    out.key_file = is_regular(root / kKeyFileName) ? root / kKeyFileName : root.parent_path() / kKeyFileName;
    return nullptr;
  }
  if (!is_regular(root / kKeyFileName)) return "no numeric PNGs or Hashes.ini + replacement directory found";
  std::vector<fs::path> dirs;
  ec.clear();
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    const std::string name = it->path().filename().string();
    if (it->is_directory(type_ec) && name.size() >= kNestedSuffix.size() &&
        equals_nocase(std::string_view(name).substr(name.size() - kNestedSuffix.size()), kNestedSuffix))
      dirs.push_back(it->path());
  }
  if (dirs.size() != 1) return "pack root must contain exactly one *-texture-replacements directory";
  out.replacement_dir = dirs.front();
  out.key_file = root / kKeyFileName;
  return nullptr;
}

// Everything after the out-pointer check; throws on file-system or memory
// errors, which the caller turns into its message.
std::unique_ptr<HdTexturePack> open_pack(const char* root_arg, char* error, size_t error_size) {
  std::string root_text = root_arg != nullptr ? root_arg : "";
  if (root_text.empty()) {
    const char* env = std::getenv("KELVANTOR_HD_TEXTURE_ROOT");
    if (env != nullptr) root_text = env;
  }
  if (root_text.empty()) {
    write_error(error, error_size, "HD asset root is unset (KELVANTOR_HD_TEXTURE_ROOT)");
    return nullptr;
  }
  fs::path root;
  {
    std::error_code ec;
    root = fs::absolute(root_text, ec);
    if (ec || !fs::is_directory(root, ec) || ec) {
      write_error(error, error_size, "HD asset root is not a directory");
      return nullptr;
    }
    root = normal_absolute(root);
  }
  Layout layout;
  if (const char* why = detect_layout(root, layout)) {
    write_error(error, error_size, why);
    return nullptr;
  }

  auto pack = std::make_unique<HdTexturePack>();
  pack->root = root.string();
  pack->replacement_dir = layout.replacement_dir.lexically_normal().string();
  const auto names = read_key_file(layout.key_file);
  pack->named_keys = names.size();

  std::vector<fs::path> pngs;
  std::error_code ec;
  for (fs::directory_iterator it(layout.replacement_dir, ec), end; !ec && it != end; it.increment(ec)) {
    uint64_t key = 0;
    std::error_code type_ec;
    if (it->is_regular_file(type_ec) && parse_png_filename(it->path().filename().string(), key))
      pngs.push_back(it->path());
  }
  if (ec) {
    write_error(error, error_size, "failed to scan replacement directory");
    return nullptr;
  }
  if (pngs.empty()) {
    write_error(error, error_size, "replacement directory has no numeric PNGs");
    return nullptr;
  }
  std::sort(pngs.begin(), pngs.end());
  pack->entries.max_load_factor(1.0f);
  pack->texture_hashes.max_load_factor(1.0f);
  for (const fs::path& png : pngs) {
    ++pack->png_files;
    uint64_t key = 0;
    parse_png_filename(png.filename().string(), key);
    auto found = pack->entries.find(key);
    if (found != pack->entries.end()) {
      if (!found->second.ambiguous) {
        found->second.ambiguous = true;
        ++pack->ambiguous_count;
      }
      continue;
    }
    EntryRecord entry;
    entry.texture_hash = static_cast<uint32_t>(key >> 32);
    entry.palette_key = static_cast<uint32_t>(key);
    entry.image_path = png.lexically_normal().string();
    if (auto name = names.find(key); name != names.end()) entry.name = name->second;
    pack->entries.emplace(key, std::move(entry));
    pack->texture_hashes.insert(static_cast<uint32_t>(key >> 32));
  }
  pack->identity = identity_of(pack->entries);
  return pack;
}

}  // namespace

bool parse_key_text(std::string_view text, uint64_t& key) {
  const size_t dash = text.find('-');
  if (dash == std::string_view::npos || text.find('-', dash + 1) != std::string_view::npos) return false;
  uint32_t hash = 0;
  uint32_t palette = 0;
  if (!parse_hex(text.substr(0, dash), hash)) return false;
  const std::string_view tail = text.substr(dash + 1);
  if (equals_nocase(tail, "index")) palette = kIndexPaletteKey;
  else if (!parse_hex(tail, palette)) return false;
  key = make_key(hash, palette);
  return true;
}

bool parse_key_line(std::string_view line, uint64_t& key, std::string_view& name) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  line = text_trim(line);
  if (line.empty() || line.front() == '#' || line.front() == '[') return false;
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos || !parse_key_text(text_trim(line.substr(0, eq)), key)) return false;
  name = text_trim(line.substr(eq + 1));
  return !name.empty();
}

bool parse_png_filename(std::string_view file_name, uint64_t& key) {
  if (file_name.size() < 4 || !equals_nocase(file_name.substr(file_name.size() - 4), ".png")) return false;
  return parse_key_text(file_name.substr(0, file_name.size() - 4), key);
}

}  // namespace hdtex

extern "C" {

int hd_texture_pack_create(const char* root, HdTexturePack** out_pack, char* error, size_t error_size) {
  if (out_pack != nullptr) *out_pack = nullptr;
  if (error != nullptr && error_size != 0) error[0] = 0;
  if (out_pack == nullptr) {
    hdtex::write_error(error, error_size, "out_pack is null");
    return 0;
  }
  try {
    std::unique_ptr<HdTexturePack> pack = hdtex::open_pack(root, error, error_size);
    if (!pack) return 0;
    *out_pack = pack.release();
    return 1;
  } catch (const std::exception& e) {
    hdtex::write_error(error, error_size, e.what());
    return 0;
  }
}

void hd_texture_pack_destroy(HdTexturePack* pack) { delete pack; }

void hd_texture_pack_get_info(const HdTexturePack* pack, HdTexturePackInfo* info) {
  if (info == nullptr) return;
  *info = HdTexturePackInfo{};
  if (pack == nullptr) return;
  info->root = pack->root.c_str();
  info->replacement_dir = pack->replacement_dir.c_str();
  info->png_files = pack->png_files;
  info->replacements = pack->entries.size() - pack->ambiguous_count;
  info->ambiguous_count = pack->ambiguous_count;
  info->named_keys = pack->named_keys;
}

uint32_t hd_texture_pack_identity(const HdTexturePack* pack) { return pack != nullptr ? pack->identity : 0; }

int hd_texture_pack_has_texture(const HdTexturePack* pack, uint32_t texture_hash) {
  return pack != nullptr && pack->texture_hashes.count(texture_hash) != 0 ? 1 : 0;
}

int hd_texture_pack_lookup(const HdTexturePack* pack, uint32_t texture_hash, uint32_t palette_key,
                           HdTextureLookup* out) {
  if (out != nullptr) *out = HdTextureLookup{};
  if (pack == nullptr) return -1;
  auto found = pack->entries.find(hdtex::make_key(texture_hash, palette_key));
  if (found == pack->entries.end()) return 0;
  if (found->second.ambiguous) return 2;
  if (out != nullptr) {
    out->texture_hash = found->second.texture_hash;
    out->palette_key = found->second.palette_key;
    out->image_path = found->second.image_path.c_str();
    out->name = found->second.name.c_str();
  }
  return 1;
}

}  // extern "C"
