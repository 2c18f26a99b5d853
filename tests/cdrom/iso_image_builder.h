// Small ISO 9660 images built in memory for the disc-identification tests:
// a primary volume descriptor, a root directory (as many sectors as its
// records need, or records placed by hand) and files, written as cooked
// 2048-byte sectors or wrapped into raw Mode 2 Form 1 sectors.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kelvantor::isotest {

inline constexpr uint32_t kCooked = 2048;
inline constexpr uint32_t kRaw = 2352;

struct File {
  std::string name;  // "NAME.EXT" or "DIR/NAME.EXT" (one folder level)
  std::string data;
};

inline void put_both32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    p[i] = uint8_t(v >> (8 * i));
    p[7 - i] = uint8_t(v >> (8 * i));
  }
}

inline std::vector<uint8_t> dir_record(const std::string &id, uint32_t lba, uint32_t size, bool dir) {
  size_t len = 33 + id.size();
  if (len % 2) ++len;
  std::vector<uint8_t> r(len, 0);
  r[0] = uint8_t(len);
  put_both32(r.data() + 2, lba);
  put_both32(r.data() + 10, size);
  r[25] = dir ? 2 : 0;
  r[32] = uint8_t(id.size());
  std::memcpy(r.data() + 33, id.data(), id.size());
  return r;
}

// A cooked image: sectors 0..15 zero, 16 the PVD, 17 the terminator, then
// the root directory, a folder directory, then the files, then `fill` zero
// sectors.
class IsoImage {
 public:
  explicit IsoImage(std::string volume = "KV_TEST") : volume_(std::move(volume)) {}
  void add(const std::string &name, const std::string &data) { files_.push_back({name, data}); }
  uint32_t fill = 0;

  std::vector<uint8_t> cooked() const {
    // Lay out: root at 18, sub-folders after it, then files.
    std::vector<std::string> folders;
    for (const File &f : files_) {
      const size_t slash = f.name.find('/');
      if (slash != std::string::npos) {
        const std::string d = f.name.substr(0, slash);
        if (std::find(folders.begin(), folders.end(), d) == folders.end()) folders.push_back(d);
      }
    }
    auto records_of = [&](const std::string &folder, const std::vector<uint32_t> &file_lba,
                          const std::vector<uint32_t> &folder_lba, const std::vector<uint32_t> &folder_size) {
      std::vector<std::vector<uint8_t>> recs;
      recs.push_back(dir_record(std::string(1, '\0'), 0, 0, true));
      recs.push_back(dir_record(std::string(1, '\1'), 0, 0, true));
      if (folder.empty())
        for (size_t i = 0; i < folders.size(); ++i)
          recs.push_back(dir_record(folders[i], folder_lba.empty() ? 0 : folder_lba[i],
                                    folder_size.empty() ? 0 : folder_size[i], true));
      for (size_t i = 0; i < files_.size(); ++i) {
        const size_t slash = files_[i].name.find('/');
        const std::string dir = slash == std::string::npos ? "" : files_[i].name.substr(0, slash);
        const std::string base = slash == std::string::npos ? files_[i].name : files_[i].name.substr(slash + 1);
        if (dir != folder) continue;
        recs.push_back(dir_record(base + ";1", file_lba.empty() ? 0 : file_lba[i], uint32_t(files_[i].data.size()),
                                  false));
      }
      return recs;
    };
    auto pack = [](const std::vector<std::vector<uint8_t>> &recs) {
      std::vector<uint8_t> out;
      std::vector<uint8_t> sector;
      for (const auto &r : recs) {
        if (sector.size() + r.size() > kCooked) {
          sector.resize(kCooked, 0);
          out.insert(out.end(), sector.begin(), sector.end());
          sector.clear();
        }
        sector.insert(sector.end(), r.begin(), r.end());
      }
      sector.resize(kCooked, 0);
      out.insert(out.end(), sector.begin(), sector.end());
      return out;
    };
    // Sizes first (record lengths do not depend on the LBAs).
    std::vector<uint32_t> folder_size;
    for (const std::string &d : folders) folder_size.push_back(uint32_t(pack(records_of(d, {}, {}, {})).size()));
    const uint32_t root_size = uint32_t(pack(records_of("", {}, {}, folder_size)).size());
    uint32_t lba = 18 + root_size / kCooked;
    std::vector<uint32_t> folder_lba;
    for (uint32_t s : folder_size) {
      folder_lba.push_back(lba);
      lba += s / kCooked;
    }
    std::vector<uint32_t> file_lba;
    for (const File &f : files_) {
      file_lba.push_back(lba);
      lba += uint32_t((f.data.size() + kCooked - 1) / kCooked);
    }
    const uint32_t total = lba + fill;
    std::vector<uint8_t> img(size_t(total) * kCooked, 0);
    uint8_t *pvd = img.data() + 16 * kCooked;
    pvd[0] = 1;
    std::memcpy(pvd + 1, "CD001", 5);
    pvd[6] = 1;
    std::memset(pvd + 40, ' ', 32);
    std::memcpy(pvd + 40, volume_.data(), std::min<size_t>(32, volume_.size()));
    put_both32(pvd + 80, total);
    const auto root_rec = dir_record(std::string(1, '\0'), 18, root_size, true);
    std::memcpy(pvd + 156, root_rec.data(), 34);
    uint8_t *term = img.data() + 17 * kCooked;
    term[0] = 255;
    std::memcpy(term + 1, "CD001", 5);
    term[6] = 1;
    const auto root = pack(records_of("", file_lba, folder_lba, folder_size));
    std::memcpy(img.data() + 18 * kCooked, root.data(), root.size());
    for (size_t i = 0; i < folders.size(); ++i) {
      const auto d = pack(records_of(folders[i], file_lba, {}, {}));
      std::memcpy(img.data() + size_t(folder_lba[i]) * kCooked, d.data(), d.size());
    }
    for (size_t i = 0; i < files_.size(); ++i)
      std::memcpy(img.data() + size_t(file_lba[i]) * kCooked, files_[i].data.data(), files_[i].data.size());
    return img;
  }

 private:
  std::string volume_;
  std::vector<File> files_;
};

// Raw Mode 2 Form 1 sectors around cooked ones (no EDC/ECC: nothing here
// checks them).
inline std::vector<uint8_t> to_raw(const std::vector<uint8_t> &cooked) {
  const size_t n = cooked.size() / kCooked;
  std::vector<uint8_t> raw(n * kRaw, 0);
  for (size_t i = 0; i < n; ++i) {
    uint8_t *s = raw.data() + i * kRaw;
    s[0] = 0;
    std::memset(s + 1, 0xFF, 10);
    s[11] = 0;
    const uint32_t a = uint32_t(i) + 150;
    auto bcd = [](uint32_t v) { return uint8_t((v / 10) << 4 | (v % 10)); };
    s[12] = bcd(a / 4500);
    s[13] = bcd(a / 75 % 60);
    s[14] = bcd(a % 75);
    s[15] = 2;
    s[18] = s[22] = 0x08;
    std::memcpy(s + 24, cooked.data() + i * kCooked, kCooked);
  }
  return raw;
}

inline std::string write_bytes(const std::filesystem::path &p, const std::vector<uint8_t> &b) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
  return p.string();
}

}  // namespace kelvantor::isotest
