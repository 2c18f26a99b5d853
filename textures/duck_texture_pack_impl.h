// The record behind the DuckTexturePack handle, shared by the reader's parts
// (names, scan, configuration, sources, VRAM tracking).
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "textures/duck_texture_pack.h"
#include "textures/hd_texture_pack.h"

namespace ducktex {

constexpr uint32_t kVramWidth = 1024;
constexpr uint32_t kVramHeight = 512;
constexpr uint64_t kVramWords = 524288;
constexpr size_t kNameBuffer = 192;

// Walk limits of the replacement folder scan.
constexpr uint64_t kScanVisitLimit = 1048576;
constexpr uint64_t kScanFileLimit = 262144;
constexpr uint64_t kScanEntryLimit = 262144;
constexpr int kScanDepthLimit = 16;

// Authoring bounds.
constexpr size_t kSourceLimit = 8192;
constexpr size_t kUploadLimit = 8192;
constexpr size_t kDumpHistoryLimit = 8192;
constexpr size_t kDumpQueueLimit = 8;
constexpr uint64_t kDumpQueueBytes = 33554432;
constexpr uint64_t kDefaultBudget = 67108864;
constexpr uint64_t kDefaultRectHashLimit = 256;
constexpr uint64_t kRectHashLimitMax = 4096;

struct Rect {
  uint32_t x = 0, y = 0, width = 0, height = 0;
};

// Strict overlap on both axes.
inline bool intersects(const Rect& a, const Rect& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}
inline bool contains(const Rect& outer, const Rect& inner) {
  return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
         inner.y + inner.height <= outer.y + outer.height;
}

// Texels in one VRAM word at a texture depth / palette format (0 4-bit,
// 1 8-bit, 2 direct 15-bit).
inline uint32_t texels_per_word(uint8_t depth) { return depth == 0 ? 4u : depth == 1 ? 2u : 1u; }

// One distinct palette use of a source by textured draws.
struct Observation {
  Rect rect;  // relative to the source's origin
  std::array<uint16_t, 256> palette{};
  uint64_t palette_hash = 0;
  uint16_t palette_count = 0;
  uint16_t clut_x = 0, clut_y = 0;
  uint16_t page_x = 0, page_y = 0;
  uint8_t format = 0;  // 0 4-bit, 1 8-bit, 2 15-bit
  bool semi_transparent = false;
};

// The reader's own copy of a VRAM rectangle holding a texture.
struct Source {
  Rect rect;
  uint64_t hash = 0;
  std::vector<uint16_t> pixels;
  std::vector<Observation> observations;
  const DuckTexturePack* owner = nullptr;
  uint8_t kind = 0;  // 0 upload, 1 texture page
  bool drawn = false;
  bool pending = false;
};

struct Upload {
  std::shared_ptr<Source> source;
  Rect rect;  // the part of VRAM it still vouches for
  uint32_t splits = 0;
};

struct PageSource {
  std::shared_ptr<Source> source;
  uint8_t format = 0;
  uint16_t clut_x = 0, clut_y = 0;
};

struct CopyUpdate {
  Rect source_rect;
  Rect upload_rect;
  uint32_t splits = 0;
};

struct RectHash {
  Rect rect;
  uint64_t hash = 0;
  const uint16_t* vram = nullptr;
};

// A cached draw match with its final part list.
struct MatchCache {
  HdTextureDrawQuery query{};
  uint32_t semi_transparent = 0;
  int32_t result = 0;
  std::vector<DuckTextureMatch> parts;
};

// Bounds of one draw match.
constexpr size_t kMatchPartLimit = 64;
constexpr size_t kMatchCacheLimit = 256;
constexpr size_t kCandidateLimit = 256;
constexpr uint64_t kEntryVisitLimit = 4096;
constexpr uint64_t kPageGroupLimit = 4096;
constexpr uint64_t kHashByteLimit = 4194304;

struct Image {
  std::vector<uint8_t> rgba;
  uint32_t width = 0;
  uint32_t height = 0;
};

struct Dump {
  std::filesystem::path path;
  std::shared_ptr<Image> image;
};

// Stems already queued for dumping, bounded to the newest 8192.
struct DumpHistory {
  std::unordered_set<std::string> names;
  std::deque<std::string> order;
  bool contains(const std::string& stem) const { return names.count(stem) != 0; }
  void add(const std::string& stem);
};

struct Entry {
  DuckTextureKey key{};
  std::string path;
  bool ambiguous = false;
};

struct PageGroup {
  Rect rect;
  std::unordered_map<uint64_t, std::vector<uint32_t>> by_hash;
};

// Decode states.
enum : int32_t { kDecodeQueued = 0, kDecodeDecoding = 1, kDecodeReady = 2, kDecodeFailed = 3 };

// Decode worker bounds.
constexpr size_t kDecodeQueueLimit = 32;
constexpr size_t kUnpinnedRecordLimit = 512;

// One decode cache record.
struct Decode {
  int32_t state = kDecodeQueued;
  std::string path;
  std::shared_ptr<Image> image;
  uint64_t last_use = 0;
  bool pinned = false;
};

// The pack's decode-and-dump worker. One thread, started on first need by a
// decode request or a dump job; one condition variable serves the thread,
// the producers waiting for room and the flushers, and every change of state
// notifies all of them.
struct Worker {
  std::mutex mutex;
  std::condition_variable cv;
  std::unordered_map<uint64_t, Decode> decodes;
  std::deque<uint64_t> decode_queue;
  std::deque<Dump> dump_queue;
  std::thread thread;
  uint64_t decode_budget = kDefaultBudget;
  uint64_t decoded_bytes = 0;
  uint64_t dump_bytes = 0;
  uint64_t tick = 0;
  uint64_t decoded_count = 0;
  uint64_t evictions = 0;
  uint64_t pinned_count = 0;
  bool stop = false;
  bool writing = false;
  bool start_refused = false;  // test seam: behave as if no thread could start
  std::string error;
};

DuckTexturePackConfig default_config();

// Name helpers shared by the scan and the configuration reader.
bool image_extension(std::string_view name);
// Whole string of decimal digits (at least one, leading zeros allowed, no
// sign) whose value is at most `max`.
bool decimal(std::string_view text, uint64_t max, uint64_t& out);
// Canonical name of a key, empty when it does not format.
std::string stem(const DuckTextureKey& key);
// XXH3-64 of `height` rows of `width` words at (x, y) of a row-major array
// with `stride` words per row, rows concatenated.
uint64_t hash_rows(const uint16_t* base, size_t stride, uint32_t x, uint32_t y, uint32_t width, uint32_t height);

// Adds a load note (counted always, text kept while there is room).
void note(DuckTexturePack& pack, std::string_view text);
// Registers one replacement; throws when the entry limit is reached.
void add_entry(DuckTexturePack& pack, const DuckTextureKey& key, const std::string& path);
// Reads root/"config.yaml" into the pack (options, budgets, aliases, notes).
void read_config(DuckTexturePack& pack);
// The same for text already read (the file's whole content).
void read_config_text(DuckTexturePack& pack, std::string_view text);

// Sources.
std::shared_ptr<Source> capture_source(DuckTexturePack& pack, const Rect& rect, const uint16_t* vram, uint8_t kind);
bool finalize_source(DuckTexturePack& pack, Source& source, bool keep);
void retire_unused(DuckTexturePack& pack);

// Worker (decode-and-dump thread). start_worker needs the worker mutex held;
// false when the thread could not be started (nothing is running then).
bool start_worker(DuckTexturePack& pack);
void worker_main(Worker* worker);
// Writes one dump job's PNG file; empty on success, else the failure text.
std::string write_dump(const Dump& job);

// The VRAM rectangle a draw samples; false when the draw is not usable.
bool query_rect(const HdTextureDrawQuery& query, Rect& out);
// Records a draw's use of a source; true when its observations changed.
bool record_usage(DuckTexturePack& pack, Source& source, const Rect& rect, const HdTextureDrawQuery& query,
                  bool semi_transparent);

// Worker test seams (process-wide): a hook run on the worker before each
// decode and before each dump write (it may block to hold the worker). A
// pack's `worker.start_refused` keeps its thread from starting.
using WorkerHook = void (*)(const std::string& path);
void set_decode_hook_for_test(WorkerHook hook);
void set_dump_write_hook_for_test(WorkerHook hook);

// Test seams: lower the scan limits (0 restores a limit), take the dump jobs
// the worker would write, and report a worker failure.
void set_scan_limits_for_test(uint64_t visits, uint64_t files, uint64_t entries);
std::vector<Dump> take_queued_dumps_for_test(DuckTexturePack& pack);
void set_worker_error_for_test(DuckTexturePack& pack, const std::string& text);

}  // namespace ducktex

struct DuckTexturePack {
  std::string root;
  std::string notes;
  std::string message;
  std::filesystem::path replacements_dir;
  std::filesystem::path dumps_dir;
  std::vector<ducktex::Entry> entries;
  std::array<std::unordered_map<uint64_t, std::vector<uint32_t>>, 3> upload_index;
  std::array<std::unordered_map<uint64_t, ducktex::PageGroup>, 3> page_groups;
  std::unordered_map<std::string, uint32_t> entry_by_name;
  std::vector<ducktex::Upload> uploads;
  std::vector<ducktex::PageSource> page_sources;
  std::deque<std::shared_ptr<ducktex::Source>> sources;
  std::vector<ducktex::CopyUpdate> copy_updates;
  ducktex::Rect copy_rect;
  bool copy_pending = false;
  std::vector<ducktex::RectHash> rect_hashes;
  std::vector<ducktex::MatchCache> match_cache;
  std::shared_ptr<ducktex::DumpHistory> dump_history = std::make_shared<ducktex::DumpHistory>();
  DuckTexturePackConfig config = ducktex::default_config();
  uint64_t source_bytes = 0;
  uint64_t pending_observations = 0;
  uint64_t dumps_queued = 0;
  uint64_t source_budget = ducktex::kDefaultBudget;
  uint64_t rect_hash_limit = ducktex::kDefaultRectHashLimit;
  uint64_t revision = 1;
  std::string error;
  uint64_t notes_count = 0;
  uint64_t ambiguous_count = 0;
  bool hash_budget_noted = false;
  int32_t dump_draw_count = 0;
  std::chrono::steady_clock::time_point next_checkpoint = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  ducktex::Worker worker;

  DuckTexturePack() = default;
  ~DuckTexturePack();
  DuckTexturePack(const DuckTexturePack&) = delete;
  DuckTexturePack& operator=(const DuckTexturePack&) = delete;
};
