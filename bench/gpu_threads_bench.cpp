// The OpenGL renderer's two threads and the GPU snapshot section: recording
// 64-byte commands into the render thread's ring, the render thread's wake
// latency after a frame end, the present thread's submit-to-present latency,
// and one GPU section write plus read.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_snapshot.h"
#include "gpu/present_thread.h"
#include "gpu/render_thread.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

std::atomic<uint64_t> g_executed{0};
std::atomic<uint64_t> g_marker_seen_ns{0};
std::atomic<uint64_t> g_checksum{0};

void execute(void*, const RtCmdHeader* h, const void* payload) {
  uint64_t first = 0;
  std::memcpy(&first, payload, std::min<uint32_t>(8, h->payload_size));
  g_checksum.fetch_add(first, std::memory_order_relaxed);
  if (h->opcode == 2) g_marker_seen_ns.store(rt_now_ns());
  g_executed.fetch_add(1, std::memory_order_relaxed);
}

void context(void*, int) {}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void record_rate() {
  RtConfig config{32u << 20, 8, execute, context, nullptr, nullptr};
  if (!rt_start(&config)) {
    std::printf("render ring: start refused\n");
    return;
  }
  // Bursts that fit the 32 MiB ring, so that recording is timed, not the
  // render thread's execution; the drain between bursts is not counted.
  constexpr uint64_t kBurst = 400'000, kBursts = 50, kCommands = kBurst * kBursts;
  uint8_t payload[48] = {1};
  double record_s = 0;
  const auto all = Clock::now();
  for (uint64_t b = 0; b < kBursts; ++b) {
    const auto t0 = Clock::now();
    for (uint64_t i = 0; i < kBurst; ++i) {
      void* p = rt_cmd_begin(1, 0, sizeof payload);  // 16 + 48 = 64-byte records
      std::memcpy(p, payload, sizeof payload);
      rt_cmd_commit();
    }
    rt_frame_end();
    record_s += seconds_since(t0);
    rt_drain();
  }
  const double drain_s = seconds_since(all);
  rt_stop();
  std::printf("render ring: %.1f M 64-byte commands/s recorded (target >= 5), %.1f M/s executed\n",
              kCommands / record_s / 1e6, kCommands / drain_s / 1e6);
}

void wake_latency() {
  RtConfig config{1u << 20, 2, execute, context, nullptr, nullptr};
  if (!rt_start(&config)) return;
  std::vector<double> us;
  for (int i = 0; i < 200; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the render thread goes to sleep
    const uint64_t before = g_executed.load();
    void* p = rt_cmd_begin(2, 0, 8);
    std::memset(p, 0, 8);
    rt_cmd_commit();  // no wake: below 256 commands
    const uint64_t t = rt_now_ns();
    rt_frame_end();  // wakes it
    while (g_executed.load() == before) std::this_thread::yield();
    us.push_back(double(g_marker_seen_ns.load() - t) / 1e3);
  }
  rt_stop();
  std::printf("render ring: wake latency after rt_frame_end median %.1f us, worst %.1f us (target < 100)\n",
              median(us), *std::max_element(us.begin(), us.end()));
}

std::atomic<uint64_t> g_presented_ns{0};
std::atomic<uint64_t> g_presents{0};

int pt_context(void*, int) { return 1; }
uint64_t pt_present(void*, int, uint64_t) {
  g_presented_ns.store(rt_now_ns());
  g_presents.fetch_add(1);
  return 0;
}

void present_latency() {
  PtConfig config{3, pt_context, pt_present, nullptr, nullptr};
  if (!pt_start(&config)) return;
  std::vector<double> us;
  for (int i = 0; i < 500; ++i) {
    const uint64_t before = g_presents.load();
    const uint64_t t = rt_now_ns();
    pt_submit(uint64_t(i), nullptr, nullptr);
    while (g_presents.load() == before) std::this_thread::yield();
    us.push_back(double(g_presented_ns.load() - t) / 1e3);
  }
  pt_stop();
  std::printf("present thread: submit-to-present median %.1f us, worst %.1f us\n", median(us),
              *std::max_element(us.begin(), us.end()));
}

void snapshot_round_trip() {
  gpu_init();
  for (uint32_t w : {0xE3000000u, 0xE4000000u | (511u << 10) | 1023u, 0x48FFFFFFu, 0x00100010u, 0x00200040u})
    gpu_write_gp0(w);
  std::vector<uint8_t> section(gpu_snapshot_bytes());
  constexpr int kRounds = 200000;
  int ok = 0;
  const auto t0 = Clock::now();
  for (int i = 0; i < kRounds; ++i) {
    gpu_snapshot_write(section.data());
    ok += gpu_snapshot_read(section.data(), uint32_t(section.size()));
  }
  const double s = seconds_since(t0);
  std::printf("GPU section: write + read %.2f us (target < 10), %d of %d loaded\n", s / kRounds * 1e6, ok, kRounds);
}

}  // namespace

int main() {
  record_rate();
  wake_latency();
  present_latency();
  snapshot_round_trip();
  std::printf("checksum %llu\n", static_cast<unsigned long long>(g_checksum.load()));
  return 0;
}
