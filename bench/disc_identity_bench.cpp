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


#include "bench_disc.h"
#include "bench_spawn.h"
#include "cdrom/disc_identity.h"
#include "cdrom/disc_launch.h"

namespace {

namespace fs = std::filesystem;

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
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
