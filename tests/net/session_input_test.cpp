// Input exchange and delay-mode admission of the game session, driven over
// loopback: a session against a raw UDP socket that plays the other seat
// with hand-encoded datagrams (bundle coverage, the receive window, epochs,
// confirmations, admission codes, delay sync, the repeat rules), and two real
// sessions pumped in one thread (lockstep rows, delay changes landing on the
// same tick, a desync seen on both sides). Time is the sessions' now_ms,
// moved by the test; the only waits are socket polls.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/le_bytes.h"
#include "net/proto.h"
#include "net/session.h"
#include "net/session_internal.h"

namespace {

constexpr uint32_t kSiSession = 0x51A7E001u;
using SiRow = std::vector<tnet_input_frame>;

// The pad frame seat `seat` samples at simulation tick `sim`: a length that
// varies with the tick (so the hash's length bytes matter) and bytes that
// name both.
tnet_input_frame si_sample_of(uint32_t seat, uint32_t sim) {
  tnet_input_frame f{};
  f.length = static_cast<uint16_t>(3 + sim % 5);
  for (uint32_t i = 0; i < f.length; ++i) f.payload[i] = static_cast<uint8_t>(seat * 40 + sim * 7 + i);
  return f;
}

tnet_input_frame si_frame(uint32_t tick, std::vector<uint8_t> bytes) {
  tnet_input_frame f{};
  f.tick = tick;
  f.length = static_cast<uint16_t>(bytes.size());
  std::memcpy(f.payload, bytes.data(), bytes.size());
  f.valid = 1;
  return f;
}

tnet_input_frame si_neutral(uint32_t tick) { return si_frame(tick, {}); }

// The row hash written out from its definition: tick, then per seat the
// length as two bytes and the payload.
uint32_t si_row_hash(uint32_t tick, const SiRow &row) {
  std::vector<uint8_t> bytes(4);
  le_bytes::put32(bytes.data(), tick);
  for (const tnet_input_frame &f : row) {
    bytes.push_back(static_cast<uint8_t>(f.length));
    bytes.push_back(0);
    bytes.insert(bytes.end(), f.payload, f.payload + f.length);
  }
  return tnet_proto_checksum(bytes.data(), bytes.size());
}

bool si_same_frame(const tnet_input_frame &a, const tnet_input_frame &b) {
  return a.tick == b.tick && a.length == b.length && a.valid == b.valid &&
         std::memcmp(a.payload, b.payload, a.length) == 0;
}

// One session's host side: the clock the test moves, the seat it samples
// for, and every row it was handed.
struct SiSide {
  const uint64_t *clock = nullptr;
  uint32_t seat = 0;
  std::map<uint32_t, SiRow> rows;
  uint32_t publish_calls = 0;
  std::vector<uint32_t> sampled_at;
  tnet_session *s = nullptr;
};

uint64_t si_now(void *user) { return *static_cast<SiSide *>(user)->clock; }

void si_sample(uint32_t tick, tnet_input_frame *out, void *user) {
  auto *side = static_cast<SiSide *>(user);
  side->sampled_at.push_back(tick);
  *out = si_sample_of(side->seat, tick);
}

void si_publish(uint32_t tick, const tnet_input_frame *row, uint32_t seats, void *user) {
  auto *side = static_cast<SiSide *>(user);
  side->rows[tick] = SiRow(row, row + seats);
  ++side->publish_calls;
}

tnet_session *si_create(SiSide &side, uint8_t seats, uint8_t seat, uint8_t delay, uint8_t redundancy,
                        uint32_t active_mask = 0) {
  tnet_session_config config{};
  config.seat_count = seats;
  config.local_seat = seat;
  config.input_delay = delay;
  config.input_redundancy = redundancy;
  config.session_id = kSiSession;
  config.magic = TNET_PROTO_MAGIC;
  config.active_mask = active_mask;
  tnet_session_host host{};
  host.sample_local = si_sample;
  host.publish = si_publish;
  host.now_ms = si_now;
  host.user = &side;
  side.seat = seat;
  side.s = tnet_session_create(&config, &host);
  return side.s;
}

uint16_t si_port_of(int fd) {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  if (getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n) != 0) return 0;
  return ntohs(a.sin_port);
}

uint16_t si_session_port(const tnet_session *s) { return si_port_of(s->transport.socket); }

// A UDP socket on loopback that plays a peer with hand-made datagrams.
struct SiRaw {
  int fd = -1;
  sockaddr_in to{};

  SiRaw() {
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0) bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  }
  ~SiRaw() {
    if (fd >= 0) close(fd);
  }
  void aim(uint16_t port) { to.sin_port = htons(port); }

  void send(const uint8_t *buf, int len) {
    ASSERT_GT(len, 0);
    ASSERT_EQ(sendto(fd, buf, size_t(len), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to), len);
  }
  void hello(uint8_t seat, uint8_t seats, uint8_t delay) {
    uint8_t b[TNET_PROTO_MAX_DATAGRAM];
    send(b, tnet_proto_encode_hello(b, sizeof b, TNET_PROTO_MAGIC, kSiSession, seat, seats, delay));
  }
  void ready(uint8_t seat) {
    uint8_t b[TNET_PROTO_MAX_DATAGRAM];
    send(b, tnet_proto_encode_ready(b, sizeof b, TNET_PROTO_MAGIC, kSiSession, seat));
  }
  void input(uint8_t seat, uint16_t epoch, uint32_t ack, const SiRow &rows, const std::vector<uint32_t> &acks = {}) {
    uint8_t b[TNET_PROTO_MAX_DATAGRAM];
    const int n = acks.empty() ? tnet_proto_encode_input(b, sizeof b, TNET_PROTO_MAGIC, kSiSession, seat, epoch, ack,
                                                         rows.data(), int(rows.size()))
                               : tnet_proto_encode_input_acks(b, sizeof b, TNET_PROTO_MAGIC, kSiSession, seat, epoch,
                                                              ack, rows.data(), int(rows.size()), acks.data(),
                                                              int(acks.size()));
    send(b, n);
  }
  void confirm(uint8_t seat, uint16_t epoch, uint32_t tick, uint32_t hash) {
    uint8_t b[TNET_PROTO_MAX_DATAGRAM];
    send(b, tnet_proto_encode_input_confirm(b, sizeof b, TNET_PROTO_MAGIC, kSiSession, seat, epoch, tick, hash));
  }
  void delay_sync(uint8_t delay, uint32_t tick) {
    uint8_t b[TNET_PROTO_MAX_DATAGRAM];
    send(b, tnet_proto_encode_delay_sync(b, sizeof b, TNET_PROTO_MAGIC, kSiSession, delay, tick));
  }

  // Every datagram the session sent up to and including the BYE burst that
  // `fence` sends: loopback keeps order, so what came before the fence is
  // everything the session sent before it.
  std::vector<std::unique_ptr<tnet_msg>> until_fence(tnet_session *fence) {
    std::vector<std::unique_ptr<tnet_msg>> got;
    if (tnet_session_send_bye(fence) != 0) {
      ADD_FAILURE() << "the fence BYE was not sent";
      return got;
    }
    for (int polls = 0; polls < 200; ++polls) {
      uint8_t buf[TNET_PROTO_MAX_DATAGRAM];
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n < 0) {
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, 100);
        continue;
      }
      auto m = std::make_unique<tnet_msg>();
      if (tnet_proto_decode(buf, size_t(n), TNET_PROTO_MAGIC, m.get()) != 0) continue;
      if (m->kind == TNET_MSG_BYE) {
        drain_raw();
        return got;
      }
      got.push_back(std::move(m));
    }
    ADD_FAILURE() << "the fence BYE never arrived";
    return got;
  }
  void drain_raw() {
    uint8_t buf[TNET_PROTO_MAX_DATAGRAM];
    while (recv(fd, buf, sizeof buf, 0) >= 0) {
    }
  }
};

using SiMsgs = std::vector<std::unique_ptr<tnet_msg>>;

SiMsgs si_of_kind(SiMsgs msgs, uint16_t kind) {
  SiMsgs out;
  for (auto &m : msgs)
    if (m->kind == kind) out.push_back(std::move(m));
  return out;
}

std::vector<uint32_t> si_ticks(const SiMsgs &inputs) {
  std::vector<uint32_t> ticks;
  for (const auto &m : inputs)
    for (int i = 0; i < m->row_count; ++i) ticks.push_back(m->rows[i].tick);
  return ticks;
}

std::vector<uint32_t> si_span(uint32_t first, uint32_t last) {
  std::vector<uint32_t> v;
  for (uint32_t t = first; t <= last; ++t) v.push_back(t);
  return v;
}

// ---- One session against a raw peer ----------------------------------------------

// Seat 0 of `seats` listens on loopback; the raw socket is seat 1.
class SessionInputRaw : public ::testing::Test {
 protected:
  uint64_t clock = 10000;
  SiSide side;
  SiRaw raw;
  tnet_session *s = nullptr;

  void TearDown() override { tnet_session_destroy(s); }

  void open(uint8_t seats, uint8_t delay, uint8_t redundancy, uint32_t active_mask = 0) {
    side.clock = &clock;
    s = si_create(side, seats, 0, delay, redundancy, active_mask);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(tnet_session_start_lan(s, "127.0.0.1:0", nullptr), 0);
    raw.aim(si_session_port(s));
  }
  // Hands what the raw peer sent to the session.
  void deliver() {
    ASSERT_EQ(tnet_session_wait_recv(s, 2000), 1) << "nothing reached the session";
    tnet_session_pump(s);
  }
  // HELLO and READY from seat 1: the host starts the match.
  void start_match(uint8_t seats, uint8_t delay) {
    raw.hello(1, seats, delay);
    raw.ready(1);
    for (int i = 0; i < 50 && !tnet_session_is_running(s) && !HasFatalFailure(); ++i) deliver();
    ASSERT_TRUE(tnet_session_is_running(s));
    raw.until_fence(s);
  }
  void open_running(uint8_t seats, uint8_t delay, uint8_t redundancy, uint32_t active_mask = 0) {
    open(seats, delay, redundancy, active_mask);
    start_match(seats, delay);
  }
  // Local frames for every tick 0 .. sim + delay, the session standing at
  // `sim`, as the rollback path fills them.
  void fill_to(uint32_t sim) {
    for (uint32_t t = tnet_session_sim_tick(s); t <= sim; ++t) {
      tnet_session_set_sim_tick(s, t);
      ASSERT_EQ(tnet_session_prepare_local_tip(s, t), 1);
      raw.drain_raw();
    }
    raw.until_fence(s);
  }
  // Moves the clock, pumps once and counts the INPUT datagrams sent.
  size_t inputs_after(uint64_t ms) {
    clock += ms;
    tnet_session_pump(s);
    return si_of_kind(raw.until_fence(s), TNET_MSG_INPUT).size();
  }
  // Back to no session, for the next row of a table.
  void fresh() {
    TearDown();
    s = nullptr;
    side.rows.clear();
    raw.drain_raw();
  }
  // The raw peer's frame of `tick`, as this test's seat 1 would sample it.
  tnet_input_frame peer_frame(uint32_t tick) {
    tnet_input_frame f = si_sample_of(1, tick);
    f.tick = tick;
    f.valid = 1;
    return f;
  }
  bool remote_holds(uint32_t seat, uint32_t tick, tnet_input_frame *out = nullptr) {
    tnet_input_frame f{};
    const int got = tnet_session_peek_input(s, seat, tick, &f);
    if (out) *out = f;
    return got == 1;
  }
};

// The bundle: the redundancy window, reaching back to the tick after the
// peer's acknowledgement, never more than 64 ticks; the header carries what
// this side holds of the peer.
TEST_F(SessionInputRaw, BundleCoversTheWindowAndReachesBackToTheAck) {
  struct Case {
    const char *name;
    uint32_t lag;         // tip - the peer's acknowledged tick
    uint32_t then_lag;    // a later, older acknowledgement (0: none)
    uint32_t first_back;  // the bundle starts at tip - first_back
  };
  const Case cases[] = {
      {"acked at the tip", 0, 0, 4},
      {"acked two behind", 2, 0, 4},
      {"ack lags 10", 10, 0, 9},
      {"ack lags 64", 64, 0, 63},
      {"ack lags 100", 100, 0, 63},
      {"an older ack arriving later changes nothing", 2, 30, 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    open_running(2, 4, 3);
    const uint32_t sim = 200, tip = sim + 4;
    fill_to(sim);
    raw.input(1, 0, tip - c.lag, {peer_frame(sim)});
    if (c.then_lag) raw.input(1, 0, tip - c.then_lag, {peer_frame(sim - 1)});
    deliver();
    clock += 1000;  // past any repeat interval
    tnet_session_pump(s);
    const auto inputs = si_of_kind(raw.until_fence(s), TNET_MSG_INPUT);
    ASSERT_FALSE(inputs.empty());
    EXPECT_EQ(si_ticks(inputs), si_span(tip - c.first_back, tip));
    for (const auto &m : inputs) {
      EXPECT_LE(m->row_count, TNET_PROTO_INPUT_ROWS_MAX);
      EXPECT_EQ(m->ack_tick, sim) << "the header names the newest frame held of seat 1";
      EXPECT_EQ(m->sender_seat, 0);
      EXPECT_EQ(m->ack_count, 0) << "two seats carry no ack list";
    }
    EXPECT_EQ(inputs.size(), (c.first_back + 1 + 20) / 21);
    EXPECT_EQ(inputs[0]->row_count, std::min(c.first_back + 1, 21u)) << "full datagrams of 21 first";
  }
}

// Three seats: the bundle reaches back to the lowest tick after what the
// remote seats report holding of ours (a seat that never reported asks for
// everything, so 64 ticks), and carries every seat's contiguous tick.
TEST_F(SessionInputRaw, ThreeSeatBundleFollowsTheLowestReport) {
  struct Case {
    const char *name;
    int64_t lag1, lag2;  // tip - each seat's report; -1: the seat reports nothing
    uint32_t first_back;
  };
  const Case cases[] = {
      {"both hold the tip", 0, 0, 4},
      {"seat 2 lags 10", 2, 10, 9},
      {"seat 1 lags 100", 100, 0, 63},
      {"seat 2 never reported", 0, -1, 63},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    open(3, 4, 3);
    raw.hello(1, 3, 4);
    raw.ready(1);
    raw.ready(2);
    for (int i = 0; i < 50 && !tnet_session_is_running(s) && !HasFatalFailure(); ++i) deliver();
    ASSERT_TRUE(tnet_session_is_running(s));
    raw.input(1, 0, 0, {peer_frame(0), peer_frame(1)});
    deliver();
    const uint32_t sim = 200, tip = sim + 4;
    fill_to(sim);
    raw.input(1, 0, 0, {peer_frame(sim)},
              {uint32_t(tip - c.lag1), TNET_SESS_NONE, TNET_SESS_NONE});
    if (c.lag2 >= 0) raw.input(2, 0, 0, {peer_frame(sim)}, {uint32_t(tip - c.lag2), TNET_SESS_NONE, TNET_SESS_NONE});
    deliver();
    const auto inputs = si_of_kind(raw.until_fence(s), TNET_MSG_INPUT);  // the keep-alive pace holds them back
    EXPECT_TRUE(inputs.empty());
    clock += 1000;
    tnet_session_pump(s);
    const auto sent = si_of_kind(raw.until_fence(s), TNET_MSG_INPUT);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(si_ticks(sent), si_span(tip - c.first_back, tip));
    for (const auto &m : sent) {
      ASSERT_EQ(m->ack_count, 3);
      EXPECT_EQ(m->acks[0], TNET_SESS_NONE) << "nothing contiguous of the own seat";
      EXPECT_EQ(m->acks[1], 1u) << "seat 1 sent 0 and 1 without a gap";
      EXPECT_EQ(m->acks[2], TNET_SESS_NONE);
      EXPECT_EQ(m->ack_tick, sim) << "the header names seat 1's newest frame";
    }
  }
}

// A delay below the redundancy sends the redundancy's width.
TEST_F(SessionInputRaw, BundleWidthIsTheRedundancyWhenTheDelayIsSmaller) {
  open_running(2, 2, 5);
  fill_to(100);
  raw.input(1, 0, 102, {peer_frame(100)});
  deliver();
  clock += 1000;
  tnet_session_pump(s);
  EXPECT_EQ(si_ticks(si_of_kind(raw.until_fence(s), TNET_MSG_INPUT)), si_span(98, 102));
}

// The window of accepted remote frames around sim = 100 with delay 4 and
// redundancy 3: sim - 11 .. sim + 15; behind it only a frame newer than any
// held and at most 64 behind.
TEST_F(SessionInputRaw, ReceiveWindowBounds) {
  struct Case {
    const char *name;
    std::vector<uint32_t> held_first;  // frames delivered beforehand
    uint32_t tick;
    bool kept;
  };
  const Case cases[] = {
      {"sim + D + r + 8 is kept", {}, 115, true},
      {"sim + D + r + 9 is dropped", {}, 116, false},
      {"sim - (r + 8) is kept", {}, 89, true},
      {"behind the window, newer than all held", {}, 80, true},
      {"behind the window, 64 behind", {}, 36, true},
      {"70 behind with an empty ring", {}, 30, false},
      {"behind the window, older than a held frame", {95}, 85, false},
      {"behind the window, newer than the held frames", {70}, 80, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    open_running(2, 4, 3);
    tnet_session_set_sim_tick(s, 100);
    for (uint32_t t : c.held_first) {
      tnet_session_set_sim_tick(s, t);  // inside the window while it arrives
      raw.input(1, 0, 0, {peer_frame(t)});
      deliver();
      ASSERT_TRUE(remote_holds(1, t));
    }
    tnet_session_set_sim_tick(s, 100);
    raw.input(1, 0, 0, {peer_frame(c.tick)});
    deliver();
    EXPECT_EQ(remote_holds(1, c.tick), c.kept);
  }
}

// Before the match runs every frame is taken; a held tick is never replaced;
// frames from the own seat, an unknown seat or another epoch are not taken.
TEST_F(SessionInputRaw, FramesAreTakenOnceFromTheRightSeatAndEpoch) {
  open(2, 4, 3);
  raw.hello(1, 2, 4);
  deliver();
  raw.input(1, 0, 0, {si_frame(5000, {1, 2, 3})});
  deliver();
  tnet_input_frame f{};
  ASSERT_TRUE(remote_holds(1, 5000, &f)) << "before running the window does not apply";
  raw.input(1, 0, 0, {si_frame(5000, {9, 9})});
  deliver();
  ASSERT_TRUE(remote_holds(1, 5000, &f));
  EXPECT_TRUE(si_same_frame(f, si_frame(5000, {1, 2, 3}))) << "a held tick is never overwritten";

  raw.input(0, 0, 0, {si_frame(7, {4})});  // names the session's own seat
  raw.input(2, 0, 0, {si_frame(8, {4})});  // no such seat
  raw.input(1, 1, 0, {si_frame(9, {4})});  // another epoch
  raw.input(1, 0, 0, {si_frame(10, {4})});
  deliver();
  EXPECT_TRUE(remote_holds(1, 10));
  EXPECT_FALSE(remote_holds(0, 7));
  EXPECT_FALSE(remote_holds(1, 7));
  EXPECT_FALSE(remote_holds(2, 8));
  EXPECT_FALSE(remote_holds(1, 9));
}

// Arrival ages, the remote tip and the remote peek (inactive seats read
// neutral).
TEST_F(SessionInputRaw, ArrivalAgeRemoteTipAndPeek) {
  open_running(3, 2, 3, 0b011);
  uint32_t tip = 0;
  EXPECT_EQ(tnet_session_remote_tip(s, 1, &tip), 0) << "nothing received yet";
  raw.input(1, 0, 0, {peer_frame(3), peer_frame(5)});
  deliver();
  clock += 37;
  EXPECT_EQ(tnet_session_remote_arrival_age_ms(s, 1, 3), 37u);
  EXPECT_EQ(tnet_session_remote_arrival_age_ms(s, 1, 4), 0xFFFFFFFFu) << "never arrived";
  EXPECT_EQ(tnet_session_remote_arrival_age_ms(s, 1, 3 + 128), 0xFFFFFFFFu) << "the slot holds another tick";
  EXPECT_EQ(tnet_session_remote_arrival_age_ms(s, 0, 3), 0xFFFFFFFFu) << "the local seat";
  EXPECT_EQ(tnet_session_remote_arrival_age_ms(s, 3, 3), 0xFFFFFFFFu) << "no such seat";
  ASSERT_EQ(tnet_session_remote_tip(s, 1, &tip), 1);
  EXPECT_EQ(tip, 5u);
  EXPECT_EQ(tnet_session_remote_tip(s, 2, &tip), 0) << "an inactive seat has no tip";
  EXPECT_EQ(tnet_session_remote_tip(s, 0, &tip), 0) << "the local seat is not remote";

  tnet_input_frame f{};
  ASSERT_EQ(tnet_session_peek_remote_input(s, 1, 5, &f), 1);
  EXPECT_TRUE(si_same_frame(f, peer_frame(5)));
  EXPECT_EQ(tnet_session_peek_remote_input(s, 1, 4, &f), 0);
  EXPECT_EQ(tnet_session_peek_remote_input(s, 1, 5, nullptr), 0);
  ASSERT_EQ(tnet_session_peek_remote_input(s, 2, 77, &f), 1);
  EXPECT_TRUE(si_same_frame(f, si_neutral(77)));
  EXPECT_EQ(tnet_session_peek_remote_input(s, 0, 0, &f), 0) << "the local seat is not remote";

  tnet_session_clear_remote_inputs(s);
  EXPECT_EQ(tnet_session_peek_remote_input(s, 1, 5, &f), 0);
  EXPECT_TRUE(remote_holds(0, 0)) << "the local ring stays";
  EXPECT_EQ(s->contig_tick[1], TNET_SESS_NONE);
}

// With three or more seats the ack list moves contig ticks both ways: ours
// of the sender's frames, and the sender's report of ours.
TEST_F(SessionInputRaw, ThreeSeatsAdvanceContigAndTakeTheAckList) {
  open_running(3, 2, 3, 0b011);
  raw.input(1, 0, 0, {peer_frame(0), peer_frame(1), peer_frame(3)}, {TNET_SESS_NONE, 7, TNET_SESS_NONE});
  deliver();
  EXPECT_EQ(s->contig_tick[1], 1u) << "a gap at 2 stops the run";
  ASSERT_EQ(s->seat_ack_valid[1], 1);
  EXPECT_EQ(s->seat_ack_tick[1], TNET_SESS_NONE) << "the first report is taken even when it says none";
  raw.input(1, 0, 0, {peer_frame(2)}, {5, 7, 0});
  deliver();
  EXPECT_EQ(s->contig_tick[1], 3u);
  EXPECT_EQ(s->seat_ack_tick[1], 5u);
  raw.input(1, 0, 0, {peer_frame(4)}, {4, 7, 0});
  raw.input(1, 0, 0, {peer_frame(5)}, {TNET_SESS_NONE, 7, 0});
  raw.input(1, 0, 0, {peer_frame(6)}, {9, 9, 9, 9});  // not one entry per seat: not read
  deliver();
  EXPECT_EQ(s->seat_ack_tick[1], 5u) << "an older or empty report does not move it back";
  EXPECT_EQ(s->contig_tick[1], 6u);
}

// The admission codes, each reached, with their names; then the admission.
TEST_F(SessionInputRaw, AdmissionCodesAreReachedAndNamed) {
  struct Step {
    const char *what;
    uint32_t code;
    const char *name;
  };
  std::vector<Step> seen;
  auto attempt = [&](const char *what, uint32_t tick) {
    const int got = tnet_session_try_admit(s, tick);
    seen.push_back({what, got ? 0u : s->last_admit_code, tnet_admit_stall_name(got ? 0 : s->last_admit_code)});
  };
  open(2, 2, 3);
  attempt("before START", 0);
  start_match(2, 2);
  s->busy = 1;
  attempt("a transfer holds the session", 0);
  s->busy = 0;
  attempt("another tick than sim", 1);
  attempt("no remote frame", 0);
  raw.input(1, 0, 0, {peer_frame(0)});
  deliver();
  attempt("no confirmation", 0);
  const SiRow row0 = {si_neutral(0), peer_frame(0)};
  raw.confirm(1, 0, 0, si_row_hash(0, row0));
  deliver();
  attempt("confirmed", 0);
  tnet_session_advance(s);
  raw.input(1, 0, 0, {peer_frame(1)});
  raw.confirm(1, 0, 1, 0xDEADBEEFu);
  deliver();
  attempt("another hash confirmed", 1);

  const std::vector<Step> want = {
      {"before START", 1, "not_running"},
      {"a transfer holds the session", 2, "state_xfer"},
      {"another tick than sim", 3, "sim_mismatch"},
      {"no remote frame", 6, "wait_remote_input"},
      {"no confirmation", 7, "wait_confirm"},
      {"confirmed", 0, "ok"},
      {"another hash confirmed", 4, "desync"},
  };
  ASSERT_EQ(seen.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].what);
    EXPECT_EQ(seen[i].code, want[i].code);
    EXPECT_STREQ(seen[i].name, want[i].name);
  }
  ASSERT_EQ(side.rows.count(0), 1u);
  EXPECT_TRUE(si_same_frame(side.rows[0][0], row0[0]));
  EXPECT_TRUE(si_same_frame(side.rows[0][1], row0[1]));
  uint32_t tick = 0, local = 0, remote = 0;
  ASSERT_EQ(tnet_session_input_desync(s, &tick, &local, &remote), 1);
  EXPECT_EQ(tick, 1u);
  EXPECT_EQ(local, si_row_hash(1, {si_neutral(1), peer_frame(1)}));
  EXPECT_EQ(remote, 0xDEADBEEFu);
  EXPECT_EQ(tnet_session_input_desync(s, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(tnet_session_try_admit(s, 1), 0);
  EXPECT_EQ(s->last_admit_code, 4u) << "a desync holds until a hard resync";

  tnet_session_hard_resync(s);
  EXPECT_EQ(tnet_session_input_desync(s, &tick, &local, &remote), 0);
  EXPECT_EQ(tnet_session_try_admit(s, 0), 0);
  EXPECT_EQ(s->last_admit_code, 5u);
  EXPECT_STREQ(tnet_admit_stall_name(5), "wait_local_input");
  EXPECT_STREQ(tnet_admit_stall_name(8), "unknown");
  EXPECT_STREQ(tnet_admit_stall_name(0xFFFFFFFFu), "unknown");
}

// Stall bookkeeping: episodes, runs, live and longest stall times.
TEST_F(SessionInputRaw, StallStatisticsFollowTheClock) {
  open_running(2, 2, 3);
  EXPECT_EQ(tnet_session_try_admit(s, 0), 0);
  clock += 40;
  EXPECT_EQ(tnet_session_try_admit(s, 0), 0);
  EXPECT_EQ(s->stall_run, 2u);
  EXPECT_EQ(s->stall_episodes, 1u);
  EXPECT_EQ(s->stall_ms, 40u);
  raw.input(1, 0, 0, {peer_frame(0), peer_frame(1)});
  raw.confirm(1, 0, 0, si_row_hash(0, {si_neutral(0), peer_frame(0)}));
  deliver();
  clock += 10;
  ASSERT_EQ(tnet_session_try_admit(s, 0), 1);
  EXPECT_EQ(s->stall_run, 0u);
  EXPECT_EQ(s->stall_ms, 50u);
  EXPECT_EQ(s->max_stall_ms, 50u);
  EXPECT_EQ(s->admitted, 1u);
  EXPECT_EQ(s->last_admit_code, 0u);
  tnet_session_advance(s);
  EXPECT_EQ(tnet_session_try_admit(s, 1), 0);
  EXPECT_EQ(s->stall_episodes, 2u);
  EXPECT_EQ(s->stall_ms, 0u);
  EXPECT_EQ(s->max_stall_ms, 50u);
}

// An inactive seat never blocks admission and enters the row and its hash as
// a neutral frame: a peer that hashes it that way is admitted, one that
// leaves it out desyncs.
TEST_F(SessionInputRaw, InactiveSeatIsNeutralInTheRowAndItsHash) {
  struct Case {
    const char *name;
    bool hash_with_neutral_seat;
    int admitted;
  };
  const Case cases[] = {{"hash over three seats", true, 1}, {"hash without the inactive seat", false, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    open_running(3, 2, 3, 0b011);
    raw.input(1, 0, 0, {peer_frame(0)});
    const SiRow full = {si_neutral(0), peer_frame(0), si_neutral(0)};
    const SiRow two = {si_neutral(0), peer_frame(0)};
    raw.confirm(1, 0, 0, si_row_hash(0, c.hash_with_neutral_seat ? full : two));
    deliver();
    EXPECT_EQ(tnet_session_try_admit(s, 0), c.admitted);
    if (c.admitted) {
      ASSERT_EQ(side.rows.count(0), 1u);
      ASSERT_EQ(side.rows[0].size(), 3u);
      for (int seat = 0; seat < 3; ++seat) EXPECT_TRUE(si_same_frame(side.rows[0][seat], full[seat])) << seat;
    } else {
      EXPECT_EQ(s->last_admit_code, 4u);
    }
  }
}

// The session's own INPUT_CONFIRM carries the row hash as defined, once per
// new row. Recorded ones are repeated (not within 3 ms) only once admission
// has stalled for 8 ms, and only for ticks the peer has not admitted yet
// (judged by its input tip).
TEST_F(SessionInputRaw, ConfirmationsCarryTheRowHashAndRepeatOnlyWhileNeeded) {
  open_running(2, 2, 3);
  raw.input(1, 0, 0, {peer_frame(0), peer_frame(1)});
  deliver();
  EXPECT_EQ(tnet_session_try_admit(s, 0), 0);
  auto confirms = si_of_kind(raw.until_fence(s), TNET_MSG_INPUT_CONFIRM);
  const uint32_t hash0 = si_row_hash(0, {si_neutral(0), peer_frame(0)});
  const uint32_t hash1 = si_row_hash(1, {si_neutral(1), peer_frame(1)});
  ASSERT_EQ(confirms.size(), 2u) << "one per complete row";
  EXPECT_EQ(confirms[0]->confirm_tick, 0u);
  EXPECT_EQ(confirms[0]->input_hash, hash0);
  EXPECT_EQ(confirms[1]->confirm_tick, 1u);
  EXPECT_EQ(confirms[1]->input_hash, hash1);
  EXPECT_EQ(confirms[0]->sender_seat, 0);
  EXPECT_EQ(confirms[0]->wire_epoch, 0);

  auto repeated_after = [&](uint64_t ms) {
    clock += ms;
    EXPECT_EQ(tnet_session_try_admit(s, 0), 0);
    return si_of_kind(raw.until_fence(s), TNET_MSG_INPUT_CONFIRM).size();
  };
  EXPECT_EQ(repeated_after(2), 0u) << "stalled for 2 ms";
  EXPECT_EQ(repeated_after(5), 0u) << "stalled for 7 ms";
  EXPECT_EQ(repeated_after(1), 2u) << "stalled for 8 ms: both recorded rows";
  EXPECT_EQ(repeated_after(3), 0u) << "within 3 ms of the last send";
  raw.input(1, 0, 0, {peer_frame(3)});  // the peer sampled 3 at tick 1: it admitted 0
  deliver();
  confirms = si_of_kind(raw.until_fence(s), TNET_MSG_INPUT_CONFIRM);
  EXPECT_TRUE(confirms.empty());
  clock += 1;
  EXPECT_EQ(tnet_session_try_admit(s, 0), 0);
  confirms = si_of_kind(raw.until_fence(s), TNET_MSG_INPUT_CONFIRM);
  ASSERT_EQ(confirms.size(), 1u) << "only the tick the peer has not admitted";
  EXPECT_EQ(confirms[0]->confirm_tick, 1u);

  // A confirmation of another hash for a recorded tick is a desync as it
  // arrives; the latest one wins.
  const struct {
    uint32_t tick, hash, local;
  } wrong[] = {{1, 0x1234u, hash1}, {0, 0x5678u, hash0}};
  for (const auto &w : wrong) {
    raw.confirm(1, 0, w.tick, w.hash);
    deliver();
    uint32_t tick = 9, local = 0, remote = 0;
    ASSERT_EQ(tnet_session_input_desync(s, &tick, &local, &remote), 1);
    EXPECT_EQ(tick, w.tick);
    EXPECT_EQ(local, w.local);
    EXPECT_EQ(remote, w.hash);
  }
}

// A caller may hold back its admission attempts while it waits for the peer
// (the starvation latch does until the peer's inputs lead by the delay). The
// pump then keeps the confirmations going by itself: a lost one is repeated
// once the wait is 8 ms old (at most every 3 ms per tick), and a row that
// became complete meanwhile is confirmed. Without it the peer, waiting for
// the lost confirmation, sends no newer inputs and neither side moves again.
TEST_F(SessionInputRaw, PumpRepeatsConfirmationsWhileTheCallerHoldsAdmissionBack) {
  open_running(2, 2, 3);
  raw.input(1, 0, 0, {peer_frame(0), peer_frame(1)});
  deliver();
  raw.until_fence(s);
  auto pump_confirms = [&](uint64_t ms) {
    clock += ms;
    tnet_session_pump(s);
    std::vector<uint32_t> ticks;
    for (const auto &m : si_of_kind(raw.until_fence(s), TNET_MSG_INPUT_CONFIRM)) ticks.push_back(m->confirm_tick);
    std::sort(ticks.begin(), ticks.end());
    return ticks;
  };
  EXPECT_TRUE(pump_confirms(20).empty()) << "no admission wait yet: the pump confirms nothing";

  EXPECT_EQ(tnet_session_try_admit(s, 0), 0);
  EXPECT_EQ(s->last_admit_code, uint32_t(TNET_ADMIT_WAIT_CONFIRM));
  EXPECT_EQ(si_of_kind(raw.until_fence(s), TNET_MSG_INPUT_CONFIRM).size(), 2u);  // lost on the way
  // From here on only the pump runs.
  EXPECT_TRUE(pump_confirms(7).empty()) << "waiting for 7 ms";
  EXPECT_EQ(pump_confirms(1), (std::vector<uint32_t>{0, 1})) << "waiting for 8 ms";
  EXPECT_TRUE(pump_confirms(3).empty()) << "within 3 ms of the last send";
  EXPECT_EQ(pump_confirms(1), (std::vector<uint32_t>{0, 1})) << "4 ms after the last send";

  raw.input(1, 0, 0, {peer_frame(2)});  // completes the row of 2; the peer now waits at 0 for its tip 2
  deliver();
  const auto after = si_of_kind(raw.until_fence(s), TNET_MSG_INPUT_CONFIRM);
  ASSERT_EQ(after.size(), 1u) << "the row that became complete is confirmed by the pump";
  EXPECT_EQ(after[0]->confirm_tick, 2u);
  tnet_input_frame local2 = si_sample_of(0, 0);  // sampled for wire tick 2 while at 0
  local2.tick = 2;
  local2.valid = 1;
  EXPECT_EQ(after[0]->input_hash, si_row_hash(2, {local2, peer_frame(2)}));

  raw.input(1, 0, 0, {peer_frame(3)});  // tip 3: the peer admitted 0, waits at 1
  deliver();
  raw.until_fence(s);
  EXPECT_EQ(pump_confirms(4), (std::vector<uint32_t>{1, 2})) << "only the ticks the peer has not admitted";

  // Once admission moves on the pump stays quiet again.
  const uint32_t hash0 = si_row_hash(0, {si_neutral(0), peer_frame(0)});
  raw.confirm(1, 0, 0, hash0);
  deliver();
  EXPECT_EQ(tnet_session_try_admit(s, 0), 1);
  tnet_session_advance(s);
  raw.until_fence(s);
  EXPECT_TRUE(pump_confirms(20).empty()) << "no admission wait";
}

// An unchanged bundle: repeated after 8 ms while admission stalls, else only
// after 250 ms.
TEST_F(SessionInputRaw, UnchangedBundleRepeatsFastOnlyWhileStalled) {
  open_running(2, 2, 3);
  EXPECT_EQ(inputs_after(0), 0u) << "START sent the bundle of this tip";
  EXPECT_EQ(inputs_after(100), 0u) << "no stall: keep-alive pace";
  EXPECT_EQ(inputs_after(150), 1u) << "250 ms keep-alive";

  EXPECT_EQ(tnet_session_try_admit(s, 0), 0);  // the tip stays 2: nothing new to send
  EXPECT_EQ(tnet_session_try_admit(s, 0), 0);
  raw.until_fence(s);
  EXPECT_EQ(inputs_after(7), 0u) << "within 8 ms";
  EXPECT_EQ(inputs_after(1), 1u) << "stalled: 8 ms";
}

// Input sending: never while suppressed; hard_resync suppresses it and moves
// to a new epoch, whose INPUT alone is taken; priming sends the primed
// frames once, even while busy.
TEST_F(SessionInputRaw, HardResyncStartsANewEpoch) {
  open_running(2, 3, 3);
  raw.input(1, 0, 0, {peer_frame(0)});
  deliver();
  const uint32_t epoch = s->rb_epoch;
  tnet_session_hard_resync(s);
  EXPECT_EQ(s->rb_epoch, uint16_t(epoch + 1));
  EXPECT_FALSE(remote_holds(1, 0));
  EXPECT_FALSE(remote_holds(0, 0));
  EXPECT_EQ(tnet_session_sim_tick(s), 0u);

  tnet_session_set_sim_tick(s, 500);
  EXPECT_EQ(inputs_after(1000), 0u) << "suppressed";

  raw.input(1, uint16_t(epoch), 0, {peer_frame(501)});
  raw.confirm(1, uint16_t(epoch), 501, 1);
  deliver();
  EXPECT_FALSE(remote_holds(1, 501)) << "an INPUT of the previous epoch is ignored";
  EXPECT_EQ(s->peer_confirm_valid[501 & 127][1], 0) << "so is its INPUT_CONFIRM";
  raw.input(1, uint16_t(epoch + 1), 0, {peer_frame(502)});
  deliver();
  EXPECT_TRUE(remote_holds(1, 502));

  s->busy = 1;
  const uint8_t pad[2] = {0x5A, 0xA5};
  tnet_session_prime_delay_inputs(s, pad, 2);
  s->busy = 0;
  EXPECT_EQ(s->input_send_suppress, 0u);
  const auto inputs = si_of_kind(raw.until_fence(s), TNET_MSG_INPUT);
  ASSERT_EQ(inputs.size(), 1u);
  EXPECT_EQ(inputs[0]->wire_epoch, epoch + 1);
  EXPECT_EQ(si_ticks(inputs), si_span(500, 502));
  for (int i = 0; i < inputs[0]->row_count; ++i)
    EXPECT_TRUE(si_same_frame(inputs[0]->rows[i], si_frame(500 + i, {0x5A, 0xA5})));

  tnet_session_set_input_send_suppress(s, 1);
  EXPECT_EQ(tnet_session_prepare_local_tip(s, 500), 1);
  EXPECT_TRUE(si_of_kind(raw.until_fence(s), TNET_MSG_INPUT).empty());
  EXPECT_EQ(tnet_session_prepare_local_tip(s, 499), 0) << "only at sim_tick";
}

// prepare_local_tip fills the missing ticks tick .. tick + delay from one
// sample; prime refuses bad lengths and a session that does not run.
TEST_F(SessionInputRaw, LocalTipAndPrimeFillTheRing) {
  open(2, 3, 3);
  const uint8_t pad[1] = {7};
  tnet_session_prime_delay_inputs(s, pad, 1);
  EXPECT_FALSE(remote_holds(0, 0)) << "not running";
  EXPECT_EQ(tnet_session_prepare_local_tip(s, 0), 0);
  start_match(2, 3);
  for (uint32_t t = 0; t < 3; ++t) {
    tnet_input_frame f{};
    ASSERT_TRUE(remote_holds(0, t, &f));
    EXPECT_TRUE(si_same_frame(f, si_neutral(t))) << "START seeds neutral frames for 0 .. delay-1";
  }
  tnet_session_set_sim_tick(s, 40);
  side.sampled_at.clear();
  ASSERT_EQ(tnet_session_prepare_local_tip(s, 40), 1);
  EXPECT_EQ(side.sampled_at, std::vector<uint32_t>{40});
  for (uint32_t t = 40; t <= 43; ++t) {
    tnet_input_frame f{}, want = si_sample_of(0, 40);
    want.tick = t;
    want.valid = 1;
    ASSERT_TRUE(remote_holds(0, t, &f));
    EXPECT_TRUE(si_same_frame(f, want)) << t;
  }
  ASSERT_EQ(tnet_session_prepare_local_tip(s, 40), 1);
  EXPECT_EQ(side.sampled_at.size(), 1u) << "nothing missing, nothing sampled";

  const uint8_t big[33] = {};
  tnet_session_prime_delay_inputs(s, big, 0);
  tnet_session_prime_delay_inputs(s, big, 33);
  tnet_input_frame f{};
  ASSERT_TRUE(remote_holds(0, 40, &f));
  EXPECT_NE(f.length, 0) << "bad lengths change nothing";
  tnet_session_prime_delay_inputs(s, pad, 1);
  for (uint32_t t = 40; t < 43; ++t) {
    ASSERT_TRUE(remote_holds(0, t, &f));
    EXPECT_TRUE(si_same_frame(f, si_frame(t, {7}))) << "primed over the sample";
  }
  ASSERT_TRUE(remote_holds(0, 43, &f));
  EXPECT_EQ(f.length, si_sample_of(0, 40).length) << "tick + delay is not primed";
}

// DELAY_SYNC receipt: values outside 2..20 are dropped; a change tick that
// has passed (or a session that does not run yet) applies at once, a later
// one waits for the tick.
TEST_F(SessionInputRaw, DelaySyncReceipt) {
  struct Case {
    const char *name;
    bool running;
    uint8_t value;
    uint32_t change_tick;
    uint32_t delay_now;     // right after receipt (sim at 50)
    uint32_t delay_at_60;   // after advancing to tick 60
  };
  const Case cases[] = {
      {"1 is dropped", true, 1, 40, 4, 4},
      {"21 is dropped", true, 21, 40, 4, 4},
      {"tick passed applies at once", true, 7, 40, 7, 7},
      {"tick reached applies at once", true, 7, 50, 7, 7},
      {"later tick waits", true, 9, 60, 4, 9},
      {"before running applies at once", false, 6, 90, 6, 6},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    if (c.running) {
      open_running(2, 4, 3);
    } else {
      open(2, 4, 3);
    }
    tnet_session_set_sim_tick(s, 50);
    raw.delay_sync(c.value, c.change_tick);
    deliver();
    EXPECT_EQ(tnet_session_committed_delay(s), c.delay_now);
    EXPECT_EQ(s->config.input_delay, c.delay_now);
    for (uint32_t t = 50; t < 59; ++t) {
      tnet_session_advance(s);
      EXPECT_EQ(tnet_session_committed_delay(s), t + 1 < c.change_tick ? c.delay_now : c.delay_at_60) << t + 1;
    }
    tnet_session_advance(s);
    EXPECT_EQ(tnet_session_committed_delay(s), c.delay_at_60);
  }
}

// Requests: clamped to 2..20, scheduled at sim + 2 * delay + 8, repeated by
// the pump every 50 ms while pending; the current value schedules nothing,
// or cancels a pending change.
TEST_F(SessionInputRaw, DelayChangeRequests) {
  open(2, 4, 3);
  EXPECT_EQ(tnet_session_request_delay_change(s, 6), 0) << "not running";
  start_match(2, 4);
  tnet_session_set_sim_tick(s, 10);
  struct Case {
    uint32_t asked;
    int sent;
    uint8_t scheduled;
  };
  const Case cases[] = {{4, 0, 0}, {1, 1, 2}, {25, 1, 20}, {4, 1, 4}, {4, 1, 4}, {9, 1, 9}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.asked);
    EXPECT_EQ(tnet_session_request_delay_change(s, c.asked), c.sent);
    const auto syncs = si_of_kind(raw.until_fence(s), TNET_MSG_DELAY_SYNC);
    ASSERT_EQ(syncs.size(), size_t(c.sent));
    if (!c.sent) {
      EXPECT_EQ(s->delay_change_pending, 0u) << "the current delay with nothing pending";
      continue;
    }
    EXPECT_EQ(syncs[0]->new_delay, c.scheduled);
    EXPECT_EQ(syncs[0]->apply_tick, 10u + 2 * 4 + 8);
  }
  clock += 49;
  tnet_session_pump(s);
  EXPECT_TRUE(si_of_kind(raw.until_fence(s), TNET_MSG_DELAY_SYNC).empty());
  clock += 1;
  tnet_session_pump(s);
  const auto syncs = si_of_kind(raw.until_fence(s), TNET_MSG_DELAY_SYNC);
  ASSERT_EQ(syncs.size(), 1u);
  EXPECT_EQ(syncs[0]->new_delay, 9);
  for (int i = 0; i < 26; ++i) tnet_session_advance(s);
  EXPECT_EQ(tnet_session_committed_delay(s), 9u);
  EXPECT_EQ(s->delay_change_pending, 0u);
  clock += 100;
  tnet_session_pump(s);
  EXPECT_TRUE(si_of_kind(raw.until_fence(s), TNET_MSG_DELAY_SYNC).empty()) << "nothing pending";
}

// ---- Two real sessions ---------------------------------------------------------

class SessionInputPair : public ::testing::Test {
 protected:
  uint64_t clock = 20000;
  SiSide a, b;

  void TearDown() override {
    tnet_session_destroy(a.s);
    tnet_session_destroy(b.s);
  }

  void connect(uint8_t delay, uint8_t redundancy) {
    a.clock = b.clock = &clock;
    ASSERT_NE(si_create(a, 2, 0, delay, redundancy), nullptr);
    ASSERT_NE(si_create(b, 2, 1, delay, redundancy), nullptr);
    ASSERT_EQ(tnet_session_start_lan(a.s, "127.0.0.1:0", nullptr), 0);
    const std::string host = "127.0.0.1:" + std::to_string(si_session_port(a.s));
    ASSERT_EQ(tnet_session_start_lan(b.s, "127.0.0.1:0", host.c_str()), 0);
    for (int i = 0; i < 2000 && !(tnet_session_is_running(a.s) && tnet_session_is_running(b.s)); ++i) {
      clock += 1;
      tnet_session_pump(a.s);
      tnet_session_pump(b.s);
      idle_wait();
    }
    ASSERT_TRUE(tnet_session_is_running(a.s) && tnet_session_is_running(b.s));
  }
  void idle_wait() {
    pollfd p[2] = {{a.s->transport.socket, POLLIN, 0}, {b.s->transport.socket, POLLIN, 0}};
    poll(p, 2, 2);
  }
  // Admits as many ticks as it can on one side; `hook` runs before each
  // attempt with the side's tick.
  template <class Hook>
  bool step(SiSide &x, uint32_t target, Hook &&hook) {
    bool moved = false;
    tnet_session_pump(x.s);
    for (;;) {
      const uint32_t t = tnet_session_sim_tick(x.s);
      if (t >= target) break;
      hook(x, t);
      if (!tnet_session_try_admit(x.s, t)) break;
      tnet_session_advance(x.s);
      moved = true;
    }
    return moved;
  }
  template <class Hook>
  void run_to(uint32_t target, Hook &&hook, int most_rounds = 200000) {
    for (int round = 0; round < most_rounds; ++round) {
      if (tnet_session_sim_tick(a.s) >= target && tnet_session_sim_tick(b.s) >= target) return;
      if (a.s->desync || b.s->desync) return;
      clock += 1;
      const bool moved_a = step(a, target, hook);
      const bool moved_b = step(b, target, hook);
      if (!moved_a && !moved_b) idle_wait();
    }
    ADD_FAILURE() << "stuck at " << tnet_session_sim_tick(a.s) << " / " << tnet_session_sim_tick(b.s)
                  << " codes " << a.s->last_admit_code << " / " << b.s->last_admit_code;
  }
  void run_to(uint32_t target) {
    run_to(target, [](SiSide &, uint32_t) {});
  }
};

TEST_F(SessionInputPair, LockstepRowsAreTheSampledTable) {
  connect(4, 3);
  run_to(600);
  ASSERT_EQ(a.s->desync + b.s->desync, 0u);
  EXPECT_EQ(a.s->admitted, 600u);
  EXPECT_EQ(b.s->admitted, 600u);
  for (uint32_t t = 0; t < 600; ++t) {
    ASSERT_EQ(a.rows.count(t), 1u) << t;
    ASSERT_EQ(b.rows.count(t), 1u) << t;
    for (uint32_t seat = 0; seat < 2; ++seat) {
      tnet_input_frame want = t < 4 ? si_neutral(t) : si_sample_of(seat, t - 4);
      want.tick = t;
      want.valid = 1;
      EXPECT_TRUE(si_same_frame(a.rows[t][seat], want)) << "tick " << t << " seat " << seat;
      EXPECT_TRUE(si_same_frame(b.rows[t][seat], want)) << "tick " << t << " seat " << seat;
    }
  }
}

// A change requested on one side lands on the same tick on both; the rows
// stay identical and complete whether the delay grows or shrinks.
TEST_F(SessionInputPair, DelayChangeLandsOnTheSameTick) {
  struct Case {
    const char *name;
    uint32_t asked;
    uint32_t landed;
    bool from_guest;
  };
  const Case cases[] = {
      {"grow from the host", 7, 7, false},
      {"shrink from the guest", 1, 2, true},
      {"clamped to 20", 25, 20, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    a = SiSide{};
    b = SiSide{};
    connect(4, 3);
    run_to(50);
    SiSide &asker = c.from_guest ? b : a;
    const uint32_t change_tick = tnet_session_sim_tick(asker.s) + 2 * 4 + 8;
    ASSERT_EQ(tnet_session_request_delay_change(asker.s, c.asked), 1);
    std::map<uint32_t, uint32_t> delay_a, delay_b;  // tick -> delay while at it
    run_to(200, [&](SiSide &x, uint32_t t) {
      (&x == &a ? delay_a : delay_b)[t] = tnet_session_committed_delay(x.s);
    });
    ASSERT_EQ(a.s->desync + b.s->desync, 0u);
    for (uint32_t t = 50; t < 200; ++t) {
      ASSERT_EQ(delay_a.count(t), 1u) << t;
      const uint32_t want = t < change_tick ? 4 : c.landed;
      EXPECT_EQ(delay_a[t], want) << t;
      EXPECT_EQ(delay_b[t], want) << t;
    }
    for (uint32_t t = 0; t < 200; ++t) {
      ASSERT_EQ(a.rows.count(t) + b.rows.count(t), 2u) << t;
      for (uint32_t seat = 0; seat < 2; ++seat) EXPECT_TRUE(si_same_frame(a.rows[t][seat], b.rows[t][seat])) << t;
    }
  }
}

// The host rewrites its seeded frames after the guest took them: the rows
// of ticks 0 and 1 differ. Whether both sides confirm before hearing the
// other, or the guest's confirmation reaches the host before the host
// prepares its own, both sides stop with code 4 and report a tick with both
// hashes.
TEST_F(SessionInputPair, DifferentBytesDesyncBothSides) {
  struct Case {
    const char *name;
    bool guest_first;
  };
  const Case cases[] = {{"both confirm before hearing the other", false},
                        {"the guest's confirmation arrives first", true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    a = SiSide{};
    b = SiSide{};
    connect(2, 3);
    tnet_input_frame f{};
    for (int i = 0; i < 200 && !(tnet_session_peek_input(a.s, 1, 1, &f) && tnet_session_peek_input(b.s, 0, 1, &f));
         ++i) {
      idle_wait();
      tnet_session_pump(a.s);
      tnet_session_pump(b.s);
    }
    ASSERT_EQ(tnet_session_peek_input(a.s, 1, 1, &f), 1);
    ASSERT_EQ(tnet_session_peek_input(b.s, 0, 1, &f), 1);
    const uint8_t other[3] = {0xEE, 0xEE, 0xEE};
    tnet_session_prime_delay_inputs(a.s, other, 3);  // the guest keeps the neutral 0 and 1
    if (c.guest_first) {
      EXPECT_EQ(tnet_session_try_admit(b.s, 0), 0);
      for (int i = 0; i < 200 && !a.s->peer_confirm_valid[1][1]; ++i) {
        idle_wait();
        tnet_session_pump(a.s);
      }
      ASSERT_EQ(a.s->peer_confirm_valid[1][1], 1) << "the guest's confirmations reached the host";
      EXPECT_EQ(tnet_session_try_admit(a.s, 0), 0);
    } else {
      EXPECT_EQ(tnet_session_try_admit(a.s, 0), 0);
      EXPECT_EQ(tnet_session_try_admit(b.s, 0), 0);
    }
    for (int round = 0; round < 2000 && !(a.s->desync && b.s->desync); ++round) {
      clock += 1;
      tnet_session_pump(a.s);
      tnet_session_pump(b.s);
      tnet_session_try_admit(a.s, 0);
      tnet_session_try_admit(b.s, 0);
      if (!(a.s->desync && b.s->desync)) idle_wait();
    }
    for (SiSide *x : {&a, &b}) {
      SCOPED_TRACE(x == &a ? "host" : "guest");
      uint32_t tick = 9, local = 0, remote = 0;
      ASSERT_EQ(tnet_session_input_desync(x->s, &tick, &local, &remote), 1);
      EXPECT_EQ(tnet_session_try_admit(x->s, 0), 0);
      EXPECT_EQ(x->s->last_admit_code, 4u);
      ASSERT_LE(tick, 1u);
      const uint32_t host_hash = si_row_hash(tick, {si_frame(tick, {0xEE, 0xEE, 0xEE}), si_neutral(tick)});
      const uint32_t guest_hash = si_row_hash(tick, {si_neutral(tick), si_neutral(tick)});
      EXPECT_EQ(local, x == &a ? host_hash : guest_hash);
      EXPECT_EQ(remote, x == &a ? guest_hash : host_hash);
    }
    EXPECT_EQ(a.publish_calls + b.publish_calls, 0u);
  }
}

}  // namespace
