// Last-run report and fatal freeze dump: writes each one repeatedly on a
// machine with a registered CPU, a filled interpreter PC table and recorded
// unknown dispatches, and prints the dumps per second (target: at least 50
// of each). An allocation hook counts heap allocations made while the dumps
// run; the crash path must make none. Works in a temporary folder it removes;
// ends by itself. Argument: dumps of each kind (default 300).
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench/bench_bios.h"
#include "core/cpu_state.h"
#include "core/interp_dispatch.h"
#include "core/memory.h"
#include "debug/crash_trace.h"
#include "debug/debug_server.h"
#include "debug/freeze_dump.h"
#include "debug/server_commands.h"

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *p, size_t size);
void __libc_free(void *p);
}

namespace {
std::atomic<bool> g_counting{false};
std::atomic<uint64_t> g_allocations{0};
}  // namespace

// The allocation hook: every heap allocation of the process goes through
// these (operator new included).
extern "C" void *malloc(size_t size) {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
extern "C" void *calloc(size_t count, size_t size) {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, size);
}
extern "C" void *realloc(void *p, size_t size) {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, size);
}
extern "C" void free(void *p) { __libc_free(p); }

namespace {

using clock_type = std::chrono::steady_clock;
namespace fs = std::filesystem;

double per_second(int n, clock_type::time_point t0) {
  return n / std::chrono::duration<double>(clock_type::now() - t0).count();
}

}  // namespace

int main(int argc, char **argv) {
  const int n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
  bench_memory_init_zero_bios();
  static CPUState cpu;
  for (int i = 0; i < 32; ++i) cpu.gpr[i] = 0x80010000u + 0x40u * static_cast<uint32_t>(i);
  cpu.pc = 0x80012340u;
  memory_attach_cpu_bus(&cpu);
  debug_server_set_cpu(&cpu);
  // A filled PC table (as after a long interpreted start-up) and a few
  // hundred unknown dispatches.
  if (!g_dirty_ram_pc_table)
    g_dirty_ram_pc_table = static_cast<PcStatEntry *>(std::calloc(PSX_PC_TABLE_ENTRIES, sizeof(PcStatEntry)));
  for (uint32_t i = 0; i < 20000; ++i) {
    PcStatEntry &e = g_dirty_ram_pc_table[i * 13 % PSX_PC_TABLE_ENTRIES];
    e.pc = 0x00010000u + 4 * i;
    e.hits = 1 + (i * 7919u) % 5000;
    e.entries = 1 + i % 17;
    e.insns = e.hits * 5;
  }
  for (uint32_t i = 0; i < 300; ++i) psx_unknown_dispatch_record(0x9F000000u + 4 * i, 0x1F000000u + 4 * i, 0x80010000u, i, 0);

  const fs::path dir = fs::temp_directory_path() / ("kv_crash_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path old = fs::current_path();
  fs::current_path(dir);
  psx_crash_trace_prepare();

  // Warm-up: lazily created tables of other modules come into being once.
  psx_crash_trace_dump("bench");
  freeze_heartbeat_fatal_dump("bench");

  size_t report_bytes = 0;
  psx_crash_trace_build("bench", &report_bytes);

  g_allocations = 0;
  g_counting = true;
  auto t0 = clock_type::now();
  for (int i = 0; i < n; ++i) psx_crash_trace_dump("bench");
  const double reports = per_second(n, t0);
  g_counting = false;
  const uint64_t report_allocs = g_allocations.exchange(0);

  double dump_seconds = 0;
  uint64_t dump_allocs = 0;
  for (int i = 0; i < n; ++i) {
    freeze_dump_reset_for_tests();
    g_counting = true;
    const auto d0 = clock_type::now();
    freeze_heartbeat_fatal_dump("bench");
    dump_seconds += std::chrono::duration<double>(clock_type::now() - d0).count();
    g_counting = false;
    dump_allocs += g_allocations.exchange(0);
    std::remove(freeze_dump_last_path());
  }
  const double dumps = n / dump_seconds;

  std::printf("crash report: %.0f dumps/s (%zu bytes each; target 50/s) %s\n", reports, report_bytes,
              reports >= 50 ? "met" : "NOT MET");
  std::printf("freeze dump:  %.0f dumps/s (target 50/s) %s\n", dumps, dumps >= 50 ? "met" : "NOT MET");
  std::printf("heap allocations during dumps: report %llu, freeze dump %llu (must be 0) %s\n",
              static_cast<unsigned long long>(report_allocs), static_cast<unsigned long long>(dump_allocs),
              report_allocs == 0 && dump_allocs == 0 ? "met" : "NOT MET");
  fs::current_path(old);
  fs::remove_all(dir);
  return report_allocs == 0 && dump_allocs == 0 ? 0 : 1;
}
