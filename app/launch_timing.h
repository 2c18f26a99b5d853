// Timing of the slow steps of a launch: scopes that record their stage,
// name, detail, parent and duration into one process-wide ring, read by the
// debug server.
#pragma once

#include <cstdint>
#include <mutex>

struct HostLaunchTimingSlot;

namespace KelvantorV4 {

enum class HostLaunchStage : uint32_t {
  provider_commit = 0,
  runtime_commit = 1,
  commit = 2,
  disc_hash = 3,
  prepare_resources = 4,
  media_provider = 5,
  resolve = 6,
  overlay_verify = 7,
  derived_disc = 8,
  save_state = 9,
  build_disc_index = 10,
  overlay_worker = 11,
  overlay_join = 12,
  plugin_activation = 13,
  plugin_callback = 14,
  provider_netplay_commit = 15,
};

// The stage's name; "unknown" for any other number.
const char *host_launch_stage_name(uint32_t stage);

struct HostLaunchTimingRecord {
  uint64_t seq = 0;
  uint64_t parent_seq = 0;
  uint64_t start_us = 0;
  uint64_t duration_us = 0;
  uint32_t stage = 0;
  bool truncated = false;
  // Set by the scope's owner when the timed work succeeded.
  bool success = false;
  char name[64] = {};
  char detail[64] = {};
};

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

// One record as the ring holds it, with its position in the running count.
struct HostLaunchTimingSlot {
  uint64_t sequence;
  KelvantorV4::HostLaunchTimingRecord record;
};

// The launch-timing read-out of the process-wide ring: n = min(capacity,
// 256, records stored) records copied oldest first into `out` (0 when `out`
// is null); `total` gets the running count and `overwritten` the records no
// longer held. Either may be null.
unsigned host_launch_timing_snapshot(HostLaunchTimingSlot *out, unsigned capacity, uint64_t *total,
                                     uint64_t *overwritten);
// The stage's name; "unknown" for any number past the last stage.
const char *host_launch_timing_stage_name(unsigned stage);

}  // extern "C"
