// Save-state and rewind costs on a machine with varied RAM and VRAM: a rewind
// capture (raw snapshot into the ring plus its thumbnail) as a share of a
// 16.7 ms frame, at interval 1 and amortised at interval 15; a slot save to
// disk with its thumbnail; the host's reset after a load (no renderer is up,
// so no VRAM restage); and the resident memory of a full depth-200 history
// beside depth x snapshot size.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_machine.h"
#include "core/cpu_state.h"
#include "net/snap_ring.h"
#include "state/boot_state.h"
#include "state/savestate.h"

namespace {

constexpr double kFrameMs = 1000.0 / 60.0;

long rss_kib() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

}  // namespace

int main() {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("kv_savestate_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  bench_machine_init_varied();
  CPUState cpu{};
  cpu.pc = 0x80010000u;
  const uint32_t sum = memory_get_bios_checksum();
  std::vector<uint32_t> thumb(SAVESTATE_THUMB_W * SAVESTATE_THUMB_H);

  rbe_snap_ring *ring = rbe_snap_ring_create(50);
  uint32_t tick = 0;
  // The ring's first pass gives every slot its buffer; the figures are the
  // steady state once it is full.
  const auto fill_start = std::chrono::steady_clock::now();
  for (int i = 0; i < 50; ++i) psx_capture_ring_save(ring, tick++, &cpu, sum, 0x80010000u);
  const double fill_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - fill_start).count() / 50.0;
  std::printf("first pass through the ring: %.3f ms per capture\n", fill_ms);
  const double capture = bench_median_ms(60, [&] {
    psx_capture_ring_save(ring, tick++, &cpu, sum, 0x80010000u);
    savestate_render_thumb(thumb.data());
  });
  const double ring_only = bench_median_ms(30, [&] { psx_capture_ring_save(ring, tick++, &cpu, sum, 0x80010000u); });
  const double thumb_only = bench_median_ms(30, [&] { savestate_render_thumb(thumb.data()); });
  rbe_snap_ring_destroy(ring);
  std::printf("  of which the raw snapshot into the ring %.3f ms, the thumbnail %.3f ms\n", ring_only, thumb_only);
  const double share1 = 100.0 * capture / kFrameMs, share15 = share1 / 15.0;
  std::printf("rewind capture with thumbnail   %8.3f ms  %5.2f%% of a frame at interval 1 (target <= 10%%: %s), "
              "%5.2f%% amortised at interval 15 (target <= 1%%: %s)\n",
              capture, share1, share1 <= 10.0 ? "met" : "NOT met", share15, share15 <= 1.0 ? "met" : "NOT met");

  savestate_configure(dir.c_str(), sum, 0x80010000u, "openbios", 0);
  char path[SAVESTATE_PATH_MAX];
  savestate_slot_path(3, path, sizeof path);
  const double save = bench_median_ms(10, [&] {
    boot_state_save(&cpu, sum, 0x80010000u, path);
    savestate_capture_thumb(3);
  });
  std::printf("slot save to disk with thumbnail %8.3f ms  (target <= 60 ms: %s)\n", save,
              save <= 60.0 ? "met" : "NOT met");

  const double reset = bench_median_ms(200, [] { psx_frontend_on_savestate_loaded(); });
  std::printf("host reset after a load          %8.4f ms  (target <= 1 ms: %s)\n", reset,
              reset <= 1.0 ? "met" : "NOT met");

  const long before = rss_kib();
  rbe_snap_ring *deep = rbe_snap_ring_create(200);
  std::vector<uint32_t> thumbs(size_t(200) * (1 + SAVESTATE_THUMB_W * SAVESTATE_THUMB_H), 1u);
  uint8_t *data = nullptr;
  size_t size = 0;
  boot_state_save_buffer_raw(&cpu, sum, 0x80010000u, &data, &size);
  std::free(data);
  for (uint32_t t = 0; t < 200; ++t) psx_capture_ring_save(deep, t, &cpu, sum, 0x80010000u);
  const long after = rss_kib();
  std::printf("depth 200 history: resident +%ld KiB; depth x snapshot = %zu KiB (+ %zu KiB of thumbnails)\n",
              after - before, size * 200 / 1024, thumbs.size() * 4 / 1024);
  rbe_snap_ring_destroy(deep);
  std::filesystem::remove_all(dir);
  return 0;
}
