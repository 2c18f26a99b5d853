// Automatic capture driven by a fake frame counter, clock and provider: the
// gates, futility backoff and its reset, refusal spacing, no capture during
// a disc load, a failed write retried by the same job.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "core/dirty_ram.h"
#include "core/frame_counter.h"
#include "core/interp_dispatch.h"
#include "core/interpreter.h"
#include "core/memory.h"
#include "modules/autocompile.h"
#include "modules/overlay_autocapture.h"
#include "modules/overlay_capture.h"
#include "modules/overlay_capture_internal.h"
#include "support/machine_boot.h"

namespace {

namespace fs = std::filesystem;

uint64_t g_now = 0;
uint64_t fake_now() { return g_now; }
int g_loading = 0;
int fake_loading() { return g_loading; }

int g_requests = 0;
int g_accept = 1;
int g_busy = 0;
int fake_request() {
  ++g_requests;
  return g_accept;
}
int fake_busy() { return g_busy; }
int fake_configured() { return 1; }
void fake_poll() {}
const PSXCodeProvider kFake = {"fake", fake_configured, fake_request, fake_busy, fake_poll};

struct Gates {
  uint32_t active, write_state, job, retries, pending, attempts;
};
Gates gates() {
  Gates g{};
  overlay_autocapture_get_gates(&g.active, &g.write_state, &g.job, &g.retries, &g.pending, &g.attempts);
  return g;
}
uint32_t backoff() {
  uint32_t b = 0;
  overlay_autocapture_get_futility(&b, nullptr);
  return b;
}
int triggers() {
  int t = 0;
  overlay_autocapture_get_status(nullptr, &t, nullptr);
  return t;
}

class AutocaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    memory_init(kelvantor::test::zero_bios_image().c_str());
    dirty_ram_reset_for_boot();
    psx_interp_evidence_alloc();
    overlay_capture_reset_for_tests();
    overlay_autocapture_reset_for_tests();
    overlay_autocapture_set_clock_for_tests(fake_now);
    overlay_autocapture_set_provider_for_tests(&kFake);
    overlay_autocapture_set_load_probe_for_tests(fake_loading);
    g_now = 1000;
    g_loading = g_busy = 0;
    g_requests = 0;
    g_accept = 1;
    saved_frame = s_frame_count;
    s_frame_count = 0;
    static unsigned runs = 0;
    dir = fs::path(::testing::TempDir()) / ("kv_autocap_" + std::to_string(getpid()) + "_" + std::to_string(++runs));
    fs::remove_all(dir);
    fs::create_directories(dir);
    ASSERT_EQ(overlay_capture_set_path((dir / "overlay_captures.json").c_str()), 1);
    overlay_capture_set_enabled(1);
    overlay_capture_set_active_for_tests(1);
    overlay_autocapture_set_enabled(1);
  }
  void TearDown() override {
    overlay_autocapture_reset_for_tests();
    overlay_capture_reset_for_tests();
    overlay_autocapture_set_clock_for_tests(nullptr);
    overlay_autocapture_set_provider_for_tests(nullptr);
    overlay_autocapture_set_load_probe_for_tests(nullptr);
    s_frame_count = saved_frame;
    fs::remove_all(dir);
  }
  // Advances to a frame and ticks once.
  void tick_at(uint64_t frame) {
    s_frame_count = frame;
    overlay_autocapture_tick();
  }
  // Makes the interpreter look busy, then samples and starts a write at
  // `frame`; the write is finished when it returns.
  void busy_sample_at(uint64_t frame) {
    g_dirty_window_dispatches += 1000;
    tick_at(frame);
    EXPECT_STREQ(overlay_autocapture_gate_name(), "none");
    overlay_autocapture_wait_writer_for_tests();
  }

  fs::path dir;
  uint64_t saved_frame = 0;
};

TEST_F(AutocaptureTest, GatesInOrder) {
  overlay_autocapture_set_enabled(0);
  tick_at(1);
  EXPECT_STREQ(overlay_autocapture_gate_name(), "disabled");
  overlay_autocapture_set_enabled(1);
  overlay_capture_set_active_for_tests(0);
  tick_at(2);
  EXPECT_STREQ(overlay_autocapture_gate_name(), "disabled") << "capture not yet active";
  overlay_capture_set_active_for_tests(1);
  tick_at(3);
  EXPECT_STREQ(overlay_autocapture_gate_name(), "interval");
  EXPECT_EQ(overlay_autocapture_ms_since_sample(), 0u) << "before the first sample";
  g_now += 2000;  // the time alone opens the interval
  tick_at(4);
  EXPECT_STREQ(overlay_autocapture_gate_name(), "none");
  EXPECT_EQ(gates().write_state, 0u) << "quiet: nothing ran";
  g_now += 25;
  EXPECT_EQ(overlay_autocapture_ms_since_sample(), 25u);
  busy_sample_at(4 + 120);
  EXPECT_EQ(gates().write_state, 2u);
  EXPECT_EQ(gates().job, 1u);
  tick_at(125);
  EXPECT_STREQ(overlay_autocapture_gate_name(), "write-join");
  EXPECT_EQ(g_requests, 1);
  EXPECT_EQ(triggers(), 1);
  EXPECT_EQ(gates().job, 0u);
  // The provider refuses a new snapshot: its signature stays pending.
  g_accept = 0;
  g_dirty_ram_exec_pc_bitmap[0x98000 / 128] = 1;
  g_dirty_ram_exec_page_bitmap[0x98 >> 5] |= 1u << (0x98 & 31);
  busy_sample_at(125 + 300);
  tick_at(426);
  EXPECT_EQ(gates().pending, 1u) << "refused";
  tick_at(427);
  EXPECT_STREQ(overlay_autocapture_gate_name(), "provider-pending");
}

// A request that brings the same signature and no new candidates is futile:
// the backoff doubles up to 128; an accepted request resets it.
TEST_F(AutocaptureTest, FutilityBackoffAndReset) {
  uint64_t frame = 120;
  busy_sample_at(frame);
  tick_at(++frame);
  ASSERT_EQ(triggers(), 1) << "the first request is never futile";
  EXPECT_EQ(backoff(), 1u);
  const uint32_t expected[] = {2, 4, 8, 16, 32, 64, 128, 128};
  for (uint32_t want : expected) {
    frame += 128u * 300u + 200u;  // past any backoff
    g_now += 1000000;
    busy_sample_at(frame);
    tick_at(++frame);
    EXPECT_EQ(backoff(), want);
    EXPECT_EQ(g_requests, 1) << "no request is made";
  }
  uint32_t futile = 0;
  overlay_autocapture_get_futility(nullptr, &futile);
  EXPECT_EQ(futile, 8u);
  // The next allowed capture lies backoff x 300 frames and x 5 s ahead.
  g_dirty_window_dispatches += 1000;
  g_now += 2000;
  tick_at(frame + 128u * 300u - 1);
  EXPECT_EQ(gates().write_state, 0u);
  // New evidence, a new signature: accepted, backoff back to 1.
  g_dirty_ram_exec_pc_bitmap[0x98000 / 128] = 1;
  g_dirty_ram_exec_page_bitmap[0x98 >> 5] |= 1u << (0x98 & 31);
  frame += 128u * 300u;
  g_now += 1000000;
  busy_sample_at(frame);
  tick_at(++frame);
  EXPECT_EQ(g_requests, 2);
  EXPECT_EQ(backoff(), 1u);
  EXPECT_EQ(triggers(), 2);
  EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[0x98000 / 128], 0u) << "evidence cleared when the write started";
}

TEST_F(AutocaptureTest, RefusedRequestsAreSpacedOut) {
  g_accept = 0;
  busy_sample_at(120);
  uint64_t frame = 121;
  tick_at(frame);
  ASSERT_EQ(g_requests, 1);
  const uint64_t spacing[] = {6, 12, 18, 24, 30, 36, 42, 48, 54, 60, 60};
  for (uint64_t gap : spacing) {
    const int before = g_requests;
    tick_at(frame + gap - 1);
    EXPECT_EQ(g_requests, before) << "asked too early, gap " << gap;
    tick_at(frame + gap);
    EXPECT_EQ(g_requests, before + 1) << "not asked after gap " << gap;
    frame += gap;
  }
  EXPECT_EQ(gates().attempts, 12u);
  // A busy provider is not asked at all.
  g_busy = 1;
  tick_at(frame + 60);
  EXPECT_EQ(g_requests, 12);
}

// During a disc load no capture starts, but the counters are sampled.
TEST_F(AutocaptureTest, NoCaptureDuringADiscLoad) {
  g_loading = 1;
  g_dirty_window_dispatches += 1000;
  g_dirty_ram_insns_run += 500000;
  tick_at(120);
  EXPECT_STREQ(overlay_autocapture_gate_name(), "none");
  EXPECT_EQ(gates().write_state, 0u);
  EXPECT_EQ(gates().job, 0u);
  uint64_t delta = 0;
  overlay_autocapture_get_status(nullptr, nullptr, &delta);
  EXPECT_EQ(delta, 1000u);
  EXPECT_EQ(overlay_autocapture_last_insns_delta(), 500000u);
  g_loading = 0;
  tick_at(240);
  EXPECT_EQ(gates().write_state, 0u) << "the counters were remembered: nothing new ran";
  busy_sample_at(360);
  EXPECT_EQ(gates().write_state, 2u);
}

// A write that fails is retried by the same job after 6, 12 ... frames,
// without taking a new snapshot.
TEST_F(AutocaptureTest, FailedWriteRetriedBySameJob) {
  const fs::path store = dir / "store";
  ASSERT_EQ(overlay_capture_set_path((store / "overlay_captures.json").c_str()), 1);  // folder missing
  const uint64_t seq_before = overlay_capture_next_sequence();
  busy_sample_at(120);
  tick_at(121);
  EXPECT_STREQ(overlay_autocapture_gate_name(), "write-join");
  Gates g = gates();
  EXPECT_EQ(g.job, 1u);
  EXPECT_EQ(g.retries, 1u);
  tick_at(126);
  EXPECT_STREQ(overlay_autocapture_gate_name(), "write-retry");
  EXPECT_EQ(gates().write_state, 0u) << "waits 6 frames";
  tick_at(127);
  overlay_autocapture_wait_writer_for_tests();
  tick_at(128);
  EXPECT_EQ(gates().retries, 2u);
  fs::create_directories(store);
  tick_at(128 + 11);
  EXPECT_EQ(gates().write_state, 0u) << "waits 12 frames";
  tick_at(128 + 12);
  overlay_autocapture_wait_writer_for_tests();
  tick_at(141);
  EXPECT_EQ(gates().job, 0u);
  EXPECT_EQ(g_requests, 1);
  EXPECT_TRUE(fs::exists(store / "overlay_captures.json"));
  EXPECT_EQ(overlay_capture_next_sequence(), seq_before + 2) << "one snapshot in all";
}

// At shutdown a job waiting for its retry is handed to the preserve writer.
TEST_F(AutocaptureTest, ShutdownHandsAWaitingJobToThePreserveWriter) {
  const fs::path store = dir / "late";
  ASSERT_EQ(overlay_capture_set_path((store / "overlay_captures.json").c_str()), 1);
  busy_sample_at(120);
  tick_at(121);
  ASSERT_EQ(gates().job, 1u);
  overlay_autocapture_shutdown();
  EXPECT_EQ(gates().job, 1u) << "state 0: left for the capture shutdown";
  fs::create_directories(store);
  ::testing::internal::CaptureStdout();
  overlay_capture_wait_pending();
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("1 outgoing snapshots queued"), std::string::npos);
  EXPECT_EQ(gates().job, 0u);
  EXPECT_TRUE(fs::exists(store / "overlay_captures.json"));
}

}  // namespace
