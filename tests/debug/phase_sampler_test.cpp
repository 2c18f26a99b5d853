// Phase sampler with an injected clock: per-second buckets, the window of
// whole seconds, stale buckets, hot tables with their probe limit, and the
// two commands.
#include "debug/phase_sampler.h"

#include <gtest/gtest.h>

#include <string>

#include "debug_test_machine.h"

namespace {

using kelvantor::debugtest::DebugMachine;

int g_phase = 0;
int g_exc = 0;
uint32_t g_native = 0, g_static = 0;
uint64_t g_now = 0;
const PhaseSource kSource{[] { return g_phase; }, [] { return g_exc; }, [] { return g_native; },
                          [] { return g_static; }};

class PhaseSampler : public DebugMachine {
 protected:
  void SetUp() override {
    DebugMachine::SetUp();
    phase_sampler_reset_for_tests();
    phase_sampler_set_clock_for_tests([] { return g_now; });
    g_phase = g_exc = 0;
    g_native = g_static = 0;
    g_now = 100000;
  }
  void TearDown() override {
    phase_sampler_reset_for_tests();
    DebugMachine::TearDown();
  }
  // n samples at the current time with the given phase.
  static void samples(int phase, int n, int exc = 0) {
    g_phase = phase;
    g_exc = exc;
    for (int i = 0; i < n; ++i) phase_sampler_sample(kSource, g_now);
  }
};

TEST_F(PhaseSampler, BucketsCountPhasesOfWholeSeconds) {
  samples(1, 10);
  samples(2, 5);
  samples(3, 3);
  samples(4, 2);
  samples(0, 4, 1);
  PhaseProfile p{};
  phase_profile_sum(g_now, 10, &p);
  EXPECT_EQ(p.samples, 0u) << "the running second is never counted";
  g_now += 1000;
  phase_profile_sum(g_now, 10, &p);
  EXPECT_EQ(p.samples, 24u);
  EXPECT_EQ(p.interp, 10u);
  EXPECT_EQ(p.native, 5u);
  EXPECT_EQ(p.stat, 3u);
  EXPECT_EQ(p.gpu, 2u);
  EXPECT_EQ(p.exc, 4u);
  EXPECT_EQ(p.samples_total, 24u);
  EXPECT_EQ(p.interp_total, 10u);
  const std::string r = run("{\"cmd\":\"phase_profile\",\"id\":3}");
  EXPECT_EQ(r,
            "{\"id\":3,\"ok\":true,\"window_s\":10,\"samples\":24,\"interp_samples\":10,\"interp_share\":0.4167,"
            "\"native_samples\":5,\"native_share\":0.2083,\"static_samples\":3,\"static_share\":0.1250,"
            "\"gpu_samples\":2,\"gpu_share\":0.0833,\"other_samples\":4,\"other_share\":0.1667,\"exc_samples\":4,"
            "\"exc_share\":0.1667,\"samples_total\":24,\"interp_total\":10}\n");
}

TEST_F(PhaseSampler, WindowClampAndStaleBuckets) {
  // One sample in each of 70 seconds.
  for (int s = 0; s < 70; ++s) {
    samples(1, 1);
    g_now += 1000;
  }
  struct Row {
    int window;
    uint32_t expect;
  };
  for (const Row &r : {Row{0, 1}, Row{1, 1}, Row{62, 62}, Row{63, 62}, Row{1000, 62}}) {
    PhaseProfile p{};
    phase_profile_sum(g_now, r.window, &p);
    EXPECT_EQ(p.samples, r.expect) << r.window;
  }
  EXPECT_NE(run("{\"cmd\":\"phase_profile\",\"id\":1,\"window\":100}").find("\"window_s\":62,\"samples\":62,"),
            std::string::npos);
  // 64 seconds later every bucket holds an older second: none counts.
  g_now += 64000;
  PhaseProfile p{};
  phase_profile_sum(g_now, 62, &p);
  EXPECT_EQ(p.samples, 0u);
  EXPECT_EQ(p.samples_total, 70u);
}

TEST_F(PhaseSampler, HotTablesRankAndDropThe17thCollidingAddress) {
  // Addresses a with (a >> 2) * 2481 equal modulo 4096 collide on one home
  // slot: a step of 4096 * 4 in the address.
  for (uint32_t k = 0; k < 17; ++k) {
    g_native = 0x80100000u + k * 0x4000u;
    samples(2, int(k) + 1);
  }
  PhaseHotEntry e[64];
  uint64_t total = 0, drops = 0;
  const int n = phase_hot_top(false, 64, e, &total, &drops);
  EXPECT_EQ(n, 16);
  EXPECT_EQ(drops, 17u) << "every sample of the 17th address is dropped";
  EXPECT_EQ(total, 153u);
  EXPECT_EQ(e[0].address, 0x80100000u + 15 * 0x4000u);
  EXPECT_EQ(e[0].samples, 16u);
  EXPECT_EQ(e[15].samples, 1u);
  // Equal counts: the lower slot first.
  g_static = 0x80010000u;  // both share home slot 0: this one takes it
  samples(3, 2);
  g_static = 0x80020000u;
  samples(3, 2);
  const std::string r = run("{\"cmd\":\"phase_hot\",\"id\":2,\"set\":\"static\",\"top\":1}");
  EXPECT_EQ(r,
            "{\"id\":2,\"ok\":true,\"set\":\"static\",\"phase_samples_total\":4,\"hash_drops\":0,\"top\":[{\"addr\":"
            "\"0x80010000\",\"samples\":2,\"share\":0.5000}]}\n");
  g_native = 0;
  samples(2, 3);  // address 0 is not counted
  phase_hot_top(false, 64, e, &total, &drops);
  EXPECT_EQ(total, 156u);
  EXPECT_EQ(drops, 17u);
}

}  // namespace
