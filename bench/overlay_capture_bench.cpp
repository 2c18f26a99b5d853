// Run-time overlay costs: an automatic-capture tick that does not sample (on
// the emulation thread, target at least 20 M/s), a DMA hook that preserves
// executed code (emulation thread, at least 500/s) and the commit of a
// 2 MiB snapshot on a writer thread (at least 20/s).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench_bios.h"
#include "core/dirty_ram.h"
#include "core/frame_counter.h"
#include "core/interp_dispatch.h"
#include "core/memory.h"
#include "modules/overlay_autocapture.h"
#include "modules/overlay_capture.h"
#include "modules/overlay_capture_internal.h"

namespace {

uint64_t fixed_now() { return 1000; }

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  bench_memory_init_zero_bios();
  dirty_ram_reset_for_boot();
  psx_interp_evidence_alloc();
  g_overlay_region_floor = 0x98000;
  const std::filesystem::path dir = "/tmp/kv_bench_capture_" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  overlay_capture_set_path((dir / "overlay_captures.json").c_str());
  overlay_capture_set_enabled(1);
  overlay_capture_set_active_for_tests(1);

  // 1. Ticks held at the sampling interval.
  overlay_autocapture_set_clock_for_tests(fixed_now);
  overlay_autocapture_set_enabled(1);
  s_frame_count = 1;
  const uint64_t ticks = 50'000'000;
  auto start = std::chrono::steady_clock::now();
  for (uint64_t i = 0; i < ticks; ++i) overlay_autocapture_tick();
  const double tick_rate = double(ticks) / seconds_since(start) / 1e6;
  std::printf("autocapture tick without a sample: %.1f M/s (target >= 20), gate %s\n", tick_rate,
              overlay_autocapture_gate_name());

  // 2. DMA hooks over executed code: each preserves the window. First the
  // preserve path proper: hooks while fewer than 64 snapshots are held (the
  // writer is held back, so every hook copies and queues its snapshot).
  // Five rounds of 64; the writer drains between rounds, outside the timing.
  const int rounds = 5, per_round = 64;
  double queued_seconds = 0;
  for (int r = 0; r < rounds; ++r) {
    overlay_capture_hold_writer_for_tests(1);
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < per_round; ++i) {
      g_dirty_ram_exec_pc_bitmap[(0xA0000 >> 7) + (i & 31)] = 1;
      overlay_capture_before_dma(0x800A0000u, 0x1000);
    }
    queued_seconds += seconds_since(start);
    overlay_capture_hold_writer_for_tests(0);
    overlay_capture_wait_pending();
  }
  std::printf("DMA hook preserving executed code, below the cap: %.0f /s (target >= 500)\n",
              rounds * per_round / queued_seconds);

  // Then hooks back to back: past 64 held snapshots the emulation thread
  // commits synchronously, so this rate follows the disk's fsync time.
  const int hooks = 400;
  start = std::chrono::steady_clock::now();
  for (int i = 0; i < hooks; ++i) {
    g_dirty_ram_exec_pc_bitmap[(0xA0000 >> 7) + (i & 31)] = 1;
    overlay_capture_before_dma(0x800A0000u, 0x1000);
  }
  const double hook_rate = hooks / seconds_since(start);
  std::printf("DMA hook preserving executed code, %d back to back (synchronous past the cap): %.0f /s\n", hooks,
              hook_rate);
  overlay_capture_wait_pending();

  // 3. Commits of whole 2 MiB snapshots with different contents.
  const int commits = 60;
  std::memset(g_dirty_ram_exec_pc_bitmap, 0, PSX_EVIDENCE_WORDS * 4);
  for (uint32_t p = 0; p < 512; p += 2) g_dirty_ram_exec_pc_bitmap[p * 32] = 1;
  CaptureSnapshot *snap = capture_snapshot_create(0, memory_get_ram_bytes());
  if (!snap) return 1;
  start = std::chrono::steady_clock::now();
  for (int i = 0; i < commits; ++i) {
    snap->ram[0x20000] = static_cast<uint8_t>(i);
    write_and_commit_snapshot(capture_snapshot_view(*snap), "autocap", overlay_capture_next_sequence());
  }
  const double commit_rate = commits / seconds_since(start);
  std::printf("commit of a 2 MiB snapshot: %.1f /s (target >= 20)\n", commit_rate);
  capture_snapshot_free(snap);
  overlay_capture_reset_for_tests();
  overlay_autocapture_reset_for_tests();
  std::filesystem::remove_all(dir);
  return 0;
}
