// Hand-built START FROM files: save-state headers and thumbnails, replay
// headers with their records, the build's hash header, and file times.
#pragma once

#include <utime.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace launcher_test::start_files {

namespace fs = std::filesystem;

inline void put(const fs::path &p, const std::string &bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

inline std::string slurp(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void set_time(const fs::path &p, int64_t t) {
  struct utimbuf u;
  u.actime = u.modtime = static_cast<time_t>(t);
  ::utime(p.c_str(), &u);
}

inline std::string le32(uint32_t v) {
  std::string s(4, '\0');
  std::memcpy(s.data(), &v, 4);
  return s;
}

inline std::string le16(uint16_t v) {
  std::string s(2, '\0');
  std::memcpy(s.data(), &v, 2);
  return s;
}

// A snapshot's first 36 bytes ("BXSP", version, ..., the writer's hash at
// byte 16) and some body.
inline std::string state_bytes(uint32_t codegen) {
  std::string h = "BXSP" + le32(1) + le32(0) + le32(0x80010000u) + le32(codegen) + std::string(16, '\0');
  return h + std::string(64, 'S');
}

inline void state(const fs::path &p, uint32_t codegen, int64_t time) {
  put(p, state_bytes(codegen));
  set_time(p, time);
}

// Pixels of a thumbnail: the first is 10 20 30 00, the rest zero.
inline std::string pixels(uint32_t w, uint32_t h) {
  std::string px(size_t(w) * h * 4, '\0');
  if (px.size() >= 4) px.replace(0, 4, std::string("\x10\x20\x30\x00", 4));
  return px;
}

inline std::string thumb_file(uint32_t w, uint32_t h) { return "PSTH" + le32(w) + le32(h) + pixels(w, h); }

inline std::string thumb_record(uint16_t w, uint16_t h) { return le16(w) + le16(h) + pixels(w, h); }

struct ReplayRecord {
  uint32_t tag;
  std::string data;
};

struct ReplaySpec {
  std::string magic = "PSXRTI3";
  uint32_t version = 3;
  uint32_t frames = 100;
  std::vector<ReplayRecord> records;
  int64_t area_override = -1;           // the header's area length instead of the real one
  int64_t record_length_override = -1;  // the first record's length field
  int64_t cut_to = -1;                  // the file cut to this many bytes
};

inline std::string replay_bytes(const ReplaySpec &r) {
  std::string area;
  bool first = true;
  for (const ReplayRecord &rec : r.records) {
    const uint32_t len = first && r.record_length_override >= 0 ? uint32_t(r.record_length_override)
                                                                 : uint32_t(rec.data.size());
    first = false;
    area += le32(rec.tag) + le32(len) + rec.data + std::string((4 - rec.data.size() % 4) % 4, '\0');
  }
  std::string magic = r.magic;
  magic.resize(8, '\0');
  const uint32_t declared = r.area_override >= 0 ? uint32_t(r.area_override) : uint32_t(area.size());
  std::string bytes = magic + le32(r.version) + le32(1) + le32(r.frames) + le32(0) + le32(declared) + area;
  if (r.cut_to >= 0) bytes.resize(size_t(r.cut_to));
  return bytes;
}

inline void replay(const fs::path &p, const ReplaySpec &r, int64_t time) {
  put(p, replay_bytes(r));
  set_time(p, time);
}

inline void hash_header(const fs::path &folder, const std::string &text) {
  put(folder / "overlay_codegen_hash.h", text);
}

}  // namespace launcher_test::start_files
