// Rollback episode bookkeeping against a fake rollback core whose input-row
// callback is served by a real input history: config corrections, the
// light-tip rule, sealing and its window, extension by phase, merging and
// exporting peers' sealed rows, the resolved-through tick, phases, the event
// queue and the sealed-row conversion of the wire.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "net/input_hist.h"
#include "net/proto.h"
#include "net/rb_episode.h"

namespace {

// The rollback core stand-in: rows come from `ih`; every call is counted by
// seat; `tick_skew` makes the host answer frames with a wrong tick, which the
// bookkeeping must overwrite.
struct RbtCore {
  tnet_ih ih;
  int row_calls[8];
  int other_seat_calls;
  uint32_t tick_skew;
};

bool rbt_get_row(void *user, int seat, uint32_t tick, tnet_pad_frame *out) {
  auto *core = static_cast<RbtCore *>(user);
  if (seat < 0 || seat > 7) {
    ++core->other_seat_calls;
    return false;
  }
  ++core->row_calls[seat];
  if (!tnet_ih_get(&core->ih, seat, tick, out)) return false;
  out->tick += core->tick_skew;
  return true;
}
bool rbt_load(void *, uint32_t) { return true; }
bool rbt_advance(void *, uint32_t) { return true; }

tnet_pad_frame rbt_frame(uint32_t tick, uint16_t buttons, uint8_t invented = 0, uint8_t valid = 1) {
  tnet_pad_frame f{};
  f.tick = tick;
  f.buttons = buttons;
  f.stick_x = static_cast<int8_t>(buttons & 0x7F);
  f.stick_y = -5;
  f.invented = invented;
  f.valid = valid;
  f.pad_mode = 1;
  f.extra_axis[0] = 0x80;
  f.extra_axis[1] = 0x7F;
  f.reserved[0] = 9;
  return f;
}

tnet_rb_episode rbt_episode(uint32_t epoch, uint32_t load, uint32_t target, uint8_t from_peer = 0) {
  tnet_rb_episode e{};
  e.epoch_id = epoch;
  e.mismatch_tick = load + 1;
  e.load_tick = load;
  e.target_tick = target;
  e.corrected_slot = 1;
  e.valid = 1;
  e.from_peer = from_peer;
  return e;
}

bool rbt_same(const tnet_pad_frame &a, const tnet_pad_frame &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

class RbEpisode : public ::testing::Test {
 protected:
  void SetUp() override {
    core = RbtCore{};
    tnet_ih_reset(&core.ih, 2);
    host.user = &core;
    host.load_state = rbt_load;
    host.advance_sim = rbt_advance;
    host.get_input_row = rbt_get_row;
    // The emulator's figures: local seat 0 of two, delay 3, window 64,
    // runway 24, slack 0 (-> 2), light-tip depth 24, all seats active.
    config = tnet_rb_config{0, 3, 64, 2, 24, 0, 24, 0};
  }
  void TearDown() override { tnet_rb_destroy(rb); }

  tnet_rb_session *make() {
    tnet_rb_destroy(rb);
    rb = tnet_rb_create(&config, &host);
    return rb;
  }
  // A new session with an episode begun.
  void start(uint32_t epoch, uint32_t load, uint32_t target) {
    ASSERT_NE(make(), nullptr);
    const tnet_rb_episode e = rbt_episode(epoch, load, target);
    tnet_rb_begin_episode(rb, &e);
  }
  void put(int seat, uint32_t tick, uint16_t buttons, uint8_t invented = 0) {
    const tnet_pad_frame f = rbt_frame(tick, buttons, invented);
    ASSERT_EQ(tnet_ih_put(&core.ih, seat, &f), 1);
  }
  // Confirmed frames for both seats over a range; seat s presses 0x1000 * (s + 1) + tick.
  void fill(uint32_t from, uint32_t to) {
    for (uint32_t t = from; t <= to; ++t)
      for (int s = 0; s < 2; ++s) put(s, t, static_cast<uint16_t>(0x1000 * (s + 1) + t));
  }
  tnet_pad_frame sealed(int seat, uint32_t tick) {
    tnet_pad_frame f{};
    tnet_rb_get_sealed_frame(rb, seat, tick, &f);
    return f;
  }
  // Everything a merge may change: the rows of every seat, their authority,
  // the span and the target.
  std::vector<uint8_t> snapshot() {
    std::vector<uint8_t> out;
    const uint32_t base = tnet_rb_get_seal_base_tick(rb), span = tnet_rb_get_seal_span(rb);
    for (int s = 0; s < 8; ++s)
      for (uint32_t t = base; t < base + span; ++t) {
        const tnet_pad_frame f = sealed(s, t);
        const auto *p = reinterpret_cast<const uint8_t *>(&f);
        out.insert(out.end(), p, p + sizeof f);
        out.push_back(tnet_rb_seat_row_authoritative(rb, s, t));
      }
    for (uint32_t v : {span, tnet_rb_get_target_tick(rb), static_cast<uint32_t>(tnet_rb_get_phase(rb))})
      out.push_back(static_cast<uint8_t>(v));
    return out;
  }

  RbtCore core{};
  tnet_rb_host host{};
  tnet_rb_config config{};
  tnet_rb_session *rb = nullptr;
};

TEST_F(RbEpisode, ConfigIsCorrectedOnCreation) {
  struct Case {
    tnet_rb_config in;
    bool created;
    uint32_t window, seats, runway, slack, depth;
    bool observer;
  };
  const Case cases[] = {
      // window 0, seats 0, runway 40, slack 0, depth 0
      {{0, 3, 0, 0, 40, 0, 0, 0}, true, 64, 2, 32, 2, 16, false},
      {{0, 3, 64, 2, 0, 0, 24, 0}, true, 64, 2, 0, 0, 24, false},   // no runway: slack stays 0
      {{0, 3, 64, 2, 24, -1, 24, 0}, true, 64, 2, 24, 0, 24, false},  // -1 asks for none
      {{0, 3, 65, 9, 33, 9, 33, 0}, true, 64, 8, 32, 8, 32, false},
      {{1, 3, 10, 3, 24, 5, 1, 0}, true, 10, 3, 24, 5, 1, false},
      {{2, 3, 64, 2, 24, 0, 24, 0}, true, 64, 2, 24, 2, 24, true},  // local seat = count: observer
      {{3, 3, 64, 2, 24, 0, 24, 0}, false, 0, 0, 0, 0, 0, false},  // local seat past the count
      {{3, 3, 64, 0, 24, 0, 24, 0}, false, 0, 0, 0, 0, 0, false},  // against the corrected count 2
      {{8, 3, 64, 9, 24, 0, 24, 0}, true, 64, 8, 24, 2, 24, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "local " << c.in.local_seat << " window " << c.in.seal_window << " seats "
                                    << c.in.seat_count << " slack " << c.in.tip_seal_slack);
    config = c.in;
    ASSERT_EQ(make() != nullptr, c.created);
    if (!c.created) continue;
    EXPECT_EQ(tnet_rb_get_seal_window(rb), c.window);
    EXPECT_EQ(tnet_rb_get_seat_count(rb), c.seats);
    EXPECT_EQ(tnet_rb_get_tip_runway(rb), c.runway);
    EXPECT_EQ(tnet_rb_get_tip_seal_slack(rb), c.slack);
    EXPECT_EQ(tnet_rb_get_light_tip_max_depth(rb), c.depth);
    EXPECT_EQ(tnet_rb_is_observer(rb), c.observer);
    EXPECT_EQ(tnet_rb_get_phase(rb), TNET_RB_PHASE_LIVE);
    EXPECT_EQ(tnet_rb_get_corrected_slot(rb), -1);
    EXPECT_FALSE(tnet_rb_has_pending_events(rb));
  }
}

TEST_F(RbEpisode, CreationNeedsTheRequiredHostSlots) {
  EXPECT_NE(make(), nullptr);  // the optional slots are empty here
  EXPECT_EQ(tnet_rb_create(nullptr, &host), nullptr);
  EXPECT_EQ(tnet_rb_create(&config, nullptr), nullptr);
  for (int slot = 0; slot < 3; ++slot) {
    tnet_rb_host h = host;
    if (slot == 0) h.load_state = nullptr;
    if (slot == 1) h.advance_sim = nullptr;
    if (slot == 2) h.get_input_row = nullptr;
    EXPECT_EQ(tnet_rb_create(&config, &h), nullptr) << slot;
  }
}

TEST_F(RbEpisode, LightTipFlagAtBegin) {
  struct Case {
    uint32_t resolved, load, target, depth;
    uint8_t from_peer;
    bool flag;
  };
  const Case cases[] = {
      {0, 100, 101, 16, 0, true},    {0, 100, 103, 16, 0, false},  // without resolved-through: fewer than 3 ticks
      {100, 100, 103, 16, 0, true},  {101, 100, 103, 16, 0, false},  // load at or past resolved-through
      {0, 100, 101, 16, 1, false},                                 // a follower never sets it
      {100, 100, 116, 16, 0, true},  {100, 100, 117, 16, 0, false},  // the depth
      {100, 100, 117, 24, 0, true},  {0, 100, 99, 16, 0, false},     // target before load
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "r " << c.resolved << " load " << c.load << " target " << c.target
                                    << " depth " << c.depth << " peer " << int(c.from_peer));
    config.light_tip_max_depth = c.depth;
    ASSERT_NE(make(), nullptr);
    tnet_rb_set_peer_convergence(rb, c.resolved);
    const tnet_rb_episode e = rbt_episode(7, c.load, c.target, c.from_peer);
    tnet_rb_begin_episode(rb, &e);
    EXPECT_EQ(tnet_rb_recommend_light_tip(rb), c.flag);
    EXPECT_EQ(tnet_rb_get_corr_flags(rb) & TNET_RB_CORR_LIGHT_TIP, c.flag ? 1 : 0);
    EXPECT_EQ(tnet_rb_get_phase(rb), TNET_RB_PHASE_SEAL);
    EXPECT_EQ(tnet_rb_is_from_peer_notify(rb), c.from_peer != 0);
    EXPECT_EQ(tnet_rb_get_epoch_id(rb), 7u);
    EXPECT_EQ(tnet_rb_get_load_tick(rb), c.load);
    EXPECT_EQ(tnet_rb_get_target_tick(rb), c.target);
    EXPECT_EQ(tnet_rb_get_mismatch_tick(rb), c.load + 1);
    EXPECT_EQ(tnet_rb_get_corrected_slot(rb), 1);
  }
}

TEST(RbLightTip, CandidateRule) {
  struct Case {
    uint32_t m, s, r, d;
    bool yes;
  };
  const Case cases[] = {
      {100, 102, 0, 16, true},          {100, 103, 0, 16, false},        {100, 99, 0, 16, false},
      {100, 116, 100, 16, true},        {100, 117, 100, 16, false},      {99, 100, 100, 16, false},
      {0xFFFFFFF0, 0xFFFFFFFF, 1, 16, true}, {5, 0xFFFFFFFF, 1, 32, false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(tnet_rb_is_light_tip_candidate_ex(c.m, c.s, c.r, c.d), c.yes) << c.m << " " << c.s << " " << c.r;
  EXPECT_TRUE(tnet_rb_is_light_tip_candidate(100, 116, 100));
  EXPECT_FALSE(tnet_rb_is_light_tip_candidate(100, 117, 100));
}

TEST_F(RbEpisode, SealingStopsAtTheWindow) {
  fill(10, 80);
  put(1, 73, 0x0073, 1);  // the peer's last row is only a prediction here
  start(1, 10, 20);
  tnet_rb_seal_inputs(rb, 10, 73);  // 64 rows
  EXPECT_TRUE(tnet_rb_inputs_sealed(rb));
  EXPECT_EQ(tnet_rb_get_seal_span(rb), 64u);
  EXPECT_EQ(tnet_rb_get_seal_base_tick(rb), 10u);
  EXPECT_EQ(tnet_rb_get_target_tick(rb), 73u);
  EXPECT_EQ(sealed(1, 72).buttons, 0x2000 + 72);
  EXPECT_FALSE(tnet_rb_peer_seal_rows_complete(rb, 1));  // bit 63 of the mask counts
  const tnet_pad_frame last = rbt_frame(0, 0x2000 + 73);
  EXPECT_TRUE(tnet_rb_apply_peer_seal_rows(rb, 1, 10, 73, 1, 63, &last, 1));
  EXPECT_TRUE(tnet_rb_peer_seal_rows_complete(rb, 1));
  EXPECT_EQ(sealed(1, 73).buttons, 0x2000 + 73);

  tnet_rb_seal_inputs(rb, 10, 74);  // 65 rows: left unsealed
  EXPECT_FALSE(tnet_rb_inputs_sealed(rb));
  EXPECT_EQ(tnet_rb_get_seal_span(rb), 0u);
  EXPECT_FALSE(tnet_rb_peer_seal_rows_complete(rb, 1));
  EXPECT_FALSE(tnet_rb_tick_in_sealed_span(rb, 10));
  EXPECT_EQ(tnet_rb_get_sealed_frame(rb, 1, 10, nullptr), 0);

  tnet_rb_seal_inputs(rb, 20, 19);  // target before base
  EXPECT_FALSE(tnet_rb_inputs_sealed(rb));

  config.seal_window = 8;
  ASSERT_NE(make(), nullptr);
  tnet_rb_seal_inputs(rb, 0xFFFFFFF8, 0xFFFFFFFF);  // the last 8 ticks there are
  EXPECT_TRUE(tnet_rb_inputs_sealed(rb));
  EXPECT_TRUE(tnet_rb_tick_in_sealed_span(rb, 0xFFFFFFFF));
  EXPECT_FALSE(tnet_rb_tick_in_sealed_span(rb, 0xFFFFFFF7));
}

TEST_F(RbEpisode, SealingTakesLocalRowsAsGivenAndOnlyConfirmedPeerRows) {
  // Seat 0 (local): 10 confirmed, 11 invented, 12 missing.
  // Seat 1 (peer):  10 confirmed, 11 invented, 12 missing.
  put(0, 10, 0xAAAA);
  put(0, 11, 0xBBBB, 1);
  put(1, 10, 0xCCCC);
  put(1, 11, 0xDDDD, 1);
  // Another tick's frame in the slot of 12 + 128: not an answer for 12.
  put(1, 140, 0xEEEE);
  core.tick_skew = 1000;
  ASSERT_NE(make(), nullptr);
  tnet_rb_seal_inputs(rb, 10, 12);
  ASSERT_TRUE(tnet_rb_inputs_sealed(rb));

  struct Row {
    int seat;
    uint32_t tick;
    uint16_t buttons;
    uint8_t valid, invented;
    bool authoritative;
  };
  const Row rows[] = {
      {0, 10, 0xAAAA, 1, 0, true},  {0, 11, 0xBBBB, 1, 1, true},  {0, 12, 0, 0, 0, false},
      {1, 10, 0xCCCC, 1, 0, true},  {1, 11, 0, 0, 0, false},       {1, 12, 0, 0, 0, false},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(testing::Message() << "seat " << r.seat << " tick " << r.tick);
    tnet_pad_frame f{};
    EXPECT_EQ(tnet_rb_get_sealed_frame(rb, r.seat, r.tick, &f), r.valid);
    EXPECT_EQ(f.tick, r.tick);  // forced, whatever the host answered
    EXPECT_EQ(f.buttons, r.buttons);
    EXPECT_EQ(f.invented, r.invented);
    EXPECT_EQ(tnet_rb_seat_row_authoritative(rb, r.seat, r.tick), r.authoritative);
    if (r.valid) {
      EXPECT_EQ(f.reserved[0], 9);  // the whole frame travels
    }
  }
  // The local seat's received mask is untouched by sealing; the peer has one row.
  EXPECT_FALSE(tnet_rb_peer_seal_rows_complete(rb, 0));
  EXPECT_FALSE(tnet_rb_peer_seal_rows_complete(rb, 1));
  // Only seats below the seat count are asked, once per row.
  EXPECT_EQ(core.row_calls[0], 3);
  EXPECT_EQ(core.row_calls[1], 3);
  for (int s = 2; s < 8; ++s) EXPECT_EQ(core.row_calls[s], 0) << s;
  EXPECT_EQ(core.other_seat_calls, 0);
  // Seats past the count read back as empty rows.
  EXPECT_EQ(tnet_rb_get_sealed_frame(rb, 5, 10, nullptr), 0);
}

TEST_F(RbEpisode, ExtensionByPhase) {
  fill(10, 40);
  struct Case {
    int phase;
    uint32_t tip;
    bool can, extends;
    int phase_after;
    uint32_t target_after;
  };
  const Case cases[] = {
      {0, 25, false, false, 0, 20}, {1, 25, true, true, 1, 25},   {2, 25, true, true, 2, 25},
      {3, 25, true, true, 3, 25},   {4, 25, true, true, 3, 25},   {4, 15, true, true, 3, 20},  // covered tip
      {5, 25, true, true, 5, 25},   {6, 25, false, false, 6, 20}, {7, 15, false, false, 7, 20},
      {1, 26, false, false, 1, 20},  // past base + window 16
      {4, 26, false, false, 4, 20},  // refused: stays in verify
      {1, 9, true, true, 1, 20},     // behind the base but covered
  };
  config.seal_window = 16;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "phase " << c.phase << " tip " << c.tip);
    start(1, 10, 20);
    tnet_rb_seal_inputs(rb, 10, 20);
    tnet_rb_set_phase(rb, c.phase);
    EXPECT_EQ(tnet_rb_can_extend_target(rb, c.tip), c.can);
    EXPECT_EQ(tnet_rb_extend_target(rb, c.tip), c.extends);
    EXPECT_EQ(tnet_rb_get_phase(rb), c.phase_after);
    EXPECT_EQ(tnet_rb_get_target_tick(rb), c.target_after);
    EXPECT_EQ(tnet_rb_get_seal_span(rb), c.target_after - 10 + 1);
    EXPECT_TRUE(tnet_rb_peer_seal_rows_complete(rb, 1));  // the new rows are sealed from the host too
    EXPECT_EQ(sealed(1, c.target_after).buttons, 0x2000 + c.target_after);
  }
  // Unsealed: neither.
  start(1, 10, 20);
  EXPECT_FALSE(tnet_rb_can_extend_target(rb, 15));
  EXPECT_FALSE(tnet_rb_extend_target(rb, 15));
}

TEST_F(RbEpisode, ExtensionSealsOnlyTheNewRows) {
  fill(10, 30);
  start(1, 10, 12);
  tnet_rb_seal_inputs(rb, 10, 12);
  put(1, 11, 0x0BAD);  // changed after sealing: a sealed row stays as sealed
  EXPECT_TRUE(tnet_rb_extend_target(rb, 14));
  EXPECT_EQ(sealed(1, 11).buttons, 0x2000 + 11);
  EXPECT_EQ(sealed(1, 14).buttons, 0x2000 + 14);
  EXPECT_EQ(core.row_calls[1], 5);
}

class RbPeerRows : public RbEpisode {
 protected:
  // Seat 0 local, seat 1 peer; ticks 100..107 sealed, seat 1 confirmed only
  // at 100..103 (104..107 never arrived).
  void SetUp() override {
    RbEpisode::SetUp();
    config.seal_window = 16;
    for (uint32_t t = 100; t <= 107; ++t) put(0, t, static_cast<uint16_t>(0x1000 + t));
    for (uint32_t t = 100; t <= 103; ++t) put(1, t, static_cast<uint16_t>(0x2000 + t));
    start(42, 100, 107);
    tnet_rb_seal_inputs(rb, 100, 107);
    ASSERT_TRUE(tnet_rb_inputs_sealed(rb));
  }
  std::vector<tnet_pad_frame> peer_rows(uint32_t from, uint32_t n, uint8_t invented) {
    std::vector<tnet_pad_frame> rows;
    for (uint32_t i = 0; i < n; ++i) rows.push_back(rbt_frame(0, static_cast<uint16_t>(0x3000 + from + i), invented));
    return rows;
  }
};

TEST_F(RbPeerRows, InventedRowsNeverReplaceConfirmedOnesButCountAsReceived) {
  const auto rows = peer_rows(102, 4, 1);  // positions 2..5: 102, 103 confirmed here, 104, 105 empty
  EXPECT_TRUE(tnet_rb_apply_peer_seal_rows(rb, 42, 100, 107, 1, 2, rows.data(), 4));
  EXPECT_EQ(sealed(1, 102).buttons, 0x2000 + 102);
  EXPECT_EQ(sealed(1, 102).invented, 0);
  EXPECT_EQ(sealed(1, 103).buttons, 0x2000 + 103);
  EXPECT_EQ(sealed(1, 104).buttons, 0x3000 + 104);  // nothing confirmed there: taken
  EXPECT_EQ(sealed(1, 104).invented, 1);
  EXPECT_EQ(sealed(1, 104).tick, 104u);  // the row's own tick, not the sender's
  for (uint32_t t = 100; t <= 105; ++t) EXPECT_TRUE(tnet_rb_seat_row_authoritative(rb, 1, t)) << t;
  EXPECT_FALSE(tnet_rb_seat_row_authoritative(rb, 1, 106));
  EXPECT_FALSE(tnet_rb_peer_seal_rows_complete(rb, 1));

  // A confirmed peer row replaces an invented one; an empty row is skipped
  // and marks nothing.
  auto confirmed = peer_rows(104, 4, 0);
  confirmed[2].valid = 0;  // 106
  EXPECT_TRUE(tnet_rb_apply_peer_seal_rows(rb, 42, 100, 107, 1, 4, confirmed.data(), 4));
  EXPECT_EQ(sealed(1, 104).buttons, 0x3000 + 104);
  EXPECT_EQ(sealed(1, 104).invented, 0);
  EXPECT_EQ(sealed(1, 105).invented, 0);
  EXPECT_EQ(sealed(1, 106).valid, 0);
  EXPECT_FALSE(tnet_rb_seat_row_authoritative(rb, 1, 106));
  EXPECT_TRUE(tnet_rb_seat_row_authoritative(rb, 1, 107));
  EXPECT_FALSE(tnet_rb_peer_seal_rows_complete(rb, 1));
}

TEST_F(RbPeerRows, CompletionAndTheExpectedSeats) {
  EXPECT_EQ(tnet_rb_expected_peer_mask(rb), 0b10u);
  EXPECT_FALSE(tnet_rb_all_peer_seal_rows_complete(rb));
  const auto rows = peer_rows(104, 4, 0);
  EXPECT_TRUE(tnet_rb_apply_peer_seal_rows(rb, 42, 100, 107, 1, 4, rows.data(), 4));
  EXPECT_TRUE(tnet_rb_peer_seal_rows_complete(rb, 1));
  EXPECT_TRUE(tnet_rb_all_peer_seal_rows_complete(rb));
  // The local seat's own mask plays no part.
  EXPECT_FALSE(tnet_rb_peer_seal_rows_complete(rb, 0));
}

TEST_F(RbPeerRows, RefusedChunksChangeNothing) {
  const auto rows = peer_rows(104, 4, 0);
  struct Case {
    const char *why;
    uint32_t epoch, base, target;
    int seat;
    const tnet_pad_frame *rows;
  };
  const Case cases[] = {
      {"another epoch", 41, 100, 107, 1, rows.data()},
      {"another seal base", 42, 101, 107, 1, rows.data()},
      {"a lower peer target", 42, 100, 106, 1, rows.data()},
      {"a peer target past the window", 42, 100, 116, 1, rows.data()},
      {"the local seat", 42, 100, 107, 0, rows.data()},
      {"seat 8", 42, 100, 107, 8, rows.data()},
      {"seat -1", 42, 100, 107, -1, rows.data()},
      {"no rows", 42, 100, 107, 1, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    const auto before = snapshot();
    EXPECT_FALSE(tnet_rb_apply_peer_seal_rows(rb, c.epoch, c.base, c.target, c.seat, 4, c.rows, 4));
    EXPECT_EQ(snapshot(), before);
  }
  tnet_rb_set_phase(rb, TNET_RB_PHASE_POST_MATCH);  // a higher target cannot extend now
  const auto before = snapshot();
  EXPECT_FALSE(tnet_rb_apply_peer_seal_rows(rb, 42, 100, 109, 1, 4, rows.data(), 4));
  EXPECT_EQ(snapshot(), before);
  tnet_rb_seal_inputs(rb, 100, 99);  // unsealed
  EXPECT_FALSE(tnet_rb_apply_peer_seal_rows(rb, 42, 100, 107, 1, 4, rows.data(), 4));
}

TEST_F(RbPeerRows, AnObserverTakesRowsForEverySeat) {
  config.local_seat = 2;  // observer of a two-seat match
  start(42, 100, 107);
  tnet_rb_seal_inputs(rb, 100, 107);
  EXPECT_EQ(tnet_rb_expected_peer_mask(rb), 0b11u);
  const auto rows = peer_rows(100, 8, 0);
  EXPECT_TRUE(tnet_rb_apply_peer_seal_rows(rb, 42, 100, 107, 0, 0, rows.data(), 8));
  EXPECT_TRUE(tnet_rb_apply_peer_seal_rows(rb, 42, 100, 107, 1, 0, rows.data(), 8));
  EXPECT_TRUE(tnet_rb_all_peer_seal_rows_complete(rb));
  EXPECT_EQ(sealed(0, 104).buttons, 0x3000 + 104);  // a confirmed peer row replaces a confirmed one
}

TEST_F(RbPeerRows, AHigherPeerTargetExtendsOursAndRowsPastTheSpanAreIgnored) {
  tnet_rb_set_phase(rb, TNET_RB_PHASE_VERIFY);
  const auto rows = peer_rows(106, 6, 0);  // positions 6..11; our span becomes 10 (100..109)
  EXPECT_TRUE(tnet_rb_apply_peer_seal_rows(rb, 42, 100, 109, 1, 6, rows.data(), 6));
  EXPECT_EQ(tnet_rb_get_target_tick(rb), 109u);
  EXPECT_EQ(tnet_rb_get_seal_span(rb), 10u);
  EXPECT_EQ(tnet_rb_get_phase(rb), TNET_RB_PHASE_REPLAY);  // the extension sends verify back to replay
  EXPECT_EQ(sealed(1, 109).buttons, 0x3000 + 109);
  EXPECT_FALSE(tnet_rb_tick_in_sealed_span(rb, 110));
  // An offset at the end of the number range reaches nothing.
  const auto before = snapshot();
  EXPECT_TRUE(tnet_rb_apply_peer_seal_rows(rb, 42, 100, 109, 1, 0xFFFFFFFF, rows.data(), 6));
  EXPECT_EQ(snapshot(), before);
  // Rows 110 and 111 of the chunk left nothing behind: sealed later, they
  // come from the host alone.
  EXPECT_TRUE(tnet_rb_extend_target(rb, 111));
  EXPECT_EQ(sealed(1, 110).valid, 0);
  EXPECT_FALSE(tnet_rb_seat_row_authoritative(rb, 1, 111));
}

TEST_F(RbPeerRows, ExportChunks) {
  struct Case {
    uint32_t offset, most, count;
  };
  const Case cases[] = {{0, 24, 8}, {0, 3, 3}, {5, 24, 3}, {7, 1, 1}, {8, 24, 0}, {0xFFFFFFFF, 24, 0}, {2, 0, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset << " most " << c.most);
    std::array<tnet_pad_frame, 24> out{};
    uint32_t n = 99;
    ASSERT_TRUE(tnet_rb_export_seal_rows_chunk(rb, 0, c.offset, c.most, out.data(), &n));
    ASSERT_EQ(n, c.count);
    for (uint32_t i = 0; i < n; ++i) EXPECT_TRUE(rbt_same(out[i], sealed(0, 100 + c.offset + i))) << i;
  }
  std::array<tnet_pad_frame, 8> out{};
  uint32_t n = 0;
  EXPECT_FALSE(tnet_rb_export_seal_rows_chunk(rb, 8, 0, 8, out.data(), &n));
  EXPECT_FALSE(tnet_rb_export_seal_rows_chunk(rb, -1, 0, 8, out.data(), &n));
  EXPECT_FALSE(tnet_rb_export_seal_rows_chunk(rb, 0, 0, 8, nullptr, &n));
  EXPECT_FALSE(tnet_rb_export_seal_rows_chunk(rb, 0, 0, 8, out.data(), nullptr));
  tnet_rb_seal_inputs(rb, 1, 0);
  EXPECT_FALSE(tnet_rb_export_seal_rows_chunk(rb, 0, 0, 8, out.data(), &n));
}

TEST_F(RbPeerRows, ResigningRereadsARangeAndMarksTheLocalSeatToo) {
  put(1, 105, 0x0105);
  put(1, 106, 0x0106, 1);  // invented: not taken for a peer
  put(0, 101, 0x0101, 1);  // invented: taken for the local seat
  EXPECT_TRUE(tnet_rb_resign_slot_range(rb, 1, 104, 106));
  EXPECT_EQ(sealed(1, 105).buttons, 0x0105);
  EXPECT_TRUE(tnet_rb_seat_row_authoritative(rb, 1, 105));
  EXPECT_EQ(sealed(1, 106).valid, 0);
  EXPECT_EQ(core.row_calls[1], 8 + 3);  // sealing, then only the range

  EXPECT_TRUE(tnet_rb_resign_slot_range(rb, 0, 0, 0xFFFFFFFF));
  EXPECT_EQ(sealed(0, 101).invented, 1);
  EXPECT_TRUE(tnet_rb_peer_seal_rows_complete(rb, 0));  // every local row is valid and now marked

  const auto before = snapshot();
  EXPECT_FALSE(tnet_rb_resign_slot_range(rb, 1, 106, 105));
  EXPECT_FALSE(tnet_rb_resign_slot_range(rb, 8, 100, 107));
  EXPECT_FALSE(tnet_rb_resign_slot_range(rb, -1, 100, 107));
  EXPECT_EQ(snapshot(), before);
}

TEST_F(RbEpisode, ExpectedPeerMask) {
  struct Case {
    uint32_t local, seats, active, expected;
  };
  const Case cases[] = {
      {0, 2, 0, 0b10},       {1, 4, 0, 0b1101},    {0, 4, 0b0101, 0b0100}, {4, 4, 0, 0b1111},
      {2, 8, 0xFF00, 0},     {7, 8, 0, 0x7F},      {0, 3, 0b11111, 0b110},
  };
  for (const Case &c : cases) {
    config.local_seat = c.local;
    config.seat_count = c.seats;
    config.active_seat_mask = c.active;
    ASSERT_NE(make(), nullptr);
    EXPECT_EQ(tnet_rb_expected_peer_mask(rb), c.expected) << c.local << " " << c.seats << " " << c.active;
  }
}

TEST_F(RbEpisode, AllPeersCompleteOverActiveSeatsOnly) {
  tnet_ih_reset(&core.ih, 4);
  config.seat_count = 4;
  config.active_seat_mask = 0b1011;  // seat 2 sits out
  for (uint32_t t = 50; t <= 52; ++t) {
    put(0, t, 1);
    put(1, t, 2);
    put(2, t, 3, 1);  // never confirmed
  }
  start(3, 50, 52);
  tnet_rb_seal_inputs(rb, 50, 52);
  EXPECT_FALSE(tnet_rb_all_peer_seal_rows_complete(rb));  // seat 3 has nothing yet
  const std::vector<tnet_pad_frame> rows(3, rbt_frame(0, 4));
  EXPECT_TRUE(tnet_rb_apply_peer_seal_rows(rb, 3, 50, 52, 3, 0, rows.data(), 2));
  EXPECT_FALSE(tnet_rb_all_peer_seal_rows_complete(rb));
  EXPECT_TRUE(tnet_rb_apply_peer_seal_rows(rb, 3, 50, 52, 3, 2, rows.data(), 1));
  EXPECT_TRUE(tnet_rb_all_peer_seal_rows_complete(rb));
  EXPECT_FALSE(tnet_rb_peer_seal_rows_complete(rb, 2));
}

TEST_F(RbEpisode, PhasesAndTheResolvedThroughTick) {
  fill(10, 30);
  start(5, 10, 20);

  // Tip hold only from verify with sealed inputs.
  tnet_rb_set_phase(rb, TNET_RB_PHASE_VERIFY);
  EXPECT_FALSE(tnet_rb_enter_tip_hold(rb));  // not sealed
  tnet_rb_seal_inputs(rb, 10, 20);
  tnet_rb_set_phase(rb, TNET_RB_PHASE_REPLAY);
  EXPECT_TRUE(tnet_rb_is_resimulating(rb));
  EXPECT_FALSE(tnet_rb_enter_tip_hold(rb));
  EXPECT_EQ(tnet_rb_resolved_through(rb), 0u);
  tnet_rb_set_phase(rb, TNET_RB_PHASE_TIP_HOLD);  // set directly: no raise
  EXPECT_TRUE(tnet_rb_is_tip_holding(rb));
  EXPECT_EQ(tnet_rb_resolved_through(rb), 0u);
  tnet_rb_on_post_diverge(rb);
  EXPECT_EQ(tnet_rb_get_phase(rb), TNET_RB_PHASE_VERIFY);
  EXPECT_TRUE(tnet_rb_enter_tip_hold(rb));
  EXPECT_EQ(tnet_rb_get_phase(rb), TNET_RB_PHASE_TIP_HOLD);
  EXPECT_FALSE(tnet_rb_is_resimulating(rb));
  EXPECT_EQ(tnet_rb_resolved_through(rb), 20u);

  // Raises never lower; demotion never raises.
  tnet_rb_set_peer_convergence(rb, 25);
  tnet_rb_commit_promote_sealed(rb);
  EXPECT_EQ(tnet_rb_resolved_through(rb), 25u);
  tnet_rb_demote_resolved_through(rb, 30);
  EXPECT_EQ(tnet_rb_resolved_through(rb), 25u);
  tnet_rb_demote_resolved_through(rb, 15);
  EXPECT_EQ(tnet_rb_resolved_through(rb), 15u);
  tnet_rb_commit_promote_sealed(rb);
  EXPECT_EQ(tnet_rb_resolved_through(rb), 20u);
  EXPECT_EQ(tnet_rb_get_phase(rb), TNET_RB_PHASE_TIP_HOLD);

  struct Case {
    int phase;
    bool raises;
  };
  for (const Case c : {Case{6, true}, Case{7, true}, Case{5, false}, Case{2, false}}) {
    tnet_rb_demote_resolved_through(rb, 3);
    tnet_rb_set_phase(rb, c.phase);
    EXPECT_EQ(tnet_rb_get_phase(rb), c.phase);
    EXPECT_EQ(tnet_rb_resolved_through(rb), c.raises ? 20u : 3u) << c.phase;
  }
  tnet_rb_demote_resolved_through(rb, 3);
  tnet_rb_on_post_match(rb);
  EXPECT_EQ(tnet_rb_get_phase(rb), TNET_RB_PHASE_POST_MATCH);
  EXPECT_EQ(tnet_rb_resolved_through(rb), 20u);
  tnet_rb_set_phase(rb, 8);  // not a phase
  tnet_rb_set_phase(rb, -1);
  EXPECT_EQ(tnet_rb_get_phase(rb), TNET_RB_PHASE_POST_MATCH);

  // Reset: back to live, episode and seal gone, resolved-through kept.
  const tnet_rb_event ev{};
  tnet_rb_enqueue_event(rb, &ev);
  tnet_rb_session_reset(rb);
  EXPECT_EQ(tnet_rb_get_phase(rb), TNET_RB_PHASE_LIVE);
  EXPECT_FALSE(tnet_rb_is_active(rb));
  EXPECT_FALSE(tnet_rb_inputs_sealed(rb));
  EXPECT_EQ(tnet_rb_get_seal_span(rb), 0u);
  EXPECT_EQ(tnet_rb_get_epoch_id(rb), 0u);
  EXPECT_EQ(tnet_rb_get_target_tick(rb), 0u);
  EXPECT_EQ(tnet_rb_get_corrected_slot(rb), -1);
  EXPECT_EQ(tnet_rb_get_corr_flags(rb), 0);
  EXPECT_FALSE(tnet_rb_has_pending_events(rb));
  EXPECT_EQ(tnet_rb_resolved_through(rb), 20u);
  EXPECT_EQ(tnet_rb_get_seal_window(rb), 64u);
}

TEST_F(RbEpisode, SuggestedTarget) {
  struct Case {
    int32_t slack;
    uint32_t mismatch, sim, target;
  };
  const Case cases[] = {
      {0, 100, 90, 102},          {0, 90, 100, 102},          {-1, 100, 90, 100},       {5, 7, 7, 12},
      {0, 0xFFFFFFFF, 0, 0xFFFFFFFF}, {0, 0xFFFFFFFE, 5, 0xFFFFFFFE}, {0, 0xFFFFFFFD, 5, 0xFFFFFFFF},
  };
  for (const Case &c : cases) {
    config.tip_seal_slack = c.slack;
    ASSERT_NE(make(), nullptr);
    EXPECT_EQ(tnet_rb_suggest_target(rb, c.mismatch, c.sim), c.target) << c.slack << " " << c.mismatch;
  }
  EXPECT_EQ(tnet_rb_suggest_target(nullptr, 100, 120), 120u);
}

TEST_F(RbEpisode, EventQueueHoldsSevenOldestFirst) {
  ASSERT_NE(make(), nullptr);
  tnet_rb_event out{};
  EXPECT_FALSE(tnet_rb_drain_next_event(rb, &out));
  for (int round = 0; round < 2; ++round) {  // the second round wraps the indices
    for (uint8_t i = 1; i <= 8; ++i) {
      tnet_rb_event ev{};
      std::memset(ev.bytes, i, sizeof ev.bytes);
      ev.bytes[27] = static_cast<uint8_t>(0xF0 + round);
      tnet_rb_enqueue_event(rb, &ev);
    }
    for (uint8_t i = 1; i <= 7; ++i) {
      ASSERT_TRUE(tnet_rb_has_pending_events(rb));
      ASSERT_TRUE(tnet_rb_drain_next_event(rb, &out));
      EXPECT_EQ(out.bytes[0], i);
      EXPECT_EQ(out.bytes[26], i);
      EXPECT_EQ(out.bytes[27], 0xF0 + round);
    }
    EXPECT_FALSE(tnet_rb_has_pending_events(rb));  // the eighth was dropped
    EXPECT_FALSE(tnet_rb_drain_next_event(rb, &out));
  }
  const tnet_rb_event ev{};
  tnet_rb_enqueue_event(rb, &ev);
  EXPECT_FALSE(tnet_rb_drain_next_event(rb, nullptr));
  EXPECT_TRUE(tnet_rb_has_pending_events(rb));
  tnet_rb_enqueue_event(rb, nullptr);
  EXPECT_TRUE(tnet_rb_drain_next_event(rb, &out));
  EXPECT_FALSE(tnet_rb_has_pending_events(rb));
}

// Counts the contract hooks the bookkeeping hands to the decision.
struct RbtHooks {
  int invented_calls;
  bool answer;
};
bool rbt_invented_hook(void *user, const tnet_input_contract_view *, const tnet_input_contract_hooks *) {
  auto *h = static_cast<RbtHooks *>(user);
  ++h->invented_calls;
  return h->answer;
}

TEST_F(RbEpisode, StickReplaceUsesDefaultsAndTheHostsHooks) {
  RbtHooks hooks{0, true};
  host.contract.user = &hooks;
  host.contract.invented_frame = rbt_invented_hook;
  ASSERT_NE(make(), nullptr);
  tnet_input_contract_view pred{100, 0xFFFF, 60, 0, 0}, corr{100, 0xFFFF, 62, 1, 0};
  EXPECT_EQ(tnet_rb_decide_stick_replace(rb, &pred, &corr, true), TNET_DECIDE_TINY_DELTA);
  corr.stick_x = 70;
  EXPECT_EQ(tnet_rb_decide_stick_replace(rb, &pred, &corr, true), TNET_DECIDE_SMALL_DELTA);
  EXPECT_EQ(hooks.invented_calls, 0);
  pred.invented = 1;
  EXPECT_EQ(tnet_rb_decide_stick_replace(rb, &pred, &corr, true), TNET_DECIDE_INVENTED_HOOK);
  EXPECT_EQ(hooks.invented_calls, 1);
  hooks.answer = false;
  EXPECT_EQ(tnet_rb_decide_stick_replace(rb, &pred, &corr, true), TNET_DECIDE_REAL_CORRECTION);
  corr.stick_x = 8;  // a release
  pred.invented = 0;
  EXPECT_EQ(tnet_rb_decide_stick_replace(rb, &pred, &corr, true), TNET_DECIDE_REAL_CORRECTION);
  pred.stick_x = 30;
  corr.stick_x = 35;
  corr.stick_y = 0;
  EXPECT_EQ(tnet_rb_decide_stick_replace(rb, &pred, &corr, false), TNET_DECIDE_NOT_SIGNIFICANT);
  pred.stick_x = 60;
  corr.stick_x = 62;
  EXPECT_EQ(tnet_rb_decide_stick_replace(nullptr, &pred, &corr, true), TNET_DECIDE_REAL_CORRECTION);
}

TEST(RbSealRow, ConversionCarriesFrameBytesFourToTwelve) {
  tnet_pad_frame f{};
  auto *bytes = reinterpret_cast<uint8_t *>(&f);
  for (int i = 0; i < 16; ++i) bytes[i] = static_cast<uint8_t>(0xA0 + i);
  tnet_seal_row row{};
  tnet_rb_frame_to_seal_row(&f, &row);
  // The 9 wire bytes in order: buttons (frame 4, 5), then frame 6, 7, 10, 8, 9, 11, 12.
  const uint8_t wire[9] = {0xA4, 0xA5, 0xA6, 0xA7, 0xAA, 0xA8, 0xA9, 0xAB, 0xAC};
  EXPECT_EQ(std::memcmp(&row, wire, 9), 0);
  EXPECT_EQ(row.unused, 0);

  tnet_pad_frame back{};
  std::memset(&back, 0x55, sizeof back);
  tnet_rb_seal_row_to_frame(&row, 1234, &back);
  EXPECT_EQ(back.tick, 1234u);
  EXPECT_EQ(std::memcmp(bytes + 4, reinterpret_cast<uint8_t *>(&back) + 4, 9), 0);
  const uint8_t zero[3] = {0, 0, 0};
  EXPECT_EQ(std::memcmp(back.reserved, zero, 3), 0);  // the reserved bytes do not travel
}

TEST_F(RbPeerRows, SealedRowsSurviveTheWire) {
  // Export seat 1 on one side, send it as RB_SEAL_ROWS, merge on the other.
  tnet_rb_session *sender = rb;
  rb = nullptr;
  config.local_seat = 1;
  tnet_ih_reset(&core.ih, 2);
  start(42, 100, 107);
  tnet_rb_seal_inputs(rb, 100, 107);

  std::array<tnet_pad_frame, 8> out{};
  uint32_t n = 0;
  ASSERT_TRUE(tnet_rb_export_seal_rows_chunk(sender, 0, 0, 24, out.data(), &n));
  ASSERT_EQ(n, 8u);
  std::array<tnet_seal_row, 8> wire_rows{};
  for (uint32_t i = 0; i < n; ++i) tnet_rb_frame_to_seal_row(&out[i], &wire_rows[i]);
  uint8_t buf[TNET_PROTO_MAX_DATAGRAM];
  const int len = tnet_proto_encode_rb_seal_rows(buf, sizeof buf, TNET_PROTO_MAGIC, 9, 0, 42, 100, 107, 0, 0,
                                                 wire_rows.data(), n);
  ASSERT_GT(len, 0);
  const int tagged = tnet_proto_tag_rb_epoch(buf, static_cast<size_t>(len), sizeof buf, 3);
  ASSERT_GT(tagged, 0);
  static tnet_msg msg;
  ASSERT_EQ(tnet_proto_decode(buf, static_cast<size_t>(tagged), TNET_PROTO_MAGIC, &msg), 0);
  ASSERT_EQ(msg.seal_row_count, 8);
  std::array<tnet_pad_frame, 24> rows{};
  for (uint32_t i = 0; i < msg.seal_row_count; ++i)
    tnet_rb_seal_row_to_frame(&msg.seal_rows[i], msg.seal_base + msg.row_offset + i, &rows[i]);
  EXPECT_TRUE(tnet_rb_apply_peer_seal_rows(rb, msg.rb_epoch_id, msg.seal_base, msg.target_tick, msg.rb_slot,
                                           msg.row_offset, rows.data(), msg.seal_row_count));
  EXPECT_TRUE(tnet_rb_all_peer_seal_rows_complete(rb));
  for (uint32_t t = 100; t <= 107; ++t) {
    tnet_pad_frame mine{}, theirs{};
    tnet_rb_get_sealed_frame(rb, 0, t, &mine);
    tnet_rb_get_sealed_frame(sender, 0, t, &theirs);
    std::memset(theirs.reserved, 0, sizeof theirs.reserved);  // not carried
    EXPECT_TRUE(rbt_same(mine, theirs)) << t;
  }
  tnet_rb_destroy(sender);
}

TEST(RbNullSession, EveryCallIsNeutral) {
  tnet_rb_session *rb = nullptr;
  const tnet_rb_episode e = rbt_episode(1, 2, 3);
  const tnet_pad_frame row = rbt_frame(1, 2);
  tnet_pad_frame out{};
  tnet_rb_event ev{};
  uint32_t n = 77;
  tnet_rb_destroy(rb);
  tnet_rb_session_reset(rb);
  tnet_rb_begin_episode(rb, &e);
  tnet_rb_set_phase(rb, 6);
  tnet_rb_on_post_match(rb);
  tnet_rb_on_post_diverge(rb);
  tnet_rb_commit_promote_sealed(rb);
  tnet_rb_seal_inputs(rb, 1, 2);
  tnet_rb_set_peer_convergence(rb, 5);
  tnet_rb_demote_resolved_through(rb, 5);
  tnet_rb_enqueue_event(rb, &ev);
  EXPECT_FALSE(tnet_rb_enter_tip_hold(rb));
  EXPECT_FALSE(tnet_rb_can_extend_target(rb, 1));
  EXPECT_FALSE(tnet_rb_extend_target(rb, 1));
  EXPECT_FALSE(tnet_rb_resign_slot_range(rb, 0, 0, 1));
  EXPECT_FALSE(tnet_rb_apply_peer_seal_rows(rb, 0, 0, 0, 1, 0, &row, 1));
  EXPECT_FALSE(tnet_rb_export_seal_rows_chunk(rb, 0, 0, 1, &out, &n));
  EXPECT_EQ(n, 77u);
  EXPECT_EQ(tnet_rb_get_sealed_frame(rb, 0, 1, &out), 0);
  EXPECT_FALSE(tnet_rb_seat_row_authoritative(rb, 0, 1));
  EXPECT_FALSE(tnet_rb_peer_seal_rows_complete(rb, 0));
  EXPECT_EQ(tnet_rb_expected_peer_mask(rb), 0u);
  EXPECT_FALSE(tnet_rb_all_peer_seal_rows_complete(rb));
  EXPECT_EQ(tnet_rb_resolved_through(rb), 0u);
  EXPECT_FALSE(tnet_rb_drain_next_event(rb, &ev));
  EXPECT_FALSE(tnet_rb_has_pending_events(rb));
  EXPECT_EQ(tnet_rb_get_phase(rb), 0);
  EXPECT_FALSE(tnet_rb_is_active(rb));
  EXPECT_FALSE(tnet_rb_is_resimulating(rb));
  EXPECT_FALSE(tnet_rb_is_tip_holding(rb));
  EXPECT_EQ(tnet_rb_get_tip_runway(rb), 0u);
  EXPECT_EQ(tnet_rb_get_tip_seal_slack(rb), 0u);
  EXPECT_EQ(tnet_rb_get_light_tip_max_depth(rb), 16u);
  EXPECT_EQ(tnet_rb_get_epoch_id(rb), 0u);
  EXPECT_EQ(tnet_rb_get_mismatch_tick(rb), 0u);
  EXPECT_EQ(tnet_rb_get_load_tick(rb), 0u);
  EXPECT_EQ(tnet_rb_get_target_tick(rb), 0u);
  EXPECT_FALSE(tnet_rb_is_observer(rb));
  EXPECT_EQ(tnet_rb_get_corrected_slot(rb), -1);
  EXPECT_FALSE(tnet_rb_is_from_peer_notify(rb));
  EXPECT_EQ(tnet_rb_get_corr_flags(rb), 0);
  EXPECT_FALSE(tnet_rb_recommend_light_tip(rb));
  EXPECT_FALSE(tnet_rb_inputs_sealed(rb));
  EXPECT_FALSE(tnet_rb_tick_in_sealed_span(rb, 0));
  EXPECT_EQ(tnet_rb_get_seal_span(rb), 0u);
  EXPECT_EQ(tnet_rb_get_seal_base_tick(rb), 0u);
}

}  // namespace
