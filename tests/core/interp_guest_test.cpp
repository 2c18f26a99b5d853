// Differential runs: the integer kernels compiled for the host and as a
// PS-X EXE must report the same words, interpreted step by step and through
// the interpreted dispatch.
#include <gtest/gtest.h>

#include <vector>

#include "core/icache.h"
#include "core/interp_dispatch.h"
#include "core/interpreter.h"
#include "core/latency.h"
#include "devices/source_gpu_runtime.h"
#include "core_fixture.h"
#include "interp_kernels.h"
#include "support/guest_runner.h"
#include "support/mailbox.h"

namespace {

std::vector<uint32_t> g_host_results;

}  // namespace

extern "C" void kvmb_result(unsigned int value) { g_host_results.push_back(value); }

namespace core_test {
namespace {

using kelvantor::test::GuestRunMode;

class GuestKernels : public CoreTest, public ::testing::WithParamInterface<GuestRunMode> {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    interp_reset_for_tests();
    dirty_ram_dispatch_reset_for_tests();
    psx_icache_reset();
    kelvantor::test::prepare_guest_cpu(cpu);
  }
};

TEST_P(GuestKernels, InterpretedResultsEqualTheHostRun) {
  g_host_results.clear();
  run_interp_kernels();
  ASSERT_GT(g_host_results.size(), 10u);

  std::string error;
  ASSERT_TRUE(kelvantor::test::load_guest_exe(cpu, kelvantor::test::guest_exe_path("interp_kernels"), &error))
      << error;
  const auto run = kelvantor::test::run_guest(cpu, 50'000'000, GetParam());
  ASSERT_TRUE(run.parked) << run.error << " at 0x" << std::hex << run.pc;

  std::string why;
  const auto box = kelvantor::test::read_mailbox(memory_get_ram_ptr(), memory_get_ram_bytes(), &why);
  ASSERT_TRUE(box) << why;
  EXPECT_EQ(box->status, 0u);
  ASSERT_EQ(box->results.size(), g_host_results.size());
  for (size_t i = 0; i < g_host_results.size(); ++i)
    EXPECT_EQ(box->results[i], g_host_results[i]) << "result " << i;
  EXPECT_EQ(g_dirty_ram_aborts, 0u);
  EXPECT_GT(psx_cycle_count, run.steps);
}

// A program rewrites a function it already ran. Outside the cycle-faithful
// timing model the interpreter executes the RAM word; the cache model keeps
// the stale line valid (and its cost-free hits) until the guest invalidates
// it through the isolated cache.
TEST_F(GuestKernels, SelfModifyingCodeKeepsTheStaleLineUntilInvalidated) {
  // The cache state of the rewritten function's second word each time the
  // function is entered.
  struct Entry {
    bool tag_valid;
    uint32_t cached;
    uint32_t ram;
  };
  static std::vector<Entry> entries;
  static uint32_t function;
  auto load = [this] {
    std::string error;
    psx_icache_reset();
    kelvantor::test::prepare_guest_cpu(cpu);
    ASSERT_TRUE(kelvantor::test::load_guest_exe(cpu, kelvantor::test::guest_exe_path("interp_smc"), &error))
        << error;
  };

  // First run: the program reports what each call returned and where the
  // function lives.
  load();
  const auto first = kelvantor::test::run_guest(cpu, 1'000'000);
  ASSERT_TRUE(first.parked) << first.error;
  auto box = kelvantor::test::read_mailbox(memory_get_ram_ptr(), memory_get_ram_bytes());
  ASSERT_TRUE(box);
  ASSERT_EQ(box->results.size(), 4u);
  EXPECT_EQ(box->results[0], 1u);
  EXPECT_EQ(box->results[1], 2u) << "RAM is executed outside the timing model";
  EXPECT_EQ(box->results[2], 2u);
  function = box->results[3];

  // Second run, watching the function's entries.
  entries.clear();
  g_psx_cpu_step_boundary_callback = [](CPUState *, uint32_t pc, uint64_t) {
    if (pc != function) return;
    const uint32_t s = ((pc + 4) >> 2) & 0x3FF;
    entries.push_back({g_psx_icache_tv[s] == pc + 4, g_psx_icache_data[s], fetch_word(pc + 4)});
  };
  load();
  const auto second = kelvantor::test::run_guest(cpu, 1'000'000);
  g_psx_cpu_step_boundary_callback = nullptr;
  ASSERT_TRUE(second.parked) << second.error;
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_FALSE(entries[0].tag_valid) << "first call refills";
  EXPECT_TRUE(entries[1].tag_valid) << "the rewrite leaves the line valid";
  EXPECT_EQ(entries[1].cached, 0x24020001u) << "holding the stale word";
  EXPECT_EQ(entries[1].ram, 0x24020002u);
  EXPECT_FALSE(entries[2].tag_valid) << "the isolated store invalidated the line";
}

INSTANTIATE_TEST_SUITE_P(Modes, GuestKernels, ::testing::Values(GuestRunMode::Step, GuestRunMode::Dispatch),
                         [](const auto &info) { return info.param == GuestRunMode::Step ? "Step" : "Dispatch"; });

}  // namespace
}  // namespace core_test
