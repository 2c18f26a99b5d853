// Idle-loop skipping, the precise-slice gate and render-pass arena stores:
// - host time of the 600-frame VBlank-wait program on the open BIOS with
//   idle skipping off and on (target: at least 2x faster with it on);
// - calls per second of the slice gate at a block entry that runs natively
//   (target: at least 50 M/s);
// - render-pass stores per second to an arena page already journalled in
//   the pass (target: at least 100 M/s).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#if __has_include("support/openbios_machine.h")
#include "core/cycles.h"
#include "core/idle_skip.h"
#include "core/irq_delivery.h"
#include "core/interrupts.h"
#include "core/mod_arena.h"
#include "core/precise_slice.h"
#include "support/openbios_machine.h"

namespace {

using kelvantor::test::OpenBiosMachine;

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct WaitRun {
  bool ok = false;
  double host = 0;
  uint64_t cycles = 0;
};

WaitRun run_wait(int skip) {
  g_idle_skip_enabled = skip;
  psx_irq_delivery_reset_env_cache_for_tests();  // the safe point decides anew
  g_idle_skip_count = g_idle_skip_cycles = 0;
  WaitRun out;
  OpenBiosMachine m;
  std::string error;
  if (!m.place_program(std::string(KELVANTOR_BINARY_DIR) + "/guest/idle_vblank_wait_600.exe", &error)) {
    std::fprintf(stderr, "idle_vblank_wait_600.exe: %s\n", error.c_str());
    return out;
  }
  const auto t0 = std::chrono::steady_clock::now();
  const auto r = m.run(4'000'000'000ull);
  out.host = seconds_since(t0);
  out.cycles = r.cycles;
  out.ok = r.parked && m.tty().find("frame 600\n") != std::string::npos;
  if (!out.ok) std::fprintf(stderr, "the program did not finish:\n%s\n", m.tty().c_str());
  return out;
}

int bench_vblank_wait() {
  const WaitRun off = run_wait(0);
  const WaitRun on = run_wait(1);
  const uint64_t skips = g_idle_skip_count, skipped = g_idle_skip_cycles;
  g_idle_skip_enabled = -1;
  psx_irq_delivery_reset_env_cache_for_tests();
  if (!off.ok || !on.ok) return 1;
  std::printf("600-frame VBlank wait, skipping off: %8.3f s host (%llu guest cycles)\n", off.host,
              static_cast<unsigned long long>(off.cycles));
  std::printf("600-frame VBlank wait, skipping on:  %8.3f s host (%llu guest cycles, %llu skips, %llu cycles skipped)\n",
              on.host, static_cast<unsigned long long>(on.cycles), static_cast<unsigned long long>(skips),
              static_cast<unsigned long long>(skipped));
  const double speedup = on.host > 0 ? off.host / on.host : 0;
  std::printf("speed-up: %.2fx (target at least 2x) %s\n", speedup, speedup >= 2.0 ? "met" : "NOT MET");
  return 0;
}

double best_rate(uint64_t calls, void (*body)(uint64_t)) {
  double best = 0;
  for (int run = 0; run < 5; ++run) {
    const auto t0 = std::chrono::steady_clock::now();
    body(calls);
    const double s = seconds_since(t0);
    if (s > 0 && calls / s > best) best = calls / s;
  }
  return best;
}

CPUState s_cpu{};
int (*volatile s_gate)(CPUState *, uint32_t, uint32_t, int) = psx_slice_block_impl;

int bench_slice_gate() {
  // A running machine: the program waits for VBlanks, so device service is
  // scheduled as in a game.
  OpenBiosMachine m;
  std::string error;
  if (!m.place_program(std::string(KELVANTOR_BINARY_DIR) + "/guest/idle_vblank_wait_600.exe", &error)) return 1;
  m.run(2'000'000);
  s_cpu = m.cpu;
  g_psx_precise_slice = 1;
  uint64_t ran = 0;
  const double rate = best_rate(20'000'000, [](uint64_t n) {
    uint32_t fired = 0;
    for (uint64_t i = 0; i < n; ++i) fired += uint32_t(s_gate(&s_cpu, 0x80010000u + 64u * uint32_t(i & 255), 12, 0));
    if (fired) std::fprintf(stderr, "the gate ran %u blocks precisely\n", fired);
  });
  ran = g_slice_fired;
  std::printf("(last gate: deadline %u, bound %u)\n", g_slice_probe_deadline, g_slice_probe_bound);
  g_psx_precise_slice = 0;
  std::printf("slice gate, block runs natively: %8.1f M/s (target at least 50 M/s) %s\n", rate / 1e6,
              rate >= 50e6 && ran == 0 ? "met" : "NOT MET");
  return 0;
}

uint32_t s_arena = 0;

int bench_pass_store() {
  psx_mod_memory_reset_session();
  s_arena = psx_mod_gpu_dma_memory_alloc(4096, 4096);
  if (!s_arena) return 1;
  g_psx_render_pass_active = 1;
  render_pass_store(s_arena, 0, 4);  // journals the page
  const double rate = best_rate(50'000'000, [](uint64_t n) {
    for (uint64_t i = 0; i < n; ++i) render_pass_store(s_arena + 4u * uint32_t(i & 1023), uint32_t(i), 4);
  });
  const uint32_t pages = g_render_pass_mod_pages;
  render_pass_mod_arenas_rollback();
  g_psx_render_pass_active = 0;
  psx_mod_memory_reset_session();
  std::printf("pass store to a journalled arena page: %8.1f M/s (target at least 100 M/s) %s, pages journalled %u\n",
              rate / 1e6, rate >= 100e6 ? "met" : "NOT MET", pages);
  return 0;
}

}  // namespace

int main() {
  if (bench_vblank_wait() || bench_slice_gate() || bench_pass_store()) return 1;
  return 0;
}

#else

int main() {
  std::fprintf(stderr, "kelvantor: the idle-skip benchmark needs the test build (KELVANTOR_BUILD_TESTS)\n");
  return 1;
}

#endif
