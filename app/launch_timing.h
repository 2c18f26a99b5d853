// Timing of the slow steps of a launch: scopes that record their stage,
// name, detail, parent and duration into one process-wide ring, read by the
// debug server. The stages, the record and their names are the process
// table's (core/process.h), through which the layers below reach the ring.
#pragma once

#include <cstdint>
#include <mutex>

#include "core/process.h"

namespace KelvantorV4 {

class HostLaunchTimingRing {
 public:
  static constexpr uint32_t kSlots = 256;

  uint64_t next_seq();
  void push(const HostLaunchTimingRecord &record);
  // Finished records so far (all of them, not only those still in the ring).
  uint64_t finished() const;
  // The n-th finished record (0-based); false when it was overwritten or
  // does not exist yet.
  bool record(uint64_t n, HostLaunchTimingRecord &out) const;
  // Under the ring's lock: the running count, and up to `capacity` of the
  // records still held, oldest first, each with its 1-based position in the
  // running count. Returns how many were copied.
  uint32_t snapshot(::HostLaunchTimingSlot *out, uint32_t capacity, uint64_t *total) const;

 private:
  mutable std::mutex mutex_;
  uint64_t seq_ = 0;
  uint64_t finished_ = 0;
  HostLaunchTimingRecord slots_[kSlots];
};

// The process-wide ring, created on first use.
HostLaunchTimingRing &host_launch_timing_ring();

class HostLaunchTimingScope {
 public:
  HostLaunchTimingScope(HostLaunchStage stage, const char *name = nullptr, const char *detail = nullptr,
                        HostLaunchTimingRing &ring = host_launch_timing_ring());
  ~HostLaunchTimingScope();
  HostLaunchTimingScope(const HostLaunchTimingScope &) = delete;
  HostLaunchTimingScope &operator=(const HostLaunchTimingScope &) = delete;

  uint64_t seq() const { return record_.seq; }
  // Marks the timed work as successful in the record this scope appends.
  void set_success(bool ok) { record_.success = ok; }

 private:
  HostLaunchTimingRing &ring_;
  HostLaunchTimingRecord record_;
  HostLaunchTimingRing *prev_ring_;
  uint64_t prev_seq_;
};

}  // namespace KelvantorV4

extern "C" {

// The launch-timing read-out of the process-wide ring: n = min(capacity,
// 256, records stored) records copied oldest first into `out` (0 when `out`
// is null); `total` gets the running count and `overwritten` the records no
// longer held. Either may be null.
unsigned host_launch_timing_snapshot(HostLaunchTimingSlot *out, unsigned capacity, uint64_t *total,
                                     uint64_t *overwritten);

}  // extern "C"
