// Host spans and frame stamps: two lock-free rings written from any thread.
// Every slot carries its own busy flag taken by compare-and-swap; a writer or
// reader that finds it taken drops its record or reports "not available",
// and never waits.
#include "debug/host_span.h"

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>

#include "debug/lazy_ring.h"
#include "debug/machine_trace_hooks.h"

using kelvantor::debug::lazy_ring;

namespace {

constexpr uint64_t kSpanFloorUs = 50;

struct SpanSlot {
  std::atomic<uint32_t> busy;
  uint64_t seq_plus_one;
  uint64_t start_us;
  uint32_t duration_us, frame, arg;
  uint16_t kind, on_emu_thread;
};

struct StampSlot {
  std::atomic<uint32_t> busy;
  uint64_t seq_plus_one;
  uint64_t t_us;
  uint32_t frame, a, b, faults, half_inblock;
};

std::atomic<uint64_t> s_origin_us{0};
std::atomic<SpanSlot *> s_spans{nullptr};
std::atomic<uint64_t> s_span_seq{0};
std::atomic<StampSlot *> s_frames{nullptr};
std::atomic<uint64_t> s_frame_seq{0};
// Set by every stamp, read by span writers on any thread (a span may carry
// the previous frame's number).
std::atomic<uint32_t> s_cur_frame{0};
std::atomic<uintptr_t> s_emu_tid{0};
// The sampler ring: no back-end fills it in this build, so it is never
// allocated and its sequence stays 0.
HostSample *s_sampler_ring = nullptr;
uint64_t s_sampler_seq = 0;

thread_local char t_thread_mark;
uintptr_t this_thread() { return reinterpret_cast<uintptr_t>(&t_thread_mark); }

uint64_t monotonic_us() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000ull + static_cast<uint64_t>(ts.tv_nsec) / 1000ull;
}

bool take(std::atomic<uint32_t> &busy) {
  uint32_t expected = 0;
  return busy.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed);
}

void store_span(uint32_t kind, uint64_t start_us, uint64_t duration_us, uint32_t arg) {
  if (duration_us < kSpanFloorUs) return;
  SpanSlot *ring = lazy_ring(s_spans, kHostSpanSlots);
  const uint64_t s = s_span_seq.fetch_add(1, std::memory_order_relaxed);
  if (!ring) return;
  SpanSlot &slot = ring[s & (kHostSpanSlots - 1)];
  if (!take(slot.busy)) return;
  if (slot.seq_plus_one <= s) {
    slot.start_us = start_us;
    slot.duration_us = static_cast<uint32_t>(std::min<uint64_t>(duration_us, 0xFFFFFFFFull));
    slot.frame = s_cur_frame.load(std::memory_order_relaxed);
    slot.arg = arg;
    slot.kind = static_cast<uint16_t>(kind);
    const uintptr_t emu = s_emu_tid.load(std::memory_order_relaxed);
    slot.on_emu_thread = emu != 0 && emu == this_thread() ? 1 : 0;
    slot.seq_plus_one = s + 1;
  }
  slot.busy.store(0, std::memory_order_release);
}

const char *const kSpanKindNames[] = {
    "none",      "autocapture_tick", "provider_poll",      "publish_commit", "loader_rescan", "dll_register",
    "lazy_load", "capture_on_dma",   "capture_before_dma", "ac_request",     "ac_done_join",  "ac_prepare_image",
    "ac_child",  "overlay_dispatch", "mod_work",           "frame_present",  "disc_read"};

}  // namespace

extern "C" {

uint64_t host_clock_us(void) {
  const uint64_t now = monotonic_us();
  uint64_t origin = s_origin_us.load(std::memory_order_acquire);
  if (origin == 0) {
    const uint64_t mine = now == 0 ? 1 : now;
    if (s_origin_us.compare_exchange_strong(origin, mine, std::memory_order_acq_rel)) origin = mine;
  }
  return now > origin ? now - origin : 0;
}

uint64_t debug_host_span_begin(void) { return host_clock_us(); }

void debug_host_span_end(uint32_t kind, uint64_t start_us, uint32_t arg) {
  const uint64_t now = host_clock_us();
  store_span(kind, start_us, now > start_us ? now - start_us : 0, arg);
}

void host_span_record(uint32_t kind, uint64_t start_us, uint64_t duration_us, uint32_t arg) {
  store_span(kind, start_us, duration_us, arg);
}

uint64_t host_span_total(void) { return s_span_seq.load(std::memory_order_relaxed); }

int host_span_get(uint64_t seq, HostSpanInfo *out) {
  const uint64_t total = host_span_total();
  SpanSlot *ring = s_spans.load(std::memory_order_acquire);
  if (!out || !ring || seq >= total || total - seq > kHostSpanSlots) return 0;
  SpanSlot &slot = ring[seq & (kHostSpanSlots - 1)];
  if (!take(slot.busy)) return 0;
  const bool held = slot.seq_plus_one == seq + 1;
  if (held) *out = HostSpanInfo{slot.start_us, slot.duration_us, slot.frame, slot.arg, slot.kind, slot.on_emu_thread};
  slot.busy.store(0, std::memory_order_release);
  return held ? 1 : 0;
}

const char *host_span_kind_name(uint32_t kind) { return kind <= 16 ? kSpanKindNames[kind] : "?"; }

void host_frame_stamp(uint32_t frame, uint32_t a, uint32_t b) {
  s_emu_tid.store(this_thread(), std::memory_order_relaxed);
  s_cur_frame.store(frame, std::memory_order_relaxed);
  StampSlot *ring = lazy_ring(s_frames, kHostStampSlots);
  const uint64_t s = s_frame_seq.fetch_add(1, std::memory_order_relaxed);
  if (!ring) return;
  StampSlot &slot = ring[s & (kHostStampSlots - 1)];
  if (!take(slot.busy)) return;
  if (slot.seq_plus_one <= s) {
    slot.t_us = host_clock_us();
    slot.frame = frame;
    slot.a = a;
    slot.b = b;
    slot.faults = 0;
    slot.half_inblock = 0;
    rusage ru{};
    if (getrusage(RUSAGE_SELF, &ru) == 0) {
      slot.faults = static_cast<uint32_t>(ru.ru_minflt + ru.ru_majflt);
      slot.half_inblock = static_cast<uint32_t>(ru.ru_inblock / 2);
    }
    slot.seq_plus_one = s + 1;
  }
  slot.busy.store(0, std::memory_order_release);
}

uint64_t host_frame_stamp_total(void) { return s_frame_seq.load(std::memory_order_relaxed); }

int host_frame_stamp_get(uint64_t seq, uint32_t *frame, uint64_t *t_us, uint32_t *a, uint32_t *b, uint32_t *faults,
                         uint32_t *half_inblock) {
  const uint64_t total = host_frame_stamp_total();
  StampSlot *ring = s_frames.load(std::memory_order_acquire);
  if (!ring || seq >= total || total - seq >= kHostStampSlots + 1) return 0;
  StampSlot &slot = ring[seq & (kHostStampSlots - 1)];
  if (!take(slot.busy)) return 0;
  const bool held = slot.seq_plus_one == seq + 1;
  if (held) {
    if (frame) *frame = slot.frame;
    if (t_us) *t_us = slot.t_us;
    if (a) *a = slot.a;
    if (b) *b = slot.b;
    if (faults) *faults = slot.faults;
    if (half_inblock) *half_inblock = slot.half_inblock;
  }
  slot.busy.store(0, std::memory_order_release);
  return held ? 1 : 0;
}

void host_sampler_start(void) {}
int host_sampler_supported(void) { return 0; }
uint64_t host_sampler_image_base(void) { return 0; }
uint64_t host_sampler_seq(void) { return s_sampler_seq; }
int host_sampler_get(uint64_t seq, HostSample *out) {
  if (!out || !s_sampler_ring || seq >= s_sampler_seq || s_sampler_seq - seq > kHostSampleSlots) return 0;
  *out = s_sampler_ring[seq & (kHostSampleSlots - 1)];
  return 1;
}

}  // extern "C"
