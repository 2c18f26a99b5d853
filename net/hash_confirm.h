// Hash confirmation and the baseline quorum: two small trackers that tell the
// rollback core when the peers' machine states agree.
//
// tnet_hc records, per tick, the local state digest and the peers' digest of
// the same tick (carried by RB_FRAME_COMMIT) and keeps the resolved-through
// tick: the last tick up to which every tick from the start, or from a primed
// tick, had equal local and peer digests.
//
// tnet_rb_quorum collects, for one episode epoch, each expected peer seat's
// four digest parts (a baseline from RB_BASELINE or a post-episode set from
// RB_POST) and answers whether all have reported, are ready and agree.
//
// Both are plain records owned by the caller (zero-initialised is a valid
// fresh state) and changed only through these functions. Every function
// accepts a null record and answers it with a neutral result. Not
// thread-safe: one owner thread.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

enum { TNET_HC_RING = 128 };

struct tnet_hc_entry {
  uint32_t tick;
  uint32_t digest;  // local digest, or the peers' combined digest
  uint8_t present;
};

// Per-tick collection of the seats' digests in multi-seat mode.
struct tnet_hc_collect {
  uint32_t tick;
  uint8_t arrived;   // seats whose digest of `tick` arrived
  uint8_t disagree;  // the seats' digests of this tick differ
  uint32_t seat_digest[8];
};

struct tnet_hc {
  tnet_hc_entry local[TNET_HC_RING];  // entry of tick t at t & 0x7F
  tnet_hc_entry peer[TNET_HC_RING];
  uint32_t resolved_through;  // meaningful only when primed
  uint8_t primed;
  uint32_t peer_mask;  // low 8 bits; 0 = two seats, one peer
  tnet_hc_collect collect[TNET_HC_RING];
};

// Clears everything but the peer mask; the first tick to confirm is 0.
void tnet_hc_reset(tnet_hc *hc);
// Clears everything but the peer mask and continues at tick + 1.
void tnet_hc_prime_after(tnet_hc *hc, uint32_t tick);
// The seats whose digests must all arrive before a tick counts (low 8 bits
// kept); 0 selects the two-seat form.
void tnet_hc_set_peer_mask(tnet_hc *hc, uint32_t mask);
uint32_t tnet_hc_peer_mask(const tnet_hc *hc);

// Each note records one digest and then advances the resolved-through tick
// over every following tick whose local and peer digests are present and
// equal.
void tnet_hc_note_local(tnet_hc *hc, uint32_t tick, uint32_t digest);
// The two-seat form: the peers' digest of a tick (clears the tick's
// disagreement flag).
void tnet_hc_note_peer(tnet_hc *hc, uint32_t tick, uint32_t digest);
// One seat's digest. With a peer mask, seats outside it (or above 7) are
// ignored and the tick counts once every masked seat has reported; the
// combined digest is the lowest masked seat's, and any seat that differs
// marks the tick as disagreeing, so it never resolves. With mask 0 this is
// tnet_hc_note_peer. A seat outside 0..7 changes nothing in either mode.
void tnet_hc_note_peer_from(tnet_hc *hc, int seat, uint32_t tick, uint32_t digest);

// The resolved-through tick, 0 when not primed.
uint32_t tnet_hc_resolved_through(const tnet_hc *hc);
// Primed and resolved through at least `tick`.
bool tnet_hc_confirm_through(const tnet_hc *hc, uint32_t tick);
// 1 with the digest when the ring entry is present and holds exactly this
// tick, else 0. `out` may be null.
int tnet_hc_local_digest(const tnet_hc *hc, uint32_t tick, uint32_t *out);
int tnet_hc_peer_digest(const tnet_hc *hc, uint32_t tick, uint32_t *out);
// 1 when the next tick to confirm is present on both sides and disagrees:
// reports it, the local digest and a peer digest (in multi-seat mode the
// lowest masked seat's digest that differs from the local one). 0 otherwise;
// outputs may be null and are written only on 1.
int tnet_hc_peek_mismatch(const tnet_hc *hc, uint32_t *out_tick, uint32_t *out_local, uint32_t *out_peer);
// When nothing at all is held for the next tick to confirm but later ticks
// are present and equal on both sides (and none of them disagrees), jumps the
// resolved-through tick to the highest of them and returns 1; else 0.
// A healed gap is no evidence that the skipped ticks agreed: it only stops
// the tracker waiting for digests that will never come. A tracker not yet
// primed heals the same way (its next tick is 0, whose peer digest may be
// the one lost), and is primed by it.
int tnet_hc_heal_stale_gap(tnet_hc *hc);

// Parts per report: baselines carry the core, AV and extension digests and
// 0; post-episode reports the post digest, the post AV digest and zeros.
enum { TNET_RB_QUORUM_PARTS = 4 };

struct tnet_rb_quorum {
  uint32_t expected;  // seat mask, low 8 bits used
  uint32_t epoch;
  uint32_t arrived;
  uint32_t ready;
  uint32_t parts[8][TNET_RB_QUORUM_PARTS];
};
static_assert(sizeof(tnet_rb_quorum) == 144, "quorum: four masks and 8 x 4 parts");
static_assert(offsetof(tnet_rb_quorum, parts) == 16, "quorum parts follow the masks");

// Clears the quorum for a new epoch; expected = mask & 0xFF.
void tnet_rb_quorum_reset(tnet_rb_quorum *q, uint32_t expected_mask, uint32_t epoch);
// Stores one seat's parts (zeros when `parts` is null) and marks it arrived
// and, when `ready`, ready (a later note without ready keeps the bit).
// 0 and nothing changed for a seat outside 0..7, another epoch or a seat not
// expected; 1 when stored.
int tnet_rb_quorum_note(tnet_rb_quorum *q, int seat, uint32_t epoch, const uint32_t parts[TNET_RB_QUORUM_PARTS],
                        bool ready);
// No expected seat is missing / not ready (false for null).
bool tnet_rb_quorum_complete(const tnet_rb_quorum *q);
bool tnet_rb_quorum_all_ready(const tnet_rb_quorum *q);
// Expected seats without an arrived / ready bit (0 for null).
uint32_t tnet_rb_quorum_missing(const tnet_rb_quorum *q);
uint32_t tnet_rb_quorum_not_ready(const tnet_rb_quorum *q);
// True when every reporting seat (expected and arrived) holds the same four
// parts; false when none reports. `out_differing` gets the lowest seat that
// differs from the lowest reporting seat in the first part where any seat
// differs, or -1. `out_parts` gets the lowest reporting seat's parts; with
// `local_parts`, a part the seats disagree on is instead the highest
// reporting seat's value that differs from the local one (so the caller sees
// what contradicts it). Zeros when none reports. Outputs may be null.
bool tnet_rb_quorum_view(const tnet_rb_quorum *q, const uint32_t local_parts[TNET_RB_QUORUM_PARTS],
                         uint32_t out_parts[TNET_RB_QUORUM_PARTS], int *out_differing);
// The index of the only set bit when exactly one of bits 0..7 is set and no
// other bit is, else -1.
int tnet_rb_quorum_sole_seat(uint32_t mask);

}  // extern "C"
