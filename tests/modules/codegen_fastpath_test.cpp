// Translated code reads RAM, compares cache tags and times multiplies itself
// on the common case and calls the runtime otherwise: with the runtime state
// that forces the calls (a step-boundary hook armed, a DMA holding the bus for
// CPU reads, the cache model off), every kernel must still equal the
// interpreter, and the hook must still see the translated code's fetches.
#include "tests/modules/codegen_harness.h"

#include <gtest/gtest.h>

#include "core/icache.h"
#include "core/interrupts.h"
#include "devices/dma.h"
#include "devices/source_gpu_runtime.h"
#include "modules/overlay_loader.h"
#include "modules/overlay_loader_internal.h"

namespace codegen_test {
namespace {

uint64_t g_boundary_calls = 0;

void count_boundary(CPUState *, uint32_t, uint64_t) { ++g_boundary_calls; }

// The kernels module, translated once for this program.
const std::string &kernels_module(std::string *log) {
  static std::string built_log;
  static const std::string path = build_kernels(fresh_dir("fastpath"), {}, &built_log);
  *log = built_log;
  return path;
}

class CodegenFastPath : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string log, why;
    const std::string &path = kernels_module(&log);
    ASSERT_FALSE(path.empty()) << log;
    ASSERT_TRUE(machine_.boot(&why)) << why;
    ASSERT_TRUE(open_module(path, module_, &why)) << why;
    ASSERT_FALSE(module_.funcs.empty());
    icache_active_ = g_psx_icache_active;
  }
  void TearDown() override {
    g_psx_cpu_step_boundary_callback = nullptr;
    g_dma_cpu_read_wait = 0;
    g_psx_icache_active = icache_active_;
    i_stat = i_mask = 0;
  }

  void expect_equal_to_interpreter(const char *what) {
    for (const auto &[entry, fn] : module_.funcs) {
      for (const std::string &d : compare(machine_, module_, entry, 0x12345678u, 0xFFFF8001u, 200)) {
        ADD_FAILURE() << what << ": func_" << std::hex << entry << " " << d;
      }
    }
  }

  Machine machine_;
  Module module_;
  int32_t icache_active_ = -1;
};

TEST_F(CodegenFastPath, RuntimeStateThatForcesTheCallsKeepsRunsEqual) {
  struct Case {
    const char *name;
    void (*arm)();
  };
  const Case cases[] = {
      {"step-boundary hook", [] { g_psx_cpu_step_boundary_callback = count_boundary; }},
      {"DMA holds the bus", [] { g_dma_cpu_read_wait = 1; }},
      {"cache model off", [] { g_psx_icache_active = 0; }},
      {"interrupt pending while SR has them off", [] { i_stat = i_mask = 1u; }},
  };
  for (const Case &c : cases) {
    TearDown();
    std::string why;
    ASSERT_TRUE(machine_.boot(&why)) << why;
    c.arm();
    expect_equal_to_interpreter(c.name);
  }
}

TEST_F(CodegenFastPath, TheStepBoundaryHookSeesTranslatedFetches) {
  const uint32_t entry = kernel_symbols().at("k_loop");
  ASSERT_TRUE(module_.funcs.count(entry));
  g_psx_cpu_step_boundary_callback = count_boundary;
  g_boundary_calls = 0;
  current_module() = &module_;
  CPUState cpu = machine_.start(entry, 1, 2, 40);
  ASSERT_TRUE(run_until(&cpu, kSentinel));
  current_module() = nullptr;
  // Forty rounds of a loop of five cache lines: at least one fetch hook call
  // per line and round.
  EXPECT_GE(g_boundary_calls, 200u);
}

// Loop edges and returns of compiled code take the interrupt check's quiet
// case themselves (no interrupt pending, no switch that gives the call
// another effect): the check counts must be those of a run that makes every
// call, and a pending interrupt or a switch must still reach the runtime.
TEST_F(CodegenFastPath, QuietInterruptChecksCountAsTheRuntimeCountsThem) {
  const uint32_t entry = kernel_symbols().at("k_loop");
  ASSERT_TRUE(module_.funcs.count(entry));
  struct Counts {
    uint64_t none = 0, status = 0, suppressed = 0, skips = 0;
  };
  auto run = [&](uint32_t pending, bool defer_by_env, bool suppress) {
    overlay_dispatch_reset_for_tests();
    if (defer_by_env) setenv("PSX_OVERLAY_UNIT_IRQ_DEFER", "1", 1);
    if (suppress) overlay_loader_set_irq_suppress(1, 0);
    std::string why;
    EXPECT_TRUE(machine_.boot(&why)) << why;
    current_module() = &module_;
    CPUState cpu = machine_.start(entry, 1, 2, 40);
    i_stat = pending;
    i_mask = pending;
    EXPECT_TRUE(run_until(&cpu, kSentinel));
    current_module() = nullptr;
    i_stat = i_mask = 0;
    unsetenv("PSX_OVERLAY_UNIT_IRQ_DEFER");
    Counts n;
    n.skips = g_overlay_ci_quiet_skips;
    overlay_loader_get_ci_skip_diag(nullptr, &n.suppressed, &n.none, &n.status, nullptr, nullptr);
    overlay_dispatch_reset_for_tests();
    return n;
  };
  const Counts quiet = run(0, false, false);
  const Counts every_call = run(0, true, false);  // deferral on: never marked quiet
  const Counts pending = run(1, false, false);    // SR has interrupts off: counted as such
  const Counts suppressed = run(0, false, true);
  // Forty loop edges and the return.
  EXPECT_EQ(quiet.none, 41u);
  EXPECT_EQ(quiet.skips, 40u);  // all but the first, which marks the check quiet
  EXPECT_EQ(every_call.none, quiet.none);
  EXPECT_EQ(every_call.skips, 0u);
  EXPECT_EQ(pending.status, 41u);
  EXPECT_EQ(pending.none + pending.skips, 0u);
  EXPECT_EQ(suppressed.suppressed, 41u);
  EXPECT_EQ(suppressed.skips, 0u);
}

}  // namespace
}  // namespace codegen_test
