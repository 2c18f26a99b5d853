// Replays: the recording cost of one frame (the 2 MiB RAM copy, the sample,
// and a state digest every 60th frame) as a share of a 16.7 ms frame (target
// 5 %), the hashing at the end of a playback (SHA-256 of 2 MiB and 512 page
// hashes; target 10 ms), and one state digest set (core, av, aux, ext;
// target 2 ms), on a machine with varied RAM and VRAM.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/bench_machine.h"
#include "core/cpu_state.h"
#include "host/replay_host.h"
#include "state/input_route.h"
#include "state/replay_session.h"
#include "state/savestate.h"

int main() {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("kv_bench_replay_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  bench_machine_init_varied();
  static CPUState cpu{};
  savestate_configure(dir.c_str(), 0x1234u, 0x80010000u, "bench", 0);
  const std::string disc = (dir / "disc.bin").string(), bios = (dir / "bios.bin").string();
  std::ofstream(disc, std::ios::binary) << std::string(1 << 20, 'D');
  std::ofstream(bios, std::ios::binary) << std::string(512 << 10, 'B');
  replay_host_session_boot(&cpu, bios.c_str(), "SLUS_000.01", disc.c_str(), "Bench");
  KelvantorV4::replay_host_test::set_vblank(0);

  const std::string path = (dir / "bench.psxrpl").string();
  if (!replay_session_record_power_on(path.c_str())) {
    std::printf("replay bench: the recording did not start\n");
    return 1;
  }
  const uint8_t sticks[4] = {0x80, 0x80, 0x80, 0x80};
  constexpr int kFrames = 1200;
  uint16_t out = 0;
  uint8_t out_sticks[4];
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kFrames; ++i) replay_session_boundary(uint16_t(0xFFFF ^ ((i / 30) & 1)), sticks, &out, out_sticks);
  const double per_frame =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / kFrames;
  replay_session_toggle_record();
  replay_session_boundary(0xFFFF, sticks, &out, out_sticks);
  std::printf("recording: %.3f ms per frame = %.2f %% of 16.7 ms (target 5 %%)\n", per_frame, per_frame / 16.7 * 100.0);

  InputRouteCheckpoint checkpoint{};
  const double end_ms = bench_median_ms(9, [&] { input_route_checkpoint_compute(replay_host_ram(), &checkpoint); });
  std::printf("end of playback hashing: %.2f ms (target 10 ms)\n", end_ms);

  uint32_t digests[4];
  const double digest_ms = bench_median_ms(15, [&] { replay_host_state_digest(digests); });
  std::printf("state digest set: %.2f ms (target 2 ms)\n", digest_ms);

  replay_digest_thread_join();
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
