// Speed of a translated loop kernel against the interpreter on the same
// guest work: the kernels program's k_loop is translated and compiled, then
// run natively and interpreted from the same start state; the figures are
// guest instructions per second of each and their ratio. Each side is timed
// over several rounds and its fastest round counts (a shared machine only
// ever slows a round down); the median round is printed beside it.
#include <algorithm>
#include <vector>

#include "bench/bench_codegen.h"

using namespace codegen_test;
using namespace bench_codegen;

int main() {
  std::string log;
  const ScratchFolder scratch{fresh_dir("bench")};
  const std::string path = build_kernels(scratch.path, {}, &log);
  if (path.empty()) {
    std::fprintf(stderr, "kelvantor: translation failed:\n%s", log.c_str());
    return 1;
  }
  Module module;
  Machine machine;
  std::string why;
  if (!machine.boot(&why) || !open_module(path, module, &why)) {
    std::fprintf(stderr, "kelvantor: %s\n", why.c_str());
    return 1;
  }
  const uint32_t entry = kernel_symbols().at("k_loop");
  constexpr uint32_t kIterations = 0xFFFF;
  constexpr int kRounds = 20;
  struct Rounds {
    std::vector<double> s;
    double best() const { return *std::min_element(s.begin(), s.end()); }
    double median() const {
      std::vector<double> v = s;
      std::sort(v.begin(), v.end());
      return v[v.size() / 2];
    }
  };

  // Interpreted: count the guest instructions once.
  current_module() = nullptr;
  uint64_t insns = 0;
  Rounds interp;
  for (int round = 0; round < kRounds / 2; ++round) {
    CPUState cpu = machine.start(entry, 1, 2, kIterations);
    const uint64_t before = g_dirty_ram_insns_run;
    uint64_t steps = 0;
    auto t0 = Clock::now();
    while (cpu.pc != kSentinel) {
      uint32_t next = 0;
      if (!exec_one(&cpu, cpu.pc, &next)) cpu.pc = next;
      ++steps;
    }
    interp.s.push_back(seconds_since(t0));
    insns = steps + (g_dirty_ram_insns_run - before);  // delay slots run inside their branch's step
  }

  current_module() = &module;
  Rounds native;
  for (int round = 0; round < kRounds; ++round) {
    CPUState cpu = machine.start(entry, 1, 2, kIterations);
    auto t0 = Clock::now();
    run_until(&cpu, kSentinel);
    native.s.push_back(seconds_since(t0));
  }
  current_module() = nullptr;

  std::printf("codegen loop kernel: %llu guest instructions per run\n", static_cast<unsigned long long>(insns));
  const double interp_s = interp.best(), native_s = native.best();
  std::printf("  interpreter: %8.3f ms  %7.1f M instructions/s (median round %.3f ms)\n", interp_s * 1e3,
              insns / interp_s / 1e6, interp.median() * 1e3);
  std::printf("  translated:  %8.3f ms  %7.1f M instructions/s (median round %.3f ms)\n", native_s * 1e3,
              insns / native_s / 1e6, native.median() * 1e3);
  std::printf("  ratio: %.1f times the interpreter, fastest rounds (target: 10); %.1f on median rounds\n",
              interp_s / native_s, interp.median() / native.median());
  return 0;
}
