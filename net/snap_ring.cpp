// The snapshot ring: slots keyed by tick, eviction of the lowest tick, and
// capture by swapping the spare buffer into the chosen slot.
#include "net/snap_ring.h"

#include <cstdlib>
#include <new>

#include "net/os.h"

namespace {

constexpr uint32_t kDefaultDepth = 40;
constexpr uint32_t kMaxDepth = 512;

}  // namespace

// One held snapshot (outside the anonymous namespace: the ring's record,
// which has external linkage, holds these).
struct rbe_snap_slot {
  uint32_t used = 0;
  uint32_t tick = 0;
  void *data = nullptr;
  uint64_t size = 0;
  uint64_t capacity = 0;
};

struct rbe_snap_ring {
  rbe_snap_slot *slots = nullptr;
  uint32_t depth = 0;
  uint32_t count = 0;
  uint32_t cursor = 0;
  rbe_snap_slot spare;
};

namespace {

rbe_snap_slot *find(const rbe_snap_ring *r, uint32_t tick) {
  if (!r) return nullptr;
  for (uint32_t i = 0; i < r->depth; ++i)
    if (r->slots[i].used && r->slots[i].tick == tick) return &r->slots[i];
  return nullptr;
}

// The slot for tick t: its own, a free one, or the evicted lowest tick.
rbe_snap_slot &choose(rbe_snap_ring *r, uint32_t tick) {
  if (rbe_snap_slot *s = find(r, tick)) return *s;
  if (r->count < r->depth) {
    for (uint32_t k = 0; k < r->depth; ++k) {
      const uint32_t i = (r->cursor + k) % r->depth;
      if (!r->slots[i].used) {
        ++r->count;
        r->cursor = (i + 1) % r->depth;
        return r->slots[i];
      }
    }
  }
  uint32_t victim = 0;
  for (uint32_t i = 1; i < r->depth; ++i)
    if (r->slots[i].tick <= r->slots[victim].tick) victim = i;
  r->cursor = (victim + 1) % r->depth;
  return r->slots[victim];
}

void release(rbe_snap_slot &s) {
  std::free(s.data);
  s = rbe_snap_slot{};
}

}  // namespace

extern "C" {

rbe_snap_ring *rbe_snap_ring_create(uint32_t depth) {
  if (depth == 0) depth = kDefaultDepth;
  if (depth > kMaxDepth) depth = kMaxDepth;
  auto *r = new (std::nothrow) rbe_snap_ring;
  if (!r) return nullptr;
  r->slots = new (std::nothrow) rbe_snap_slot[depth];
  if (!r->slots) {
    delete r;
    return nullptr;
  }
  r->depth = depth;
  return r;
}

void rbe_snap_ring_clear(rbe_snap_ring *r) {
  if (!r) return;
  for (uint32_t i = 0; i < r->depth; ++i) release(r->slots[i]);
  release(r->spare);
  r->count = 0;
  r->cursor = 0;
}

void rbe_snap_ring_destroy(rbe_snap_ring *r) {
  if (!r) return;
  rbe_snap_ring_clear(r);
  delete[] r->slots;
  delete r;
}

uint32_t rbe_snap_ring_depth(const rbe_snap_ring *r) { return r ? r->depth : 0; }
uint32_t rbe_snap_ring_count(const rbe_snap_ring *r) { return r ? r->count : 0; }
int rbe_snap_ring_has(const rbe_snap_ring *r, uint32_t tick) { return find(r, tick) ? 1 : 0; }

const void *rbe_snap_ring_peek(const rbe_snap_ring *r, uint32_t tick, uint64_t *size) {
  const rbe_snap_slot *s = find(r, tick);
  if (size) *size = s ? s->size : 0;
  return s ? s->data : nullptr;
}

int rbe_snap_ring_store(rbe_snap_ring *r, uint32_t tick, void *data, uint64_t size) {
  if (!r || !data || size == 0) return 0;
  rbe_snap_slot &s = choose(r, tick);
  std::free(s.data);
  s = rbe_snap_slot{1, tick, data, size, size};
  return 1;
}

int rbe_snap_ring_capture(rbe_snap_ring *r, uint32_t tick, rbe_snap_capture_fn capture, void *user) {
  if (!r || !capture) return 0;
  void *buffer = r->spare.data;
  uint64_t capacity = r->spare.capacity, size = 0;
  const int ok = capture(user, tick, &buffer, &capacity, &size);
  r->spare.data = buffer;  // a grown buffer stays the spare either way
  r->spare.capacity = buffer ? capacity : 0;
  if (!ok || !buffer || size == 0 || size > r->spare.capacity) {
    r->spare.size = 0;
    return 0;
  }
  rbe_snap_slot &s = choose(r, tick);
  const rbe_snap_slot old = s;
  s = rbe_snap_slot{1, tick, r->spare.data, size, r->spare.capacity};
  r->spare = rbe_snap_slot{0, 0, old.data, 0, old.data ? old.capacity : 0};
  return 1;
}

int rbe_snap_ring_save(rbe_snap_ring *r, uint32_t tick, const rbe_snap_host *host) {
  if (!r || !host || !host->save) return 0;
  void *data = nullptr;
  uint64_t size = 0;
  if (!host->save(host->user, tick, &data, &size)) return 0;
  if (!data || size == 0) {
    std::free(data);
    return 0;
  }
  return rbe_snap_ring_store(r, tick, data, size);
}

int rbe_snap_ring_load(rbe_snap_ring *r, uint32_t tick, const rbe_snap_host *host) {
  const rbe_snap_slot *s = find(r, tick);
  if (!s || !host || !host->load) return 0;
  return host->load(host->user, tick, s->data, s->size);
}

int rbe_snap_ring_drop_tick(rbe_snap_ring *r, uint32_t tick) {
  rbe_snap_slot *s = find(r, tick);
  if (!s) return 0;
  release(*s);
  --r->count;
  return 1;
}

uint32_t rbe_snap_ring_drop_after(rbe_snap_ring *r, uint32_t tick) {
  if (!r) return 0;
  uint32_t dropped = 0;
  for (uint32_t i = 0; i < r->depth; ++i)
    if (r->slots[i].used && r->slots[i].tick > tick) {
      release(r->slots[i]);
      --r->count;
      ++dropped;
    }
  return dropped;
}

uint32_t rbe_snap_ring_oldest_tick(const rbe_snap_ring *r) {
  bool any = false;
  uint32_t t = 0;
  for (uint32_t i = 0; r && i < r->depth; ++i)
    if (r->slots[i].used && (!any || r->slots[i].tick < t)) {
      t = r->slots[i].tick;
      any = true;
    }
  return t;
}

uint32_t rbe_snap_ring_newest_tick(const rbe_snap_ring *r) {
  uint32_t t = 0;
  for (uint32_t i = 0; r && i < r->depth; ++i)
    if (r->slots[i].used && r->slots[i].tick > t) t = r->slots[i].tick;
  return t;
}

// The library clock, so tests that replace it move the ring's ages too.
uint64_t rbe_mono_ms(void) {
  const int64_t now = tnet_os_monotonic_ms();
  return now > 0 ? static_cast<uint64_t>(now) : 0;
}

}  // extern "C"
