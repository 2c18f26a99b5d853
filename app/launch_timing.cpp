// Launch timing ring and scopes.
#include "app/launch_timing.h"

#include <chrono>
#include <cstring>

namespace KelvantorV4 {

namespace {

// The thread's current parent scope: its ring and sequence number.
thread_local HostLaunchTimingRing *t_parent_ring = nullptr;
thread_local uint64_t t_parent_seq = 0;

uint64_t now_us() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// Copies at most 63 characters; true when the text was longer.
bool copy_63(char (&dst)[64], const char *src) {
  if (!src) return false;
  const size_t n = std::strlen(src);
  const size_t kept = n > 63 ? 63 : n;
  std::memcpy(dst, src, kept);
  dst[kept] = '\0';
  return n > 63;
}

}  // namespace

uint64_t HostLaunchTimingRing::next_seq() {
  std::lock_guard<std::mutex> lock(mutex_);
  return ++seq_;
}

void HostLaunchTimingRing::push(const HostLaunchTimingRecord &record) {
  std::lock_guard<std::mutex> lock(mutex_);
  slots_[finished_ % kSlots] = record;
  ++finished_;
}

uint64_t HostLaunchTimingRing::finished() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return finished_;
}

bool HostLaunchTimingRing::record(uint64_t n, HostLaunchTimingRecord &out) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (n >= finished_ || finished_ - n > kSlots) return false;
  out = slots_[n % kSlots];
  return true;
}

uint32_t HostLaunchTimingRing::snapshot(HostLaunchTimingSlot *out, uint32_t capacity, uint64_t *total) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (total) *total = finished_;
  if (!out) return 0;
  uint64_t n = finished_ < kSlots ? finished_ : kSlots;
  if (capacity < n) n = capacity;
  for (uint64_t k = 0; k < n; ++k) {
    const uint64_t position = finished_ - n + k;  // 0-based in the running count
    out[k].sequence = position + 1;
    out[k].record = slots_[position % kSlots];
  }
  return static_cast<uint32_t>(n);
}

HostLaunchTimingRing &host_launch_timing_ring() {
  static HostLaunchTimingRing *ring = new HostLaunchTimingRing();
  return *ring;
}

HostLaunchTimingScope::HostLaunchTimingScope(HostLaunchStage stage, const char *name, const char *detail,
                                             HostLaunchTimingRing &ring)
    : ring_(ring), prev_ring_(t_parent_ring), prev_seq_(t_parent_seq) {
  record_.seq = ring_.next_seq();
  record_.parent_seq = prev_ring_ == &ring_ ? prev_seq_ : 0;
  record_.stage = static_cast<uint32_t>(stage);
  const bool long_name = copy_63(record_.name, name);
  const bool long_detail = copy_63(record_.detail, detail);
  record_.truncated = long_name || long_detail;
  record_.start_us = now_us();
  t_parent_ring = &ring_;
  t_parent_seq = record_.seq;
}

HostLaunchTimingScope::~HostLaunchTimingScope() {
  record_.duration_us = now_us() - record_.start_us;
  t_parent_ring = prev_ring_;
  t_parent_seq = prev_seq_;
  ring_.push(record_);
}

}  // namespace KelvantorV4

extern "C" {

unsigned host_launch_timing_snapshot(HostLaunchTimingSlot *out, unsigned capacity, uint64_t *total,
                                     uint64_t *overwritten) {
  uint64_t count = 0;
  const unsigned n = KelvantorV4::host_launch_timing_ring().snapshot(out, capacity, &count);
  if (total) *total = count;
  if (overwritten)
    *overwritten =
        count >= KelvantorV4::HostLaunchTimingRing::kSlots ? count - KelvantorV4::HostLaunchTimingRing::kSlots : 0;
  return n;
}

}  // extern "C"
