// Helpers for tests that use discs made by tools/disc/mkdisc.py: where a disc
// landed, its JSON description, the LBA stamp and the ramp PCM it writes, and
// a scratch folder for small hand-made images.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace kelvantor::test {

inline std::string disc_dir(const std::string& name) {
  return std::string(KELVANTOR_BINARY_DIR) + "/discs/" + name + "/";
}

// The description mkdisc.py wrote beside the disc; discarded JSON on failure.
inline nlohmann::json disc_description(const std::string& name) {
  std::ifstream in(disc_dir(name) + name + ".json");
  EXPECT_TRUE(in.good()) << "missing description of " << name;
  return nlohmann::json::parse(in, nullptr, false);
}

// Path of the image a description names (cue sheet or single image).
inline std::string disc_image(const std::string& name) {
  return disc_dir(name) + disc_description(name)["image"].get<std::string>();
}

// The stamp of an LBA is "LBA:" and the LBA (little-endian), every 8 bytes;
// true when bytes from..2047 of user data carry it.
inline bool is_stamp(const uint8_t* user, uint32_t lba, size_t from = 0) {
  for (size_t off = from; off < 2048; ++off) {
    const size_t unit = off % 8;
    const uint8_t want = unit < 4 ? uint8_t("LBA:"[unit]) : uint8_t(lba >> (8 * (unit - 4)));
    if (user[off] != want) return false;
  }
  return true;
}

// Sector `sector` of a ramp audio file: frame k has left (seed + k) and right
// (seed - 3k), 16-bit little-endian, counted from the start of the file.
inline std::vector<uint8_t> ramp_sector(uint32_t seed, uint32_t sector) {
  std::vector<uint8_t> out(2352);
  for (uint32_t i = 0; i < 588; ++i) {
    const uint32_t k = sector * 588 + i;
    const uint16_t l = uint16_t(seed + k), r = uint16_t(seed - 3 * k);
    out[4 * i] = uint8_t(l);
    out[4 * i + 1] = uint8_t(l >> 8);
    out[4 * i + 2] = uint8_t(r);
    out[4 * i + 3] = uint8_t(r >> 8);
  }
  return out;
}

// n raw sectors whose every byte names its sector (sector + salt); with
// sync, each starts with the sync pattern and mode byte 2.
inline std::vector<uint8_t> numbered_raw(uint32_t n, uint8_t salt, bool sync) {
  static const uint8_t pattern[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
  std::vector<uint8_t> out(size_t(n) * 2352);
  for (uint32_t s = 0; s < n; ++s) {
    uint8_t* sec = out.data() + size_t(s) * 2352;
    std::fill(sec, sec + 2352, uint8_t(s + salt));
    if (sync) {
      std::copy(pattern, pattern + 12, sec);
      sec[15] = 2;
    }
  }
  return out;
}

// A scratch folder removed with everything in it when the object goes.
class ScratchDir {
 public:
  ScratchDir() {
    static std::atomic<int> counter{0};
    path_ = std::filesystem::path(::testing::TempDir()) /
            ("kv_scratch_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  std::string path(const std::string& name) const { return (path_ / name).string(); }
  std::string folder() const { return path_.string(); }

  std::string write(const std::string& name, const std::string& text) const {
    return write(name, std::vector<uint8_t>(text.begin(), text.end()));
  }
  std::string write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    const std::string p = path(name);
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    EXPECT_TRUE(out.good()) << p;
    return p;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace kelvantor::test
