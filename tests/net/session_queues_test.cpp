// The rollback-control and auxiliary messages between two real sessions over
// loopback: what one sends, the other takes with every value in place (the
// edge cases of each queue run through the scripted peer in
// rb_script_session_test.cpp). Time is the test clock.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "net/session.h"
#include "net/session_internal.h"
#include "session_harness.h"

namespace {

using rb_script::LockstepSeat;
using rb_script::TestClock;

struct QuPair {
  TestClock clock;
  LockstepSeat host, guest;
  bool make() {
    if (!rb_script::loopback_pair(host, guest, 2, 2, 0x9E0E, &clock)) return false;
    for (int i = 0; i < 2000 && !(tnet_session_is_running(host.session) && tnet_session_is_running(guest.session));
         ++i) {
      tnet_session_pump(host.session);
      tnet_session_pump(guest.session);
      clock.advance(1);
    }
    return tnet_session_is_running(host.session) && tnet_session_is_running(guest.session);
  }
  void pump() {
    tnet_session_pump(host.session);
    tnet_session_pump(guest.session);
  }
};

TEST(SessionQueues, SealedFramesRoundTripWithBytesFourToTwelve) {
  QuPair p;
  ASSERT_TRUE(p.make());
  tnet_pad_frame frames[30];
  for (uint32_t i = 0; i < 30; ++i) {
    auto *b = reinterpret_cast<uint8_t *>(&frames[i]);
    for (uint32_t k = 0; k < 16; ++k) b[k] = static_cast<uint8_t>(i * 13 + k * 7 + 1);
  }
  // 30 frames are cut to 24.
  ASSERT_EQ(tnet_session_send_rb_seal_rows(p.host.session, 6, 500, 530, 0, 500, frames, 30), 0);
  EXPECT_EQ(tnet_session_send_rb_seal_rows(p.host.session, 6, 500, 530, 0, 500, nullptr, 3), -1);
  p.pump();
  tnet_pad_frame got[TNET_PROTO_SEAL_ROWS_MAX];
  std::memset(got, 0xC3, sizeof got);
  uint32_t epoch = 0, base = 0, target = 0, offset = 0;
  uint8_t seat = 9;
  uint16_t count = 0;
  ASSERT_EQ(tnet_session_take_rb_seal_rows(p.guest.session, &epoch, &base, &target, &seat, &offset, got, &count), 1);
  EXPECT_EQ(epoch, 6u);
  EXPECT_EQ(base, 500u);
  EXPECT_EQ(target, 530u);
  EXPECT_EQ(seat, 0);
  EXPECT_EQ(offset, 500u);
  ASSERT_EQ(count, 24);
  EXPECT_EQ(tnet_session_rb_last_take_from(p.guest.session), 0);
  for (uint32_t i = 0; i < count; ++i) {
    EXPECT_EQ(got[i].tick, 500 + i);
    EXPECT_EQ(std::memcmp(reinterpret_cast<const uint8_t *>(&got[i]) + 4,
                          reinterpret_cast<const uint8_t *>(&frames[i]) + 4, 9),
              0)
        << "row " << i;
    EXPECT_EQ(reinterpret_cast<const uint8_t *>(&got[i])[13], 0xC3) << "bytes past 12 are not written";
  }
  EXPECT_EQ(tnet_session_take_rb_seal_rows(p.guest.session, nullptr, nullptr, nullptr, nullptr, nullptr, got, &count),
            0);
}

TEST(SessionQueues, EveryMessageArrivesWithItsValues) {
  QuPair p;
  ASSERT_TRUE(p.make());
  tnet_session *h = p.host.session;
  tnet_session *g = p.guest.session;
  ASSERT_EQ(tnet_session_send_rb_sync(g, 1, 2, 3, 4, 1, 1, 0x80), 0);
  ASSERT_EQ(tnet_session_send_rb_baseline(g, 5, 6, 7, 8, 9, 1), 0);
  ASSERT_EQ(tnet_session_send_rb_post(g, 10, 11, 12, 13, 7), 0);
  ASSERT_EQ(tnet_session_send_rb_frame_commit(g, 14, 15), 0);
  ASSERT_EQ(tnet_session_send_rb_resolved(g, 16), 0);
  ASSERT_EQ(tnet_session_send_modset(g, "mods: a b"), 0);
  ASSERT_EQ(tnet_session_send_modset_ack(g, 2, "ok"), 0);
  ASSERT_EQ(tnet_session_send_sio_multi_xfer(g, 3, 0xDEADBEEF, 4, 5), 0);
  p.pump();
  uint32_t v[6] = {};
  uint8_t b[3] = {};
  ASSERT_EQ(tnet_session_take_rb_sync(h, &v[0], &v[1], &v[2], &v[3], &b[0], &b[1], &b[2]), 1);
  EXPECT_EQ((std::vector<uint32_t>{v[0], v[1], v[2], v[3], b[0], b[1], b[2]}),
            (std::vector<uint32_t>{1, 2, 3, 4, 1, 1, 0x80}));
  ASSERT_EQ(tnet_session_take_rb_baseline(h, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]), 1);
  EXPECT_EQ((std::vector<uint32_t>(v, v + 6)), (std::vector<uint32_t>{5, 6, 7, 8, 9, 1}));
  ASSERT_EQ(tnet_session_take_rb_post(h, &v[0], &v[1], &v[2], &v[3], &b[0]), 1);
  EXPECT_EQ((std::vector<uint32_t>{v[0], v[1], v[2], v[3], b[0]}), (std::vector<uint32_t>{10, 11, 12, 13, 1}));
  ASSERT_EQ(tnet_session_take_rb_frame_commit(h, &v[0], &v[1]), 1);
  EXPECT_EQ(v[0], 14u);
  EXPECT_EQ(v[1], 15u);
  ASSERT_EQ(tnet_session_take_rb_resolved(h, &v[0]), 1);
  EXPECT_EQ(v[0], 16u);
  EXPECT_EQ(tnet_session_rb_last_take_from(h), 1);
  char text[64];
  ASSERT_EQ(tnet_session_take_modset(h, text, sizeof text), 1);
  EXPECT_STREQ(text, "mods: a b");
  uint8_t status = 0;
  ASSERT_EQ(tnet_session_take_modset_ack(h, &status, text, sizeof text), 1);
  EXPECT_EQ(status, 2);
  EXPECT_STREQ(text, "ok");
  uint8_t a = 0;
  uint16_t c = 0, d = 0;
  ASSERT_EQ(tnet_session_poll_sio_multi_xfer(h, &a, &v[0], &c, &d), 1);
  EXPECT_EQ(a, 3);
  EXPECT_EQ(v[0], 0xDEADBEEFu);
  EXPECT_EQ(c, 4);
  EXPECT_EQ(d, 5);
  ASSERT_EQ(tnet_session_poll_sio_multi_xfer(h, &a, &v[0], &c, &d), 1) << "sent twice";
  EXPECT_EQ(tnet_session_poll_sio_multi_xfer(h, &a, &v[0], &c, &d), 0);
  // Not running: every send is refused; nothing without a session.
  h->state = TNET_SESSION_READY;
  EXPECT_EQ(tnet_session_send_rb_resolved(h, 1), -1);
  EXPECT_EQ(tnet_session_send_modset(h, "x"), -1);
  EXPECT_EQ(tnet_session_send_sio_multi_xfer(h, 1, 2, 3, 4), 0) << "the SIO record goes out while ready";
  EXPECT_EQ(tnet_session_take_rb_resolved(nullptr, &v[0]), 0);
  EXPECT_EQ(tnet_session_rb_last_take_from(nullptr), -1);
  EXPECT_EQ(tnet_session_peer_wire_version_mismatch(h), 0u);
}

}  // namespace
