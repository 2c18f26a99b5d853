// The ISO 9660 file view of a mounted image: the root directory and the
// directories directly under it, enough to find SYSTEM.CNF and the boot
// executable. Every length and count read from the disc is bounded by the
// record, the sector and the listing it lies in.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "cdrom/cdrom_util.h"
#include "cdrom/iso_reader.h"
#include "core/le_bytes.h"

namespace PS1 {

namespace {

// The largest directory extent read at once (512 sectors).
constexpr uint32_t kDirectoryMax = 512u * kCookedSectorSize;

const ISOFileEntry* find_named(const std::vector<ISOFileEntry>& list, const std::string& name) {
  const std::string wanted = upper(name);
  for (const ISOFileEntry& e : list)
    if (upper(e.name) == wanted) return &e;
  return nullptr;
}

}  // namespace

// The little-endian half of an ISO 9660 both-endian 32-bit field.
uint32_t ISOReader::Read733(const uint8_t* p) { return le_bytes::get32(p); }

uint64_t ISOReader::GetRootDirectory() const { return uint64_t(root_dir_lba_) | uint64_t(root_dir_size_) << 32; }

bool ISOReader::ParseDirectoryRecord(const uint8_t* record, ISOFileEntry* entry) {
  if (record == nullptr || entry == nullptr) return false;
  const uint8_t length = record[0];
  if (length <= 32) return false;
  const uint8_t id_length = record[32];
  // The identifier must lie inside its record.
  if (id_length == 0 || 33u + id_length > length) return false;
  ISOFileEntry e;
  e.lba = Read733(record + 2);
  e.size = Read733(record + 10);
  e.directory = (record[25] & 0x02) != 0;
  const char* id = reinterpret_cast<const char*>(record + 33);
  if (id_length == 1 && id[0] == 0x00) {
    e.name = ".";
  } else if (id_length == 1 && id[0] == 0x01) {
    e.name = "..";
  } else {
    const void* semi = std::memchr(id, ';', id_length);
    e.name.assign(id, semi ? size_t(static_cast<const char*>(semi) - id) : size_t(id_length));
  }
  *entry = std::move(e);
  return true;
}

std::vector<ISOFileEntry> ISOReader::ListFilesByLBA(uint32_t lba, uint32_t size) {
  std::vector<ISOFileEntry> out;
  if (size == 0 || lba == 0 || !open_) return out;
  size = std::min(size, kDirectoryMax);
  const uint32_t sectors = (size + kCookedSectorSize - 1) / kCookedSectorSize;
  if (uint64_t(lba) + sectors > GetSectorCount()) return out;
  std::vector<uint8_t> buf(size_t(sectors) * kCookedSectorSize, 0);
  for (uint32_t i = 0; i < sectors; ++i)
    if (!ReadSector(lba + i, buf.data() + size_t(i) * kCookedSectorSize)) return out;
  uint32_t off = 0;
  while (off < size) {
    const uint8_t length = buf[off];
    if (length == 0) {
      // Records never cross a sector: a zero inside a sector means the rest
      // of it is padding; at a sector start the listing ends.
      if (off % kCookedSectorSize == 0) break;
      off = (off / kCookedSectorSize + 1) * kCookedSectorSize;
      continue;
    }
    if (size_t(off) + length > buf.size()) break;
    ISOFileEntry e;
    if (ParseDirectoryRecord(buf.data() + off, &e) && e.name != "." && e.name != "..") out.push_back(std::move(e));
    off += length;
  }
  return out;
}

std::vector<ISOFileEntry> ISOReader::ListFiles(const std::string& path) {
  if (!open_) return {};
  if (path.empty()) return ListFilesByLBA(root_dir_lba_, root_dir_size_);
  const std::string wanted = upper(path);
  for (const ISOFileEntry& e : ListFilesByLBA(root_dir_lba_, root_dir_size_))
    if (e.directory && upper(e.name) == wanted) return ListFilesByLBA(e.lba, e.size == 0 ? kCookedSectorSize : e.size);
  return {};
}

bool ISOReader::FindFile(const std::string& path, ISOFileEntry* entry) {
  if (!open_ || entry == nullptr) return false;
  size_t k = path.find('/');
  if (k == std::string::npos) k = path.find('\\');
  const ISOFileEntry* found = nullptr;
  std::vector<ISOFileEntry> list;
  if (k == std::string::npos) {
    list = ListFiles("");
    found = find_named(list, path);
  } else {
    list = ListFiles(path.substr(0, k));
    found = find_named(list, path.substr(k + 1));
  }
  if (found == nullptr) return false;
  *entry = *found;
  return true;
}

uint64_t ISOReader::ReadFile(const std::string& path, uint8_t* buffer, uint64_t capacity) {
  ISOFileEntry e;
  if (buffer == nullptr || !FindFile(path, &e)) return 0;
  const uint64_t n = std::min<uint64_t>(e.size, capacity);
  uint8_t sector[kCookedSectorSize];
  uint64_t copied = 0;
  for (uint64_t i = 0; copied < n; ++i) {
    if (e.lba + i > 0xFFFFFFFFull || !ReadSector(uint32_t(e.lba + i), sector)) break;
    const uint64_t piece = std::min<uint64_t>(kCookedSectorSize, n - copied);
    std::memcpy(buffer + copied, sector, size_t(piece));
    copied += piece;
  }
  return copied;
}

uint32_t ISOReader::GetFileSize(const std::string& path) {
  ISOFileEntry e;
  return FindFile(path, &e) ? e.size : 0;
}

}  // namespace PS1
