// The deadline wait on a virtual counter: what it sleeps, where it spins and
// how long it lasts.
#include <gtest/gtest.h>

#include <vector>

#include "host/host_wait.h"

namespace {

constexpr uint64_t kMicroFreq = 1000000;

// A counter that advances by `spin_step` per read and by the slept time per
// sleep.
struct FakeCounter {
  uint64_t now = 0;
  uint64_t spin_step = 1;
  uint64_t reads = 0;
  std::vector<uint64_t> sleeps;
  static uint64_t read(void *ctx) {
    auto *self = static_cast<FakeCounter *>(ctx);
    ++self->reads;
    const uint64_t t = self->now;
    self->now += self->spin_step;
    return t;
  }
  static void sleep(void *ctx, uint64_t us) {
    auto *self = static_cast<FakeCounter *>(ctx);
    self->sleeps.push_back(us);
    self->now += us;  // microsecond ticks
  }
  uint64_t wait(uint64_t deadline, uint64_t frequency, uint64_t max_ticks) {
    return host_wait_until_with(read, sleep, this, deadline, frequency, max_ticks);
  }
};

TEST(HostWaitUntil, SleepsThenSpinsTheLastStretch) {
  struct Row {
    const char *name;
    uint64_t start, deadline, frequency, max_ticks;
    std::vector<uint64_t> sleeps;
    uint64_t min_waited, max_waited;
  };
  const std::vector<Row> rows = {
      {"250 us ahead never sleeps", 1000, 1250, kMicroFreq, 100000, {}, 250, 250},
      {"10 ms ahead sleeps 9.8 ms then spins", 1000, 11000, kMicroFreq, 100000, {9800}, 10000, 10000},
      {"capped by the longest wait", 1000, 51000, kMicroFreq, 5000, {4800}, 5000, 5000},
      {"past deadline", 5000, 4000, kMicroFreq, 100000, {}, 0, 0},
      {"deadline 0", 5000, 0, kMicroFreq, 100000, {}, 0, 0},
      {"frequency 0", 5000, 9000, 0, 100000, {}, 0, 0},
      {"longest wait 0", 5000, 9000, kMicroFreq, 0, {}, 0, 0},
  };
  for (const Row &r : rows) {
    FakeCounter c;
    c.now = r.start;
    const uint64_t waited = c.wait(r.deadline, r.frequency, r.max_ticks);
    EXPECT_EQ(c.sleeps, r.sleeps) << r.name;
    EXPECT_GE(waited, r.min_waited) << r.name;
    EXPECT_LE(waited, r.max_waited) << r.name;
  }
}

TEST(HostWaitUntil, NanosecondCounterConvertsWithoutOverflow) {
  // 1 GHz counter, 2 s ahead but capped at 1.5 s: the conversion caps the
  // ticks at one second's worth before multiplying.
  FakeCounter c;
  c.now = 0;
  c.spin_step = 1000;  // 1 us per read
  const uint64_t waited = host_wait_until_with(
      FakeCounter::read, [](void *ctx, uint64_t us) { static_cast<FakeCounter *>(ctx)->now += us * 1000; }, &c,
      2000000000ull, 1000000000ull, 1500000000ull);
  EXPECT_GE(waited, 1500000000ull);
  EXPECT_LE(waited, 1500000000ull + 2000);
}

TEST(HostDeadlineSleep, MicrosecondsBeforeTheSpin) {
  struct Row {
    uint64_t now, deadline, frequency, max_ticks, want;
  };
  const Row rows[] = {
      {0, 10000, kMicroFreq, 100000, 9800}, {0, 301, kMicroFreq, 100000, 101}, {0, 300, kMicroFreq, 100000, 0},
      {0, 10000, kMicroFreq, 1000, 800},    {10, 5, kMicroFreq, 100000, 0},    {0, 10000, 0, 100000, 0},
      {0, 10000, kMicroFreq, 0, 0},         {0, 5000000, kMicroFreq, UINT64_MAX, 999800},
  };
  for (const Row &r : rows)
    EXPECT_EQ(psx_host_deadline_sleep_us(r.now, r.deadline, r.frequency, r.max_ticks), r.want)
        << r.now << " " << r.deadline << " " << r.max_ticks;
}

TEST(HostWaitUntil, RealCounterPastDeadlineAnswersAtOnce) {
  EXPECT_EQ(psx_host_wait_until(1, 1000000000ull, 1000), 0u);
  EXPECT_EQ(psx_host_wait_until(0, 1000000000ull, 1000), 0u);
}

}  // namespace
