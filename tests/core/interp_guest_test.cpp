// Differential runs: the integer kernels compiled for the host and as a
// PS-X EXE must report the same words, interpreted step by step and through
// the interpreted dispatch.
#include <gtest/gtest.h>

#include <vector>

#include "core/icache.h"
#include "core/interp_dispatch.h"
#include "core/interpreter.h"
#include "core/latency.h"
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

INSTANTIATE_TEST_SUITE_P(Modes, GuestKernels, ::testing::Values(GuestRunMode::Step, GuestRunMode::Dispatch),
                         [](const auto &info) { return info.param == GuestRunMode::Step ? "Step" : "Dispatch"; });

}  // namespace
}  // namespace core_test
