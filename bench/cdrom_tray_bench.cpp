// Disc changes through the roster: cdrom_disc_select on page-cached cue/bin
// images, the open included (it runs on the emulation thread at a safe
// point; target under 2 ms), and the idle device service while the lid is
// open and waiting to close (the 50 ns of the idle advance still holds).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "cdrom/cdrom.h"
#include "core/cycles.h"

namespace fs = std::filesystem;

int main(int argc, char **argv) {
  const int selects = argc > 1 ? std::atoi(argv[1]) : 2000;
  const fs::path dir = fs::temp_directory_path() / ("kelvantor_tray_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::vector<std::string> cues;
  for (int d = 1; d <= 2; ++d) {
    const std::string bin = "disc" + std::to_string(d) + ".bin";
    std::ofstream out(dir / bin, std::ios::binary);
    std::vector<char> sector(2352, char(d));
    sector[0] = sector[11] = 0;
    for (int i = 1; i < 11; ++i) sector[size_t(i)] = char(0xFF);
    sector[15] = 2;
    for (int s = 0; s < 20000; ++s) out.write(sector.data(), std::streamsize(sector.size()));
    std::ofstream cue(dir / ("disc" + std::to_string(d) + ".cue"));
    cue << "FILE \"" << bin << "\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    cues.push_back((dir / ("disc" + std::to_string(d) + ".cue")).string());
  }
  cdrom_init(cues[0].c_str());
  const char *list[] = {cues[0].c_str(), cues[1].c_str()};
  cdrom_disc_roster_set(list, 2, 1);
  int ok = 0;
  for (int pass = 0; pass < 3; ++pass) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < selects; ++i) ok += cdrom_disc_select(2 - (i & 1));
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    std::printf("pass %d: cdrom_disc_select %.4f ms each (%d selects)\n", pass, ms / selects, selects);
  }
  // The lid is open and closes two seconds after the last select.
  const uint64_t n = 20000000;
  const auto t0 = std::chrono::steady_clock::now();
  for (uint64_t i = 0; i < n; ++i) {
    psx_cycle_count += 1;
    cdrom_advance(1);
  }
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / n;
  std::printf("idle advance with the lid open: %.2f ns\n", ns);
  cdrom_disc_roster_set(nullptr, 0, 0);
  cdrom_init("");
  fs::remove_all(dir);
  return ok == 3 * selects ? 0 : 1;
}
