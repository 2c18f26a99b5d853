// Whole-machine timing on the open BIOS: guest time from reset until the
// hello disc's program runs, and host time for 600 guest frames of the
// drawing disc, each as a multiple of real time. The open BIOS runs
// interpreted here; a compiled BIOS module is not part of this machine.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

// The harness, discs, guest programs and BIOS image come from the test
// build; without it there is nothing to run.
#if __has_include("support/machine_harness.h")
#include "support/machine_harness.h"

namespace {

using kelvantor::test::MachineHarness;

constexpr double kCpuHz = 33868800.0;

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void report(const char *what, uint64_t cycles, double host_seconds) {
  const double guest_seconds = double(cycles) / kCpuHz;
  std::printf("%-34s guest %8.3f s (%11llu cycles)  host %8.3f s  %7.2fx real time\n", what, guest_seconds,
              static_cast<unsigned long long>(cycles), host_seconds,
              host_seconds > 0 ? guest_seconds / host_seconds : 0.0);
}

int bench_boot_to_entry() {
  const auto exe = kelvantor::test::read_file(kelvantor::test::guest_exe_path("machine_hello"));
  if (exe.size() < 2048) {
    std::fprintf(stderr, "machine_hello.exe not built\n");
    return 1;
  }
  uint32_t text, size;
  std::memcpy(&text, exe.data() + 0x18, 4);
  std::memcpy(&size, exe.data() + 0x1C, 4);
  MachineHarness m(kelvantor::test::test_disc_image("machine_hello"));
  const auto t0 = std::chrono::steady_clock::now();
  const auto r = m.run_until([&](const MachineHarness &) { return m.cpu().pc - text < size; }, 600'000'000);
  const double host = seconds_since(t0);
  if (r.ended || m.cpu().pc - text >= size) {
    std::fprintf(stderr, "the hello program was never reached\n");
    return 1;
  }
  report("reset to hello entry (interpreted)", r.cycles, host);
  return 0;
}

int bench_scene_frames() {
  MachineHarness m(kelvantor::test::test_disc_image("machine_scene"));
  const auto t0 = std::chrono::steady_clock::now();
  const auto r = m.run_frames(600);
  const double host = seconds_since(t0);
  if (r.frames != 600) {
    std::fprintf(stderr, "only %llu frames went by\n", static_cast<unsigned long long>(r.frames));
    return 1;
  }
  report("600 frames of drawing (interpreted)", r.cycles, host);
  return 0;
}

}  // namespace

int main() {
  if (bench_boot_to_entry() || bench_scene_frames()) return 1;
  std::printf("compiled BIOS: not measured (no compiled open BIOS module in this machine)\n");
  return 0;
}

#else

int main() {
  std::fprintf(stderr, "kelvantor: the machine benchmark needs the test build (KELVANTOR_BUILD_TESTS)\n");
  return 1;
}

#endif
