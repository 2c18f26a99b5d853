// Present thread. Every shared field is read and written under the one
// mutex; the present callback runs without it, the dispose callback with it.
#include "gpu/present_thread.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "gpu/thread_wait.h"

namespace {

using gpu_threads::monotonic_ns;

constexpr int kMaxSlots = 4;

struct PtSlots {
  PtConfig config = {};
  std::mutex mutex;
  std::condition_variable changed;  // broadcast on every change
  std::thread thread;
  std::atomic<int32_t> running{0};  // set and cleared by the producer
  int32_t stop = 0, ready = 0, context_ok = 0;
  int32_t state[kMaxSlots] = {};
  uint64_t token[kMaxSlots] = {};
  uint64_t result[kMaxSlots] = {};
  int32_t queue[kMaxSlots] = {};
  int32_t queue_head = 0, queue_count = 0;
  int32_t current = 0;
  PtStats stats = {};
};

PtSlots g_pt;

void dispose_locked(PtSlots& p, uint64_t result) {
  if (result && p.config.dispose) p.config.dispose(p.config.user, result);
}

void present_main() {
  PtSlots& p = g_pt;
  gpu_threads::raise_thread_priority();
  const int ok = p.config.context(p.config.user, 1);
  std::unique_lock<std::mutex> lock(p.mutex);
  p.ready = 1;
  p.context_ok = ok;
  p.changed.notify_all();
  if (!ok) return;
  for (;;) {
    p.changed.wait(lock, [&p] { return p.queue_count > 0 || p.stop; });
    if (p.queue_count == 0) break;
    const int slot = p.queue[p.queue_head];
    p.queue_head = (p.queue_head + 1) % kMaxSlots;
    --p.queue_count;
    p.state[slot] = kPtPresenting;
    const uint64_t token = p.token[slot];
    p.token[slot] = 0;
    lock.unlock();
    const uint64_t start = monotonic_ns();
    const uint64_t result = p.config.present(p.config.user, slot, token);
    const uint64_t took = monotonic_ns() - start;
    lock.lock();
    ++p.stats.presents;
    p.stats.present_ns_total += took;
    if (took > p.stats.present_ns_max) p.stats.present_ns_max = took;
    p.result[slot] = result;
    p.state[slot] = kPtFree;
    p.changed.notify_all();
  }
  for (int i = 0; i < p.config.slot_count; ++i) {
    dispose_locked(p, p.result[i]);
    p.result[i] = 0;
  }
  lock.unlock();
  p.config.context(p.config.user, 0);
}

// The first free slot after the current one, or -1.
int next_free_locked(const PtSlots& p) {
  for (int i = 1; i <= p.config.slot_count; ++i) {
    const int slot = (p.current + i) % p.config.slot_count;
    if (p.state[slot] == kPtFree) return slot;
  }
  return -1;
}

}  // namespace

extern "C" {

int pt_start(const PtConfig* config) {
  PtSlots& p = g_pt;
  if (!config || p.running.load() || !config->context || !config->present) return 0;
  if (config->slot_count < 2 || config->slot_count > kMaxSlots) return 0;
  {
    std::lock_guard<std::mutex> lock(p.mutex);
    p.config = *config;
    p.queue_head = p.queue_count = 0;
    p.current = 0;
    p.stop = p.ready = p.context_ok = 0;
    for (int i = 0; i < kMaxSlots; ++i) {
      p.state[i] = kPtFree;
      p.token[i] = p.result[i] = 0;
      p.queue[i] = 0;
    }
    p.state[0] = kPtDrawing;
    p.stats = PtStats{};
    p.stats.slot_count = uint32_t(config->slot_count);
  }
  try {
    p.thread = std::thread(present_main);
  } catch (const std::system_error&) {
    return 0;
  }
  bool ok;
  {
    std::unique_lock<std::mutex> lock(p.mutex);
    p.changed.wait(lock, [&p] { return p.ready != 0; });
    ok = p.context_ok != 0;
  }
  if (!ok) {
    p.thread.join();
    return 0;
  }
  p.running = 1;
  return 1;
}

int pt_submit(uint64_t token, uint64_t* result, uint64_t* wait_ns) {
  PtSlots& p = g_pt;
  if (result) *result = 0;
  if (wait_ns) *wait_ns = 0;
  if (!p.running.load()) return -1;
  std::unique_lock<std::mutex> lock(p.mutex);
  const int slot = p.current;
  p.token[slot] = token;
  p.state[slot] = kPtQueued;
  p.queue[(p.queue_head + p.queue_count) % kMaxSlots] = slot;
  if (uint32_t(p.queue_count) >= p.stats.queue_high_water) p.stats.queue_high_water = uint32_t(p.queue_count) + 1;
  ++p.queue_count;
  ++p.stats.submits;
  p.changed.notify_all();

  int next = next_free_locked(p);
  if (next < 0) {
    const uint64_t start = monotonic_ns();
    ++p.stats.producer_waits;
    gpu_threads::wait_reported(p.changed, lock, "present thread: producer waiting for a free slot",
                               [&p, &next] { return (next = next_free_locked(p)) >= 0; });
    const uint64_t waited = monotonic_ns() - start;
    p.stats.producer_wait_ns += waited;
    if (wait_ns) *wait_ns = waited;
  }
  p.state[next] = kPtDrawing;
  p.current = next;
  if (result)
    *result = p.result[next];
  else
    dispose_locked(p, p.result[next]);
  p.result[next] = 0;
  return next;
}

int pt_current(void) {
  PtSlots& p = g_pt;
  if (!p.running.load()) return -1;
  std::lock_guard<std::mutex> lock(p.mutex);
  return p.current;
}

void pt_drain(void) {
  PtSlots& p = g_pt;
  if (!p.running.load()) return;
  std::unique_lock<std::mutex> lock(p.mutex);
  gpu_threads::wait_reported(p.changed, lock, "present thread: producer draining", [&p] {
    if (p.queue_count > 0) return false;
    for (int i = 0; i < p.config.slot_count; ++i)
      if (p.state[i] == kPtPresenting) return false;
    return true;
  });
}

void pt_stop(void) {
  PtSlots& p = g_pt;
  if (!p.running.load()) return;
  {
    std::lock_guard<std::mutex> lock(p.mutex);
    p.stop = 1;
    p.changed.notify_all();
  }
  p.thread.join();
  p.running = 0;
}

int pt_running(void) { return g_pt.running.load(); }

void pt_get_stats(PtStats* out) {
  if (!out) return;
  std::lock_guard<std::mutex> lock(g_pt.mutex);
  *out = g_pt.stats;
}

}  // extern "C"
