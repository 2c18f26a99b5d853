// The package store's file helpers shared by the manifest reader, archive
// installation and resolution: the whole-file reader, the safe-name test of
// package-relative and archive entry names, and the SHA-256 text of bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace KelvantorV4::mod_store {

// Stores `text` in *error when error is not null; false.
inline bool fail(std::string *error, std::string text) {
  if (error) *error = std::move(text);
  return false;
}

// Largest file the store reads whole (archives and overlay payloads).
inline constexpr uint64_t kMaxStoreFileBytes = 268435456;

// Reads a whole regular file. Fails with "cannot open <path>" (also for a
// FIFO, device or folder, without blocking), "archive is too large" (above
// 256 MiB) or "cannot read <path>"; `out` is untouched on failure.
bool read_file(const std::filesystem::path &file, std::vector<uint8_t> &out, std::string *error);

// Reads a whole regular file like read_file (same refusals, same messages)
// and gives its length and fingerprint_text, digesting it piece by piece
// instead of holding it in memory: how overlay payloads are verified.
bool file_fingerprint(const std::filesystem::path &file, uint64_t &size, std::string &sha256, std::string *error);

// Whether a name may be joined to a folder without leaving it: not empty, at
// most 512 bytes, not absolute, no drive letter, and no ".", ".." or empty
// component after lexical normalisation.
bool safe_archive_name(const std::string &name);

// One line of the TOML library's or the file reader's text: line breaks and
// the blanks around them become one blank.
std::string one_line(const char *what);

// SHA-256 of the bytes as 64 lowercase hexadecimal digits.
std::string fingerprint_text(const void *data, size_t size);
inline std::string fingerprint_text(const std::string &bytes) { return fingerprint_text(bytes.data(), bytes.size()); }
inline std::string fingerprint_text(const std::vector<uint8_t> &bytes) {
  return fingerprint_text(bytes.data(), bytes.size());
}

// The moves of the legacy migration and of package removal, replaceable so
// that tests can make them fail (tests run as root, where permissions do
// not). The defaults are std::filesystem::rename, a recursive
// std::filesystem::copy and std::filesystem::remove_all.
struct StoreMoveOps {
  void (*rename)(const std::filesystem::path &from, const std::filesystem::path &to, std::error_code &ec);
  void (*copy_tree)(const std::filesystem::path &from, const std::filesystem::path &to, std::error_code &ec);
  void (*remove_tree)(const std::filesystem::path &folder, std::error_code &ec);
};
StoreMoveOps &store_move_ops();

}  // namespace KelvantorV4::mod_store
