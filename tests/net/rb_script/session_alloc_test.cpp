// A pump with no state transfer running allocates nothing. This program
// counts every allocation made on the test's thread while a window is open:
// operator new is replaced here, and the C allocation functions that the
// library calls (malloc, calloc, realloc, aligned_alloc, posix_memalign) are
// wrapped at link time (-Wl,--wrap, see CMakeLists.txt), which reaches the
// library's own objects linked into this program. It is a program of its
// own so that no other test runs with these hooks.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

#include "net/link_sim.h"
#include "net/session.h"
#include "net/session_internal.h"
#include "session_harness.h"

namespace {
thread_local bool t_alloc_counting = false;
thread_local uint64_t t_alloc_count = 0;
inline void alloc_note() {
  if (t_alloc_counting) ++t_alloc_count;
}
}  // namespace

extern "C" {
void *__real_malloc(size_t);
void *__real_calloc(size_t, size_t);
void *__real_realloc(void *, size_t);
void *__real_aligned_alloc(size_t, size_t);
int __real_posix_memalign(void **, size_t, size_t);
void *__wrap_malloc(size_t n) {
  alloc_note();
  return __real_malloc(n);
}
void *__wrap_calloc(size_t n, size_t m) {
  alloc_note();
  return __real_calloc(n, m);
}
void *__wrap_realloc(void *p, size_t n) {
  alloc_note();
  return __real_realloc(p, n);
}
void *__wrap_aligned_alloc(size_t a, size_t n) {
  alloc_note();
  return __real_aligned_alloc(a, n);
}
int __wrap_posix_memalign(void **p, size_t a, size_t n) {
  alloc_note();
  return __real_posix_memalign(p, a, n);
}
}

void *operator new(size_t n) {
  alloc_note();
  if (void *p = __real_malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void *operator new[](size_t n) { return operator new(n); }
void *operator new(size_t n, const std::nothrow_t &) noexcept {
  alloc_note();
  return __real_malloc(n ? n : 1);
}
void *operator new[](size_t n, const std::nothrow_t &t) noexcept { return operator new(n, t); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, size_t) noexcept { std::free(p); }
void operator delete[](void *p, size_t) noexcept { std::free(p); }

namespace {

using rb_script::LockstepSeat;
using rb_script::TestClock;

// Allocations made by `fn` on this thread.
template <typename Fn>
uint64_t allocations_in(Fn &&fn) {
  t_alloc_count = 0;
  t_alloc_counting = true;
  fn();
  t_alloc_counting = false;
  return t_alloc_count;
}

// The hooks see what they must, so a zero below means something.
TEST(SessionAlloc, TheHooksCountNewMallocAndTheLibrarysCalloc) {
  // Called through pointers, so that the compiler cannot drop the pairs.
  void *(*volatile c_alloc)(size_t) = &std::malloc;
  void *(*volatile cpp_alloc)(size_t) = &::operator new;
  EXPECT_EQ(allocations_in([&] { std::free(c_alloc(16)); }), 1u);
  EXPECT_EQ(allocations_in([&] { ::operator delete(cpp_alloc(16)); }), 1u);
  EXPECT_GE(allocations_in([] {
              ::testing::internal::CaptureStderr();
              tnet_link_sim_destroy(tnet_link_sim_create(10, 0, 0, 1));
              ::testing::internal::GetCapturedStderr();
            }),
            1u);
}

TEST(SessionAlloc, PumpsAndAdmissionAllocateNothing) {
  TestClock clock;
  LockstepSeat host, guest;
  ASSERT_TRUE(host.create(2, 0, 4, 3, 0xA110C, &clock));
  ASSERT_TRUE(guest.create(2, 1, 4, 3, 0xA110C, &clock));
  ASSERT_EQ(tnet_session_start_lan(host.session, "127.0.0.1:0", nullptr), 0);
  // A listening host with nobody there, pumped through its handshake timers.
  EXPECT_EQ(allocations_in([&] {
              for (int i = 0; i < 300; ++i) {
                tnet_session_pump(host.session);
                clock.advance(1);
              }
            }),
            0u);
  const std::string peer = rb_script::loopback_endpoint(host.session);
  ASSERT_EQ(tnet_session_start_lan(guest.session, "127.0.0.1:0", peer.c_str()), 0);
  // The first receive reads the simulator settings once: outside the window.
  tnet_session_pump(guest.session);
  // Handshake, then lockstep play with admission on both sides.
  EXPECT_EQ(allocations_in([&] {
              for (int i = 0; i < 20000 && (host.published < 500 || guest.published < 500); ++i) {
                host.step(500);
                guest.step(500);
                clock.advance(1);
              }
            }),
            0u);
  EXPECT_EQ(host.published, 500u);
  EXPECT_EQ(guest.published, 500u);
  // Statistics and liveness reads on the way.
  EXPECT_EQ(allocations_in([&] {
              tnet_session_stats st;
              tnet_session_get_stats(host.session, &st);
              (void)tnet_session_peer_disconnected(host.session, 2000);
              (void)tnet_session_disconnected_peers(host.session, 2000);
            }),
            0u);
}

TEST(SessionAlloc, PumpsThroughTheSimulatorAllocateNothing) {
  TestClock clock;
  LockstepSeat host, guest;
  ASSERT_TRUE(rb_script::loopback_pair(host, guest, 2, 3, 0xA110D, &clock));
  ::testing::internal::CaptureStderr();
  tnet_transport_attach_sim(&host.session->transport, tnet_link_sim_create(30, 10, 5, 3));
  tnet_transport_attach_sim(&guest.session->transport, tnet_link_sim_create(30, 10, 5, 4));
  // The banner reports every 10 s of the clock: a few of them fall inside.
  const uint64_t n = allocations_in([&] {
    for (int i = 0; i < 100000 && (host.published < 300 || guest.published < 300); ++i) {
      host.step(300);
      guest.step(300);
      clock.advance(1);
    }
  });
  tnet_session_destroy(host.session);
  host.session = nullptr;
  tnet_session_destroy(guest.session);
  guest.session = nullptr;
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(host.published, 300u);
  EXPECT_EQ(guest.published, 300u);
}

}  // namespace
