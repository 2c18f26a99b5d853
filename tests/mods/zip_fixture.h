// Archives for the store's installation tests: written by Python's zipfile
// (tests/mods/make_zip.py) from a list of entries, then patched byte by byte
// for the malformed cases with the small ZIP walker below.
#pragma once

#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace kelvantor::modtest {

struct ZipItem {
  std::string name;
  std::string text{};        // payload, unless file or zeros is set
  std::filesystem::path file{};
  size_t zeros = 0;
  bool deflate = false;
  int level = -1;            // -1: zipfile's default
  int64_t attr = -1;         // external attributes; -1: a plain file or folder
};

inline std::string slurp_file(const std::filesystem::path &p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void spit_file(const std::filesystem::path &p, const std::string &bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// Runs make_zip.py over the jobs (see the script for their form).
inline void run_zip_jobs(const nlohmann::json &jobs, const std::filesystem::path &scratch) {
  const std::filesystem::path list = scratch / "zip_jobs.json";
  spit_file(list, jobs.dump());
  kelvantor::test::ChildProcess py({"python3", KELVANTOR_MODS_TEST_DIR "/make_zip.py", list.string()}, {});
  if (!py.started() || py.wait_exit(std::chrono::minutes(4)) != 0)
    throw std::runtime_error("make_zip.py failed: " + py.err());
}

inline nlohmann::json zip_job(const std::filesystem::path &out, const std::vector<ZipItem> &items, int comment = -1) {
  nlohmann::json entries = nlohmann::json::array();
  for (const ZipItem &i : items) {
    nlohmann::json e = {{"name", i.name}, {"deflate", i.deflate}};
    if (!i.file.empty())
      e["file"] = i.file.string();
    else if (i.zeros)
      e["zeros"] = i.zeros;
    else
      e["text"] = i.text;
    if (i.level >= 0) e["level"] = i.level;
    if (i.attr >= 0) e["attr"] = i.attr;
    entries.push_back(e);
  }
  nlohmann::json job = {{"zip", out.string()}, {"entries", entries}};
  if (comment >= 0) job["comment"] = comment;
  return job;
}

// The archive's bytes (a ZIP that Python wrote; throws when it has no end
// record without a comment, which these tests never write).
inline std::string make_zip(const std::filesystem::path &out, const std::vector<ZipItem> &items, int comment = -1) {
  run_zip_jobs(nlohmann::json::array({zip_job(out, items, comment)}), out.parent_path());
  return slurp_file(out);
}

inline uint32_t get16(const std::string &b, size_t at) { return uint8_t(b[at]) | (uint8_t(b[at + 1]) << 8); }
inline uint32_t get32(const std::string &b, size_t at) { return get16(b, at) | (get16(b, at + 2) << 16); }
inline void put16(std::string &b, size_t at, uint32_t v) {
  b[at] = char(v & 0xFF);
  b[at + 1] = char((v >> 8) & 0xFF);
}
inline void put32(std::string &b, size_t at, uint32_t v) {
  put16(b, at, v & 0xFFFF);
  put16(b, at + 2, v >> 16);
}

// Offsets into an archive without a comment.
struct ZipLayout {
  size_t end = 0;                 // end record
  size_t directory = 0;           // first central header
  std::vector<size_t> central;    // each central header
  std::vector<size_t> local;      // each local header
};

inline ZipLayout zip_layout(const std::string &b) {
  ZipLayout z;
  z.end = b.size() - 22;
  if (get32(b, z.end) != 0x06054B50) throw std::runtime_error("no end record");
  z.directory = get32(b, z.end + 16);
  size_t at = z.directory;
  for (uint32_t i = 0; i < get16(b, z.end + 10); ++i) {
    z.central.push_back(at);
    z.local.push_back(get32(b, at + 42));
    at += 46 + get16(b, at + 28) + get16(b, at + 30) + get16(b, at + 32);
  }
  return z;
}

inline uint32_t zlib_crc(const std::string &bytes) {
  return uint32_t(crc32(0, reinterpret_cast<const Bytef *>(bytes.data()), uInt(bytes.size())));
}

}  // namespace kelvantor::modtest
