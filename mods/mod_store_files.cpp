// The package store's file helpers.
#include "mods/mod_store_files.h"

#include "core/hash.h"
#include "core/outside_file.h"

namespace KelvantorV4::mod_store {

bool read_file(const std::filesystem::path &file, std::vector<uint8_t> &out, std::string *error) {
  auto fail = [&](std::string text) {
    if (error) *error = std::move(text);
    return false;
  };
  // Regular files only: a FIFO, device or folder is refused by the opened
  // descriptor's type, so nothing here can block.
  OutsideFile f;
  if (!f.open(file.string(), 0, nullptr)) return fail("cannot open " + file.string());
  if (f.size() > kMaxStoreFileBytes) return fail("archive is too large");
  std::vector<uint8_t> bytes(size_t(f.size()));
  if (f.read_at(0, bytes.data(), bytes.size()) != bytes.size()) return fail("cannot read " + file.string());
  out = std::move(bytes);
  return true;
}

bool safe_archive_name(const std::string &name) {
  if (name.empty() || name.size() > 512) return false;
  if (name[0] == '/' || name[0] == '\\') return false;
  const unsigned char c0 = static_cast<unsigned char>(name[0]);
  if (name.size() >= 2 && ((c0 >= 'a' && c0 <= 'z') || (c0 >= 'A' && c0 <= 'Z')) && name[1] == ':') return false;
  const std::filesystem::path normal = std::filesystem::path(name).lexically_normal();
  for (const std::filesystem::path &part : normal) {
    const std::string s = part.string();
    if (s.empty() || s == "." || s == "..") return false;
  }
  return true;
}

std::string fingerprint_text(const void *data, size_t size) {
  static const char kHex[] = "0123456789abcdef";
  uint8_t digest[32];
  psx_sha256_compute(data, size, digest);
  std::string text(64, '0');
  for (int i = 0; i < 32; ++i) {
    text[2 * i] = kHex[digest[i] >> 4];
    text[2 * i + 1] = kHex[digest[i] & 15];
  }
  return text;
}

}  // namespace KelvantorV4::mod_store
