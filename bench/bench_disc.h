// A synthetic PS1 data disc for the benchmarks: raw Mode 2 sectors with an
// ISO 9660 volume whose SYSTEM.CNF boots SLUS_999.99, then varied filler.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

inline void put_both32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = p[7 - i] = uint8_t(v >> (8 * i));
}

// A raw Mode 2 sector around 2048 bytes of user data.
inline void raw_sector(uint32_t lba, const uint8_t *user, uint8_t *out) {
  std::memset(out, 0, 2352);
  std::memset(out + 1, 0xFF, 10);
  const uint32_t a = lba + 150;
  auto bcd = [](uint32_t v) { return uint8_t((v / 10) << 4 | (v % 10)); };
  out[12] = bcd(a / 4500), out[13] = bcd(a / 75 % 60), out[14] = bcd(a % 75), out[15] = 2;
  out[18] = out[22] = 0x08;
  std::memcpy(out + 24, user, 2048);
}

// A data track of `sectors` raw sectors: a volume descriptor, a root folder
// with SYSTEM.CNF, then varied filler. With `big_sectors`, the root also
// lists BIG.BIN: that many filler sectors from LBA 20.
inline bool write_disc(const std::filesystem::path &bin, uint32_t sectors, uint32_t big_sectors = 0) {
  std::ofstream out(bin, std::ios::binary | std::ios::trunc);
  std::vector<uint8_t> user(2048), raw(2352);
  const std::string cnf = "BOOT = cdrom:\\SLUS_999.99;1\r\n";
  for (uint32_t lba = 0; lba < sectors && out; ++lba) {
    std::fill(user.begin(), user.end(), uint8_t(0));
    if (lba == 16) {
      user[0] = 1, std::memcpy(&user[1], "CD001", 5), user[6] = 1;
      std::memcpy(&user[40], "KV_BENCH", 8);
      put_both32(&user[80], sectors);
      user[156] = 34, put_both32(&user[158], 18), put_both32(&user[166], 2048), user[181] = 2, user[188] = 1;
    } else if (lba == 18) {
      size_t at = 0;
      auto rec = [&](const std::string &id, uint32_t l, uint32_t size, bool dir) {
        const size_t len = (33 + id.size() + 1) & ~size_t(1);
        user[at] = uint8_t(len);
        put_both32(&user[at + 2], l);
        put_both32(&user[at + 10], size);
        user[at + 25] = dir ? 2 : 0;
        user[at + 32] = uint8_t(id.size());
        std::memcpy(&user[at + 33], id.data(), id.size());
        at += len;
      };
      rec(std::string(1, '\0'), 18, 2048, true);
      rec(std::string(1, '\1'), 18, 2048, true);
      if (big_sectors) rec("BIG.BIN;1", 20, big_sectors * 2048, false);
      rec("SYSTEM.CNF;1", 19, uint32_t(cnf.size()), false);
    } else if (lba == 19) {
      std::memcpy(user.data(), cnf.data(), cnf.size());
    } else if (lba > 19) {
      for (size_t i = 0; i < 2048; i += 4) std::memcpy(&user[i], &lba, 4);
    }
    raw_sector(lba, user.data(), raw.data());
    out.write(reinterpret_cast<const char *>(raw.data()), 2352);
  }
  return bool(out);
}
