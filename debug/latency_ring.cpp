// Latency ring. Entries are opened by the emulation thread; marks may come
// from the presenting thread. Every field is a relaxed atomic: a reader may
// see an entry half-updated, never a torn word.
#include "debug/latency_ring.h"

#include <SDL3/SDL_timer.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug/lazy_ring.h"

using kelvantor::debug::lazy_ring;

namespace {

constexpr uint64_t kEntries = 4096;
constexpr int kMaxSamples = 4096;

struct LatencyEntry {
  std::atomic<uint64_t> input, paced, swap_begin, swap_end, frame;
};

std::atomic<LatencyEntry *> s_latency_ring{nullptr};
std::atomic<uint64_t> s_latency_head{0};
char s_latency_backend[16] = "?";
int s_present_mode = 1;
double s_scratch[kMaxSamples];

uint64_t (*s_counter)() = nullptr;
uint64_t s_test_frequency = 0;

uint64_t now_ticks() { return s_counter ? s_counter() : SDL_GetPerformanceCounter(); }

double us_per_tick() {
  const uint64_t f = s_counter ? s_test_frequency : SDL_GetPerformanceFrequency();
  return f == 0 ? 1000000.0 : 1000000.0 / static_cast<double>(f);
}

LatencyEntry *entry(uint64_t n) {
  LatencyEntry *ring = s_latency_ring.load(std::memory_order_acquire);
  return ring ? &ring[n & (kEntries - 1)] : nullptr;
}

uint64_t ld(const std::atomic<uint64_t> &v) { return v.load(std::memory_order_relaxed); }

// Fills the scratch array with one statistic's samples (in ticks).
int gather(int which, uint64_t head, uint64_t window) {
  int n = 0;
  for (uint64_t f = head > window ? head - window : 0; f < head && n < kMaxSamples; ++f) {
    const LatencyEntry *e = entry(f);
    if (!e || ld(e->frame) != f) continue;
    const uint64_t input = ld(e->input);
    uint64_t from = 0, to = 0;
    switch (which) {
      case 0: {
        if (f == 0) continue;
        const LatencyEntry *p = entry(f - 1);
        if (ld(p->frame) != f - 1) continue;
        from = ld(p->input);
        to = input;
        break;
      }
      case 1: from = input; to = ld(e->swap_begin); break;
      case 2: from = ld(e->swap_begin); to = ld(e->swap_end); break;
      default: from = input; to = ld(e->paced); break;
    }
    if (from == 0 || to == 0 || to < from) continue;
    s_scratch[n++] = static_cast<double>(to - from);
  }
  return n;
}

int append(char *buffer, int size, int len, const char *fmt, ...) __attribute__((format(printf, 4, 5)));
int append(char *buffer, int size, int len, const char *fmt, ...) {
  if (len < 0 || len >= size) return len;
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(buffer + len, static_cast<size_t>(size - len), fmt, ap);
  va_end(ap);
  return n < 0 ? len : std::min(len + n, size - 1);
}

}  // namespace

void latency_ring_set_clock_for_tests(uint64_t (*counter)(), uint64_t frequency) {
  s_counter = counter;
  s_test_frequency = frequency;
}

extern "C" {

void latency_ring_frame_begin(void) {
  LatencyEntry *ring = lazy_ring(s_latency_ring, kEntries);
  if (!ring) return;
  const uint64_t head = s_latency_head.load(std::memory_order_relaxed);
  LatencyEntry &e = ring[head & (kEntries - 1)];
  e.paced.store(0, std::memory_order_relaxed);
  e.swap_begin.store(0, std::memory_order_relaxed);
  e.swap_end.store(0, std::memory_order_relaxed);
  e.frame.store(head, std::memory_order_relaxed);
  e.input.store(now_ticks(), std::memory_order_relaxed);
  s_latency_head.store(head + 1, std::memory_order_release);
}

void latency_ring_mark(int index) {
  if (index < 1 || index > 3) return;
  const uint64_t head = s_latency_head.load(std::memory_order_acquire);
  LatencyEntry *e = head ? entry(head - 1) : nullptr;
  if (!e) return;
  std::atomic<uint64_t> &mark = index == 1 ? e->paced : index == 2 ? e->swap_begin : e->swap_end;
  mark.store(now_ticks(), std::memory_order_relaxed);
}

void latency_ring_restamp_input(void) {
  const uint64_t head = s_latency_head.load(std::memory_order_acquire);
  LatencyEntry *e = head ? entry(head - 1) : nullptr;
  if (e) e->input.store(now_ticks(), std::memory_order_relaxed);
}

void latency_ring_set_backend(const char *name) {
  if (!name) return;
  std::snprintf(s_latency_backend, sizeof s_latency_backend, "%.15s", name);
}

void latency_ring_set_present_mode(int mode) { s_present_mode = mode; }

int dcmp(const void *a, const void *b) {
  const double x = *static_cast<const double *>(a), y = *static_cast<const double *>(b);
  return x > y ? 1 : (x < y ? -1 : 0);
}

int latency_ring_summary_json(char *buffer, int size, int window) {
  if (!buffer || size <= 0) return 0;
  const uint64_t head = s_latency_head.load(std::memory_order_acquire);
  const uint64_t w = window > 0 ? static_cast<uint64_t>(window) : 240;
  int len = append(buffer, size, 0, "{\"backend\":\"%s\",\"present_mode\":%d,\"frames\":%llu,", s_latency_backend,
                   s_present_mode, static_cast<unsigned long long>(head));
  static const char *const kNames[] = {"frame_period", "input_to_swap", "swap_block", "input_to_paced"};
  const double scale = us_per_tick();
  for (int which = 0; which < 4; ++which) {
    const int n = gather(which, head, w);
    double mean = 0, mn = 0, mx = 0, p50 = 0, p95 = 0;
    if (n > 0) {
      std::qsort(s_scratch, static_cast<size_t>(n), sizeof(double), dcmp);
      double sum = 0;
      for (int i = 0; i < n; ++i) sum += s_scratch[i];
      mean = sum / n * scale;
      mn = s_scratch[0] * scale;
      mx = s_scratch[n - 1] * scale;
      p50 = s_scratch[static_cast<int>(0.5 * n)] * scale;
      p95 = s_scratch[n == 1 ? 0 : static_cast<int>(0.95 * n)] * scale;
    }
    len = append(buffer, size, len,
                 "%s\"%s\":{\"mean_us\":%.1f,\"min_us\":%.1f,\"max_us\":%.1f,\"p50_us\":%.1f,\"p95_us\":%.1f,\"n\":%d}",
                 which ? "," : "", kNames[which], mean, mn, mx, p50, p95, n);
  }
  return append(buffer, size, len, "}");
}

int latency_ring_dump_json(char *buffer, int size, int count) {
  if (!buffer || size <= 0) return 0;
  const uint64_t head = s_latency_head.load(std::memory_order_acquire);
  const uint64_t c = count > 0 ? static_cast<uint64_t>(count) : 120;
  const uint64_t first = head > c ? head - c : 0;
  int len = append(buffer, size, 0, "[");
  const double scale = us_per_tick();
  bool have_base = false, printed = false;
  uint64_t base = 0;
  for (uint64_t f = first; f < head; ++f) {
    const LatencyEntry *e = entry(f);
    if (!e || ld(e->frame) != f) continue;
    if (size - len < 128) break;
    const uint64_t input = ld(e->input);
    if (!have_base) {
      base = input;
      have_base = true;
    }
    // A mark before the base (possible after an input re-stamp) prints as
    // its negative difference.
    auto rel = [&](uint64_t v) {
      return v == 0 ? -1.0 : (static_cast<double>(static_cast<int64_t>(v - base))) * scale;
    };
    len = append(buffer, size, len,
                 "%s{\"f\":%llu,\"input\":%.1f,\"paced\":%.1f,\"swap_begin\":%.1f,\"swap_end\":%.1f}",
                 printed ? "," : "", static_cast<unsigned long long>(f), rel(input), rel(ld(e->paced)),
                 rel(ld(e->swap_begin)), rel(ld(e->swap_end)));
    printed = true;
  }
  return append(buffer, size, len, "]");
}

}  // extern "C"
