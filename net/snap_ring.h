// A bounded set of opaque machine snapshots keyed by simulation tick, owned
// by the ring. Captures rotate one spare buffer through the slots, so a
// steady stream of equally sized captures neither allocates nor copies.
// Not thread-safe: one owner thread.
#pragma once

#include <cstdint>

extern "C" {

struct rbe_snap_ring;

struct rbe_snap_host {
  void *user;
  // Hands over a newly malloc'ed snapshot; non-zero on success.
  int (*save)(void *user, uint32_t tick, void **data, uint64_t *size);
  int (*load)(void *user, uint32_t tick, const void *data, uint64_t size);
};

// Serialises the machine into *buffer (malloc'ed; grown with realloc and
// *buffer/*capacity updated when too small) and writes the size.
typedef int (*rbe_snap_capture_fn)(void *user, uint32_t tick, void **buffer, uint64_t *capacity, uint64_t *size);

// depth 0 means 40; more than 512 means 512.
rbe_snap_ring *rbe_snap_ring_create(uint32_t depth);
void rbe_snap_ring_destroy(rbe_snap_ring *ring);
void rbe_snap_ring_clear(rbe_snap_ring *ring);
uint32_t rbe_snap_ring_depth(const rbe_snap_ring *ring);
uint32_t rbe_snap_ring_count(const rbe_snap_ring *ring);
int rbe_snap_ring_has(const rbe_snap_ring *ring, uint32_t tick);
const void *rbe_snap_ring_peek(const rbe_snap_ring *ring, uint32_t tick, uint64_t *size);
// Takes ownership of a malloc'ed `data` on success (1); 0 and not taken for
// a null ring or data or a zero size.
int rbe_snap_ring_store(rbe_snap_ring *ring, uint32_t tick, void *data, uint64_t size);
int rbe_snap_ring_capture(rbe_snap_ring *ring, uint32_t tick, rbe_snap_capture_fn capture, void *user);
int rbe_snap_ring_save(rbe_snap_ring *ring, uint32_t tick, const rbe_snap_host *host);
int rbe_snap_ring_load(rbe_snap_ring *ring, uint32_t tick, const rbe_snap_host *host);
int rbe_snap_ring_drop_tick(rbe_snap_ring *ring, uint32_t tick);
uint32_t rbe_snap_ring_drop_after(rbe_snap_ring *ring, uint32_t tick);
uint32_t rbe_snap_ring_oldest_tick(const rbe_snap_ring *ring);
uint32_t rbe_snap_ring_newest_tick(const rbe_snap_ring *ring);
// Monotonic milliseconds.
uint64_t rbe_mono_ms(void);

}  // extern "C"
