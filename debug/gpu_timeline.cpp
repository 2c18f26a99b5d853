// The GPU timeline ring. A writer claims event number n by incrementing the
// total atomically, marks the slot busy, fills it and publishes n + 1 in the
// slot's sequence word last; a reader takes an event only when the sequence
// reads n + 1 before and after it copies the fields, so the listed order is
// the claim order and an entry is never torn.
#include "debug/gpu_timeline.h"

#include <atomic>

#include "core/cycles.h"
#include "core/frame_counter.h"
#include "debug/debug_server.h"
#include "debug/machine_trace_hooks.h"

namespace {

struct Slot {
  std::atomic<uint64_t> seq_plus_one;
  std::atomic<uint64_t> cycle;
  std::atomic<uint32_t> frame, arg, value, kind;
};

Slot s_timeline_ring[kGpuTimelineCapacity];
std::atomic<uint64_t> s_timeline_total{0};
std::atomic<int> s_timeline_frozen{0};
constexpr uint64_t kBusy = ~0ull;

}  // namespace

extern "C" {

uint64_t debug_gpu_timeline_note(uint32_t kind, uint32_t arg, uint32_t value) {
  if (s_timeline_frozen.load(std::memory_order_relaxed)) return s_timeline_total.load(std::memory_order_relaxed);
  const uint64_t n = s_timeline_total.fetch_add(1, std::memory_order_relaxed);
  Slot &s = s_timeline_ring[n & (kGpuTimelineCapacity - 1)];
  s.seq_plus_one.store(kBusy, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  s.cycle.store(psx_cycle_count, std::memory_order_relaxed);
  s.frame.store(static_cast<uint32_t>(s_frame_count), std::memory_order_relaxed);
  s.arg.store(arg, std::memory_order_relaxed);
  s.value.store(value, std::memory_order_relaxed);
  s.kind.store(kind & 0xFF, std::memory_order_relaxed);
  s.seq_plus_one.store(n + 1, std::memory_order_release);
  return n + 1;
}

int gpu_timeline_set_frozen(int frozen) {
  s_timeline_frozen.store(frozen != 0 ? 1 : 0);
  return s_timeline_frozen.load();
}

int gpu_timeline_frozen(void) { return s_timeline_frozen.load(); }

uint64_t gpu_timeline_total(void) { return s_timeline_total.load(std::memory_order_acquire); }

int gpu_timeline_get(uint64_t n, GpuTimelineEvent *out) {
  const uint64_t total = gpu_timeline_total();
  if (!out || n >= total || total - n > kGpuTimelineCapacity) return 0;
  const Slot &s = s_timeline_ring[n & (kGpuTimelineCapacity - 1)];
  if (s.seq_plus_one.load(std::memory_order_acquire) != n + 1) return 0;
  GpuTimelineEvent e;
  e.cycle = s.cycle.load(std::memory_order_relaxed);
  e.frame = s.frame.load(std::memory_order_relaxed);
  e.arg = s.arg.load(std::memory_order_relaxed);
  e.value = s.value.load(std::memory_order_relaxed);
  e.kind = static_cast<uint8_t>(s.kind.load(std::memory_order_relaxed));
  std::atomic_thread_fence(std::memory_order_acquire);
  if (s.seq_plus_one.load(std::memory_order_relaxed) != n + 1) return 0;
  *out = e;
  return 1;
}

const char *gpu_timeline_kind_name(unsigned kind) {
  static const char *const kNames[] = {"?",      "vblank",  "disp_start",   "draw_area",    "ll_start",
                                       "ll_end", "present", "present_skip", "disp_capture", "fill"};
  return kind < sizeof kNames / sizeof kNames[0] ? kNames[kind] : "?";
}

}  // extern "C"

void gpu_timeline_reset_for_tests() {
  for (Slot &s : s_timeline_ring) s.seq_plus_one.store(0, std::memory_order_relaxed);
  s_timeline_total.store(0);
  s_timeline_frozen.store(0);
}
