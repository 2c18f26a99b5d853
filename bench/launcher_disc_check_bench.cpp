// The launcher's disc check (the PS1 bridge's ae_disc_verify) as the launcher
// thread runs it, on a page-cached cue/bin and its CHD. Targets: with an
// expected image CRC-32, at least 1 GB/s over the bin; without one, under
// 50 ms for the bin and for the CHD.
//
// Usage: kelvantor_bench_launcher_disc_check [image MB (default 700)] [0: skip the CHD]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/launcher_bridge.h"
#include "bench_disc.h"
#include "bench_spawn.h"

namespace {

namespace fs = std::filesystem;

// The best of five checks in milliseconds; negative when the check fails.
double check_ms(const std::string &path, int want_verdict) {
  TarvicLauncherCDiscVerify v{};
  ae_disc_verify(path.c_str(), &v);  // page cache
  double best = 1e12;
  for (int i = 0; i < 5; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    const int ok = ae_disc_verify(path.c_str(), &v);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (!ok || v.verdict != want_verdict) return -1;
    best = std::min(best, ms);
  }
  return best;
}

}  // namespace

int main(int argc, char **argv) {
  const uint64_t mb = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 700;
  const bool chd = argc > 2 ? std::atoi(argv[2]) != 0 : true;
  const uint32_t sectors = uint32_t(mb * 1024 * 1024 / 2352);
  const fs::path dir = fs::temp_directory_path() / ("kv_bench_launcher_disc_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path bin = dir / "bench.bin", cue = dir / "bench.cue", chd_path = dir / "bench.chd";
  std::ofstream(cue) << "FILE \"bench.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
  int status = 0;
  if (!write_disc(bin, sectors)) {
    std::fprintf(stderr, "cannot write %s\n", bin.c_str());
    status = 1;
  } else {
    const double bytes = double(sectors) * 2352;
    g_lnch_has_crc = false;
    const double plain = check_ms(cue.string(), 1);
    std::printf("disc check cue/bin without CRC (%.0f MB): %.2f ms (target < 50)\n", bytes / 1e6, plain);
    // A CRC that cannot match: the whole image is read and the check warns.
    g_lnch_has_crc = true;
    g_lnch_expected_crc = 0x01234567u;
    const double with_crc = check_ms(cue.string(), 2);
    std::printf("disc check cue/bin with CRC: %.1f ms, %.0f MB/s (target >= 1000)\n", with_crc,
                with_crc > 0 ? bytes / 1e6 / (with_crc / 1000.0) : 0.0);
    g_lnch_has_crc = false;
    if (plain < 0 || with_crc < 0) status = 1;
    if (chd) {
      if (bench_run_quiet({"chdman", "createcd", "-f", "-i", cue.string(), "-o", chd_path.string()})) {
        const double chd_ms = check_ms(chd_path.string(), 1);
        std::printf("disc check CHD without CRC: %.2f ms (target < 50)\n", chd_ms);
        if (chd_ms < 0) status = 1;
      } else {
        std::printf("disc check CHD: skipped (chdman failed)\n");
      }
    }
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return status;
}
