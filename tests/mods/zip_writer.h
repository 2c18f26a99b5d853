// A small ZIP writer for the archive fuzz seeds and the installation
// benchmark, which cannot run Python: stored or raw-deflated entries, one
// central directory, an optional comment. The installation tests themselves
// use Python's zipfile (zip_fixture.h) as the independent writer.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvantor::modtest {

struct ZipWriteEntry {
  std::string name;
  std::string data;
  bool deflate = false;
};

inline void zip_le(std::string &out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += char((v >> (8 * i)) & 0xFF);
}

inline std::string raw_deflate(const std::string &data, int level) {
  z_stream z;
  std::memset(&z, 0, sizeof z);
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflate");
  std::string out(deflateBound(&z, uLong(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
  z.avail_in = uInt(data.size());
  z.next_out = reinterpret_cast<Bytef *>(out.data());
  z.avail_out = uInt(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

inline std::string write_zip(const std::vector<ZipWriteEntry> &entries, const std::string &comment = {},
                             int level = 6) {
  std::string out, central;
  for (const ZipWriteEntry &e : entries) {
    const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef *>(e.data.data()), uInt(e.data.size())));
    const std::string body = e.deflate ? raw_deflate(e.data, level) : e.data;
    const uint32_t offset = uint32_t(out.size());
    const auto common = [&](std::string &h) {
      zip_le(h, 20, 2);                   // version needed
      zip_le(h, 0, 2);                    // flags
      zip_le(h, e.deflate ? 8 : 0, 2);    // method
      zip_le(h, 0, 4);                    // time and date
      zip_le(h, crc, 4);
      zip_le(h, uint32_t(body.size()), 4);
      zip_le(h, uint32_t(e.data.size()), 4);
      zip_le(h, uint32_t(e.name.size()), 2);
      zip_le(h, 0, 2);                    // extra
    };
    zip_le(out, 0x04034B50, 4);
    common(out);
    out += e.name;
    out += body;
    zip_le(central, 0x02014B50, 4);
    zip_le(central, 0x0314, 2);           // made by Unix
    common(central);
    zip_le(central, 0, 2);                // comment
    zip_le(central, 0, 2);                // disk
    zip_le(central, 0, 2);                // internal attributes
    zip_le(central, (e.name.empty() || e.name.back() != '/' ? 0100644u : 040755u) << 16, 4);
    zip_le(central, offset, 4);
    central += e.name;
  }
  const uint32_t directory = uint32_t(out.size());
  out += central;
  zip_le(out, 0x06054B50, 4);
  zip_le(out, 0, 4);
  zip_le(out, uint32_t(entries.size()), 2);
  zip_le(out, uint32_t(entries.size()), 2);
  zip_le(out, uint32_t(central.size()), 4);
  zip_le(out, directory, 4);
  zip_le(out, uint32_t(comment.size()), 2);
  return out + comment;
}

}  // namespace kelvantor::modtest
