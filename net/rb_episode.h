// Rollback episode bookkeeping: the network library's record of one rollback
// episode at a time. When a remote input turns out to differ from its
// prediction, the emulator's rollback core begins an episode (epoch id,
// mismatch tick, the snapshot tick it rewinds to and the tick it resimulates
// up to), seals the input rows every seat uses for that span, exchanges the
// sealed rows with its peers (RB_SEAL_ROWS), loads the baseline, replays,
// verifies the post-episode digests, holds at the tip and commits or aborts.
//
// This record keeps the phase, the ticks and flags, the sealed rows with a
// per-seat "received" mask, the resolved-through tick (the last tick every
// peer is known to agree on), a small event queue and the light-tip rule.
// It decides nothing on the network: the core drives every transition and
// saves, loads and resimulates through its own code; the bookkeeping calls
// back into the core only to read input rows (host slot get_input_row).
//
// Every function accepts a null session and answers neutrally (0, false,
// -1 for the corrected slot, 16 for the light-tip depth). Main thread only,
// no locks; the row storage is allocated once at creation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/input_hist.h"
#include "net/proto.h"

extern "C" {

enum {
  TNET_RB_SEATS = 8,
  TNET_RB_WINDOW_MAX = 64,     // sealed rows per seat at most (one u64 mask)
  TNET_RB_RUNWAY_MAX = 32,
  TNET_RB_SLACK_MAX = 8,
  TNET_RB_LIGHT_TIP_DEPTH = 16,  // default light-tip depth
  TNET_RB_LIGHT_TIP_DEPTH_MAX = 32,
  TNET_RB_EVENT_BYTES = 28,
  TNET_RB_EVENT_SLOTS = 8,  // holds at most 7 events
};

// Phases of an episode.
enum {
  TNET_RB_PHASE_LIVE = 0,      // no episode
  TNET_RB_PHASE_SEAL = 1,      // begun; rows being sealed and exchanged
  TNET_RB_PHASE_BASELINE = 2,  // waiting for every seat's baseline at the load tick
  TNET_RB_PHASE_REPLAY = 3,    // resimulating from the load tick to the target
  TNET_RB_PHASE_VERIFY = 4,    // comparing post-episode digests
  TNET_RB_PHASE_TIP_HOLD = 5,  // reached the tip; waiting for peers before committing
  TNET_RB_PHASE_POST_MATCH = 6,  // digests matched, committed
  TNET_RB_PHASE_ABORTED = 7,
};

// Correction flags of an episode.
enum { TNET_RB_CORR_LIGHT_TIP = 1 };

// Configuration, eight 32-bit values; tnet_rb_create corrects a copy.
struct tnet_rb_config {
  uint32_t local_seat;        // 0..seat count; == seat count: observer
  uint32_t input_delay;       // kept, not read
  uint32_t seal_window;       // 0 or above 64 -> 64
  uint32_t seat_count;        // 0 -> 2, above 8 -> 8
  uint32_t tip_runway;        // above 32 -> 32
  int32_t tip_seal_slack;     // negative -> 0; 0 -> 2 with a runway; above 8 -> 8
  uint32_t light_tip_max_depth;  // 0 -> 16, above 32 -> 32
  uint32_t active_seat_mask;  // bit s: seat s takes part; 0 = all
};
static_assert(sizeof(tnet_rb_config) == 32, "rollback config is eight 32-bit values");

// The rollback core's callbacks. Slots load_state, advance_sim and
// get_input_row are required. The bookkeeping itself calls only
// get_input_row; the other slots are carried for the core.
struct tnet_rb_host {
  void *user;  // first argument of the six callbacks below
  bool (*save_state)(void *user, uint32_t tick);
  bool (*load_state)(void *user, uint32_t tick);
  bool (*advance_sim)(void *user, uint32_t tick);
  uint32_t (*state_digest)(void *user, uint32_t tick);
  bool (*hash_confirm_through)(void *user, uint32_t tick);
  // Fills the pad frame of `seat` at `tick`; false when there is none.
  bool (*get_input_row)(void *user, int seat, uint32_t tick, tnet_pad_frame *out);
  // Handed to the stick-replace decision (tnet_rb_decide_stick_replace).
  tnet_input_contract_hooks contract;
};

// What the core passes to tnet_rb_begin_episode.
struct tnet_rb_episode {
  uint32_t epoch_id;
  uint32_t mismatch_tick;
  uint32_t load_tick;
  uint32_t target_tick;
  int32_t corrected_slot;  // -1: none
  uint8_t valid;           // kept, not read
  uint8_t from_peer;       // begun on a peer's RB_SYNC notice (a follower)
  uint8_t corr_flags;      // TNET_RB_CORR_*
  uint8_t spare;           // kept
};
static_assert(sizeof(tnet_rb_episode) == 24, "episode descriptor size");

// An event of the queue: opaque bytes, stored and returned unchanged.
struct tnet_rb_event {
  uint8_t bytes[TNET_RB_EVENT_BYTES];
};
static_assert(sizeof(tnet_rb_event) == TNET_RB_EVENT_BYTES, "event record size");

struct tnet_rb_session;

// ---- Lifecycle and episode --------------------------------------------------

// Null for a null argument, an empty required host slot, a local seat above
// the corrected seat count, or no memory. Starts in phase 0, corrected slot
// -1, no events, resolved-through 0.
tnet_rb_session *tnet_rb_create(const tnet_rb_config *config, const tnet_rb_host *host);
void tnet_rb_destroy(tnet_rb_session *rb);
// Back to phase 0: clears the episode, unseals and empties the event queue;
// keeps config, host, resolved-through and the row storage.
void tnet_rb_session_reset(tnet_rb_session *rb);
// Copies the descriptor, sets the light-tip flag (unless a follower's),
// unseals and enters phase 1.
void tnet_rb_begin_episode(tnet_rb_session *rb, const tnet_rb_episode *episode);
// Sets phase 0..7 (other values change nothing); 6 and 7 raise the
// resolved-through tick to the target tick.
void tnet_rb_set_phase(tnet_rb_session *rb, int phase);
// Only from phase 4 with sealed rows: raises resolved-through to the target
// and enters phase 5.
bool tnet_rb_enter_tip_hold(tnet_rb_session *rb);
// Raises resolved-through to the target and enters phase 6.
void tnet_rb_on_post_match(tnet_rb_session *rb);
// Enters phase 4 (verify again).
void tnet_rb_on_post_diverge(tnet_rb_session *rb);
// Raises resolved-through to the target; the phase stays.
void tnet_rb_commit_promote_sealed(tnet_rb_session *rb);

// ---- Sealing ----------------------------------------------------------------
//
// Sealing row i (tick base + i) of a seat clears it to zero with its tick and
// asks get_input_row. The local seat's row takes whatever a successful call
// gives (its received bit is not touched); another seat's row takes only a
// valid, confirmed (not invented) frame, and then its received bit is set.

// Seals base..target for every seat; left unsealed when target < base or
// the span would exceed the seal window.
void tnet_rb_seal_inputs(tnet_rb_session *rb, uint32_t base_tick, uint32_t target_tick);
// Sealed, phase 1..5, and the target already reaches `tip` or
// base <= tip < base + window.
bool tnet_rb_can_extend_target(const tnet_rb_session *rb, uint32_t tip);
// False unless sealed in phase 1..5. A tip past the target seals the new rows
// (false, nothing changed, when it lies outside the window). Phase 4 falls
// back to 3 even when the tip did not move.
bool tnet_rb_extend_target(tnet_rb_session *rb, uint32_t tip);
// Re-reads the sealed rows of `seat` with ticks in from..to; a frame taken
// (the local seat's, or a valid confirmed one) that is valid marks its row
// received, for the local seat too. False unless sealed, from <= to and seat
// is 0..7.
bool tnet_rb_resign_slot_range(tnet_rb_session *rb, int seat, uint32_t from_tick, uint32_t to_tick);
// Merges a peer's sealed rows (16-byte pad frames) for seal positions
// offset.. of `seat`. Refused (false) for null rows, a seat outside 0..7, the
// local seat (a peer never overrides the local player's inputs), an unsealed
// session, another epoch or seal base, or a peer target below ours; a higher
// peer target first extends ours (false when that fails). Rows whose valid
// byte is 0 are skipped; an invented row never replaces a stored valid
// confirmed one, but still marks its position received.
bool tnet_rb_apply_peer_seal_rows(tnet_rb_session *rb, uint32_t epoch_id, uint32_t seal_base,
                                  uint32_t peer_target, int seat, uint32_t row_offset,
                                  const tnet_pad_frame *rows, uint32_t count);
// Copies min(span - offset, most) sealed rows of `seat` from `offset` (none
// when offset >= span) and stores their number. False for a null argument,
// a seat outside 0..7 or no seal. The core sends chunks of up to 24 rows.
bool tnet_rb_export_seal_rows_chunk(const tnet_rb_session *rb, int seat, uint32_t row_offset, uint32_t most,
                                    tnet_pad_frame *out_rows, uint32_t *out_count);
// The sealed frame of seat and tick copied to `out` (optional); returns its
// valid byte, 0 when unsealed, the seat is outside 0..7 or the tick outside
// the span.
uint8_t tnet_rb_get_sealed_frame(const tnet_rb_session *rb, int seat, uint32_t tick, tnet_pad_frame *out);
// Within the span: the local seat's row when valid; a peer's row when
// received, or else valid and confirmed.
bool tnet_rb_seat_row_authoritative(const tnet_rb_session *rb, int seat, uint32_t tick);
// Sealed and every row of the span received from `seat`.
bool tnet_rb_peer_seal_rows_complete(const tnet_rb_session *rb, int seat);
// Active seats (all when the mask is 0) without the local seat, below the
// seat count.
uint32_t tnet_rb_expected_peer_mask(const tnet_rb_session *rb);
// Sealed and every expected peer seat complete.
bool tnet_rb_all_peer_seal_rows_complete(const tnet_rb_session *rb);

// RB_SEAL_ROWS carries 9 bytes of a pad frame per row (tnet_seal_row):
// buttons, then frame bytes 6, 7, 10, 8, 9, 11, 12. The reserved bytes do
// not travel; a row read back gets the tick the caller names.
void tnet_rb_frame_to_seal_row(const tnet_pad_frame *frame, tnet_seal_row *out);
void tnet_rb_seal_row_to_frame(const tnet_seal_row *row, uint32_t tick, tnet_pad_frame *out);

// ---- Light tip and targets --------------------------------------------------

// s >= m, s - m <= d, and m >= r when r != 0, else s - m < 3.
bool tnet_rb_is_light_tip_candidate_ex(uint32_t m, uint32_t s, uint32_t r, uint32_t d);
// The same with d = 16.
bool tnet_rb_is_light_tip_candidate(uint32_t m, uint32_t s, uint32_t r);
// max(mismatch, sim) + tip seal slack (0 without a session), or the max
// alone when the sum would pass 0xFFFFFFFF.
uint32_t tnet_rb_suggest_target(const tnet_rb_session *rb, uint32_t mismatch_tick, uint32_t sim_tick);

// ---- Resolved-through ---------------------------------------------------------

uint32_t tnet_rb_resolved_through(const tnet_rb_session *rb);
// Raises it (never lowers).
void tnet_rb_set_peer_convergence(tnet_rb_session *rb, uint32_t tick);
// Lowers it (never raises).
void tnet_rb_demote_resolved_through(tnet_rb_session *rb, uint32_t tick);

// ---- Events -------------------------------------------------------------------

// Copies the event to the tail; dropped when the queue already holds 7.
void tnet_rb_enqueue_event(tnet_rb_session *rb, const tnet_rb_event *event);
// Pops the oldest event into `out`; false when empty or `out` is null.
bool tnet_rb_drain_next_event(tnet_rb_session *rb, tnet_rb_event *out);
bool tnet_rb_has_pending_events(const tnet_rb_session *rb);

// ---- Getters --------------------------------------------------------------------

int tnet_rb_get_phase(const tnet_rb_session *rb);
bool tnet_rb_is_active(const tnet_rb_session *rb);        // phase != 0
bool tnet_rb_is_resimulating(const tnet_rb_session *rb);  // phase 2, 3 or 4
bool tnet_rb_is_tip_holding(const tnet_rb_session *rb);   // phase 5
uint32_t tnet_rb_get_tip_runway(const tnet_rb_session *rb);
uint32_t tnet_rb_get_tip_seal_slack(const tnet_rb_session *rb);
uint32_t tnet_rb_get_light_tip_max_depth(const tnet_rb_session *rb);  // 16 for null
uint32_t tnet_rb_get_seal_window(const tnet_rb_session *rb);
uint32_t tnet_rb_get_seat_count(const tnet_rb_session *rb);
uint32_t tnet_rb_get_epoch_id(const tnet_rb_session *rb);
uint32_t tnet_rb_get_mismatch_tick(const tnet_rb_session *rb);
uint32_t tnet_rb_get_load_tick(const tnet_rb_session *rb);
uint32_t tnet_rb_get_target_tick(const tnet_rb_session *rb);
bool tnet_rb_is_observer(const tnet_rb_session *rb);  // local seat >= seat count
int32_t tnet_rb_get_corrected_slot(const tnet_rb_session *rb);  // -1 for null
bool tnet_rb_is_from_peer_notify(const tnet_rb_session *rb);
uint8_t tnet_rb_get_corr_flags(const tnet_rb_session *rb);
bool tnet_rb_recommend_light_tip(const tnet_rb_session *rb);  // corr flags bit 0
bool tnet_rb_inputs_sealed(const tnet_rb_session *rb);
bool tnet_rb_tick_in_sealed_span(const tnet_rb_session *rb, uint32_t tick);
uint32_t tnet_rb_get_seal_span(const tnet_rb_session *rb);
uint32_t tnet_rb_get_seal_base_tick(const tnet_rb_session *rb);

// The input contract's stick-replace decision with default parameters and
// the host's contract hooks; 0 (a real correction) without a session.
int tnet_rb_decide_stick_replace(const tnet_rb_session *rb, const tnet_input_contract_view *predicted,
                                 const tnet_input_contract_view *corrected, bool analog);

}  // extern "C"
