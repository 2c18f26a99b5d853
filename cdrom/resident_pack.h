// Resident disc packs: disc files a plugin asked for, held in memory
// deduplicated by SHA-256 and indexed by LBA, and the "PSXRES01" cache file
// that lets a later start load them instead of reading the disc again.
//
// Pack file, little-endian:
//   0   "PSXRES01"          8   version 1        12  file count F
//   16  derived count D     20  blob count B     24  key digest (32 bytes)
//   56  data size S (u64)
//   64                 file table, 20 x F: LBA, size, data length, stock, blob
//   64 + 20F           derived table, 28 x D: file, kind, key (16), blob
//   64 + 20F + 28D     blob table, 48 x B: offset u64, size, reserved 0, SHA-256
//   64 + 20F + 28D + 48B  SHA-256 of every byte before it
//   96 + 20F + 28D + 48B  data area, S bytes: each blob at its offset (a
//                         multiple of 16), gaps filled with zero.
//
// A pack stays owned by the runtime; a pointer to it is valid until the next
// preparation of the same title and format.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

struct PSXResidentPack {
  struct FileRec {
    uint32_t lba = 0;
    uint32_t size = 0;
    uint32_t data_length = 0;  // size rounded up to whole 2048-byte sectors
    uint32_t stock = 0;        // 1: equal to the stock disc
    uint32_t blob = 0;
  };
  struct DerivedRec {
    uint32_t file = 0;
    uint32_t kind = 0;
    uint8_t key[16] = {};
    uint32_t blob = 0;
  };
  struct Blob {
    uint64_t offset = 0;  // in the data area, a multiple of 16
    uint32_t size = 0;
    uint8_t sha256[32] = {};
  };

  std::vector<uint8_t> pack_bytes;                 // loaded: the data area
  std::vector<std::vector<uint8_t>> memory_blobs;  // built in memory: one per blob
  uint64_t logical_data_size = 0;                  // built in memory: end of the last blob
  bool built_in_memory = false;
  std::vector<FileRec> files;
  std::vector<DerivedRec> derived;
  std::vector<Blob> blobs;
  std::vector<uint32_t> lba_index;  // file indices, ascending by LBA
  uint32_t modified_files = 0;
};

// The builder handle a derive callback receives.
struct PSXResidentSink {
  PSXResidentPack *pack = nullptr;
  std::map<std::array<uint8_t, 32>, uint32_t> blob_by_hash;
  uint32_t file_count = 0;
  std::string error;
};

namespace KelvantorV4::resident {

constexpr char kPackMagic[8] = {'P', 'S', 'X', 'R', 'E', 'S', '0', '1'};
constexpr uint32_t kPackVersion = 1;
constexpr uint64_t kPackSizeLimit = 2147483648ull;  // data area and whole file
constexpr uint64_t kHeaderBytes = 64;

// 96 + 20F + 28D + 48B: everything before the data area.
uint64_t pack_tables_end(uint64_t files, uint64_t derived, uint64_t blobs);

// Stores the bytes once per SHA-256 and returns the blob index. `hash` may be
// null (computed here); `handed` may hold the bytes to keep without a copy.
// Throws std::runtime_error("pack size limit") past 2 GiB of data.
uint32_t add_blob(PSXResidentSink &sink, const uint8_t *bytes, uint32_t length, const uint8_t *hash,
                  std::vector<uint8_t> *handed);
// Fills the LBA index and the modified-file count.
void index_lba(PSXResidentPack &pack);
// The blob's bytes in whichever storage holds them; null out of range.
const uint8_t *blob_bytes(const PSXResidentPack &pack, uint32_t blob);
// The data area's size: logical for a pack built in memory, else loaded.
uint64_t pack_data_size(const PSXResidentPack &pack);

// Appends v little-endian.
void put32(std::vector<uint8_t> &out, uint32_t v);
// Header, tables and their SHA-256, exactly as the file holds them.
std::vector<uint8_t> compose_pack_head(const PSXResidentPack &pack, const uint8_t key[32]);

// File operations the writer goes through; tests replace them to inject
// failures. Null members fall back to the C library.
struct ResidentFileOps {
  FILE *(*open)(const char *path, const char *mode) = nullptr;
  size_t (*write)(const void *data, size_t size, size_t count, FILE *f) = nullptr;
  int (*close)(FILE *f) = nullptr;
};
void set_resident_file_ops(const ResidentFileOps &ops);
void reset_resident_file_ops();

// Writes the pack to `path` through path + "." + pid + ".tmp" and a rename.
// On failure the temporary file is removed and *error reads
// "cannot write <temporary path>"; nothing at `path` changes.
bool write_pack_file(const std::string &path, const PSXResidentPack &pack, const uint8_t key[32],
                     std::string *error);

// Loads a pack file written for `key` with `file_count` files. Every count
// and offset is checked against the file's size before anything is
// allocated; on refusal `out` is untouched and *why says what failed.
bool load_pack_file(const std::string &path, uint32_t file_count, const uint8_t key[32], PSXResidentPack &out,
                    std::string *why);

// Deletes all but the `keep` newest "<format>-*.pack" files beside
// `pack_path` (never pack_path itself). Errors are ignored.
void prune(const std::string &pack_path, const std::string &format, uint32_t keep);

}  // namespace KelvantorV4::resident

// --- Preparation, exported under its plain name ---
// The request a plugin passes (natural alignment of a 64-bit host; 72 bytes).
struct PSXResidentFileSpec {
  const char *path;             // a disc file path, non-empty
  uint32_t expected_size;       // 0: any size
  const char *expected_sha256;  // null, or 64 lower-case hexadecimal digits
};
struct PSXResidentSink;
// Called once per stored file; non-zero on success.
typedef int (*PSXResidentDeriveFn)(PSXResidentSink *sink, uint32_t file, const uint8_t *data, uint32_t length,
                                   uint32_t stock, void *user);
struct PSXResidentSpec {
  uint32_t record_size;  // the caller's sizeof, at least 72
  const char *title;     // non-empty, no '.', '/', ':' or '\'
  const char *format;    // non-empty: letters, digits, '-', '.', '_'
  const PSXResidentFileSpec *files;
  uint32_t file_count;     // at least 1
  uint32_t strict;         // 0 or 1: a file differing from its expected hash fails
  uint32_t max_file_size;  // 0: 737,280,000
  PSXResidentDeriveFn derive;  // may be null
  void *user;
  uint32_t keep;  // older pack files of the format to keep; 0: 3
};

extern "C" {
// Prepares the pack of the request: loaded from a verified cache file, or
// read from the disc, hashed, derived and written to the cache. Null for an
// invalid request or a failed preparation (see psx_resident_status_json).
// The pack stays owned by the runtime and is valid until the next
// preparation of the same title and format. Preparations may run on any
// thread; they are serialised.
PSXResidentPack *psx_resident_prepare(const PSXResidentSpec *req);
// A JSON array with one object per title and format prepared: title, format,
// state, error, path, files, modified, derived, blobs, bytes, ms. 0 when the
// buffer is null or too small.
int psx_resident_status_json(char *buffer, size_t size);
}  // extern "C"

namespace KelvantorV4::resident {
// Test support: forgets every status record and its pack.
void reset_records_for_tests();
}  // namespace KelvantorV4::resident

// --- Queries, served-read events and reports, exported under plain names ---
// A null pack, an index out of range or a refused range answers 0 or null.
struct PSXResidentGuestRange {
  uint32_t begin;  // inclusive
  uint32_t end;    // exclusive
};

extern "C" {
// Adds one derived blob for file `file` during a derive callback; `key` (16
// bytes) may be null. 1 on success, 0 without effect on a null sink, a file
// index out of range or null data of non-zero length; 0 with the sink's
// error text set when storing fails.
int psx_resident_emit(PSXResidentSink *sink, uint32_t file, uint32_t kind, const uint8_t *key, const uint8_t *data,
                      uint32_t length);
uint32_t psx_resident_file_count(const PSXResidentPack *pack);
const uint8_t *psx_resident_file(const PSXResidentPack *pack, uint32_t index, uint32_t *size, uint32_t *data_length);
uint32_t psx_resident_file_lba(const PSXResidentPack *pack, uint32_t index);
uint32_t psx_resident_file_stock(const PSXResidentPack *pack, uint32_t index);
uint32_t psx_resident_modified_files(const PSXResidentPack *pack);
// The bytes at `lba` when `count` bytes from there lie inside one file's data.
const uint8_t *psx_resident_find_lba(const PSXResidentPack *pack, uint32_t lba, uint32_t count, uint32_t *file);
uint32_t psx_resident_derived_count(const PSXResidentPack *pack);
const uint8_t *psx_resident_derived(const PSXResidentPack *pack, uint32_t index, uint32_t *file, uint32_t *kind,
                                    uint8_t key[16], uint32_t *size);
// 1 when the SHA-256 of the guest bytes of every range, in order, is `expected`
// (64 lower-case hexadecimal digits).
int psx_resident_guest_ranges_match(const PSXResidentGuestRange *ranges, uint32_t count, const char *expected);
// Records one served (or refused) read in the ring of the last 8192; `op`
// must live for the whole run. Returns served as 0 or 1.
int psx_resident_record(const char *op, int32_t file, uint32_t lba, uint32_t bytes, int served);
// {"total":..,"capacity":8192,"entries":[..]}, oldest first, frames lo..hi, at
// most `max` entries. 0 when the buffer is null or too small.
int psx_resident_events_json(char *buffer, size_t size, uint64_t lo, uint64_t hi, uint32_t max);
}  // extern "C"

namespace KelvantorV4::resident {
// A JSON string literal of the bytes: '"' and '\' escaped, bytes below 0x20
// as \u00XX, everything else unchanged.
std::string json_string(const std::string &text);
// Copies the text with its NUL when it is shorter than `size`; 1 then, else 0.
int copy_json_out(const std::string &text, char *buffer, size_t size);
// Test support: forgets every recorded event.
void reset_events_for_tests();
}  // namespace KelvantorV4::resident
