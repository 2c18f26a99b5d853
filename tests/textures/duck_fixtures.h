// Shared set-up of the DuckStation-layout pack tests: temporary pack folders,
// opening a pack, and a VRAM image with recognisable words.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "textures/duck_texture_pack.h"

namespace ducktest {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Writes `text` to `path`, creating its folders.
void write_file(const std::filesystem::path& path, const std::string& text = "img");

// One opened pack with its result, error text and info.
struct Opened {
  DuckTexturePack* pack = nullptr;
  int result = 0;
  std::string error;
  DuckTexturePackInfo info{};
  std::string message;
  Opened() = default;
  Opened(const Opened&) = delete;
  Opened& operator=(const Opened&) = delete;
  ~Opened() { duck_texture_pack_destroy(pack); }
  void open(const std::filesystem::path& root);
  void refresh();  // re-reads info and message
};

// 1024 x 512 words; word i holds a value derived from i and `seed`.
std::vector<uint16_t> patterned_vram(uint32_t seed = 1);

// A textured draw of the UV box (u0..u1, v0..v1) of the page at (page_x,
// page_y) with the CLUT at (clut_x, clut_y), over `vram`.
HdTextureDrawQuery draw_query(const std::vector<uint16_t>& vram, uint16_t page_x, uint16_t page_y, uint8_t depth,
                              uint8_t u0, uint8_t u1, uint8_t v0, uint8_t v1, uint16_t clut_x = 0,
                              uint16_t clut_y = 480);

// A valid P4 upload name for a given texture hash.
std::string p4_upload_name(uint64_t texture_hash, const char* extension = ".png");

}  // namespace ducktest

#include "textures/duck_texture_pack_impl.h"

namespace ducktest {

// A pack over a root that does not exist (no entries), with a VRAM image.
// Without a writer (the default) the pack's worker never starts, so dump
// jobs stay in its queue for the test to read back.
struct TrackingPack {
  DuckTexturePack* pack = nullptr;
  std::vector<uint16_t> vram;
  explicit TrackingPack(const std::string& root = "/nonexistent/kv_duck_pack_a", uint32_t seed = 1,
                        bool writer = false);
  ~TrackingPack() { duck_texture_pack_destroy(pack); }
  TrackingPack(const TrackingPack&) = delete;
  TrackingPack& operator=(const TrackingPack&) = delete;
  DuckTexturePack& operator*() { return *pack; }
  DuckTexturePack* operator->() { return pack; }
  int track(uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
    return duck_texture_pack_track_upload(pack, x, y, w, h, vram.data(), vram.size());
  }
};

// An observation of `rect` (relative to its source) drawn with the CLUT at
// (clut_x, clut_y) of `vram`; palette entries are read as a draw would.
ducktex::Observation observation(const ducktex::Rect& rect, uint8_t format, const std::vector<uint16_t>& vram,
                                 uint16_t clut_x = 0, uint16_t clut_y = 480, bool semi_transparent = false);
// Adds the observation to the source as a draw would, marking it pending.
void observe(DuckTexturePack& pack, ducktex::Source& source, const ducktex::Observation& o);
// The key named by a queued dump job's file name.
DuckTextureKey dump_key(const ducktex::Dump& dump);

}  // namespace ducktest
