// Render thread command ring with counting callbacks: record framing, the
// filler, wake-up and back-pressure rules, the context hand-over and a long
// random run. Also built alone under ThreadSanitizer (tests/tsan).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "gpu/render_thread.h"
#include "thread_test_util.h"

namespace {

using namespace std::chrono_literals;

uint64_t fnv(const uint8_t* p, size_t n) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
  return h;
}

using kelvantor::test::eventually;

struct Counting {
  std::atomic<uint64_t> executed{0};
  std::atomic<uint64_t> ticks{0};
  std::atomic<int> bad_thread{0};
  std::mutex mutex;
  std::vector<std::string> context_log;  // "R1", "P0", ... (thread, flag)
  std::vector<uint32_t> opcodes;
  std::vector<uint32_t> sequences;
  // Optional gate: execute waits while it is closed.
  std::mutex gate_mutex;
  std::condition_variable gate_cv;
  bool gate_open = true;
  // Optional expected checksums of a random run.
  const std::vector<uint64_t>* expected = nullptr;
  std::atomic<uint64_t> mismatches{0};
  bool tick_from_first_command = false;

  void close_gate() {
    std::lock_guard<std::mutex> l(gate_mutex);
    gate_open = false;
  }
  void open_gate() {
    std::lock_guard<std::mutex> l(gate_mutex);
    gate_open = true;
    gate_cv.notify_all();
  }
};

void on_execute(void* user, const RtCmdHeader* h, const void* payload) {
  auto* c = static_cast<Counting*>(user);
  if (!rt_on_render_thread()) c->bad_thread = 1;
  {
    std::unique_lock<std::mutex> l(c->gate_mutex);
    c->gate_cv.wait(l, [c] { return c->gate_open; });
  }
  const uint64_t n = c->executed.load();
  if (c->expected) {
    uint64_t index = 0;
    if (h->payload_size >= 8) std::memcpy(&index, payload, 8);
    if (index != n || n >= c->expected->size() ||
        (*c->expected)[n] != fnv(static_cast<const uint8_t*>(payload), h->payload_size))
      c->mismatches.fetch_add(1);
  } else {
    std::lock_guard<std::mutex> l(c->mutex);
    c->opcodes.push_back(h->opcode);
    c->sequences.push_back(h->sequence);
  }
  if (c->tick_from_first_command && n == 0) rt_tick_at(rt_now_ns() + 1000000);
  c->executed.fetch_add(1);
}

void on_render_context(void* user, int flag) {
  auto* c = static_cast<Counting*>(user);
  std::lock_guard<std::mutex> l(c->mutex);
  c->context_log.push_back(std::string(rt_on_render_thread() ? "R" : "P") + (flag ? "1" : "0"));
}

uint64_t on_tick(void* user, uint64_t) {
  static_cast<Counting*>(user)->ticks.fetch_add(1);
  return 0;
}

class RenderRingTest : public ::testing::Test {
 protected:
  void TearDown() override {
    counting_.open_gate();
    if (rt_held()) rt_release();
    rt_stop();
  }
  bool start(uint64_t size = kRtMinRingBytes, int32_t limit = 2, RtTickFn tick = nullptr) {
    RtConfig config{size, limit, on_execute, on_render_context, &counting_, tick};
    return rt_start(&config) == 1;
  }
  // Records one command whose payload is `bytes` copies of `fill`.
  static bool record(uint16_t opcode, uint32_t bytes, uint8_t fill = 0xAB) {
    void* p = rt_cmd_begin(opcode, 7, bytes);
    if (!p) return false;
    std::memset(p, fill, bytes);
    rt_cmd_commit();
    return true;
  }
  static const RtCmdHeader* header_of(void* payload) {
    return reinterpret_cast<const RtCmdHeader*>(static_cast<uint8_t*>(payload) - sizeof(RtCmdHeader));
  }
  Counting counting_;
};

TEST_F(RenderRingTest, RecordSizesAndHeaders) {
  ASSERT_TRUE(start());
  struct Case {
    uint32_t payload;
    uint32_t size;
  };
  const Case cases[] = {{0, 16}, {1, 32}, {16, 32}, {17, 48}, {100, 128}};
  uint32_t sequence = 0;
  for (const Case& c : cases) {
    void* p = rt_cmd_begin(9, 0x1234, c.payload);
    ASSERT_NE(p, nullptr) << c.payload;
    const RtCmdHeader* h = header_of(p);
    EXPECT_EQ(h->size, c.size) << c.payload;
    EXPECT_EQ(h->opcode, 9);
    EXPECT_EQ(h->argument, 0x1234);
    EXPECT_EQ(h->payload_size, c.payload);
    EXPECT_EQ(h->sequence, sequence++);
    rt_cmd_commit();
  }
  rt_drain();
  RtStats s;
  rt_get_stats(&s);
  EXPECT_EQ(s.commands, 5u);
  EXPECT_EQ(s.bytes, 16u + 32 + 32 + 48 + 128);
  EXPECT_EQ(counting_.executed.load(), 5u);
}

TEST_F(RenderRingTest, RefusedRecordsWriteNothing) {
  EXPECT_EQ(rt_cmd_begin(1, 0, 4), nullptr) << "not running";
  ASSERT_TRUE(start());
  EXPECT_EQ(rt_cmd_begin(0, 0, 4), nullptr) << "opcode 0";
  EXPECT_EQ(rt_cmd_begin(1, 0, uint32_t(kRtMinRingBytes / 2)), nullptr) << "over half the ring";
  EXPECT_EQ(rt_cmd_begin(1, 0, 0xFFFFFFFFu), nullptr);
  void* open = rt_cmd_begin(2, 0, 4);
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(rt_cmd_begin(3, 0, 4), nullptr) << "a reservation is open";
  rt_cmd_commit();
  rt_cmd_commit();  // nothing open: no effect
  void* next = rt_cmd_begin(4, 0, 0);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(header_of(next)->sequence, 1u) << "refusals took no sequence number";
  EXPECT_EQ(static_cast<uint8_t*>(next), static_cast<uint8_t*>(open) + 32) << "and no ring space";
  rt_cmd_commit();
  rt_drain();
  RtStats s;
  rt_get_stats(&s);
  EXPECT_EQ(s.oversize_rejections, 2u);
  EXPECT_EQ(s.commands, 2u);
  EXPECT_EQ(counting_.opcodes, (std::vector<uint32_t>{2, 4}));
}

TEST_F(RenderRingTest, FillerPrecedesARecordThatWouldCrossTheEnd) {
  ASSERT_TRUE(start());
  void* first = rt_cmd_begin(1, 0, 65536 - 16);
  ASSERT_NE(first, nullptr);
  uint8_t* base = static_cast<uint8_t*>(first) - sizeof(RtCmdHeader);
  rt_cmd_commit();
  for (int i = 0; i < 14; ++i) ASSERT_TRUE(record(1, 65536 - 16));
  ASSERT_TRUE(record(2, 65504 - 16));  // 32 bytes left to the end
  void* crossing = rt_cmd_begin(3, 0, 100);
  ASSERT_NE(crossing, nullptr);
  EXPECT_EQ(static_cast<uint8_t*>(crossing), base + sizeof(RtCmdHeader)) << "placed at offset 0";
  RtCmdHeader filler;
  std::memcpy(&filler, base + kRtMinRingBytes - 32, sizeof filler);
  EXPECT_EQ(filler.size, 32u);
  EXPECT_EQ(filler.opcode, 0);
  EXPECT_EQ(filler.argument, 0);
  EXPECT_EQ(filler.payload_size, 0u);
  EXPECT_EQ(filler.sequence, 0u);
  rt_cmd_commit();
  rt_drain();
  std::vector<uint32_t> expected(15, 1);
  expected.push_back(2);
  expected.push_back(3);
  EXPECT_EQ(counting_.opcodes, expected) << "the filler is skipped";
  RtStats s;
  rt_get_stats(&s);
  EXPECT_GE(s.high_water, 65536u);
}

TEST_F(RenderRingTest, The256thCommitWakesTheRenderThread) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(eventually([&] {
    std::lock_guard<std::mutex> l(counting_.mutex);
    return counting_.context_log.size() == 2;  // "P0", then the render thread's "R1"
  }));
  std::this_thread::sleep_for(200ms);  // it has spun and gone to sleep
  for (int i = 0; i < 255; ++i) ASSERT_TRUE(record(5, 8));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(counting_.executed.load(), 0u) << "255 commits do not wake it";
  ASSERT_TRUE(record(5, 8));
  EXPECT_TRUE(eventually([&] { return counting_.executed.load() == 256; }));
}

TEST_F(RenderRingTest, FrameEndWakesAndFramesAheadNeverNegative) {
  ASSERT_TRUE(start());
  EXPECT_EQ(rt_frames_ahead(), 0u);
  ASSERT_TRUE(record(5, 8));
  rt_frame_end();
  EXPECT_TRUE(eventually([&] { return counting_.executed.load() == 1; })) << "a frame end always wakes";
  rt_drain();
  EXPECT_EQ(rt_frames_ahead(), 0u);
  RtStats s;
  rt_get_stats(&s);
  EXPECT_EQ(s.frames_recorded, 1u);
  EXPECT_EQ(s.frames_executed, 1u);
}

TEST_F(RenderRingTest, FramesAheadLimitBlocksTheProducer) {
  ASSERT_TRUE(start(kRtMinRingBytes, 1));
  counting_.close_gate();
  std::atomic<int> frames_done{0};
  std::thread producer([&] {
    record(6, 4);
    rt_frame_end();
    frames_done = 1;
    rt_frame_end();  // the first marker is not executed yet: blocks
    frames_done = 2;
  });
  EXPECT_TRUE(eventually([&] { return frames_done.load() == 1; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(frames_done.load(), 1) << "second frame end returned early";
  counting_.open_gate();
  producer.join();
  EXPECT_EQ(frames_done.load(), 2);
  RtStats s;
  rt_get_stats(&s);
  EXPECT_EQ(s.frames_ahead_waits, 1u);
  EXPECT_GE(s.frames_ahead_wait_ns, 50'000'000u);
  EXPECT_EQ(rt_backpressure_events(), 1u);
  EXPECT_EQ(s.frames_ahead_limit, 1);
}

TEST_F(RenderRingTest, AcquireAndReleaseHandTheContextOver) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(record(7, 4));
  rt_acquire(nullptr);
  EXPECT_EQ(counting_.executed.load(), 1u) << "acquire drains first";
  EXPECT_EQ(rt_held(), 1);
  rt_acquire("again");  // held: nothing
  rt_frame_end();       // held: no marker, counted as executed
  EXPECT_EQ(rt_frames_ahead(), 0u);
  rt_release();
  EXPECT_EQ(rt_held(), 0);
  ASSERT_TRUE(record(8, 4));
  rt_drain();  // the render thread has the context back
  rt_acquire("texture readback");
  rt_release();
  ASSERT_TRUE(record(9, 4));
  rt_drain();
  EXPECT_EQ(counting_.opcodes, (std::vector<uint32_t>{7, 8, 9}));
  EXPECT_EQ(rt_stop(), 1);
  EXPECT_EQ(counting_.context_log,
            (std::vector<std::string>{"P0", "R1", "R0", "P1", "P0", "R1", "R0", "P1", "P0", "R1", "R0", "P1"}));
  RtStats s;
  rt_get_stats(&s);
  EXPECT_EQ(s.acquires, 2u);
  EXPECT_EQ(s.releases, 2u);
  RtAcquireEvent events[4];
  ASSERT_EQ(rt_acquire_events(events, 4), 2);
  EXPECT_STREQ(events[0].reason, "texture readback") << "newest first";
  EXPECT_STREQ(events[1].reason, "?");
  EXPECT_EQ(events[1].frame, 0u);
  EXPECT_EQ(events[0].frame, 1u);
  EXPECT_EQ(rt_acquire_events(events, 1), 1);
  EXPECT_EQ(counting_.bad_thread.load(), 0);
}

TEST_F(RenderRingTest, StopWhileHeldLeavesTheContextWithTheCaller) {
  ASSERT_TRUE(start());
  rt_acquire("held at stop");
  EXPECT_EQ(rt_stop(), 1);
  EXPECT_EQ(rt_held(), 0);
  EXPECT_EQ(counting_.context_log, (std::vector<std::string>{"P0", "R1", "R0", "P1"}));
  EXPECT_EQ(rt_stop(), 0) << "not running";
}

TEST_F(RenderRingTest, StartRefusals) {
  RtConfig good{kRtMinRingBytes, 1, on_execute, on_render_context, &counting_, nullptr};
  struct Case {
    const char* what;
    RtConfig config;
  };
  const Case cases[] = {
      {"no execute", {kRtMinRingBytes, 1, nullptr, on_render_context, &counting_, nullptr}},
      {"no context", {kRtMinRingBytes, 1, on_execute, nullptr, &counting_, nullptr}},
      {"not a power of two", {0x180000, 1, on_execute, on_render_context, &counting_, nullptr}},
      {"below 1 MiB", {0x80000, 1, on_execute, on_render_context, &counting_, nullptr}},
  };
  EXPECT_EQ(rt_start(nullptr), 0);
  for (const Case& c : cases) {
    EXPECT_EQ(rt_start(&c.config), 0) << c.what;
    EXPECT_EQ(rt_running(), 0) << c.what;
  }
  EXPECT_TRUE(counting_.context_log.empty()) << "a refused start calls nothing";
  good.frames_ahead_limit = -3;
  ASSERT_EQ(rt_start(&good), 1);
  EXPECT_EQ(rt_start(&good), 0) << "already running";
  RtStats s;
  rt_get_stats(&s);
  EXPECT_EQ(s.frames_ahead_limit, 1);
  EXPECT_EQ(s.running, 1);
}

TEST_F(RenderRingTest, StopDrainsEverything) {
  ASSERT_TRUE(start());
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(record(uint16_t(1 + i % 40), uint32_t(i % 300)));
  EXPECT_EQ(rt_stop(), 1);
  EXPECT_EQ(counting_.executed.load(), 1000u);
  ASSERT_EQ(counting_.sequences.size(), 1000u);
  for (uint32_t i = 0; i < 1000; ++i) ASSERT_EQ(counting_.sequences[i], i);
}

TEST_F(RenderRingTest, TickDeadlineFromTheRenderThread) {
  counting_.tick_from_first_command = true;
  ASSERT_TRUE(start(kRtMinRingBytes, 2, on_tick));
  rt_tick_at(1);  // not the render thread: no effect
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(counting_.ticks.load(), 0u);
  ASSERT_TRUE(record(1, 0));
  rt_frame_end();
  EXPECT_TRUE(eventually([&] { return counting_.ticks.load() == 1; }));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(counting_.ticks.load(), 1u) << "a tick returning 0 sets no new deadline";
  EXPECT_EQ(rt_on_render_thread(), 0);
}

TEST_F(RenderRingTest, RandomCommandsRunInOrderWithTheirPayloads) {
#if defined(KELVANTOR_TSAN)
  constexpr uint64_t kCommands = 200000;
#else
  constexpr uint64_t kCommands = 1000000;
#endif
  std::mt19937_64 rng(0x5EED);
  std::vector<uint32_t> sizes(kCommands);
  std::vector<uint64_t> checksums(kCommands);
  std::vector<uint8_t> payload(600);
  // Payloads: the command index, then bytes from the generator.
  auto fill = [&](uint64_t i, uint32_t n) {
    std::memcpy(payload.data(), &i, 8);
    uint64_t x = i * 0x9E3779B97F4A7C15ull + 1;
    for (uint32_t k = 8; k < n; k += 8) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      std::memcpy(payload.data() + k, &x, std::min<uint32_t>(8, n - k));
    }
  };
  for (uint64_t i = 0; i < kCommands; ++i) {
    sizes[i] = 8 + uint32_t(rng() % 500);
    fill(i, sizes[i]);
    checksums[i] = fnv(payload.data(), sizes[i]);
  }
  counting_.expected = &checksums;
  ASSERT_TRUE(start(kRtMinRingBytes, 3));
  for (uint64_t i = 0; i < kCommands; ++i) {
    void* p = rt_cmd_begin(uint16_t(1 + i % 43), 0, sizes[i]);
    ASSERT_NE(p, nullptr);
    fill(i, sizes[i]);
    std::memcpy(p, payload.data(), sizes[i]);
    rt_cmd_commit();
    if (i % 5000 == 4999) rt_frame_end();
  }
  rt_drain();
  EXPECT_EQ(counting_.executed.load(), kCommands);
  EXPECT_EQ(counting_.mismatches.load(), 0u);
  RtStats s;
  rt_get_stats(&s);
  EXPECT_EQ(s.commands, kCommands);
  EXPECT_LE(s.high_water, kRtMinRingBytes);
}

}  // namespace
