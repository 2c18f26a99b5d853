// The game session record and the functions its source files share
// (net/session.cpp: lifecycle, handshake, receive loop; net/session_input.cpp:
// input exchange and admission; net/session_stats.cpp: statistics and
// liveness; net/session_state.cpp: state transfer and probes;
// net/session_queues.cpp: the rollback-control and auxiliary message queues;
// net/session_ice.cpp: the ICE paths).
// Not for callers outside the network library, apart from tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/input_hist.h"
#include "net/proto.h"
#include "net/session.h"
#include "net/transport.h"

extern "C" {

enum {
  TNET_SESS_SEATS = 8,
  TNET_SESS_SLOTS = 128,         // per-tick tables: index tick & 127
  TNET_SESS_NONE = 0xFFFFFFFFu,  // contig_tick "nothing received"
  TNET_SESS_DELAY_MIN = 2,       // the delay range HELLO and DELAY_SYNC accept
  TNET_SESS_DELAY_MAX = 20,
  TNET_SESS_BLOB_MAX = 8388608,  // largest state blob
  TNET_SESS_CHUNK = 1120,        // state chunk size
  TNET_SESS_CHUNK_MAP = 937,     // bytes of one chunk bit map (7490 chunks of 8 MiB)
};

// The rollback-control and auxiliary receive queues (net/session_queues.cpp):
// rings of fixed entries, each with a write index, a read index and a count.
enum {
  TNET_SESS_RBQ = 32,         // entries of each control queue
  TNET_SESS_COMMITS = 256,    // entries of the frame-commit queue
  TNET_SESS_MODSET = 1024,    // mod-set text bytes
  TNET_SESS_MODSET_ACK = 96,  // mod-set answer text bytes
};

struct tnet_sess_sync_entry {
  uint32_t epoch, mismatch, load, target;
  uint8_t seat, kind, flags, sender;
};
struct tnet_sess_seal_entry {
  uint32_t epoch, base, target, offset;
  uint8_t seat;
  uint16_t count;
  tnet_seal_row rows[TNET_PROTO_SEAL_ROWS_MAX];
  uint8_t sender;
};
struct tnet_sess_baseline_entry {
  uint32_t epoch, load, core, av, ext, ready;
  uint8_t sender;
};
struct tnet_sess_post_entry {
  uint32_t epoch, tip, digest, av;
  uint8_t flag, sender;
};
struct tnet_sess_resolved_entry {
  uint32_t tick;
  uint8_t sender;
};
struct tnet_sess_sio_entry {
  uint32_t b;
  uint16_t c, d;
  uint8_t a;
};

// One incoming state transfer, kept per sending seat.
struct tnet_sess_rx_slot {
  uint32_t active;
  uint32_t complete;  // received whole and its checksum passed
  uint8_t kind;
  uint8_t aux;
  uint32_t id;
  uint32_t size;
  uint32_t checksum;
  uint32_t received;  // bytes received contiguously from offset 0
  uint32_t acked;     // the value of the last STATE_ACK sent
  uint8_t *data;      // owned
  uint64_t ack_ms;
  uint64_t start_ms;
  uint8_t map[TNET_SESS_CHUNK_MAP];  // one bit per chunk
};

// The last transfer seen from a seat.
struct tnet_sess_rx_last {
  uint32_t id;
  uint32_t size;
  uint32_t checksum;
  uint8_t kind;
  uint8_t aux;
  uint32_t done;  // completed and released
  uint64_t dup_ack_ms;
};

// Emit context of one hub agent: the owning session and the agent's seat.
struct tnet_sess_hub_bridge {
  tnet_session *session;
  int32_t seat;
};

// One match's session: a zero-initialised heap record.
struct tnet_session {
  tnet_session_config config;  // config.input_delay follows the current delay
  tnet_session_host host;
  tnet_transport transport;
  tnet_ice_agent *ice_agent;                    // single-ICE transport
  tnet_ice_agent *hub_agents[TNET_SESS_SEATS];  // by seat; seat 0 never has one
  tnet_sess_hub_bridge hub_bridges[TNET_SESS_SEATS];
  uint32_t hub_seat_mask;  // seats served by hub agents (0 = no hub)
  uint32_t state;          // TNET_SESSION_IDLE .. TNET_SESSION_RUNNING

  // Input rings by wire tick (tick & 127).
  tnet_ring local_ring;
  tnet_ring seat_rings[TNET_SESS_SEATS];

  // Handshake.
  uint8_t ready[TNET_SESS_SEATS];  // seats known to be ready
  uint8_t ready_pass;              // the first READY pass happened
  uint8_t start_sent;              // the host has sent START

  // Delay and ticks.
  uint8_t delay;  // current (committed) input delay
  uint32_t delay_change_pending;
  uint8_t pending_delay;
  uint32_t pending_delay_tick;
  uint64_t last_delay_sync_ms;
  uint32_t sim_tick;
  uint32_t peer_ack_tick;                   // two seats: our highest tick the peer holds
  uint32_t contig_tick[TNET_SESS_SEATS];    // highest tick received without gaps (NONE)
  uint32_t seat_ack_tick[TNET_SESS_SEATS];  // three or more seats: its report of our contig tick
  uint8_t seat_ack_valid[TNET_SESS_SEATS];
  uint64_t last_hello_ms;
  uint64_t last_ready_ms;
  uint64_t last_bundle_ms;
  uint32_t last_bundle_tip;
  uint32_t bundle_sent;
  uint32_t is_host;      // local_seat == 0
  uint32_t is_observer;  // local_seat >= seat_count
  uint8_t wire_slot;     // configured wire_slot when non-zero, else local_seat

  // Confirmation tables (index tick & 127).
  uint32_t confirm_tick[TNET_SESS_SLOTS];
  uint32_t confirm_hash[TNET_SESS_SLOTS];
  uint8_t confirm_valid[TNET_SESS_SLOTS];
  uint32_t peer_confirm_tick[TNET_SESS_SLOTS][TNET_SESS_SEATS];
  uint32_t peer_confirm_hash[TNET_SESS_SLOTS][TNET_SESS_SEATS];
  uint8_t peer_confirm_valid[TNET_SESS_SLOTS][TNET_SESS_SEATS];
  uint64_t confirm_sent_ms[TNET_SESS_SLOTS];

  // First detected input mismatch.
  uint32_t desync;
  uint32_t desync_tick;
  uint32_t desync_local_hash;
  uint32_t desync_remote_hash;

  // Liveness.
  uint64_t last_rx_ms;  // last valid datagram of any seat (0 = none yet)
  uint64_t created_ms;  // library clock
  uint32_t bye_seen;
  uint64_t seat_rx_ms[TNET_SESS_SEATS];
  uint32_t gone_mask;  // seats that sent BYE

  // The outgoing state transfer (net/session_state.cpp).
  uint32_t tx_active;
  uint32_t tx_complete;  // every receiver acknowledged the whole blob
  uint8_t tx_kind;
  uint8_t tx_aux;
  uint32_t tx_id;
  uint32_t tx_size;
  uint32_t tx_checksum;
  uint8_t *tx_data;  // owned copy of the blob
  uint32_t tx_receivers;
  uint32_t tx_acked[TNET_SESS_SEATS];     // bytes each receiver acknowledged
  uint64_t tx_timer_ms[TNET_SESS_SEATS];  // its last progress or retransmission
  uint32_t tx_cursor;
  uint64_t tx_begin_ms;
  uint64_t tx_log_ms;
  uint32_t tx_logged_acked;
  uint64_t tx_started_ms;
  uint32_t tx_window;
  uint32_t tx_chunks;
  uint32_t tx_timeout_ms;
  // Incoming transfers by sending seat.
  tnet_sess_rx_slot rx[TNET_SESS_SEATS];
  int32_t taken_slot;  // transfer slot handed out by the last take (-1 none; 8 the outgoing one)
  uint32_t busy;       // a state transfer or probe is in progress
  uint32_t xfer_counter;
  tnet_sess_rx_last rx_last[TNET_SESS_SEATS];
  uint32_t learned_window;  // window memory of the ICE transports
  uint32_t learned_chunks;
  // The state probe.
  uint32_t probe_active;
  uint32_t probe_mine;  // this side sent it
  uint32_t probe_mask;  // seats asked
  uint32_t probe_replied;
  uint32_t probe_has;
  uint32_t probe_reply_due;  // an incoming probe waits for the local answer
  uint32_t probe_answer;     // the local answer given
  uint8_t probe_kind;
  uint8_t probe_aux;
  uint32_t probe_size;
  uint32_t probe_digest;
  uint64_t probe_sent_ms;
  uint32_t probe_wait_done;  // answered "has", waits for STATE_PROBE_DONE
  uint32_t probe_finished;
  uint8_t probe_fin_kind;
  uint8_t probe_fin_aux;
  uint32_t probe_fin_size;
  uint32_t probe_fin_digest;

  uint32_t input_send_suppress;  // local inputs are not sent
  uint16_t rb_epoch;             // tagged on rollback-control datagrams, carried by INPUT / INPUT_CONFIRM

  // Admission statistics.
  uint32_t last_admit_code;
  uint32_t stall_run;
  uint32_t admitted;
  uint32_t stall_episodes;
  uint64_t stall_start_ms;
  uint32_t stall_ms;
  uint32_t max_stall_ms;

  uint32_t rx_count;    // valid datagrams received
  uint32_t input_sent;  // INPUT datagrams sent
  uint64_t arrival_ms[TNET_SESS_SEATS][TNET_SESS_SLOTS];
  uint32_t arrival_tick[TNET_SESS_SEATS][TNET_SESS_SLOTS];
  uint64_t ice_started_ms;
  uint64_t ice_connected_ms;
  int32_t rb_peer_slot;  // >= 0: transfers and some episode control only from this seat

  // The rollback-control queues (net/session_queues.cpp).
  uint32_t commit_ticks[TNET_SESS_COMMITS];
  uint32_t commit_digests[TNET_SESS_COMMITS];
  uint8_t commit_senders[TNET_SESS_COMMITS];
  uint32_t commit_write, commit_read, commit_count;
  tnet_sess_sync_entry sync_q[TNET_SESS_RBQ];
  uint32_t sync_write, sync_read, sync_count;
  tnet_sess_seal_entry seal_q[TNET_SESS_RBQ];
  uint32_t seal_write, seal_read, seal_count;
  tnet_sess_baseline_entry baseline_q[TNET_SESS_RBQ];
  uint32_t baseline_write, baseline_read, baseline_count;
  tnet_sess_post_entry post_q[TNET_SESS_RBQ];
  uint32_t post_write, post_read, post_count;
  int32_t rb_last_take_from;  // sender seat of the message taken last (-1)
  uint32_t rb_ctrl_drops;
  uint8_t peer_wire_version;  // another wire version a peer spoke (255 for 0); 0 = none
  char modset_text[TNET_SESS_MODSET];
  uint8_t modset_ready;
  char modset_acks[TNET_SESS_SEATS][TNET_SESS_MODSET_ACK];
  uint8_t modset_ack_status[TNET_SESS_SEATS];
  uint32_t modset_ack_mask;
  tnet_sess_resolved_entry resolved_q[TNET_SESS_RBQ];
  uint32_t resolved_write, resolved_read, resolved_count;
  tnet_sess_sio_entry sio_q[TNET_SESS_RBQ];
  uint32_t sio_write, sio_read, sio_count;
};

// ---- Shared by the session's files (net/session.cpp) -------------------------

// The session clock: the host's now_ms when set, else the library clock.
uint64_t tnet_sess_now(const tnet_session *s);
// A time for a stamp that means "set": now, or 1 when now is 0.
inline uint64_t tnet_sess_stamp(uint64_t now) { return now + (now == 0); }
// The active mask: the configured one, else the low seat_count bits.
uint32_t tnet_sess_active_mask(const tnet_session *s);
// 1 when seat < seat_count, seat <= 7 and its bit is in the active mask.
int tnet_sess_seat_active(const tnet_session *s, uint32_t seat);
// An active seat other than local_seat.
int tnet_sess_seat_remote_active(const tnet_session *s, uint32_t seat);
// The one sending rule: `length` bytes encoded in `dgram` (a negative length
// is an encoder failure and sends nothing); rollback-control kinds 20..25 get
// the current rb_epoch tagged on in a second buffer. Sent once; answers the
// transport's result (-1 when nothing was sent).
int tnet_sess_send(tnet_session *s, const uint8_t *dgram, int length);

// For tests: forget the once-per-process log latches (the HELLO delay
// mismatch line).
void tnet_sess_reset_log_latches(void);

// ---- Input exchange (net/session_input.cpp) ---------------------------------

// Sends the input bundle (nothing for an observer, before running, while
// busy or suppressed; an unchanged tip is repeated after 8 ms while admission
// stalls, else after 250 ms).
void tnet_sess_send_bundle(tnet_session *s, uint64_t now);
// Neutral local frames (length 0, valid) for ticks 0 .. delay-1 where missing.
void tnet_sess_seed_delay_prefix(tnet_session *s);
// Pump step: while an admission wait lasts, repeats the confirmations a peer
// may lack and sends those of rows that became complete.
void tnet_sess_pump_confirms(tnet_session *s, uint64_t now);
// Pump step: while a delay change is pending and the session runs, repeats
// DELAY_SYNC (pending_delay, pending_delay_tick) every 50 ms.
void tnet_sess_pump_delay_sync(tnet_session *s, uint64_t now);
// Receipt of the decoded kinds the receive loop routes to the input exchange.
void tnet_sess_on_input(tnet_session *s, const tnet_msg *msg, uint64_t now);
void tnet_sess_on_input_confirm(tnet_session *s, const tnet_msg *msg);
void tnet_sess_on_delay_sync(tnet_session *s, const tnet_msg *msg);

// ---- State transfer (net/session_state.cpp) ---------------------------------

// 1 while an outgoing transfer or an incoming slot is active.
int tnet_sess_xfer_any(const tnet_session *s);
// 1 while one of them is active and not complete.
int tnet_sess_xfer_incomplete(const tnet_session *s);
// Pump steps: repeats our probe and the "has" answer; drives the sender and
// sends each receiving slot's acknowledgement that the throttle held back.
void tnet_sess_pump_probe(tnet_session *s, uint64_t now);
void tnet_sess_drive_transfers(tnet_session *s, uint64_t now);
// Receipt of kinds 8..12 and 14 from `sender` (the rb_peer_slot filter is
// applied by the caller).
void tnet_sess_on_state(tnet_session *s, const tnet_msg *msg, uint32_t sender, uint64_t now);
// Frees every blob (destruction).
void tnet_sess_free_transfers(tnet_session *s);
// The transfer block, inbound mask and probe pair of the statistics.
void tnet_sess_fill_xfer_stats(const tnet_session *s, tnet_session_stats *out);

// ---- Rollback-control and auxiliary queues (net/session_queues.cpp) --------

// Receipt of kinds 13 and 20..27 from `sender` (epoch already checked).
void tnet_sess_on_queued(tnet_session *s, const tnet_msg *msg, uint32_t sender);
// Empties the six rollback-control queues (a hard resync).
void tnet_sess_clear_rb_queues(tnet_session *s);

// ---- ICE paths (net/session_ice.cpp) ------------------------------------------

// The limits of the automatic TURN relay fallback.
struct tnet_sess_ice_fallback_limits {
  uint64_t fallback_ms;  // TNET_ICE_RELAY_FALLBACK_MS: 2000..60000, default 5000
  uint64_t private_ms;   // TNET_ICE_RELAY_PRIVATE_MS: 1000..30000, default 2500
  uint64_t dead_ms;      // TNET_ICE_RELAY_DEAD_MS: 2000..30000, default 6000
  int32_t disabled;      // TNET_ICE_NO_RELAY_FALLBACK set, not empty, not beginning with '0'
};

// What the fallback decision looks at.
struct tnet_sess_ice_fallback_input {
  uint32_t agent_state;       // TNET_ICE_IDLE .. TNET_ICE_FAILED
  uint64_t now_ms;            // the session clock
  uint64_t ice_started_ms;    // 0 = unknown
  uint64_t ice_connected_ms;  // 0 = not yet
  uint64_t last_rx_ms;        // 0 = no valid datagram yet
  int32_t only_private;       // remote candidates seen, none public
  const char *pair_type;      // the selected pair's type ("" or null: none)
};

// `text` as a decimal within lo..hi, else `fallback` (also for null, empty
// or anything but digits).
uint64_t tnet_sess_ice_parse_ms(const char *text, uint64_t lo, uint64_t hi, uint64_t fallback);
// The limits from the environment (the pump latches them once per process).
tnet_sess_ice_fallback_limits tnet_sess_ice_read_fallback_limits(void);
// 1 when a single agent that has a TURN server and has not fallen back yet
// should restart into forced relay: failed; connected or completed without
// any datagram for dead_ms on a pair that is not relay; otherwise after
// min(private, fallback) with only private remotes, or after fallback.
int tnet_sess_ice_fallback_due(const tnet_sess_ice_fallback_limits *limits, const tnet_sess_ice_fallback_input *in);
// Pump step before the receive: polls the hub agents and the single agent,
// runs the relay fallback, freezes completed agents and enters hello.
void tnet_sess_pump_ice(tnet_session *s);
// Destroys every agent the session owns and drops the ICE path (destruction).
void tnet_sess_ice_release(tnet_session *s);
// The ICE block of the statistics: path, selected addresses, queue drops.
void tnet_sess_fill_ice_stats(const tnet_session *s, tnet_session_stats *out);

}  // extern "C"
