// Donor media loading: the declared size and digest checks, and the four
// formats (a disc's user data, its raw Mode-2 sectors, a plain file, an N64
// ROM in any of its three byte orders). Also the read-only ISO 9660 view of
// a Mode-2 donor.
#include "mods/mod_media.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>

#include "cdrom/iso_reader.h"
#include "core/le_bytes.h"
#include "core/outside_file.h"
#include "core/text.h"
#include "mods/mod_store_files.h"
#include "mods/mods_util.h"

namespace KelvantorV4 {

namespace {

constexpr uint64_t kMaxDonorBytes = 536870912;

bool lower_hex_digest(const std::string &text) {
  if (text.size() != 64) return false;
  for (const char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool load_file_media(const std::string &path, uint64_t size, std::vector<uint8_t> &bytes, std::string *error) {
  OutsideFile file;
  // Opened by descriptor: a FIFO, device or folder is refused without
  // blocking, and nothing larger than the donor limit is read.
  std::string why;
  if (!file.open(path, 0, &why)) return mod_store::fail(error, "cannot read complete donor file");
  if (file.size() != size) return mod_store::fail(error, "donor file size does not match");
  bytes.resize(size_t(size));
  if (file.read_at(0, bytes.data(), bytes.size()) != bytes.size())
    return mod_store::fail(error, "cannot read complete donor file");
  // The file may have grown since its size was taken.
  uint8_t extra = 0;
  if (file.read_at(size, &extra, 1) != 0) return mod_store::fail(error, "cannot read complete donor file");
  return true;
}

constexpr uint64_t kMaxMode2DonorBytes = 1051200000;
constexpr uint32_t kMode2Sector = 2336;

// A primary volume descriptor: type 1, "CD001", version 1.
bool primary_descriptor(const uint8_t *d) { return d[0] == 1 && std::memcmp(d + 1, "CD001", 5) == 0 && d[6] == 1; }

// Sectors of the data track: the whole image for one track, else up to the
// pregap of track 2. False unless track 1 is data starting at LBA 0.
bool data_track_sectors(const PS1::ISOReader &reader, uint32_t &sectors) {
  if (reader.TrackCount() > 0 && (reader.TrackIsAudio(1) || reader.TrackStartLBA(1) != 0)) return false;
  sectors = reader.TrackCount() > 1 ? reader.TrackPregapLBA(2) : reader.GetSectorCount();
  return true;
}

// The volume space size of a descriptor when its two halves agree.
bool volume_blocks(const uint8_t *d, uint32_t &blocks) {
  blocks = le32(d + 80);
  return blocks == le_bytes::be_get32(d + 84);
}

bool block_size_2048(const uint8_t *d) {
  return le_bytes::get16(d + 128) == 2048 && le_bytes::be_get16(d + 130) == 2048;
}

bool load_mode2_media(const std::string &path, uint64_t size, std::vector<uint8_t> &bytes, std::string *error) {
  PS1::ISOReader reader;
  if (!reader.Open(path)) return mod_store::fail(error, "cannot open Mode-2 donor disc");
  uint32_t sectors = 0;
  if (!data_track_sectors(reader, sectors) || sectors < 17 || uint64_t(sectors) * kMode2Sector != size)
    return mod_store::fail(error, "Mode-2 donor data-track size does not match");
  bytes.resize(size_t(size));
  uint8_t raw[2352];
  for (uint32_t lba = 0; lba < sectors; ++lba) {
    if (!reader.ReadRawSector(lba, raw) || raw[15] != 2 || std::memcmp(raw + 16, raw + 20, 4) != 0)
      return mod_store::fail(error,
                             "donor requires raw Mode-2 sectors (BIN/CUE or raw ISO); cooked ISO loses XA media");
    std::memcpy(bytes.data() + size_t(lba) * kMode2Sector, raw + 16, kMode2Sector);
  }
  const uint8_t *d = bytes.data() + size_t(16) * kMode2Sector + 8;
  uint32_t blocks = 0;
  if (!primary_descriptor(d) || !volume_blocks(d, blocks) || blocks < sectors || !block_size_2048(d))
    return mod_store::fail(error, "Mode-2 donor has an invalid ISO9660 volume");
  return true;
}

// 2048 bytes of user data of one donor sector.
bool donor_user_data(PS1::ISOReader &reader, uint32_t lba, uint8_t *out, std::string *error) {
  uint8_t raw[2352];
  if (reader.ReadRawSector(lba, raw)) {
    if (raw[15] != 1 && raw[15] != 2) return mod_store::fail(error, "donor volume contains a non-data sector");
    std::memcpy(out, raw + (raw[15] == 1 ? 16 : 24), 2048);
    return true;
  }
  if (reader.ReadSector(lba, out)) return true;
  return mod_store::fail(error, "cannot read donor volume sector");
}

bool load_disc_media(const std::string &path, uint64_t size, std::vector<uint8_t> &bytes, std::string *error) {
  PS1::ISOReader reader;
  if (!reader.Open(path)) return mod_store::fail(error, "cannot open donor disc");
  uint8_t pvd[2048];
  if (!reader.ReadSector(16, pvd) || !primary_descriptor(pvd) || !block_size_2048(pvd))
    return mod_store::fail(error, "donor disc is not a 2048-byte ISO9660 volume");
  uint32_t sectors = 0, blocks = 0;
  if (!data_track_sectors(reader, sectors) || !volume_blocks(pvd, blocks) || blocks < sectors || sectors < 17 ||
      uint64_t(sectors) * 2048 != size)
    return mod_store::fail(error, "donor data-track size does not match");
  bytes.resize(size_t(size));
  for (uint32_t lba = 0; lba < sectors; ++lba)
    if (!donor_user_data(reader, lba, bytes.data() + size_t(lba) * 2048, error)) return false;
  return true;
}

bool load_n64_media(const std::string &path, uint64_t size, std::vector<uint8_t> &bytes, std::string *error) {
  if (!load_file_media(path, size, bytes, error)) return false;
  if (size < 64 || size > 67108864 || size % 4 != 0) return mod_store::fail(error, "invalid N64 ROM size");
  const uint8_t *h = bytes.data();
  if (h[0] == 0x80 && h[1] == 0x37 && h[2] == 0x12 && h[3] == 0x40) return true;
  if (h[0] == 0x37 && h[1] == 0x80 && h[2] == 0x40 && h[3] == 0x12) {
    for (size_t i = 0; i < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
    return true;
  }
  if (h[0] == 0x40 && h[1] == 0x12 && h[2] == 0x37 && h[3] == 0x80) {
    for (size_t i = 0; i < bytes.size(); i += 4) {
      std::swap(bytes[i], bytes[i + 3]);
      std::swap(bytes[i + 1], bytes[i + 2]);
    }
    return true;
  }
  return mod_store::fail(error, "unrecognized N64 ROM byte order");
}

}  // namespace

bool load_mod_media(const std::string &path, const std::string &format, uint64_t size, const std::string &sha256,
                    ModMediaBytes &out, std::string *error) {
  out.reset();
  if (error) error->clear();
  try {
    const uint64_t limit = format == "psx-mode2" ? kMaxMode2DonorBytes : kMaxDonorBytes;
    if (size < 1 || size > limit || !lower_hex_digest(sha256))
      return mod_store::fail(error, "invalid donor size or SHA-256");
    auto bytes = std::make_shared<std::vector<uint8_t>>();
    bool loaded = false;
    if (format == "psx-mode2") loaded = load_mode2_media(path, size, *bytes, error);
    else if (format == "psx-disc") loaded = load_disc_media(path, size, *bytes, error);
    else if (format == "file") loaded = load_file_media(path, size, *bytes, error);
    else if (format == "n64-rom") loaded = load_n64_media(path, size, *bytes, error);
    else return mod_store::fail(error, "unsupported donor media format");
    if (!loaded) return false;
    if (mod_store::fingerprint_text(*bytes) != sha256) return mod_store::fail(error, "donor SHA-256 does not match");
    out = std::move(bytes);
    return true;
  } catch (const std::exception &e) {
    out.reset();
    return mod_store::fail(error, e.what());
  }
}

namespace {

constexpr uint32_t kMaxMode2File = 16777216;

// A sector's 2048 bytes of user data in the view (offset 8), or null.
const uint8_t *mode2_user(const ModMode2Disc &disc, uint64_t lba) {
  const uint64_t count = disc.size / kMode2Sector;
  return lba < count ? disc.data + lba * kMode2Sector + 8 : nullptr;
}

bool form2(const ModMode2Disc &disc, uint64_t lba) { return (disc.data[lba * kMode2Sector + 2] & 0x20) != 0; }

bool inside(const ModMode2Disc &disc, uint64_t lba, uint64_t bytes) {
  const uint64_t sectors = (bytes + 2047) / 2048;
  return lba + sectors <= disc.size / kMode2Sector;
}

}  // namespace

bool ModMode2Disc::find(const std::string &path, uint32_t *lba, uint32_t *bytes) const {
  if (!data || size < 17ull * kMode2Sector || size % kMode2Sector != 0) return false;
  const uint8_t *pvd = mode2_user(*this, 16);
  if (!primary_descriptor(pvd)) return false;
  const uint8_t *root = pvd + 156;
  uint32_t cur_lba = le32(root + 2), cur_size = le32(root + 10);
  bool directory = true;
  std::vector<std::string> parts;
  std::string part;
  for (const char c : path + "/") {
    if (c == '/' || c == '\\') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  for (const std::string &component : parts) {
    if (component == "." || component == "..") return false;
    if (!directory) return false;
    if (cur_size == 0 || cur_size > kMaxMode2File || !inside(*this, cur_lba, cur_size)) return false;
    const std::string want = text_to_upper(component);
    bool found = false;
    uint32_t remaining = cur_size;
    for (uint64_t sector = cur_lba; remaining > 0 && !found; ++sector) {
      if (form2(*this, sector)) return false;
      const uint8_t *p = mode2_user(*this, sector);
      const uint32_t span = std::min<uint32_t>(remaining, 2048);
      uint32_t at = 0;
      while (at < span) {
        const uint8_t len = p[at];
        if (len == 0) break;
        if (len <= 33 || at + len > span || 33u + p[at + 32] > len) return false;
        std::string name(reinterpret_cast<const char *>(p + at + 33), p[at + 32]);
        name = text_to_upper(name.substr(0, name.find(';')));
        if (name == want) {
          const uint8_t *r = p + at;
          if (le32(r + 2) != le_bytes::be_get32(r + 6) || le32(r + 10) != le_bytes::be_get32(r + 14)) return false;
          cur_lba = le32(r + 2);
          cur_size = le32(r + 10);
          directory = (r[25] & 0x02) != 0;
          found = true;
          break;
        }
        at += len;
      }
      remaining -= span;
    }
    if (!found) return false;
  }
  if (directory || cur_size == 0 || !inside(*this, cur_lba, cur_size)) return false;
  if (lba) *lba = cur_lba;
  if (bytes) *bytes = cur_size;
  return true;
}

bool ModMode2Disc::read(const std::string &path, std::vector<uint8_t> &out) const {
  out.clear();
  uint32_t lba = 0, bytes = 0;
  if (!find(path, &lba, &bytes) || bytes > kMaxMode2File) return false;
  std::vector<uint8_t> file;
  file.reserve(bytes);
  for (uint32_t done = 0, sector = lba; done < bytes; ++sector) {
    if (form2(*this, sector)) return false;
    const uint32_t n = std::min<uint32_t>(bytes - done, 2048);
    const uint8_t *p = mode2_user(*this, sector);
    file.insert(file.end(), p, p + n);
    done += n;
  }
  out = std::move(file);
  return true;
}

ModMediaLoader &mod_media_loader() {
  static ModMediaLoader loader = load_mod_media;
  return loader;
}

}  // namespace KelvantorV4
