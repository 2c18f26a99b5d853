// Disc files for mods: the ISO 9660 volume of the disc as the guest sees it
// (extents, file replacements and the plan's byte changes included). Plugins
// replace files during activation, and read or locate files of the disc in
// the drive at any time; resident disc packs read whole files.
#include <algorithm>
#include <cstring>
#include <exception>
#include <filesystem>
#include <system_error>

#include "cdrom/cdrom.h"
#include "cdrom/disc_access.h"
#include "cdrom/iso_reader.h"
#include "cdrom/sector_edc.h"
#include "core/le_bytes.h"
#include "core/text.h"
#include "mods/kelvantor_plugin.h"
#include "mods/mod_runtime.h"
#include "mods/mod_virtual_disc.h"
#include "mods/mods_util.h"

namespace KelvantorV4 {

namespace {

constexpr size_t kUser = 2048;

std::vector<std::string> path_components(const std::string &path) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : path) {
    if (c == '/' || c == '\\') {
      if (!part.empty()) parts.push_back(std::move(part));
      part.clear();
    } else {
      part += text_to_upper(c);
    }
  }
  if (!part.empty()) parts.push_back(std::move(part));
  return parts;
}

// The reader for the disc in the drive (the session's, or `own` opened now).
PS1::ISOReader *mounted_reader(PS1::ISOReader &own, std::string *path = nullptr) {
  const std::string mounted = mounted_disc_path();
  if (path) *path = mounted;
  return mounted.empty() ? nullptr : mod_disc_read_reader(mounted, own);
}

// A regular file of 1..737,280,000 bytes on the mounted disc.
bool locate_mounted_file(const char *path, PS1::ISOReader &own, uint32_t *lba, uint32_t *size) {
  PS1::ISOReader *reader = mounted_reader(own);
  bool directory = false;
  return reader && find_effective_file(*reader, path, lba, size, &directory) && !directory && *size != 0 &&
         *size <= kDiscFileLimit;
}

}  // namespace

std::string mounted_disc_path() {
  const RuntimeMods &s = mod_runtime_state();
  const ModMountedDiscPath callback = mod_runtime_mounted_disc_path_callback();
  if (!callback) {
    if (!virtual_disc_effective_path(s).empty()) return virtual_disc_effective_path(s);
    // Without a mod runtime started on a disc: the image the controller has.
    char image[4096];
    auto handle = static_cast<IsoHandle>(cdrom_route_media_handle());
    return handle && iso_image_path(handle, image, sizeof image) ? std::string(image) : std::string();
  }
  const char *answer = callback();
  if (!answer || !answer[0]) return {};
  if (!s.effective_disc_path.empty() && !s.measured_disc_path.empty()) {
    std::error_code ec;
    if (std::filesystem::equivalent(answer, s.measured_disc_path, ec) && !ec) return s.effective_disc_path;
  }
  return answer;
}

bool read_effective_user_sector(PS1::ISOReader &reader, uint32_t lba, uint8_t *out) {
  RuntimeMods &s = mod_runtime_state();
  if (const RuntimeMods::DiscExtent *e = virtual_disc_extent_of(s, lba)) {
    std::memcpy(out, e->data + size_t(lba - e->start_lba) * kExtentSectorSize + 8, kUser);
    virtual_disc_patch_pass(s, lba, false, out, kUser);
  } else {
    uint8_t raw[PS1::kRawSectorSize];
    if (reader.ReadRawSector(lba, raw)) {
      const bool mode1 = raw[15] == 1, form1 = raw[15] == 2 && !(raw[18] & 0x20);
      if (!mode1 && !form1) return false;
      virtual_disc_patch_pass(s, lba, true, raw, sizeof raw);
      std::memcpy(out, raw + (mode1 ? 16 : 24), kUser);
      if (mode1) virtual_disc_patch_pass(s, lba, false, out, kUser);
    } else {
      if (!reader.ReadSector(lba, out)) return false;
      virtual_disc_patch_pass(s, lba, false, out, kUser);
    }
  }
  return !s.disc_plan_rejected;
}

bool find_effective_file(PS1::ISOReader &reader, const std::string &path, uint32_t *lba, uint32_t *size,
                         bool *directory, uint64_t *record) {
  uint8_t sector[kUser];
  if (!read_effective_user_sector(reader, 16, sector) || sector[0] != 1 || std::memcmp(sector + 1, "CD001", 5) != 0)
    return false;
  uint32_t at = le32(sector + 156 + 2), bytes = le32(sector + 156 + 10);
  bool dir = true;
  uint64_t where = 0;
  for (const std::string &want : path_components(path)) {
    if (!dir) return false;
    const uint32_t sectors = uint32_t((uint64_t(bytes) + kUser - 1) / kUser);
    bool found = false;
    for (uint32_t i = 0; i < sectors && !found; ++i) {
      const uint64_t here = uint64_t(at) + i;
      if (here > 0xFFFFFFFFull || !read_effective_user_sector(reader, uint32_t(here), sector)) return false;
      size_t off = 0;
      while (off < kUser && !found) {
        const size_t length = sector[off];
        if (length == 0) break;
        if (length <= 33 || off + length > kUser || length < 33u + sector[off + 32]) return false;
        const uint8_t *r = sector + off;
        const size_t name_length = r[32];
        std::string name;
        if (!(name_length == 1 && (r[33] == 0 || r[33] == 1))) {
          name.assign(reinterpret_cast<const char *>(r + 33), name_length);
          name = name.substr(0, name.find(';'));
          for (char &c : name) c = text_to_upper(c);
        }
        if (!name.empty() && name == want) {
          found = true;
          at = le32(r + 2);
          bytes = le32(r + 10);
          dir = (r[25] & 0x02) != 0;
          where = here * kUser + off;
        }
        off += length;
      }
    }
    if (!found) return false;
  }
  *lba = at;
  *size = bytes;
  *directory = dir;
  if (record) *record = where;
  return true;
}

bool mod_runtime_read_disc_file_sectors(const std::string &path, uint32_t max_size, std::vector<uint8_t> *bytes,
                                        uint32_t *lba, uint32_t *size, std::string *error) {
  uint32_t found_lba = 0, found_size = 0;
  if (bytes) bytes->clear();
  if (lba) *lba = 0;
  if (size) *size = 0;
  auto fail = [&](const std::string &text) {
    if (error) *error = path + ": " + text;
    if (bytes) bytes->clear();
    return false;
  };
  try {
    PS1::ISOReader own;
    std::string mounted;
    PS1::ISOReader *reader = mounted_reader(own, &mounted);
    if (mounted.empty()) return fail("no disc mounted");
    if (!reader) return fail("cannot open disc");
    bool directory = false;
    if (!find_effective_file(*reader, path, &found_lba, &found_size, &directory) || directory)
      return fail("not found on the disc");
    if (found_size == 0 || found_size > kDiscFileLimit || (max_size != 0 && found_size > max_size))
      return fail("unsupported size " + std::to_string(found_size));
    const uint32_t sectors = uint32_t((uint64_t(found_size) + kUser - 1) / kUser);
    std::vector<uint8_t> data(size_t(sectors) * kUser);
    for (uint32_t i = 0; i < sectors; ++i) {
      const uint64_t at = uint64_t(found_lba) + i;
      if (at > 0xFFFFFFFFull || !read_effective_user_sector(*reader, uint32_t(at), data.data() + size_t(i) * kUser))
        return fail("unreadable sector " + std::to_string(at));
    }
    if (bytes) *bytes = std::move(data);
  } catch (const std::exception &e) {
    return fail(e.what());
  }
  if (lba) *lba = found_lba;
  if (size) *size = found_size;
  return true;
}

}  // namespace KelvantorV4

using KelvantorV4::mod_runtime_state;
using KelvantorV4::RuntimeMods;

extern "C" {

int psx_mod_replace_disc_file(const char *path, const uint8_t *data, uint64_t size, uint32_t *out_lba) {
  using namespace KelvantorV4;
  if (out_lba) *out_lba = 0;
  RuntimeMods &s = mod_runtime_state();
  if (!s.activating || !s.callback_plugin || !path || !path[0] || !data || !out_lba || size < 1 ||
      size > kDiscFileLimit)
    return 0;
  try {
    PS1::ISOReader reader;
    const std::string &disc = virtual_disc_effective_path(s);
    if (disc.empty() || !reader.Open(disc)) return 0;
    uint32_t old_lba = 0, old_size = 0;
    bool directory = false;
    uint64_t record = 0;
    if (!find_effective_file(reader, path, &old_lba, &old_size, &directory, &record) || directory) return 0;
    uint32_t base = s.base_sector_count;
    if (s.disc_extents.empty()) {
      base = reader.GetSectorCount();
      if (base == 0) return 0;
    }
    const uint32_t start = s.disc_extents.empty() ? base : virtual_disc_extents_end(s);
    const uint32_t sectors = uint32_t((size + kUser - 1) / kUser);
    if (uint64_t(start) + sectors > kVirtualDiscEnd) return 0;
    // The record's extent LBA and data length, both-endian.
    const uint64_t target = record + 2;
    size_t replaced = s.disc_file_patches.size();
    for (size_t i = 0; i < s.disc_file_patches.size(); ++i) {
      const RuntimeMods::DerivedDiscPatch &p = s.disc_file_patches[i];
      if (p.offset >= target + 16 || p.offset + p.bytes.size() <= target) continue;
      if (p.offset != target || p.bytes.size() != 16) return 0;
      replaced = i;
    }
    std::vector<uint8_t> built(size_t(sectors) * kExtentSectorSize, 0);
    for (uint32_t i = 0; i < sectors; ++i) {
      uint8_t *sector = built.data() + size_t(i) * kExtentSectorSize;
      sector[2] = sector[6] = 0x08;
      const uint64_t from = uint64_t(i) * kUser;
      std::memcpy(sector + 8, data + from, size_t(std::min<uint64_t>(kUser, size - from)));
      le_bytes::put32(sector + 2056, PS1::cd_sector_edc(sector, 2056));
    }
    RuntimeMods::DerivedDiscPatch patch;
    patch.offset = target;
    patch.bytes.resize(16);
    le_bytes::put32(patch.bytes.data(), start);
    le_bytes::be_put32(patch.bytes.data() + 4, start);
    le_bytes::put32(patch.bytes.data() + 8, uint32_t(size));
    le_bytes::be_put32(patch.bytes.data() + 12, uint32_t(size));
    s.disc_file_data.reserve(s.disc_file_data.size() + 1);
    s.disc_extents.reserve(s.disc_extents.size() + 1);
    s.disc_file_patches.reserve(s.disc_file_patches.size() + 1);
    // Nothing below throws.
    s.disc_file_data.push_back(std::move(built));
    s.disc_extents.push_back({start, sectors, s.disc_file_data.back().data()});
    if (replaced < s.disc_file_patches.size()) s.disc_file_patches[replaced] = std::move(patch);
    else s.disc_file_patches.push_back(std::move(patch));
    s.base_sector_count = base;
    *out_lba = start;
    return 1;
  } catch (...) {
    return 0;
  }
}

int psx_mod_read_disc_file(const char *path, uint8_t *buffer, uint64_t capacity, uint64_t *out_size) {
  using namespace KelvantorV4;
  if (out_size) *out_size = 0;
  if (!path || !path[0] || !out_size || (!buffer && capacity != 0)) return 0;
  try {
    PS1::ISOReader own;
    PS1::ISOReader *reader = mounted_reader(own);
    if (!reader) return 0;
    uint32_t lba = 0, size = 0;
    bool directory = false;
    if (!find_effective_file(*reader, path, &lba, &size, &directory) || directory || size == 0 || size > kDiscFileLimit)
      return 0;
    if (!buffer) {
      *out_size = size;
      return 1;
    }
    if (size > capacity) return 0;
    void (*progress)() = mod_runtime_progress_hook();
    const uint32_t sectors = uint32_t((uint64_t(size) + kUser - 1) / kUser);
    uint8_t sector[kUser];
    for (uint32_t i = 0; i < sectors; ++i) {
      if (progress && i % 1024 == 0) progress();
      const uint64_t at = uint64_t(lba) + i;
      const size_t take = size_t(std::min<uint64_t>(kUser, uint64_t(size) - uint64_t(i) * kUser));
      if (at > 0xFFFFFFFFull) return 0;
      if (take == kUser) {
        if (!read_effective_user_sector(*reader, uint32_t(at), buffer + size_t(i) * kUser)) return 0;
      } else {
        if (!read_effective_user_sector(*reader, uint32_t(at), sector)) return 0;
        std::memcpy(buffer + size_t(i) * kUser, sector, take);
      }
    }
    if (progress) progress();
    *out_size = size;
    return 1;
  } catch (...) {
    return 0;
  }
}

int psx_mod_disc_file_extent(const char *path, uint32_t *lba, uint32_t *size) {
  if (lba) *lba = 0;
  if (size) *size = 0;
  if (!path || !path[0] || !lba || !size) return 0;
  try {
    PS1::ISOReader own;
    uint32_t found_lba = 0, found_size = 0;
    if (!KelvantorV4::locate_mounted_file(path, own, &found_lba, &found_size)) return 0;
    *lba = found_lba;
    *size = found_size;
    return 1;
  } catch (...) {
    return 0;
  }
}

}  // extern "C"
