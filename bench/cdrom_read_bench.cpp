// Sequential iso_read_sector over a large raw image that sits in the page
// cache: the disc hot path (span lookup, one positional read, mod hooks, span
// timing). The console needs 150 sectors a second at single speed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "cdrom/disc_access.h"

int main(int argc, char** argv) {
  const uint32_t sectors = argc > 1 ? uint32_t(std::strtoul(argv[1], nullptr, 10)) : 60000u;
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("kelvantor_bench_" + std::to_string(::getpid()) + ".bin");
  {
    std::vector<char> sector(2352, '\x5A');
    sector[0] = sector[11] = 0;
    for (int i = 1; i < 11; ++i) sector[size_t(i)] = char(0xFF);
    sector[15] = 2;
    std::ofstream out(path, std::ios::binary);
    for (uint32_t i = 0; i < sectors; ++i) out.write(sector.data(), std::streamsize(sector.size()));
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
  }
  IsoHandle h = iso_open(path.c_str());
  if (h == nullptr) {
    std::fprintf(stderr, "cannot mount %s\n", path.c_str());
    std::filesystem::remove(path);
    return 1;
  }
  std::vector<uint8_t> buf(2048);
  uint64_t sum = 0;
  for (int pass = 0; pass < 3; ++pass) {  // the first pass warms the page cache
    const auto t0 = std::chrono::steady_clock::now();
    uint32_t ok = 0;
    for (uint32_t lba = 0; lba < sectors; ++lba) {
      ok += uint32_t(iso_read_sector(h, lba, buf.data(), buf.size()));
      sum += buf[100];
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("pass %d: %u of %u sectors in %.3f s: %.0f sectors/s (%.1f MB/s of raw image)\n", pass, ok, sectors, s,
                sectors / s, sectors * 2352.0 / s / 1e6);
  }
  iso_close(h);
  std::filesystem::remove(path);
  return sum == 0 ? 1 : 0;
}
