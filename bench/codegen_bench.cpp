// Speed of a translated loop kernel against the interpreter on the same
// guest work: the kernels program's k_loop is translated and compiled, then
// run natively and interpreted from the same start state; the figures are
// guest instructions per second of each and their ratio. Each side is timed
// over several rounds and its fastest round counts (a shared machine only
// ever slows a round down); the median round is printed beside it.
// With --callgrind each side runs once more under valgrind's callgrind,
// which counts the host instructions of that run alone: the figure that
// holds on a shared machine.
#include <algorithm>
#include <cstring>
#include <vector>

#include "bench/bench_codegen.h"

using namespace codegen_test;
using namespace bench_codegen;

namespace {

constexpr uint32_t kIterations = 0xFFFF;

// One run of k_loop each way; callgrind collects inside these alone.
__attribute__((noinline)) uint64_t counted_interpreted_run(CPUState *cpu) {
  uint64_t steps = 0;
  while (cpu->pc != kSentinel) {
    uint32_t next = 0;
    if (!exec_one(cpu, cpu->pc, &next)) cpu->pc = next;
    ++steps;
  }
  return steps;
}

__attribute__((noinline)) void counted_translated_run(CPUState *cpu) { run_until(cpu, kSentinel); }

// Host instructions callgrind counted in `side` ("interpreted" or
// "translated") of this program run again; 0 when valgrind could not.
uint64_t callgrind_count(const std::string &folder, const char *side) {
  const std::string out = folder + "/callgrind." + side;
  const std::string self = kv_bench_binary_dir() + "/bench/kelvantor_bench_codegen";
  const Spawned r = spawn_capture({"valgrind", "--tool=callgrind", "--collect-atstart=no",
                                   std::string("--toggle-collect=*counted_") + side + "_run*",
                                   "--callgrind-out-file=" + out, self, "--count", side});
  const std::string text = read_file(out);
  const size_t at = text.find("\nsummary: ");
  if (r.status != 0 || at == std::string::npos) return 0;
  return std::strtoull(text.c_str() + at + 10, nullptr, 10);
}

}  // namespace

int main(int argc, char **argv) {
  const bool counting = argc > 2 && std::strcmp(argv[1], "--count") == 0;
  const bool callgrind = argc > 1 && std::strcmp(argv[1], "--callgrind") == 0;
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
  if (counting) {
    CPUState cpu = machine.start(entry, 1, 2, kIterations);
    if (std::strcmp(argv[2], "translated") == 0) {
      current_module() = &module;
      counted_translated_run(&cpu);
      current_module() = nullptr;
    } else {
      counted_interpreted_run(&cpu);
    }
    return cpu.pc == kSentinel ? 0 : 1;
  }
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
    auto t0 = Clock::now();
    const uint64_t steps = counted_interpreted_run(&cpu);
    interp.s.push_back(seconds_since(t0));
    insns = steps + (g_dirty_ram_insns_run - before);  // delay slots run inside their branch's step
  }

  current_module() = &module;
  Rounds native;
  for (int round = 0; round < kRounds; ++round) {
    CPUState cpu = machine.start(entry, 1, 2, kIterations);
    auto t0 = Clock::now();
    counted_translated_run(&cpu);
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
  if (callgrind) {
    const uint64_t interp_ir = callgrind_count(scratch.path, "interpreted");
    const uint64_t native_ir = callgrind_count(scratch.path, "translated");
    if (!interp_ir || !native_ir) {
      std::fprintf(stderr, "kelvantor: callgrind gave no count (is valgrind installed?)\n");
      return 1;
    }
    std::printf("  callgrind: interpreter %.1f, translated %.1f host instructions per guest instruction: %.1f times "
                "the interpreter (target: 10)\n",
                double(interp_ir) / double(insns), double(native_ir) / double(insns),
                double(interp_ir) / double(native_ir));
  }
  return 0;
}
