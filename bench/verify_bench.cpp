// Costs of compiled-code verification: the translated loop kernel with its
// lockstep hooks in and no window set against the same kernel translated
// without them; lockstep trace appends; a shadow-style run (interpreted
// while recording, then native against the replay) against a plain native
// run; replays of a data shard with 4 KiB of inputs and 256 output bytes;
// and one phase-sampler sample against the 1 ms sampling period.
#include "bench/bench_codegen.h"
#include "core/lockstep.h"
#include "debug/phase_sampler.h"
#include "modules/data_shards.h"

using namespace codegen_test;
using namespace bench_codegen;

namespace {

constexpr uint32_t kIterations = 0xFFFF;

// Best of `rounds` native runs of the loop kernel, in seconds.
double native_loop(Machine &machine, Module &module, uint32_t entry, int rounds) {
  double best = 1e9;
  current_module() = &module;
  for (int round = 0; round < rounds; ++round) {
    CPUState cpu = machine.start(entry, 1, 2, kIterations);
    const auto t0 = Clock::now();
    run_until(&cpu, kSentinel);
    best = std::min(best, seconds_since(t0));
  }
  current_module() = nullptr;
  return best;
}

int fail(const std::string &why) {
  std::fprintf(stderr, "kelvantor: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main() {
  const ScratchFolder scratch{fresh_dir("bench_verify")};
  std::string log;
  const std::string hooked = build_kernels(scratch.path + "/hooked", {}, &log);
  if (hooked.empty()) return fail("translation failed:\n" + log);
  const std::string bare = build_kernels(scratch.path + "/bare", {"--no-lockstep-hooks"}, &log);
  if (bare.empty()) return fail("translation failed:\n" + log);
  Machine machine;
  Module with_hooks, without_hooks;
  std::string why;
  if (!machine.boot(&why) || !open_module(hooked, with_hooks, &why) || !open_module(bare, without_hooks, &why))
    return fail(why);
  const uint32_t entry = kernel_symbols().at("k_loop");

  // 1. Hooks in, window off.
  ls_reset_for_tests();
  double t_bare = 1e9, t_hooked = 1e9;
  for (int pass = 0; pass < 3; ++pass) {
    t_bare = std::min(t_bare, native_loop(machine, without_hooks, entry, 10));
    t_hooked = std::min(t_hooked, native_loop(machine, with_hooks, entry, 10));
  }
  std::printf("lockstep hooks, window off: %.3f ms with, %.3f ms without: %.1f %% of the speed (target >= 97)\n",
              t_hooked * 1e3, t_bare * 1e3, 100.0 * t_bare / t_hooked);

  // 2. Trace appends (the recorder's read hook), in runs of the trace cap.
  uint64_t appends = 0;
  auto t0 = Clock::now();
  for (int run = 0; run < 200; ++run) {
    if (!ls_shadow_record_begin()) return fail("the recorder refused to start");
    for (uint32_t i = 0; i < 65536; ++i) ls_read_hook(0x80100000u + (i & 0xFFFu) * 4, 4, i);
    appends += ls_trace_count();
    uint32_t n = 0;
    int exc = 0;
    ls_shadow_record_end(&n, &exc);
  }
  const double t_append = seconds_since(t0);
  std::printf("trace appends: %.1f M/s (target >= 100)\n", double(appends) / t_append / 1e6);
  ls_reset_for_tests();

  // 3. A shadow-style run of a short loop: interpreted while recording, then
  // natively against the replay, against one plain native run.
  constexpr uint32_t kShort = 2000;
  double t_plain = 1e9, t_shadow = 1e9;
  for (int round = 0; round < 10; ++round) {
    current_module() = &with_hooks;
    CPUState cpu = machine.start(entry, 1, 2, kShort);
    t0 = Clock::now();
    run_until(&cpu, kSentinel);
    t_plain = std::min(t_plain, seconds_since(t0));

    current_module() = nullptr;
    CPUState start = machine.start(entry, 1, 2, kShort);
    CPUState interp = start;
    t0 = Clock::now();
    ls_shadow_record_begin();
    run_until(&interp, kSentinel);
    uint32_t n = 0;
    int exc = 0;
    ls_shadow_record_end(&n, &exc);
    CPUState native = start;
    current_module() = &with_hooks;
    ls_shadow_replay_begin();
    run_until(&native, kSentinel);
    uint32_t idx = 0, pc = 0, addr = 0, exp = 0, act = 0;
    int kind = 0;
    ls_shadow_replay_end(&idx, &kind, &pc, &addr, &exp, &act);
    t_shadow = std::min(t_shadow, seconds_since(t0));
    current_module() = nullptr;
  }
  std::printf("shadow-style run of %u iterations: %.3f ms against %.3f ms native: %.1f times slower\n", kShort,
              t_shadow * 1e3, t_plain * 1e3, t_shadow / t_plain);

  // 4. Shard replays: 1,024 input words, 64 output words.
  ds_reset_for_tests();
  ds_init("", "");
  ds_set_enabled(1);
  CPUState cpu = machine.start(entry, 1, 2, 3);
  cpu.gpr[31] = kSentinel;
  const auto call = [&]() {
    if (psx_datashard_enter(&cpu, 0x800B0000u)) return true;
    uint32_t sum = 0;
    for (uint32_t i = 0; i < 1024; ++i) sum += psx_read_word(0x80110000u + 4 * i);
    for (uint32_t i = 0; i < 64; ++i) psx_write_word(0x80120000u + 4 * i, sum + i);
    cpu.gpr[2] = sum;
    psx_datashard_ret(&cpu);
    return false;
  };
  call();
  uint64_t replays = 0;
  t0 = Clock::now();
  while (seconds_since(t0) < 0.5) {
    for (int i = 0; i < 1000; ++i) replays += call() ? 1 : 0;
  }
  const double t_shard = seconds_since(t0);
  DsStats st{};
  ds_get_stats(&st);
  std::printf("shard replays (4 KiB in, 256 bytes out): %.0f /s (target >= 100000), %llu replayed\n",
              double(replays) / t_shard, static_cast<unsigned long long>(st.replays));
  ds_reset_for_tests();

  // 5. One sampler sample against its 1 ms period.
  phase_sampler_reset_for_tests();
  const PhaseSource source{[] { return 2; }, [] { return 0; }, [] { return 0x800A0000u; }, [] { return 0x80010000u; }};
  constexpr int kSamples = 200000;
  t0 = Clock::now();
  for (int i = 0; i < kSamples; ++i) phase_sampler_sample(source, uint64_t(i));
  const double per_sample = seconds_since(t0) / kSamples;
  std::printf("phase sampler: %.2f us per sample, %.3f %% of one core at one sample per ms (target <= 1)\n",
              per_sample * 1e6, per_sample / 1e-3 * 100.0);
  phase_sampler_reset_for_tests();
  return 0;
}
