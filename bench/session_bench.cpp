// Headless session figures: host work per frame with every diagnostic off,
// and the speed of the demo disc (the variant that ends after 180 blanks) as
// a multiple of real time, interpreted and with its program compiled by the
// build into modules (demo/compiled). This build has no compiled BIOS, so the
// BIOS runs interpreted in both. Each run is a whole session; the median of
// the runs is printed. Run from the build tree:
//   kelvantor_bench_session [build dir] [runs (default 3)]
// KELVANTOR_BENCH_FULL_DEVICE_SYNC=1 makes every device read sync all devices
// (by default the reads of I_STAT and I_MASK, the root counters, GPUSTAT and
// GPUREAD, and of the SIO, DMA, CD-ROM, MDEC and SPU registers their devices
// vouch for, sync only up to the next event). Each run prints its device reads per register family and how many
// of them took the full sync.
// KELVANTOR_BENCH_FAST_STEPS=0 takes every interpreted step in full, with
// every hook test (the interpreter as it was before its fast steps).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/session.h"
#include "app/session_backend.h"
#include "bench/bench_host_rate.h"
#include "cdrom/disc_launch.h"
#include "config/config_hash.h"
#include "config/game_config.h"
#include "core/cycles.h"
#include "core/dirty_ram.h"
#include "core/frame_counter.h"
#include "core/interpreter.h"
#include "host/host_frame.h"
#include "modules/overlay_loader.h"

namespace fs = std::filesystem;

int main(int argc, char **argv) {
  using clock = std::chrono::steady_clock;
  const fs::path build =
      argc > 1 ? fs::absolute(fs::path(argv[1])) : fs::canonical("/proc/self/exe").parent_path().parent_path();

  constexpr int kFrames = 1000000;
  auto t0 = clock::now();
  for (int i = 0; i < kFrames; ++i) (void)sdl_vblank_present_body();
  const double per_frame_us = std::chrono::duration<double, std::micro>(clock::now() - t0).count() / kFrames;
  std::printf("host work per frame (diagnostics off): %.3f us (target < 50 us)\n", per_frame_us);

  const fs::path work = fs::temp_directory_path() / ("kv_session_bench_" + std::to_string(::getpid()));
  fs::create_directories(work);
  fs::current_path(work);
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  SessionPlan plan;
  plan.bios_path = (build / "bios/openbios.bin").string();
  plan.disc_path = (build / "demo/demo_end.cue").string();
  plan.memcard_dir = work.string();
  plan.headless = true;
  bios_set_own_image_path(plan.bios_path);  // the build's own BIOS, as start-up finds it
  const char *full_sync = std::getenv("KELVANTOR_BENCH_FULL_DEVICE_SYNC");
  if (full_sync) g_device_read_full_sync = std::atoi(full_sync) ? 1 : 0;
  std::printf("device reads: %s\n", g_device_read_full_sync ? "every read syncs all devices"
                                                            : "device reads sync up to the next event where they can");
  if (const char *fast = std::getenv("KELVANTOR_BENCH_FAST_STEPS")) g_interp_fast_steps = std::atoi(fast) ? 1 : 0;
  std::printf("interpreter steps: %s\n",
              g_interp_fast_steps ? "hooks-off steps skip the hook tests" : "every step taken in full");

  struct Run {
    int status = 0;
    double wall = 0, speed = 0;
    uint64_t frames = 0, loop_steps = 0, dispatched = 0, native = 0;
  };
  auto one_run = [&](const char *label) {
    Run r;
    const uint64_t steps_before = session_interpreted_steps();
    const uint64_t dispatched_before = g_dirty_ram_insns_run;
    const uint64_t native_before = session_native_entries();
    HostWorkCount host_work;
    const auto start = clock::now();
    r.status = run_session(plan);
    r.wall = std::chrono::duration<double>(clock::now() - start).count();
    r.frames = s_frame_count;
    r.speed = r.wall > 0 ? static_cast<double>(r.frames) / 59.94 / r.wall : 0.0;
    r.loop_steps = session_interpreted_steps() - steps_before;
    r.dispatched = g_dirty_ram_insns_run - dispatched_before;
    r.native = session_native_entries() - native_before;
    std::printf("demo disc, %s: status=%d frames=%llu wall=%.3f s speed=%.2fx real time, %llu native entries\n", label,
                r.status, static_cast<unsigned long long>(r.frames), r.wall, r.speed,
                static_cast<unsigned long long>(r.native));
    host_work.print(label, r.loop_steps + r.dispatched);
    std::printf("device reads (full syncs):");
    for (int32_t k = 0; k < PSX_READ_SYNC_KINDS; ++k)
      std::printf(" %s %llu (%llu)", psx_read_sync_kind_name(k), static_cast<unsigned long long>(g_device_reads[k]),
                  static_cast<unsigned long long>(g_device_read_full_syncs[k]));
    std::printf("\n");
    return r;
  };
  auto median = [](std::vector<Run> v) {
    std::sort(v.begin(), v.end(), [](const Run &a, const Run &b) { return a.speed < b.speed; });
    return v[v.size() / 2];
  };

  std::vector<Run> interpreted;
  for (int i = 0; i < runs; ++i) interpreted.push_back(one_run("interpreted (interpreter loop steps)"));
  const Run mi = median(interpreted);
  std::printf(
      "demo disc, interpreted BIOS and program: median of %d: speed=%.2fx real time (target >= 16x), "
      "%.1f M guest instructions/s; %llu steps in the session's loop (a branch and its delay slot are "
      "one), %llu guest instructions in interpreted dispatch\n",
      runs, mi.speed, mi.wall > 0 ? static_cast<double>(mi.loop_steps + mi.dispatched) / mi.wall / 1e6 : 0.0,
      static_cast<unsigned long long>(mi.loop_steps), static_cast<unsigned long long>(mi.dispatched));

  // The program compiled: the build's modules of the demo title, loaded by
  // the module loader as the program loads them for that title (the whole
  // program lies above the overlay floor).
  const fs::path compiled = build / "demo/compiled";
  bool compiled_failed = false;
  std::error_code copy_ec;
  fs::copy(compiled / "cache", work / "cache", fs::copy_options::recursive, copy_ec);
  if (copy_ec || !fs::exists(compiled / "game.toml")) {
    std::printf("demo disc, program compiled: not measured (no modules in %s; build the demo_compiled target)\n",
                compiled.string().c_str());
  } else {
    const KelvantorV4::GameConfig title = KelvantorV4::load_game_config(compiled / "game.toml");
    g_overlay_region_floor = 0x10000u;
    overlay_loader_init((work / "cache").string().c_str(), title.id.c_str(),
                        KelvantorV4::overlay_codegen_config_hash(title));
    std::vector<Run> native;
    for (int i = 0; i < runs; ++i) native.push_back(one_run("program compiled (interpreter loop steps only)"));
    const Run mc = median(native);
    std::printf(
        "demo disc, interpreted BIOS, program compiled: median of %d: speed=%.2fx real time (target >= 40x), "
        "%.2fx the interpreted run; %llu native entries, %u module(s)\n",
        runs, mc.speed, mi.speed > 0 ? mc.speed / mi.speed : 0.0, static_cast<unsigned long long>(mc.native),
        overlay_loader_module_count() > 0 ? static_cast<unsigned>(overlay_loader_module_count()) : 0u);
    // A run that never entered the modules measured nothing compiled.
    compiled_failed = mc.status != 0 || mc.native == 0;
  }
  std::printf("demo disc, compiled BIOS: not measured (this build has no compiled BIOS code)\n");
  const int status = mi.status != 0 || compiled_failed ? 1 : 0;
  std::error_code ec;
  fs::current_path(build, ec);
  fs::remove_all(work, ec);
  return status;
}
