// The snapshot ring: slot choice and eviction, ownership of stored buffers,
// captures that rotate the spare buffer, drops and tick queries.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "net/snap_ring.h"

namespace {

void *bytes(uint8_t value, size_t n) {
  void *p = std::malloc(n);
  std::memset(p, value, n);
  return p;
}

TEST(SnapRing, DepthIsBounded) {
  struct Case {
    uint32_t asked, got;
  };
  for (const Case c : {Case{0, 40}, Case{1, 1}, Case{512, 512}, Case{1000, 512}}) {
    rbe_snap_ring *r = rbe_snap_ring_create(c.asked);
    EXPECT_EQ(rbe_snap_ring_depth(r), c.got) << c.asked;
    EXPECT_EQ(rbe_snap_ring_count(r), 0u);
    rbe_snap_ring_destroy(r);
  }
  EXPECT_EQ(rbe_snap_ring_depth(nullptr), 0u);
  rbe_snap_ring_destroy(nullptr);
}

TEST(SnapRing, StoreReusesATickAndEvictsTheLowest) {
  rbe_snap_ring *r = rbe_snap_ring_create(3);
  EXPECT_TRUE(rbe_snap_ring_store(r, 7, bytes(1, 10), 10));
  EXPECT_TRUE(rbe_snap_ring_store(r, 7, bytes(2, 20), 20));  // the first buffer is freed (leak-checked by ASan)
  EXPECT_EQ(rbe_snap_ring_count(r), 1u);
  uint64_t size = 0;
  const auto *p = static_cast<const uint8_t *>(rbe_snap_ring_peek(r, 7, &size));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(size, 20u);
  EXPECT_EQ(p[0], 2);
  EXPECT_TRUE(rbe_snap_ring_store(r, 9, bytes(3, 4), 4));
  EXPECT_TRUE(rbe_snap_ring_store(r, 2, bytes(4, 4), 4));  // lowest tick, stored last
  EXPECT_TRUE(rbe_snap_ring_store(r, 12, bytes(5, 4), 4)); // full: tick 2 goes
  EXPECT_FALSE(rbe_snap_ring_has(r, 2));
  EXPECT_TRUE(rbe_snap_ring_has(r, 7) && rbe_snap_ring_has(r, 9) && rbe_snap_ring_has(r, 12));
  EXPECT_EQ(rbe_snap_ring_oldest_tick(r), 7u);
  EXPECT_EQ(rbe_snap_ring_newest_tick(r), 12u);
  void *refused = bytes(0, 1);
  EXPECT_FALSE(rbe_snap_ring_store(r, 1, refused, 0));
  std::free(refused);  // not taken
  EXPECT_FALSE(rbe_snap_ring_store(nullptr, 1, nullptr, 5));
  EXPECT_EQ(rbe_snap_ring_peek(r, 99, &size), nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(rbe_snap_ring_drop_after(r, 7), 2u);
  EXPECT_EQ(rbe_snap_ring_count(r), 1u);
  EXPECT_TRUE(rbe_snap_ring_drop_tick(r, 7));
  EXPECT_FALSE(rbe_snap_ring_drop_tick(r, 7));
  EXPECT_EQ(rbe_snap_ring_oldest_tick(r), 0u);
  rbe_snap_ring_destroy(r);
}

struct Machine {
  uint8_t fill = 0;
  uint64_t size = 1000;
  int grows = 0;
  bool fail = false;
};

int capture(void *user, uint32_t, void **buffer, uint64_t *capacity, uint64_t *size) {
  auto *m = static_cast<Machine *>(user);
  if (m->fail) return 0;
  if (*capacity < m->size) {
    *buffer = std::realloc(*buffer, m->size);
    *capacity = m->size;
    ++m->grows;
  }
  std::memset(*buffer, m->fill, m->size);
  *size = m->size;
  return 1;
}

TEST(SnapRing, CapturesRotateBuffersWithoutAllocatingOnceGrown) {
  rbe_snap_ring *r = rbe_snap_ring_create(2);
  Machine m;
  for (uint32_t tick = 1; tick <= 6; ++tick) {
    m.fill = uint8_t(tick);
    ASSERT_TRUE(rbe_snap_ring_capture(r, tick, capture, &m));
  }
  EXPECT_EQ(m.grows, 3) << "two slots and the spare grew once each";
  EXPECT_EQ(rbe_snap_ring_count(r), 2u);
  uint64_t size = 0;
  const auto *p = static_cast<const uint8_t *>(rbe_snap_ring_peek(r, 6, &size));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(size, 1000u);
  EXPECT_EQ(p[999], 6);
  EXPECT_FALSE(rbe_snap_ring_has(r, 4));
  m.fail = true;
  EXPECT_FALSE(rbe_snap_ring_capture(r, 7, capture, &m));
  EXPECT_EQ(rbe_snap_ring_count(r), 2u);
  EXPECT_TRUE(rbe_snap_ring_has(r, 5) && rbe_snap_ring_has(r, 6));
  rbe_snap_ring_clear(r);
  EXPECT_EQ(rbe_snap_ring_count(r), 0u);
  m.fail = false;
  EXPECT_TRUE(rbe_snap_ring_capture(r, 1, capture, &m));
  rbe_snap_ring_destroy(r);
}

TEST(SnapRing, SaveAndLoadThroughTheHost) {
  rbe_snap_ring *r = rbe_snap_ring_create(4);
  uint32_t loaded_tick = 0;
  rbe_snap_host host{&loaded_tick,
                     [](void *, uint32_t, void **data, uint64_t *size) {
                       *data = bytes(9, 16);
                       *size = 16;
                       return 1;
                     },
                     [](void *user, uint32_t tick, const void *data, uint64_t size) {
                       *static_cast<uint32_t *>(user) = tick;
                       return (size == 16 && static_cast<const uint8_t *>(data)[15] == 9) ? 1 : 0;
                     }};
  EXPECT_TRUE(rbe_snap_ring_save(r, 5, &host));
  EXPECT_TRUE(rbe_snap_ring_load(r, 5, &host));
  EXPECT_EQ(loaded_tick, 5u);
  EXPECT_FALSE(rbe_snap_ring_load(r, 6, &host));
  const uint64_t a = rbe_mono_ms();
  EXPECT_GE(rbe_mono_ms(), a);
  rbe_snap_ring_destroy(r);
}

}  // namespace
