// Debug server figures: the idle poll, the recording frame hook, the event
// ring recorder, and round
// trips against a headless run of the real program on the demo disc (the
// interpreter spinning). Run from the build tree:
// kelvantor_bench_debug_server [build dir].
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench/bench_spawn.h"
#include "core/cpu_state.h"
#include "core/memory.h"
#include "debug/debug_server.h"
#include "debug/event_ring.h"
#include "debug/server_commands.h"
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

// Repeats `request` for about one second; answers round trips per second
// (0 when a reply is not what `ok` accepts).
template <typename Ok>
double round_trips(int port, const std::string &request, Ok ok, double budget_s) {
  int n = 0;
  const auto t0 = clock_type::now();
  while (seconds_since(t0) < budget_s) {
    if (!ok(debug_send(port, request))) return 0;
    ++n;
  }
  return n / seconds_since(t0);
}

}  // namespace

int main(int argc, char **argv) {
  const fs::path build =
      argc > 1 ? fs::path(argv[1]) : fs::canonical("/proc/self/exe").parent_path().parent_path();

  // Idle poll: before the server starts, and listening with nothing pending.
  constexpr int kPolls = 50000000;
  auto t0 = clock_type::now();
  for (int i = 0; i < kPolls; ++i) debug_server_poll();
  std::printf("idle poll, no server: %.1f M/s (target >= 10 M/s)\n", kPolls / seconds_since(t0) / 1e6);

  memory_init((build / "bios/openbios.bin").c_str());
  static CPUState cpu{};
  memory_attach_cpu_bus(&cpu);
  debug_server_set_cpu(&cpu);
  std::fflush(stdout);
  debug_server_init_on(0);
  t0 = clock_type::now();
  for (int i = 0; i < kPolls; ++i) debug_server_poll();
  std::printf("idle poll, listening: %.1f M/s (target >= 10 M/s)\n", kPolls / seconds_since(t0) / 1e6);

  // The recording frame hook with all four memory windows active.
  for (int k = 0; k < 4; ++k) {
    char line[96];
    std::snprintf(line, sizeof line, "{\"cmd\":\"set_snapshot\",\"slot\":%d,\"addr\":\"%08X\"}", k,
                  0x80010000u + 0x1000u * k);
    debug_server_run_line(line);
  }
  t0 = clock_type::now();
  constexpr int kReads = 20;
  for (int i = 0; i < kReads; ++i)
    debug_server_run_line("{\"cmd\":\"read_ram\",\"addr\":\"80000000\",\"len\":2097152}");
  std::printf("2 MiB read_ram in process: %.1f ms each\n", seconds_since(t0) * 1000 / kReads);
  constexpr int kFrames = 500000;
  t0 = clock_type::now();
  for (int i = 0; i < kFrames; ++i) debug_server_record_frame();
  std::printf("recording frame hook, 4 windows: %.0f calls/s (target >= 50,000/s)\n", kFrames / seconds_since(t0));
  debug_server_shutdown();

  // The event ring recorder (the first call allocates the ring).
  event_ring_record(3, 0);
  constexpr int kEvents = 20000000;
  t0 = clock_type::now();
  for (int i = 0; i < kEvents; ++i) event_ring_record_aux(10, 16, static_cast<uint32_t>(i));
  std::printf("event_ring_record: %.1f M/s (target >= 50 M/s)\n", kEvents / seconds_since(t0) / 1e6);
  event_ring_clear();

  // Round trips against the real program.
  // Removed on every way out, after the program has ended.
  const BenchWorkFolder folder("kv_debug_bench_");
  const fs::path &work = folder.path;
  int status = 0;
  {
    LiveProcess run(bench_program_in(build / "kelvantor", work, {"bios"}),
                    {"--headless", "--bios", (build / "bios/openbios.bin").string(), "--disc",
                     (build / "demo/demo.cue").string(), "--memcard-dir", work.string(), "--debug-port", "0"},
                    work.string(), {{"PSX_EXIT_AFTER_MS", "120000"}});
    if (!run.wait_out("LISTENING on 127.0.0.1:", 30000)) {
      std::printf("the program did not start its debug server\n");
      return 1;
    }
    const std::string out = run.out();
    const int port = std::atoi(out.c_str() + out.find("127.0.0.1:") + 10);
    const double small = round_trips(
        port, "{\"cmd\":\"read_ram\",\"id\":1,\"addr\":\"80010000\",\"len\":16}\n",
        [](const std::string &r) { return r.find("\"len\":16,") != std::string::npos; }, 2.0);
    std::printf("16-byte read_ram round trips: %.0f/s (target >= 500/s)\n", small);
    const double full = round_trips(
        port, "{\"cmd\":\"read_ram\",\"id\":1,\"addr\":\"80000000\",\"len\":2097152}\n",
        [](const std::string &r) { return r.size() > 4194304; }, 3.0);
    std::printf("2 MiB read_ram round trips: %.2f/s (target >= 2/s)\n", full);
    debug_send(port, "quit\n");
    status = run.wait_exit(30000);
  }
  return status;
}
