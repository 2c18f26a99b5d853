// CHD fixtures made by the disc maker: where they are, and the few container
// fields the tests patch (version 5 layout, big-endian).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/disc_fixture.h"

namespace kelvantor::test {

inline std::string chd_path(const std::string& disc, const std::string& codec) {
  const auto d = disc_description(disc);
  return disc_dir(disc) + d["chds"][codec].get<std::string>();
}

inline uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}
inline uint64_t be64(const std::vector<uint8_t>& b, size_t at) { return uint64_t(be32(b, at)) << 32 | be32(b, at + 4); }
inline void put_be32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}
inline void put_be64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
  put_be32(b, at, uint32_t(v >> 32));
  put_be32(b, at + 4, uint32_t(v));
}

// The metadata entries of a (version 5) CHD: where each header sits and its
// text.
struct MetaEntry {
  size_t offset = 0;
  std::string tag;
  std::string text;
};

inline std::vector<MetaEntry> metadata_of(const std::vector<uint8_t>& chd) {
  std::vector<MetaEntry> out;
  for (uint64_t off = be64(chd, 48); off != 0 && off + 16 <= chd.size() && out.size() < 200; off = be64(chd, off + 8)) {
    const uint32_t len = be32(chd, off + 4) & 0xFFFFFF;
    out.push_back(MetaEntry{size_t(off), std::string(chd.begin() + long(off), chd.begin() + long(off) + 4),
                            std::string(chd.begin() + long(off) + 16, chd.begin() + long(off + 16 + len))});
  }
  return out;
}

// A byte a little way into hunk 0 of a compressed CHD made by chdman (its
// hunks follow the metadata); 0 when the file has no metadata.
inline size_t first_hunk_byte(const std::vector<uint8_t>& chd) {
  const auto meta = metadata_of(chd);
  if (meta.empty()) return 0;
  return meta.back().offset + 16 + meta.back().text.size() + 24;
}

}  // namespace kelvantor::test
