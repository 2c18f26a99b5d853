// The rollback core's sealed pad rows on the whole machine: a guest program
// polling both ports through the BIOS sees each row's pad on the port its
// seat maps to.
#include <gtest/gtest.h>

#include <optional>

#include "devices/sio.h"
#include "netplay/netplay_session_pads.h"
#include "support/machine_harness.h"

namespace {

using kelvantor::test::MachineHarness;
using kelvantor::test::test_disc_image;

constexpr uint64_t kBootLimit = 60'000'000;

struct Words {
  uint32_t port0 = 0, port1 = 0;
};

// One frame after the rows were applied: the words the guest read (the pad
// read of a frame lands in the next blank's mailbox, so two blanks pass).
std::optional<Words> after_rows(MachineHarness &m) {
  if (m.run_frames(2).ended) return std::nullopt;
  const auto box = m.mailbox();
  if (!box || box->results.size() != 3) return std::nullopt;
  return Words{box->results[1], box->results[2]};
}

TEST(NetplayPadsMachine, RowsReachTheGuestOnTheirPorts) {
  MachineHarness m(test_disc_image("machine_pad_pair"));
  sio_connect_pad(0);
  sio_connect_pad(1);
  ASSERT_FALSE(m.run_until([](const MachineHarness &h) { return h.mailbox().has_value(); }, kBootLimit).ended)
      << m.tty();
  ASSERT_TRUE(m.mailbox()) << m.tty();

  NpPadSession session;
  session.enabled = 1;
  session.running = 1;
  session.seat_count = 2;
  session.tick = 40;
  np_pads_bind_session(&session);
  np_rb_apply_frame_slot(0, 40, 0xFFBF, 0, 0, 0, 0x80, 0x80);  // seat 0: cross
  np_rb_apply_frame_slot(1, 40, 0xFFFE, 0, 0, 0, 0x80, 0x80);  // seat 1: select
  auto w = after_rows(m);
  ASSERT_TRUE(w) << m.tty();
  EXPECT_EQ(w->port0, 0xFFBF4100u);
  EXPECT_EQ(w->port1, 0xFFFE4100u);

  // The host spectates: seat 1 drives port 0, seat 0 drives nothing.
  session.seat_count = 3;
  session.host_spectates = 1;
  session.tick = 41;
  np_rb_apply_frame_slot(0, 41, 0x0000, 0, 0, 0, 0x80, 0x80);
  np_rb_apply_frame_slot(1, 41, 0xFFF7, 0, 0, 0, 0x80, 0x80);  // start
  np_rb_apply_frame_slot(2, 41, 0xFFEF, 0, 0, 0, 0x80, 0x80);  // up
  w = after_rows(m);
  ASSERT_TRUE(w) << m.tty();
  EXPECT_EQ(w->port0, 0xFFF74100u);
  EXPECT_EQ(w->port1, 0xFFEF4100u);
  np_pads_bind_session(nullptr);
}

}  // namespace
