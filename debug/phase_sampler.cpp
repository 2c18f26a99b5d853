// Phase sampler: buckets, running totals and hot tables written by the one
// sampler thread with relaxed atomics.
#include "debug/phase_sampler.h"

#include <time.h>

#include <initializer_list>
#include <thread>

#include "core/host_time.h"

namespace {

constexpr int kBuckets = 64;

struct Bucket {
  std::atomic<uint64_t> second{~0ull};
  std::atomic<uint32_t> total{0}, interp{0}, native{0}, stat{0}, gpu{0}, exc{0};
};

Bucket s_buckets[kBuckets];
std::atomic<uint64_t> s_phase_samples_all{0}, s_phase_interp_all{0}, s_phot_native_total{0}, s_phot_static_total{0};
std::atomic<uint32_t> s_phot_addr[kPhaseHotSlots];
std::atomic<uint64_t> s_phot_cnt[kPhaseHotSlots];
std::atomic<uint64_t> s_phot_drops{0};
std::atomic<uint32_t> s_phots_addr[kPhaseHotSlots];
std::atomic<uint64_t> s_phots_cnt[kPhaseHotSlots];
std::atomic<uint64_t> s_phots_drops{0};
std::atomic<bool> s_started{false};
std::atomic<uint64_t (*)()> s_clock_override{nullptr};

constexpr auto kRelaxed = std::memory_order_relaxed;

void clear_counts(Bucket &b) {
  for (std::atomic<uint32_t> *c : {&b.total, &b.interp, &b.native, &b.stat, &b.gpu, &b.exc}) c->store(0, kRelaxed);
}

void bump(std::atomic<uint32_t> &v) { v.store(v.load(kRelaxed) + 1, kRelaxed); }
void bump64(std::atomic<uint64_t> &v) { v.store(v.load(kRelaxed) + 1, kRelaxed); }

uint64_t monotonic_ms() { return psx_host_mono_ms(); }

void sleep_1ms() {
  timespec ts{0, 1000000};
  nanosleep(&ts, nullptr);
}

}  // namespace

void phot_add_to(std::atomic<uint32_t> *addresses, std::atomic<uint64_t> *counts, std::atomic<uint64_t> *drops,
                 uint32_t address) {
  if (address == 0) return;
  const uint32_t h = (address >> 2) * 2481u;
  for (uint32_t k = 0; k < 16; ++k) {
    const uint32_t slot = (h + k) & 0xFFFu;
    const uint32_t held = addresses[slot].load(kRelaxed);
    if (held == address) {
      bump64(counts[slot]);
      return;
    }
    if (held == 0) {
      counts[slot].store(1, kRelaxed);
      addresses[slot].store(address, kRelaxed);
      return;
    }
  }
  bump64(*drops);
}

void phase_sampler_sample(const PhaseSource &source, uint64_t now_ms) {
  const uint64_t second = now_ms / 1000;
  Bucket &b = s_buckets[second & (kBuckets - 1)];
  if (b.second.load(kRelaxed) != second) {
    clear_counts(b);
    b.second.store(second, kRelaxed);
  }
  bump(b.total);
  bump64(s_phase_samples_all);
  switch (source.phase ? source.phase() : 0) {
    case 1:
      bump(b.interp);
      bump64(s_phase_interp_all);
      break;
    case 2:
      bump(b.native);
      bump64(s_phot_native_total);
      phot_add_to(s_phot_addr, s_phot_cnt, &s_phot_drops, source.native_fn ? source.native_fn() : 0);
      break;
    case 3:
      bump(b.stat);
      bump64(s_phot_static_total);
      phot_add_to(s_phots_addr, s_phots_cnt, &s_phots_drops, source.static_fn ? source.static_fn() : 0);
      break;
    case 4: bump(b.gpu); break;
    default: break;
  }
  if (source.in_exception && source.in_exception()) bump(b.exc);
}

void phase_sampler_loop(const PhaseSource &source, const PhaseClock &clock, const std::atomic<bool> *stop) {
  while (!stop || !stop->load()) {
    clock.sleep();
    phase_sampler_sample(source, clock.now_ms());
  }
}

void phase_sampler_start(const PhaseSource &source) {
  if (s_started.exchange(true)) return;
  const PhaseSource copy = source;
  try {
    std::thread([copy] { phase_sampler_loop(copy, PhaseClock{monotonic_ms, sleep_1ms}, nullptr); }).detach();
  } catch (...) {
    s_started.store(false);
  }
}

void phase_profile_sum(uint64_t now_ms, int window, PhaseProfile *out) {
  if (window < 1) window = 1;
  if (window > 62) window = 62;
  PhaseProfile p{};
  const uint64_t s = now_ms / 1000;
  for (int k = 1; k <= window && uint64_t(k) <= s; ++k) {
    const uint64_t sec = s - uint64_t(k);
    const Bucket &b = s_buckets[sec & (kBuckets - 1)];
    if (b.second.load(kRelaxed) != sec) continue;
    p.samples += b.total.load(kRelaxed);
    p.interp += b.interp.load(kRelaxed);
    p.native += b.native.load(kRelaxed);
    p.stat += b.stat.load(kRelaxed);
    p.gpu += b.gpu.load(kRelaxed);
    p.exc += b.exc.load(kRelaxed);
  }
  p.samples_total = s_phase_samples_all.load(kRelaxed);
  p.interp_total = s_phase_interp_all.load(kRelaxed);
  if (out) *out = p;
}

int phase_hot_top(bool static_set, int top, PhaseHotEntry *out, uint64_t *phase_total, uint64_t *drops) {
  if (top < 1) top = 1;
  if (top > 64) top = 64;
  std::atomic<uint32_t> *addrs = static_set ? s_phots_addr : s_phot_addr;
  std::atomic<uint64_t> *counts = static_set ? s_phots_cnt : s_phot_cnt;
  int n = 0;
  for (int slot = 0; slot < kPhaseHotSlots; ++slot) {
    const uint32_t a = addrs[slot].load(kRelaxed);
    if (a == 0) continue;
    const uint64_t c = counts[slot].load(kRelaxed);
    if (n == top && c <= out[n - 1].samples) continue;
    int at = n < top ? n : top - 1;
    while (at > 0 && out[at - 1].samples < c) {
      if (at < top) out[at] = out[at - 1];
      --at;
    }
    out[at] = PhaseHotEntry{a, c};
    if (n < top) ++n;
  }
  if (phase_total) *phase_total = (static_set ? s_phot_static_total : s_phot_native_total).load(kRelaxed);
  if (drops) *drops = (static_set ? s_phots_drops : s_phot_drops).load(kRelaxed);
  return n;
}

uint64_t phase_clock_now_ms() {
  uint64_t (*f)() = s_clock_override.load();
  return f ? f() : monotonic_ms();
}

void phase_sampler_set_clock_for_tests(uint64_t (*now_ms)()) { s_clock_override.store(now_ms); }

void phase_sampler_reset_for_tests() {
  for (Bucket &b : s_buckets) {
    b.second.store(~0ull, kRelaxed);
    clear_counts(b);
  }
  for (int i = 0; i < kPhaseHotSlots; ++i) {
    s_phot_addr[i].store(0, kRelaxed);
    s_phot_cnt[i].store(0, kRelaxed);
    s_phots_addr[i].store(0, kRelaxed);
    s_phots_cnt[i].store(0, kRelaxed);
  }
  s_phot_drops.store(0, kRelaxed);
  s_phots_drops.store(0, kRelaxed);
  s_phase_samples_all.store(0, kRelaxed);
  s_phase_interp_all.store(0, kRelaxed);
  s_phot_native_total.store(0, kRelaxed);
  s_phot_static_total.store(0, kRelaxed);
  s_clock_override.store(nullptr);
}
