// Headless session figures: host work per frame with every diagnostic off,
// and the speed of the demo disc (the variant that ends after 180 blanks) as
// a multiple of real time. This build has no compiled BIOS, so the BIOS runs
// interpreted. Run from the build tree: kelvantor_bench_session [build dir].
// KELVANTOR_BENCH_FULL_DEVICE_SYNC=0 lets the reads of I_STAT and I_MASK sync
// only up to the next event (by default every device read syncs all devices).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/session.h"
#include "app/session_backend.h"
#include "bench/bench_host_rate.h"
#include "cdrom/disc_launch.h"
#include "core/cycles.h"
#include "core/interpreter.h"
#include "host/frame_counter.h"
#include "host/host_frame.h"

namespace fs = std::filesystem;

int main(int argc, char **argv) {
  using clock = std::chrono::steady_clock;
  const fs::path build =
      argc > 1 ? fs::path(argv[1]) : fs::canonical("/proc/self/exe").parent_path().parent_path();

  constexpr int kFrames = 1000000;
  auto t0 = clock::now();
  for (int i = 0; i < kFrames; ++i) (void)sdl_vblank_present_body();
  const double per_frame_us = std::chrono::duration<double, std::micro>(clock::now() - t0).count() / kFrames;
  std::printf("host work per frame (diagnostics off): %.3f us (target < 50 us)\n", per_frame_us);

  const fs::path work = fs::temp_directory_path() / ("kv_session_bench_" + std::to_string(::getpid()));
  fs::create_directories(work);
  fs::current_path(work);
  SessionPlan plan;
  plan.bios_path = (build / "bios/openbios.bin").string();
  plan.disc_path = (build / "demo/demo_end.cue").string();
  plan.memcard_dir = work.string();
  plan.headless = true;
  bios_set_own_image_path(plan.bios_path);  // the build's own BIOS, as start-up finds it
  const char *full_sync = std::getenv("KELVANTOR_BENCH_FULL_DEVICE_SYNC");
  if (full_sync) g_device_read_full_sync = std::atoi(full_sync) ? 1 : 0;
  std::printf("device reads: %s\n", g_device_read_full_sync ? "every read syncs all devices"
                                                             : "interrupt-register reads sync up to the next event");
  const uint64_t steps_before = session_interpreted_steps();
  const uint64_t dispatched_before = g_dirty_ram_insns_run;
  HostWorkCount host_work;
  t0 = clock::now();
  const int status = run_session(plan);
  const double wall = std::chrono::duration<double>(clock::now() - t0).count();
  const uint64_t frames = s_frame_count;
  const double guest_seconds = static_cast<double>(frames) / 59.94;
  std::printf("demo disc, interpreted BIOS: status=%d frames=%llu wall=%.3f s speed=%.2fx real time, %.1f M guest "
              "instructions/s\n",
              status, static_cast<unsigned long long>(frames), wall, wall > 0 ? guest_seconds / wall : 0.0,
              wall > 0 ? static_cast<double>(session_interpreted_steps() - steps_before) / wall / 1e6 : 0.0);
  const uint64_t loop_steps = session_interpreted_steps() - steps_before;
  const uint64_t dispatched = g_dirty_ram_insns_run - dispatched_before;
  std::printf("demo disc, interpreted: %llu steps in the session's loop (a branch and its delay slot are one), "
              "%llu guest instructions in interpreted dispatch\n",
              static_cast<unsigned long long>(loop_steps), static_cast<unsigned long long>(dispatched));
  host_work.print("demo disc, interpreted (whole session, devices and frames included)", loop_steps + dispatched);
  std::printf("demo disc, program compiled: not measured (no build step compiles the demo program into modules)\n");
  std::printf("demo disc, compiled BIOS: not measured (this build has no compiled BIOS code)\n");
  std::error_code ec;
  fs::current_path(build, ec);
  fs::remove_all(work, ec);
  return status;
}
