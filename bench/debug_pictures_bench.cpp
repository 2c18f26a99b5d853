// Debug server picture figures: the PNG writer, one display-ring capture,
// GPU timeline notes, and screenshot_file round trips of a 320x240 display
// through the real program (the still-picture test disc). Run from the build
// tree: kelvantor_bench_debug_pictures [build dir].
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_spawn.h"
#include "debug/debug_server.h"
#include "debug/gpu_timeline.h"
#include "debug/picture_rings.h"
#include "gpu/gpu.h"
#include "host/png_write.h"
#include "../tests/debug/debug_client.h"
#include "../tests/debug/debug_process.h"

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;
using kelvantor::debugtest::debug_send;
using kelvantor::debugtest::LiveProcess;

namespace {

double seconds_since(clock_type::time_point t0) {
  return std::chrono::duration<double>(clock_type::now() - t0).count();
}

}  // namespace

int main(int argc, char **argv) {
  const fs::path build = fs::absolute(
      argc > 1 ? fs::path(argv[1]) : fs::canonical("/proc/self/exe").parent_path().parent_path());

  // The PNG writer on a 640x480 picture, streamed to a file.
  std::vector<uint8_t> rgb(640 * 480 * 3);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 7);
  const fs::path png_path = fs::temp_directory_path() / ("kv_pictures_bench_" + std::to_string(::getpid()) + ".png");
  std::FILE *png_file = std::fopen(png_path.c_str(), "wb");
  constexpr int kPngs = 200;
  auto t0 = clock_type::now();
  for (int i = 0; i < kPngs && png_file; ++i) {
    std::rewind(png_file);
    if (!png_write_rgb(png_file, rgb.data(), 640, 480, 640 * 3)) break;
  }
  const double png_s = seconds_since(t0) / kPngs;
  if (png_file) std::fclose(png_file);
  std::printf("PNG writer, 640x480: %.2f ms each, %.0f MB/s of RGB (target < 6 ms, >= 150 MB/s) [%ju bytes]\n",
              png_s * 1000, rgb.size() / png_s / 1e6, static_cast<uintmax_t>(fs::file_size(png_path)));
  fs::remove(png_path);

  // One display-ring capture (1 MiB of VRAM and the geometry).
  gpu_set_power_on_video_mode(0);
  gpu_init();
  gpu_write_gp1(0x08000001u);
  gpu_write_gp1(0x07000000u | 16u | 256u << 10);
  gpu_write_gp1(0x03000000u);
  disp_ring_capture(0);  // allocates the store
  constexpr int kCaptures = 2000;
  t0 = clock_type::now();
  for (int i = 1; i <= kCaptures; ++i) disp_ring_capture(uint64_t(i));
  std::printf("display-ring capture: %.3f ms each (target <= 0.3 ms)\n", seconds_since(t0) * 1000 / kCaptures);

  // Timeline notes.
  constexpr int kNotes = 50000000;
  t0 = clock_type::now();
  for (int i = 0; i < kNotes; ++i) gpu_timeline_note(9, static_cast<uint32_t>(i), 0);
  std::printf("gpu_timeline_note: %.1f M/s (target >= 50 M/s)\n", kNotes / seconds_since(t0) / 1e6);

  // screenshot_file round trips against the real program.
  const fs::path disc = build / "discs/picture_static/picture_static.cue";
  if (!fs::exists(disc)) {
    std::printf("build the test discs first (ninja test_debug): %s is missing\n", disc.c_str());
    return 1;
  }
  // Removed on every way out, after the program has ended.
  const BenchWorkFolder folder("kv_pictures_bench_");
  const fs::path &work = folder.path;
  int status = 0;
  {
    LiveProcess run(bench_program_in(build / "kelvantor", work, {"bios"}),
                    {"--headless", "--bios", (build / "bios/openbios.bin").string(), "--disc", disc.string(),
                     "--memcard-dir", work.string(), "--debug-port", "0"},
                    work.string(), {{"PSX_EXIT_AFTER_MS", "120000"}});
    if (!run.wait_out("LISTENING on 127.0.0.1:", 30000)) {
      std::printf("the program did not start its debug server\n");
      return 1;
    }
    const std::string out = run.out();
    const int port = std::atoi(out.c_str() + out.find("127.0.0.1:") + 10);
    // The shot goes under "screenshots/" beside the program (its link in the
    // work folder).
    const std::string shot = "kv_pictures_bench_" + std::to_string(::getpid()) + ".png";
    const std::string request = "{\"cmd\":\"screenshot_file\",\"id\":1,\"path\":\"" + shot + "\"}\n";
    // Wait for the program's display, then time the round trips.
    for (int i = 0; i < 100000 && debug_send(port, request).find("\"width\":320") == std::string::npos; ++i) {
    }
    int n = 0;
    t0 = clock_type::now();
    while (seconds_since(t0) < 3.0) {
      if (debug_send(port, request).find("\"width\":320,\"height\":240") == std::string::npos) break;
      ++n;
    }
    std::printf("screenshot_file round trips, 320x240: %.0f/s (target >= 50/s)\n", n / seconds_since(t0));
    debug_send(port, "quit\n");
    status = run.wait_exit(30000);
  }
  return status;
}
