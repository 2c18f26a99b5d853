// Render thread command ring. Head and tail only grow (the ring offset is
// position & mask); the consumer reads records only below head and the
// producer reuses space only below tail, so recording takes no lock. The
// mutex guards only sleeping and waking and the acquire/stop hand-over.
#include "gpu/render_thread.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "gpu/thread_wait.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define RT_PAUSE() _mm_pause()
#else
#define RT_PAUSE() ((void)0)
#endif

namespace {

using gpu_threads::monotonic_ns;
using gpu_threads::wait_reported;

constexpr uint64_t kWakeBytes = 0x20000;
constexpr uint64_t kWakeCommands = 256;
constexpr int kSpinIterations = 4096;
constexpr int kAcquireLog = 64;

struct RtRing {
  uint8_t* memory = nullptr;
  uint64_t size = 0, mask = 0;
  int32_t frames_ahead_limit = 1;
  RtExecuteFn execute = nullptr;
  RtContextFn context = nullptr;
  RtTickFn tick = nullptr;
  void* user = nullptr;
  uint64_t tick_deadline = 0;  // render thread only

  std::atomic<uint64_t> head{0}, tail{0};
  std::atomic<uint64_t> frames_recorded{0}, frames_executed{0};
  std::atomic<int32_t> render_idle{0}, producer_waiting{0}, running{0};

  std::mutex mutex;
  std::condition_variable wake, space;
  int32_t acquire_request = 0, stop_request = 0, released = 0;  // under the mutex

  // Producer only.
  uint64_t open_position = 0, open_size = 0;
  int32_t open = 0;
  uint64_t bytes_since_wake = 0, commands_since_wake = 0;
  uint32_t sequence = 0;
  std::atomic<int32_t> held{0};
  bool oversize_reported = false;

  struct Stats {
    std::atomic<uint64_t> commands{0}, bytes{0}, acquires{0}, releases{0}, oversize{0}, frames_ahead_waits{0},
        space_waits{0}, frames_ahead_wait_ns{0}, space_wait_ns{0}, acquire_wait_ns{0}, high_water{0}, busy_ns{0},
        idle_ns{0}, backpressure{0};
  } stats;

  RtAcquireEvent acquire_log[kAcquireLog] = {};
  uint64_t acquire_log_count = 0;
  std::thread thread;
};

RtRing g_ring;
thread_local int t_render = 0;

// Every statistic has one writer (the producer or the render thread) and is
// only read elsewhere: no locked add is needed.
void add(std::atomic<uint64_t>& counter, uint64_t n) {
  counter.store(counter.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
}

void reset_ring(RtRing& r) {
  r.memory = nullptr;
  r.size = r.mask = 0;
  r.frames_ahead_limit = 1;
  r.execute = nullptr;
  r.context = nullptr;
  r.tick = nullptr;
  r.user = nullptr;
  r.tick_deadline = 0;
  r.head = 0;
  r.tail = 0;
  r.frames_recorded = 0;
  r.frames_executed = 0;
  r.render_idle = 0;
  r.producer_waiting = 0;
  r.acquire_request = r.stop_request = r.released = 0;
  r.open_position = r.open_size = 0;
  r.open = 0;
  r.bytes_since_wake = r.commands_since_wake = 0;
  r.sequence = 0;
  r.held = 0;
  r.oversize_reported = false;
  for (std::atomic<uint64_t>* s :
       {&r.stats.commands, &r.stats.bytes, &r.stats.acquires, &r.stats.releases, &r.stats.oversize,
        &r.stats.frames_ahead_waits, &r.stats.space_waits, &r.stats.frames_ahead_wait_ns, &r.stats.space_wait_ns,
        &r.stats.acquire_wait_ns, &r.stats.high_water, &r.stats.busy_ns, &r.stats.idle_ns, &r.stats.backpressure})
    *s = 0;
  std::memset(r.acquire_log, 0, sizeof(r.acquire_log));
  r.acquire_log_count = 0;
}

void wake_render_if_idle(RtRing& r) {
  // Orders the producer's last head store before the idle check; the render
  // thread sets idle before it re-reads head (both sequentially consistent).
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (!r.render_idle.load()) return;
  std::lock_guard<std::mutex> lock(r.mutex);
  r.wake.notify_all();
}

// Producer: sleeps on `space` (producer-waiting set) until `ready` holds.
template <class Ready>
void producer_wait(RtRing& r, const char* what, Ready ready, int32_t kind) {
  r.bytes_since_wake = r.commands_since_wake = 0;
  wake_render_if_idle(r);
  std::unique_lock<std::mutex> lock(r.mutex);
  r.producer_waiting = kind;
  wait_reported(r.space, lock, what, ready);
  r.producer_waiting = 0;
}

// Waits until the bytes up to `end` are free; returns whether it waited.
bool wait_for_space(RtRing& r, uint64_t end) {
  auto fits = [&r, end] { return end - r.tail.load() <= r.size; };
  if (fits()) return false;
  const uint64_t start = monotonic_ns();
  while (!fits()) producer_wait(r, "render thread ring: producer waiting for space", fits, kRtWaitSpace);
  add(r.stats.space_wait_ns, monotonic_ns() - start);
  add(r.stats.backpressure, 1);
  return true;
}

void write_header(uint8_t* at, uint32_t size, uint16_t opcode, uint16_t argument, uint32_t payload, uint32_t sequence) {
  RtCmdHeader h{size, opcode, argument, payload, sequence};
  std::memcpy(at, &h, sizeof h);
}

// The ring's clock: monotonic, or the clock a test installed (ticks then
// follow that clock; the idle wait looks at it every millisecond).
std::atomic<uint64_t (*)(void)> s_ring_clock{nullptr};

uint64_t ring_now() {
  uint64_t (*clock)(void) = s_ring_clock.load();
  return clock ? clock() : monotonic_ns();
}

void run_tick(RtRing& r) {
  if (!r.tick || !r.tick_deadline) return;
  const uint64_t now = ring_now();
  if (now < r.tick_deadline) return;
  r.tick_deadline = 0;
  const uint64_t next = r.tick(r.user, now);
  if (next && (!r.tick_deadline || next < r.tick_deadline)) r.tick_deadline = next;
  add(r.stats.busy_ns, monotonic_ns() - now);
}

// Runs the record at `position`; returns the position after it.
uint64_t run_record(RtRing& r, uint64_t position) {
  const uint64_t start = monotonic_ns();
  const uint8_t* at = r.memory + (position & r.mask);
  RtCmdHeader h;
  std::memcpy(&h, at, sizeof h);
  if (h.opcode != 0)
    r.execute(r.user, reinterpret_cast<const RtCmdHeader*>(at), at + sizeof(RtCmdHeader));
  else if (h.argument & kRtFrameMarkerArg)
    r.frames_executed.fetch_add(1);
  position += h.size;
  r.tail.store(position);
  add(r.stats.busy_ns, monotonic_ns() - start);
  if (r.producer_waiting.load()) {
    std::lock_guard<std::mutex> lock(r.mutex);
    r.space.notify_all();
  }
  return position;
}

void render_main() {
  RtRing& r = g_ring;
  t_render = 1;
  gpu_threads::raise_thread_priority();
  r.context(r.user, 1);
  bool current = true;
  uint64_t position = r.tail.load();
  for (;;) {
    run_tick(r);
    uint64_t head = r.head.load();
    for (int i = 0; head == position && i < kSpinIterations; ++i) {
      RT_PAUSE();
      head = r.head.load();
    }
    if (head != position) {
      position = run_record(r, position);
      continue;
    }
    const uint64_t idle_start = monotonic_ns();
    std::unique_lock<std::mutex> lock(r.mutex);
    r.render_idle = 1;
    while (r.head.load() == position && !r.stop_request && !r.acquire_request) {
      if (r.tick && r.tick_deadline) {
        const uint64_t now = ring_now();
        if (now >= r.tick_deadline) break;
        const uint64_t wait = s_ring_clock.load() ? std::min<uint64_t>(r.tick_deadline - now, 1000000)
                                                  : r.tick_deadline - now;
        r.wake.wait_for(lock, std::chrono::nanoseconds(wait));
      } else {
        r.wake.wait(lock);
      }
    }
    r.render_idle = 0;
    if (r.acquire_request && r.head.load() == position) {
      lock.unlock();
      r.context(r.user, 0);
      current = false;
      lock.lock();
      r.released = 1;
      r.space.notify_all();
      r.wake.wait(lock, [&r] { return !r.acquire_request || r.stop_request; });
      r.released = 0;
      const bool stopping = r.stop_request != 0;
      lock.unlock();
      if (!stopping) {
        r.context(r.user, 1);
        current = true;
      }
      lock.lock();
    }
    const bool leave = r.stop_request && r.head.load() == position;
    lock.unlock();
    add(r.stats.idle_ns, monotonic_ns() - idle_start);
    if (leave) break;
  }
  if (current) r.context(r.user, 0);
  t_render = 0;
}

}  // namespace

extern "C" {

void* rt_cmd_begin(uint32_t opcode, uint32_t argument, uint32_t payload_size) {
  RtRing& r = g_ring;
  if (opcode == 0 || !r.running.load() || r.open) return nullptr;
  const uint64_t size = (uint64_t(payload_size) + 31) & ~uint64_t(15);
  if (size > r.size / 2) {
    add(r.stats.oversize, 1);
    if (!r.oversize_reported) {
      r.oversize_reported = true;
      std::fprintf(stderr, "kelvantor: render thread ring: refused a %llu-byte record (opcode %u)\n",
                   static_cast<unsigned long long>(size), opcode);
    }
    return nullptr;
  }
  const uint64_t head = r.head.load(std::memory_order_relaxed);
  const uint64_t offset = head & r.mask;
  const uint64_t gap = offset + size > r.size ? r.size - offset : 0;
  const uint64_t start = head + gap;
  if (wait_for_space(r, start + size)) add(r.stats.space_waits, 1);
  if (gap) write_header(r.memory + offset, uint32_t(gap), 0, 0, 0, 0);
  uint8_t* at = r.memory + (start & r.mask);
  write_header(at, uint32_t(size), uint16_t(opcode), uint16_t(argument), payload_size, r.sequence++);
  r.open_position = start;
  r.open_size = size;
  r.open = 1;
  return at + sizeof(RtCmdHeader);
}

void rt_cmd_commit(void) {
  RtRing& r = g_ring;
  if (!r.open) return;
  r.open = 0;
  const uint64_t head = r.open_position + r.open_size;
  r.head.store(head, std::memory_order_release);
  add(r.stats.commands, 1);
  add(r.stats.bytes, r.open_size);
  const uint64_t in_flight = head - r.tail.load();
  if (in_flight > r.stats.high_water.load(std::memory_order_relaxed))
    r.stats.high_water.store(in_flight, std::memory_order_relaxed);
  r.bytes_since_wake += r.open_size;
  r.commands_since_wake += 1;
  if (r.bytes_since_wake < kWakeBytes && r.commands_since_wake < kWakeCommands) return;
  r.bytes_since_wake = r.commands_since_wake = 0;
  wake_render_if_idle(r);
}

void rt_frame_end(void) {
  RtRing& r = g_ring;
  if (!r.running.load()) return;
  r.frames_recorded.fetch_add(1);
  if (r.held.load()) {
    r.frames_executed.fetch_add(1);
    return;
  }
  const uint64_t head = r.head.load(std::memory_order_relaxed);
  wait_for_space(r, head + sizeof(RtCmdHeader));
  write_header(r.memory + (head & r.mask), sizeof(RtCmdHeader), 0, kRtFrameMarkerArg, 0, r.sequence++);
  r.head.store(head + sizeof(RtCmdHeader));
  r.bytes_since_wake = r.commands_since_wake = 0;
  wake_render_if_idle(r);
  auto within = [&r] {
    return r.frames_recorded.load() - r.frames_executed.load() <= uint64_t(r.frames_ahead_limit);
  };
  if (within()) return;
  const uint64_t start = monotonic_ns();
  add(r.stats.frames_ahead_waits, 1);
  while (!within()) producer_wait(r, "render thread ring: producer waiting on the frames-ahead limit", within, kRtWaitAhead);
  add(r.stats.frames_ahead_wait_ns, monotonic_ns() - start);
  add(r.stats.backpressure, 1);
}

void rt_drain(void) {
  RtRing& r = g_ring;
  if (!r.running.load() || r.held.load()) return;
  const uint64_t head = r.head.load();
  auto done = [&r, head] { return r.tail.load() == head; };
  if (!done()) producer_wait(r, "render thread ring: producer draining", done, kRtWaitDrain);
}

void rt_acquire(const char* reason) {
  RtRing& r = g_ring;
  if (!r.running.load() || r.held.load()) return;
  const uint64_t start = monotonic_ns();
  rt_drain();
  bool released;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    r.acquire_request = 1;
    r.wake.notify_all();
    released = r.released != 0;
  }
  if (!released)
    producer_wait(r, "render thread ring: producer acquiring the context", [&r] { return r.released != 0; },
                  kRtWaitAcquire);
  r.context(r.user, 1);
  r.held = 1;
  add(r.stats.acquires, 1);
  const uint64_t waited = monotonic_ns() - start;
  add(r.stats.acquire_wait_ns, waited);
  r.acquire_log[r.acquire_log_count & (kAcquireLog - 1)] =
      RtAcquireEvent{r.frames_recorded.load(), waited, reason ? reason : "?"};
  ++r.acquire_log_count;
}

void rt_release(void) {
  RtRing& r = g_ring;
  if (!r.running.load() || !r.held.load()) return;
  r.context(r.user, 0);
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    r.acquire_request = 0;
    r.wake.notify_all();
  }
  r.held = 0;
  add(r.stats.releases, 1);
}

int rt_start(const RtConfig* config) {
  RtRing& r = g_ring;
  if (!config || r.running.load() || !config->execute || !config->context) return 0;
  const uint64_t size = config->ring_size;
  if (size < kRtMinRingBytes || (size & (size - 1)) != 0) return 0;
  auto* memory = static_cast<uint8_t*>(std::aligned_alloc(64, size));
  if (!memory) return 0;
  reset_ring(r);
  r.memory = memory;
  r.size = size;
  r.mask = size - 1;
  r.frames_ahead_limit = config->frames_ahead_limit < 1 ? 1 : config->frames_ahead_limit;
  r.execute = config->execute;
  r.context = config->context;
  r.tick = config->tick;
  r.user = config->user;
  r.context(r.user, 0);
  r.running = 1;
  try {
    r.thread = std::thread(render_main);
  } catch (const std::system_error&) {
    r.running = 0;
    r.context(r.user, 1);
    std::free(r.memory);
    r.memory = nullptr;
    return 0;
  }
  return 1;
}

int rt_stop(void) {
  RtRing& r = g_ring;
  if (!r.running.load()) return 0;
  const bool held = r.held.load() != 0;
  if (!held) rt_drain();
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    r.acquire_request = 0;
    r.stop_request = 1;
    r.wake.notify_all();
  }
  r.thread.join();
  r.running = 0;
  r.held = 0;
  if (!held) r.context(r.user, 1);
  std::free(r.memory);
  r.memory = nullptr;
  return 1;
}

int rt_running(void) { return g_ring.running.load(); }
int rt_held(void) { return g_ring.held.load(); }

uint64_t rt_frames_ahead(void) {
  const uint64_t recorded = g_ring.frames_recorded.load(), executed = g_ring.frames_executed.load();
  return recorded > executed + 1 ? recorded - executed - 1 : 0;
}

uint64_t rt_backpressure_events(void) { return g_ring.stats.backpressure.load(); }
uint64_t rt_render_idle_ns(void) { return g_ring.stats.idle_ns.load(); }
int rt_producer_waiting(void) { return g_ring.producer_waiting.load(); }
uint64_t rt_now_ns(void) { return ring_now(); }

void rt_test_set_clock(uint64_t (*now_ns)(void)) { s_ring_clock.store(now_ns); }

void rt_get_stats(RtStats* out) {
  if (!out) return;
  const RtRing& r = g_ring;
  *out = RtStats{};
  out->commands = r.stats.commands.load();
  out->bytes = r.stats.bytes.load();
  out->frames_recorded = r.frames_recorded.load();
  out->frames_executed = r.frames_executed.load();
  out->acquires = r.stats.acquires.load();
  out->releases = r.stats.releases.load();
  out->oversize_rejections = r.stats.oversize.load();
  out->frames_ahead_waits = r.stats.frames_ahead_waits.load();
  out->space_waits = r.stats.space_waits.load();
  out->frames_ahead_wait_ns = r.stats.frames_ahead_wait_ns.load();
  out->space_wait_ns = r.stats.space_wait_ns.load();
  out->acquire_wait_ns = r.stats.acquire_wait_ns.load();
  out->busy_ns = r.stats.busy_ns.load();
  out->idle_ns = r.stats.idle_ns.load();
  out->high_water = r.stats.high_water.load();
  out->frames_ahead_limit = r.frames_ahead_limit;
  out->running = r.running.load();
  out->held = r.held.load();
}

int rt_acquire_events(RtAcquireEvent* out, int max) {
  const RtRing& r = g_ring;
  if (!out || max <= 0) return 0;
  const uint64_t kept = r.acquire_log_count < uint64_t(kAcquireLog) ? r.acquire_log_count : kAcquireLog;
  const int n = int(uint64_t(max) < kept ? uint64_t(max) : kept);
  for (int i = 0; i < n; ++i) out[i] = r.acquire_log[(r.acquire_log_count - 1 - uint64_t(i)) & (kAcquireLog - 1)];
  return n;
}

int rt_on_render_thread(void) { return t_render; }

void rt_tick_at(uint64_t t) {
  if (!t_render || t == 0) return;
  RtRing& r = g_ring;
  if (!r.tick_deadline || t < r.tick_deadline) r.tick_deadline = t;
}

}  // extern "C"

#undef RT_PAUSE
