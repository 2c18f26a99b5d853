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

// A valid P4 upload name for a given texture hash.
std::string p4_upload_name(uint64_t texture_hash, const char* extension = ".png");

}  // namespace ducktest
