// Resident disc packs: preparation of a plugin's request (checks, cache key,
// cache folder, verify or rebuild, strict mode, counters) and the status
// report of every title and format prepared.
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "cdrom/cdrom_mod_hooks.h"
#include "cdrom/resident_pack.h"
#include "core/hash.h"

using namespace KelvantorV4::resident;

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kMinSpecSize = 72;
constexpr uint32_t kDefaultMaxFileSize = 737280000;  // 360,000 sectors of 2048 bytes
constexpr uint32_t kDefaultKeep = 3;

struct Record {
  std::string title;
  std::string format;
  std::string state;
  std::string error;
  std::string path;
  std::unique_ptr<PSXResidentPack> pack;
  double ms = 0;
};

// One lock serialises preparations and guards the record list while the
// status report reads it. Recursive, so a derive callback may ask for the
// report without blocking itself.
std::recursive_mutex g_lock;
std::vector<std::unique_ptr<Record>> *g_records = nullptr;  // created on first use

std::vector<std::unique_ptr<Record>> &records() {
  if (!g_records) g_records = new std::vector<std::unique_ptr<Record>>();
  return *g_records;
}

void count(const char *name) { cdrom_mod_counter_add(name, 1); }

bool valid_format_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

bool valid_spec(const PSXResidentSpec *req) {
  if (!req || req->record_size < kMinSpecSize) return false;
  if (!req->title || !req->title[0] || !req->format || !req->format[0]) return false;
  if (!req->files || req->file_count < 1 || req->strict > 1) return false;
  for (const char *c = req->format; *c; ++c)
    if (!valid_format_char(*c)) return false;
  for (const char *c = req->title; *c; ++c)
    if (*c == '.' || *c == '/' || *c == ':' || *c == '\\') return false;
  for (uint32_t i = 0; i < req->file_count; ++i) {
    const PSXResidentFileSpec &f = req->files[i];
    if (!f.path || !f.path[0]) return false;
    if (f.expected_sha256 && std::strlen(f.expected_sha256) != 64) return false;
  }
  return true;
}

void key_text(PsxSha256Ctx &ctx, const std::string &text) { psx_sha256_update(&ctx, text.c_str(), text.size() + 1); }

void compute_key(const PSXResidentSpec &req, const std::string &fingerprint, uint8_t key[32]) {
  PsxSha256Ctx ctx;
  psx_sha256_init(&ctx);
  key_text(ctx, "PSXRES01");
  key_text(ctx, fingerprint);
  key_text(ctx, req.title);
  key_text(ctx, req.format);
  key_text(ctx, std::to_string(req.strict) + "/" + std::to_string(req.max_file_size));
  for (uint32_t i = 0; i < req.file_count; ++i) {
    const PSXResidentFileSpec &f = req.files[i];
    key_text(ctx, f.path);
    key_text(ctx, std::to_string(f.expected_size));
    key_text(ctx, f.expected_sha256 ? f.expected_sha256 : "");
  }
  psx_sha256_final(&ctx, key);
}

std::string hex(const uint8_t *bytes, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

// The cache folder of a title; throws "no cache directory" without a base.
fs::path cache_folder(const std::string &title) {
  const char *explicit_dir = std::getenv("PSX_RESIDENT_CACHE");
  if (explicit_dir && explicit_dir[0]) return fs::path(explicit_dir) / title;
  std::string base;
  if (const char *xdg = std::getenv("XDG_CACHE_HOME")) {
    base = xdg;
  } else if (const char *home = std::getenv("HOME"); home && home[0]) {
    base = (fs::path(home) / ".cache").string();
  }
  if (base.empty()) throw std::runtime_error("no cache directory");
  return fs::path(base) / title / "seamless";
}

// Every requested file lies where the pack says on the disc now mounted.
bool matches_mounted_disc(const PSXResidentSpec &req, const PSXResidentPack &pack) {
  for (uint32_t i = 0; i < req.file_count; ++i) {
    uint32_t lba = 0, size = 0;
    if (!cdrom_mod_disc_file_extent(req.files[i].path, &lba, &size)) return false;
    if (lba != pack.files[i].lba || size != pack.files[i].size) return false;
  }
  return true;
}

bool stock_match(const PSXResidentFileSpec &f, uint32_t size, const uint8_t digest[32]) {
  if (!f.expected_sha256) return false;
  if (f.expected_size != 0 && f.expected_size != size) return false;
  return hex(digest, 32) == f.expected_sha256;
}

// Reads, hashes, stores and derives every file; throws with the failure text.
std::unique_ptr<PSXResidentPack> build_pack(const PSXResidentSpec &req, std::string &error) {
  auto pack = std::make_unique<PSXResidentPack>();
  pack->built_in_memory = true;
  PSXResidentSink sink;
  sink.pack = pack.get();
  sink.file_count = req.file_count;
  const uint32_t max_size = req.max_file_size ? req.max_file_size : kDefaultMaxFileSize;
  for (uint32_t i = 0; i < req.file_count; ++i) {
    const PSXResidentFileSpec &f = req.files[i];
    std::vector<uint8_t> bytes;
    PSXResidentPack::FileRec rec;
    if (!cdrom_mod_read_disc_file_sectors(f.path, max_size, &bytes, &rec.lba, &rec.size, &error))
      throw std::runtime_error(error);
    uint8_t digest[32];
    psx_sha256_compute(bytes.data(), bytes.size(), digest);
    rec.data_length = uint32_t(bytes.size());
    rec.stock = stock_match(f, rec.size, digest) ? 1 : 0;
    if (rec.stock == 0 && req.strict == 1 && f.expected_sha256) {
      error = std::string(f.path) + ": differs from the original disc";
      throw std::runtime_error(error);
    }
    rec.blob = add_blob(sink, bytes.data(), rec.data_length, digest, &bytes);
    pack->files.push_back(rec);
    if (!req.derive) continue;
    const size_t derived_before = pack->derived.size();
    sink.error.clear();
    if (req.derive(&sink, i, blob_bytes(*pack, rec.blob), rec.data_length, rec.stock, req.user) == 0) {
      error = !sink.error.empty() ? sink.error : std::string(f.path) + ": derive failed";
      throw std::runtime_error(error);
    }
    for (size_t d = derived_before; d < pack->derived.size(); ++d) {
      if (pack->derived[d].file != i) {
        error = std::string(f.path) + ": derived blob names another file";
        throw std::runtime_error(error);
      }
    }
  }
  index_lba(*pack);
  return pack;
}

// Writes the cache file; answers the memory-only reason, empty on success.
std::string write_cache(const std::string &pack_path, const PSXResidentPack &pack, const uint8_t key[32],
                        const std::string &format, uint32_t keep) {
  const fs::path folder = fs::path(pack_path).parent_path();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return "cannot create " + folder.string();
  std::string error;
  if (!write_pack_file(pack_path, pack, key, &error)) return error;
  prune(pack_path, format, keep);
  return std::string();
}

double elapsed_ms(std::chrono::steady_clock::time_point start) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
  return double(ns.count()) / 1000000.0;
}

}  // namespace

namespace KelvantorV4::resident {

void reset_records_for_tests() {
  std::lock_guard<std::recursive_mutex> lock(g_lock);
  records().clear();
}

}  // namespace KelvantorV4::resident

extern "C" PSXResidentPack *psx_resident_prepare(const PSXResidentSpec *req) {
  if (!valid_spec(req)) {
    count("resident.invalid_spec");
    return nullptr;
  }
  std::lock_guard<std::recursive_mutex> lock(g_lock);
  CdromModDiscReadSession session;

  Record *record = nullptr;
  for (auto &r : records())
    if (r->title == req->title && r->format == req->format) record = r.get();
  if (!record) {
    records().push_back(std::make_unique<Record>());
    record = records().back().get();
    record->title = req->title;
    record->format = req->format;
  }
  record->pack.reset();
  record->error.clear();
  record->path.clear();
  const auto start = std::chrono::steady_clock::now();

  uint8_t key[32];
  const std::string fingerprint = cdrom_mod_fingerprint();
  compute_key(*req, fingerprint, key);
  const uint32_t keep = req->keep ? req->keep : kDefaultKeep;
  bool caching = !fingerprint.empty();
  std::string memory_only;

  if (caching) {
    try {
      const fs::path folder = cache_folder(req->title);
      record->path = (folder / (std::string(req->format) + "-" + hex(key, 16) + ".pack")).string();
    } catch (const std::exception &e) {
      caching = false;
      memory_only = e.what();
    }
  }
  if (caching) {
    PSXResidentPack loaded;
    std::string why;
    bool usable = false;
    try {
      usable = load_pack_file(record->path, req->file_count, key, loaded, &why) && matches_mounted_disc(*req, loaded);
    } catch (const std::exception &) {  // no memory for the file: build instead
      usable = false;
    }
    if (usable) {
      ::utimensat(AT_FDCWD, record->path.c_str(), nullptr, 0);
      prune(record->path, req->format, keep);
      count("resident.verified");
      record->state = "verified";
      record->pack = std::make_unique<PSXResidentPack>(std::move(loaded));
      record->ms = elapsed_ms(start);
      return record->pack.get();
    }
    std::error_code ec;
    if (fs::exists(record->path, ec)) count("resident.cache_rejected");
  }

  std::unique_ptr<PSXResidentPack> pack;
  try {
    pack = build_pack(*req, record->error);
  } catch (const std::exception &e) {
    if (record->error.empty()) record->error = e.what();
    record->state = "failed";
    count("resident.prepare_failed");
    record->ms = elapsed_ms(start);
    return nullptr;
  }

  if (caching) {
    try {
      memory_only = write_cache(record->path, *pack, key, req->format, keep);
    } catch (const std::exception &e) {
      memory_only = e.what();
    }
  }
  if (!memory_only.empty()) {
    record->state = "prepared (memory only: " + memory_only + ")";
    count("resident.cache_write_failed");
  } else {
    record->state = caching ? "prepared" : "prepared (uncached: no mod plan)";
  }
  count("resident.prepared");
  record->pack = std::move(pack);
  record->ms = elapsed_ms(start);
  return record->pack.get();
}

extern "C" int psx_resident_status_json(char *buffer, size_t size) {
  if (!buffer) return 0;
  std::lock_guard<std::recursive_mutex> lock(g_lock);
  std::string text = "[";
  bool first = true;
  for (const auto &r : records()) {
    if (!first) text += ',';
    first = false;
    text += "{\"title\":" + json_string(r->title) + ",\"format\":" + json_string(r->format) +
            ",\"state\":" + json_string(r->state) + ",\"error\":" + json_string(r->error) +
            ",\"path\":" + json_string(r->path);
    const PSXResidentPack *p = r->pack.get();
    char numbers[192];
    std::snprintf(numbers, sizeof numbers,
                  ",\"files\":%u,\"modified\":%u,\"derived\":%u,\"blobs\":%u,\"bytes\":%llu,\"ms\":%.1f}",
                  p ? uint32_t(p->files.size()) : 0u, p ? p->modified_files : 0u, p ? uint32_t(p->derived.size()) : 0u,
                  p ? uint32_t(p->blobs.size()) : 0u, (unsigned long long)(p ? pack_data_size(*p) : 0), r->ms);
    text += numbers;
  }
  text += "]";
  return copy_json_out(text, buffer, size);
}
