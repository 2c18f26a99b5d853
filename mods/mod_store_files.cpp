// The package store's file helpers.
#include "mods/mod_store_files.h"

#include <algorithm>

#include "core/hash.h"
#include "core/outside_file.h"

namespace KelvantorV4::mod_store {

namespace {

std::string digest_text(const uint8_t digest[32]) {
  static const char kHex[] = "0123456789abcdef";
  std::string text(64, '0');
  for (int i = 0; i < 32; ++i) {
    text[2 * i] = kHex[digest[i] >> 4];
    text[2 * i + 1] = kHex[digest[i] & 15];
  }
  return text;
}

// Regular files only: a FIFO, device or folder is refused by the opened
// descriptor's type, so nothing here can block.
bool open_store_file(const std::filesystem::path &file, OutsideFile &f, std::string *error) {
  if (!f.open(file.string(), 0, nullptr)) return fail(error, "cannot open " + file.string());
  if (f.size() > kMaxStoreFileBytes) return fail(error, "archive is too large");
  return true;
}

}  // namespace

bool read_file(const std::filesystem::path &file, std::vector<uint8_t> &out, std::string *error) {
  OutsideFile f;
  if (!open_store_file(file, f, error)) return false;
  std::vector<uint8_t> bytes(size_t(f.size()));
  if (f.read_at(0, bytes.data(), bytes.size()) != bytes.size()) return fail(error, "cannot read " + file.string());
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

bool file_fingerprint(const std::filesystem::path &file, uint64_t &size, std::string &sha256, std::string *error) {
  OutsideFile f;
  if (!open_store_file(file, f, error)) return false;
  // A buffer small enough to stay in cache: the copy out of the page cache then
  // costs little beside the digest itself.
  static constexpr size_t kChunk = 64 * 1024;
  std::vector<uint8_t> chunk(kChunk);
  PsxSha256Ctx ctx;
  psx_sha256_init(&ctx);
  for (uint64_t at = 0; at < f.size();) {
    const size_t want = size_t(std::min<uint64_t>(kChunk, f.size() - at));
    if (f.read_at(at, chunk.data(), want) != want) return fail(error, "cannot read " + file.string());
    psx_sha256_update(&ctx, chunk.data(), want);
    at += want;
  }
  uint8_t digest[32];
  psx_sha256_final(&ctx, digest);
  size = f.size();
  sha256 = digest_text(digest);
  return true;
}

std::string fingerprint_text(const void *data, size_t size) {
  uint8_t digest[32];
  psx_sha256_compute(data, size, digest);
  return digest_text(digest);
}

std::string one_line(const char *what) {
  std::string out;
  bool gap = false;
  for (const char *p = what; *p; ++p) {
    const char c = *p;
    if (c == '\n' || c == '\r') {
      gap = true;
      continue;
    }
    if (gap) {
      while (!out.empty() && out.back() == ' ') out.pop_back();
      if (!out.empty()) out += ' ';
      gap = false;
      if (c == ' ') continue;
    }
    out += c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace KelvantorV4::mod_store

namespace KelvantorV4::mod_store {

namespace {

void default_rename(const std::filesystem::path &from, const std::filesystem::path &to, std::error_code &ec) {
  std::filesystem::rename(from, to, ec);
}

void default_copy_tree(const std::filesystem::path &from, const std::filesystem::path &to, std::error_code &ec) {
  std::filesystem::copy(from, to, std::filesystem::copy_options::recursive, ec);
}

void default_remove_tree(const std::filesystem::path &folder, std::error_code &ec) {
  std::filesystem::remove_all(folder, ec);
}

}  // namespace

StoreMoveOps &store_move_ops() {
  static StoreMoveOps ops{default_rename, default_copy_tree, default_remove_tree};
  return ops;
}

}  // namespace KelvantorV4::mod_store
