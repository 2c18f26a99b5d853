// Installing a package from a ZIP archive. The archive comes from anywhere,
// so everything about it is checked before anything is extracted: a strict
// subset of the format (one central directory, stored or deflated entries,
// no encryption, no ZIP64), bounded counts and sizes, and names that stay
// inside the staging folder. Entries are then extracted into a private
// staging folder without following links, the manifest is validated, and the
// folder is published as installed/<id>/<version> with one rename that never
// replaces anything. Any failure removes the staging folder again.
#include "mods/mod_archive.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "core/hash.h"
#include "mods/mod_package_manager.h"
#include "mods/mod_store_files.h"
#include "mods/mods_util.h"

namespace fs = std::filesystem;

namespace KelvantorV4 {

using mod_store::fail;

namespace mod_archive {

bool inflate_raw(const uint8_t *data, size_t size, uint64_t expected, const ChunkSink &sink) {
  static constexpr size_t kChunk = 256 * 1024;
  z_stream z;
  std::memset(&z, 0, sizeof z);
  if (inflateInit2(&z, -15) != Z_OK) return false;
  std::vector<uint8_t> out(kChunk);
  z.next_in = const_cast<Bytef *>(data);
  z.avail_in = uInt(size);
  uint64_t total = 0;
  bool ok = false;
  for (;;) {
    z.next_out = out.data();
    z.avail_out = uInt(kChunk);
    const int rc = inflate(&z, Z_NO_FLUSH);
    const size_t produced = kChunk - z.avail_out;
    // Z_BUF_ERROR with room left for output means the input ran out.
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    if (produced > expected - total) break;
    total += produced;
    if (produced && !sink(out.data(), produced)) break;
    if (rc == Z_STREAM_END) {
      ok = total == expected;
      break;
    }
    if (produced == 0 && z.avail_in == 0) break;
  }
  inflateEnd(&z);
  return ok;
}

}  // namespace mod_archive

namespace {

constexpr uint32_t kEndSignature = 0x06054B50;
constexpr uint32_t kCentralSignature = 0x02014B50;
constexpr uint32_t kLocalSignature = 0x04034B50;
constexpr size_t kEndSize = 22;
constexpr size_t kCentralSize = 46;
constexpr size_t kLocalSize = 30;
constexpr size_t kLongestComment = 65535;
constexpr uint32_t kMostEntries = 4096;
constexpr uint64_t kMostExpanded = 268435456;
constexpr size_t kCopyChunk = 256 * 1024;

struct ZipEntry {
  std::string name;
  uint16_t method = 0;
  uint32_t crc32 = 0;
  uint32_t compressed_size = 0;
  uint32_t uncompressed_size = 0;
  uint32_t local_header_offset = 0;
  bool is_directory = false;
  // The lexically normal name without a folder's trailing "/", split into
  // its components: what extraction joins to the staging folder.
  std::vector<std::string> parts;
};

uint16_t u16(const std::vector<uint8_t> &b, size_t at) { return uint16_t(b[at] | (b[at + 1] << 8)); }
uint32_t u32(const std::vector<uint8_t> &b, size_t at) { return uint32_t(u16(b, at)) | (uint32_t(u16(b, at + 2)) << 16); }

bool has_control_bytes(const std::string &name) {
  return std::any_of(name.begin(), name.end(), [](char c) { return uint8_t(c) < 0x20 || uint8_t(c) == 0x7F; });
}

// The name as a message shows it: control bytes as \xNN.
std::string shown_name(const std::string &name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string s;
  for (char c : name) {
    const uint8_t b = uint8_t(c);
    if (b < 0x20 || b == 0x7F)
      s += {'\\', 'x', kHex[b >> 4], kHex[b & 15]};
    else
      s += c;
  }
  return s;
}

// Regular-file mode bits of the Unix attributes in the upper half of the
// external attributes.
bool is_symbolic_link(uint32_t external_attributes) { return ((external_attributes >> 16) & 0170000) == 0120000; }

// Steps 2 to 6: the end record, the central directory and the names. Nothing
// on disk is touched.
bool read_directory(const std::vector<uint8_t> &bytes, std::vector<ZipEntry> &entries, std::string *error) {
  const size_t size = bytes.size();
  if (size < kEndSize) return fail(error, "not a ZIP archive");
  size_t end = SIZE_MAX;
  if (u32(bytes, size - kEndSize) == kEndSignature) {
    end = size - kEndSize;
  } else {
    const size_t lowest = size >= kEndSize + kLongestComment ? size - kEndSize - kLongestComment : 0;
    for (size_t at = size - kEndSize; at-- > lowest;) {
      if (u32(bytes, at) == kEndSignature) {
        end = at;
        break;
      }
    }
  }
  if (end == SIZE_MAX) return fail(error, "ZIP end record is missing");
  const uint32_t count = u16(bytes, end + 10);
  const uint64_t directory_size = u32(bytes, end + 12);
  const uint64_t directory_offset = u32(bytes, end + 16);
  if (count > kMostEntries || directory_offset + directory_size > size)
    return fail(error, "ZIP central directory is invalid");
  if (count == 0) return fail(error, "archive root does not contain manifest.toml");

  // Every record must lie inside the central directory the end record names.
  const uint64_t directory_end = directory_offset + directory_size;
  uint64_t expanded = 0;
  std::map<std::string, bool> seen;  // normal name -> is a folder
  std::vector<ZipEntry> list;
  list.reserve(count);
  uint64_t at = directory_offset;
  for (uint32_t i = 0; i < count; ++i) {
    if (at + kCentralSize > directory_end || u32(bytes, size_t(at)) != kCentralSignature)
      return fail(error, "ZIP entry record is invalid");
    const size_t h = size_t(at);
    if (u16(bytes, h + 8) & 1) return fail(error, "encrypted ZIP entries are not supported");
    ZipEntry e;
    e.method = u16(bytes, h + 10);
    if (e.method != 0 && e.method != 8) return fail(error, "ZIP compression method is not supported");
    const size_t name_length = u16(bytes, h + 28);
    const uint64_t next = at + kCentralSize + name_length + u16(bytes, h + 30) + u16(bytes, h + 32);
    if (next > directory_end) return fail(error, "ZIP entry name is truncated");
    e.crc32 = u32(bytes, h + 16);
    e.compressed_size = u32(bytes, h + 20);
    e.uncompressed_size = u32(bytes, h + 24);
    e.local_header_offset = u32(bytes, h + 42);
    e.name.assign(reinterpret_cast<const char *>(bytes.data() + h + kCentralSize), name_length);
    std::replace(e.name.begin(), e.name.end(), '\\', '/');
    e.is_directory = !e.name.empty() && e.name.back() == '/';
    const std::string bare = e.is_directory ? e.name.substr(0, e.name.size() - 1) : e.name;
    if (has_control_bytes(e.name) || !mod_store::safe_archive_name(bare))
      return fail(error, "unsafe ZIP path: " + shown_name(e.name));
    if (is_symbolic_link(u32(bytes, h + 38))) return fail(error, "ZIP entry is a symbolic link: " + e.name);
    const fs::path normal = fs::path(bare).lexically_normal();
    for (const fs::path &part : normal) e.parts.push_back(part.string());
    const auto [it, added] = seen.emplace(normal.string(), e.is_directory);
    if (!added && !(it->second && e.is_directory)) return fail(error, "duplicate ZIP entry name: " + e.name);
    expanded += e.uncompressed_size;
    if (expanded > kMostExpanded) return fail(error, "expanded archive exceeds the size limit");
    list.push_back(std::move(e));
    at = next;
  }
  const bool has_manifest = std::any_of(list.begin(), list.end(), [](const ZipEntry &e) {
    return !e.is_directory && e.name == "manifest.toml";
  });
  if (!has_manifest) return fail(error, "archive root does not contain manifest.toml");
  entries = std::move(list);
  return true;
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// Opens (making it when missing) the folder `parts[0..count)` below `base`,
// never following a link. The descriptor, or -1 with errno set.
int open_folders(int base, const std::vector<std::string> &parts, size_t count) {
  Fd current(::dup(base));
  if (current.get() < 0) return -1;
  for (size_t i = 0; i < count; ++i) {
    if (::mkdirat(current.get(), parts[i].c_str(), 0755) != 0 && errno != EEXIST) return -1;
    const int next = ::openat(current.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return -1;
    current.reset(next);
  }
  return current.release();
}

bool write_all(int fd, const uint8_t *data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= size_t(n);
  }
  return true;
}

// Step 9 for one entry.
bool extract_entry(const std::vector<uint8_t> &bytes, const ZipEntry &e, int staging, std::string *error) {
  if (e.is_directory) {
    const int fd = open_folders(staging, e.parts, e.parts.size());
    if (fd < 0) return fail(error, "cannot create archive directory: " + errno_text(errno));
    ::close(fd);
    return true;
  }
  const uint64_t local = e.local_header_offset;
  if (local + kLocalSize > bytes.size() || u32(bytes, size_t(local)) != kLocalSignature)
    return fail(error, "ZIP local entry is invalid");
  const uint64_t start = local + kLocalSize + u16(bytes, size_t(local) + 26) + u16(bytes, size_t(local) + 28);
  if (start + e.compressed_size > bytes.size()) return fail(error, "ZIP entry payload is invalid");
  if (e.method == 0 && e.compressed_size != e.uncompressed_size)
    return fail(error, "stored ZIP entry has inconsistent size");

  Fd parent(open_folders(staging, e.parts, e.parts.size() - 1));
  if (parent.get() < 0) return fail(error, "cannot create archive parent directory: " + errno_text(errno));
  Fd out(::openat(parent.get(), e.parts.back().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (out.get() < 0) return fail(error, "cannot extract archive entry: " + e.name);

  const uint8_t *data = bytes.data() + start;
  uint32_t crc = 0xFFFFFFFFu;
  bool written = true;
  const auto sink = [&](const uint8_t *chunk, size_t n) {
    crc = crc32_update(crc, chunk, n);
    written = write_all(out.get(), chunk, n);
    return written;
  };
  if (e.method == 0) {
    for (size_t at = 0; written && at < e.compressed_size; at += kCopyChunk)
      sink(data + at, std::min<size_t>(kCopyChunk, e.compressed_size - at));
  } else if (!mod_archive::inflate_raw(data, e.compressed_size, e.uncompressed_size, sink) && written) {
    return fail(error, "cannot inflate ZIP entry: " + e.name);
  }
  if (!written) return fail(error, "cannot extract archive entry: " + e.name);
  if (~crc != e.crc32) return fail(error, "ZIP entry checksum failed: " + e.name);
  if (::close(out.release()) != 0) return fail(error, "cannot extract archive entry: " + e.name);
  return true;
}

// A version text that names exactly one folder below installed/<id>.
bool one_folder_name(const std::string &name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

fs::path rerooted(const fs::path &file, const fs::path &from, const fs::path &to) {
  const fs::path relative = file.lexically_relative(from);
  if (relative.empty() || *relative.begin() == "..") return file;
  return to / relative;
}

}  // namespace

bool ModPackageManager::install_archive(const fs::path &archive, std::string *id, std::string *version,
                                        std::string *error) {
  std::vector<uint8_t> bytes;
  if (!mod_store::read_file(archive, bytes, error)) return false;
  std::vector<ZipEntry> entries;
  if (!read_directory(bytes, entries, error)) return false;

  const fs::path staging_root = root / ".staging";
  std::error_code ec;
  fs::create_directories(staging_root, ec);
  if (ec) return fail(error, "cannot create install staging root: " + ec.message());
  // A link in its place could lead the extraction out of the store.
  const fs::file_status root_status = fs::symlink_status(staging_root, ec);
  if (ec || !fs::is_directory(root_status))
    return fail(error, "cannot create install staging root: " + errno_text(ec ? ec.value() : ENOTDIR));
  const uint32_t crc = ~crc32_update(0xFFFFFFFFu, bytes.data(), bytes.size());
  const fs::path staging = staging_root / ("install-" + std::to_string(crc));
  // One mkdir both tests and takes the name, so two installations of one
  // archive never share a staging folder.
  if (::mkdir(staging.c_str(), 0755) != 0) {
    if (errno == EEXIST) return fail(error, "install staging path already exists; remove " + staging.string());
    return fail(error, "cannot create staging directory: " + errno_text(errno));
  }
  // Every failure from here on removes the staging folder again; the message
  // is already in *error.
  const auto abandon = [&](std::string *) {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    return false;
  };
  {
    Fd dir(::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.get() < 0) {
      fail(error, "cannot create staging directory: " + errno_text(errno));
      return abandon(error);
    }
    for (const ZipEntry &e : entries)
      if (!extract_entry(bytes, e, dir.get(), error)) return abandon(error);
  }
  // The archive's bytes are no longer needed; the manifest reader may need
  // the memory for overlay payloads.
  std::vector<uint8_t>().swap(bytes);

  ModPackage package;
  if (!read_manifest(staging / "manifest.toml", package, error)) return abandon(error);
  if (!developer_features && !strip_developer_features(package)) {
    fail(error, "this package contains only developer-channel features, which are not available in this build");
    return abandon(error);
  }
  const fs::path parent = installed_root() / package.id;
  const fs::path target = parent / package.version;
  // Checked apart from the manifest reader: the version is one folder name
  // and the target lies exactly in installed/<id>.
  if (!mod_id_valid(package.id) || !one_folder_name(package.version) || target.parent_path() != parent ||
      parent.parent_path() != installed_root()) {
    fail(error, "package version is not a folder name: " + shown_name(package.version));
    return abandon(error);
  }
  const fs::file_status target_status = fs::symlink_status(target, ec);
  if (fs::exists(target_status)) {
    fail(error, "package version is already installed");
    return abandon(error);
  }
  ec.clear();
  fs::create_directories(parent, ec);
  if (ec) {
    fail(error, "cannot create package directory: " + ec.message());
    return abandon(error);
  }
  // Never replaces: a version folder made meanwhile, even an empty one, stays.
  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno == EEXIST)
      fail(error, "package version is already installed");
    else
      fail(error, "cannot publish installed package: " + errno_text(errno));
    return abandon(error);
  }
  // The manifest reader joined the package's files to the staging folder,
  // which is gone now.
  for (ModOverlay &o : package.overlays)
    if (!o.file.empty()) o.file = rerooted(o.file, staging, target);
  for (ModDerivedDisc &d : package.derived_discs)
    if (!d.patch.empty()) d.patch = rerooted(d.patch, staging, target);
  package.root = target;
  package.origin = ModPackageOrigin::installed;
  if (id) *id = package.id;
  if (version) *version = package.version;
  const std::string package_id = package.id;
  const std::string package_version = package.version;
  packages[package_id][package_version] = std::move(package);
  return true;
}

}  // namespace KelvantorV4
