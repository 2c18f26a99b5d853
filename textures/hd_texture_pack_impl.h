// The record behind the HdTexturePack handle, shared by the reader's parts
// (scan, upload tracking, draw matching, decode cache).
#pragma once

#include <array>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "textures/hd_texture_pack.h"

namespace hdtex {

constexpr uint32_t kIndexPaletteKey = 0xFFFFFFFFu;

inline uint64_t make_key(uint32_t texture_hash, uint32_t palette_key) {
  return (static_cast<uint64_t>(texture_hash) << 32) | palette_key;
}

struct EntryRecord {
  uint32_t texture_hash = 0;
  uint32_t palette_key = 0;
  std::string image_path;
  std::string name;
  bool ambiguous = false;
};

struct Rect {
  uint32_t x = 0, y = 0, width = 0, height = 0;
};

// A VRAM rectangle still holding an upload's pixels, and where its top-left
// pixel sits inside the upload's image.
struct Fragment {
  uint32_t x = 0, y = 0, width = 0, height = 0;
  uint32_t src_x = 0, src_y = 0;
};

struct Upload {
  uint64_t serial = 0;
  uint32_t texture_hash = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  Rect bounds;
  std::vector<Fragment> fragments;  // never overlapping
  std::vector<uint16_t> cells;      // index cells it is entered in
};

constexpr uint32_t kVramWidth = 1024;
constexpr uint32_t kVramHeight = 512;
constexpr size_t kIndexCells = 512;  // 32 x 16 cells of 32 x 32 words

// Splits (x, y, w, h) at the VRAM edges, with each piece's offset inside the
// rectangle; empty unless 1 <= w <= 1024 and 1 <= h <= 512.
void physical_fragments(uint32_t x, uint32_t y, uint32_t w, uint32_t h, std::vector<Fragment>& out);
// Replaces `f` by what remains of it outside `r` (up to four pieces appended
// to `out`, top, bottom, left, right). Returns false when they do not
// overlap (nothing appended).
bool subtract_rect(const Fragment& f, const Rect& r, std::vector<Fragment>& out);
// Sorted, duplicate-free serials of the uploads entered in the cells under
// the rectangles.
void upload_index_collect(const HdTexturePack& pack, const std::vector<Fragment>& rects,
                          std::vector<uint64_t>& out);

struct DecodedImage {
  std::vector<uint8_t> rgba;
  int32_t width = 0;
  int32_t height = 0;
};

enum : uint32_t { kDecodeQueued = 0, kDecodeDecoding = 1, kDecodeReady = 2, kDecodeFailed = 3 };

struct Decode {
  uint32_t state = kDecodeQueued;
  std::string path;
  std::shared_ptr<DecodedImage> image;
  uint64_t bytes = 0;
  uint64_t stamp = 0;
  bool pinned = false;
};

constexpr size_t kDecodeQueueLimit = 32;
constexpr uint64_t kDefaultDecodeBudget = 67108864;

// The pack's decode cache; its destructor stops and joins the worker.
struct DecodeCache {
  std::mutex lock;
  std::condition_variable wake;
  std::unordered_map<uint64_t, Decode> decodes;
  std::deque<uint64_t> queue;
  std::thread worker;
  uint64_t budget = kDefaultDecodeBudget;
  uint64_t used_bytes = 0;
  uint64_t use_clock = 0;
  bool started = false;
  bool stop = false;

  DecodeCache() { decodes.max_load_factor(1.0f); }
  ~DecodeCache();
  DecodeCache(const DecodeCache&) = delete;
  DecodeCache& operator=(const DecodeCache&) = delete;
};

// Test seam: runs on the worker right before it decodes a file's bytes.
using DecodeHook = void (*)(const std::string& path);
void set_decode_hook_for_test(DecodeHook hook);

// "<1-8 hex digits>-<1-8 hex digits | index>", exactly one dash.
bool parse_key_text(std::string_view text, uint64_t& key);
// One key-file line "key = name" (trimmed; "#" and "[" lines skipped). The
// name is a view into `line`; false when the line stores nothing.
bool parse_key_line(std::string_view line, uint64_t& key, std::string_view& name);
// A file name whose lower-cased extension is ".png" and whose stem is key text.
bool parse_png_filename(std::string_view file_name, uint64_t& key);

}  // namespace hdtex

struct HdTexturePack {
  std::string root;
  std::string replacement_dir;
  std::unordered_map<uint64_t, hdtex::EntryRecord> entries;
  std::unordered_set<uint32_t> texture_hashes;
  uint32_t identity = 1;
  uint64_t png_files = 0;
  uint64_t ambiguous_count = 0;
  uint64_t named_keys = 0;

  // VRAM upload tracking.
  uint64_t next_serial = 1;
  std::vector<hdtex::Upload> uploads;  // oldest first
  std::array<std::vector<uint64_t>, hdtex::kIndexCells> cells;
  std::unordered_map<uint64_t, size_t> by_serial;  // serial -> index into uploads
  hdtex::Rect tracked_bounds;
  std::vector<hdtex::Fragment> scratch_rects;  // reused so a no-op invalidate allocates nothing
  std::vector<uint64_t> scratch_serials;
  std::vector<hdtex::Fragment> scratch_pieces;

  hdtex::DecodeCache cache;  // last: destroyed (worker joined) first
};
