// Hash confirmation: the resolved-through tick over scripts of local and peer
// notes (two-seat and multi-seat), mismatch peeking and gap healing; and the
// baseline quorum: notes, masks, the agreement view and the sole seat.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "net/hash_confirm.h"

namespace {

// One step of a script driven into a tracker.
struct HcStep {
  enum Kind { kLocal, kPeer, kSeat, kMask, kPrime, kReset } kind;
  int seat;
  uint32_t tick;
  uint32_t digest;
};

HcStep HcLocal(uint32_t tick, uint32_t digest) { return {HcStep::kLocal, 0, tick, digest}; }
HcStep HcPeer(uint32_t tick, uint32_t digest) { return {HcStep::kPeer, 0, tick, digest}; }
HcStep HcSeat(int seat, uint32_t tick, uint32_t digest) { return {HcStep::kSeat, seat, tick, digest}; }
HcStep HcMask(uint32_t mask) { return {HcStep::kMask, 0, 0, mask}; }
HcStep HcPrime(uint32_t tick) { return {HcStep::kPrime, 0, tick, 0}; }
HcStep HcReset() { return {HcStep::kReset, 0, 0, 0}; }

void drive_hc(tnet_hc &hc, const std::vector<HcStep> &steps) {
  for (const HcStep &s : steps) {
    switch (s.kind) {
      case HcStep::kLocal: tnet_hc_note_local(&hc, s.tick, s.digest); break;
      case HcStep::kPeer: tnet_hc_note_peer(&hc, s.tick, s.digest); break;
      case HcStep::kSeat: tnet_hc_note_peer_from(&hc, s.seat, s.tick, s.digest); break;
      case HcStep::kMask: tnet_hc_set_peer_mask(&hc, s.digest); break;
      case HcStep::kPrime: tnet_hc_prime_after(&hc, s.tick); break;
      case HcStep::kReset: tnet_hc_reset(&hc); break;
    }
  }
}

constexpr uint32_t kLastTick = 0xFFFFFFFFu;

TEST(HashConfirm, ResolvedThroughFollowsAgreeingTicks) {
  struct Case {
    const char *name;
    std::vector<HcStep> steps;
    bool primed;
    uint32_t resolved;
  };
  const Case cases[] = {
      {"fresh tracker", {}, false, 0},
      {"tick 0 local only", {HcLocal(0, 7)}, false, 0},
      {"tick 0 peer only", {HcPeer(0, 7)}, false, 0},
      {"tick 0 equal on both sides", {HcLocal(0, 7), HcPeer(0, 7)}, true, 0},
      {"tick 0 unequal", {HcLocal(0, 7), HcPeer(0, 8)}, false, 0},
      {"tick 1 alone never starts a fresh tracker", {HcLocal(1, 7), HcPeer(1, 7)}, false, 0},
      {"peer misses tick 1", {HcLocal(0, 1), HcLocal(1, 2), HcLocal(2, 3), HcPeer(0, 1), HcPeer(2, 3)}, true, 0},
      {"late peer tick 1 jumps to 2",
       {HcLocal(0, 1), HcLocal(1, 2), HcLocal(2, 3), HcPeer(0, 1), HcPeer(2, 3), HcPeer(1, 2)},
       true,
       2},
      {"peer ahead of local", {HcPeer(0, 1), HcPeer(1, 2), HcPeer(2, 3), HcLocal(0, 1), HcLocal(1, 2)}, true, 1},
      {"a disagreeing tick stops the walk",
       {HcLocal(0, 1), HcLocal(1, 2), HcLocal(2, 3), HcPeer(0, 1), HcPeer(1, 9), HcPeer(2, 3)},
       true,
       0},
      {"primed after 99", {HcPrime(99)}, true, 99},
      {"primed after 99, tick 99 does not advance", {HcPrime(99), HcLocal(99, 1), HcPeer(99, 1)}, true, 99},
      {"primed after 99, tick 100 does", {HcPrime(99), HcLocal(100, 1), HcPeer(100, 1)}, true, 100},
      {"ring entry of another tick does not count", {HcPrime(99), HcLocal(228, 1), HcPeer(100, 1)}, true, 99},
      {"walk stops at the last tick",
       {HcPrime(kLastTick - 2), HcLocal(kLastTick - 1, 1), HcPeer(kLastTick - 1, 1), HcLocal(kLastTick, 2),
        HcPeer(0, 3), HcLocal(0, 3), HcPeer(kLastTick, 2)},
       true,
       kLastTick},
      {"primed at the last tick stays", {HcPrime(kLastTick), HcLocal(0, 1), HcPeer(0, 1)}, true, kLastTick},
      {"reset forgets the primed tick", {HcPrime(99), HcReset(), HcLocal(100, 1), HcPeer(100, 1)}, false, 0},
      {"two-seat peer note through the seat form", {HcSeat(3, 0, 5), HcLocal(0, 5)}, true, 0},
      {"two-seat form ignores seats out of range", {HcSeat(8, 0, 5), HcSeat(-1, 0, 5), HcLocal(0, 5)}, false, 0},
      {"two seats of 0b110 agree", {HcMask(0b110), HcLocal(0, 5), HcSeat(1, 0, 5), HcSeat(2, 0, 5)}, true, 0},
      {"one of two seats arrived", {HcMask(0b110), HcLocal(0, 5), HcSeat(1, 0, 5)}, false, 0},
      {"seats outside the mask are ignored",
       {HcMask(0b110), HcLocal(0, 5), HcSeat(1, 0, 5), HcSeat(0, 0, 5), HcSeat(3, 0, 5), HcSeat(8, 0, 5),
        HcSeat(-1, 0, 5)},
       false,
       0},
      {"two seats of 0b110 disagree", {HcMask(0b110), HcLocal(0, 5), HcSeat(1, 0, 5), HcSeat(2, 0, 6)}, false, 0},
      {"the combined digest must match the local one",
       {HcMask(0b110), HcLocal(0, 4), HcSeat(1, 0, 5), HcSeat(2, 0, 5)},
       false,
       0},
      {"the two-seat form clears a disagreement",
       {HcMask(0b110), HcLocal(0, 5), HcSeat(1, 0, 5), HcSeat(2, 0, 6), HcMask(0), HcPeer(0, 5)},
       true,
       0},
      {"set mask keeps only the low byte", {HcMask(0x102), HcLocal(0, 5), HcSeat(1, 0, 5)}, true, 0},
      {"the mask survives a reset", {HcMask(0b110), HcReset(), HcLocal(0, 5), HcSeat(1, 0, 5)}, false, 0},
  };
  for (const Case &c : cases) {
    tnet_hc hc{};
    drive_hc(hc, c.steps);
    EXPECT_EQ(tnet_hc_resolved_through(&hc), c.resolved) << c.name;
    EXPECT_EQ(tnet_hc_confirm_through(&hc, c.resolved), c.primed) << c.name;
    if (c.resolved != kLastTick) {
      EXPECT_FALSE(tnet_hc_confirm_through(&hc, c.resolved + 1)) << c.name;
    }
  }
}

TEST(HashConfirm, RingEntriesAnswerOnlyTheirOwnTick) {
  tnet_hc hc{};
  tnet_hc_set_peer_mask(&hc, 0x1FF);
  EXPECT_EQ(tnet_hc_peer_mask(&hc), 0xFFu);
  tnet_hc_set_peer_mask(&hc, 0);
  tnet_hc_note_local(&hc, 5, 0xAA);
  tnet_hc_note_peer(&hc, 6, 0xBB);
  uint32_t d = 0;
  EXPECT_EQ(tnet_hc_local_digest(&hc, 5, &d), 1);
  EXPECT_EQ(d, 0xAAu);
  EXPECT_EQ(tnet_hc_local_digest(&hc, 5 + TNET_HC_RING, &d), 0);
  EXPECT_EQ(tnet_hc_local_digest(&hc, 6, nullptr), 0);
  EXPECT_EQ(tnet_hc_peer_digest(&hc, 6, nullptr), 1);
  EXPECT_EQ(tnet_hc_peer_digest(&hc, 6, &d), 1);
  EXPECT_EQ(d, 0xBBu);
  EXPECT_EQ(tnet_hc_peer_digest(&hc, 5, &d), 0);
  // A newer tick in the same slot replaces the entry.
  tnet_hc_note_local(&hc, 5 + TNET_HC_RING, 0xCC);
  EXPECT_EQ(tnet_hc_local_digest(&hc, 5, &d), 0);
  EXPECT_EQ(tnet_hc_local_digest(&hc, 5 + TNET_HC_RING, &d), 1);
  EXPECT_EQ(d, 0xCCu);
}

TEST(HashConfirm, ANewerTickRestartsTheSeatCollection) {
  tnet_hc hc{};
  tnet_hc_set_peer_mask(&hc, 0b110);
  tnet_hc_note_peer_from(&hc, 1, 5, 0x11);
  tnet_hc_note_peer_from(&hc, 2, 5, 0x11);
  uint32_t d = 0;
  ASSERT_EQ(tnet_hc_peer_digest(&hc, 5, &d), 1);
  EXPECT_EQ(d, 0x11u);
  // Tick 133 shares the slot: the old entry goes and seat 2's arrival for
  // tick 5 does not count towards tick 133.
  tnet_hc_note_peer_from(&hc, 1, 5 + TNET_HC_RING, 0x22);
  EXPECT_EQ(tnet_hc_peer_digest(&hc, 5, nullptr), 0);
  EXPECT_EQ(tnet_hc_peer_digest(&hc, 5 + TNET_HC_RING, nullptr), 0);
  tnet_hc_note_peer_from(&hc, 2, 5 + TNET_HC_RING, 0x22);
  ASSERT_EQ(tnet_hc_peer_digest(&hc, 5 + TNET_HC_RING, &d), 1);
  EXPECT_EQ(d, 0x22u);
  // The combined digest is the lowest masked seat's.
  tnet_hc_note_peer_from(&hc, 2, 7, 0x44);
  tnet_hc_note_peer_from(&hc, 1, 7, 0x33);
  ASSERT_EQ(tnet_hc_peer_digest(&hc, 7, &d), 1);
  EXPECT_EQ(d, 0x33u);
}

TEST(HashConfirm, PeekMismatchReportsTheNextTickOnly) {
  struct Case {
    const char *name;
    std::vector<HcStep> steps;
    int found;
    uint32_t tick, local, peer;
  };
  const Case cases[] = {
      {"nothing noted", {}, 0, 0, 0, 0},
      {"local only", {HcLocal(0, 1)}, 0, 0, 0, 0},
      {"equal digests", {HcLocal(0, 1), HcPeer(0, 1)}, 0, 0, 0, 0},
      {"tick 0 differs", {HcLocal(0, 1), HcPeer(0, 2)}, 1, 0, 1, 2},
      {"after a primed tick", {HcPrime(40), HcLocal(41, 3), HcPeer(41, 4)}, 1, 41, 3, 4},
      {"a later tick differs, the next is missing", {HcPrime(40), HcLocal(42, 3), HcPeer(42, 4)}, 0, 0, 0, 0},
      {"the entry holds another tick", {HcPrime(40), HcLocal(41 + TNET_HC_RING, 3), HcPeer(41, 4)}, 0, 0, 0, 0},
      {"resolved through the last tick", {HcPrime(kLastTick), HcLocal(0, 1), HcPeer(0, 2)}, 0, 0, 0, 0},
      {"seats disagree, the combined digest matches",
       {HcMask(0b110), HcLocal(0, 5), HcSeat(1, 0, 5), HcSeat(2, 0, 6)},
       1,
       0,
       5,
       6},
      {"lowest differing seat",
       {HcMask(0b1110), HcLocal(0, 5), HcSeat(1, 0, 7), HcSeat(2, 0, 5), HcSeat(3, 0, 6)},
       1,
       0,
       5,
       7},
      {"seat differing from local, not from the first",
       {HcMask(0b1110), HcLocal(0, 7), HcSeat(1, 0, 7), HcSeat(2, 0, 7), HcSeat(3, 0, 6)},
       1,
       0,
       7,
       6},
      {"seats agree against local", {HcMask(0b110), HcLocal(0, 5), HcSeat(1, 0, 8), HcSeat(2, 0, 8)}, 1, 0, 5, 8},
  };
  for (const Case &c : cases) {
    tnet_hc hc{};
    drive_hc(hc, c.steps);
    uint32_t tick = 0xDEAD, local = 0xDEAD, peer = 0xDEAD;
    EXPECT_EQ(tnet_hc_peek_mismatch(&hc, &tick, &local, &peer), c.found) << c.name;
    EXPECT_EQ(tnet_hc_peek_mismatch(&hc, nullptr, nullptr, nullptr), c.found) << c.name;
    if (c.found) {
      EXPECT_EQ(tick, c.tick) << c.name;
      EXPECT_EQ(local, c.local) << c.name;
      EXPECT_EQ(peer, c.peer) << c.name;
    }
  }
}

TEST(HashConfirm, HealingAStaleGap) {
  struct Case {
    const char *name;
    std::vector<HcStep> steps;
    int healed;
    uint32_t resolved;
  };
  const Case cases[] = {
      {"ticks 12 and 13 agree", {HcPrime(10), HcLocal(12, 1), HcPeer(12, 1), HcLocal(13, 2), HcPeer(13, 2)}, 1, 13},
      {"tick 13 disagrees", {HcPrime(10), HcLocal(12, 1), HcPeer(12, 1), HcLocal(13, 2), HcPeer(13, 3)}, 0, 10},
      {"tick 11 held locally", {HcPrime(10), HcLocal(11, 9), HcLocal(12, 1), HcPeer(12, 1)}, 0, 10},
      {"tick 11 held by the peer", {HcPrime(10), HcPeer(11, 9), HcLocal(12, 1), HcPeer(12, 1)}, 0, 10},
      {"nothing above the resolved tick", {HcPrime(10)}, 0, 10},
      {"one side only above it", {HcPrime(10), HcLocal(12, 1), HcLocal(13, 2)}, 0, 10},
      {"slot shared by different ticks", {HcPrime(10), HcLocal(12, 1), HcPeer(12 + TNET_HC_RING, 1)}, 0, 10},
      {"disagreement below the resolved tick is not looked at",
       {HcPrime(10), HcLocal(5, 1), HcPeer(5, 2), HcLocal(14, 3), HcPeer(14, 3)},
       1,
       14},
      {"seats disagree on a later tick",
       {HcPrime(10), HcMask(0b110), HcLocal(12, 5), HcSeat(1, 12, 5), HcSeat(2, 12, 6)},
       0,
       10},
      // Not primed, the next tick is 0: once its digests are gone from both
      // sides (the peer's lost), later agreeing ticks prime the tracker.
      {"not primed, tick 0 on neither side", {HcLocal(3, 1), HcPeer(3, 1)}, 1, 3},
      {"not primed, tick 0 held locally", {HcLocal(0, 7), HcLocal(3, 1), HcPeer(3, 1)}, 0, 0},
      {"not primed, tick 0 held by the peer", {HcPeer(0, 7), HcLocal(3, 1), HcPeer(3, 1)}, 0, 0},
      {"not primed, a later tick disagrees", {HcLocal(3, 1), HcPeer(3, 1), HcLocal(4, 2), HcPeer(4, 5)}, 0, 0},
      {"resolved through the last tick", {HcPrime(kLastTick), HcLocal(5, 1), HcPeer(5, 1)}, 0, kLastTick},
  };
  for (const Case &c : cases) {
    tnet_hc hc{};
    drive_hc(hc, c.steps);
    EXPECT_EQ(tnet_hc_heal_stale_gap(&hc), c.healed) << c.name;
    EXPECT_EQ(tnet_hc_resolved_through(&hc), c.resolved) << c.name;
  }
  // After healing, the tracker continues past the healed tick.
  tnet_hc hc{};
  drive_hc(hc, {HcPrime(10), HcLocal(12, 1), HcPeer(12, 1), HcLocal(14, 5)});
  ASSERT_EQ(tnet_hc_heal_stale_gap(&hc), 1);
  EXPECT_EQ(tnet_hc_resolved_through(&hc), 12u);
  tnet_hc_note_local(&hc, 13, 4);
  tnet_hc_note_peer(&hc, 14, 5);
  tnet_hc_note_peer(&hc, 13, 4);
  EXPECT_EQ(tnet_hc_resolved_through(&hc), 14u);
  // The same from a fresh tracker whose peer digest of tick 0 was lost: the
  // local one ages out of the ring, and the tracker goes on from the later
  // agreeing ticks.
  tnet_hc fresh{};
  for (uint32_t t = 0; t <= TNET_HC_RING + 2; ++t) {
    tnet_hc_note_local(&fresh, t, t * 3 + 1);
    if (t != 0) tnet_hc_note_peer(&fresh, t, t * 3 + 1);
  }
  EXPECT_FALSE(tnet_hc_confirm_through(&fresh, 0));
  ASSERT_EQ(tnet_hc_heal_stale_gap(&fresh), 1);
  EXPECT_EQ(tnet_hc_resolved_through(&fresh), TNET_HC_RING + 2);
  tnet_hc_note_local(&fresh, TNET_HC_RING + 3, 9);
  tnet_hc_note_peer(&fresh, TNET_HC_RING + 3, 9);
  EXPECT_TRUE(tnet_hc_confirm_through(&fresh, TNET_HC_RING + 3));
}

TEST(HashConfirm, NullTrackerIsNeutral) {
  tnet_hc_reset(nullptr);
  tnet_hc_prime_after(nullptr, 5);
  tnet_hc_set_peer_mask(nullptr, 3);
  tnet_hc_note_local(nullptr, 0, 1);
  tnet_hc_note_peer(nullptr, 0, 1);
  tnet_hc_note_peer_from(nullptr, 1, 0, 1);
  uint32_t out = 0x1234;
  EXPECT_EQ(tnet_hc_peer_mask(nullptr), 0u);
  EXPECT_EQ(tnet_hc_resolved_through(nullptr), 0u);
  EXPECT_FALSE(tnet_hc_confirm_through(nullptr, 0));
  EXPECT_EQ(tnet_hc_local_digest(nullptr, 0, &out), 0);
  EXPECT_EQ(tnet_hc_peer_digest(nullptr, 0, &out), 0);
  EXPECT_EQ(tnet_hc_peek_mismatch(nullptr, &out, &out, &out), 0);
  EXPECT_EQ(tnet_hc_heal_stale_gap(nullptr), 0);
  EXPECT_EQ(out, 0x1234u);
}

// --- Baseline quorum ---

struct QuorumParts {
  uint32_t v[TNET_RB_QUORUM_PARTS];
};

TEST(RbQuorum, NotesAreRefusedOutsideTheEpochAndExpectedSeats) {
  tnet_rb_quorum q;
  tnet_rb_quorum_reset(&q, 0x1F6,
                       4);  // bits above 7 dropped: seats 1, 2, 4, 5, 6, 7
  EXPECT_EQ(q.expected, 0xF6u);
  EXPECT_EQ(tnet_rb_quorum_missing(&q), 0xF6u);
  const QuorumParts p{{1, 2, 3, 0}};
  struct Row {
    const char *name;
    int seat;
    uint32_t epoch;
    int taken;
  };
  const Row rows[] = {
      {"another epoch", 1, 5, 0}, {"seat not expected", 0, 4, 0},
      {"seat 8", 8, 4, 0},        {"negative seat", -1, 4, 0},
      {"seat 1", 1, 4, 1},        {"seat 7", 7, 4, 1},
  };
  for (const Row &r : rows) {
    const uint32_t missing = tnet_rb_quorum_missing(&q);
    EXPECT_EQ(tnet_rb_quorum_note(&q, r.seat, r.epoch, p.v, true), r.taken) << r.name;
    const uint32_t gone = r.taken ? 1u << r.seat : 0;
    EXPECT_EQ(tnet_rb_quorum_missing(&q), missing & ~gone) << r.name;
  }
  EXPECT_EQ(tnet_rb_quorum_missing(&q), 0x74u);
  EXPECT_EQ(tnet_rb_quorum_not_ready(&q), 0x74u);
  EXPECT_EQ(q.arrived, 0x82u);
}

TEST(RbQuorum, CompleteAndReadyTrackTheExpectedSeats) {
  tnet_rb_quorum q;
  tnet_rb_quorum_reset(&q, 0b110, 9);
  EXPECT_FALSE(tnet_rb_quorum_complete(&q));
  EXPECT_FALSE(tnet_rb_quorum_all_ready(&q));
  EXPECT_EQ(tnet_rb_quorum_note(&q, 1, 9, nullptr, true), 1);
  EXPECT_EQ(tnet_rb_quorum_note(&q, 2, 9, nullptr, false), 1);
  EXPECT_TRUE(tnet_rb_quorum_complete(&q));
  EXPECT_FALSE(tnet_rb_quorum_all_ready(&q));
  EXPECT_EQ(tnet_rb_quorum_not_ready(&q), 0b100u);
  // A later note without ready keeps seat 1 ready; seat 2 becomes ready.
  const QuorumParts p{{7, 8, 9, 10}};
  EXPECT_EQ(tnet_rb_quorum_note(&q, 1, 9, p.v, false), 1);
  EXPECT_EQ(tnet_rb_quorum_note(&q, 2, 9, nullptr, true), 1);
  EXPECT_TRUE(tnet_rb_quorum_all_ready(&q));
  EXPECT_EQ(tnet_rb_quorum_not_ready(&q), 0u);
  for (int i = 0; i < TNET_RB_QUORUM_PARTS; ++i) {
    EXPECT_EQ(q.parts[1][i], p.v[i]);
    EXPECT_EQ(q.parts[2][i], 0u);  // a null report stores zeros
  }
  // A reset for the next epoch forgets every report.
  tnet_rb_quorum_reset(&q, 0b110, 10);
  EXPECT_EQ(tnet_rb_quorum_missing(&q), 0b110u);
  EXPECT_EQ(q.parts[1][0], 0u);
  EXPECT_EQ(tnet_rb_quorum_note(&q, 1, 9, p.v, true), 0);
  // An empty expectation is complete at once.
  tnet_rb_quorum_reset(&q, 0, 1);
  EXPECT_TRUE(tnet_rb_quorum_complete(&q));
  EXPECT_TRUE(tnet_rb_quorum_all_ready(&q));
}

TEST(RbQuorum, ViewJudgesAgreementAndPicksParts) {
  struct Report {
    int seat;
    QuorumParts parts;
  };
  struct Case {
    const char *name;
    uint32_t expected;
    std::vector<Report> reports;
    const QuorumParts *local;
    bool agree;
    int differing;
    QuorumParts out;
  };
  static const QuorumParts kLocal7{{7, 1, 2, 3}};
  static const QuorumParts kLocal5{{5, 1, 2, 3}};
  static const QuorumParts kLocalOther{{9, 9, 9, 9}};
  const Case cases[] = {
      {"nobody reported", 0b110, {}, nullptr, false, -1, {{0, 0, 0, 0}}},
      {"nobody reported, with local", 0b110, {}, &kLocal7, false, -1, {{0, 0, 0, 0}}},
      {"seats 1 and 2 agree", 0b110, {{1, {{1, 2, 3, 4}}}, {2, {{1, 2, 3, 4}}}}, nullptr, true, -1, {{1, 2, 3, 4}}},
      {"one seat of two", 0b110, {{2, {{1, 2, 3, 4}}}}, nullptr, true, -1, {{1, 2, 3, 4}}},
      {"third part differs at seat 2",
       0b110,
       {{1, {{1, 2, 3, 4}}}, {2, {{1, 2, 9, 4}}}},
       nullptr,
       false,
       2,
       {{1, 2, 3, 4}}},
      {"first differing part decides the seat",
       0b1110,
       {{1, {{1, 2, 3, 4}}}, {2, {{1, 8, 3, 4}}}, {3, {{6, 2, 3, 4}}}},
       nullptr,
       false,
       3,
       {{1, 2, 3, 4}}},
      {"lowest seat within the part",
       0b1110,
       {{1, {{1, 2, 3, 4}}}, {2, {{0, 2, 3, 4}}}, {3, {{6, 2, 3, 4}}}},
       nullptr,
       false,
       2,
       {{1, 2, 3, 4}}},
      {"local picks the highest seat unlike it",
       0b1110,
       {{1, {{5, 1, 2, 3}}}, {2, {{6, 1, 2, 3}}}, {3, {{7, 1, 2, 3}}}},
       &kLocal7,
       false,
       2,
       {{6, 1, 2, 3}}},
      {"local like the highest seat",
       0b1110,
       {{1, {{5, 1, 2, 3}}}, {2, {{6, 1, 2, 3}}}, {3, {{7, 1, 2, 3}}}},
       &kLocal5,
       false,
       2,
       {{7, 1, 2, 3}}},
      {"seats agree against local",
       0b110,
       {{1, {{1, 2, 3, 4}}}, {2, {{1, 2, 3, 4}}}},
       &kLocalOther,
       true,
       -1,
       {{1, 2, 3, 4}}},
      {"disagreeing part, every seat unlike local",
       0b110,
       {{1, {{1, 2, 3, 4}}}, {2, {{1, 2, 5, 4}}}},
       &kLocalOther,
       false,
       2,
       {{1, 2, 5, 4}}},
  };
  for (const Case &c : cases) {
    tnet_rb_quorum q;
    tnet_rb_quorum_reset(&q, c.expected, 3);
    for (const Report &r : c.reports) ASSERT_EQ(tnet_rb_quorum_note(&q, r.seat, 3, r.parts.v, false), 1) << c.name;
    QuorumParts out{{0xEE, 0xEE, 0xEE, 0xEE}};
    int differing = 42;
    EXPECT_EQ(tnet_rb_quorum_view(&q, c.local ? c.local->v : nullptr, out.v, &differing), c.agree) << c.name;
    EXPECT_EQ(differing, c.differing) << c.name;
    for (int i = 0; i < TNET_RB_QUORUM_PARTS; ++i) EXPECT_EQ(out.v[i], c.out.v[i]) << c.name << " part " << i;
    EXPECT_EQ(tnet_rb_quorum_view(&q, nullptr, nullptr, nullptr), c.agree) << c.name;
  }
}

TEST(RbQuorum, SoleSeat) {
  struct Row {
    uint32_t mask;
    int seat;
  };
  for (const Row r : {Row{0, -1}, Row{3, -1}, Row{0x100, -1}, Row{0x40, 6}, Row{1, 0}, Row{0x80, 7}, Row{0x140, -1},
                      Row{0x80000000u, -1}}) {
    EXPECT_EQ(tnet_rb_quorum_sole_seat(r.mask), r.seat) << std::hex << r.mask;
  }
}

TEST(RbQuorum, NullQuorumIsNeutral) {
  tnet_rb_quorum_reset(nullptr, 3, 1);
  EXPECT_EQ(tnet_rb_quorum_note(nullptr, 0, 1, nullptr, true), 0);
  EXPECT_FALSE(tnet_rb_quorum_complete(nullptr));
  EXPECT_FALSE(tnet_rb_quorum_all_ready(nullptr));
  EXPECT_EQ(tnet_rb_quorum_missing(nullptr), 0u);
  EXPECT_EQ(tnet_rb_quorum_not_ready(nullptr), 0u);
  QuorumParts out{{1, 2, 3, 4}};
  int differing = 5;
  EXPECT_FALSE(tnet_rb_quorum_view(nullptr, nullptr, out.v, &differing));
  EXPECT_EQ(differing, -1);
  for (uint32_t v : out.v) EXPECT_EQ(v, 0u);
}

}  // namespace
