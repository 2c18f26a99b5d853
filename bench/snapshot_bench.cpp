// Whole-machine snapshot costs on a machine with 2 MiB of RAM (zero BIOS,
// devices at power-on, RAM and VRAM filled with varied data so that zlib
// has real work): a raw capture into a reused buffer with VRAM dirty
// tracking, a compressed file save, a file load with inflate and a raw
// buffer load. Each figure is also given as a share of a 16.7 ms frame.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_machine.h"
#include "core/cpu_state.h"
#include "core/cycles.h"
#include "core/memory.h"
#include "gpu/gpu.h"
#include "gpu/vram_dirty.h"
#include "state/boot_state.h"

namespace {

constexpr double kFrameMs = 1000.0 / 60.0;

void report(const char *what, double ms, double target) {
  std::printf("%-44s %8.3f ms  (%5.1f%% of a frame; target <= %g ms: %s)\n", what, ms, 100.0 * ms / kFrameMs, target,
              ms <= target ? "met" : "NOT met");
}

}  // namespace

int main() {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("kv_snapshot_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  bench_machine_init_varied();
  CPUState cpu{};
  cpu.pc = 0x80010000u;
  const uint32_t sum = memory_get_bios_checksum();
  const std::string path = (dir / "slot.bxsp").string();

  gpu_vram_dirty_set_tracking(1);
  uint8_t *buffer = nullptr;
  size_t capacity = 0, size = 0;
  boot_state_capture_raw(&cpu, sum, 0, &buffer, &capacity, &size);  // first capture: full mirror copy
  const double capture = bench_median_ms(50, [&] {
    gpu_vram_dirty_mark_rows(100, 8);  // a frame's worth of drawing
    boot_state_capture_raw(&cpu, sum, 0, &buffer, &capacity, &size);
  });
  gpu_vram_dirty_set_tracking(0);
  const double save = bench_median_ms(10, [&] { boot_state_save(&cpu, sum, 0, path.c_str()); });
  std::fprintf(stderr, "(the loads below print their timing lines here)\n");
  const double load = bench_median_ms(10, [&] { boot_state_load(path.c_str(), sum, 0, &cpu); });
  const double raw_load = bench_median_ms(10, [&] { boot_state_load_buffer_quiet(buffer, size, sum, 0, &cpu); });

  std::printf("snapshot: %zu bytes raw, %ju bytes compressed file\n", size,
              static_cast<uintmax_t>(std::filesystem::file_size(path)));
  report("raw capture, reused buffer, dirty tracking", capture, 1.0);
  report("compressed file save", save, 50.0);
  report("file load with inflate", load, 20.0);
  report("raw buffer load", raw_load, 2.0);
  std::free(buffer);
  std::filesystem::remove_all(dir);
  return 0;
}
