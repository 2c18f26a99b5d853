// Present thread with dummy callbacks: slot hand-over, blocking submits,
// queue high water, stop, result hand-over versus disposal and refusals.
// Also built alone under ThreadSanitizer (tests/tsan).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "gpu/present_thread.h"
#include "thread_test_util.h"

namespace {

using namespace std::chrono_literals;

using kelvantor::test::eventually;

struct Presenter {
  std::mutex mutex;
  std::condition_variable cv;
  int permits = 1 << 30;  // presents allowed to finish
  int context_result = 1;
  std::vector<int> context_calls;
  std::vector<std::pair<int, uint64_t>> presented;  // slot, token
  std::vector<uint64_t> disposed;
  std::atomic<int> entered{0};  // presents started

  void hold() {
    std::lock_guard<std::mutex> l(mutex);
    permits = 0;
  }
  void allow(int n) {
    std::lock_guard<std::mutex> l(mutex);
    permits += n;
    cv.notify_all();
  }
};

int on_context(void* user, int flag) {
  auto* p = static_cast<Presenter*>(user);
  std::lock_guard<std::mutex> l(p->mutex);
  p->context_calls.push_back(flag);
  return flag ? p->context_result : 1;
}

uint64_t on_present(void* user, int slot, uint64_t token) {
  auto* p = static_cast<Presenter*>(user);
  p->entered.fetch_add(1);
  std::unique_lock<std::mutex> l(p->mutex);
  p->cv.wait(l, [p] { return p->permits > 0; });
  --p->permits;
  p->presented.emplace_back(slot, token);
  return token + 1000;
}

void on_dispose(void* user, uint64_t result) {
  auto* p = static_cast<Presenter*>(user);
  std::lock_guard<std::mutex> l(p->mutex);
  p->disposed.push_back(result);
}

class PresentThreadTest : public ::testing::Test {
 protected:
  void TearDown() override {
    presenter_.allow(1 << 20);
    pt_stop();
  }
  int start(int slots, PtDisposeFn dispose = on_dispose) {
    PtConfig config{slots, on_context, on_present, dispose, &presenter_};
    return pt_start(&config);
  }
  std::vector<uint64_t> disposed() {
    std::lock_guard<std::mutex> l(presenter_.mutex);
    return presenter_.disposed;
  }
  Presenter presenter_;
};

TEST_F(PresentThreadTest, SecondSubmitWithTwoSlotsWaitsForTheFirstPresent) {
  presenter_.hold();
  ASSERT_EQ(start(2), 1);
  EXPECT_EQ(pt_current(), 0);
  uint64_t waited = 99;
  EXPECT_EQ(pt_submit(10, nullptr, &waited), 1) << "slot 1 at once";
  EXPECT_EQ(waited, 0u);
  ASSERT_TRUE(eventually([&] { return presenter_.entered.load() == 1; }));
  std::atomic<int> second{-2};
  std::atomic<uint64_t> second_wait{0};
  std::thread producer([&] {
    uint64_t w = 0;
    second = pt_submit(11, nullptr, &w);
    second_wait = w;
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(second.load(), -2) << "returned while slot 0 was still presenting";
  presenter_.allow(1);
  producer.join();
  EXPECT_EQ(second.load(), 0);
  EXPECT_GE(second_wait.load(), 50'000'000u);
  PtStats s;
  pt_get_stats(&s);
  EXPECT_EQ(s.producer_waits, 1u);
  EXPECT_EQ(s.producer_wait_ns, second_wait.load());
  EXPECT_EQ(s.submits, 2u);
  EXPECT_EQ(s.slot_count, 2u);
}

TEST_F(PresentThreadTest, ThreeSlotsQueueAtMostTwo) {
  presenter_.hold();
  ASSERT_EQ(start(3), 1);
  EXPECT_EQ(pt_submit(1, nullptr, nullptr), 1);
  ASSERT_TRUE(eventually([&] { return presenter_.entered.load() == 1; }));
  EXPECT_EQ(pt_submit(2, nullptr, nullptr), 2);
  std::atomic<int> third{-2};
  std::thread producer([&] { third = pt_submit(3, nullptr, nullptr); });
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(third.load(), -2) << "slot 0 presenting, 1 and 2 queued";
  presenter_.allow(1);
  producer.join();
  EXPECT_EQ(third.load(), 0);
  // Slot 1 presents, slot 2 is queued, slot 0 is drawing: the queue never
  // held more than two.
  presenter_.allow(1 << 20);
  pt_drain();
  PtStats s;
  pt_get_stats(&s);
  EXPECT_EQ(s.queue_high_water, 2u);
  EXPECT_EQ(s.presents, 3u);
  EXPECT_EQ(s.producer_waits, 1u);
  std::lock_guard<std::mutex> l(presenter_.mutex);
  ASSERT_EQ(presenter_.presented.size(), 3u);
  for (size_t i = 1; i < presenter_.presented.size(); ++i)
    EXPECT_LT(presenter_.presented[i - 1].second, presenter_.presented[i].second) << "in submit order";
}

TEST_F(PresentThreadTest, StopPresentsEverythingQueuedThenDisposes) {
  presenter_.hold();
  ASSERT_EQ(start(4), 1);
  EXPECT_EQ(pt_submit(1, nullptr, nullptr), 1);
  ASSERT_TRUE(eventually([&] { return presenter_.entered.load() == 1; }));
  EXPECT_EQ(pt_submit(2, nullptr, nullptr), 2);
  EXPECT_EQ(pt_submit(3, nullptr, nullptr), 3);  // slots 1 and 2 queued
  std::atomic<int> stopped{0};
  std::thread stopper([&] {
    pt_stop();
    stopped = 1;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(stopped.load(), 0);
  presenter_.allow(3);
  stopper.join();
  EXPECT_EQ(pt_running(), 0);
  EXPECT_EQ(pt_current(), -1);
  std::lock_guard<std::mutex> l(presenter_.mutex);
  EXPECT_EQ(presenter_.presented, (std::vector<std::pair<int, uint64_t>>{{0, 1}, {1, 2}, {2, 3}}));
  std::vector<uint64_t> disposed = presenter_.disposed;
  std::sort(disposed.begin(), disposed.end());
  EXPECT_EQ(disposed, (std::vector<uint64_t>{1001, 1002, 1003}));
  EXPECT_EQ(presenter_.context_calls, (std::vector<int>{1, 0}));
}

TEST_F(PresentThreadTest, LeftOverResultIsHandedOverOrDisposed) {
  ASSERT_EQ(start(2), 1);
  uint64_t result = 77;
  EXPECT_EQ(pt_submit(1, &result, nullptr), 1);
  EXPECT_EQ(result, 0u) << "slot 1 was never presented";
  pt_drain();
  EXPECT_EQ(pt_submit(2, &result, nullptr), 0);
  EXPECT_EQ(result, 1001u) << "slot 0's result handed to the caller";
  EXPECT_TRUE(disposed().empty());
  pt_drain();
  EXPECT_EQ(pt_submit(3, nullptr, nullptr), 1);
  EXPECT_EQ(disposed(), (std::vector<uint64_t>{1002})) << "without an output it is disposed here";
  pt_stop();
  EXPECT_EQ(disposed(), (std::vector<uint64_t>{1002, 1003}));
}

TEST_F(PresentThreadTest, WithoutDisposeCallbackResultsAreDropped) {
  ASSERT_EQ(start(2, nullptr), 1);
  EXPECT_EQ(pt_submit(1, nullptr, nullptr), 1);
  pt_drain();
  EXPECT_EQ(pt_submit(2, nullptr, nullptr), 0);
  pt_stop();
  PtStats s;
  pt_get_stats(&s);
  EXPECT_EQ(s.presents, 2u);
  EXPECT_TRUE(disposed().empty());
}

TEST_F(PresentThreadTest, Refusals) {
  uint64_t result = 5, waited = 5;
  EXPECT_EQ(pt_current(), -1) << "before start";
  EXPECT_EQ(pt_submit(1, &result, &waited), -1);
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(waited, 0u);
  EXPECT_EQ(pt_start(nullptr), 0);
  for (int slots : {5, 1, 0, -1}) EXPECT_EQ(start(slots), 0) << slots;
  PtConfig no_present{2, on_context, nullptr, nullptr, &presenter_};
  PtConfig no_context{2, nullptr, on_present, nullptr, &presenter_};
  EXPECT_EQ(pt_start(&no_present), 0);
  EXPECT_EQ(pt_start(&no_context), 0);
  EXPECT_TRUE(presenter_.context_calls.empty());
  ASSERT_EQ(start(3), 1);
  EXPECT_EQ(start(3), 0) << "already running";
  pt_stop();
  EXPECT_EQ(pt_current(), -1) << "after stop";
}

TEST_F(PresentThreadTest, FailingContextRefusesTheStart) {
  presenter_.context_result = 0;
  EXPECT_EQ(start(2), 0);
  EXPECT_EQ(pt_running(), 0);
  EXPECT_EQ(presenter_.context_calls, (std::vector<int>{1}));
  presenter_.context_result = 1;
  EXPECT_EQ(start(2), 1) << "the thread was joined; a new start works";
}

}  // namespace
