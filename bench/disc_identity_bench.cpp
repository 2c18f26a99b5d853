// Disc identification before boot, without the CRC, on a large cue/bin that
// sits in the page cache and on its CHD (made with chdman), and the content
// digest of the bin. Targets: identification under 50 ms each, the digest at
// least 300 MB/s.
//
// Usage: kelvantor_bench_disc_identity [image MB (default 650)] [0: skip the CHD]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>


#include "bench_spawn.h"
#include "cdrom/disc_identity.h"
#include "cdrom/disc_launch.h"

namespace {

namespace fs = std::filesystem;

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void put_both32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = p[7 - i] = uint8_t(v >> (8 * i));
}

// A raw Mode 2 sector around 2048 bytes of user data.
void raw_sector(uint32_t lba, const uint8_t *user, uint8_t *out) {
  std::memset(out, 0, 2352);
  std::memset(out + 1, 0xFF, 10);
  const uint32_t a = lba + 150;
  auto bcd = [](uint32_t v) { return uint8_t((v / 10) << 4 | (v % 10)); };
  out[12] = bcd(a / 4500), out[13] = bcd(a / 75 % 60), out[14] = bcd(a % 75), out[15] = 2;
  out[18] = out[22] = 0x08;
  std::memcpy(out + 24, user, 2048);
}

// A data track of `sectors` raw sectors: a volume descriptor, a root folder
// with SYSTEM.CNF, then varied filler.
bool write_disc(const fs::path &bin, uint32_t sectors) {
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

// The best of five identifications, in milliseconds; negative on a failure.
double identify_ms(const std::string &path) {
  KelvantorV4::identify_disc(path);  // warms the page cache
  double best = 1e9;
  for (int i = 0; i < 5; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    const KelvantorV4::DiscIdentity id = KelvantorV4::identify_disc(path);
    const double ms = ms_since(t0);
    if (!id.toc_opened || id.boot_serial != "SLUS-99999") return -1;
    best = std::min(best, ms);
  }
  return best;
}

}  // namespace

int main(int argc, char **argv) {
  const uint64_t mb = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 650;
  const bool chd = argc > 2 ? std::atoi(argv[2]) != 0 : true;
  const uint32_t sectors = uint32_t(mb * 1024 * 1024 / 2352);
  const fs::path dir = fs::temp_directory_path() / ("kv_bench_identity_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  int status = 0;
  const fs::path bin = dir / "bench.bin", cue = dir / "bench.cue", chd_path = dir / "bench.chd";
  std::ofstream(cue) << "FILE \"bench.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
  if (!write_disc(bin, sectors)) {
    std::fprintf(stderr, "cannot write %s\n", bin.c_str());
    status = 1;
  } else {
    const double cue_ms = identify_ms(cue.string());
    std::printf("identify_disc cue/bin (%u sectors, %.0f MB): %.2f ms (target < 50)\n", sectors,
                double(sectors) * 2352 / 1e6, cue_ms);
    std::string digest, error;
    KelvantorV4::disc_content_sha256(cue.string(), &digest, &error);  // page cache
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = KelvantorV4::disc_content_sha256(cue.string(), &digest, &error);
    const double s = ms_since(t0) / 1000.0;
    std::printf("disc_content_sha256 bin: %.0f MB/s (target >= 300)%s\n", double(sectors) * 2352 / 1e6 / s,
                ok ? "" : " FAILED");
    if (cue_ms < 0 || !ok) status = 1;
    if (chd) {
      if (bench_run_quiet({"chdman", "createcd", "-f", "-i", cue.string(), "-o", chd_path.string()})) {
        const double chd_ms = identify_ms(chd_path.string());
        std::printf("identify_disc CHD: %.2f ms (target < 50)\n", chd_ms);
        if (chd_ms < 0) status = 1;
      } else {
        std::printf("identify_disc CHD: skipped (chdman failed)\n");
      }
    }
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return status;
}
