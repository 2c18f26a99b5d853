// Sequential iso_read_sector over a large raw image that sits in the page
// cache: the disc hot path (span lookup, one positional read, mod hooks, span
// timing). The console needs 150 sectors a second at single speed.
//
// Then sequential ReadRawSector over a CHD (chdman's default codecs) of a
// generated disc of a data track and a long audio track, against the rate of
// `chdman extractcd` on the same file and of the cue/bin it was made from.
//
// Usage: kelvantor_bench_cdrom_read [raw sectors] [CHD disc sectors (0: skip)]
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "bench_spawn.h"
#include "cdrom/disc_access.h"
#include "cdrom/iso_reader.h"

namespace {

namespace fs = std::filesystem;

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Full sequential pass of ReadRawSector; the sector rate, or 0 on a failure.
double raw_rate(const std::string& image, uint32_t* sectors) {
  PS1::ISOReader r;
  if (!r.Open(image)) return 0;
  *sectors = r.GetSectorCount();
  std::vector<uint8_t> buf(2352);
  uint64_t sum = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (uint32_t lba = 0; lba < *sectors; ++lba) {
    if (!r.ReadRawSector(lba, buf.data())) return 0;
    sum += buf[lba % 2352];
  }
  const double s = seconds_since(t0);
  return sum == 0xFFFFFFFFFFFFFFFFull ? 0 : *sectors / s;
}

// A data track of raw Mode 2 sectors with varied bytes, and an audio track of
// a tone with noise (about a quarter of the sectors each way round).
int chd_bench(uint32_t total) {
  const fs::path dir = fs::temp_directory_path() / ("kelvantor_chd_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const uint32_t data_sectors = total / 4, audio_sectors = total - data_sectors;
  {
    std::ofstream data(dir / "data.bin", std::ios::binary), audio(dir / "audio.bin", std::ios::binary);
    uint32_t x = 12345;
    std::vector<char> sector(2352);
    for (uint32_t lba = 0; lba < data_sectors; ++lba) {
      for (size_t i = 16; i < 2352; ++i) {
        x = x * 1103515245u + 12345u;
        sector[i] = char(i % 64 < 48 ? (lba + i / 64) : (x >> 24));
      }
      sector[0] = sector[11] = 0;
      for (int i = 1; i < 11; ++i) sector[size_t(i)] = char(0xFF);
      sector[12] = sector[13] = sector[14] = 0;
      sector[15] = 2;
      data.write(sector.data(), std::streamsize(sector.size()));
    }
    for (uint32_t s = 0; s < audio_sectors; ++s) {
      for (size_t f = 0; f < 588; ++f) {
        x = x * 1103515245u + 12345u;
        const double t = double(s * 588 + f) / 44100.0;
        const int16_t v = int16_t(8000.0 * __builtin_sin(t * 2 * 3.14159265 * 440.0) + int16_t(x >> 20) - 2048);
        for (int c = 0; c < 2; ++c) {
          sector[f * 4 + size_t(c) * 2] = char(v & 0xFF);
          sector[f * 4 + size_t(c) * 2 + 1] = char(v >> 8);
        }
      }
      audio.write(sector.data(), std::streamsize(sector.size()));
    }
    std::ofstream cue(dir / "disc.cue");
    cue << "FILE \"data.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
        << "FILE \"audio.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n";
    if (!data || !audio || !cue) {
      std::fprintf(stderr, "cannot write the CHD bench disc in %s\n", dir.c_str());
      fs::remove_all(dir);
      return 1;
    }
  }
  const std::string cue = (dir / "disc.cue").string(), chd = (dir / "disc.chd").string();
  std::printf("CHD bench disc: %u sectors (%.0f MB), %u data + %u audio\n", total, total * 2352.0 / 1e6,
              data_sectors, audio_sectors);
  std::fflush(stdout);
  if (!bench_run_quiet({"chdman", "createcd", "-i", cue, "-o", chd})) {
    std::fprintf(stderr, "chdman createcd failed\n");
    fs::remove_all(dir);
    return 1;
  }
  int rc = 0;
  uint32_t n = 0;
  const double bin = raw_rate(cue, &n);
  std::printf("cue/bin ReadRawSector: %.0f sectors/s\n", bin);
  double chd_rate = 0;
  for (int pass = 0; pass < 2; ++pass) {  // the first pass warms the page cache
    chd_rate = raw_rate(chd, &n);
    std::printf("CHD ReadRawSector pass %d: %u sectors at %.0f sectors/s (%.1f MB/s)\n", pass, n, chd_rate,
                chd_rate * 2352 / 1e6);
  }
  const auto t0 = std::chrono::steady_clock::now();
  const bool extracted = bench_run_quiet({"chdman", "extractcd", "-f", "-i", chd, "-o", (dir / "out.cue").string(),
                                      "-ob", (dir / "out.bin").string()});
  const double extract = extracted ? total / seconds_since(t0) : 0;
  std::printf("chdman extractcd: %.0f sectors/s\n", extract);
  if (chd_rate == 0 || bin == 0 || !extracted) {
    rc = 1;
  } else {
    std::printf("CHD reader / chdman extractcd = %.2f (target at least 0.6)\n", chd_rate / extract);
  }
  fs::remove_all(dir);
  return rc;
}

}  // namespace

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
  if (sum == 0) return 1;
  const uint32_t chd_sectors = argc > 2 ? uint32_t(std::strtoul(argv[2], nullptr, 10)) : 100000u;
  return chd_sectors == 0 ? 0 : chd_bench(chd_sectors);
}
