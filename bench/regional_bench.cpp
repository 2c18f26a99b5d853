// Regional identification: the test disc grown to 256 MiB (zero sectors after
// its file system), catalogued for this program, identified through the
// regional layer; the figure is the image size over the identification time
// (target: at least 300 MB/s).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/regional.h"
#include "core/hash.h"

int main() {
  namespace fs = std::filesystem;
  namespace rg = KelvantorV4::regional;
  const fs::path build = fs::read_symlink("/proc/self/exe").parent_path().parent_path();
  const fs::path source = build / "discs/app_slus";
  const fs::path tree = fs::temp_directory_path() / ("kv_regional_bench_" + std::to_string(::getpid()));
  fs::create_directories(tree);
  fs::path bin_src;
  for (const auto &e : fs::directory_iterator(source))
    if (e.path().extension() == ".bin") bin_src = e.path();
  if (bin_src.empty()) {
    std::printf("regional identification: the test disc app_slus is not built\n");
    return 1;
  }
  const fs::path bin = tree / "disc.bin";
  fs::copy_file(bin_src, bin);
  {
    std::ofstream out(bin, std::ios::binary | std::ios::app);
    const std::string block(2352 * 64, '\0');
    while (fs::file_size(bin) < (256u << 20)) out.write(block.data(), static_cast<std::streamsize>(block.size())), out.flush();
  }
  std::ofstream(tree / "disc.cue") << "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
  uint8_t d[32];
  psx_sha256_file(bin.c_str(), d);
  char hex[65];
  for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
  std::ofstream(tree / "backend") << "x";
  std::ofstream(tree / "regional-launch.toml")
      << "[[profile]]\nid = \"SLUS-12345\"\nsha256 = \"" << hex << "\"\nsize = " << fs::file_size(bin)
      << "\nbackend = \"backend\"\n";
  const std::string argv0 = (tree / "backend").string();
  rg::load(argv0.c_str());
  const double mb = static_cast<double>(fs::file_size(bin)) / 1e6;
  std::vector<double> rates;
  bool matched = true;
  for (int i = 0; i < 5; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    matched = matched && rg::identify((tree / "disc.cue").string(), true) != nullptr;
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    rates.push_back(mb / s);
  }
  fs::remove_all(tree);
  std::sort(rates.begin(), rates.end());
  std::printf("regional identification: median %.0f MB/s, worst %.0f MB/s over %zu runs of %.0f MB%s\n",
              rates[rates.size() / 2], rates.front(), rates.size(), mb, matched ? "" : " (the disc did not match)");
  std::printf("target: at least 300 MB/s\n");
  return matched ? 0 : 1;
}
