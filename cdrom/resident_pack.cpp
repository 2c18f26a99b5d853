// Resident disc packs: blob storage, the LBA index and the "PSXRES01" cache
// file (writer, bounded loader and pruning of old files).
#include "cdrom/resident_pack.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "core/hash.h"
#include "core/le_bytes.h"

namespace KelvantorV4::resident {

namespace {

namespace fs = std::filesystem;

ResidentFileOps g_ops;

FILE *ops_open(const char *path, const char *mode) {
  return g_ops.open ? g_ops.open(path, mode) : std::fopen(path, mode);
}
size_t ops_write(const void *data, size_t size, size_t count, FILE *f) {
  return g_ops.write ? g_ops.write(data, size, count, f) : std::fwrite(data, size, count, f);
}
int ops_close(FILE *f) { return g_ops.close ? g_ops.close(f) : std::fclose(f); }

void put64(std::vector<uint8_t> &out, uint64_t v) {
  put32(out, uint32_t(v));
  put32(out, uint32_t(v >> 32));
}

bool read_exact(FILE *f, uint8_t *dst, uint64_t n) {
  while (n > 0) {
    const size_t chunk = size_t(std::min<uint64_t>(n, 1u << 24));
    if (std::fread(dst, 1, chunk, f) != chunk) return false;
    dst += chunk;
    n -= chunk;
  }
  return true;
}

bool refuse_pack(std::string *why, const char *text) {
  if (why) *why = text;
  return false;
}

struct FileCloser {
  FILE *f;
  ~FileCloser() {
    if (f) std::fclose(f);
  }
};

}  // namespace

uint64_t pack_tables_end(uint64_t files, uint64_t derived, uint64_t blobs) {
  return 96 + 20 * files + 28 * derived + 48 * blobs;
}

void put32(std::vector<uint8_t> &out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

uint32_t add_blob(PSXResidentSink &sink, const uint8_t *bytes, uint32_t length, const uint8_t *hash,
                  std::vector<uint8_t> *handed) {
  std::array<uint8_t, 32> digest{};
  if (hash) {
    std::memcpy(digest.data(), hash, 32);
  } else {
    psx_sha256_compute(bytes, length, digest.data());
  }
  if (auto it = sink.blob_by_hash.find(digest); it != sink.blob_by_hash.end()) return it->second;
  PSXResidentPack &pack = *sink.pack;
  const uint64_t current = pack.built_in_memory ? pack.logical_data_size : pack.pack_bytes.size();
  const uint64_t offset = (current + 15) & ~uint64_t(15);
  if (offset + length > kPackSizeLimit) throw std::runtime_error("pack size limit");
  if (pack.blobs.size() >= 0xFFFFFFFFu) throw std::runtime_error("pack size limit");
  if (pack.built_in_memory) {
    if (handed && handed->size() == length) {
      pack.memory_blobs.push_back(std::move(*handed));
    } else {
      pack.memory_blobs.emplace_back(bytes, bytes + length);
    }
    pack.logical_data_size = offset + length;
  } else {
    pack.pack_bytes.resize(size_t(offset), 0);
    pack.pack_bytes.insert(pack.pack_bytes.end(), bytes, bytes + length);
  }
  PSXResidentPack::Blob blob;
  blob.offset = offset;
  blob.size = length;
  std::memcpy(blob.sha256, digest.data(), 32);
  pack.blobs.push_back(blob);
  const uint32_t index = uint32_t(pack.blobs.size() - 1);
  sink.blob_by_hash.emplace(digest, index);
  return index;
}

void index_lba(PSXResidentPack &pack) {
  pack.lba_index.resize(pack.files.size());
  for (size_t i = 0; i < pack.lba_index.size(); ++i) pack.lba_index[i] = uint32_t(i);
  std::sort(pack.lba_index.begin(), pack.lba_index.end(),
            [&](uint32_t a, uint32_t b) { return pack.files[a].lba < pack.files[b].lba; });
  pack.modified_files = uint32_t(std::count_if(pack.files.begin(), pack.files.end(),
                                               [](const PSXResidentPack::FileRec &f) { return f.stock == 0; }));
}

const uint8_t *blob_bytes(const PSXResidentPack &pack, uint32_t blob) {
  if (blob >= pack.blobs.size()) return nullptr;
  if (pack.built_in_memory) return blob < pack.memory_blobs.size() ? pack.memory_blobs[blob].data() : nullptr;
  const PSXResidentPack::Blob &b = pack.blobs[blob];
  if (b.offset > pack.pack_bytes.size() || b.size > pack.pack_bytes.size() - b.offset) return nullptr;
  return pack.pack_bytes.data() + b.offset;
}

uint64_t pack_data_size(const PSXResidentPack &pack) {
  return pack.built_in_memory ? pack.logical_data_size : pack.pack_bytes.size();
}

std::vector<uint8_t> compose_pack_head(const PSXResidentPack &pack, const uint8_t key[32]) {
  std::vector<uint8_t> out;
  out.reserve(size_t(pack_tables_end(pack.files.size(), pack.derived.size(), pack.blobs.size())));
  out.insert(out.end(), kPackMagic, kPackMagic + 8);
  put32(out, kPackVersion);
  put32(out, uint32_t(pack.files.size()));
  put32(out, uint32_t(pack.derived.size()));
  put32(out, uint32_t(pack.blobs.size()));
  out.insert(out.end(), key, key + 32);
  put64(out, pack_data_size(pack));
  for (const auto &f : pack.files) {
    put32(out, f.lba);
    put32(out, f.size);
    put32(out, f.data_length);
    put32(out, f.stock);
    put32(out, f.blob);
  }
  for (const auto &d : pack.derived) {
    put32(out, d.file);
    put32(out, d.kind);
    out.insert(out.end(), d.key, d.key + 16);
    put32(out, d.blob);
  }
  for (const auto &b : pack.blobs) {
    put64(out, b.offset);
    put32(out, b.size);
    put32(out, 0);
    out.insert(out.end(), b.sha256, b.sha256 + 32);
  }
  uint8_t digest[32];
  psx_sha256_compute(out.data(), out.size(), digest);
  out.insert(out.end(), digest, digest + 32);
  return out;
}

void set_resident_file_ops(const ResidentFileOps &ops) { g_ops = ops; }
void reset_resident_file_ops() { g_ops = ResidentFileOps{}; }

bool write_pack_file(const std::string &path, const PSXResidentPack &pack, const uint8_t key[32], std::string *error) {
  const std::string temp = path + "." + std::to_string(long(getpid())) + ".tmp";
  const std::vector<uint8_t> head = compose_pack_head(pack, key);
  bool ok = false;
  if (FILE *f = ops_open(temp.c_str(), "wb")) {
    ok = ops_write(head.data(), 1, head.size(), f) == head.size();
    if (pack.built_in_memory) {
      static const uint8_t kZeros[16] = {};
      uint64_t pos = 0;
      for (size_t i = 0; ok && i < pack.blobs.size(); ++i) {
        const PSXResidentPack::Blob &b = pack.blobs[i];
        const uint8_t *bytes = blob_bytes(pack, uint32_t(i));
        if (!bytes || b.offset < pos || b.offset - pos > sizeof kZeros) {
          ok = false;
          break;
        }
        const size_t gap = size_t(b.offset - pos);
        ok = (gap == 0 || ops_write(kZeros, 1, gap, f) == gap) &&
             (b.size == 0 || ops_write(bytes, 1, b.size, f) == b.size);
        pos = b.offset + b.size;
      }
    } else if (ok && !pack.pack_bytes.empty()) {
      ok = ops_write(pack.pack_bytes.data(), 1, pack.pack_bytes.size(), f) == pack.pack_bytes.size();
    }
    if (ok) ok = std::fflush(f) == 0 && fsync(fileno(f)) == 0;
    if (ops_close(f) != 0) ok = false;
  }
  if (ok) {
    std::error_code ec;
    fs::rename(temp, path, ec);
    ok = !ec;
  }
  if (!ok) {
    std::error_code ec;
    fs::remove(temp, ec);
    if (error) *error = "cannot write " + temp;
  }
  return ok;
}

bool load_pack_file(const std::string &path, uint32_t file_count, const uint8_t key[32], PSXResidentPack &out,
                    std::string *why) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return refuse_pack(why, "cannot open");
  FileCloser closer{f};
  struct stat st {};
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) return refuse_pack(why, "not a regular file");
  const uint64_t file_size = uint64_t(st.st_size);
  if (file_size < kHeaderBytes || file_size > kPackSizeLimit) return refuse_pack(why, "bad size");

  uint8_t header[kHeaderBytes];
  if (!read_exact(f, header, kHeaderBytes)) return refuse_pack(why, "short header");
  if (std::memcmp(header, kPackMagic, 8) != 0) return refuse_pack(why, "bad magic");
  if (le_bytes::get32(header + 8) != kPackVersion) return refuse_pack(why, "bad version");
  const uint32_t files = le_bytes::get32(header + 12);
  const uint32_t derived = le_bytes::get32(header + 16);
  const uint32_t blobs = le_bytes::get32(header + 20);
  if (files != file_count) return refuse_pack(why, "file count differs");
  if (std::memcmp(header + 24, key, 32) != 0) return refuse_pack(why, "key differs");
  const uint64_t data_size = le_bytes::get64(header + 56);
  const uint64_t tables_end = pack_tables_end(files, derived, blobs);
  if (tables_end > file_size || data_size != file_size - tables_end) return refuse_pack(why, "sizes disagree");

  std::vector<uint8_t> head(size_t(tables_end - 32));
  std::memcpy(head.data(), header, kHeaderBytes);
  uint8_t stored_digest[32];
  if (!read_exact(f, head.data() + kHeaderBytes, head.size() - kHeaderBytes) || !read_exact(f, stored_digest, 32))
    return refuse_pack(why, "short tables");
  uint8_t digest[32];
  psx_sha256_compute(head.data(), head.size(), digest);
  if (std::memcmp(digest, stored_digest, 32) != 0) return refuse_pack(why, "table digest differs");

  PSXResidentPack pack;
  pack.files.resize(files);
  pack.derived.resize(derived);
  pack.blobs.resize(blobs);
  const uint8_t *p = head.data() + kHeaderBytes;
  for (auto &rec : pack.files) {
    rec = {le_bytes::get32(p), le_bytes::get32(p + 4), le_bytes::get32(p + 8), le_bytes::get32(p + 12),
           le_bytes::get32(p + 16)};
    p += 20;
  }
  for (auto &rec : pack.derived) {
    rec.file = le_bytes::get32(p);
    rec.kind = le_bytes::get32(p + 4);
    std::memcpy(rec.key, p + 8, 16);
    rec.blob = le_bytes::get32(p + 24);
    p += 28;
  }
  for (auto &rec : pack.blobs) {
    rec.offset = le_bytes::get64(p);
    rec.size = le_bytes::get32(p + 8);
    std::memcpy(rec.sha256, p + 16, 32);
    p += 48;
    if (rec.offset > data_size || rec.size > data_size - rec.offset) return refuse_pack(why, "blob outside the data");
  }
  for (const auto &rec : pack.files) {
    if (rec.blob >= blobs || pack.blobs[rec.blob].size != rec.data_length) return refuse_pack(why, "bad file blob");
    if (rec.data_length % 2048 != 0 || rec.data_length < rec.size || rec.data_length - rec.size > 2047)
      return refuse_pack(why, "bad data length");
  }
  for (const auto &rec : pack.derived) {
    if (rec.blob >= blobs || rec.file >= files) return refuse_pack(why, "bad derived record");
  }

  pack.pack_bytes.resize(size_t(data_size));
  if (!read_exact(f, pack.pack_bytes.data(), data_size)) return refuse_pack(why, "short data");
  for (const auto &rec : pack.blobs) {
    psx_sha256_compute(pack.pack_bytes.data() + rec.offset, rec.size, digest);
    if (std::memcmp(digest, rec.sha256, 32) != 0) return refuse_pack(why, "blob digest differs");
  }
  index_lba(pack);
  out = std::move(pack);
  return true;
}

void prune(const std::string &pack_path, const std::string &format, uint32_t keep) {
  const fs::path own(pack_path);
  const std::string prefix = format + "-";
  std::vector<std::pair<fs::file_time_type, fs::path>> found;
  std::error_code ec;
  fs::directory_iterator it(own.parent_path(), ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path &p = it->path();
    if (p == own) continue;
    const std::string name = p.filename().string();
    if (name.rfind(prefix, 0) != 0 || p.extension() != ".pack") continue;
    std::error_code time_ec;
    const auto when = fs::last_write_time(p, time_ec);
    if (!time_ec) found.emplace_back(when, p);
  }
  if (found.size() <= keep) return;
  std::sort(found.begin(), found.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
  for (size_t i = keep; i < found.size(); ++i) fs::remove(found[i].second, ec);
}

}  // namespace KelvantorV4::resident

extern "C" int psx_resident_emit(PSXResidentSink *sink, uint32_t file, uint32_t kind, const uint8_t *key,
                                 const uint8_t *data, uint32_t length) {
  using namespace KelvantorV4::resident;
  if (!sink || !sink->pack || file >= sink->file_count || (!data && length != 0)) return 0;
  try {
    static const uint8_t kNone[1] = {};
    PSXResidentPack::DerivedRec rec;
    rec.file = file;
    rec.kind = kind;
    if (key) std::memcpy(rec.key, key, 16);
    rec.blob = add_blob(*sink, data ? data : kNone, length, nullptr, nullptr);
    sink->pack->derived.push_back(rec);
    return 1;
  } catch (const std::exception &e) {
    sink->error = e.what();
    return 0;
  }
}
